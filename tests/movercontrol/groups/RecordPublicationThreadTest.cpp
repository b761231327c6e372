// Records rewritten in OP reach a running group whole: a velocity set written
// from the configuration thread while a harness task takes the records as
// the group cycle does. Every record the task reads is one whole fill (its
// fields derive from one Kp), the task never waits, and it ends with the
// last write.
#include <atomic>
#include <thread>

#include "harness/Harness.h"
#include "movercontrol/parametersets/SetFixture.h"
#include "qb/AllocationCounter.h"

namespace settest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint64_t kNs = 250000;
constexpr uint64_t kCycles = 400;

// Takes the records at the start of each cycle, as the group cycle does, and
// checks the two indices the set fills.
class RecordReader final : public ICyclic {
 public:
  explicit RecordReader(ControllerGroup& group) : group_(group) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    qbstandin::AllocationScope scope;
    group_.TakeRecords();
    for (uint32_t index : {0u, 1u}) {
      const VelocityParameterRecord* r = group_.RunVelocity(index);
      if (!r) {
        torn.fetch_add(1);
        continue;
      }
      // One fill: the inverse, the integral gain and the standstill gain
      // all come from the same Kp.
      const bool whole = r->Kp == 0.0 || (r->KpInverse == 1.0 / r->Kp && r->IntegralGain == r->Kp * 0.00025 / 0.05 &&
                                          r->KpStandstill == r->Kp && r->CycleTime == 0.00025);
      if (!whole) torn.fetch_add(1);
      lastKp[index].store(r->Kp, std::memory_order_relaxed);
    }
    allocations.fetch_add(scope.Count(), std::memory_order_relaxed);
    cycles.fetch_add(1, std::memory_order_relaxed);
    return QB_OK;
  }

  std::atomic<uint32_t> torn{0};
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint64_t> cycles{0};
  std::atomic<double> lastKp[2] = {};

 private:
  ControllerGroup& group_;
};

class RecordPublication : public SetTest, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(RecordPublication, EveryRecordReadIsOneWholeFill) {
  for (uint64_t seed : {1u, 7u}) {
    ControllerManager* manager = ControllerManager::GetInstance(false);
    SharedPtr<ControllerGroup> group = MakeShared<ControllerGroup>();
    ASSERT_EQ(group->ConfigureRecords(2, 1), QB_OK);
    group->SetCycleTimeNs(kNs);
    ASSERT_TRUE(manager->AppendGroup(group));
    InitListBuilder list;
    const uint32_t type = 1;  // one gain set: the standstill gain equals Kp
    list.Add(kPidVelocityControlType, &type, 4);
    IComponentObject* set = Create(CLSID_VelocityControllerParameterSet, 0, 0, "Velocity", QB_STATE_OP, list.Data());
    ASSERT_NE(set, nullptr);
    auto* object = SetOf<VelocityControllerParameterSet>(set);
    ASSERT_TRUE(object->AppendRecordIndex(0));
    ASSERT_TRUE(object->AppendRecordIndex(1));

    HarnessConfig config;
    config.mode = GetParam();
    config.seed = seed;
    Harness harness(runtime, config);
    RecordReader reader(*group);
    uint64_t cookie = 0;
    ICyclicCaller& caller = harness.Task(0);
    ASSERT_EQ(caller.AddModule(&reader, nullptr, 20, &cookie), QB_OK);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> failedWrites{0};
    double last = 0.0;
    std::thread parameters([&] {
      for (uint32_t k = 1; !stop.load(); ++k) {
        last = 100.0 + (k % 1000);
        if (WritePara(set, kPidVelocityKp, last) != QB_OK) failedWrites.fetch_add(1);
        std::this_thread::yield();
      }
    });
    const bool ran = harness.RunCycles(kCycles);
    stop.store(true);
    parameters.join();
    ASSERT_TRUE(ran) << harness.FailureText();
    // One more cycle takes the last write.
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    EXPECT_EQ(caller.RemoveModule(cookie), QB_OK);
    EXPECT_EQ(reader.torn.load(), 0u);
    EXPECT_EQ(reader.allocations.load(), 0u);
    EXPECT_EQ(failedWrites.load(), 0u);
    EXPECT_EQ(reader.cycles.load(), kCycles + 1);
    for (uint32_t index : {0u, 1u}) EXPECT_DOUBLE_EQ(reader.lastKp[index].load(), last * 0.001) << index;
    Finish(set);
    manager->Release();
  }
}

// Runs the group cycle and counts the position set-ups it ran (a mover's
// standstill output, set to 1 before each cycle, cleared by the set-up).
class SetupCycle final : public ICyclic {
 public:
  explicit SetupCycle(ControllerGroup& group) : group_(group) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    qbstandin::AllocationScope scope;
    for (uint32_t m : {0u, 1u}) group_.PositionState(m)->Standstill.Output = 1.0;
    group_.Cycle();
    for (uint32_t m : {0u, 1u})
      if (group_.PositionState(m)->Standstill.Output == 0.0) setups[m].fetch_add(1, std::memory_order_relaxed);
    allocations.fetch_add(scope.Count(), std::memory_order_relaxed);
    return QB_OK;
  }
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint32_t> setups[2] = {};

 private:
  ControllerGroup& group_;
};

class StageSetupRequests : public SetTest, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(StageSetupRequests, WritesInOpSetUpTheMoversOfTheSetInTheCycle) {
  ControllerManager* manager = ControllerManager::GetInstance(false);
  SharedPtr<ControllerGroup> group = MakeShared<ControllerGroup>();
  ASSERT_EQ(group->AddController(nullptr), 0);
  ASSERT_EQ(group->AddController(nullptr), 1);
  ASSERT_EQ(group->Configure(2, 1), QB_OK);
  group->SetCycleTimeNs(kNs);
  // Mover 1 runs on index 1 already: no switch sets its stages up.
  group->MoverState(1)->RequestedParameterSetIndex = 1;
  group->Record(1)->ParameterSetIndex = 1;
  ASSERT_TRUE(manager->AppendGroup(group));
  IComponentObject* set = Create(CLSID_PositionControllerParameterSet, 0, 0, "Position", QB_STATE_OP);
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(SetOf<PositionControllerParameterSet>(set)->AppendRecordIndex(0));  // mover 0 only

  HarnessConfig config;
  config.mode = GetParam();
  Harness harness(runtime, config);
  SetupCycle cycle(*group);
  uint64_t cookie = 0;
  ICyclicCaller& caller = harness.Task(0);
  ASSERT_EQ(caller.AddModule(&cycle, nullptr, 20, &cookie), QB_OK);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> writes{0};
  std::thread parameters([&] {
    for (uint32_t k = 1; !stop.load(); ++k) {
      WritePara(set, kPidPositionKp, 0.01 + (k % 100) * 0.001);
      writes.fetch_add(1);
      std::this_thread::yield();
    }
  });
  // A loaded machine may not schedule the writer during the run: its first
  // write is in before the cycles start, so at least one set-up is asked for.
  while (writes.load() == 0) std::this_thread::yield();
  const bool ran = harness.RunCycles(kCycles);
  stop.store(true);
  parameters.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  EXPECT_EQ(caller.RemoveModule(cookie), QB_OK);
  EXPECT_GT(cycle.setups[0].load(), 0u);
  EXPECT_EQ(cycle.setups[1].load(), 0u);  // the mover on index 1 is not the set's
  EXPECT_EQ(cycle.allocations.load(), 0u);
  Finish(set);
  manager->Release();
}

INSTANTIATE_TEST_SUITE_P(Modes, StageSetupRequests, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised));

INSTANTIATE_TEST_SUITE_P(Modes, RecordPublication, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised));

}  // namespace
}  // namespace settest
