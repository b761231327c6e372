// A logger for tests of the processing core: every report that passes its
// kind switches is kept with its id, kind and arguments.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/messages/ObjectLogger.h"

namespace coretest {

using namespace QbIoKyr;

// Keeps reports in memory so that a test can read them back. Report passes a message on only if
// its kind is enabled; the message then calls Output or OutputNoArgs of this same object, and
// these append to reports. Repeat intervals are noted but hold nothing back.
struct Report {
  uint32_t id;
  uint32_t kind;
  std::vector<std::string> texts;
  std::vector<double> numbers;  // integers and floats in order
};

class CapturingLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t id, uint32_t interval) override {
    intervals.push_back({id, interval});
    return true;
  }
  void SetKindEnabled(uint32_t kind, bool enabled) override {
    if (kind < MessageKind::Count) enabled_[kind] = enabled;
  }
  bool IsKindEnabled(uint32_t kind) override { return kind < MessageKind::Count && enabled_[kind]; }
  void Report(const MessageObject& message) override {
    if (IsKindEnabled(message.GetKind())) message.Emit(static_cast<MessageSink&>(*this));
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const auto& r : reports) ids.push_back(r.id);
    return ids;
  }

  // Qualified, since the method Report hides the struct's name inside the class.
  std::vector<coretest::Report> reports;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;

 private:
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    coretest::Report report{id, kind, {}, {}};
    va_list args;
    va_start(args, types);
    // types is a run of two-character codes: %s%d%f gives one text and two numbers. The walk ends
    // at the first character that breaks the pattern, and each va_arg type has to match what the
    // caller passed.
    for (const char* t = types; t && t[0] == '%' && t[1]; t += 2) {
      switch (t[1]) {
        case 's': report.texts.emplace_back(va_arg(args, const char*)); break;
        case 'f': report.numbers.push_back(va_arg(args, double)); break;
        case 'd': report.numbers.push_back(va_arg(args, int32_t)); break;
        default: report.numbers.push_back(va_arg(args, uint32_t)); break;
      }
    }
    va_end(args);
    reports.push_back(report);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    reports.push_back({id, kind, {}, {}});
    return QB_OK;
  }

  // Names four kinds as enabled; any further ones would start disabled.
  bool enabled_[MessageKind::Count] = {true, true, true, true};
};

}  // namespace coretest
