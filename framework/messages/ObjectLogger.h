// ObjectLogger: what reporting code hands its messages to. It filters them
// (a kind can be switched off; an id can be given a repeat interval) and
// passes the rest to its sink.
//
// A logger is made by one of the creation functions below, gets its
// MessageCounter and its filters while its owner sets up, and from then on
// only reports. Holders other than the creator use it as a plain pointer.
//
// Repeat intervals are measured on the logger's MessageCounter, which the
// logger shares: a holder that drops or replaces its counter cannot leave the
// logger reading freed memory. An id that was never reported goes out at
// once; afterwards it goes out again only once the counter has moved on by
// the interval. Kinds outside 0-3 have no switch and count as disabled.
//
// Concurrency: Report may run on several tasks at once and takes no lock; it
// changes only the time of an existing entry (two concurrent reports of one
// id may both go out). The table's structure, the switches and the counter
// change only during set-up, before the cyclic calls start.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/MessageCounter.h"
#include "framework/messages/MessageObject.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger {
 public:
  virtual void Destroy() = 0;                                                    // 0
  // Gives id a repeat interval in counter units; without a counter nothing
  // is stored and the answer is false. A second call keeps the id's last
  // report time.
  virtual bool SetRepeatInterval(uint32_t id, uint32_t interval) = 0;            // 1
  virtual void SetKindEnabled(uint32_t kind, bool enabled) = 0;                  // 2
  virtual bool IsKindEnabled(uint32_t kind) = 0;                                 // 3
  virtual void Report(const MessageObject& message) = 0;                         // 4
  // The counter the repeat intervals are measured on; the logger holds a
  // share of it. An owner that takes over another's logger points it at the
  // counter it advances itself.
  virtual void SetCounter(const SharedPtr<MessageCounter>& counter) = 0;         // 5

  // --- creation: one allocation holds the count block and the logger with its
  // sink; a failed allocation raises QB_EXC_OUTOFMEMORY. Each sink takes
  // references of its own on the interfaces it is given and copies the table.
  // The caller sets the counter next.

  // Over the runtime's server log.
  static SharedPtr<ObjectLogger> CreateEventLoggerSink(IServerLogger* serverLogger,
                                                       IComponentObject* object);
  // Over the object server's trace, writing catalogue texts.
  static SharedPtr<ObjectLogger> CreateStandardMessageSink(IObjectServer* server,
                                                           IComponentObject* object,
                                                           const MessageTextTable& table);
  // Over the runtime event logger (none: every report is dropped and answered
  // QB_DEV_NOTSUPPORTED).
  static SharedPtr<ObjectLogger> CreateRuntimeEventLogger(IComponentObject* object,
                                                          IRuntimeEventLogger* eventLogger,
                                                          const MessageEventMap& map);

 protected:
  ~ObjectLogger() = default;
};

// The repeat filter of one id.
struct RepeatEntry {
  std::atomic<uint64_t> last;       // counter value at the id's last report
  uint64_t interval;                // counter units
  std::atomic<bool> reported;       // false until the id first went out
};

// Whether a report of an id whose entry holds (reported, last, interval) goes
// out when the counter reads now.
constexpr bool RepeatIntervalPassed(bool reported, uint64_t last, uint64_t interval, uint64_t now) {
  return !reported || now - last >= interval;
}

// The logger over a sink: it is its sink as well, so the sink's references,
// name and table live inside it.
template <typename Sink>
class SinkLogger final : public ObjectLogger, public Sink {
 public:
  template <typename... Args>
  explicit SinkLogger(Args&&... args) : Sink(std::forward<Args>(args)...) {}

  void Destroy() override { this->~SinkLogger(); }

  bool SetRepeatInterval(uint32_t id, uint32_t interval) override {
    if (!counter_) return false;
    repeats_.Insert(id).node->value.interval = interval;
    return true;
  }

  void SetKindEnabled(uint32_t kind, bool enabled) override {
    if (kind < MessageKind::Count) enabled_[kind] = enabled;
  }

  bool IsKindEnabled(uint32_t kind) override { return kind < MessageKind::Count && enabled_[kind]; }

  void Report(const MessageObject& message) override {
    if (!IsKindEnabled(message.GetKind())) return;
    auto found = repeats_.Find(message.GetId());
    if (found.IsEnd() || !counter_) {
      message.Emit(static_cast<Sink&>(*this));
      return;
    }
    RepeatEntry& entry = found->value;
    const uint64_t now = counter_->GetCount();
    if (!RepeatIntervalPassed(entry.reported.load(std::memory_order_relaxed),
                              entry.last.load(std::memory_order_relaxed), entry.interval, now)) {
      return;
    }
    message.Emit(static_cast<Sink&>(*this));
    entry.last.store(now, std::memory_order_relaxed);
    entry.reported.store(true, std::memory_order_relaxed);
  }

  void SetCounter(const SharedPtr<MessageCounter>& counter) override { counter_ = counter; }

  Sink& GetSink() { return *this; }

 private:
  SharedPtr<MessageCounter> counter_;
  OrderedMap<uint32_t, RepeatEntry> repeats_;
  bool enabled_[MessageKind::Count] = {true, true, true, false};
};

// A logger that does nothing: reports are discarded, every kind reads as
// enabled, no interval is stored. For objects that may report before their
// real logger is set.
class NullObjectLogger final : public ObjectLogger {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject&) override {}
  void SetCounter(const SharedPtr<MessageCounter>&) override {}
};
using NullLogger = NullObjectLogger;

// Builds the message on the stack and reports it; nothing without a logger.
//   ReportMessage(logger, 9029, MessageKind::Error, "parent - KyrProcessingUnit is expected");
template <typename... A>
void ReportMessage(ObjectLogger* logger, uint32_t id, uint32_t kind, A&&... args) {
  if (!logger) return;
  const TypedMessage<MessageArgument<A>...> message(id, kind, static_cast<MessageArgument<A>>(args)...);
  logger->Report(message);
}

}  // namespace QbIoKyr
