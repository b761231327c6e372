// Mover detection and the tracking of detected movers in operating mode 0.
//
// BM_DetectionScan: one redetection on a closed track of n modules in two
// parts, every module reporting `per module` movers; one iteration is the
// whole detection from its request to its end, "cycle_share" the time of
// one of its cycles (one scan step, mostly) over the 250 us cycle (budget:
// 0.004 for a scan step with two detections).
//
// BM_Tracking: one line's cycle over the same track with one mover per
// module, 250 mm apart, enabled, modules in operation enabled, moved 0.25
// mm per cycle by the modules' hand-over so that they cross modules as
// they go: the queues emptied, every mover tracked, the movers' updates,
// the master's combination and the parts' steps. "cycle_share" is the time
// per cycle over the 250 us cycle (budget: 0.06 at 100 modules and 100
// movers; 200/200 at most 2.2 times that, 400/400 at most 4.4 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "bench/track/BenchDriveModules.h"
#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/MoverList.h"
#include "tests/track/topology/TrackModules.h"
#include "track/ModulePositionTables.h"
#include "track/Mover.h"
#include "track/MoverDetection.h"
#include "track/StateCounter6.h"
#include "track/TrackTopology.h"

namespace {

using namespace QbIoKyr;

constexpr double kCycleSeconds = 250e-6;
constexpr double kModuleLength = 250.0;
constexpr double kMargin = 10.0;
using benchtrack::kEnabledStatus;

// A module with a drive whose detections are scripted ({position, strength}
// per mover found on it) and whose hand-over moves the reading by a step,
// reporting the next module's reading near its upper end.
class ScriptedModule final : public benchtrack::DriveModule {
 public:
  double GetLength() override { return kModuleLength; }
  double GetLowerMargin() override { return kMargin; }
  double GetUpperMargin() override { return kMargin; }
  bool IsPositionOnModule(double p) override { return -kMargin < p && p < kModuleLength + kMargin; }
  bool IsReady() override { return true; }
  bool IsEvaluationReady() override { return true; }
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t) override { return found; }
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {
    for (uint32_t k = 0; k < found; ++k) {
      MoverPositionState s;
      s.current = {kModuleLength * (k + 1) / (found + 1), 0.8};
      s.valid = 1;
      out->PushBack(s);
    }
  }
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface*) override {
    state->current.position += step;
    state->handOverPending = 0;
    if (state->current.position > kModuleLength - kMargin) {
      state->neighbour = {state->current.position - kModuleLength, state->current.score};
      state->neighbourModuleIndex = nextIndex;
      state->handOverPending = 1;
    }
  }

  uint32_t found = 1;
  double step = 0.0;
  uint32_t nextIndex = 0;
};

using Areas = benchtrack::DriveAreas;

// n modules on a closed track of two parts, perModule movers detected on
// every module.
class System {
 public:
  System(uint32_t n, uint32_t perModule) : modules_(n), areas_(n) {
    config_.OperationMode = 0;
    config_.MagnetPlateType = 1;
    config_.TeachingEnabled = 0;
    registry_.config = &config_;
    for (ScriptedModule& module : modules_) {
      module.objectId = 0x03050001 + uint32_t(handles_.size());
      module.positionIndex = uint32_t(handles_.size());
      module.found = perModule;
      registry_.AddModule(&module);
      handles_.emplace_back(&module);
    }
    BuildTrack(n);
    BuildTables(n);
    const uint32_t m = n * perModule;
    for (uint32_t i = 0; i < m; ++i) {
      Core::Mover* mover = NewComponentObject<Core::Mover>();
      mover->AddRef();
      mover->SetObjectId(0x03070001 + i);
      movers_.push_back(mover);
      registry_.AddMover(mover->CoreView());
      line_.PushBack(mover->CoreView());
    }
    moverTable_.Initialize(&registry_);
    topology_.ReserveDetectionCandidates(m + 4, 1);
    detection_ = std::make_unique<MoverDetection>(&registry_);
    detection_->SetLogger(&logger_);
    detection_->Initialize();
    RunDetection();
  }
  ~System() {
    detection_.reset();
    topology_.ClearPlacement();
    for (Core::Mover* mover : movers_) mover->Release();
    tables_->Destroy(1);
    for (Core::Part* part : parts_) part->Release();
  }

  // Cycles of the detection until it is idle again.
  uint32_t RunDetection() {
    uint32_t cycles = 0;
    do {
      detection_->Cycle();
      ++cycles;
    } while (detection_->State() != MoverDetection::kStateIdle && cycles < 100000);
    return cycles;
  }
  uint32_t Redetect() {
    if (QbFailed(detection_->RequestRedetection())) return 0;
    return RunDetection();
  }
  bool Detected() const {
    return detection_->Result() == MoverDetection::kResultSuccess && detection_->MoversValid() == movers_.size();
  }
  // Drives and movers into operation enabled, the modules moving the
  // readings on.
  void Enable(double step) {
    for (uint16_t control : {uint16_t(0x06), uint16_t(0x06), uint16_t(0x07), uint16_t(0x0F)}) {
      for (Core::Mover* mover : movers_) mover->Output()->Control = control;
      Cycle();
    }
    for (ScriptedModule& module : modules_) module.step = step;
  }
  bool AllEnabled() const {
    for (Core::Mover* mover : movers_)
      if ((mover->Input()->Status & 0x6F) != 0x27) return false;
    return true;
  }
  void Cycle() {
    tables_->ClearRanges(&ranges_);
    detection_->CyclicMoverUpdate(0, &line_);
    for (Core::Mover* mover : movers_) mover->Output()->SetComPosition = mover->Input()->ActPosition;
    tables_->RunMoverUpdates(0, &line_);
    tables_->CombineTaskStates();
    for (Core::Part* part : parts_) {
      part->StepResetRequest();
      part->UpdateState();
    }
  }
  double Position(uint32_t i) const { return movers_[i]->Input()->ActTrackPosition; }
  // The distance the mover's odometer counted, mm: it grows whatever the
  // laps, where the track position comes back to where it was after each
  // whole lap.
  double Travelled(uint32_t i) const {
    MoverHandle* row = movers_[i]->Row();
    return row ? row->table->Odometer(*row)->distance : 0.0;
  }

 private:
  void BuildTrack(uint32_t n) {
    for (uint32_t p = 0; p < 2; ++p) {
      Core::Part* part = NewComponentObject<Core::Part>();
      part->AddRef();
      part->SetObjectId(0x03030001 + p);
      part->SetObjectName("Part");
      for (uint32_t i = p * n / 2; i < (p + 1) * n / 2; ++i) {
        modules_[i].part = part;
        part->AddModule(&handles_[i]);
      }
      parts_.push_back(part);
      registry_.AddPart(part);
    }
    topology_.SetTrackId(0x03040001);
    topology_.ClosedFlag() = 1;
    topology_.IncludedInDetectionFlag() = 1;
    for (Core::Part* part : parts_) topology_.AddPart(part);
    for (uint32_t i = 0; i < n; ++i) modules_[i].nextIndex = topology_.NextModuleIndex(i);
    registry_.AddTrack(&topology_);
  }
  void BuildTables(uint32_t n) { tables_ = benchtrack::MakeDriveTables(registry_, modules_, areas_, n, ranges_); }

  KyrConfigBlock config_{};
  ObjectRegistry registry_;
  std::deque<ScriptedModule> modules_;
  std::deque<Areas> areas_;
  std::deque<topologytest::TrackModuleHandle> handles_;
  std::vector<Core::Part*> parts_;
  TrackTopology topology_;
  ModulePositionTables* tables_ = nullptr;
  MoverTable moverTable_;
  std::vector<Core::Mover*> movers_;
  SdkVector<MoverInterface*> line_;
  SdkVector<ProcessingRange> ranges_;
  NullObjectLogger logger_;
  std::unique_ptr<MoverDetection> detection_;
};

void BM_DetectionScan(benchmark::State& state) {
  System system(uint32_t(state.range(0)), uint32_t(state.range(1)));
  if (!system.Detected()) {
    state.SkipWithError("the start-up detection failed");
    return;
  }
  {
    qbstandin::AllocationScope scope;
    system.Redetect();
    if (scope.Count() != 0) state.SkipWithError("the detection allocates");
  }
  uint64_t cycles = 0;
  for (auto _ : state) cycles += system.Redetect();
  if (!system.Detected()) state.SkipWithError("a redetection failed");
  state.counters["cycles_per_detection"] = double(cycles) / double(state.iterations());
  // Time per detection cycle over the task's cycle.
  state.counters["cycle_share"] = benchmark::Counter(double(cycles) * kCycleSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Tracking(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  System system(n, 1);
  if (!system.Detected()) {
    state.SkipWithError("the start-up detection failed");
    return;
  }
  system.Enable(0.25);
  if (!system.AllEnabled()) {
    state.SkipWithError("not enabled");
    return;
  }
  {
    qbstandin::AllocationScope scope;
    for (uint32_t k = 0; k < 1000; ++k) system.Cycle();
    if (scope.Count() != 0) state.SkipWithError("the cycle allocates");
  }
  // A whole number of laps brings the track position back to where it
  // was, and the odometer counts only steps of more than 0.5 mm (two
  // cycles): a mover moved when either changed.
  const double startPosition = system.Position(0);
  const double startDistance = system.Travelled(0);
  for (auto _ : state) system.Cycle();
  const bool moved = system.Travelled(0) > startDistance || system.Position(0) != startPosition;
  if (!system.Detected() || !moved) state.SkipWithError("a mover was lost or stands");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["cycle_share"] =
      benchmark::Counter(kCycleSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DetectionScan)
    ->ArgNames({"modules", "per_module"})
    ->Args({100, 1})
    ->Args({100, 2})
    ->Args({200, 1})
    ->Args({400, 1});
BENCHMARK(BM_Tracking)->ArgName("modules_and_movers")->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400);
