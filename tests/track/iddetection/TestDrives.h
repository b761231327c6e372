// A test drive side for mover-ID detection: per mover a script of how its
// drive answers the request bit of Status2 in Control2; and a logger that
// only counts message ids, for cycles that must not allocate.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ServolinImages.h"
#include "framework/messages/ObjectLogger.h"
#include "track/IdDetectionClient.h"
#include "track/Mover.h"
#include "track/Status2Word.h"

namespace iddetectiontest {

using namespace QbIoKyr;

// How the drive of one mover answers a request.
struct DriveScript {
  uint16_t answer = IdDetectionClient::kNoSpecialPlate;  // the final answer
  uint32_t measureCycles = 3;  // cycles of "measuring" (1) before the answer
  uint32_t repeats = 0;        // requests answered with 2 before the final answer
  bool silent = false;         // never answers at all
  // A slow drive: it starts only once the client listens, and then stays
  // quiet for this many cycles.
  uint32_t slowStart = 0;
};

// The drive side: each cycle it reads Status2 of the last cycle and writes
// Control2, as a drive does in its own cycle.
class TestDrives {
 public:
  void Resize(size_t n) {
    scripts.assign(n, {});
    state_.assign(n, {});
  }
  void Step(size_t i, Core::MoverBase& mover, bool listening) {
    State& s = state_[i];
    const DriveScript& script = scripts[i];
    uint16_t& control2 = mover.Output()->Control2;
    if (!(LoadStatus2(*mover.Input()) & IdDetectionClient::kRequestBit)) {
      control2 = IdDetectionClient::kIdle;
      s.since = 0;
      return;
    }
    if (script.silent) return;
    if (script.slowStart != 0 && s.quiet < script.slowStart) {
      if (listening) ++s.quiet;
      return;
    }
    ++s.since;
    if (s.since == 1) {
      control2 = IdDetectionClient::kMeasuring;
      ++s.requests;
    }
    if (s.since != 1 + script.measureCycles) return;
    if (s.repeatsGiven < script.repeats) {
      ++s.repeatsGiven;
      control2 = IdDetectionClient::kRepeat;
    } else {
      control2 = script.answer;
    }
  }
  uint32_t Requests(size_t i) const { return state_[i].requests; }

  std::vector<DriveScript> scripts;

 private:
  struct State {
    uint32_t since = 0;
    uint32_t repeatsGiven = 0;
    uint32_t requests = 0;
    uint32_t quiet = 0;
  };
  std::vector<State> state_;
};

// Counts each message id below 10000 without storing anything: a report
// in the cycle allocates nothing and may come from any line.
class CountingLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return true; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override { message.Emit(static_cast<MessageSink&>(*this)); }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}
  uint32_t Count(uint32_t id) const { return id < counts_.size() ? counts_[id].load() : 0; }

 private:
  QbResult Output(uint32_t, uint32_t id, const char*, ...) override { return Add(id); }
  QbResult OutputNoArgs(uint32_t, uint32_t id) override { return Add(id); }
  QbResult Add(uint32_t id) {
    if (id < counts_.size()) counts_[id].fetch_add(1);
    return QB_OK;
  }
  std::array<std::atomic<uint32_t>, 10000> counts_{};
};

}  // namespace iddetectiontest
