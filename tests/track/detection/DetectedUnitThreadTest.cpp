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
#include "track/detection/DetectedUnitWorld.h"

namespace detectiontest {
namespace {

using namespace QbIoKyr;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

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

class DetectionOnTheUnit : public DetectedUnit, public ::testing::WithParamInterface<UnitCase> {
 protected:
  // Two modules and one mover on each line, the first module of every
  // line holding that line's mover; and the detection task.
  void BuildHardware(uint32_t lines) { DetectedUnit::BuildHardware({lines, kModulesPerLine, 1, true}); }
  HarnessConfig Config(const UnitCase& c) const { return DetectedUnit::Config(c.mode, c.seed); }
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
};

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

// With table status records and auxiliary-task mode 1 the lines refresh
// their records, the master line rewrites the status words and a parameter
// thread reads the detection's counters, all while the detection task
// places and resets movers: every value shared across the tasks is read
// and written atomically (tsan reports the plain accesses there were).
TEST_P(DetectionOnTheUnit, StatusRecordsAndTheAuxiliaryModeShareNoValueWithoutAtomics) {
  const UnitCase c = GetParam();
  DetectedUnit::BuildHardware({c.lines, kModulesPerLine, 1, true, true, true});
  for (auto& m : scripted) m->notDone.store(3);
  Harness harness(runtime, Config(c));
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> reads{0};
  std::thread parameters([&] {
    qbstandin::AllocationPause pause;
    bool redetected = false;
    while (!stop.load()) {
      for (uint32_t pid : {0x030802B7u, 0x0308033Eu, 0x03080257u, 0x03080258u, 0x030802ECu}) {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        void* data = &value;
        if (unit->GetObjPara(pid, size, data, 0) == QB_OK) reads.fetch_add(1);
      }
      uint8_t all = 0;
      uint32_t size = sizeof all;
      void* data = &all;
      unit->GetObjPara(0x03080256, size, data, 0);
      for (Core::Mover* m : movers) {
        uint8_t record[24] = {};  // the mover's positions and ids
        uint32_t recordSize = sizeof record;
        void* recordData = record;
        m->GetObjPara(0x03080286, recordSize, recordData, 0);
      }
      if (!redetected && reads.load() > 200) {
        const uint32_t on = 1;
        redetected = unit->SetObjPara(0x00000098, sizeof on, &on, 0) == QB_OK;
      }
      std::this_thread::yield();
    }
  });
  const bool ran = harness.RunCycles(kWindowCycles + 300);
  stop.store(true);
  parameters.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_GT(reads.load(), 0u);
  for (uint32_t i = 0; i < 20 && Detection().State() != MoverDetection::kStateIdle; ++i)
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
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
