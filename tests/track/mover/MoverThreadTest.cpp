// Movers used by the tasks' cycles while the configuration context works on
// them: the flag word keeps every writer's bits, and a user that holds the
// mover (IMover::TryUse) keeps it in OP while the configuration asks it to
// leave.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

using qbstandin::AllocationScope;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kTasks = 2;
constexpr uint64_t kCycles = 60;

class MoverThreads : public MoverWorld, public ::testing::WithParamInterface<HarnessMode> {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    for (uint32_t t = 0; t < kTasks; ++t) {
      mine[t] = MakeMover(0x03070001 + t, t == 0 ? "Mover1" : "Mover2");
    }
    BindRows();
    ASSERT_NE(mine[0]->Row(), nullptr);
    ASSERT_NE(mine[1]->Row(), nullptr);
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
};

// Each task sets and clears the cycle's bits of its mover while the
// configuration writes the reversed flag of both: no writer loses another's
// bit.
TEST_P(MoverThreads, TheFlagWordKeepsEveryWritersBits) {
  Harness harness(runtime, Config(3));
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint64_t> cycles[kTasks] = {};
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& info) {
    const uint32_t t = *static_cast<const uint32_t*>(info.context);
    AllocationScope scope;
    const uint64_t n = cycles[t].fetch_add(1);
    Mover* mover = mine[t];
    mover->SetFlagIncluded(n % 2 == 0);
    mover->SetDetectedId(n % 3 == 0 ? 0x41 : 0x42);
    mover->SetFlagActive(n % 5 == 0);
    allocations.fetch_add(scope.Count());
  };
  uint64_t cookies[kTasks] = {};
  for (uint32_t t = 0; t < kTasks; ++t)
    ASSERT_EQ(harness.Task(t).AddIoDriver(&driver, &index[t], 210, &cookies[t]), QB_OK);

  std::atomic<bool> stop{false};
  uint8_t lastReversed[kTasks] = {};
  std::thread configuration([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      for (uint32_t t = 0; t < kTasks; ++t) {
        const uint8_t value = static_cast<uint8_t>((i + t) % 2);
        mine[t]->SetObjPara(Core::MoverPid::Reversed, 1, &value, 0);
        lastReversed[t] = value;
      }
    }
  });
  const bool ran = harness.RunCycles(kCycles);
  stop.store(true);
  configuration.join();
  for (uint32_t t = 0; t < kTasks; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
  ASSERT_TRUE(ran) << harness.FailureText();

  for (uint32_t t = 0; t < kTasks; ++t) {
    SCOPED_TRACE(t);
    const uint64_t last = cycles[t].load() - 1;
    ASSERT_EQ(last, kCycles - 1);
    EXPECT_EQ(mine[t]->IsIncluded(), last % 2 == 0);
    EXPECT_EQ(mine[t]->IsMover1(), last % 3 == 0);
    EXPECT_EQ(mine[t]->IsFlagActive(), last % 5 == 0);
    EXPECT_EQ(mine[t]->IsReversed(), lastReversed[t] != 0);
    // Nobody touches the drive-enabled bit of the binding.
    EXPECT_TRUE(mine[t]->GetFlags() & MoverFlags::DriveEnabled);
  }
  EXPECT_EQ(allocations.load(), 0u);
}

// Both tasks hold the mover through IMover for the length of their cycles
// while the configuration moves it out of OP and back again and again:
// while anyone holds it the mover is in OP, and it leaves as soon as the
// last holder lets go (on that holder's thread).
TEST_P(MoverThreads, AUserKeepsTheMoverInOp) {
  Mover* mover = mine[0];
  ASSERT_EQ(ToOp(mover), QB_OK);
  IMover* iface = mover->MoverInterfacePointer();

  for (uint64_t seed : {1u, 7u}) {
    Harness harness(runtime, Config(seed));
    std::atomic<uint32_t> held{0}, outOfOp{0};
    std::atomic<uint64_t> allocations{0};
    qbtest::FnIoDriver driver;
    driver.onInput = [&](const qbtest::CallInfo&) {
      AllocationScope scope;
      if (QbSucceeded(iface->TryUse())) {
        held.fetch_add(1);
        uint32_t state = 0;
        mover->GetObjState(&state);
        if (state != QB_STATE_OP) outOfOp.fetch_add(1);
        std::this_thread::yield();
        iface->EndUse();
      }
      allocations.fetch_add(scope.Count());
    };
    uint64_t cookies[kTasks] = {};
    for (uint32_t t = 0; t < kTasks; ++t)
      ASSERT_EQ(harness.Task(t).AddIoDriver(&driver, &index[t], 20, &cookies[t]), QB_OK);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> leaves{0};
    // After every round of cycles the run waits until the configuration
    // has come to wait for the cycles again: a round then brings at least
    // one step of a leave, however slowly that thread is scheduled, and the
    // rounds bound the leaves.
    std::atomic<uint32_t> rounds{0};
    std::atomic<uint32_t> waitingIn{0};
    auto waitForCycles = [&](auto done) {
      for (;;) {
        const uint32_t round = rounds.load();
        if (stop.load() || done()) return;
        waitingIn.store(round);
        std::this_thread::yield();
      }
    };
    std::thread configuration([&] {
      while (!stop.load()) {
        // Each leave is asked for only after a task has held the mover in
        // this stay in OP, so that the tasks' cycles meet it in OP however
        // the threads are scheduled.
        const uint32_t heldBefore = held.load();
        waitForCycles([&] { return held.load() != heldBefore; });
        if (QbFailed(MoveTo(mover, QB_STATE_SAFEOP))) continue;
        // The leave waits for the holders; then the mover comes back.
        uint32_t state = QB_STATE_OP;
        waitForCycles([&] { return (mover->GetObjState(&state), state) != QB_STATE_OP; });
        if (state == QB_STATE_SAFEOP) {
          leaves.fetch_add(1);
          waitForCycles([&] { return QbSucceeded(MoveTo(mover, QB_STATE_OP)); });
        }
      }
    });
    bool ran = true;
    for (uint32_t round = 1; ran && round <= 200 && (round <= 3 || leaves.load() < 5); ++round) {
      ran = harness.RunCycles(20);
      rounds.store(round);
      while (waitingIn.load() < round) std::this_thread::yield();
    }
    stop.store(true);
    configuration.join();
    for (uint32_t t = 0; t < kTasks; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
    ASSERT_TRUE(ran) << harness.FailureText();
    EXPECT_EQ(outOfOp.load(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_GT(held.load(), 0u);
    EXPECT_GE(leaves.load(), 5u);
    // Every hold was given back: the mover leaves OP at once.
    uint32_t state = 0;
    mover->GetObjState(&state);
    if (state == QB_STATE_SAFEOP) {
      ASSERT_EQ(MoveTo(mover, QB_STATE_OP), QB_OK);
    }
    ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
    mover->GetObjState(&state);
    EXPECT_EQ(state, QB_STATE_SAFEOP);
    ASSERT_EQ(MoveTo(mover, QB_STATE_OP), QB_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MoverThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           return info.param == HarnessMode::LockStep ? std::string("LockStep")
                                                                      : std::string("Serialised");
                         });

}  // namespace
}  // namespace movertest
