// A track change: asked for from the configuration context (parameter
// 0x3080209), taken by the mover's next input step. Only a request the
// track can take is kept, a later one replaces it, and one that cannot be
// placed any more when it applies is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CycleWorld.h"

namespace cycletest {
namespace {

constexpr uint32_t kLoopTrackId = 0x03040002;  // closed, over all modules
constexpr uint32_t kStubTrackId = 0x03040003;  // open, module 0 only
constexpr uint32_t kUnknownTrackId = 0x0304FFFF;
constexpr uint32_t kStubPartId = 0x03030002;
constexpr uint32_t kNoModule = 0xFFFFFFFF;
constexpr double kDistance = 123.0;

struct ChangeRequest {
  uint32_t size;
  uint32_t trackId;
  QbResult result;
};

struct ChangeCase {
  const char* name;
  bool inOp;
  uint32_t module;  // the module under the mover, kNoModule for none
  std::vector<ChangeRequest> requests;
  uint32_t pending;  // the requested track after the requests
  bool leavesForTheLastModule;  // before the change applies
  uint32_t trackAfter;
};

class TrackChangeTest : public CycleWorld {
 protected:
  void SetUp() override {
    CycleWorld::SetUp();
    BuildTrack(loop, kLoopTrackId, part, true);
    Core::Part* stubPart = MakePart(kStubPartId, 0, 1);
    ASSERT_NE(stubPart, nullptr);
    BuildTrack(stub, kStubTrackId, stubPart, false);
    mover = PlacedMover(0, 100.0);
    ASSERT_EQ(mover->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  }

  void SetOp(bool op) {
    uint32_t state = 0;
    mover->GetObjState(&state);
    const uint32_t wanted = op ? QB_STATE_OP : QB_STATE_SAFEOP;
    if (state != wanted) {
      ASSERT_EQ(mover->SetObjState(wanted, &runtime.server, nullptr), QB_OK);
    }
  }

  TrackTopologyInterface* TrackById(uint32_t id) {
    if (id == kLoopTrackId) return &loop;
    if (id == kStubTrackId) return &stub;
    if (id == kTrackId) return &topology;
    return nullptr;
  }

  uint32_t Pending() { return Table().TrackChangeMailbox(*mover->Row())->requestedTrack.load(); }

  Mover* mover = nullptr;
  TrackTopology loop;
  TrackTopology stub;
};

TEST_F(TrackChangeTest, RequestsAreCheckedKeptAndAppliedByTheNextInputStep) {
  const ChangeCase kCases[] = {
      {"a value of another size", true, 0, {{2, kLoopTrackId, QB_DEV_SIZE}}, 0, false, kTrackId},
      {"outside OP: nothing changes", false, 0, {{4, kLoopTrackId, QB_OK}}, 0, false, kTrackId},
      {"without a module under the mover", true, kNoModule, {{4, kLoopTrackId, QB_DEV_INVALIDSTATE}}, 0, false, 0},
      {"the current track", true, 1, {{4, kTrackId, QB_OK}}, 0, false, kTrackId},
      {"an unknown track", true, 1, {{4, kUnknownTrackId, QB_DEV_INVALIDVALUE}}, 0, false, kTrackId},
      {"a track without the module under the mover", true, 2, {{4, kStubTrackId, QB_OK}}, 0, false, kTrackId},
      {"a track with the module", true, 1, {{4, kLoopTrackId, QB_OK}}, kLoopTrackId, false, kLoopTrackId},
      {"two requests before the cycle: the second applies", true, 0,
       {{4, kLoopTrackId, QB_OK}, {4, kStubTrackId, QB_OK}}, kStubTrackId, false, kStubTrackId},
      {"placement refused when it applies: the request is gone", true, 0, {{4, kStubTrackId, QB_OK}}, kStubTrackId,
       true, kTrackId},
  };
  for (const ChangeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SetOp(true);
    if (c.module == kNoModule) {
      mover->ResetData();
    } else {
      mover->PlaceOnTrack(&topology, StateAt(c.module, 100.0));
    }
    Table().Odometer(*mover->Row())->distance = kDistance;
    SetOp(c.inOp);
    for (const ChangeRequest& r : c.requests) {
      EXPECT_EQ(mover->SetObjPara(Core::MoverPid::CurrentTrackId, r.size, &r.trackId, 0), r.result);
    }
    EXPECT_EQ(Pending(), c.pending);
    if (c.leavesForTheLastModule) {
      mover->PositionState()->currentModuleIndex = 2;
      mover->LinkToModule(NeighbourhoodOf(topology, 2));
    }
    SetOp(true);
    const uint32_t trackBefore = mover->GetCurrentTrackId();

    mover->ApplyTrackChange();

    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(mover->GetCurrentTrackId(), c.trackAfter);
    EXPECT_EQ(*Table().TrackTopology(*mover->Row()), TrackById(c.trackAfter));
    const MoverOdometer& odometer = *Table().Odometer(*mover->Row());
    EXPECT_EQ(odometer.distance, kDistance) << "the distance travelled is kept";
    if (c.trackAfter == trackBefore || c.trackAfter == 0) continue;
    // Re-based on the new track: the state, the odometer and the links.
    auto& track = *static_cast<TrackTopology*>(TrackById(c.trackAfter));
    const MoverPositionState& state = *mover->PositionState();
    IMotorModule* module = mover->Links()->module;
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(state.trackId, c.trackAfter);
    EXPECT_EQ(state.currentModuleIndex, track.ModuleIndexById(module->GetObjectId()));
    EXPECT_DOUBLE_EQ(state.trackPosition, track.ModuleToTrackPosition(state.currentModuleIndex, 100.0));
    EXPECT_EQ(odometer.lastPosition, state.trackPosition);
    EXPECT_EQ(odometer.trackLength, track.Length());
    EXPECT_EQ(odometer.wrapThreshold, track.Closed() ? track.Length() * 0.5 : 0.0);
    const ModuleNeighbourhood& links = *mover->Links();
    EXPECT_EQ(links.index, state.currentModuleIndex);
    EXPECT_EQ(links.previousModule, track.ModuleAt(track.PreviousModuleIndex(links.index)));
    EXPECT_EQ(links.nextModule, track.ModuleAt(track.NextModuleIndex(links.index)));
    EXPECT_EQ(links.rowIndex, uint32_t(mover->GetRowIndex()));
    const auto listed = static_cast<CycleModule*>(module)->Listed();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), mover->CoreView()), 1);
  }
}

// Re-based on the new track, a mover that has just left its module's end
// steps on to the module that took it over: it changes mover lists too.
TEST_F(TrackChangeTest, AMoverReBasedOntoTheNextModuleChangesMoverLists) {
  SetOp(true);
  MoverPositionState state = StateAt(0, 265.0);
  state.neighbourModuleIndex = 1;
  state.neighbour.position = 15.0;
  mover->PlaceOnTrack(&topology, state);
  ASSERT_EQ(modules[0].Listed(), (std::vector<MoverInterface*>{mover->CoreView()}));
  const uint32_t id = kLoopTrackId;
  ASSERT_EQ(mover->SetObjPara(Core::MoverPid::CurrentTrackId, 4, &id, 0), QB_OK);
  mover->ApplyTrackChange();
  EXPECT_EQ(mover->GetCurrentTrackId(), kLoopTrackId);
  EXPECT_EQ(mover->PositionState()->currentModuleIndex, 1u);
  EXPECT_EQ(mover->Links()->module, &modules[1]);
  EXPECT_EQ(mover->Links()->index, 1u);
  EXPECT_TRUE(modules[0].Listed().empty());
  EXPECT_EQ(modules[1].Listed(), (std::vector<MoverInterface*>{mover->CoreView()}));
}

TEST_F(TrackChangeTest, WithNothingRequestedTheMoverStaysOnItsTrack) {
  mover->PlaceOnTrack(&topology, StateAt(1, 100.0));
  const MoverPositionState before = *mover->PositionState();
  mover->ApplyTrackChange();
  EXPECT_EQ(mover->GetCurrentTrackId(), kTrackId);
  EXPECT_EQ(mover->PositionState()->currentModuleIndex, before.currentModuleIndex);
  EXPECT_EQ(mover->PositionState()->trackPosition, before.trackPosition);
}

}  // namespace
}  // namespace cycletest
