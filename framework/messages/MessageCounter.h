// The clock of the loggers' repeat intervals: a shared counter that the
// processing unit's master line advances once per input cycle while the
// other lines' reports read it. Made with MakeShared<MessageCounter>();
// loggers share it, so it outlives whichever holder lets go first.
//
// All fields are atomics: one task advances while the others read.
#pragma once

#include <atomic>
#include <cstdint>

namespace QbIoKyr {

class MessageCounter final {
 public:
  MessageCounter() = default;
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;

  virtual void Destroy() { this->~MessageCounter(); }                                     // 0
  virtual uint64_t GetCount() const { return count_.load(std::memory_order_relaxed); }      // 1
  virtual uint32_t GetSetting() const { return setting_.load(std::memory_order_relaxed); }  // 2
  virtual void SetSetting(uint32_t setting) { setting_.store(setting, std::memory_order_relaxed); }  // 3
  virtual uint32_t GetSecondCount() const { return secondCount_.load(std::memory_order_relaxed); }  // 4
  virtual uint64_t GetValue() const { return value_.load(std::memory_order_relaxed); }      // 5
  virtual void SetValue(uint64_t value) { value_.store(value, std::memory_order_relaxed); }  // 6
  // One more cycle: the count and the second count each go up by one.
  virtual void Advance() {                                                                 // 7
    count_.fetch_add(1, std::memory_order_relaxed);
    secondCount_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<uint32_t> setting_{0};
  std::atomic<uint32_t> secondCount_{0};
  std::atomic<uint64_t> value_{0};
};

}  // namespace QbIoKyr
