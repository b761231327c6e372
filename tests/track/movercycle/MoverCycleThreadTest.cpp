// Movers of two tasks cycling on the harness while the configuration
// context asks them again and again to change between two tracks over the
// same modules: the request meets the cycle only in atomic words (the
// module under the mover, the track id, the requested track), every request
// is answered, the movers do change tracks with their state and topology
// in step, the module lists stay consistent and the cycle allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "CycleWorld.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/FrozenSupervisionSettings.h"

namespace cycletest {
namespace {

using qbstandin::AllocationScope;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kTasks = 2;
constexpr uint64_t kCycles = 80;
constexpr uint32_t kOtherTrackId = 0x03040002;

class MoverCycleThreads : public CycleWorld, public ::testing::WithParamInterface<HarnessMode> {
 protected:
  void SetUp() override {
    CycleWorld::SetUp();
    for (uint32_t t = 0; t < kTasks; ++t) mine[t] = MakeMover(0x03070001 + t, t == 0 ? "Mover1" : "Mover2");
    BindRows();
    // A second track over the same modules: the movers can change to it
    // and back without leaving their modules.
    BuildTrack(other, kOtherTrackId, part, true);
    for (uint32_t t = 0; t < kTasks; ++t) {
      mine[t]->PlaceOnTrack(&topology, StateAt(t, 200.0));
      mine[t]->SetFlagIncluded(true);
      ASSERT_EQ(mine[t]->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(mine[t]->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
      lines[t].PushBack(mine[t]->CoreView());
    }
    SetAllDriveStates(7);
  }
  HarnessConfig Config(uint64_t seed) const {
    HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = kTasks;
    config.seed = seed;
    return config;
  }

  Mover* mine[kTasks] = {};
  uint32_t index[kTasks] = {0, 1};
  SdkVector<MoverInterface*> lines[kTasks];
  TrackTopology other;
};

TEST_P(MoverCycleThreads, TrackChangeRequestsMeetTheCycleOnlyInAtomicWords) {
  Harness harness(runtime, Config(7));
  std::atomic<uint64_t> allocations{0};
  uint64_t outputs[kTasks] = {};
  uint32_t changes[kTasks] = {};
  uint32_t inconsistent[kTasks] = {};
  FrozenSupervisionSettings settings;
  NullObjectLogger quiet;
  bool firstInput[kTasks] = {};
  std::atomic<uint32_t> firstInputs{0};
  qbtest::FnIoDriver driver;
  // Input: the tracking's steps, with a crossing every cycle between the
  // task's module and the next.
  driver.onInput = [&](const qbtest::CallInfo& info) {
    const uint32_t t = *static_cast<const uint32_t*>(info.context);
    AllocationScope scope;
    Mover* mover = mine[t];
    const uint32_t trackBefore = mover->GetCurrentTrackId();
    mover->ApplyTrackChange();
    if (!firstInput[t]) {
      firstInput[t] = true;
      firstInputs.fetch_add(1);
    }
    // The track id, the row's topology and the state's track change together.
    const uint32_t track = mover->GetCurrentTrackId();
    TrackTopologyInterface* view = *Table().TrackTopology(*mover->Row());
    if (!view || view->GetTrackId() != track || mover->PositionState()->trackId != track) inconsistent[t]++;
    if (track != trackBefore) changes[t]++;
    const uint32_t next = mover->Links()->module == &modules[t] ? t + 1 : t;
    mover->PositionState()->currentModuleIndex = next;
    mover->MoveToNeighbourModule(NeighbourhoodOf(topology, next), next != t);
    mover->Supervise(&quiet);
    mover->CheckFrozen(settings, &quiet);
    allocations.fetch_add(scope.Count());
  };
  driver.onOutput = [&](const qbtest::CallInfo& info) {
    const uint32_t t = *static_cast<const uint32_t*>(info.context);
    AllocationScope scope;
    // Up the state machine: shutdown twice, switch on, then enable.
    const uint64_t n = outputs[t]++;
    mine[t]->Output()->Control = n < 2 ? 0x06 : n == 2 ? 0x07 : 0x0F;
    tables->RunMoverUpdates(t, &lines[t]);
    allocations.fetch_add(scope.Count());
  };
  uint64_t cookies[kTasks] = {};
  for (uint32_t t = 0; t < kTasks; ++t)
    ASSERT_EQ(harness.Task(t).AddIoDriver(&driver, &index[t], 210, &cookies[t]), QB_OK);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> refused{0};
  std::atomic<uint32_t> requests{0};
  std::thread configuration([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      for (Mover* mover : mine) {
        const uint32_t id = i % 2 ? kOtherTrackId : kTrackId;
        if (mover->SetObjPara(Core::MoverPid::CurrentTrackId, 4, &id, 0) != QB_OK) refused.fetch_add(1);
        requests.fetch_add(1);
      }
      // The change to the other track stays pending until every task has
      // taken it in its first cycle: each mover changes track at least
      // once, however the threads are scheduled afterwards.
      if (i == 1)
        while (!stop.load() && firstInputs.load() < kTasks) std::this_thread::yield();
    }
  });
  // The first cycle finds a change to the other track pending.
  while (requests.load() < 2 * kTasks) std::this_thread::yield();
  const bool ran = harness.RunCycles(kCycles);
  stop.store(true);
  configuration.join();
  for (uint32_t t = 0; t < kTasks; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
  ASSERT_TRUE(ran) << harness.FailureText();

  EXPECT_GT(requests.load(), 0u);
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_EQ(allocations.load(), 0u);
  for (uint32_t t = 0; t < kTasks; ++t) {
    EXPECT_GE(changes[t], 1u) << t;
    EXPECT_EQ(inconsistent[t], 0u) << t;
    const uint32_t pending = Table().TrackChangeMailbox(*mine[t]->Row())->requestedTrack.load();
    EXPECT_TRUE(pending == 0 || pending == kOtherTrackId || pending == kTrackId) << std::hex << pending;
    EXPECT_EQ(mine[t]->Input()->Status & 0x6F, 0x27);
  }
  for (uint32_t i = 0; i < kModules; ++i) {
    const auto listed = modules[i].Listed();
    for (Mover* mover : mine) {
      const size_t times = std::count(listed.begin(), listed.end(), mover->CoreView());
      EXPECT_EQ(times, mover->Links()->module == &modules[i] ? 1u : 0u) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MoverCycleThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           return info.param == HarnessMode::LockStep ? std::string("LockStep")
                                                                      : std::string("Serialised");
                         });

}  // namespace
}  // namespace cycletest
