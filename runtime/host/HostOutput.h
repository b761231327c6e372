// What the host prints: report lines on stdout, failure lines on stderr,
// one whole line at a time from any thread. With quiet set only failures
// are printed, so a quiet run that succeeds prints nothing.
//
// MessageEcho prints every message the system reports as it arrives: the
// server log's entries, the runtime events and the object server's traces,
// one line each, led by the cycle it arrived in. A message of the catalogue
// reads as its catalogue text with its arguments in it (host/MessageText.h);
// any other shows its arguments as a list.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "server/Records.h"
#include "server/Runtime.h"

namespace qbstandin {

class HostOutput {
 public:
  HostOutput(FILE* out, FILE* err, bool quiet) : out_(out), err_(err), quiet_(quiet) {}
  bool Quiet() const { return quiet_; }
  void Line(std::string_view text);
  void Failure(std::string_view text);  // prefixed "qbhost: "
  void Detail(std::string_view text);   // a failure's further lines, on stderr as they are
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  FILE* out_;
  FILE* err_;
  const bool quiet_;
  std::atomic<bool> failed_{false};
};

// A text with its control characters written as escapes, so that a
// message can never break its line.
std::string PrintableText(std::string_view text);

class MessageEcho {
 public:
  MessageEcho(Runtime& runtime, HostOutput& output);
  ~MessageEcho();  // stops listening
  MessageEcho(const MessageEcho&) = delete;
  MessageEcho& operator=(const MessageEcho&) = delete;

  // What the cycle column shows: "-" outside the run; while cycles run, the
  // cycle the real-time system counts; between cycles, the cycle about to
  // run. In real time the first task counts each cycle as it starts it, so
  // another task's message at the very start of a cycle may still show the
  // one before.
  void OutsideRun() { shown_.store(kOutside, std::memory_order_release); }
  void Running() { shown_.store(kLive, std::memory_order_release); }
  void BeforeCycle(uint64_t cycle) { shown_.store(int64_t(cycle), std::memory_order_release); }

  static std::string ServerLogLine(const std::string& cycle, const ServerLogRecord& record);
  static std::string EventLine(const std::string& cycle, const EventRecord& record);
  static std::string TraceLine(const std::string& cycle, const TraceRecord& record);

 private:
  static constexpr int64_t kOutside = -1;
  static constexpr int64_t kLive = -2;
  std::string CycleText() const;

  Runtime& runtime_;
  HostOutput& output_;
  std::atomic<int64_t> shown_{kOutside};
};

}  // namespace qbstandin
