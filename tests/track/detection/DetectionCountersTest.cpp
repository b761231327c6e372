// The counts of detected and valid movers across releases that come before
// a mover's line has supervised it for the first time: the success step
// counts every placed mover valid at once, so a release must take off what
// was counted, whatever the mover's not-valid flag says yet.
#include <gtest/gtest.h>

#include "track/detection/DetectionWorld.h"

namespace detectiontest {
namespace {

class CountsBeforeTracking : public ScanWorld {
 protected:
  void SetUp() override {
    ScanWorld::SetUp();
    MakeMovers(kMovers);
    MakeTrack(8, true);
    for (uint32_t k : {0u, 2u, 4u, 6u}) scripted[k]->found = {{100.0, 0.8}};
    Start();
    RunToIdle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (Mover* m : movers) lineMovers.PushBack(m->CoreView());
  }
  // The first cycle takes the request up; the detection is idle until then.
  void RunRequest() {
    ASSERT_EQ(Detection().RequestRedetection(), QB_OK);
    Detection().Cycle();
    EXPECT_NE(Detection().State(), MoverDetection::kStateIdle);
    RunToIdle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  }
  void ExpectCounts(uint32_t detected) {
    EXPECT_EQ(Detection().MoversDetected(), detected);
    EXPECT_EQ(Detection().MoversValid(), detected);
  }

  static constexpr uint32_t kMovers = 4;
  SdkVector<MoverInterface*> lineMovers;
};

TEST_F(CountsBeforeTracking, RedetectionsOneAfterTheOtherKeepTheCounts) {
  ExpectCounts(kMovers);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunRequest();
    ExpectCounts(kMovers);
  }
  // Once tracked, the counts still follow the movers.
  Detection().CyclicMoverUpdate(0, &lineMovers);
  ExpectCounts(kMovers);
  RunRequest();
  ExpectCounts(kMovers);
}

TEST_F(CountsBeforeTracking, AReleaseOnTheFirstTrackingStepTakesTheMoverOffBothCounts) {
  MailboxOf(movers[2]).releaseRequest.store(1);
  Detection().CyclicMoverUpdate(0, &lineMovers);
  EXPECT_FALSE(movers[2]->IsIncluded());
  ExpectCounts(kMovers - 1);
}

}  // namespace
}  // namespace detectiontest
