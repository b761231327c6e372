#include "host/HostOutput.h"

#include "server/TextAppend.h"

namespace qbstandin {

namespace {

// Server-log and trace levels.
std::string LevelName(uint32_t level) {
  switch (level) {
    case 0x10: return "debug";
    case 0x11: return "info";
    case 0x12: return "warning";
    case 0x14: return "error";
    default: {
      std::string text;
      AppendF(text, "level 0x%02X", level);
      return text;
    }
  }
}

std::string SeverityName(uint16_t severity) {
  switch (severity) {
    case 0: return "debug";
    case 1: return "info";
    case 2: return "warning";
    case 3: return "error";
    default: return "severity " + std::to_string(severity);
  }
}

std::string QuotedText(const std::string& text) {
  std::string out(1, '"');
  out += PrintableText(text);
  out += '"';
  return out;
}

std::string JoinArguments(const std::string& joined) { return joined.empty() ? "" : ": " + joined; }

void AppendArgument(std::string& joined, const std::string& argument) {
  if (!joined.empty()) joined += ", ";
  joined += argument;
}

std::string NameOrDash(const std::string& name) { return name.empty() ? "-" : PrintableText(name); }

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      AppendF(out, "\\x%02X", u);
    } else {
      out += c;
    }
  }
  return out;
}

void HostOutput::Line(std::string_view text) {
  if (quiet_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
}

void HostOutput::Failure(std::string_view text) {
  failed_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(out_);  // keeps the failure after the lines that led to it
  std::fputs("qbhost: ", err_);
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}

MessageEcho::MessageEcho(Runtime& runtime, HostOutput& output) : runtime_(runtime), output_(output) {
  if (output.Quiet()) return;
  runtime.server.serverLogger.entries.SetListener(
      [this](const ServerLogRecord& record) { output_.Line(ServerLogLine(CycleText(), record)); });
  runtime.eventLogger.events.SetListener(
      [this](const EventRecord& record) { output_.Line(EventLine(CycleText(), record)); });
  runtime.server.traces.SetListener(
      [this](const TraceRecord& record) { output_.Line(TraceLine(CycleText(), record)); });
}

MessageEcho::~MessageEcho() {
  runtime_.server.serverLogger.entries.SetListener(nullptr);
  runtime_.eventLogger.events.SetListener(nullptr);
  runtime_.server.traces.SetListener(nullptr);
}

std::string MessageEcho::CycleText() const {
  const int64_t shown = shown_.load(std::memory_order_acquire);
  if (shown == kOutside) return "-";
  if (shown >= 0) return std::to_string(shown);
  uint64_t started = 0;  // cycles started: the running one is started - 1
  runtime_.realtimeSystem.GetCount(&started);
  return started == 0 ? "0" : std::to_string(started - 1);
}

std::string MessageEcho::ServerLogLine(const std::string& cycle, const ServerLogRecord& record) {
  const std::string lead = "[cycle " + cycle + "] ";
  // A plain text (LogText): no object, no id, the text as its one argument.
  if (record.objectId == 0 && record.id == 0 && record.types.empty() && record.arguments.size() == 1)
    return lead + "server log " + LevelName(record.level) + ": " + PrintableText(record.arguments[0]);
  std::string joined;
  size_t next = 0;
  for (char type : record.types) {
    if (type != 'd' && type != 'u' && type != 'X' && type != 'f' && type != 's') continue;
    if (next >= record.arguments.size()) break;
    const std::string& argument = record.arguments[next++];
    AppendArgument(joined, type == 's' ? QuotedText(argument) : type == 'X' ? "0x" + argument : argument);
  }
  return lead + NameOrDash(record.objectName) + " " + std::to_string(record.id) + " " + LevelName(record.level) +
         JoinArguments(joined);
}

std::string MessageEcho::EventLine(const std::string& cycle, const EventRecord& record) {
  std::string joined;
  for (size_t i = 0; i < record.arguments.size() && i < record.typeCodes.size(); ++i)
    AppendArgument(joined, record.typeCodes[i] == QB_EVARG_TEXT ? QuotedText(record.arguments[i])
                                                                : record.arguments[i]);
  return "[cycle " + cycle + "] " + NameOrDash(record.sourceName) + " " + std::to_string(record.id) + " " +
         SeverityName(record.severity) + JoinArguments(joined);
}

std::string MessageEcho::TraceLine(const std::string& cycle, const TraceRecord& record) {
  return "[cycle " + cycle + "] trace " + LevelName(record.level) + ": " + PrintableText(record.text);
}

}  // namespace qbstandin
