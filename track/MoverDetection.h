// Mover detection: finds the movers on the tracks included in detection and
// binds every detected position to one configured mover. This is the part
// the processing unit reaches through its parameters: the requests, the
// trigger handed to mover-ID detection, and the values and counters it
// publishes. The state machine of the scan passes is filled in by the
// track model.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"

namespace QbIoKyr {

namespace Core {
class MoverBase;
}  // namespace Core

class MoverDetection final : public MoverDetectionInterface {
 public:
  // Request kinds.
  static constexpr uint32_t kDetectOnIncludedTracks = 0;
  static constexpr uint32_t kFullDetection = 1;
  static constexpr uint32_t kArrive = 2;
  // States of the machine the processing unit can see.
  static constexpr uint32_t kStateNotInitialised = 0;
  static constexpr uint32_t kStateIdle = 1;
  static constexpr uint32_t kStateCollectTracks = 2;
  static constexpr uint32_t kStateFinishScan = 10;
  static constexpr uint32_t kStatePlacement = 11;
  // Results.
  static constexpr uint32_t kResultSuccess = 2;
  static constexpr uint32_t kResultEnabledMovers = 3;

  explicit MoverDetection(ObjectRegistry* registry);
  MoverDetection(const MoverDetection&) = delete;
  MoverDetection& operator=(const MoverDetection&) = delete;
  ~MoverDetection() = default;

  // The creator the module file installs.
  static MoverDetectionInterface* Create(ObjectRegistry* registry);

  void Destroy(uint32_t flags) override;
  QbResult RequestDetection() override;
  QbResult RequestRedetection() override;
  void ForwardArrive() override;
  // A mover asks to be detected where it stands (its parameter 0x30802EE):
  // only while idle and only for a mover whose drive is not switched on or
  // enabled (that one sets result 3); else 0x98110712.
  QbResult RequestArrive(Core::MoverBase* mover);
  void SetTrigger(uint32_t mode) override;
  uint32_t* GetValue(DetectionValue which) override;
  uint8_t* GetAllValidFlag() override { return &allValid_; }
  uint8_t* GetInputsCheckFailedFlag() override { return &inputsCheckFailed_; }
  double* GetMoverWidth() override { return &limits_.spacing; }
  void SetDumpTrigger(IDumpTrigger* trigger) override { dumpTrigger_ = trigger; }
  void SetWaitLimit(uint32_t cycles) override { waitLimit_ = cycles; }
  void SetMoverIdDetection(MoverIdDetectionInterface* partner) override { partner_ = partner; }
  void SetLogger(ObjectLogger* logger) override;
  void Cycle() override;
  void FinishIfFinalState() override;
  void NotifyClient() override;
  void SetEnabled(bool enabled) override { finishInInputStep_ = enabled ? 1 : 0; }
  void CyclicMoverUpdate(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override;
  void SetSortOrder(uint32_t order) override { sortOrder_ = order; }
  void SetParameter97(uint8_t value) override { parameter97_ = value; }
  void SetFrozenSupervision(bool enabled) override { frozenSupervision_ = enabled ? 1 : 0; }
  // The mover kind; a positive width becomes the limits' spacing.
  void SetDetectionWindow(uint32_t moverType, double moverWidth) override;
  // The working lists belong to the track model; the least form takes the
  // registry's module count and becomes idle, ready for requests.
  void Initialize() override;
  void RequestRedetectionState() override { state_ = kStatePlacement; }

  // Whether a detection has produced results that the movers can use.
  bool HaveResults();
  uint32_t State() const { return state_; }
  uint32_t RequestKind() const { return requestKind_; }
  uint32_t PendingRequests() const { return pendingRequests_.load(); }
  uint32_t Trigger() const { return moverIdMode_; }
  Core::MoverBase* ArrivingMover() const { return arrivingMover_; }
  uint32_t WaitLimit() const { return waitLimit_; }
  bool FinishesInInputStep() const { return finishInInputStep_ != 0; }
  uint32_t SortOrder() const { return sortOrder_; }
  uint8_t Parameter97() const { return parameter97_; }
  bool IsFrozenSupervisionOn() const { return frozenSupervision_ != 0; }
  uint32_t MoverType() const { return moverType_; }

 private:
  // The detection limits the modules' detection step is handed; the mover
  // width is their spacing.
  struct Limits {
    uint32_t limitKind = 0;
    double window = 50.0;
    double tolerance = 0.01;
    double spacing = 49.0;
  };

  ObjectRegistry* registry_;
  uint32_t requestKind_ = kFullDetection;
  uint32_t moverIdMode_ = 0;
  uint32_t state_ = kStateNotInitialised;
  uint32_t result_ = 0;
  Limits limits_;
  MoverIdDetectionInterface* partner_ = nullptr;
  Core::MoverBase* arrivingMover_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  IDumpTrigger* dumpTrigger_ = nullptr;
  uint8_t allValid_ = 0;
  uint8_t inputsCheckFailed_ = 0;
  uint8_t finishInInputStep_ = 0;
  uint32_t detected_ = 0;
  uint32_t passes_ = 0;
  uint32_t totalPasses_ = 0;
  uint32_t expected_ = 0;
  uint32_t waitLimit_ = 40000;
  uint32_t moduleCount_ = 0;
  uint32_t sortOrder_ = 1;
  uint32_t moverType_ = 1;
  uint8_t parameter97_ = 0;
  uint8_t frozenSupervision_ = 1;
  std::atomic<uint32_t> pendingRequests_{0};
  std::atomic<uint32_t> moversDetected_{0};
  std::atomic<uint32_t> moversValid_{0};
};

}  // namespace QbIoKyr
