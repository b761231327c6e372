// The mover's current requests: the commanded position in the coordinates
// of the module under the mover and of the neighbour it reaches into, with
// the direction sign, the reach by magnet plate type, the track's ends and
// the gap between two modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CycleWorld.h"
#include "core/KyrConfigBlock.h"

namespace cycletest {
namespace {

constexpr uint32_t kLoopTrackId = 0x03040002;
constexpr uint32_t kRingTrackId = 0x03040003;
constexpr uint32_t kRingPartId = 0x03030002;
constexpr uint32_t kNone = 0xFFFFFFFF;
// Module 2 stands 4 mm behind module 1: the modules start at 0, 250 and
// 504 on a track of 754 mm.
constexpr double kGapBeforeLast = 4.0;
constexpr double kModuleStart[3] = {0.0, 250.0, 504.0};
// The controller commands 1.5 mm ahead of where the mover stands, and the
// last cycle's command was 0.75 mm behind this one.
constexpr double kAhead = 1.5;
constexpr double kStep = 0.75;
constexpr double kCurrent = 2.0;

enum class Track { Open, Loop, Ring };

struct Request {
  uint32_t module;
  double position;
  float setValue;
};

struct SendCase {
  const char* name;
  Track track;
  uint32_t magnetPlateType;
  uint32_t module;
  double p;
  bool reversed;
  bool mover1;
  uint32_t othersDriveState;  // of every module but the one under the mover
  uint32_t reached;           // the recorded neighbour module, kNone for none
  std::vector<Request> requests;
};

class SendCurrentsTest : public CycleWorld {
 protected:
  SendCurrentsTest() { moduleGaps = {0.0, 0.0, kGapBeforeLast}; }

  void SetUp() override {
    CycleWorld::SetUp();
    BuildTrack(loop, kLoopTrackId, part, true);
    Core::Part* single = MakePart(kRingPartId, 0, 1);
    ASSERT_NE(single, nullptr);
    BuildTrack(ring, kRingTrackId, single, true);
    mover = PlacedMover(0, 100.0);
  }

  TrackTopology& TrackOf(Track track) {
    if (track == Track::Loop) return loop;
    if (track == Track::Ring) return ring;
    return topology;
  }

  // The mover at p on the module, commanded kAhead further on, with the
  // last commanded position kStep before this one.
  void Place(Track track, uint32_t module, double p) {
    MoverPositionState state;
    state.trackId = TrackOf(track).GetTrackId();
    state.currentModuleIndex = module;
    state.neighbourModuleIndex = module;
    state.partModuleIndex = module;
    state.current.position = p;
    state.trackPosition = kModuleStart[module] + p;
    state.partPosition = state.trackPosition;
    state.valid = 1;
    mover->PlaceOnTrack(&TrackOf(track), state);
    const double t = state.trackPosition + kAhead;
    mover->Output()->SetComPosition = t;
    mover->Output()->SetCurrent = kCurrent;
    *Table().CurrentSendState(*mover->Row()) = t - kStep;
  }

  void SetOrientation(bool reversed, bool mover1) {
    uint16_t& flags = *Table().Flags(*mover->Row());
    flags = reversed ? uint16_t(flags | MoverFlags::Reversed) : uint16_t(flags & ~MoverFlags::Reversed);
    mover->SetMover1(mover1);
  }

  // The queue of module i; a missing one fails the test.
  ModuleRequestQueue& Queue(uint32_t i) {
    static ModuleRequestQueue none{};
    ModuleRequestQueue* queue = tables->QueueAt(i);
    if (!queue) ADD_FAILURE() << "module " << i << " has no request queue";
    return queue ? *queue : none;
  }

  void ClearQueues() {
    for (uint32_t i = 0; i < kModules; ++i) Queue(i).Clear();
  }

  std::vector<Request> Queued(uint16_t expectedType) {
    std::vector<Request> queued;
    for (uint32_t i = 0; i < kModules; ++i) {
      const ModuleRequestQueue& queue = Queue(i);
      for (uint32_t k = 0; k < queue.Held(); ++k) {
        const MoverRequest& r = queue.entries[k];
        EXPECT_EQ(r.moverType, expectedType) << "module " << i;
        EXPECT_NEAR(r.positionChange, kStep, 1e-4) << "module " << i;
        queued.push_back(Request{i, r.position, r.setValue});
      }
    }
    return queued;
  }

  Mover* mover = nullptr;
  TrackTopology loop;
  TrackTopology ring;
};

TEST_F(SendCurrentsTest, RequestsGoToTheModuleUnderTheMoverAndTheNeighbourItReachesInto) {
  const SendCase kCases[] = {
      // Magnet plate type 1: 52.075 mm, half 26.0375.
      {"type 1 at 20 mm reaches back", Track::Open, 1, 1, 20.0, false, false, 7, 0, {{1, 21.5, 2.0f}, {0, 271.5, 2.0f}}},
      {"type 1 at its half length: strict", Track::Open, 1, 1, 26.0375, false, false, 7, kNone, {{1, 27.5375, 2.0f}}},
      {"type 1 at 230 of 250 reaches across the gap", Track::Open, 1, 1, 230.0, false, false, 7, 2,
       {{1, 231.5, 2.0f}, {2, -22.5, 2.0f}}},
      {"open track: no module before the first", Track::Open, 1, 0, 20.0, false, false, 7, kNone, {{0, 21.5, 2.0f}}},
      {"open track: no module behind the last", Track::Open, 1, 2, 240.0, false, false, 7, kNone, {{2, 241.5, 2.0f}}},
      {"closed track: the last module is before the first", Track::Loop, 1, 0, 20.0, false, false, 7, 2,
       {{0, 21.5, 2.0f}, {2, 271.5, 2.0f}}},
      {"closed track: the first module is behind the last", Track::Loop, 1, 2, 240.0, false, false, 7, 0,
       {{0, -8.5, 2.0f}, {2, 241.5, 2.0f}}},
      {"closed track of one module: no second request into it", Track::Ring, 1, 0, 20.0, false, false, 7, kNone,
       {{0, 21.5, 2.0f}}},
      {"neighbour switched on only: recorded, no request", Track::Open, 1, 1, 20.0, false, false, 6, 0,
       {{1, 21.5, 2.0f}}},
      {"neighbour in fault: recorded, no request", Track::Open, 1, 1, 230.0, false, false, 2, 2, {{1, 231.5, 2.0f}}},
      // Other lengths by type.
      {"type 0: 60 mm", Track::Open, 0, 1, 29.9, false, false, 7, 0, {{1, 31.4, 2.0f}, {0, 281.4, 2.0f}}},
      {"type 2: 60 mm, 221 of 250 reaches next", Track::Open, 2, 0, 221.0, false, false, 7, 1,
       {{0, 222.5, 2.0f}, {1, -27.5, 2.0f}}},
      {"type 8192: 60 mm, 220 is not beyond", Track::Open, 8192, 0, 220.0, false, false, 7, kNone,
       {{0, 221.5, 2.0f}}},
      {"type 6263: 120 mm", Track::Open, 6263, 1, 59.0, false, false, 7, 0, {{1, 60.5, 2.0f}, {0, 310.5, 2.0f}}},
      {"type 6264: 104.165 mm", Track::Open, 6264, 1, 198.0, false, false, 7, 2,
       {{1, 199.5, 2.0f}, {2, -54.5, 2.0f}}},
      {"type 6265: 107.145 mm", Track::Open, 6265, 1, 53.5, false, false, 7, 0, {{1, 55.0, 2.0f}, {0, 305.0, 2.0f}}},
      {"any other type: 50 mm, 25 is not before", Track::Open, 7, 1, 25.0, false, false, 7, kNone,
       {{1, 26.5, 2.0f}}},
      {"any other type: 50 mm, 24.9 is", Track::Open, 7, 1, 24.9, false, false, 7, 0,
       {{1, 26.4, 2.0f}, {0, 276.4, 2.0f}}},
      // Direction: -1 when reversed and Mover 1 differ.
      {"reversed, not Mover 1", Track::Open, 1, 1, 20.0, true, false, 7, 0, {{1, 21.5, -2.0f}, {0, 271.5, -2.0f}}},
      {"reversed Mover 1", Track::Open, 1, 1, 20.0, true, true, 7, 0, {{1, 21.5, 2.0f}, {0, 271.5, 2.0f}}},
      {"Mover 1, not reversed", Track::Open, 1, 1, 100.0, false, true, 7, kNone, {{1, 101.5, -2.0f}}},
  };
  for (const SendCase& c : kCases) {
    SCOPED_TRACE(c.name);
    access->GetConfig()->MagnetPlateType = c.magnetPlateType;
    for (uint32_t i = 0; i < kModules; ++i) SetDriveState(i, i == c.module ? 7 : c.othersDriveState);
    Place(c.track, c.module, c.p);
    SetOrientation(c.reversed, c.mover1);
    ClearQueues();
    *Table().Flags(*mover->Row()) &= uint16_t(~MoverFlags::CurrentsSent);
    mover->Links()->reachedModule = &modules[c.module];  // last cycle's, cleared by the call

    mover->SendCurrentsToModules();

    const std::vector<Request> queued = Queued(uint16_t(c.magnetPlateType));
    ASSERT_EQ(queued.size(), c.requests.size());
    for (const Request& expected : c.requests) {
      const auto found = std::find_if(queued.begin(), queued.end(),
                                      [&](const Request& r) { return r.module == expected.module; });
      ASSERT_NE(found, queued.end()) << "module " << expected.module;
      EXPECT_NEAR(found->position, expected.position, 1e-4) << "module " << expected.module;
      EXPECT_EQ(found->setValue, expected.setValue) << "module " << expected.module;
    }
    IMotorModule* reached = c.reached == kNone ? nullptr : &modules[c.reached];
    EXPECT_EQ(mover->Links()->reachedModule, reached);
    EXPECT_NE(mover->GetFlags() & MoverFlags::CurrentsSent, 0);
  }
}

TEST_F(SendCurrentsTest, EachCycleWritesTheHistoryAndTheLastCommandedPosition) {
  access->GetConfig()->MagnetPlateType = 1;
  SetAllDriveStates(7);
  Place(Track::Open, 1, 100.0);
  MoverPositionState& state = *mover->PositionState();
  const SetValueHistory& history = *Table().SecondPositionState(*mover->Row());
  const double first = mover->Output()->SetComPosition;
  for (uint32_t cycle = 1; cycle <= 11; ++cycle) {
    ClearQueues();
    state.trackPosition = 350.0 + cycle;
    mover->Output()->SetComPosition = first + 2.0 * cycle;
    mover->Output()->SetCurrent = 0.5 * cycle;
    mover->SendCurrentsToModules();
    EXPECT_EQ(history.writeIndex, cycle % 10) << cycle;
    const SetValueHistory::Entry& entry = history.entries[cycle % 10];
    EXPECT_DOUBLE_EQ(entry.positionError, state.trackPosition - mover->Output()->SetComPosition) << cycle;
    EXPECT_DOUBLE_EQ(entry.setCurrent, 0.5 * cycle) << cycle;
    EXPECT_DOUBLE_EQ(*Table().CurrentSendState(*mover->Row()), mover->Output()->SetComPosition) << cycle;
    // From the second cycle on the change is the step between two commands.
    const MoverRequest& request = Queue(1).entries[0];
    if (cycle > 1) {
      EXPECT_FLOAT_EQ(request.positionChange, 2.0f) << cycle;
    }
    EXPECT_FLOAT_EQ(request.position, float(mover->Output()->SetComPosition - kModuleStart[1])) << cycle;
  }
}

TEST_F(SendCurrentsTest, TheOutputStepSendsOnlyWhileSwitchedOnOrEnabled) {
  access->GetConfig()->MagnetPlateType = 1;
  SetAllDriveStates(7);
  Place(Track::Open, 1, 100.0);
  mover->Supervise(&logger);
  const struct {
    uint16_t control;
    uint32_t driveState;
    uint32_t queued;
  } kSteps[] = {{0x06, DriveState::SwitchOnDisabled, 0}, {0x06, DriveState::ReadyToSwitchOn, 0},
                {0x07, DriveState::SwitchedOn, 1},       {0x0F, DriveState::OperationEnabled, 1},
                {0x00, DriveState::SwitchOnDisabled, 0}};
  for (const auto& step : kSteps) {
    ClearQueues();
    mover->Output()->Control = step.control;
    StateCounter6 counters;
    mover->CycleUpdate(&counters, &logger);
    EXPECT_EQ(DriveStateOf(mover->Input()->Status), step.driveState) << step.control;
    EXPECT_EQ(Queue(1).Held(), step.queued) << step.control;
  }
}

// A track view other than the track model's own cannot convert positions:
// the mover sends nothing there rather than guess module coordinates.
TEST_F(SendCurrentsTest, OnAViewWithoutConversionsNothingIsSent) {
  coretest::FakeTrackTopology view;
  view.trackId = 0x03040009;
  for (CycleModule& module : modules) view.modules.push_back(&module);
  SetAllDriveStates(7);
  mover->PlaceOnTrack(&view, StateAt(1, 20.0));
  ClearQueues();
  mover->SendCurrentsToModules();
  for (uint32_t i = 0; i < kModules; ++i) EXPECT_EQ(Queue(i).Held(), 0u) << i;
  EXPECT_EQ(mover->GetFlags() & MoverFlags::CurrentsSent, 0);
}

}  // namespace
}  // namespace cycletest
