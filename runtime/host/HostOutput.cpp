#include "host/HostOutput.h"

#include <span>
#include <vector>

#include "framework/messages/MessageCatalogue.h"
#include "host/MessageText.h"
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

// The arguments as a list, each as its kind reads: texts quoted,
// hexadecimal digits with their prefix.
std::string ArgumentList(std::span<const RecordedArgument> arguments) {
  std::string joined;
  for (const RecordedArgument& argument : arguments) {
    if (!joined.empty()) joined += ", ";
    switch (argument.kind) {
      case ArgumentKind::Text: joined += QuotedText(argument.text); break;
      case ArgumentKind::Hex: joined += "0x" + argument.text; break;
      default: joined += argument.text; break;
    }
  }
  return joined;
}

// What follows the severity: the catalogue text of a known id with the
// arguments in it (and those no conversion took, so that none is lost);
// for any other id the arguments alone.
std::string MessageBody(const char* catalogueText, const std::vector<RecordedArgument>& arguments) {
  if (catalogueText == nullptr) return arguments.empty() ? "" : ": " + ArgumentList(arguments);
  const FormattedMessage message = FormatMessageText(catalogueText, arguments);
  std::string body = ": " + PrintableText(message.text);
  if (message.used < arguments.size())
    body += " (unused arguments: " + ArgumentList(std::span(arguments).subspan(message.used)) + ")";
  return body;
}

// The server log decodes one argument per type letter d, u, X, f, s and
// skips every other character; an argument beyond the letters is kept as
// a text.
std::vector<RecordedArgument> ServerLogArguments(const ServerLogRecord& record) {
  std::vector<RecordedArgument> arguments;
  size_t next = 0;
  for (char type : record.types) {
    if (next >= record.arguments.size()) break;
    ArgumentKind kind;
    switch (type) {
      case 'd': kind = ArgumentKind::Signed; break;
      case 'u': kind = ArgumentKind::Unsigned; break;
      case 'X': kind = ArgumentKind::Hex; break;
      case 'f': kind = ArgumentKind::Float; break;
      case 's': kind = ArgumentKind::Text; break;
      default: continue;
    }
    arguments.push_back({kind, record.arguments[next++]});
  }
  for (; next < record.arguments.size(); ++next) arguments.push_back({ArgumentKind::Text, record.arguments[next]});
  return arguments;
}

// An event's arguments by their type codes; the decoding stops at the
// first argument it cannot place, so there may be fewer arguments than
// codes. An argument of an unknown code is kept as a text.
std::vector<RecordedArgument> EventArguments(const EventRecord& record) {
  std::vector<RecordedArgument> arguments;
  for (size_t i = 0; i < record.arguments.size(); ++i) {
    const uint16_t code = i < record.typeCodes.size() ? record.typeCodes[i] : QB_EVARG_TEXT;
    const ArgumentKind kind = code == QB_EVARG_INT32    ? ArgumentKind::Signed
                              : code == QB_EVARG_UINT32  ? ArgumentKind::Unsigned
                              : code == QB_EVARG_FLOAT64 ? ArgumentKind::Float
                                                         : ArgumentKind::Text;
    arguments.push_back({kind, record.arguments[i]});
  }
  return arguments;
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

void HostOutput::Detail(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), err_);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', err_);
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
  return lead + NameOrDash(record.objectName) + " " + std::to_string(record.id) + " " + LevelName(record.level) +
         MessageBody(QbIoKyr::CatalogueText(record.id), ServerLogArguments(record));
}

std::string MessageEcho::EventLine(const std::string& cycle, const EventRecord& record) {
  // Only the catalogue's own event class numbers its events by the
  // catalogue: other classes (a controller core's, a drive's) have events
  // of the same numbers that mean something else.
  const char* text = record.eventClass == QbIoKyr::kMessageEventClass ? QbIoKyr::CatalogueText(record.id) : nullptr;
  return "[cycle " + cycle + "] " + NameOrDash(record.sourceName) + " " + std::to_string(record.id) + " " +
         SeverityName(record.severity) + MessageBody(text, EventArguments(record));
}

std::string MessageEcho::TraceLine(const std::string& cycle, const TraceRecord& record) {
  return "[cycle " + cycle + "] trace " + LevelName(record.level) + ": " + PrintableText(record.text);
}

}  // namespace qbstandin
