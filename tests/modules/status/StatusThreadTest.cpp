// The status word changed from several contexts at once: each change is one
// atomic read-modify-write, so no thread loses another's bit. Three threads
// set and clear their own bit through the module's operations while a
// fourth reads the whole word; then the same on the stand-in's harness, one
// task per bit, in lock-step and serialised, without allocating.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "harness/Harness.h"
#include "modules/support/ModuleRowSupport.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"

namespace moduletest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// Bits nobody changes in the test: linked, identity applied, configured
// flag, revision 18.
constexpr uint16_t kFixedBits = ModuleStatus::DriveLinked | ModuleStatus::IdentityApplied |
                                ModuleStatus::GroupStart | ModuleStatus::Revision18;
constexpr uint16_t kToggledBits =
    ModuleStatus::CorrectionEnabled | ModuleStatus::DataReceived | ModuleStatus::EvaluationEnabled;

// The three writers, each over its own bit.
void ChangeBit(IMotorModule* motor, uint32_t writer, bool on) {
  switch (writer) {
    case 0: motor->SetCorrectionEnabled(on); break;
    case 1: motor->SetModuleDataReceived(on); break;
    default: on ? motor->EnableEvaluation() : motor->DisableEvaluation(); break;
  }
}

struct SharedModule {
  SharedModule() : module(MakeModuleOfCode(2)), rows{module->Motor()} {
    module->Motor()->GetConfigRecord()->groupStartFlag = 1;
    rows.Bind();
    rows.table.SetStatusBits(rows.HandleOf(0), kFixedBits);
  }
  IMotorModule* Motor() const { return module->Motor(); }
  uint16_t Word() { return rows.table.ReadStatusWord(rows.HandleOf(0)); }

  std::unique_ptr<AnyModule> module;
  ModuleRows rows;
};

using StatusThreadTest = ModuleTest;

TEST_F(StatusThreadTest, ThreeWritersAndAReaderKeepEveryBit) {
  constexpr uint32_t kRounds = 1000000;
  SharedModule shared;
  IMotorModule* motor = shared.Motor();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> started{0};
  std::atomic<uint64_t> badReads{0};
  std::atomic<uint64_t> reads{0};

  std::vector<std::thread> writers;
  for (uint32_t writer = 0; writer < 3; ++writer) {
    writers.emplace_back([&, writer] {
      started.fetch_add(1);
      while (started.load() < 4) {
      }
      for (uint32_t i = 0; i < kRounds; ++i) {
        ChangeBit(motor, writer, true);
        ChangeBit(motor, writer, false);
      }
    });
  }
  std::thread reader([&] {
    started.fetch_add(1);
    while (!done.load()) {
      const uint16_t word = shared.Word();
      // The fixed bits are never lost, no other bit ever appears, and the
      // word's readers agree with it.
      if ((word & kFixedBits) != kFixedBits || (word & ~(kFixedBits | kToggledBits)) != 0) badReads.fetch_add(1);
      if (!motor->IsReady()) badReads.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (std::thread& writer : writers) writer.join();
  done.store(true);
  reader.join();

  EXPECT_EQ(badReads.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(shared.Word(), kFixedBits);
  // One last change each, and the word holds exactly those.
  ChangeBit(motor, 0, true);
  ChangeBit(motor, 2, true);
  EXPECT_EQ(shared.Word(), kFixedBits | ModuleStatus::CorrectionEnabled | ModuleStatus::EvaluationEnabled);
}

class StatusInTheCycle : public ModuleTest, public ::testing::WithParamInterface<HarnessMode> {};

// Each of three tasks sets its bit in its input call and clears it in its
// output call; a fourth task reads the word in both. After every cycle the
// word is the fixed bits alone.
TEST_P(StatusInTheCycle, TasksChangeTheirBitsWithoutLosingAnother) {
  constexpr uint32_t kTasks = 4;
  constexpr uint32_t kCycles = 200;
  qbstandin::Runtime runtime;
  SharedModule shared;
  IMotorModule* motor = shared.Motor();

  HarnessConfig config;
  config.mode = GetParam();
  config.taskCount = kTasks;
  config.seed = 21;
  Harness harness(runtime, config);
  std::atomic<uint64_t> badReads{0};
  qbtest::FnIoDriver driver;
  auto readOrChange = [&](const qbtest::CallInfo& call, bool on) {
    const uint32_t task = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    if (task < 3) {
      ChangeBit(motor, task, on);
      return;
    }
    const uint16_t word = shared.Word();
    if ((word & kFixedBits) != kFixedBits || (word & ~(kFixedBits | kToggledBits)) != 0) badReads.fetch_add(1);
  };
  driver.onInput = [&](const qbtest::CallInfo& call) { readOrChange(call, true); };
  driver.onOutput = [&](const qbtest::CallInfo& call) { readOrChange(call, false); };
  std::vector<uint64_t> cookies(kTasks);
  for (uint32_t i = 0; i < kTasks; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);

  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  qbstandin::BeginGlobalRegion();
  const bool ran = harness.RunCycles(kCycles);
  const uint64_t allocations = qbstandin::EndGlobalRegion();
  ASSERT_TRUE(ran) << harness.FailureText();
  for (uint32_t i = 0; i < kTasks; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(badReads.load(), 0u);
  EXPECT_EQ(shared.Word(), kFixedBits);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatusInTheCycle, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const ::testing::TestParamInfo<HarnessMode>& info) {
                           return info.param == HarnessMode::LockStep ? "LockStep" : "Serialised";
                         });

}  // namespace
}  // namespace moduletest
