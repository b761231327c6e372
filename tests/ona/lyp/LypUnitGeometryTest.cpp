// The base-unit cycle's geometry and status word as tables.
#include <gtest/gtest.h>

#include "ona/LypUnitGeometry.h"

namespace lyptest {
namespace {

using namespace QbIoKyr;

struct NeighbourCase {
  float position, reach;
  bool hasPrevious, hasNext;
  LypNeighbour expected;
};

TEST(LypUnitGeometry, RequestBGoesToTheNeighbourTheUnitReachesInto) {
  const NeighbourCase cases[] = {
      {100.0f, 120.0f, true, true, LypNeighbour::Previous},
      {100.0f, 120.0f, false, true, LypNeighbour::None},   // no previous LYP module
      {100.0f, 80.0f, true, true, LypNeighbour::None},     // does not reach
      {125.0f, 130.0f, true, true, LypNeighbour::Previous},  // 125.0 is the first half
      // 130 + 100 stays inside the 250 mm module: the unit does not reach the next one.
      {130.0f, 100.0f, true, true, LypNeighbour::None},
      {130.0f, 130.0f, true, true, LypNeighbour::Next},
      {130.0f, 130.0f, true, false, LypNeighbour::None},
      {130.0f, 120.0f, true, true, LypNeighbour::None},    // 250.0 is not beyond 250.0
      {0.0f, 0.0f, true, true, LypNeighbour::None},
  };
  for (const NeighbourCase& c : cases)
    EXPECT_EQ(ChooseNeighbourQueue(c.position, c.reach, 250.0f, c.hasPrevious, c.hasNext), c.expected)
        << c.position << " " << c.reach;
}

TEST(LypUnitGeometry, TheWindowFollowsTheAntennaTheUnitIsOn) {
  // A module at 1000 mm on the track: antennas 0-125 and 125-250.
  LypWindowInputs in{};
  in.firstStart_mm = 0;
  in.firstEnd_mm = 125;
  in.firstStartOnTrack = 1000;
  in.secondEndOnTrack = 1250;
  in.previousSecondStartOnTrack = 875;
  in.nextFirstEndOnTrack = 1375;
  struct Case {
    double position;
    bool hasPrevious, hasNext, addressUnset;
    double start, end;
  };
  const Case cases[] = {
      {60, false, true, true, 875, 1250},     // no previous module, address unset: 125 mm earlier
      {60, false, true, false, 1000, 1250},
      {60, true, true, true, 875, 1250},      // the previous module's second antenna
      {125, true, true, true, 1000, 1375},    // 125.0 lies in the second antenna
      {200, true, false, true, 1000, 1375},   // no next module, address unset: 125 mm later
      {200, true, false, false, 1000, 1250},
  };
  for (const Case& c : cases) {
    in.position_mm = c.position;
    in.hasPrevious = c.hasPrevious;
    in.hasNext = c.hasNext;
    in.addressUnset = c.addressUnset;
    const LypWindow w = ComputeWindow(in);
    EXPECT_DOUBLE_EQ(w.start, c.start) << c.position;
    EXPECT_DOUBLE_EQ(w.end, c.end) << c.position;
  }
}

TEST(LypUnitGeometry, TheStatusWordSetsItsNamedBitsAndKeepsTheOthers) {
  struct Case {
    const char* name;
    LypStatusInputs in;
    uint16_t before, after;
  };
  const Case cases[] = {
      {"alone and ready", {3, true, true, true, true, 1}, 0x0000, 0x002F},
      {"crowded", {3, true, true, true, true, 2}, 0x0000, 0x0427},
      {"no module", {0, true, true, true, false, 1}, 0x0000, 0x0006},
      {"a module not ready", {2, false, true, true, false, 1}, 0x0000, 0x0006},
      {"other bits kept", {1, true, false, false, false, 0}, 0xF0D0, 0xF0D1},
      {"named bits cleared", {0, false, false, false, false, 0}, 0x042F, 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateStatusWord(c.before, c.in), c.after) << c.name;
}

}  // namespace
}  // namespace lyptest
