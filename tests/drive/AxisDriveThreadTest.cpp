// The NC side and the drive on two harness tasks: the stand-in's motion axis
// writes its scripted set points through the drive's IDriveExchange (the
// real interpolator in place 0, fakes in the other places) on its own task
// and reads the actual values back, while the drive's cycle runs on its
// task; lock-step and serialised over several seeds. Both stamp in ns from
// their tasks' clocks, so with linear interpolation every cycle's set
// position is the script's own for that cycle, whichever task ran first.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "core/ServolinImages.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/DriveWorld.h"
#include "framework/object/ObjectMemory.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "server/MotionAxis.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

constexpr uint32_t kNcAxisId = 0x05000130;
constexpr uint32_t kCycles = 300;
constexpr double kStep = 0.001;  // per cycle: 4.0 per second at 250 us

// After the drive on its task (sort value 30): the set position the drive
// wrote into the mover's output image this cycle.
class OutputProbe final : public ICyclic {
 public:
  explicit OutputProbe(const ServolinOutput& out) : out_(out) { positions.reserve(kCycles + 8); }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_DEV_NOIFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    if (positions.size() < positions.capacity()) positions.push_back(out_.SetPosition);
    return QB_OK;
  }
  std::vector<double> positions;  // the drive's task only

 private:
  const ServolinOutput& out_;
};

class AxisAndDrive : public DriveTest, public ::testing::WithParamInterface<qbstandin::HarnessMode> {
 protected:
  void TearDown() override {
    if (interp) {
      interp->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
        uint32_t state = 0;
        drive->GetObjState(&state);
        if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
      }
      interp->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      interp->Release();
    }
    DriveTest::TearDown();
  }
  // The drive in OP: the real interpolator (linear) in place 0, fakes in
  // the other five.
  void InOp() {
    ASSERT_EQ(ToPreop(kTask), QB_OK);
    interp = NewComponentObject<CQbSvInterpolator>();
    interp->AddRef();
    interp->SetObjectId(0x05200011);
    interp->SetParentId(kDriveId);
    interp->SetObjectName("Interpolator");
    ASSERT_EQ(interp->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    InitListBuilder list;
    list.Add(kPidInterpolatorType, &kLinear, 2);
    ASSERT_EQ(interp->SetObjState(QB_STATE_SAFEOP, &runtime.server, list.Data()), QB_OK);
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    ASSERT_EQ(r->RegisterFeedForward(&feedForward), QB_OK);
    ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
    // The interpolator's configured type becomes active at its SAFEOP->OP.
    ASSERT_EQ(interp->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  }
  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  ServolinOutput& Out() { return *reinterpret_cast<ServolinOutput*>(mover.images.areas[2].data()); }

  static constexpr uint16_t kLinear = 1;
  CQbSvInterpolator* interp = nullptr;
};

TEST_P(AxisAndDrive, TheAxisWritesAndReadsThroughTheDriveOnItsOwnTask) {
  InOp();
  if (HasFatalFailure()) return;
  In().ActPosition = 7.5;
  In().Status = 0x27;
  const struct {
    uint64_t seed;
    bool extended;
  } runs[] = {{1, false}, {7, true}, {23, false}, {23, true}};
  for (const auto& run : runs) {
    const uint64_t seed = run.seed;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << (run.extended ? ", extended records" : ", basic records"));
    // A ramp of kStep per cycle; the extended form within a modulo length
    // of 1000 (the interpolator accumulates across it).
    std::vector<qbstandin::MotionAxis::ScriptStep> script;
    for (uint32_t k = 0; k < kCycles; ++k)
      script.push_back({run.extended, 0x0F, kStep * (k + 1), kStep / 250e-6, 0.0, run.extended ? 1000.0 : 0.0});
    qbstandin::MotionAxis axis(kNcAxisId, "Axis19");
    ASSERT_EQ(runtime.server.AddObject(kNcAxisId, static_cast<IComponentObject*>(&axis)), QB_OK);
    axis.SetScript(script);
    // The drive's exchange is its interpolator's.
    ASSERT_EQ(axis.BindDrive(runtime.server, kDriveId), QB_OK);
    qbstandin::HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = 2;
    config.taskIds = {kTask, kOtherTask};
    config.seed = seed;
    qbstandin::Harness harness(runtime, config);
    OutputProbe probe(Out());
    uint64_t cookie = 0;
    ASSERT_EQ(harness.Task(0).AddModule(&probe, nullptr, 30, &cookie), QB_OK);
    ASSERT_EQ(axis.Start(harness.Task(1)), QB_OK);

    qbstandin::BeginGlobalRegion();
    const bool ran = harness.RunCycles(kCycles);
    const uint64_t allocations = qbstandin::EndGlobalRegion();
    ASSERT_TRUE(ran) << harness.FailureText();
    axis.Stop();
    EXPECT_EQ(harness.Task(0).RemoveModule(cookie), QB_OK);
    EXPECT_EQ(allocations, 0u);

    EXPECT_EQ(axis.Writes(), kCycles);
    EXPECT_EQ(axis.FailedCalls(), 0u) << std::hex << axis.FirstFailure();
    // The actual values come back through the NC read: the status word of
    // the image, and in the extended record the actual position (the basic
    // one carries the encoder's filtered position, which the fake leaves 0).
    EXPECT_EQ(axis.LastActualStatus(), 0x27u);
    EXPECT_EQ(axis.LastActualPosition(), run.extended ? 7.5 : 0.0);
    ASSERT_EQ(probe.positions.size(), size_t(kCycles));
    // Cycle 0 may run the drive before the axis's first write of the run;
    // from then on
    // the newest entry, the one of this cycle or of the one before, read
    // at the drive's stamp, gives the script's position of this cycle.
    uint32_t off = 0;
    for (uint32_t c = 1; c < kCycles; ++c)
      if (std::fabs(probe.positions[c] - kStep * (c + 1)) > 1e-12) ++off;
    EXPECT_EQ(off, 0u) << "e.g. cycle 10: " << probe.positions[10];
    // (Later runs may start from the entry the run before left.)
    if (&run == &runs[0]) {
      EXPECT_TRUE(probe.positions[0] == 0.0 || std::fabs(probe.positions[0] - kStep) < 1e-12) << probe.positions[0];
    }
    runtime.server.RemoveObject(kNcAxisId);
    EXPECT_EQ(axis.refs.Value(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AxisAndDrive,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
