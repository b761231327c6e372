// The tracking step of detected movers: a mover driven across the modules of
// an open track, leaving it, releases, and an enabled mover without a
// position.
#include <gtest/gtest.h>

#include <algorithm>

#include "qb/AllocationCounter.h"
#include "track/detection/DetectionWorld.h"

namespace detectiontest {
namespace {

// Three movers detected on an open track of three modules.
class Tracking : public ScanWorld {
 protected:
  void SetUp() override {
    ScanWorld::SetUp();
    MakeMovers(3);
    MakeTrack(3, false);
    for (uint32_t k = 0; k < 3; ++k) scripted[k]->found = {{40.0, 0.8}};
    Start();
    RunToIdle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (Mover* m : movers) {
      lineMovers.PushBack(m->CoreView());
      m->SetFlagActive(false);  // what the mover's supervision does once it has a position
    }
    dumps.reasons.clear();
  }
  void Step() { Detection().CyclicMoverUpdate(0, &lineMovers); }
  // Index of the module whose list holds the mover, -1 for none.
  int ListedOn(Mover* mover) {
    int at = -1;
    for (uint32_t k = 0; k < scripted.size(); ++k) {
      MoverInterface* entries[16] = {};
      const uint32_t n = scripted[k]->list.CopyEntries(entries, 16);
      for (uint32_t i = 0; i < n; ++i)
        if (entries[i] == mover->CoreView()) at = static_cast<int>(k);
    }
    return at;
  }

  SdkVector<MoverInterface*> lineMovers;
};

TEST_F(Tracking, AMoverCrossesTheModulesAndIsLostAtTheEnd) {
  for (auto& m : scripted) m->step = 2.5;
  Mover* first = movers[0];
  double last = first->PositionState()->trackPosition;
  uint32_t cycles = 0;
  while (first->PositionState()->valid && cycles < 1000) {
    Step();
    ++cycles;
    const MoverPositionState& s = *first->PositionState();
    if (!s.valid) break;
    EXPECT_NEAR(s.trackPosition - last, 2.5, 1e-9) << cycles;
    last = s.trackPosition;
    EXPECT_EQ(ListedOn(first), static_cast<int>(s.currentModuleIndex)) << cycles;
  }
  // From 40 in steps of 2.5 mm: still on the track at its end (750), lost
  // with the first step beyond it; the two movers ahead of it left the
  // track before it, one dump and one report each.
  EXPECT_EQ(cycles, static_cast<uint32_t>((750.0 - 40.0) / 2.5) + 1);
  const std::vector<uint32_t> ids = logger.Ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 9072u), 3);
  EXPECT_EQ(Detection().MoversValid(), 0u);
  EXPECT_EQ(Detection().MoversDetected(), 3u);
  EXPECT_EQ(dumps.reasons, (std::vector<uint32_t>{2, 2, 2}));
  // Once lost, nothing counts it again.
  for (uint32_t i = 0; i < 10; ++i) Step();
  EXPECT_EQ(Detection().MoversValid(), 0u);
  EXPECT_EQ(dumps.reasons.size(), 3u);
}

TEST_F(Tracking, AReleaseResetsTheMoverOnItsOwnStep) {
  // What the mover's parameter 0x30802EF or a detection asks for.
  MailboxOf(movers[1]).releaseRequest.store(1);
  Step();
  EXPECT_FALSE(movers[1]->IsIncluded());
  EXPECT_EQ(MailboxOf(movers[1]).releaseRequest.load(), 0u);
  EXPECT_EQ(ListedOn(movers[1]), -1);
  EXPECT_EQ(Detection().MoversDetected(), 2u);
  EXPECT_EQ(Detection().MoversValid(), 2u);
  // A mover flagged not valid (frozen) while its position holds was never
  // taken off the valid count: its release takes it off both, or "valid"
  // would stay above "detected" for good.
  movers[2]->SetFlagActive(true);
  MailboxOf(movers[2]).releaseRequest.store(1);
  Step();
  EXPECT_EQ(Detection().MoversDetected(), 1u);
  EXPECT_EQ(Detection().MoversValid(), 1u);
}

TEST_F(Tracking, AnEnabledMoverWithoutPositionIsForcedIntoFault) {
  Table().PositionState(*movers[0]->Row())->valid = 0;
  SetStatus(movers[0], 0x27);
  SetStatus(movers[1], 0x23);  // switched on, not enabled: left alone
  Table().PositionState(*movers[1]->Row())->valid = 0;
  Step();
  EXPECT_EQ(movers[0]->Input()->Status, 0x28);
  EXPECT_TRUE(movers[0]->IsFlagActive());
  EXPECT_EQ(movers[1]->Input()->Status, 0x23);
  EXPECT_FALSE(movers[1]->IsFlagActive());
}

TEST_F(Tracking, AMoverStandingStillOnAReadyModuleIsReportedFrozenOnce) {
  struct Case {
    const char* name;
    bool enabled;
    bool asError;
    bool evaluationReady;
    uint32_t expectedId;  // 0: no report
  };
  const Case cases[] = {
      {"a warning by default", true, false, true, 5033},
      {"an error with a fault when so configured", true, true, true, 9049},
      {"nothing while the module is still evaluating", true, false, false, 0},
      {"nothing with the supervision off", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& m : scripted) {
      m->step = 0.0;
      m->evaluationReady = c.evaluationReady;
    }
    for (Mover* m : movers) *Table().FrozenCycleCount(*m->Row()) = 0;
    Detection().FrozenSupervision().enabled = c.enabled ? 1 : 0;
    Detection().FrozenSupervision().asError = c.asError ? 1 : 0;
    logger.reports.clear();
    for (uint32_t i = 0; i < 20; ++i) Step();
    const std::vector<uint32_t> ids = logger.Ids();
    if (c.expectedId == 0) {
      EXPECT_TRUE(ids.empty());
      continue;
    }
    // Once per mover, after the configured number of still cycles.
    EXPECT_EQ(ids, std::vector<uint32_t>(3, c.expectedId));
    EXPECT_EQ(movers[0]->Input()->Status & 0x0F, c.asError ? 0x08 : 0x00);
    for (Mover* m : movers) m->Input()->Status = 0;
  }
}

TEST_F(Tracking, NothingAllocatesInSteadyCycles) {
  for (auto& m : scripted) m->step = 0.01;
  Detection().SetDumpTrigger(nullptr);
  qbstandin::AllocationScope scope;
  for (uint32_t i = 0; i < 10000; ++i) Step();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_TRUE(movers[2]->PositionState()->valid);
}

}  // namespace
}  // namespace detectiontest
