// Mover-ID detection: tells the detected movers apart by asking their
// drives, one after the other, for a measurement of their magnet plates.
// This is the part the processing unit reaches through its parameters: the
// range-checked timing settings, the mode, the stored settings and flags.
// The waves of the measurement are filled in by the track model.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class MoverIdDetection final : public MoverIdDetectionInterface {
 public:
  // Modes.
  static constexpr uint32_t kStandard = 0;
  static constexpr uint32_t kMover1 = 1;
  static constexpr uint32_t kMultipleMover1 = 2;
  // Delays are kept in cycles of 0.25 ms.
  static constexpr double kCyclesPerSecond = 4000.0;

  explicit MoverIdDetection(ObjectRegistry* registry);
  MoverIdDetection(const MoverIdDetection&) = delete;
  MoverIdDetection& operator=(const MoverIdDetection&) = delete;
  ~MoverIdDetection() = default;

  static MoverIdDetectionInterface* Create(ObjectRegistry* registry);

  void Destroy(uint32_t flags) override;
  void SetDelayBetweenMoversInPack(double seconds) override;
  void SetDelayBetweenMoverPacks(double seconds) override;
  void SetGapToDefineMoverPack(double millimetres) override;
  void SetMoverIdPositionAssignment(uint32_t assignment) override;
  double GetDelayBetweenMoversInPack() override { return delayBetweenMoversInPack_ * 0.00025; }
  double GetDelayBetweenMoverPacks() override { return delayBetweenMoverPacks_ * 0.00025; }
  uint32_t* GetActiveMode() override { return &mode_; }
  double* GetGapToDefineMoverPack() override { return &gapToDefineMoverPack_; }
  uint32_t* GetMoverIdPositionAssignment() override { return &positionAssignment_; }
  uint32_t* GetStopAtResult() override { return &stopAtResult_; }
  MoverIdSampleSettings* GetSampleSettings() override { return &sampleSettings_; }
  SdkVector<ExpectedMoverId>* GetExpectedIds() override { return &expectedIds_; }
  void SetExpectedIds(const ExpectedMoverId* ids, uint32_t count) override;
  uint8_t* GetFlag(MoverIdFlag which) override;
  void SetMode(uint32_t mode) override;
  void Start() override;
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  // The steps of a detection run belong to the track model; nothing runs yet.
  void Cycle() override {}
  void SetSortOrder(uint32_t order) override { sortOrder_ = order; }
  void SetDumpTrigger(IDumpTrigger* trigger) override { dumpTrigger_ = trigger; }
  // The mover lists and sample rings belong to the track model; the least
  // form only marks itself initialised.
  void Initialize() override { initialised_ = 1; }
  bool IsInitialised() override { return initialised_ != 0; }
  void SelectDirectIdentification() override { directIdentification_ = 1; }

  bool IsRunning() const { return running_ != 0; }
  // Whether a run is under way; the track model's waves set and clear it.
  void SetRunning(bool running) { running_ = running ? 1 : 0; }
  uint32_t DelayBetweenMoversInPackCycles() const { return delayBetweenMoversInPack_; }
  uint32_t DelayBetweenMoverPacksCycles() const { return delayBetweenMoverPacks_; }
  ObjectRegistry* Registry() const { return registry_; }
  uint32_t SortOrder() const { return sortOrder_; }
  IDumpTrigger* DumpTrigger() const { return dumpTrigger_; }
  bool IsDirectIdentification() const { return directIdentification_ != 0; }

  // On a redetection: every registry mover's detected id is cleared; the
  // result and the running flag stay.
  void ResetResults();

 private:
  // Stores seconds as cycles when the value lies in [low, 1] and no run is
  // under way; otherwise reports why it keeps the old value.
  void SetDelay(uint32_t& cycles, double seconds, double low, uint32_t outOfRange, uint32_t whileRunning);

  ObjectRegistry* registry_;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  uint8_t failed_ = 0;
  uint8_t running_ = 0;
  uint8_t successful_ = 0;
  uint32_t mode_ = kStandard;
  uint32_t positionAssignment_ = 0;
  uint32_t stopAtResult_ = 0;
  uint32_t delayBetweenMoverPacks_ = 40;
  uint32_t delayBetweenMoversInPack_ = 40;
  SdkVector<ExpectedMoverId> expectedIds_;
  MoverIdSampleSettings sampleSettings_{100, 20, 0.1f, 0.01f};
  double gapToDefineMoverPack_ = 90.0;
  uint32_t sortOrder_ = 1;
  IDumpTrigger* dumpTrigger_ = nullptr;
  uint8_t initialised_ = 0;
  uint8_t directIdentification_ = 0;
};

}  // namespace QbIoKyr
