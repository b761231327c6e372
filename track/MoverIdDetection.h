// Mover-ID detection: tells the detected movers apart by asking their
// drives, one after the other, for a measurement of their magnet plates.
//
// The movers of the included tracks are measured in waves: movers closer
// together than the pack gap form a pack, and wave k holds the k-th mover of
// every pack, so the movers of one wave stand far apart and are triggered
// shortly one after the other. A mover's request and its drive's answer pass
// through its IdDetectionClient and the Status2 and Control2 words of its
// images. After the waves a finishing sequence rotates the movers' places so
// that the first collected mover stands where Mover 1 stands, and marks the
// movers for the drives. In operating modes 1 and 2 the ids are generated.
//
// Contexts: the settings are written from the parameter context; the start,
// the cycle and the finishing run on the master line. A start written as a
// parameter is not run where it is written: the mover detection keeps it as
// a request and runs it before the next cycle, so a start never meets a
// cycle walking the same lists and waves. A mode change and the reset of a
// redetection are handed over the same way once a master line takes the
// requests (TakeRequests); before that nothing cycles and they act at once.
// A new expected-id list is taken over by the master line when a start
// prepares it. The running flag and the settings that both contexts touch
// are atomic words; Status2, which the movers' lines also write, is changed
// bit by bit with atomic read-modify-writes.
//
// Nothing allocates in the cycle: Initialize reserves the lists and one
// wave entry per mover, and sizes every mover's sample rings.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"
#include "track/IdDetectionStrategy.h"

namespace QbIoKyr {

class IdDetectionClient;
struct TrackTopologyInterface;

namespace Core {
class MoverBase;
}  // namespace Core

// The detection's own operations, in slot order.
struct MoverIdDetectionSlots {
  virtual void Destroy(uint32_t flags) = 0;                          // 0
  virtual SdkVector<ExpectedMoverId>* ExpectedIds() = 0;             // 1
  virtual uint32_t* Mode() = 0;                                      // 2
  virtual void SetMode(uint32_t mode) = 0;                           // 3
  virtual uint8_t* SuccessfulFlag() = 0;                             // 4
  virtual uint8_t* RunningFlag() = 0;                                // 5
  virtual uint32_t MoverCount() = 0;                                 // 6
  virtual SdkVector<Core::MoverBase*>* Movers() = 0;                 // 7
  // System time of the last measured start, 100 ns since 1601.
  virtual uint64_t StartTime() = 0;                                  // 8
  virtual uint32_t* PositionAssignment() = 0;                        // 9
  virtual void RecordSamples(Core::MoverBase* mover) = 0;            // 10
  virtual void SetGenerated() = 0;                                   // 11
  virtual void Begin() = 0;                                          // 12
  virtual void Stop() = 0;                                           // 13
  virtual void Start() = 0;                                          // 14
  virtual void Cycle() = 0;                                          // 15
  virtual void ResetResults() = 0;                                   // 16
};

class MoverIdDetection final : public MoverIdDetectionSlots, public MoverIdDetectionInterface {
 public:
  // Modes.
  static constexpr uint32_t kStandard = 0;
  static constexpr uint32_t kMover1 = 1;
  static constexpr uint32_t kMultipleMover1 = 2;
  // Results.
  static constexpr uint32_t kNeverStarted = 0;
  static constexpr uint32_t kWaves = 1;
  static constexpr uint32_t kFinishing = 2;
  static constexpr uint32_t kEnded = 3;
  static constexpr uint32_t kLastFinishingStep = 14;
  // Delays are kept in cycles of 0.25 ms.
  static constexpr double kCyclesPerSecond = 4000.0;
  static constexpr double kSecondsPerCycle = 0.00025;
  // The dump reason of a failed detection.
  static constexpr uint32_t kDumpReason = 3;

  explicit MoverIdDetection(ObjectRegistry* registry);
  MoverIdDetection(const MoverIdDetection&) = delete;
  MoverIdDetection& operator=(const MoverIdDetection&) = delete;
  ~MoverIdDetection() = default;

  static MoverIdDetectionInterface* Create(ObjectRegistry* registry);

  // --- own slots
  void Destroy(uint32_t flags) override;
  SdkVector<ExpectedMoverId>* ExpectedIds() override { return &expectedIds_; }
  uint32_t* Mode() override { return Published(mode_); }
  // Unchanged: nothing; while running the run stops (9017); then the mode
  // and its strategy are activated. Once a master line takes the requests,
  // it does all of this there, in its next TakeRequests.
  void SetMode(uint32_t mode) override;
  uint8_t* SuccessfulFlag() override { return &successful_; }
  uint8_t* RunningFlag() override { return Published(running_); }
  uint32_t MoverCount() override { return static_cast<uint32_t>(movers_.Size()); }
  SdkVector<Core::MoverBase*>* Movers() override { return &movers_; }
  uint64_t StartTime() override { return startTime_; }
  uint64_t GetStartTime() override { return startTime_; }
  uint32_t* PositionAssignment() override { return Published(positionAssignment_); }
  // The mover's hand-shake words, set current and position into its rings,
  // while running.
  void RecordSamples(Core::MoverBase* mover) override;
  void SetGenerated() override { generated_ = 1; }
  void Begin() override;
  void Stop() override;
  // Master line only (the mover detection hands a parameter start over).
  void Start() override;
  void Cycle() override;
  // Clears every registry mover's id and client state; result and running
  // stay as they are.
  void ResetResults() override;

  // --- the core's view
  void SetDelayBetweenMoversInPack(double seconds) override;
  void SetDelayBetweenMoverPacks(double seconds) override;
  void SetGapToDefineMoverPack(double millimetres) override;
  void SetMoverIdPositionAssignment(uint32_t assignment) override;
  double GetDelayBetweenMoversInPack() override { return DelayBetweenMoversInPackCycles() * kSecondsPerCycle; }
  double GetDelayBetweenMoverPacks() override { return DelayBetweenMoverPacksCycles() * kSecondsPerCycle; }
  uint32_t* GetActiveMode() override { return Mode(); }
  double* GetGapToDefineMoverPack() override;
  uint32_t* GetMoverIdPositionAssignment() override { return PositionAssignment(); }
  uint32_t* GetStopAtResult() override { return Published(stopAtResult_); }
  MoverIdSampleSettings* GetSampleSettings() override { return &sampleSettings_; }
  SdkVector<ExpectedMoverId>* GetExpectedIds() override { return &expectedIds_; }
  void SetExpectedIds(const ExpectedMoverId* ids, uint32_t count) override;
  uint8_t* GetFlag(MoverIdFlag which) override;
  void SetLogger(ObjectLogger* logger) override;
  void SetSortOrder(uint32_t order) override { sortOrder_ = order; }
  void SetDumpTrigger(IDumpTrigger* trigger) override { dumpTrigger_ = trigger; }
  // Reserves the lists for the registry's movers and tracks, one wave entry
  // per mover, and sizes the registry movers' sample rings.
  void Initialize() override;
  bool IsInitialised() override { return initialized_ != 0; }

  // Mode := mode, its strategy active and attached (message 24).
  void ActivateMode(uint32_t mode);

  // --- the hand-over between the parameter context and the master line
  // Master line, every cycle before a start may run (the mover detection's
  // NotifyClient): a reset asked for by a redetection, then a mode change.
  void TakeRequests();
  // ResetResults for a redetection: handed to the master line once one
  // takes the requests.
  void RequestResetResults();
  // Master line (a start's Prepare): the expected ids of the run, the last
  // list written taken over. The parameter context reads and writes
  // GetExpectedIds, a list of its own.
  const SdkVector<ExpectedMoverId>& RunExpectedIds();

  // --- what the strategies and tests read
  bool IsRunning() const { return running_.load(std::memory_order_relaxed) != 0; }
  // For tests of the settings' refusals.
  void SetRunning(bool running) { running_.store(running ? 1 : 0, std::memory_order_relaxed); }
  uint32_t ModeValue() const { return mode_.load(std::memory_order_relaxed); }
  uint32_t DelayBetweenMoversInPackCycles() const { return delayBetweenMoversInPack_.load(std::memory_order_relaxed); }
  uint32_t DelayBetweenMoverPacksCycles() const { return delayBetweenMoverPacks_.load(std::memory_order_relaxed); }
  double GapToDefineMoverPack() const { return gapToDefineMoverPack_.load(std::memory_order_relaxed); }
  ObjectRegistry* Registry() const { return registry_; }
  uint32_t SortOrder() const { return sortOrder_; }
  IDumpTrigger* DumpTrigger() const { return dumpTrigger_; }
  bool IsGenerated() const { return generated_ != 0; }
  bool IsFailed() const { return failed_ != 0; }
  bool IsSuccessful() const { return successful_ != 0; }
  uint32_t Result() const { return result_; }
  uint32_t FinishingStep() const { return finishingStep_; }
  uint32_t WaitCounter() const { return waitCounter_; }
  uint32_t WaitLimit() const { return waitLimit_; }
  void SetWaitLimit(uint32_t cycles) { waitLimit_ = cycles; }
  uint32_t SampleCounter() const { return sampleCounter_.load(std::memory_order_relaxed); }
  int32_t TriggerCounter() const { return triggerCounter_; }
  uint32_t WaveIndex() const { return wave_; }
  uint32_t PositionInWave() const { return positionInWave_; }
  uint8_t Evaluation() const { return evaluation_; }
  // For tests: a measured run in a unit whose operating mode generates.
  void ClearGenerated() { generated_ = 0; }
  IdDetectionStrategy* ActiveStrategy() const { return strategy_; }
  MoverIdDetectionMover1& Mover1Strategy() { return mover1_; }
  MoverIdDetectionMultipleMover1& MultipleMover1Strategy() { return multipleMover1_; }
  const SdkVector<TrackTopologyInterface*>& Tracks() const { return tracks_; }
  uint32_t WaveCount() const { return waveCount_; }
  uint32_t WaveSize(uint32_t wave) const { return wave < waveCount_ ? waveStart_[wave + 1] - waveStart_[wave] : 0; }
  // Index into the movers of entry j of the wave.
  uint32_t WaveEntry(uint32_t wave, uint32_t j) const { return waveEntries_[waveStart_[wave] + j]; }
  // The mover whose id the strategy generates now; null outside Begin.
  Core::MoverBase* GenerationMover() const { return generationMover_; }
  // Collects the tracks and movers and builds the waves, as a start does
  // (for tests of the wave building).
  void CollectAndBuildWaves();

 private:
  template <typename T>
  static T* Published(std::atomic<T>& value) {
    static_assert(sizeof(std::atomic<T>) == sizeof(T));
    return reinterpret_cast<T*>(&value);
  }
  // Stores seconds as cycles when the value lies in [low, 1] and no run is
  // under way; otherwise reports why it keeps the old value.
  void SetDelay(std::atomic<uint32_t>& cycles, double seconds, double low, uint32_t outOfRange,
                uint32_t whileRunning);
  // The mode change itself, where the cycle cannot meet it.
  void ChangeMode(uint32_t mode);
  bool LineTakesRequests() const { return lineTakesRequests_.load(std::memory_order_acquire) != 0; }

  void Collect();
  void BuildWaves();
  // The reset of a run over the given movers.
  void Reset(const SdkVector<Core::MoverBase*>& movers);
  void ResetMover(Core::MoverBase* mover);
  void Store(Core::MoverBase* mover, uint32_t id);
  void Generate();
  static bool ForceFaultIfSwitchedOn(uint16_t& statusWord);
  void WaitForStart();
  void StepWaves();
  void TriggerNext(uint32_t waveSize);
  void CollectAnswer();
  void NextWave();
  void GiveUnmeasuredTheOtherId();
  // One step of the finishing sequence; true once it has ended.
  bool StepFinishing();
  void RotateToMover1();
  void MarkPositions();
  void Fail();
  IdDetectionClient* ClientAt(uint32_t index) const { return index < clients_.Size() ? clients_[index] : nullptr; }

  uint32_t waitLimit_ = 40000;
  int32_t gapAddition_ = 1;
  ObjectRegistry* registry_;
  MoverIdDetectionMover1 mover1_;
  MoverIdDetectionMultipleMover1 multipleMover1_;
  MoverIdDetectionStandard standard_;
  IdDetectionStrategy* strategy_ = &standard_;
  SdkVector<Core::MoverBase*> movers_;
  // The client of each collected mover, index for index.
  SdkVector<IdDetectionClient*> clients_;
  uint32_t sortOrder_ = 1;
  SdkVector<TrackTopologyInterface*> tracks_;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  IDumpTrigger* dumpTrigger_ = nullptr;
  uint8_t evaluation_ = 0;
  uint8_t failed_ = 0;
  std::atomic<uint8_t> running_{0};
  uint8_t successful_ = 0;
  uint8_t initialized_ = 0;
  uint8_t waveTriggered_ = 0;
  std::atomic<uint32_t> mode_{kStandard};
  uint32_t generated_ = 0;
  std::atomic<uint32_t> positionAssignment_{0};
  std::atomic<uint32_t> stopAtResult_{0};
  uint32_t finishingStep_ = 0;
  uint32_t waitCounter_ = 0;
  std::atomic<uint32_t> delayBetweenMoverPacks_{40};
  std::atomic<uint32_t> delayBetweenMoversInPack_{40};
  uint32_t positionInWave_ = 0;
  uint32_t wave_ = 0;
  uint32_t waveDelayCounter_ = 0;
  // The parameter context's list (what 0x3080267 reads and writes), and a
  // triple buffer of its copies for the master line: the parameter context
  // fills its own copy and publishes it by an exchange of indices, the
  // master line takes the last published copy by another. Neither waits for
  // the other, the master line never allocates and never reads a list while
  // it is written, and a start always takes the last whole write.
  static constexpr uint8_t kFreshCopy = 0x4;
  SdkVector<ExpectedMoverId> expectedIds_;
  SdkVector<ExpectedMoverId> expectedCopies_[3];
  uint8_t writtenCopy_ = 2;  // parameter context
  uint8_t runCopy_ = 0;      // master line
  std::atomic<uint8_t> publishedCopy_{1};
  // Requests of the parameter context for the master line.
  std::atomic<uint8_t> lineTakesRequests_{0};
  std::atomic<uint8_t> resetRequest_{0};
  std::atomic<uint8_t> modeRequest_{0};
  std::atomic<uint32_t> requestedMode_{kStandard};
  uint64_t startTime_ = 0;
  std::atomic<uint32_t> sampleCounter_{0};
  MoverIdSampleSettings sampleSettings_{100, 20, 0.1f, 0.01f};
  // The waves, flat: wave k holds waveEntries_[waveStart_[k]] up to
  // waveStart_[k + 1]. A mover is only ever appended to the end of its wave
  // and the movers are taken in list order, so the entries follow from each
  // mover's wave (waveOf_) by counting. All three are reserved at Initialize.
  SdkVector<uint32_t> waveOf_;
  SdkVector<uint32_t> waveStart_;
  SdkVector<uint32_t> waveEntries_;
  uint32_t waveCount_ = 0;
  int32_t triggerCounter_ = -40;
  std::atomic<double> gapToDefineMoverPack_{90.0};
  uint32_t result_ = kNeverStarted;
  Core::MoverBase* generationMover_ = nullptr;
};

}  // namespace QbIoKyr
