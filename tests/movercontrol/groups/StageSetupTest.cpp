// Stage set-ups requested from outside the cycle run in the group's next
// cycle from the records it takes then, only for the movers asked for.
#include <gtest/gtest.h>

#include "movercontrol/ControlLoops.h"
#include "movercontrol/ControllerGroup.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using QbIoKyr::MoverControllerCore::QbCom::ControllerGroup;

TEST(StageSetup, RunsInTheNextCycleForTheMoversOfTheIndex) {
  ControllerGroup group;
  ASSERT_EQ(group.AddController(nullptr), 0);
  ASSERT_EQ(group.AddController(nullptr), 1);
  ASSERT_EQ(group.Configure(2, 1), QB_OK);
  group.MoverState(0)->RequestedParameterSetIndex = 1;
  group.MoverState(1)->RequestedParameterSetIndex = 0;
  for (uint32_t m : {0u, 1u}) {
    group.PositionState(m)->Standstill.Output = 3.0;
    group.PositionState(m)->StandstillPhase = 2;
  }
  EncoderParameterRecord encoder = InitialEncoderRecord();
  FillEncoderRecord(encoder, EncoderParameters{}, nullptr, 250000, nullptr);
  encoder.PositionFeedbackMode = 1;
  ASSERT_TRUE(group.StoreRecord(1, encoder));
  PositionParameterRecord position = InitialPositionRecord();
  FillPositionRecord(position, PositionParameters{}, 250000);
  ASSERT_TRUE(group.StoreRecord(1, position));

  group.RequestStageSetupOfIndex(1, StageSetup::Both);
  // Nothing changes before the cycle.
  EXPECT_EQ(group.EncoderState(0)->Increment, nullptr);
  EXPECT_EQ(group.PositionState(0)->Standstill.Output, 3.0);
  group.Cycle();
  EXPECT_EQ(group.EncoderState(0)->Increment, &RawIncrement);
  EXPECT_EQ(group.PositionState(0)->Standstill.Output, 0.0);
  EXPECT_EQ(group.PositionState(0)->StandstillPhase, 0u);
  EXPECT_EQ(group.PositionState(0)->Standstill.ErrorFilter.FilterType, 2u);
  EXPECT_EQ(group.MoverState(0)->StageSetupRequest.load(), 0);
  // The mover on the other index is left alone.
  EXPECT_EQ(group.EncoderState(1)->Increment, nullptr);
  EXPECT_EQ(group.PositionState(1)->Standstill.Output, 3.0);

  // One slot, encoder only; a slot past the count is ignored.
  group.RequestStageSetup(1, StageSetup::Encoder);
  group.RequestStageSetup(7, StageSetup::Both);
  group.Cycle();
  // Index 0 holds the initial record (position feedback mode 2).
  EXPECT_EQ(group.EncoderState(1)->Increment, &FirstTrackIncrement);
  EXPECT_EQ(group.PositionState(1)->Standstill.Output, 3.0);
}

}  // namespace
