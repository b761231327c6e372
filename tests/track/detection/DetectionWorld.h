// Movers with rows under a processing unit and a mover detection of the
// unit's registry, for the detection's requests, pieces and tracking.
#pragma once

#include <vector>

#include <memory>
#include <string>

#include "core/ProcessingUnitInterfaces.h"
#include "core/fakes/CapturingLogger.h"
#include "signals/MoverList.h"
#include "track/Part.h"
#include "track/MoverDetection.h"
#include "track/TrackTopology.h"
#include "track/mover/MoverWorld.h"
#include "track/topology/TrackModules.h"

namespace detectiontest {

using namespace QbIoKyr;
using Core::Mover;
using movertest::MoverWorld;

class DetectionWorld : public MoverWorld {
 protected:
  // The movers' own test track is not one the detection should scan.
  void SetUp() override {
    MoverWorld::SetUp();
    access->GetRegistry()->RemoveTrack(&topology);
    // No teaching: the detection's gate is open.
    Config().TeachingEnabled = 0;
  }

  // n movers of the task, bound to rows.
  void MakeMovers(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const std::string name = "Mover" + std::to_string(i + 1);
      MakeMover(0x03070001 + i, name.c_str());
    }
    BindRows();
  }
  MoverDetection& Detection() {
    if (!detection) {
      detection = std::make_unique<MoverDetection>(access->GetRegistry());
      detection->SetLogger(&logger);
    }
    return *detection;
  }
  // What a drive that is switched on writes into the mover's status.
  void SetStatus(Core::MoverBase* mover, uint16_t status) { mover->Input()->Status = status; }
  TrackChangeMailbox& MailboxOf(Core::MoverBase* mover) { return *Table().TrackChangeMailbox(*mover->Row()); }

  std::unique_ptr<MoverDetection> detection;
  coretest::CapturingLogger logger;
};

}  // namespace detectiontest

namespace detectiontest {

// A module whose detection is scripted: it answers "not done" a number of
// times, then the detections it was given ({position on module, strength});
// its hand-over moves the mover's reading by a step per call.
class ScriptedModule final : public coretest::FakeMotorModule {
 public:
  explicit ScriptedModule(uint32_t id) {
    objectId = id;
    passes.reserve(1024);  // the module's own record must not count as the cycle's
  }
  double GetLength() override { return movertest::kModuleLength; }
  double GetLowerMargin() override { return 4.0; }
  double GetUpperMargin() override { return 4.0; }
  MoverList* GetMoverList() override { return &list; }
  bool IsReady() override { return ready; }
  bool IsEvaluationReady() override { return evaluationReady; }
  bool IsPositionOnModule(double p) override { return -GetLowerMargin() < p && p < GetLength() + GetUpperMargin(); }
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t pass) override {
    passes.push_back(pass);
    if (notDone > 0) {
      --notDone;
      return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(found.size());
  }
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {
    for (const PositionReading& r : found) {
      MoverPositionState s;
      s.current = r;
      s.valid = 1;
      out->PushBack(s);
    }
  }
  void RestartCollectionRunOn() override { ++restarts; }
  void EnableEvaluation() override { ++evaluating; }
  void DisableEvaluation() override { --evaluating; }
  bool ReportChannelMonitors(ObjectLogger*) override { return inputsGood; }
  // Near its upper end the module also reports the reading of the next
  // module, as the hand-over does.
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface*) override {
    state->current.position += step;
    state->handOverPending = 0;
    if (state->current.position > GetLength() - GetUpperMargin() && nextIndex != 0xFFFFFFFF) {
      state->neighbour = {state->current.position - GetLength(), state->current.score};
      state->neighbourModuleIndex = nextIndex;
      state->handOverPending = 1;
    }
  }

  uint32_t Listed() {
    MoverInterface* entries[16] = {};
    return list.CopyEntries(entries, 16);
  }

  MoverList list{MoverList::kStandardCapacity};
  std::vector<PositionReading> found;
  std::vector<uint32_t> passes;
  uint32_t notDone = 0;
  uint32_t restarts = 0;
  double step = 0.0;
  bool ready = true;
  bool evaluationReady = true;
  uint32_t nextIndex = 0xFFFFFFFF;
  int evaluating = 0;
  bool inputsGood = true;
};

// A closed or open track of scripted modules of one part, included in
// detection.
class ScanWorld : public DetectionWorld {
 protected:
  void MakeTrack(uint32_t moduleCount, bool closed) {
    part = NewComponentObject<Core::Part>();
    part->AddRef();
    part->SetObjectId(kPartId);
    part->SetObjectName("Part1");
    scan.SetTrackId(kScanTrackId);
    scan.ClosedFlag() = closed ? 1 : 0;
    scan.IncludedInDetectionFlag() = 1;
    for (uint32_t i = 0; i < moduleCount; ++i) {
      scripted.push_back(std::make_unique<ScriptedModule>(0x03050101 + i));
      scripted.back()->part = part;
      handles.push_back(std::make_unique<topologytest::TrackModuleHandle>(scripted.back().get()));
      ASSERT_EQ(part->AddModule(handles.back().get()), QB_OK);
      access->GetRegistry()->AddModule(scripted.back().get());
    }
    ASSERT_EQ(scan.AddPart(part), QB_OK);
    // What the unit's start-up reserves for every track.
    scan.ReserveDetectionCandidates(static_cast<uint32_t>(movers.size()) + 4, 1);
    for (uint32_t i = 0; i < moduleCount; ++i) {
      const uint32_t next = scan.NextModuleIndex(i);
      scripted[i]->nextIndex = next < moduleCount ? next : 0xFFFFFFFF;
    }
    access->GetRegistry()->AddTrack(&scan);
  }
  // Takes the detection out of its start-up state into the first pass.
  void Start() {
    Detection().SetDumpTrigger(&dumps);
    Detection().Initialize();
  }
  // Runs cycles until the detection is idle (at most limit).
  uint32_t RunToIdle(uint32_t limit = 1000) {
    uint32_t cycles = 0;
    while (Detection().State() != MoverDetection::kStateIdle && cycles < limit) {
      Detection().Cycle();
      ++cycles;
    }
    return cycles;
  }

  struct Dumps final : IDumpTrigger {
    void Destroy(uint32_t) override {}
    void RequestDump(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
  } dumps;
  void TearDown() override {
    DetectionWorld::TearDown();
    scan.ClearPlacement();
    if (part) part->Release();
  }

  static constexpr uint32_t kPartId = 0x03030001;
  static constexpr uint32_t kScanTrackId = 0x03040002;
  Core::Part* part = nullptr;
  TrackTopology scan;
  std::vector<std::unique_ptr<topologytest::TrackModuleHandle>> handles;
  std::vector<std::unique_ptr<ScriptedModule>> scripted;
};

}  // namespace detectiontest
