// The processing unit in operating mode 0 on the harness, with a detection
// task of its own: modules whose detections are scripted stand on two to
// four lines, the start-up detection ends with success, every line then
// tracks its movers through the modules' hand-overs, and a redetection
// asked for from a parameter thread while the tasks run is carried out by
// the detection task's line. The steady cycle allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "server/EtherCatMaster.h"
#include "signals/MoverList.h"
#include "track/placement/UnitWorld.h"

namespace detectiontest {
namespace {

using namespace QbIoKyr;
using placementtest::kDetectionTask;
using objtest::InitListBuilder;
using placementtest::kLineTask;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// The unit's cycle window opens 20 cycles after its first input call.
constexpr uint64_t kWindowCycles = 21;
constexpr double kModuleLength = 250.0;
constexpr double kMargin = 10.0;
// Where on its module each scripted mover is found.
constexpr double kFoundAt = 100.0;
// How far a hand-over moves a mover's reading: small enough that no mover
// leaves its module in any run here.
constexpr double kStep = 0.01;
// A module type without an encoder terminal of its own: its drive
// terminal is all the hardware start-up asks for.
constexpr uint32_t kTypeWithoutEncoderTerminal = 513;

// A module of a line in hardware mode whose detection is scripted: it
// answers "not done" a number of times, then the detections it was given;
// its hand-over moves the reading on by a step. The detection task's line
// asks for the detections while the module's own line hands its movers
// over, so everything either side writes is atomic.
class ScriptedUnitModule final : public coretest::FakeMotorModule {
 public:
  ScriptedUnitModule(uint32_t id, uint32_t index, uint32_t task, Core::Part* ownPart) : driveId(0x04010001 + index) {
    objectId = id;
    positionIndex = index;
    taskObjectId = task;
    part = ownPart;
  }
  double GetLength() override { return kModuleLength; }
  double GetLowerMargin() override { return kMargin; }
  double GetUpperMargin() override { return kMargin; }
  bool IsPositionOnModule(double p) override { return -kMargin < p && p < kModuleLength + kMargin; }
  uint32_t GetMoverListCapacity() override { return MoverList::kStandardCapacity; }
  MoverList* GetMoverList() override { return &list; }
  uint32_t GetTypeCode() override { return kTypeWithoutEncoderTerminal; }
  uint32_t* GetDriveObjectId() override { return &driveId; }
  const char* GetObjectName() override { return "Module"; }
  bool IsReady() override { return true; }
  bool IsEvaluationReady() override { return true; }
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t) override {
    scans.fetch_add(1, std::memory_order_relaxed);
    uint32_t left = notDone.load(std::memory_order_relaxed);
    while (left > 0 && !notDone.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left > 0 ? 0xFFFFFFFF : foundCount;
  }
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {
    for (uint32_t k = 0; k < foundCount; ++k) {
      MoverPositionState s;
      s.current = {kFoundAt, 0.8};
      s.valid = 1;
      out->PushBack(s);
    }
  }
  void RestartCollectionRunOn() override { restarts.fetch_add(1, std::memory_order_relaxed); }
  bool ReportChannelMonitors(ObjectLogger*) override { return true; }
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopology*) override {
    state->current.position += kStep;
    state->handOverPending = 0;
    handOvers.fetch_add(1, std::memory_order_relaxed);
  }

  MoverList list{MoverList::kStandardCapacity};
  uint32_t driveId;
  uint32_t foundCount = 0;  // set before the tasks run
  std::atomic<uint32_t> notDone{0};
  std::atomic<uint32_t> scans{0};
  std::atomic<uint32_t> restarts{0};
  std::atomic<uint32_t> handOvers{0};
};

struct UnitCase {
  HarnessMode mode;
  uint32_t lines;
  uint64_t seed;
};

void PrintTo(const UnitCase& c, std::ostream* os) {
  *os << (c.mode == HarnessMode::LockStep ? "lock-step" : "serialised") << ", " << c.lines << " lines, seed "
      << c.seed;
}

constexpr uint32_t kModulesPerLine = 2;

class DetectedUnit : public placementtest::PlacedUnit {
 protected:
  // `lines` tasks with two modules and one mover each on one part of one
  // closed track, the first module of every line holding that line's
  // mover; and the detection task.
  void BuildHardware(uint32_t lines) {
    lineCount = lines;
    for (uint32_t t = 0; t < lines; ++t) AddTask(kLineTask + t, t + 1);
    AddTask(kDetectionTask, lines + 1);
    // The lines' I/O units reach their terminals through the master's ADS.
    for (uint32_t id : taskIds) master.AttachTo(*runtime.FindTask(id));
    unit = NewComponentObject<KyrProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName("Kyr1");
    unit->SetObjectId(placementtest::kUnitObjectId);
    WriteUnit<uint32_t>(0x0308022C, 0);  // hardware
    WriteUnit<uint8_t>(0x030802E3, 0);   // no teaching
    WriteUnit<uint32_t>(0x03002061, kDetectionTask);
    ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);

    auto* part = static_cast<Core::Part*>(Create(Core::CLSID_Part, kFirstPart, "Part1", nullptr));
    ASSERT_NE(part, nullptr);
    for (uint32_t t = 0; t < lines; ++t) {
      for (uint32_t k = 0; k < kModulesPerLine; ++k) {
        const auto index = static_cast<uint32_t>(scripted.size());
        auto module = std::make_unique<ScriptedUnitModule>(0x05010001u + index, index, kLineTask + t, part);
        module->foundCount = k == 0 ? 1 : 0;
        auto handle = std::make_unique<topologytest::TrackModuleHandle>(module.get());
        ASSERT_EQ(static_cast<IPart*>(part)->AddModule(handle.get()), QB_OK);
        scripted.push_back(std::move(module));
        moduleHandles.push_back(std::move(handle));
      }
    }
    InitListBuilder trackList;
    const PartConfig config{kFirstPart, 1};
    const uint8_t closed = 1, included = 1;
    trackList.Add(Core::kPidTrackPartConfigs, &config, sizeof config)
        .Add(Core::kPidTrackIsClosed, &closed, 1)
        .Add(Core::kPidTrackIsIncludedInDetection, &included, 1);
    ASSERT_NE(Create(Core::CLSID_KyrTrack, kTrack, "Track1", trackList.Data()), nullptr);
    for (uint32_t t = 0; t < lines; ++t) {
      InitListBuilder list;
      list.AddU32(Core::MoverPid::TaskObjectId, kLineTask + t);
      const std::string name = "Mover" + std::to_string(movers.size() + 1);
      auto* mover = static_cast<Core::Mover*>(
          Create(Core::CLSID_Mover, 0x03070001 + static_cast<uint32_t>(movers.size()), name.c_str(), list.Data()));
      ASSERT_NE(mover, nullptr);
      movers.push_back(mover);
    }
    ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    for (Core::Mover* m : movers) {
      ASSERT_EQ(m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(m->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    }
  }

  HarnessConfig Config(const UnitCase& c) const {
    HarnessConfig config;
    config.mode = c.mode;
    config.seed = c.seed;
    config.taskCount = static_cast<uint32_t>(taskIds.size());
    config.taskIds = taskIds;
    return config;
  }
  MoverDetection& Detection() { return *static_cast<MoverDetection*>(unit->GetMoverDetection()); }
  // Whether the lines hand the movers on: position or module of the mover
  // as its line keeps them.
  IMotorModule* ModuleOf(Core::Mover* m) {
    return std::atomic_ref<IMotorModule*>(m->Links()->module).load(std::memory_order_relaxed);
  }
  uint32_t Listed(ScriptedUnitModule& module) {
    MoverInterface* entries[16] = {};
    return module.list.CopyEntries(entries, 16);
  }
  // Every mover detected, included, valid and listed on the first module
  // of its line, near where it was found.
  void ExpectAllTracked() {
    EXPECT_EQ(Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(MoversDetected(), movers.size());
    EXPECT_EQ(MoversValid(), movers.size());
    EXPECT_EQ(Included(), movers.size());
    for (uint32_t t = 0; t < movers.size(); ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(ModuleOf(movers[t]), scripted[t * kModulesPerLine].get());
      EXPECT_EQ(Listed(*scripted[t * kModulesPerLine]), 1u);
      EXPECT_EQ(Listed(*scripted[t * kModulesPerLine + 1]), 0u);
    }
  }
  std::vector<double> Positions() {
    std::vector<double> out;
    for (Core::Mover* m : movers) out.push_back(m->Input()->ActTrackPosition);
    return out;
  }

  qbstandin::EtherCatMaster master{runtime.server};
  std::vector<std::unique_ptr<ScriptedUnitModule>> scripted;
  std::vector<std::unique_ptr<topologytest::TrackModuleHandle>> moduleHandles;
};

class DetectionOnTheUnit : public DetectedUnit, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(DetectionOnTheUnit, DetectsAtStartUpTracksOnTheLinesAndRedetectsOnRequest) {
  const UnitCase c = GetParam();
  BuildHardware(c.lines);
  // The modules are not done with their first pass at once.
  for (auto& m : scripted) m->notDone.store(3);
  Harness harness(runtime, Config(c));
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 40)) << harness.FailureText();
  ASSERT_EQ(Detection().State(), MoverDetection::kStateIdle);
  ExpectAllTracked();
  EXPECT_GE(ReadUnit<uint32_t>(0x030802EC), 1u);
  for (auto& m : scripted) EXPECT_GE(m->restarts.load(), 1u);

  // Each line carries its movers on by the hand-over's step, without jumps.
  std::vector<double> before = Positions();
  ASSERT_TRUE(harness.RunCycles(20)) << harness.FailureText();
  std::vector<double> after = Positions();
  for (size_t k = 0; k < movers.size(); ++k) {
    EXPECT_GT(after[k], before[k]) << k;
    EXPECT_LE(after[k] - before[k], 20 * kStep + 1e-9) << k;
  }
  ExpectAllTracked();

  // A redetection from the parameter context while the tasks run.
  const uint32_t passes = ReadUnit<uint32_t>(0x030802EC);
  std::atomic<bool> stop{false};
  std::atomic<QbResult> answer{QB_E_FAIL};
  std::thread parameters([&] {
    qbstandin::AllocationPause pause;
    const uint32_t on = 1;
    answer.store(unit->SetObjPara(0x00000098, sizeof on, &on, 0));
    while (!stop.load()) std::this_thread::yield();
  });
  const bool ran = harness.RunCycles(40);
  stop.store(true);
  parameters.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  ASSERT_EQ(answer.load(), QB_OK);
  for (uint32_t i = 0; i < 20 && Detection().State() != MoverDetection::kStateIdle; ++i)
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
  EXPECT_GT(ReadUnit<uint32_t>(0x030802EC), passes);
  ExpectAllTracked();
  // Found again where the modules report them.
  for (size_t k = 0; k < movers.size(); ++k) {
    const double onModule = kFoundAt + kModuleLength * kModulesPerLine * k;
    EXPECT_NEAR(movers[k]->Input()->ActTrackPosition, onModule, 80 * kStep + 1e-9) << k;
  }
  // And tracked on afterwards.
  before = Positions();
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  after = Positions();
  for (size_t k = 0; k < movers.size(); ++k) EXPECT_GT(after[k], before[k]) << k;
  ExpectAllTracked();
}

TEST_P(DetectionOnTheUnit, TheSteadyCycleAllocatesNothing) {
  const UnitCase c = GetParam();
  BuildHardware(c.lines);
  Harness harness(runtime, Config(c));
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 20)) << harness.FailureText();
  ExpectAllTracked();
  qbstandin::BeginGlobalRegion();
  // The long run once; the other cases keep the suite fast.
  const bool longRun = c.mode == HarnessMode::LockStep && c.lines == 2;
  const bool ran = harness.RunCycles(longRun ? 10000 : 1000);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(allocations, 0u);
  ExpectAllTracked();
}

std::vector<UnitCase> Cases() {
  std::vector<UnitCase> cases;
  for (uint32_t lines = 2; lines <= 4; ++lines) {
    cases.push_back({HarnessMode::LockStep, lines, 1});
    for (uint64_t seed : {5u, 17u}) cases.push_back({HarnessMode::Serialised, lines, seed * 7919 + lines});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, DetectionOnTheUnit, ::testing::ValuesIn(Cases()));

}  // namespace
}  // namespace detectiontest
