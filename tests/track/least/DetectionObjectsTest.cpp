// What the processing unit reaches of the mover detection and the mover-ID
// detection: requests from their states, the trigger hand-over, the
// range-checked settings and the messages they report.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"

namespace tracktest {
namespace {

using namespace QbIoKyr;
using coretest::CapturingLogger;

// Checks how a mover detection and a mover-ID detection react to requests, triggers and settings
// before any real run. The constructor links the two, so that the first can start the second, and
// gives both the same capturing logger, whose list then shows their messages in the order they
// were reported. The registry comes before both detections because they take its address when they
// are made. Tests set up a situation by writing through the pointers the getters return or by
// calling SetRunning, and then look at the values and message ids.
struct Detections {
  Detections() {
    // The tests switch AuxTaskPresent in this block later on, and the detection sees the change
    // through the registry.
    registry.config = &config;
    detection.SetMoverIdDetection(&idDetection);
    detection.SetLogger(&logger);
    idDetection.SetLogger(&logger);
  }
  ObjectRegistry registry;
  KyrConfigBlock config;
  MoverIdDetection idDetection{&registry};
  MoverDetection detection{&registry};
  CapturingLogger logger;
};

TEST(MoverDetection, MadeFullDetectionNotInitialisedWithItsLimits) {
  Detections d;
  EXPECT_EQ(d.detection.State(), MoverDetection::kStateNotInitialised);
  EXPECT_EQ(d.detection.RequestKind(), MoverDetection::kFullDetection);
  EXPECT_EQ(*d.detection.GetMoverWidth(), 49.0);
  EXPECT_EQ(d.detection.WaitLimit(), 40000u);
  for (DetectionValue v : {DetectionValue::Detected, DetectionValue::Expected, DetectionValue::Passes,
                           DetectionValue::TotalPasses, DetectionValue::Result, DetectionValue::ModuleCount,
                           DetectionValue::MoversDetected, DetectionValue::MoversValid}) {
    // GetValue returns the address of the value itself, not a copy. Other tests write through it
    // to play the part of a detection that has found something.
    ASSERT_NE(d.detection.GetValue(v), nullptr);
    EXPECT_EQ(*d.detection.GetValue(v), 0u);
  }
  EXPECT_EQ(*d.detection.GetAllValidFlag(), 0);
  EXPECT_EQ(*d.detection.GetInputsCheckFailedFlag(), 0);
}

TEST(MoverDetection, RequestsAreTakenOnlyWhenIdle) {
  Detections d;
  // A new detection is not initialised, which is not the same as idle, so both requests are
  // refused. Nothing is queued for later and no message is sent.
  EXPECT_EQ(d.detection.RequestDetection(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(d.detection.RequestRedetection(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(d.detection.PendingRequests(), 0u);
  EXPECT_TRUE(d.logger.reports.empty());
}

TEST(MoverDetection, TheLoggerGetsTheRepeatIntervalsOfThePassMessages) {
  Detections d;
  // The pairs are message id and interval. They were set when the constructor of Detections called
  // SetLogger, so a logger attached later gets them in the same way.
  EXPECT_EQ(d.logger.intervals, (std::vector<std::pair<uint32_t, uint32_t>>{{5001, 20000}, {5002, 20000}}));
  d.detection.SetLogger(nullptr);  // its own null logger: nothing reaches the old one
  // Without results this call reports 5012, as the next test shows. An empty list therefore proves
  // that the old logger is detached.
  d.detection.ForwardArrive();
  EXPECT_TRUE(d.logger.reports.empty());
}

TEST(MoverDetection, ArriveWaitsForResultsThenStartsTheIdDetection) {
  Detections d;
  d.detection.ForwardArrive();
  EXPECT_EQ(d.logger.Ids(), (std::vector<uint32_t>{5012}));

  // Results with the on-demand flag set: any mover detected.
  d.config.AuxTaskPresent = 1;
  *d.detection.GetValue(DetectionValue::MoversDetected) = 2;
  // The result value is still 0 here; with the flag set, the two detected movers are enough.
  EXPECT_TRUE(d.detection.HaveResults());
  d.detection.ForwardArrive();
  // The start waits for the master line's next NotifyClient; there the
  // mover-ID detection in Standard mode says it is switched off.
  EXPECT_EQ(d.logger.Ids(), (std::vector<uint32_t>{5012}));
  // This call carries out the start that ForwardArrive left pending, and 9019 comes from the
  // mover-ID detection through the shared logger.
  d.detection.NotifyClient();
  EXPECT_EQ(d.logger.Ids(), (std::vector<uint32_t>{5012, 9019}));

  // Without the flag a success result is needed as well.
  d.config.AuxTaskPresent = 0;
  // The same two movers no longer count, because the result is still 0. Setting it to 2 below
  // makes the difference.
  EXPECT_FALSE(d.detection.HaveResults());
  *d.detection.GetValue(DetectionValue::Result) = 2;
  EXPECT_TRUE(d.detection.HaveResults());
}

TEST(MoverDetection, TheTriggerWaitsForTheDetectionToStart) {
  Detections d;
  d.detection.SetTrigger(1);
  // The detection keeps the trigger for itself, so it can be read back here although the mover-ID
  // detection has not seen it.
  EXPECT_EQ(d.detection.Trigger(), 1u);
  EXPECT_EQ(*d.idDetection.GetActiveMode(), 0u);  // not handed on in state 0
  EXPECT_TRUE(d.logger.reports.empty());
}

TEST(MoverIdDetection, MadeWithItsDefaults) {
  Detections d;
  EXPECT_EQ(*d.idDetection.GetActiveMode(), MoverIdDetection::kStandard);
  EXPECT_EQ(d.idDetection.DelayBetweenMoversInPackCycles(), 40u);
  EXPECT_EQ(d.idDetection.DelayBetweenMoverPacksCycles(), 40u);
  // The delay is kept in whole cycles: 40 cycles for 0.01 make 0.00025 per cycle, which is the
  // tolerance the range test uses.
  EXPECT_DOUBLE_EQ(d.idDetection.GetDelayBetweenMoversInPack(), 0.01);
  EXPECT_EQ(*d.idDetection.GetGapToDefineMoverPack(), 90.0);
  EXPECT_EQ(*d.idDetection.GetMoverIdPositionAssignment(), 0u);
  EXPECT_EQ(*d.idDetection.GetStopAtResult(), 0u);
  const MoverIdSampleSettings* s = d.idDetection.GetSampleSettings();
  EXPECT_EQ(s->currentRingSize, 100u);
  EXPECT_EQ(s->controlRingSize, 20u);
  // Compared with float literals, since 0.1f and 0.1 are different numbers and a stored float
  // would not equal the double.
  EXPECT_EQ(s->currentThreshold, 0.1f);
  EXPECT_EQ(s->positionThreshold, 0.01f);
  EXPECT_TRUE(d.idDetection.GetExpectedIds()->Empty());
  for (MoverIdFlag f : {MoverIdFlag::Successful, MoverIdFlag::Failed, MoverIdFlag::Running})
    EXPECT_EQ(*d.idDetection.GetFlag(f), 0);
}

// One range-checked setting, with its setter as a member pointer, its limits and the two messages
// for a refused value.
struct RangeCase {
  const char* name;
  void (MoverIdDetection::*set)(double);
  double (*stored)(MoverIdDetection&);
  double low, high;
  uint32_t outOfRange, whileRunning;
};

// Plain functions give the three getters one signature; two return the value and the third returns
// a pointer to it.
double InPack(MoverIdDetection& d) { return d.GetDelayBetweenMoversInPack(); }
double Packs(MoverIdDetection& d) { return d.GetDelayBetweenMoverPacks(); }
double Gap(MoverIdDetection& d) { return *d.GetGapToDefineMoverPack(); }

TEST(MoverIdDetection, RangeCheckedSettingsReportAndKeepTheOldValue) {
  const RangeCase cases[] = {
      {"in pack", &MoverIdDetection::SetDelayBetweenMoversInPack, &InPack, 0.005, 1.0, 5016, 5017},
      {"packs", &MoverIdDetection::SetDelayBetweenMoverPacks, &Packs, 0.001, 1.0, 5014, 5015},
      {"gap", &MoverIdDetection::SetGapToDefineMoverPack, &Gap, 49.0, 1000.0, 5018, 5019},
  };
  for (const RangeCase& c : cases) {
    // A new pair for each setting, so the reports start empty and no run is on.
    Detections d;
    MoverIdDetection& id = d.idDetection;
    (id.*c.set)(c.low);
    // Both limits belong to the allowed range. A delay may come back up to one cycle off after its
    // conversion.
    EXPECT_NEAR(c.stored(id), c.low, 0.00025) << c.name;
    (id.*c.set)(c.high);
    EXPECT_NEAR(c.stored(id), c.high, 0.00025) << c.name;
    EXPECT_TRUE(d.logger.reports.empty()) << c.name;
    // For the delay in a pack these are 0.0025, 1.5, -1 and NaN. NaN compares false with
    // everything, so a check that merely looks for values below or above the limits would let it
    // through.
    for (double bad : {c.low * 0.5, c.high * 1.5, -1.0, std::nan("")}) {
      (id.*c.set)(bad);
      EXPECT_NEAR(c.stored(id), c.high, 0.00025) << c.name << " " << bad;
    }
    // One report for each of the four refused values.
    EXPECT_EQ(d.logger.Ids(), std::vector<uint32_t>(4, c.outOfRange)) << c.name;
    id.SetRunning(true);
    (id.*c.set)(c.low);
    // The low limit was accepted before, so it is the run that blocks it now, and the message id
    // differs from the one for a bad range.
    EXPECT_NEAR(c.stored(id), c.high, 0.00025) << c.name;
    EXPECT_EQ(d.logger.reports.back().id, c.whileRunning) << c.name;
  }
}

TEST(MoverIdDetection, PositionAssignmentIsKeptWhileRunning) {
  Detections d;
  d.idDetection.SetMoverIdPositionAssignment(3);
  EXPECT_EQ(*d.idDetection.GetMoverIdPositionAssignment(), 3u);
  d.idDetection.SetRunning(true);
  d.idDetection.SetMoverIdPositionAssignment(5);
  EXPECT_EQ(*d.idDetection.GetMoverIdPositionAssignment(), 3u);
  // The list holds this one message, so the first assignment went through silently.
  EXPECT_EQ(d.logger.Ids(), (std::vector<uint32_t>{5020}));
}

TEST(MoverIdDetection, ModeChangesAreAnnouncedAndStopARun) {
  Detections d;
  d.idDetection.SetMode(0);  // unchanged: nothing
  EXPECT_TRUE(d.logger.reports.empty());
  d.idDetection.SetMode(2);
  ASSERT_EQ(d.logger.reports.size(), 1u);
  // Message 24 carries the name of the new mode as its text.
  EXPECT_EQ(d.logger.reports[0].id, 24u);
  EXPECT_EQ(d.logger.reports[0].texts, (std::vector<std::string>{"MultipleMover1"}));
  d.idDetection.SetRunning(true);
  d.idDetection.SetMode(7);
  // A change during a run reports 9017 ahead of the announcement and ends the run. Mode 7 has no
  // name, so it is announced with the text for an invalid mode.
  EXPECT_EQ(d.logger.Ids(), (std::vector<uint32_t>{24, 9017, 24}));
  EXPECT_EQ(d.logger.reports[2].texts, (std::vector<std::string>{"Invalid MoverIdDetectionMode"}));
  EXPECT_FALSE(d.idDetection.IsRunning());
  d.idDetection.SetRunning(true);
  d.idDetection.Start();
  // Looks at the last report, because the three from the mode changes are still in the list.
  EXPECT_EQ(d.logger.reports.back().id, 5011u);
}

TEST(MoverIdDetection, ExpectedIdsAreReplacedWhole) {
  Detections d;
  const ExpectedMoverId ids[] = {{'A', 1}, {'B', 3}};
  d.idDetection.SetExpectedIds(ids, 2);
  ASSERT_EQ(d.idDetection.GetExpectedIds()->Size(), 2u);
  d.idDetection.SetExpectedIds(ids + 1, 1);
  ASSERT_EQ(d.idDetection.GetExpectedIds()->Size(), 1u);
  // The count of 3 belongs to 'B'. It shows that the old first entry with count 1 was replaced and
  // not just the list shortened.
  EXPECT_EQ((*d.idDetection.GetExpectedIds())[0].count, 3u);
}

TEST(DetectionCreators, MakeAndDestroyOnTheRuntimeAllocator) {
  ObjectRegistry registry;
  MoverDetectionInterface* detection = MoverDetection::Create(&registry);
  MoverIdDetectionInterface* id = MoverIdDetection::Create(&registry);
  ASSERT_NE(detection, nullptr);
  ASSERT_NE(id, nullptr);
  const ExpectedMoverId ids[] = {{'A', 1}};
  id->SetExpectedIds(ids, 1);  // its storage goes with it
  // What Create returns is given back through its own Destroy and not with delete, which would go
  // to a different allocator.
  detection->Destroy(1);
  id->Destroy(1);
}

}  // namespace
}  // namespace tracktest
