// The part in the cycle: two lines count their modules' drive states into
// their own records, the master line steps the reset and folds the records
// after barrier 1, and the parameter context requests resets all the while.
// Every cycle's part state is the lowest state counted in it, a reset is
// taken only when the last one has ended, the module passes see a count of
// 0 or 1, and the cycle allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/StateCounter8.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/part/TrackModelWorld.h"

namespace trackmodeltest {
namespace {

using namespace qbstandin;

constexpr uint32_t kPartId = 0x05000001;
constexpr uint32_t kCycles = 60;

class PartThreads : public TrackModelWorld, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(PartThreads, StateAndResetAcrossTheLines) {
  Core::Part* part = CreatePart(kPartId);
  ASSERT_NE(part, nullptr);
  AddModule(part, 250.0);
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  unit->GetConfig()->PartResetEnabled = 1;
  PartInterface* view = Core::Part::ViewOf(part);
  StateCounter8 records[2];
  view->AddStateSource(&records[0]);
  view->AddStateSource(&records[1]);

  for (uint64_t seed : {3u, 8u}) {
    HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = 2;
    config.seed = seed;
    Harness harness(runtime, config);
    qbtest::TwoBarrierRun barriers(runtime, harness);
    std::atomic<uint32_t> cycle[2] = {};
    std::atomic<uint32_t> wrongState{0}, badPending{0};
    std::atomic<uint64_t> allocations{0};
    barriers.driver.onInput = [&](const qbtest::CallInfo& call) {
      AllocationScope scope;
      const uint32_t line = qbtest::TaskIdOf(call.task) == harness.Task(0).ObjectId() ? 0 : 1;
      const uint32_t n = cycle[line].fetch_add(1);
      // Line 1's module is in state 3 every other cycle, else in state 6;
      // line 0's is in state 5.
      const uint32_t state = line == 0 ? 5 : (n % 2 == 0 ? 3 : 6);
      records[line].counts[state] += 1;
      if (part->ResetPending() > 1) badPending.fetch_add(1);
      barriers.results[0].fetch_or(uint32_t(barriers.service->Wait(barriers.barrier1, 0)));
      if (line == 0) {
        view->StepResetRequest();
        view->UpdateState();
        if (part->PartState() != (n % 2 == 0 ? 3u : 5u)) wrongState.fetch_add(1);
      }
      allocations.fetch_add(scope.Count());
    };
    barriers.Register();

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0}, unexpected{0};
    std::thread parameters([&] {
      while (!stop.load()) {
        const QbResult r = part->SetObjPara(Core::kPidPartReset, 0, nullptr, 0);
        if (r == QB_OK) {
          accepted.fetch_add(1);
        } else if (r != QB_DEV_BUSY) {
          unexpected.fetch_add(1);
        }
        std::this_thread::yield();
      }
    });
    // The cycles start with a request pending.
    while (accepted.load() == 0) std::this_thread::yield();
    const bool ran = harness.RunCycles(kCycles);
    stop.store(true);
    parameters.join();
    ASSERT_TRUE(ran) << harness.FailureText();
    EXPECT_EQ(barriers.results[0].load(), 0u);
    // A reset still pending ends with two more steps.
    view->StepResetRequest();
    view->StepResetRequest();
    EXPECT_EQ(part->ResetPending(), 0u);
    // Each request takes two steps of the master line before the next one
    // is taken.
    EXPECT_LE(accepted.load(), (kCycles + 2) / 2 + 1);
    EXPECT_EQ(unexpected.load(), 0u);
    EXPECT_EQ(wrongState.load(), 0u);
    EXPECT_EQ(badPending.load(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PartThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           return info.param == HarnessMode::LockStep ? std::string("LockStep")
                                                                      : std::string("Serialised");
                         });

}  // namespace
}  // namespace trackmodeltest
