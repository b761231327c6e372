// A mover's client of mover-ID detection: the per-mover state of a
// detection run, made by the Repository for every mover at start-up and
// kept in the mover's table row. The step that mover-ID detection runs on
// it each cycle belongs to the track model and is not built yet.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"

namespace QbIoKyr {

class IdDetectionClient final : public MoverCompanion {
 public:
  static constexpr uint32_t kRetryLimit = 5;
  static constexpr uint32_t kAnswerTimeoutCycles = 4;

  IdDetectionClient(MoverInterface* mover, MoverIdDetectionInterface* detection)
      : mover_(mover), detection_(detection) {}
  IdDetectionClient(const IdDetectionClient&) = delete;
  IdDetectionClient& operator=(const IdDetectionClient&) = delete;
  ~IdDetectionClient() = default;

  // The creator the module file installs; an empty pointer when memory runs out.
  static SharedPtr<MoverCompanion> Create(MoverInterface* mover, MoverIdDetectionInterface* detection);

  MoverInterface* GetMover() override { return mover_; }
  void SetMover(MoverInterface* mover) override { mover_ = mover; }
  MoverIdDetectionInterface* GetDetection() override { return detection_; }
  uint32_t GetRetryLimit() override { return retryLimit_; }
  uint32_t GetAnswerTimeout() override { return answerTimeout_; }

  // The mover's supervision runs it every cycle while the row has this
  // client. The detection's step itself comes with mover-ID detection; until
  // then it changes nothing.
  void Step();

  uint32_t IdleCounter() const { return idleCounter_; }
  uint32_t RetryCounter() const { return retryCounter_; }
  bool PlateFound() const { return plateFound_ != 0; }
  bool Done() const { return done_ != 0; }
  bool Failed() const { return failed_ != 0; }
  bool NoAnswer() const { return noAnswer_ != 0; }
  bool Triggered() const { return trigger_ != 0; }
  bool Active() const { return active_ != 0; }
  bool Retriggered() const { return retrigger_ != 0; }

 private:
  MoverInterface* mover_;
  MoverIdDetectionInterface* detection_;
  uint32_t idleCounter_ = 0;
  uint32_t retryCounter_ = 0;
  uint8_t plateFound_ = 0;
  uint8_t done_ = 0;
  uint8_t failed_ = 0;
  uint8_t noAnswer_ = 0;
  uint8_t trigger_ = 0;
  uint8_t active_ = 0;
  uint8_t retrigger_ = 0;
  uint32_t retryLimit_ = kRetryLimit;
  uint32_t answerTimeout_ = kAnswerTimeoutCycles;
};

}  // namespace QbIoKyr
