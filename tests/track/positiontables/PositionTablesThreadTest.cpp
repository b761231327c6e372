// Four lines on the harness, as the processing unit runs them: each clears
// its modules' queues and decodes their status in the input call, passes
// barrier 1, pushes requests into the queues of every module in the output
// call, passes barrier 2 and runs its module pass. The owner line then
// checks its queues against what every task reports it stored: no slot
// written twice, an overfull count held to the capacity, nothing below the
// capacity lost.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/HarnessConfigOf.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "track/positiontables/TablesFixture.h"

using namespace qbstandin;

namespace drivetest {
namespace {

constexpr uint32_t kTasks = 4;
constexpr uint32_t kModulesPerLine = 2;
constexpr uint32_t kModules = kTasks * kModulesPerLine;
constexpr uint32_t kCapacity = 8;

// Pushes of task t into module m in a cycle: 0 to 3, so that the queues are
// sometimes well below their capacity and sometimes far above it.
uint32_t PushesOf(uint32_t t, uint32_t m, uint64_t cycle) {
  uint64_t x = cycle * 2654435761u + t * 40503u + m * 977u;
  x ^= x >> 13;
  return uint32_t(x % 4);
}

// A request's tag: the task in the high byte, its push number in the low.
uint16_t Tag(uint32_t t, uint32_t k) { return uint16_t(t << 8 | k); }

class CycleRun {
 public:
  explicit CycleRun(Runtime& runtime, Harness& harness)
      : harness_(harness), fixture_(Setups()) {
    EXPECT_EQ(fixture_.Initialize(), QB_OK);
    fixture_.tables->SetCoilCurrentPattern(SharedPattern(0));
    fixture_.LinkAll();
    for (uint32_t t = 0; t < kTasks; ++t)
      ranges_[t] = TablesFixture::Ranges({MakeProcessingRange(t * kModulesPerLine, t * kModulesPerLine + 1)});
    service_ = qbtest::BarrierServiceOf(runtime);
    EXPECT_EQ(service_->Register(&barrier1_, kTasks, 1), QB_OK);
    EXPECT_EQ(service_->Register(&barrier2_, kTasks, 1), QB_OK);
    for (uint32_t t = 0; t < kTasks; ++t) {
      uint32_t value = 0;
      harness.Task(t).GetBarrierValue(&value);
      EXPECT_EQ(service_->AddTask(barrier1_, value), QB_OK);
      EXPECT_EQ(service_->AddTask(barrier2_, value), QB_OK);
    }
    driver_.onInput = [this](const qbtest::CallInfo& call) { Input(TaskOf(call)); };
    driver_.onOutput = [this](const qbtest::CallInfo& call) { Output(TaskOf(call), CycleOf(call)); };
    for (uint32_t t = 0; t < kTasks; ++t)
      EXPECT_EQ(harness.Task(t).AddIoDriver(&driver_, nullptr, 210, &cookies_[t]), QB_OK);
  }
  ~CycleRun() {
    for (uint32_t t = 0; t < kTasks; ++t) harness_.Task(t).RemoveIoDriver(cookies_[t]);
    service_->Release();
  }

  uint32_t Faults() const { return faults_.load(); }
  uint32_t Overfull() const { return overfull_.load(); }
  uint32_t Full() const { return full_.load(); }
  uint32_t Below() const { return below_.load(); }
  uint32_t Passes() const { return passes_.load(); }
  std::string FirstFault() const { return firstFault_; }

 private:
  static std::vector<ModuleSetup> Setups() {
    std::vector<ModuleSetup> setups;
    for (uint32_t m = 0; m < kModules; ++m) setups.push_back({2, 15, kCapacity, m / kModulesPerLine});
    return setups;
  }
  static uint32_t TaskOf(const qbtest::CallInfo& call) { return qbtest::TaskIdOf(call.task) - 0x02010010; }
  static uint64_t CycleOf(const qbtest::CallInfo& call) {
    uint64_t cycle = 0;
    call.task->GetCycleCount(&cycle);
    return cycle;
  }

  void Input(uint32_t t) {
    fixture_.tables->ClearRanges(&ranges_[t]);
    for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m)
      fixture_.tables->DriveAt(m)->UpdateStatus(nullptr);
    Wait(barrier1_);
  }

  void Output(uint32_t t, uint64_t cycle) {
    for (uint32_t m = 0; m < kModules; ++m) {
      stored_[t][m] = 0;
      for (uint32_t k = 0; k < PushesOf(t, m, cycle); ++k) {
        MoverRequest request{Tag(t, k), float(10 + 30 * k + 7 * t), 0.0f, float(cycle % 1000)};
        if (fixture_.tables->DriveAt(m)->PushMoverRequest(request, 1.0f)) stored_[t][m] |= 1u << k;
      }
    }
    Wait(barrier2_);
    fixture_.tables->WriteDriveOutputs(uint16_t(t), &ranges_[t]);
    for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m) Check(m, cycle);
    passes_.fetch_add(1);
  }

  void Check(uint32_t m, uint64_t cycle) {
    ModuleRequestQueue* queue = fixture_.tables->QueueAt(m);
    if (!queue) {
      Fault(m, "no queue");
      return;
    }
    uint32_t attempts = 0, stored = 0;
    for (uint32_t t = 0; t < kTasks; ++t) {
      attempts += PushesOf(t, m, cycle);
      stored += uint32_t(__builtin_popcount(stored_[t][m]));
    }
    const uint32_t count = queue->count.load();
    const uint32_t held = queue->Held();
    if (attempts <= kCapacity && (count != attempts || stored != attempts)) Fault(m, "a request below the capacity was lost");
    if (attempts > kCapacity && (held != kCapacity || count < kCapacity || count > attempts)) Fault(m, "overfull count");
    if (stored != held) Fault(m, "the stored pushes and the queue disagree");
    if (count > kCapacity) overfull_.fetch_add(1);
    if (attempts > kCapacity) full_.fetch_add(1);
    if (attempts > 0 && attempts < kCapacity) below_.fetch_add(1);
    // Every entry is one stored push of this cycle, none twice, in order.
    uint32_t seen[kTasks] = {};
    for (uint32_t i = 0; i < held; ++i) {
      const MoverRequest& r = queue->entries[i];
      const uint32_t t = r.moverType >> 8, k = r.moverType & 0xFF;
      if (t >= kTasks || k >= 4 || r.setValue != float(cycle % 1000)) {
        Fault(m, "an entry that no push of this cycle stored");
        continue;
      }
      if (!(stored_[t][m] >> k & 1) || (seen[t] >> k & 1)) Fault(m, "a slot written twice");
      seen[t] |= 1u << k;
      if (i > 0 && queue->entries[i - 1].position > r.position) Fault(m, "not sorted");
    }
  }

  void Fault(uint32_t module, const char* what) {
    if (faults_.fetch_add(1) == 0) firstFault_ = std::string(what) + " on module " + std::to_string(module);
  }
  void Wait(uint64_t barrier) {
    if (service_->Wait(barrier, 0) != QB_OK) Fault(kModules, "barrier");
  }

  Harness& harness_;
  TablesFixture fixture_;
  SdkVector<ProcessingRange> ranges_[kTasks];
  ITaskBarrierService* service_ = nullptr;
  uint64_t barrier1_ = 0, barrier2_ = 0;
  qbtest::FnIoDriver driver_;
  uint64_t cookies_[kTasks] = {};
  // Written by each task before barrier 2, read by the owner lines after it.
  uint32_t stored_[kTasks][kModules] = {};
  std::atomic<uint32_t> faults_{0}, overfull_{0}, full_{0}, below_{0}, passes_{0};
  std::string firstFault_;
};

HarnessConfig Config(HarnessMode mode, uint64_t seed) { return qbtest::HarnessConfigOf(mode, kTasks, seed); }

TEST(PositionTablesThreads, FourLinesPushIntoSharedQueuesInLockStep) {
  Runtime runtime;
  Harness harness(runtime, Config(HarnessMode::LockStep, 1));
  CycleRun run(runtime, harness);
  ASSERT_TRUE(harness.RunCycles(400)) << harness.FailureText();
  EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
  EXPECT_EQ(run.Passes(), 400u * kTasks);
  EXPECT_GT(run.Full(), 0u);
  EXPECT_GT(run.Below(), 0u);
}

TEST(PositionTablesThreads, FourLinesPushIntoSharedQueuesSerialisedOverSeveralSeeds) {
  for (uint64_t seed : {1u, 2u, 3u, 17u, 2026u}) {
    SCOPED_TRACE(seed);
    Runtime runtime;
    Harness harness(runtime, Config(HarnessMode::Serialised, seed));
    CycleRun run(runtime, harness);
    ASSERT_TRUE(harness.RunCycles(100)) << harness.FailureText();
    EXPECT_EQ(run.Faults(), 0u) << run.FirstFault();
    EXPECT_EQ(run.Passes(), 100u * kTasks);
    EXPECT_GT(run.Full(), 0u);
    EXPECT_GT(run.Below(), 0u);
  }
}

}  // namespace
}  // namespace drivetest
