// A mover's client of mover-ID detection: the per-mover state of a
// detection run, made by the Repository for every mover at start-up and
// kept in the mover's table row. Its step runs in the mover's supervision
// and passes the detection's request to the drive (Status2 bit 0x0002) and
// the drive's answer (Control2) back to the detection.
//
// The detection (master line) and the mover's supervision (the line of the
// mover's task) both touch the state, so every field is an atomic word; an
// answer's plate bit is published before its done bit.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourViews.h"

namespace QbIoKyr {

class MoverIdDetection;
struct ServolinInput;

namespace Core {
class MoverBase;
}  // namespace Core

class IdDetectionClient final : public MoverCompanion {
 public:
  static constexpr uint32_t kRetryLimit = 5;
  static constexpr uint32_t kAnswerTimeoutCycles = 4;
  // Control2 answers of the drive.
  static constexpr uint16_t kIdle = 0;
  static constexpr uint16_t kMeasuring = 1;
  static constexpr uint16_t kRepeat = 2;
  static constexpr uint16_t kNoSpecialPlate = 3;
  static constexpr uint16_t kSpecialPlate = 4;
  // Status2 bit of the request to the drive.
  static constexpr uint16_t kRequestBit = 0x0002;

  IdDetectionClient(MoverInterface* mover, MoverIdDetectionInterface* detection);
  IdDetectionClient(const IdDetectionClient&) = delete;
  IdDetectionClient& operator=(const IdDetectionClient&) = delete;
  ~IdDetectionClient() = default;

  // The creator the module file installs; an empty pointer when memory runs out.
  static SharedPtr<MoverCompanion> Create(MoverInterface* mover, MoverIdDetectionInterface* detection);

  MoverInterface* GetMover() override { return mover_; }
  void SetMover(MoverInterface* mover) override;
  MoverIdDetectionInterface* GetDetection() override { return detection_; }
  uint32_t GetRetryLimit() override { return retryLimit_; }
  uint32_t GetAnswerTimeout() override { return answerTimeout_; }

  // The mover's supervision runs it every cycle: a trigger raises the
  // request, an active client reads the drive's answer, and the detection
  // records the mover's samples.
  void Step();

  // --- what the detection does to the client (master line)
  // Asks for a measurement in the next step.
  void RaiseTrigger() { trigger_.store(1, std::memory_order_relaxed); }
  // The client reads the drive's answers from now on.
  void SetActive() { active_.store(1, std::memory_order_relaxed); }
  // The state of a new run: no answer, no request, counters at 0.
  void ClearForRun();

  uint32_t IdleCounter() const { return idleCounter_.load(std::memory_order_relaxed); }
  uint32_t RetryCounter() const { return retryCounter_.load(std::memory_order_relaxed); }
  bool PlateFound() const { return plateFound_.load(std::memory_order_relaxed) != 0; }
  // Acquire: a done client's plate, failed and no-answer bits are visible.
  bool Done() const { return done_.load(std::memory_order_acquire) != 0; }
  bool Failed() const { return failed_.load(std::memory_order_relaxed) != 0; }
  bool NoAnswer() const { return noAnswer_.load(std::memory_order_relaxed) != 0; }
  bool Triggered() const { return trigger_.load(std::memory_order_relaxed) != 0; }
  bool Active() const { return active_.load(std::memory_order_relaxed) != 0; }
  bool Retriggered() const { return retrigger_.load(std::memory_order_relaxed) != 0; }
  Core::MoverBase* OwnMover() const { return own_; }

 private:
  void ClearAnswer();
  void ReadAnswer(uint16_t control2, ServolinInput& input);
  void Finish(bool plateFound);

  MoverInterface* mover_;
  MoverIdDetectionInterface* detection_;
  std::atomic<uint32_t> idleCounter_{0};
  std::atomic<uint32_t> retryCounter_{0};
  std::atomic<uint8_t> plateFound_{0};
  std::atomic<uint8_t> done_{0};
  std::atomic<uint8_t> failed_{0};
  std::atomic<uint8_t> noAnswer_{0};
  std::atomic<uint8_t> trigger_{0};
  std::atomic<uint8_t> active_{0};
  std::atomic<uint8_t> retrigger_{0};
  uint32_t retryLimit_ = kRetryLimit;
  uint32_t answerTimeout_ = kAnswerTimeoutCycles;
  // The track model's own objects behind the two views, resolved once.
  Core::MoverBase* own_ = nullptr;
  MoverIdDetection* ownDetection_ = nullptr;
};

}  // namespace QbIoKyr
