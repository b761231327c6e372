// The real processing unit in operating mode 1 on the harness, its start-up
// detection done through the placement: a write of 0x3080250 starts the
// mover-ID detection, which the master line runs to its end, with movers on
// the master line and on a second line. A test drive side on each mover's
// own line answers Control2 from Status2 for a measured run in mode
// "Mover1"; the unit's own generated ids (operating mode 1) need no drive.
// Neither run allocates in the cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestDrives.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/placement/UnitWorld.h"

namespace iddetectiontest {
namespace {

using placementtest::PlacedUnit;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// The unit's cycle window opens 20 cycles after its first input call.
constexpr uint64_t kWindowCycles = 21;
constexpr uint32_t kOne = '1';
constexpr uint32_t kMoversPerLine = 2;

struct UnitCase {
  HarnessMode mode;
  uint32_t lines;
  bool measured;
};

void PrintTo(const UnitCase& c, std::ostream* os) {
  *os << (c.mode == HarnessMode::SingleTask ? "single task" : "lock-step") << ", " << c.lines << " lines, "
      << (c.measured ? "measured" : "generated");
}

class UnitInOp : public PlacedUnit, public ::testing::WithParamInterface<UnitCase> {
 protected:
  HarnessConfig Config(HarnessMode mode) const {
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = static_cast<uint32_t>(taskIds.size());
    config.taskIds = taskIds;
    return config;
  }
  MoverIdDetection* Detection() { return dynamic_cast<MoverIdDetection*>(unit->GetMoverIdDetection()); }
  IdDetectionClient* ClientOf(Core::Mover* mover) {
    MoverHandle* row = mover->Row();
    return row ? dynamic_cast<IdDetectionClient*>(*row->table->Companion(*row)) : nullptr;
  }
  // The drives of each line's movers answer on that line's task.
  void AddDriveSides(Harness& harness) {
    ASSERT_LE(lineCount, 2u);
    for (uint32_t t = 0; t < lineCount; ++t) {
      lineDrivers[t].onInput = [this, t](const qbtest::CallInfo&) {
        for (uint32_t k = t * kMoversPerLine; k < (t + 1) * kMoversPerLine; ++k) {
          IdDetectionClient* client = ClientOf(movers[k]);
          drives.Step(k, *movers[k], client && client->Active());
        }
      };
      uint64_t cookie = 0;
      ASSERT_EQ(harness.Task(t).AddIoDriver(&lineDrivers[t], &context, 205, &cookie), QB_OK);
      cookies.push_back(cookie);
    }
  }
  void RemoveDriveSides(Harness& harness) {
    for (uint32_t t = 0; t < cookies.size(); ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
    cookies.clear();
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (Core::Mover* mover : movers) ids.push_back(mover->GetDetectedId());
    return ids;
  }

  TestDrives drives;
  // One per line; never moved once the harness holds them.
  qbtest::FnIoDriver lineDrivers[2];
  std::vector<uint64_t> cookies;
  uint32_t context = 0;
};

TEST_P(UnitInOp, AStartWrittenToTheUnitRunsToSuccess) {
  const UnitCase c = GetParam();
  Build(c.lines, 3, kMoversPerLine, false);
  MoverIdDetection* ids = Detection();
  ASSERT_NE(ids, nullptr);
  const HarnessConfig config = Config(c.mode);
  Harness harness(runtime, config);
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  ASSERT_EQ(Result(), MoverDetection::kResultSuccess);
  ASSERT_TRUE(ids->IsGenerated());

  // Mode "Mover1", written while the unit runs: the master line takes it.
  WriteUnit<uint32_t>(0x03080246, MoverIdDetection::kMover1);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  ASSERT_EQ(*ids->GetActiveMode(), MoverIdDetection::kMover1);

  const size_t mover1 = movers.size() - 1;  // on the last line
  drives.Resize(movers.size());
  if (c.measured) {
    ids->ClearGenerated();
    drives.scripts[mover1].answer = IdDetectionClient::kSpecialPlate;
    AddDriveSides(harness);
  } else {
    const uint32_t simulated = kOne;
    ASSERT_EQ(movers[mover1]->SetObjPara(Core::MoverPid::SimulatedMoverId, sizeof simulated, &simulated, 0), QB_OK);
  }

  const uint32_t on = 1;
  qbstandin::BeginGlobalRegion();
  ASSERT_EQ(unit->SetObjPara(0x03080250, sizeof on, &on, 0), QB_OK);
  bool ran = harness.RunCycles(5);
  for (uint32_t k = 0; ran && ids->Result() != MoverIdDetection::kEnded && k < 400; ++k) ran = harness.RunCycles(10);
  ran = ran && harness.RunCycles(10);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  RemoveDriveSides(harness);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(ids->Result(), MoverIdDetection::kEnded);
  EXPECT_TRUE(ids->IsSuccessful());
  EXPECT_FALSE(ids->IsFailed());
  EXPECT_FALSE(ids->IsRunning());
  for (size_t k = 0; k < movers.size(); ++k) EXPECT_EQ(movers[k]->Input()->Status2 & 0xFFFE, 0) << k;
  if (c.measured) {
    // Mover 1 was found on the last line; the rotation gives the first
    // collected mover its place and id.
    std::vector<uint32_t> expected(movers.size(), 0);
    expected[0] = kOne;
    EXPECT_EQ(Ids(), expected);
    EXPECT_TRUE(movers[0]->IsMover1());
    for (size_t k = 0; k < movers.size(); ++k) EXPECT_EQ(drives.Requests(k), 1u) << k;
    // The start time comes from the harness's virtual clock.
    EXPECT_GE(ids->StartTime(), config.systemTimeBase);
  } else {
    EXPECT_EQ(ids->WaveCount(), 0u);
    EXPECT_EQ(movers[mover1]->GetDetectedId(), kOne);
    EXPECT_TRUE(movers[mover1]->IsMover1());
  }
}

INSTANTIATE_TEST_SUITE_P(Harness, UnitInOp,
                         ::testing::Values(UnitCase{HarnessMode::SingleTask, 1, true},
                                           UnitCase{HarnessMode::SingleTask, 1, false},
                                           UnitCase{HarnessMode::LockStep, 2, true},
                                           UnitCase{HarnessMode::LockStep, 2, false}));

}  // namespace
}  // namespace iddetectiontest
