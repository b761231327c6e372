// The detection's state machine over a track of scripted modules: the
// start-up detection, the requests of the three kinds with their aborts and
// refusals, merging, the wrap of a closed track and the passes of a
// mismatching detection.
#include <gtest/gtest.h>

#include "qb/AllocationCounter.h"
#include "track/MoverIdDetection.h"
#include "track/TrackTopology.h"
#include "track/detection/DetectionWorld.h"

namespace detectiontest {
namespace {

// Five movers on a closed track of eight modules, one detection each on
// modules 0, 1, 3, 5 and 7.
class ClosedTrack : public ScanWorld {
 protected:
  void SetUp() override {
    ScanWorld::SetUp();
    MakeMovers(5);
    MakeTrack(8, true);
    for (uint32_t k : {0u, 1u, 3u, 5u, 7u}) scripted[k]->found = {{120.0, 0.8}};
  }
};

TEST_F(ClosedTrack, StartUpDetectionBindsEveryMover) {
  Start();
  scripted[2]->notDone = 3;  // a module still evaluating is asked again
  const uint32_t cycles = RunToIdle();
  MoverDetection& d = Detection();
  EXPECT_EQ(d.Result(), MoverDetection::kResultSuccess);
  // States 2 to 8 take a cycle each, then one cycle per module and its
  // retries, and the end of the pass.
  EXPECT_EQ(cycles, 7u + 8u + 3u + 1u);
  EXPECT_EQ(d.MoversDetected(), 5u);
  EXPECT_EQ(d.MoversValid(), 5u);
  EXPECT_EQ(*d.GetValue(DetectionValue::Detected), 5u);
  EXPECT_EQ(*d.GetValue(DetectionValue::Expected), 5u);
  EXPECT_EQ(*d.GetValue(DetectionValue::ModuleCount), 8u);
  EXPECT_EQ(*d.DetectionCycleCount(), 1u);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(dumps.reasons, (std::vector<uint32_t>{1}));
  ASSERT_EQ(d.LastRecords()->Size(), 5u);
  const double expected[] = {120, 370, 870, 1370, 1870};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ((*d.LastRecords())[i].positionOnPart, expected[i]);
    EXPECT_EQ((*d.LastRecords())[i].trackObjectId, kScanTrackId);
    Mover* m = movers[i];
    EXPECT_TRUE(m->IsIncluded()) << i;
    EXPECT_EQ(*Table().DetectionState(*m->Row()), 10u);
    EXPECT_DOUBLE_EQ(m->PositionState()->trackPosition, expected[i]);
  }
  ASSERT_EQ(d.SearchedTrackIds()->Size(), 1u);
  EXPECT_EQ((*d.SearchedTrackIds())[0], kScanTrackId);
  for (auto& m : scripted) EXPECT_EQ(m->restarts, 1u);
  EXPECT_EQ(scripted[0]->Listed(), 1u);
  // The modules are given the count of all passes, which only grows.
  EXPECT_EQ(scripted[0]->passes, (std::vector<uint32_t>{0}));
}

TEST_F(ClosedTrack, MergingTakesTheStrongerOfOneMoversDetections) {
  struct Case {
    const char* name;
    double width;        // configured MoverWidth, 0 for the defaults
    double secondOnNext;  // second detection, on module 1
    double strength;
    uint32_t records;
    double kept;
  };
  // The first detection stands at 245 on module 0.
  const Case cases[] = {
      {"adjacent modules 10 mm apart, the stronger second", 0.0, 5.0, 0.9, 5, 255.0},
      {"adjacent modules 10 mm apart, the weaker second", 0.0, 5.0, 0.1, 5, 245.0},
      {"48.9 mm apart merge with the defaults", 0.0, 43.9, 0.9, 5, 293.9},
      {"49.0 mm apart stay two movers", 0.0, 44.0, 0.9, 6, 245.0},
      {"a wider mover merges 55 mm", 60.0, 50.0, 0.9, 5, 300.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detection.reset();
    for (auto& m : scripted) m->found.clear();
    scripted[0]->found = {{245.0, 0.5}};
    scripted[1]->found = {{c.secondOnNext, c.strength}};
    scripted[3]->found = {{120.0, 0.8}};
    scripted[5]->found = {{120.0, 0.8}};
    scripted[6]->found = {{120.0, 0.8}};
    scripted[7]->found = {{20.0, 0.8}};
    Detection().SetDetectionWindow(0, c.width);
    Config().ExpectedMoverCount = 5;
    Start();
    for (uint32_t i = 0; i < 20; ++i) Detection().Cycle();
    ASSERT_GE(Detection().LastRecords()->Size(), 1u);
    EXPECT_EQ(*Detection().GetValue(DetectionValue::Detected), c.records);
    EXPECT_DOUBLE_EQ((*Detection().LastRecords())[0].positionOnPart, c.kept);
    for (Mover* m : movers) m->ResetData();
  }
}

TEST_F(ClosedTrack, TheWrapReplacesTheFirstRecordOnlyWhenStronger) {
  for (double strength : {0.9, 0.5}) {
    SCOPED_TRACE(strength);
    detection.reset();
    for (auto& m : scripted) m->found.clear();
    for (uint32_t k : {0u, 2u, 4u, 5u}) scripted[k]->found = {{10.0, 0.8}};
    scripted[6]->found = {{100.0, 0.8}};
    // At the end of the last module, 15 mm before the first detection.
    scripted[7]->found = {{245.0, strength}};
    Start();
    RunToIdle(40);
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    EXPECT_EQ(*Detection().GetValue(DetectionValue::Detected), 5u);
    const double first = (*Detection().LastRecords())[0].positionOnPart;
    EXPECT_DOUBLE_EQ(first, strength > 0.8 ? 1995.0 : 10.0);
    EXPECT_DOUBLE_EQ(Detection().LastStrengths()[0], strength > 0.8 ? strength : 0.8);
    // Replaced, the first mover lies behind the last one: the place states
    // rotate, the first mover taking the last one's and each other one its
    // predecessor's.
    const std::vector<double> rotated = {1600, 1995, 510, 1010, 1260};
    const std::vector<double> kept = {10, 510, 1010, 1260, 1600};
    for (uint32_t i = 0; i < 5; ++i)
      EXPECT_DOUBLE_EQ(movers[i]->PositionState()->trackPosition, strength > 0.8 ? rotated[i] : kept[i]) << i;
    for (Mover* m : movers) m->ResetData();
  }
}

TEST_F(ClosedTrack, MoreDetectionsThanMoversBindNoneAndRetry) {
  scripted[2]->found = {{120.0, 0.8}};  // a sixth detection
  Start();
  for (uint32_t i = 0; i < 16; ++i) Detection().Cycle();
  EXPECT_EQ(*Detection().GetValue(DetectionValue::Detected), 6u);
  EXPECT_EQ(Detection().LastRecords()->Size(), 6u);
  EXPECT_EQ(Detection().MoversDetected(), 0u);
  // A full detection goes on from the track collection.
  EXPECT_EQ(Detection().State(), MoverDetection::kStateCollectTracks);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{5002}));
  EXPECT_EQ(logger.reports[0].numbers, (std::vector<double>{5, 6}));
  // Every pass asks the modules with a larger pass number.
  for (uint32_t i = 0; i < 17; ++i) Detection().Cycle();
  EXPECT_EQ(scripted[0]->passes, (std::vector<uint32_t>{0, 1}));
}

// Requests reach the detection only while idle; the cycle takes one.
class IdleDetection : public ClosedTrack {
 protected:
  void SetUp() override {
    ClosedTrack::SetUp();
    Start();
    RunToIdle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (Mover* m : movers) m->SetFlagActive(false);  // what the mover's supervision does
    logger.reports.clear();
    dumps.reasons.clear();
  }
};

TEST_F(IdleDetection, RedetectionWithAnEnabledMoverIsRefused) {
  SetStatus(movers[2], 0x27);
  EXPECT_EQ(Detection().RequestRedetection(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{38, 9062}));
  EXPECT_EQ(logger.reports[1].numbers, (std::vector<double>{1}));
  EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultEnabledMovers);
  EXPECT_EQ(Detection().PendingRequests(), 0u);
}

TEST_F(IdleDetection, RedetectionReleasesAndFindsTheMoversAgain) {
  ASSERT_EQ(Detection().RequestRedetection(), QB_OK);
  EXPECT_EQ(Detection().RequestRedetection(), QB_DEV_INVALIDSTATE);  // one pending at a time
  EXPECT_EQ(Detection().RequestDetection(), QB_DEV_INVALIDSTATE);
  Detection().Cycle();
  EXPECT_EQ(Detection().State(), MoverDetection::kStateCollectParts);
  EXPECT_EQ(Detection().RequestDetection(), QB_DEV_INVALIDSTATE);  // running
  RunToIdle();
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  EXPECT_EQ(Detection().MoversDetected(), 5u);
  EXPECT_EQ(Detection().MoversValid(), 5u);
  for (auto& m : scripted) EXPECT_EQ(m->Listed(), m->found.size());
}

TEST_F(IdleDetection, ARedetectionClearsTheIdsOfTheOldBinding) {
  MoverIdDetection ids(access->GetRegistry());
  Detection().SetMoverIdDetection(&ids);
  movers[0]->SetDetectedId('1');
  movers[3]->SetDetectedId('A');
  ASSERT_TRUE(movers[0]->IsMover1());
  // Refused: the ids stay.
  SetStatus(movers[2], 0x27);
  EXPECT_EQ(Detection().RequestRedetection(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(movers[0]->GetDetectedId(), uint32_t('1'));
  SetStatus(movers[2], 0);
  ASSERT_EQ(Detection().RequestRedetection(), QB_OK);
  for (Mover* m : movers) EXPECT_EQ(m->GetDetectedId(), 0u);
  EXPECT_FALSE(movers[0]->IsMover1());
  EXPECT_FALSE(movers[3]->IsMover1());
  Detection().SetMoverIdDetection(nullptr);
}

TEST_F(IdleDetection, TheUnitsParameter151ReportsAFrozenMoverAsAnError) {
  EXPECT_EQ(Detection().FrozenSupervision().asError, 0);
  Detection().SetParameter97(1);
  EXPECT_EQ(Detection().FrozenSupervision().asError, 1);
  Detection().SetParameter97(0);
  EXPECT_EQ(Detection().FrozenSupervision().asError, 0);
}

TEST_F(IdleDetection, DetectionOnIncludedTracksAbortsOnItsCounts) {
  struct Case {
    const char* name;
    uint32_t configured;
    uint16_t status;
    uint32_t result;
    std::vector<uint32_t> messages;
  };
  const Case cases[] = {
      {"an enabled candidate", 0, 0x27, MoverDetection::kResultEnabledMovers, {9062}},
      {"more configured than exist", 6, 0, MoverDetection::kResultNotEnoughMovers, {}},
      {"more included than configured", 4, 0, MoverDetection::kResultTooManyMovers, {9064}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger.reports.clear();
    Config().ExpectedMoverCount = c.configured;
    SetStatus(movers[0], c.status);
    ASSERT_EQ(Detection().RequestDetection(), QB_OK);
    for (uint32_t i = 0; i < 4; ++i) Detection().Cycle();
    // An abort ends the detection idle; it does not start a scan.
    EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
    EXPECT_EQ(Detection().Result(), c.result);
    EXPECT_EQ(logger.Ids(), c.messages);
    SetStatus(movers[0], 0);
  }
}

TEST_F(IdleDetection, NotEnoughFreeMoversAbortWith9063) {
  ASSERT_EQ(Detection().RequestDetection(), QB_OK);
  Config().ExpectedMoverCount = 5;
  // Two of the five detected movers stand outside the collected parts: two
  // more are needed, and none is free.
  for (uint32_t i = 3; i < 5; ++i) Table().DriveLinks(*movers[i]->Row())->module = nullptr;
  for (uint32_t i = 0; i < 4; ++i) Detection().Cycle();
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultNotEnoughMovers);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{9063}));
  EXPECT_EQ(logger.reports[0].numbers, (std::vector<double>{1, 0, 3, 5}));
}

TEST_F(IdleDetection, AMismatchingDetectionRescansAndSucceeds) {
  Config().Pid30802F1 = 3;
  ASSERT_EQ(Detection().RequestDetection(), QB_OK);
  scripted[3]->notDone = 0;
  const auto kept = scripted[3]->found;
  scripted[3]->found.clear();  // the first pass misses one mover
  for (uint32_t i = 0; i < 7 + 8 + 1; ++i) Detection().Cycle();
  EXPECT_EQ(*Detection().GetValue(DetectionValue::Detected), 4u);
  EXPECT_EQ(Detection().State(), MoverDetection::kStateStartScan);
  EXPECT_EQ(Detection().LastRecords()->Size(), 4u);
  scripted[3]->found = kept;
  RunToIdle();
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  EXPECT_EQ(*Detection().DetectionCycleCount(), 2u);
  EXPECT_EQ(Detection().LastRecords()->Size(), 5u);
  EXPECT_EQ(Detection().MoversDetected(), 5u);
}

TEST_F(IdleDetection, AMismatchAfterTheAllowedPassesEndsWith9069) {
  Config().Pid30802F1 = 2;
  scripted[3]->found.clear();
  ASSERT_EQ(Detection().RequestDetection(), QB_OK);
  Detection().Cycle();  // takes the request
  RunToIdle();
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultCountMismatch);
  EXPECT_EQ(*Detection().DetectionCycleCount(), 3u);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{9069}));
  EXPECT_EQ(logger.reports[0].numbers, (std::vector<double>{3, 4, 5}));
  // The last pass's records stay for the dump.
  EXPECT_EQ(Detection().LastRecords()->Size(), 4u);
}

TEST_F(IdleDetection, ArriveNeedsADetectionTaskAndADefaultTrack) {
  EXPECT_EQ(Detection().RequestArrive(movers[0]), QB_DEV_INVALIDSTATE);  // no detection task
  Config().AuxTaskPresent = 1;
  SetStatus(movers[0], 0x23);
  EXPECT_EQ(Detection().RequestArrive(movers[0]), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultEnabledMovers);
  SetStatus(movers[0], 0);
  ASSERT_EQ(Detection().RequestArrive(movers[0]), QB_OK);
  EXPECT_EQ(Detection().RequestArrive(movers[1]), QB_DEV_INVALIDSTATE);  // one pending
  EXPECT_EQ(Detection().ArrivingMover(), movers[0]);
  Detection().Cycle();
  EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultNoTrack);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{9070}));
}

TEST_F(DetectionWorld, AFullDetectionWaitsForAnIncludedTrack) {
  MakeMovers(2);
  TrackTopology excluded;
  access->GetRegistry()->AddTrack(&excluded);
  Detection().SetWaitLimit(50);
  Detection().Initialize();
  for (uint32_t i = 0; i < 200; ++i) Detection().Cycle();
  EXPECT_EQ(Detection().State(), MoverDetection::kStateCollectTracks);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{5035}));
  EXPECT_EQ(Detection().PassCounters()->waitCount, 200u);
  access->GetRegistry()->RemoveTrack(&excluded);
}

TEST_F(ClosedTrack, TheInputsCheckRunsBeforeTheScan) {
  for (bool good : {true, false}) {
    SCOPED_TRACE(good);
    detection.reset();
    logger.reports.clear();
    scripted[4]->inputsGood = good;
    Config().Pid3080283 = 1;
    Start();
    // States 2 to 6, then the check's start and its 8000 + 1000 cycles.
    for (uint32_t i = 0; i < 5 + 1 + 7999; ++i) Detection().Cycle();
    EXPECT_EQ(scripted[0]->evaluating, 0);
    Detection().Cycle();
    EXPECT_EQ(scripted[0]->evaluating, 1);
    EXPECT_EQ(Detection().State(), MoverDetection::kStateCheckInputs);
    for (uint32_t i = 0; i < 1000; ++i) Detection().Cycle();
    EXPECT_EQ(scripted[7]->evaluating, 0);
    EXPECT_EQ(Detection().State(), MoverDetection::kStateStartScan);
    EXPECT_EQ(*Detection().GetInputsCheckFailedFlag(), good ? 0 : 1);
    EXPECT_EQ(logger.Ids(), good ? std::vector<uint32_t>{40} : std::vector<uint32_t>{});
    // The scan follows; the check is not repeated in a later pass.
    RunToIdle();
    EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (Mover* m : movers) m->ResetData();
  }
}

TEST_F(ClosedTrack, NothingAllocatesDuringAScan) {
  Start();
  Detection().SetLogger(nullptr);
  Detection().SetDumpTrigger(nullptr);
  Detection().Cycle();
  qbstandin::AllocationScope scope;
  RunToIdle();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
}

}  // namespace
}  // namespace detectiontest
