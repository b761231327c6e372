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
#include "drive/TuningFakes.h"
#include "harness/Harness.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

class TuningOnHarness : public DriveTest, public ::testing::WithParamInterface<qbstandin::HarnessMode> {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
    ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    ASSERT_EQ(r->RegisterFeedForward(&passThrough), QB_OK);
    MotorData motor{};
    motor.MotorType = 1;
    motor.Scaling = 5.0;
    motor.Constant = 2.0;
    ASSERT_EQ(drive->SetObjPara(0x05100104u, sizeof motor, &motor, 0), QB_OK);
    tune = NewComponentObject<CQbSvTuningAssist>();
    tune->AddRef();
    tune->SetObjectId(0x05200008);
    tune->SetParentId(kDriveId);
    tune->SetObjectName("Tuning");
    ASSERT_EQ(tune->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(tune->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
    ASSERT_EQ(tune->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    interpolator.setPoint.ControlWord = 0x0F;
    interpolator.setPoint.OperationMode = 8;
    ASSERT_EQ(runtime.FindTask(kTask)->AddModule(&cyclicModel, nullptr, 30, &cookie), QB_OK);
  }
  void TearDown() override {
    runtime.FindTask(kTask)->RemoveModule(cookie);
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      uint32_t state = 0;
      tune->GetObjState(&state);
      if (state > s) tune->SetObjState(s, &runtime.server, nullptr);
    }
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    tune->Release();
    DriveTest::TearDown();
  }
  template <typename T>
  T Get(uint32_t pid) {
    T v{};
    uint32_t size = sizeof v;
    void* at = &v;
    tune->GetObjPara(pid, size, at, 0);
    return v;
  }

  PassThroughFeedForward passThrough;
  TwoMassMover model;
  CyclicMoverModel cyclicModel{mover, model};
  uint64_t cookie = 0;
  CQbSvTuningAssist* tune = nullptr;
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
