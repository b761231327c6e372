// The mover's drive state machine and the small records of its cycle: one
// table of transitions, the odometer, the set-value history and the reach
// of a mover into its neighbour modules.
#include <gtest/gtest.h>

#include <cstdint>

#include "track/Mover.h"
#include "track/MoverSupport.h"
#include "track/StateCounter6.h"

namespace {

using namespace QbIoKyr;
using Core::MoverBase;

constexpr int kNone = -1;

struct TransitionCase {
  uint16_t status;
  uint16_t control;
  uint32_t combined;
  bool valid;
  uint16_t newStatus;
  int counter;  // the entry counted, kNone for none
};

// Every row of the transition table, its gates both ways, and the
// combinations without a row.
constexpr TransitionCase kTransitions[] = {
    // not ready to switch on: any command, once the position is valid
    {0x0000, 0x0000, 0, true, 0x0040, kNone},
    {0x0000, 0x000F, 7, false, 0x0000, kNone},
    // switch on disabled
    {0x0040, 0x0006, 5, true, 0x0021, 3},
    {0x0040, 0x0006, 4, true, 0x0040, 3},
    {0x0040, 0x0007, 7, true, 0x0040, kNone},
    {0x0040, 0x0086, 7, true, 0x0040, kNone},
    {0x0040, 0x0080, 7, true, 0x0040, kNone},
    // ready to switch on
    {0x0021, 0x0000, 0, true, 0x0060, 2},
    {0x0021, 0x0002, 7, true, 0x0060, 2},
    {0x0021, 0x0006, 7, true, 0x0021, 3},
    {0x0021, 0x0007, 6, true, 0x0023, 4},
    {0x0021, 0x0007, 5, true, 0x0021, 4},
    {0x0021, 0x000F, 7, true, 0x0021, kNone},
    // switched on: 0x07 before enable operation
    {0x0023, 0x0007, 7, true, 0x0023, 4},
    {0x0023, 0x000F, 7, true, 0x0027, 5},
    {0x0023, 0x001F, 7, true, 0x0027, 5},
    {0x0023, 0x001F, 6, true, 0x0023, 5},
    {0x0023, 0x0000, 0, true, 0x0060, 2},
    {0x0023, 0x0002, 7, true, 0x0060, 2},
    {0x0023, 0x0006, 0, true, 0x0021, 3},
    {0x0023, 0x008F, 7, true, 0x0023, kNone},
    // operation enabled
    {0x0027, 0x000F, 7, true, 0x0027, 5},
    {0x0027, 0x0007, 0, true, 0x0023, 4},
    {0x0027, 0x0006, 0, true, 0x0021, 3},
    {0x0027, 0x0002, 0, true, 0x0060, 2},
    {0x0027, 0x0000, 0, true, 0x0060, 2},
    {0x0027, 0x0080, 7, true, 0x0027, kNone},
    // fault: left by a fault reset once the drives allow switch on disabled
    {0x0008, 0x0080, 4, true, 0x0040, 1},
    {0x0008, 0x0080, 2, true, 0x0008, 1},
    {0x0008, 0x008F, 7, true, 0x0040, 1},
    {0x0008, 0x000F, 7, true, 0x0008, kNone},
    // fault reaction active and the words of no state take no command
    {0x000F, 0x0080, 7, true, 0x000F, kNone},
    {0x0007, 0x0006, 7, true, 0x0007, kNone},
    // the other bits of the word are kept, the control word's high byte ignored
    {0x8227, 0x0007, 7, true, 0x8223, 4},
    {0x0023, 0xFF0F, 7, true, 0x0027, 5},
};

TEST(MoverDriveStatusTest, FollowsTheTransitionTable) {
  for (const TransitionCase& c : kTransitions) {
    StateCounter6 counters;
    uint16_t status = c.status;
    MoverBase::EvaluateDriveStatus(c.combined, c.control, status, c.valid, &counters);
    EXPECT_EQ(status, c.newStatus) << std::hex << c.status << " " << c.control << " s=" << c.combined;
    for (uint32_t k = 0; k < StateCounter6::kLevelCount; ++k)
      EXPECT_EQ(counters.counts[k], int(k) == c.counter ? 1u : 0u)
          << std::hex << c.status << " " << c.control << " entry " << k;
  }
}

TEST(MoverDriveStatusTest, CountsIntoTheGivenCountersOnly) {
  uint16_t status = 0x0023;
  MoverBase::EvaluateDriveStatus(7, 0x000F, status, true, nullptr);
  EXPECT_EQ(status, 0x0027);
}

TEST(MoverDriveStatusTest, StatusWordsDecodeToTheirStates) {
  for (uint32_t state = 1; state <= 7; ++state)
    EXPECT_EQ(DriveStateOf(StatusWordFor(state, 0xFF80)), state) << state;
  EXPECT_EQ(StatusWordFor(DriveState::Other, 0x1234), 0x1234);
}

struct OdometerStep {
  double position;
  double distance;
  double lastPosition;
};

struct OdometerCase {
  const char* name;
  bool closed;
  double start;
  OdometerStep steps[3];
};

constexpr OdometerCase kOdometer[] = {
    // 999.8 -> 0.3 is 0.5 mm across the wrap: not yet; 0.6 then gives 0.8
    {"wrap", true, 999.8, {{0.3, 0.0, 999.8}, {0.6, 0.8, 0.6}, {0.6, 0.8, 0.6}}},
    // three steps of 0.3 mm: 0.6 after the second, 0.3 pending after the third
    {"slow", false, 0.0, {{0.3, 0.0, 0.0}, {0.6, 0.6, 0.6}, {0.9, 0.6, 0.6}}},
    // backwards counts as distance too
    {"backwards", false, 500.0, {{490.0, 10.0, 490.0}, {480.0, 20.0, 480.0}, {481.0, 21.0, 481.0}}},
    // backwards across the wrap
    {"wrap back", true, 0.4, {{999.0, 1.4, 999.0}, {998.0, 2.4, 998.0}, {998.0, 2.4, 998.0}}},
    // an open track never wraps: a jump is counted whole
    {"open jump", false, 999.8, {{0.3, 999.5, 0.3}, {0.3, 999.5, 0.3}, {0.3, 999.5, 0.3}}},
};

TEST(MoverOdometerTest, CountsInStepsAboveHalfAMillimetre) {
  for (const OdometerCase& c : kOdometer) {
    MoverOdometer odometer;
    odometer.lastPosition = c.start;
    odometer.trackLength = 1000.0;
    odometer.wrapThreshold = c.closed ? 500.0 : 0.0;
    for (const OdometerStep& step : c.steps) {
      AccumulateOdometer(odometer, step.position);
      EXPECT_NEAR(odometer.distance, step.distance, 1e-9) << c.name << " at " << step.position;
      EXPECT_DOUBLE_EQ(odometer.lastPosition, step.lastPosition) << c.name << " at " << step.position;
    }
  }
}

TEST(MoverOdometerTest, ResetRebasesAndKeepsTheDistance) {
  MoverOdometer odometer;
  odometer.distance = 1500.0;
  struct Topology final : TrackTopologyInterface {
    uint32_t GetTrackId() override { return 1; }
    double GetOffset() override { return 0; }
    double GetLength() override { return length; }
    uint32_t GetPolarity() override { return 1; }
    bool IsClosed() override { return closed; }
    void ReserveDetectionCandidates(uint32_t, uint32_t) override {}
    uint32_t GetModuleCount() override { return 0; }
    IMotorModule* ModuleAt(uint32_t) override { return nullptr; }
    uint32_t PreviousModuleIndex(uint32_t) override { return 0; }
    uint32_t NextModuleIndex(uint32_t) override { return 0; }
    double length = 1000.0;
    bool closed = true;
  } topology;
  ResetOdometer(odometer, topology, 250.0);
  EXPECT_EQ(odometer.distance, 1500.0);
  EXPECT_EQ(odometer.lastPosition, 250.0);
  EXPECT_EQ(odometer.trackLength, 1000.0);
  EXPECT_EQ(odometer.wrapThreshold, 500.0);
  topology.closed = false;
  ResetOdometer(odometer, topology, 10.0);
  EXPECT_EQ(odometer.wrapThreshold, 0.0);
}

TEST(SetValueHistoryTest, WritesRoundRobinAfterTheIndex) {
  SetValueHistory history;
  for (uint32_t i = 1; i <= 12; ++i) RecordSetValue(history, 0.1 * i, double(i));
  // The first write lands at 1; the twelfth at 12 mod 10.
  EXPECT_EQ(history.writeIndex, 2u);
  EXPECT_EQ(history.entries[2].setCurrent, 12.0);
  EXPECT_EQ(history.entries[1].setCurrent, 11.0);
  EXPECT_EQ(history.entries[0].setCurrent, 10.0);
  EXPECT_EQ(history.entries[3].setCurrent, 3.0);
  EXPECT_DOUBLE_EQ(history.entries[3].positionError, 0.3);
}

TEST(MoverReachTest, LengthsByPlateTypeAndStrictReach) {
  const struct {
    uint32_t type;
    double length;
  } kLengths[] = {{0, 60.0},      {2, 60.0},       {8192, 60.0},    {1, 52.075}, {6263, 120.0},
                  {6264, 104.165}, {6265, 107.145}, {8194, 50.0},    {3, 50.0}};
  for (const auto& row : kLengths) EXPECT_EQ(MoverLengthOf(row.type), row.length) << row.type;

  const double length = MoverLengthOf(1);
  const MoverReach reach(length, 250.0);
  EXPECT_EQ(reach.halfLength, 26.0375);
  EXPECT_TRUE(reach.ReachesPrevious(20.0));
  EXPECT_FALSE(reach.ReachesPrevious(26.0375));
  EXPECT_FALSE(reach.ReachesNext(250.0 - 26.0375));
  EXPECT_TRUE(reach.ReachesNext(230.0));
  EXPECT_FALSE(reach.ReachesNext(200.0));
  EXPECT_EQ(&reach.moverLength, &length);
}

}  // namespace
