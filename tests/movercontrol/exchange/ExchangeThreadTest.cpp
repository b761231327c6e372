// The axis on its own harness task writes a setpoint every cycle through a
// drive exchange while the group's task takes setpoints and writes actual
// values (lock-step and serialised over seeds): no entry is ever read torn,
// the sequence never goes back, and after the run the newest is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "harness/Harness.h"
#include "movercontrol/SetpointExchange.h"
#include "qb/AllocationCounter.h"
#include "server/MotionAxis.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kDriveId = 0x03060099;
constexpr uint32_t kAxisId = 0x05000060;
// One number sets the script's length, the cycles run and the expected write count, so the axis
// has one step for each cycle.
constexpr uint64_t kCycles = 300;

// The drive side of one mover state, as a controller's drive exchange is.
class StateDrive final : public IDriveExchange {
 public:
  explicit StateDrive(ControllerMoverState& state) : state_(state) {}
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IDriveExchange) return qbstandin::Answer(this, out);
    return QB_DEV_NOIFACE;
  }
  QbResult ReadData(uint32_t t, uint32_t, void* data, void*, uint32_t) override {
    // The cast takes the caller's word for the type: neither the id nor the kind is looked at, so
    // data must point to a DriveActualValues here and to a DriveSetpoint in WriteData.
    ReadDriveActualValues(state_, t, *static_cast<DriveActualValues*>(data));
    return QB_OK;
  }
  QbResult WriteData(uint32_t t, uint32_t, void* data, void*, uint32_t) override {
    return PushDriveSetpoint(state_, t, *static_cast<const DriveSetpoint*>(data));
  }
  QbResult Execute(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_E_NOTIMPL; }
  // Public so that the test can check the count; the object itself lives on the test's stack.
  qbstandin::RefCount refs;

 private:
  ControllerMoverState& state_;
};

// The group's side: takes the newest setpoint and writes actual values.
class Taker final : public ICyclic {
 public:
  Taker(ControllerMoverState& state, MoverControlRecord& record) : state_(state), record_(record) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    qbstandin::AllocationScope scope;
    // Loaded before the take: the entry taken afterwards may be newer than this count but must not
    // be older.
    const uint32_t before = state_.SetpointRingCounter.load(std::memory_order_acquire);
    SetpointEntry e{};
    if (TakeNewestSetpoint(state_, e)) {
      // The script keeps velocity at twice and acceleration at three times the position. Words
      // from two writes break that: position 5 with velocity 12 comes from steps 5 and 6. These
      // small whole numbers are exact in a double, so the comparison needs no tolerance.
      if (e.Velocity != 2.0 * e.Position || e.Acceleration != 3.0 * e.Position) torn.fetch_add(1);
      if (e.Sequence < lastSequence || e.Sequence < before) backwards.fetch_add(1);
      lastSequence = e.Sequence;
      record_.FilteredPosition = e.Position;
      // Stamped with the setpoint's own time, low 32 bits. This writes the ring that ReadData
      // reads from the axis's side.
      PushActualValues(state_, static_cast<uint32_t>(e.TimeStamp), record_);
    }
    allocations.fetch_add(scope.Count());
    return QB_OK;
  }
  std::atomic<uint32_t> torn{0};
  std::atomic<uint32_t> backwards{0};
  std::atomic<uint64_t> allocations{0};
  // Not atomic: CycleUpdate is the only writer, and the test reads it after RunCycles has
  // returned.
  uint32_t lastSequence = 0;

 private:
  ControllerMoverState& state_;
  MoverControlRecord& record_;
};

class ExchangeThreads : public ::testing::TestWithParam<HarnessMode> {};

TEST_P(ExchangeThreads, NoTornEntryAndTheNewestTaken) {
  for (uint64_t seed : {2u, 11u}) {
    qbstandin::Runtime runtime;
    // Static, so every pass uses the same bytes. Each builds its own state here and destroys it at
    // the end, once the taker has left its task and the drive has left the server.
    alignas(ControllerMoverState) static unsigned char storage[sizeof(ControllerMoverState)];
    ControllerMoverState* state = ConstructMoverState(storage);
    state->InterpolatorType = 1;
    MoverControlRecord record{};
    StateDrive drive(*state);
    ASSERT_EQ(runtime.server.AddObject(kDriveId, &drive), QB_OK);
    qbstandin::MotionAxis axis(kAxisId, "Axis6");
    std::vector<qbstandin::MotionAxis::ScriptStep> script;
    // Step k carries k, 2k and 3k, the relation the taker tests. The values differ from step to
    // step, so a mix of two steps shows.
    for (int k = 1; k <= static_cast<int>(kCycles); ++k)
      script.push_back({false, 0x0F, double(k), 2.0 * k, 3.0 * k, 0.0});
    axis.SetScript(script);
    ASSERT_EQ(axis.BindDrive(runtime.server, kDriveId), QB_OK);

    HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = 2;
    config.seed = seed;
    Harness harness(runtime, config);
    ASSERT_EQ(axis.Start(harness.Task(0)), QB_OK);
    Taker taker(*state, record);
    uint64_t cookie = 0;
    ICyclicCaller& group = harness.Task(1);
    ASSERT_EQ(group.AddModule(&taker, nullptr, 20, &cookie), QB_OK);
    ASSERT_TRUE(harness.RunCycles(kCycles)) << harness.FailureText();
    // Stopped before the extra cycle, so that the counter stays at the last write while the taker
    // catches up.
    axis.Stop();
    // One more take sees the last write.
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    EXPECT_EQ(group.RemoveModule(cookie), QB_OK);
    EXPECT_EQ(taker.torn.load(), 0u);
    EXPECT_EQ(taker.backwards.load(), 0u);
    EXPECT_EQ(taker.allocations.load(), 0u);
    EXPECT_EQ(axis.Writes(), kCycles);
    EXPECT_EQ(axis.FailedCalls(), 0u);
    // The first check shows that the taker reached the newest entry, the second that each of the
    // 300 writes was published once.
    EXPECT_EQ(taker.lastSequence, state->SetpointRingCounter.load());
    EXPECT_EQ(state->SetpointRingCounter.load(), kCycles);
    runtime.server.RemoveObject(kDriveId);
    // The axis is still in scope here, so any reference it took must have been given back by now,
    // as must the server's.
    EXPECT_EQ(drive.refs.Value(), 0u);
    state->~ControllerMoverState();
  }
}

// Each mode runs both seeds, which makes four runs.
INSTANTIATE_TEST_SUITE_P(Modes, ExchangeThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised));

}  // namespace
