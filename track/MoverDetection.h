// Mover detection: finds the movers on the tracks included in detection and
// binds every detected position to one configured mover, and afterwards
// follows every detected mover from module to module (the tracking step of
// each processing line).
//
// A state machine: each Cycle runs the handler of the current state once,
// on one line only (the master line during start-up or the detection
// task's line). A scan pass asks one module per cycle for the movers it
// sees, merges detections of one mover, binds them to the movers of the
// assignment list and compares their number with the number expected.
//
// Shared with other contexts: requests arrive from parameter writes and
// only test the state and bump the pending count (a request is taken only
// while none is pending); movers detected and movers valid are also lowered
// by the tracking steps of every line, so they change only by atomic
// read-modify-write; a release is asked for by an atomic increment of the
// mover's release request and performed by the mover's own line.
//
// Nothing allocates in the cycle: Initialize reserves every working list
// for the registry's counts.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"
#include "signals/CompiledCurves.h"
#include "track/DetectionList.h"
#include "track/FrozenSupervisionSettings.h"
#include "track/HandOverBlender.h"
#include "track/InputsCheck.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

class KyrConfigBlock;
class NoiseRecord;
class PlacementCursor;

namespace Core {
class MoverBase;
class Part;
}  // namespace Core

// What the detection hands the modules' detection step: the limits of the
// mover kind.
using DetectionLimits = ModuleKindLimits;

// The counters of a detection, beginning with its passes.
struct DetectionPassCounters {
  uint32_t passes = 0;       // finished passes of the detection under way
  uint32_t totalPasses = 0;  // finished passes since construction; only grows
  uint32_t expected = 0;     // size of the assignment list
  uint32_t trackIndex = 0;   // next index into the collected tracks
  uint32_t waitCount = 0;    // cycles spent waiting for an included track
  uint32_t waitLimit = 40000;
  uint32_t moduleCount = 0;  // modules of the collected tracks
};

// The detection's own operations, in slot order.
struct MoverDetectionSlots {
  virtual void Destroy(uint32_t flags) = 0;                           // 0
  virtual const SdkVector<DetectionRecord>* LastPassRecords() = 0;    // 1
  virtual DetectionPassCounters* PassCounters() = 0;                  // 2
  virtual const SdkVector<uint32_t>* LastPassTrackIds() = 0;          // 3
  virtual QbResult RequestArrive(Core::MoverBase* mover) = 0;         // 4
};

class MoverDetection final : public MoverDetectionSlots, public MoverDetectionInterface {
 public:
  // Request kinds.
  static constexpr uint32_t kDetectOnIncludedTracks = 0;
  static constexpr uint32_t kFullDetection = 1;
  static constexpr uint32_t kArrive = 2;
  // States of the machine the processing unit can see.
  static constexpr uint32_t kStateNotInitialised = 0;
  static constexpr uint32_t kStateIdle = 1;
  static constexpr uint32_t kStateCollectTracks = 2;
  static constexpr uint32_t kStateCollectParts = 3;
  static constexpr uint32_t kStateCollectCandidates = 4;
  static constexpr uint32_t kStateCompareCounts = 5;
  static constexpr uint32_t kStateWaitForModules = 6;
  static constexpr uint32_t kStateCheckInputs = 7;
  static constexpr uint32_t kStateStartScan = 8;
  static constexpr uint32_t kStateScanModule = 9;
  static constexpr uint32_t kStateFinishScan = 10;
  static constexpr uint32_t kStatePlacement = 11;
  // Results.
  static constexpr uint32_t kResultNone = 0;
  static constexpr uint32_t kResultRunning = 1;
  static constexpr uint32_t kResultSuccess = 2;
  static constexpr uint32_t kResultEnabledMovers = 3;
  static constexpr uint32_t kResultCountMismatch = 4;
  static constexpr uint32_t kResultNotEnoughMovers = 5;
  static constexpr uint32_t kResultNoTrack = 6;
  static constexpr uint32_t kResultTooManyMovers = 7;
  // Dump reasons.
  static constexpr uint32_t kDumpDetection = 1;
  static constexpr uint32_t kDumpMoverLost = 2;

  explicit MoverDetection(ObjectRegistry* registry);
  MoverDetection(const MoverDetection&) = delete;
  MoverDetection& operator=(const MoverDetection&) = delete;
  ~MoverDetection() = default;

  // The creator the module file installs.
  static MoverDetectionInterface* Create(ObjectRegistry* registry);

  // --- own slots
  void Destroy(uint32_t flags) override;
  const SdkVector<DetectionRecord>* LastPassRecords() override { return &lastRecords_; }
  DetectionPassCounters* PassCounters() override { return &counters_; }
  const SdkVector<uint32_t>* LastPassTrackIds() override { return &lastTrackIds_; }
  // A mover asks to be detected where it stands (its parameter 0x30802EE).
  // Only a detection task runs a detection after start-up, so without one
  // the request is refused; so it is outside idle and while another
  // request is pending (one request's kind and mover would overwrite the
  // other's). A mover whose drive is switched on or enabled sets result 3.
  // Refusals answer 0x98110712.
  QbResult RequestArrive(Core::MoverBase* mover) override;

  // --- the core's view
  QbResult RequestDetection() override;
  QbResult RequestRedetection() override;
  void ForwardArrive() override;
  void SetTrigger(uint32_t mode) override;
  uint32_t* GetValue(DetectionValue which) override;
  uint8_t* GetAllValidFlag() override { return &allValid_; }
  uint8_t* GetInputsCheckFailedFlag() override { return &inputsCheck_.failed; }
  double* GetMoverWidth() override { return &limits_.width; }
  void SetDumpTrigger(IDumpTrigger* trigger) override { dumpTrigger_ = trigger; }
  void SetWaitLimit(uint32_t cycles) override { counters_.waitLimit = cycles; }
  void SetMoverIdDetection(MoverIdDetectionInterface* partner) override { partner_ = partner; }
  void SetLogger(ObjectLogger* logger) override;
  void Cycle() override;
  void FinishIfFinalState() override;
  void NotifyClient() override;
  // The handler of state 10 then runs only from FinishIfFinalState.
  void SetEnabled(bool enabled) override { finishInInputStep_ = enabled ? 1 : 0; }
  // Every included mover of the line's list is followed: by its modules in
  // operating mode 0, without module sensors in operating modes 1 and 2.
  void CyclicMoverUpdate(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) override;
  void SetSortOrder(uint32_t order) override { assignment_.SetOrder(order); }
  // The unit's parameter 151 (0x97): non-zero reports a frozen mover as an
  // error with a fault instead of a warning.
  void SetParameter97(uint8_t value) override {
    parameter97_ = value;
    frozen_.asError = value;
  }
  void SetFrozenSupervision(bool enabled) override { frozen_.enabled = enabled ? 1 : 0; }
  // The limits of the mover kind; kind 0 with a width of at least 35 mm
  // takes that width.
  void SetDetectionWindow(uint32_t moverType, double moverWidth) override;
  // Reserves the working lists, then starts the start-up detection (state 2).
  void Initialize() override;
  void RequestRedetectionState() override { state_.store(kStatePlacement); }
  const SdkVector<DetectionRecord>* LastRecords() override { return &lastRecords_; }
  uint32_t* DetectionCycleCount() override { return &counters_.passes; }
  const SdkVector<uint32_t>* SearchedTrackIds() override { return &lastTrackIds_; }

  // One mover of a line, operating mode 0: release, track change, reading,
  // blend, re-link, supervision, frozen check, lost count.
  void TrackMover(Core::MoverBase* mover);

  // Whether a detection has produced results that the movers can use.
  bool HaveResults();
  // Counts the enabled movers; with any, message 9062 ends the detection
  // with result 3 and the answer is false.
  bool AbortIfMoversEnabled(const SdkVector<Core::MoverBase*>& movers);
  uint32_t State() const { return state_.load(); }
  uint32_t Result() const { return result_.load(); }
  uint32_t RequestKind() const { return requestKind_; }
  uint32_t PendingRequests() const { return pendingRequests_.load(); }
  uint32_t Trigger() const { return moverIdMode_; }
  Core::MoverBase* ArrivingMover() const { return arrivingMover_; }
  uint32_t WaitLimit() const { return counters_.waitLimit; }
  bool FinishesInInputStep() const { return finishInInputStep_ != 0; }
  uint32_t SortOrder() const { return assignment_.Order(); }
  uint8_t Parameter97() const { return parameter97_; }
  bool IsFrozenSupervisionOn() const { return frozen_.enabled != 0; }
  uint32_t MoverType() const { return moverType_; }
  const DetectionLimits& Limits() const { return limits_; }
  FrozenSupervisionSettings& FrozenSupervision() { return frozen_; }
  const DetectionList& AssignmentList() const { return assignment_; }
  const SdkVector<IMotorModule*>& CollectedModules() const { return modules_; }
  const SdkVector<TrackTopology*>& CollectedTracks() const { return tracks_; }
  const SdkVector<Core::MoverBase*>& Candidates() const { return candidates_; }
  const HandOverBlender& Blender() const { return blender_; }
  const SdkVector<double>& LastStrengths() const { return lastStrengths_; }
  uint32_t MoversDetected() const { return moversDetected_.load(); }
  uint32_t MoversValid() const { return moversValid_.load(); }
  const InputsCheck& InputsCheckState() const { return inputsCheck_; }

 private:
  void Advance();
  // Files a request of the kind (and the arriving mover) and counts it
  // pending; false while another request is filed or pending.
  bool FileRequest(uint32_t kind, Core::MoverBase* arriving);
  // Ends the detection with a result: idle again, open for the next
  // request.
  void EndWith(uint32_t result);
  KyrConfigBlock* Config() const;
  uint32_t OperationMode() const;
  bool OnDemand() const;
  Core::MoverBase* MoverAt(uint64_t row) const;
  static bool IsEnabled(const Core::MoverBase* mover);
  // The track model's topology behind a registry view of a track; null for
  // a view of another kind, which has no modules to scan or hand over on.
  static TrackTopology* TopologyOf(TrackTopologyInterface* view);

  // The state handlers, states 2 to 10.
  void CollectTracks();
  void CollectPartsAndModules();
  void CollectCandidates();
  void CompareMoverCounts();
  void WaitForModulesReady();
  void CheckInputs();
  void StartModuleScan();
  void ScanModule();
  void FinishScan();
  void RunStateHandler();

  // Steps of the handlers.
  void CompareForIncludedTracks();
  void CompareForFullDetection();
  void CompareForArrive();
  void SelectFreeMovers(uint32_t n);
  void ReleaseMovers(const SdkVector<Core::MoverBase*>& movers);
  // Moves the scan on to the next module, the next collected track's first
  // one when the track is done; false when no module is left.
  bool NextScanModule();
  // Resets the track's module walk (and its detection candidates); false
  // when it delivers no module.
  bool StartTrackScan(uint32_t trackIndex);
  void MatchDetections(uint32_t n);
  void MatchDetection(MoverPositionState& d);
  void AppendRecord(const MoverPositionState& d);
  void RotateClosedTrackCandidates();
  void SwapPassLists();
  void FinishSuccess();
  bool CandidatePartCollected(Core::MoverBase* mover) const;
  static bool IsTrackedAndValid(Core::MoverBase* mover);

  ObjectRegistry* registry_;
  uint32_t requestKind_ = kFullDetection;
  // Written by the parameter context, read by NotifyClient on the master line.
  std::atomic<uint32_t> moverIdMode_{0};
  // Written by the cycle, tested and (for the refusals) set by requests
  // from the parameter context.
  std::atomic<uint32_t> state_{kStateNotInitialised};
  std::atomic<uint32_t> result_{kResultNone};
  uint32_t moverType_ = 1;
  DetectionLimits limits_;
  FrozenSupervisionSettings frozen_;
  DetectionList assignment_;
  MoverIdDetectionInterface* partner_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  TrackTopology* currentTopology_ = nullptr;
  Core::MoverBase* arrivingMover_ = nullptr;
  IDumpTrigger* dumpTrigger_ = nullptr;
  uint8_t allValid_ = 0;
  uint8_t dumpRequested_ = 0;
  uint8_t inputsCheckDone_ = 0;
  uint8_t finishInInputStep_ = 0;
  uint8_t parameter97_ = 0;
  uint32_t detected_ = 0;
  uint32_t detections_ = 0;
  DetectionPassCounters counters_;
  std::atomic<uint32_t> pendingRequests_{0};
  // Held from the filing of a request until the detection it starts has
  // ended, so that a second request neither overwrites the kind and mover
  // in use nor is counted.
  std::atomic<uint8_t> requestGate_{0};
  std::atomic<uint32_t> moversDetected_{0};
  std::atomic<uint32_t> moversValid_{0};
  SdkVector<MoverPositionState> moduleDetections_;
  SdkVector<DetectionRecord> records_, lastRecords_;
  SdkVector<double> strengths_, lastStrengths_;
  SdkVector<Core::MoverBase*> candidates_;
  SdkVector<TrackTopology*> tracks_;
  SdkVector<Core::Part*> parts_;
  SdkVector<IMotorModule*> modules_;
  SdkVector<uint32_t> trackIds_, lastTrackIds_;
  MoverPositionState lastDetection_;
  ModuleHandOverBlender blender_;
  InputsCheck inputsCheck_;
  // Where the records of the track being scanned begin: a detection seen
  // again across the wrap replaces that track's first record.
  uint32_t firstRecordOfTrack_ = 0;
  // The mover bound with the last detection, null when it bound none.
  Core::MoverBase* lastMover_ = nullptr;
  // A start of the mover-ID detection asked for by ForwardArrive, run by
  // the next NotifyClient on the master line.
  std::atomic<uint8_t> idStartRequest_{0};

  // --- without module sensors (operating modes 1 and 2): the placement of
  // state 11 and the tracking of the placed movers.
 public:
  // State 11, every call: release, counts, placement, end of the pass. A
  // step that ends the detection ends the call; with a detection task the
  // placement waits until the movers' lines have performed every release.
  void RunPlacement();
  // Gives the movers of the assignment list positions by the placement
  // mode and places each whose position lies on a module of its part.
  void PlaceMovers();
  // Placement mode 2: a random spacing from the total part length.
  void PlaceRandomly();
  // Binds the mover to the current topology at a track position with full
  // strength, and counts it as a detection of the pass.
  void PlaceAtTrackPosition(Core::MoverBase* mover, double trackPosition);
  // Ends a placement pass: success (state 1, result 2) or a count mismatch
  // (result 4, state 11 again).
  void FinishPass();
  // One mover of a line without module sensors: release, track change, the
  // position carried forward by the set position (with jitter in operating
  // mode 1), wrap, module, re-link, supervision.
  void TrackMoverWithoutSensors(Core::MoverBase* mover);

 private:
  NoiseRecord* Noise() const;
  // A release that the tracking of the mover's own line performs.
  void ReleaseOnOwnLine(Core::MoverBase* mover, std::atomic<uint32_t>& release, bool wasValid);
  // Drops the requests of movers that are not included.
  bool ReleasesPending();
  void ReleaseAllMovers();
  // Hands the positions to the assignment list in its order.
  void GivePositions(PlacementCursor& cursor);
  void GivePositions(const SdkVector<DetectionRecord>& positions);
  void PlaceOnCollectedTracks();
};

}  // namespace QbIoKyr
