// A pulse test on the stand-in's harness: the drive in OP cycles from its
// task (lock-step and serialised over seeds) with the mover model behind
// it, while the configuration thread starts the test and reads the
// evaluation step by step as a client would, polling "Tuning Process".
// The process state, the published state and the sample store are shared
// between the two threads (ThreadSanitizer watches them).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drive/CQbSvTuningAssist.h"
#include "drive/DriveWorld.h"
#include "drive/TuningDrive.h"
#include "drive/TuningFakes.h"
#include "harness/Harness.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

class TuningOnHarness : public TuningDriveTest, public ::testing::WithParamInterface<qbstandin::HarnessMode> {
 protected:
  void SetUp() override {
    TuningDriveTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(runtime.FindTask(kTask)->AddModule(&cyclicModel, nullptr, 30, &cookie), QB_OK);
  }
  void TearDown() override {
    if (cookie) runtime.FindTask(kTask)->RemoveModule(cookie);
    TuningDriveTest::TearDown();
  }
  template <typename T>
  T Get(uint32_t pid) {
    T v{};
    uint32_t size = sizeof v;
    void* at = &v;
    tune->GetObjPara(pid, size, at, 0);
    return v;
  }

  CyclicMoverModel cyclicModel{mover, model};
  uint64_t cookie = 0;
};

TEST_P(TuningOnHarness, TheEvaluationReadsBesideRunningCycles) {
  for (uint64_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    qbstandin::HarnessConfig config;
    config.mode = GetParam();
    config.taskIds = {kTask};
    config.seed = seed;
    qbstandin::Harness harness(runtime, config);
    std::atomic<bool> done{false};
    uint32_t lastRead = 0, polls = 0;
    FilterSettingsBlock proposal{};
    double friction = -1.0;
    std::thread configuration([&] {
      const uint32_t start = 1;
      tune->SetObjPara(kPidTuningProcess, 4, &start, 0);
      // A client polls until the evaluation has run, then reads the results.
      while ((lastRead = Get<uint32_t>(kPidTuningProcess)) != kTuningEvaluated && polls < 10'000'000) {
        ++polls;
        std::this_thread::yield();
      }
      proposal = Get<FilterSettingsBlock>(kPidTuningFilterProposal);
      Get<uint32_t>(kPidTuningProcess);
      friction = Get<double>(kPidTuningFriction);
      done.store(true, std::memory_order_release);
    });
    uint64_t cycles = 0;
    while (!done.load(std::memory_order_acquire) && cycles < 100'000) {
      ASSERT_TRUE(harness.RunCycles(50)) << harness.FailureSummary();
      cycles += 50;
    }
    configuration.join();
    ASSERT_EQ(lastRead, kTuningEvaluated);
    EXPECT_GE(cycles, 1050u);
    EXPECT_EQ(tune->ProcessState(), kTuningIdentified);
    EXPECT_EQ(proposal.FilterType, 6u);
    EXPECT_DOUBLE_EQ(proposal.LowPassFrequency, 200.0);
    EXPECT_GT(friction, 0.0);
    // The next test starts from rest.
    model = TwoMassMover{};
    const uint32_t stop = 0;
    tune->SetObjPara(kPidTuningProcess, 4, &stop, 0);
    ASSERT_TRUE(harness.RunCycles(2));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TuningOnHarness,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
