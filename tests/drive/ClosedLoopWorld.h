// Closed control lines on the stand-in runtime: per line a drive with its
// real interpolator, encoder, position control, velocity control and filter,
// a pass-through fake in the feed-forward place, the stand-in's motion axis
// as its NC-side parent writing a scripted set-point list, and a fake mover
// whose actual position follows the drive's current command through a mass
// model (a = c·I, optionally held at a wall). Axis (sort 15), drive (20) and
// mass model (30) run on the line's task.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/ServolinImages.h"
#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFilter.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvVelocityControl.h"
#include "drive/DriveFakes.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "server/MotionAxis.h"
#include "server/Runtime.h"

namespace drivetest {

// The mover's plant: x'' = c·I; with a wall, x stays at or below it (the
// mover pressed against it stands still).
class MassModel final : public ICyclic {
 public:
  MassModel(ServolinInput& in, const ServolinOutput& out) : in_(in), out_(out) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_DEV_NOIFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    const double current = out_.SetCurrent;
    if (std::fabs(current) > peakCurrent) {
      peakCurrent = std::fabs(current);
      peakCycle = cycles;
    }
    velocity += kAcceleration * current * kTs;
    position += velocity * kTs;
    if (wallOn && position > wall) {
      position = wall;
      velocity = 0.0;
    }
    if (position > peakPosition) peakPosition = position;
    in_.ActPosition = position;
    ++cycles;
    return QB_OK;
  }

  static constexpr double kAcceleration = 2000.0;  // per A
  static constexpr double kTs = 250e-6;
  // Written by the test between runs, by the line's task during them.
  double position = 0.0, velocity = 0.0;
  bool wallOn = false;
  double wall = 0.0;
  double peakCurrent = 0.0, peakPosition = 0.0;
  uint64_t cycles = 0, peakCycle = 0;

 private:
  ServolinInput& in_;
  const ServolinOutput& out_;
};

inline constexpr double kMaxCurrent = 5.0;     // A, the drive's MaxCurrentOutput
inline constexpr double kMaxVelocity = 400.0;  // velocity control's limit

// One line; ids from its base.
struct ControlLine {
  ControlLine(uint32_t base, uint32_t taskId, uint32_t partId)
      : task(taskId),
        axisId(base),
        driveId(base + 0x100),
        mover(base + 0x200, partId, taskId),
        axis(base, "Axis"),
        feedForward(base + 0x306, "FeedForward"),
        plant(*reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()),
              *reinterpret_cast<ServolinOutput*>(mover.images.areas[2].data())) {}

  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  ServolinOutput& Out() { return *reinterpret_cast<ServolinOutput*>(mover.images.areas[2].data()); }

  uint32_t task, axisId, driveId;
  FakeMover mover;
  qbstandin::MotionAxis axis;
  FakeModule feedForward;  // passes the current command on
  MassModel plant;
  CQbServolin* drive = nullptr;
  CQbSvInterpolator* interpolator = nullptr;
  CQbSvEncoder* encoder = nullptr;
  CQbSvPositionControl* position = nullptr;
  CQbSvVelocityControl* velocity = nullptr;
  CQbSvFilter* filter = nullptr;
  std::vector<IComponentObject*> modules;
  uint64_t plantCookie = 0;
};

// The set points of a move: `hold` cycles disabled, a switch-on, then
// enabled: a ramp at `speed` per second from `from` to `to`, then resting
// there for `rest` cycles.
inline std::vector<qbstandin::MotionAxis::ScriptStep> Move(double from, double to, double speed, uint32_t rest,
                                                           uint32_t hold = 4) {
  std::vector<qbstandin::MotionAxis::ScriptStep> s;
  for (uint32_t k = 0; k < hold; ++k) s.push_back({false, 0x06, from, 0.0, 0.0, 0.0});
  for (uint32_t k = 0; k < 4; ++k) s.push_back({false, 0x07, from, 0.0, 0.0, 0.0});
  const double step = speed * 250e-6 * (to >= from ? 1.0 : -1.0);
  double p = from;
  while (std::fabs(to - p) > std::fabs(step)) {
    p += step;
    s.push_back({false, 0x0F, p, speed * (to >= from ? 1.0 : -1.0), 0.0, 0.0});
  }
  for (uint32_t k = 0; k < rest; ++k) s.push_back({false, 0x0F, to, 0.0, 0.0, 0.0});
  return s;
}

class ClosedLoopWorld : public ::testing::Test {
 protected:
  static constexpr uint32_t kUnit = 0x03010000;
  static constexpr uint32_t kPart = 0x03020000;

  void SetUp() override {
    for (uint32_t id : {0x02010010u, 0x02010011u}) {
      qbstandin::TaskSettings settings;
      settings.objectId = id;
      settings.name = id == 0x02010010u ? "Task A" : "Task B";
      ASSERT_NE(runtime.CreateTask(settings), nullptr);
    }
    for (FakeObject* o : std::initializer_list<FakeObject*>{&unit, &part})
      ASSERT_EQ(runtime.server.AddObject(o->objectId, static_cast<IComponentObject*>(o)), QB_OK);
  }
  void TearDown() override {
    for (auto& line : lines) Down(*line);
    lines.clear();
  }

  template <typename M>
  M* Make(ControlLine& line, uint32_t id, const char* name) {
    M* m = NewComponentObject<M>();
    m->AddRef();
    m->SetObjectId(id);
    m->SetParentId(line.driveId);
    m->SetObjectName(name);
    line.modules.push_back(m);
    return m;
  }
  QbResult To(IComponentObject* object, uint32_t state, const void* list = nullptr) {
    return object->SetObjState(state, &runtime.server, list);
  }

  // A line in OP on its task, its axis's script set (started by Start).
  ControlLine& AddLine(uint32_t base, uint32_t task) {
    lines.push_back(std::make_unique<ControlLine>(base, task, kPart));
    ControlLine& l = *lines.back();
    EXPECT_EQ(runtime.server.AddObject(l.mover.objectId, static_cast<IComponentObject*>(&l.mover)), QB_OK);
    EXPECT_EQ(runtime.server.AddObject(l.axisId, static_cast<IComponentObject*>(&l.axis)), QB_OK);

    l.drive = NewComponentObject<CQbServolin>();
    l.drive->AddRef();
    l.drive->AdoptManager(CQbServolinManager::GetInstance(false));
    l.drive->SetObjectId(l.driveId);
    l.drive->SetParentId(l.axisId);
    l.drive->SetObjectName("Drive");
    objtest::InitListBuilder list;
    const ImageLink in{l.mover.objectId, 1, 0, 0}, out{l.mover.objectId, 2, 0, 0};
    const double maxCurrent = kMaxCurrent;
    const uint32_t mode = 8;
    list.Add(1, &in, 16).Add(2, &out, 16).AddU32(0x03002060u, task);
    list.Add(0x05100116u, &maxCurrent, 8).AddU32(0x05100114u, mode);
    EXPECT_EQ(To(l.drive, QB_STATE_PREOP, list.Data()), QB_OK);

    l.interpolator = Make<CQbSvInterpolator>(l, l.driveId + 1, "Interpolator");
    l.encoder = Make<CQbSvEncoder>(l, l.driveId + 2, "Encoder");
    l.position = Make<CQbSvPositionControl>(l, l.driveId + 3, "Position");
    l.velocity = Make<CQbSvVelocityControl>(l, l.driveId + 4, "Velocity");
    l.filter = Make<CQbSvFilter>(l, l.driveId + 5, "Filter");
    const uint16_t linear = 1;
    objtest::InitListBuilder interp;
    interp.Add(kPidInterpolatorType, &linear, 2);
    // Position: P on the unfiltered error with the set velocity fed forward.
    const double kp = 0.01, ffv = 1.0;
    objtest::InitListBuilder pos;
    pos.AddU32(0x03002060u, task).AddU32(kPidPositionControlType, 1).Add(kPidPositionKp, &kp, 8);
    pos.Add(kPidPositionKpFfv, &ffv, 8);
    // Velocity: PI, K = Kp·G.
    const double vkp = 0.5, tn = 0.01, vmax = kMaxVelocity;
    objtest::InitListBuilder vel;
    vel.AddU32(0x03002060u, task).AddU32(kPidVelocityControlType, 1).Add(kPidVelocityKp, &vkp, 8);
    vel.Add(kPidVelocityTn, &tn, 8).Add(kPidMaxVelocity, &vmax, 8);
    objtest::InitListBuilder enc;
    enc.AddU32(0x03002060u, task);
    // A critically damped low-pass at 1500 Hz on the current command (it
    // does not overshoot, so the current stays inside the limit before it).
    const FilterSettingsBlock filterSettings{1, 0, 1500.0, 1.0, 0.0, 0.0};
    objtest::InitListBuilder fil;
    fil.AddU32(0x03002060u, task).Add(kPidFilterSettings, &filterSettings, sizeof filterSettings);
    const struct {
      IComponentObject* module;
      objtest::InitListBuilder* list;
    } ups[] = {{l.interpolator, &interp}, {l.encoder, &enc}, {l.position, &pos}, {l.velocity, &vel},
               {l.filter, &fil}};
    for (const auto& u : ups) {
      EXPECT_EQ(To(u.module, QB_STATE_PREOP), QB_OK);
      EXPECT_EQ(To(u.module, QB_STATE_SAFEOP, u.list->Data()), QB_OK);
    }
    void* found = nullptr;
    EXPECT_EQ(l.drive->QueryInterface(IID_IServolinModuleRegistry, &found), QB_OK);
    l.drive->Release();
    EXPECT_EQ(static_cast<IServolinModuleRegistry*>(found)->RegisterFeedForward(&l.feedForward), QB_OK);
    EXPECT_TRUE(l.drive->IsRegistered());
    EXPECT_EQ(To(l.drive, QB_STATE_SAFEOP), QB_OK);
    EXPECT_EQ(To(l.drive, QB_STATE_OP), QB_OK);
    for (IComponentObject* m : l.modules) EXPECT_EQ(To(m, QB_STATE_OP), QB_OK);
    return l;
  }

  // The axis's drive side and the mass model on the line's task.
  void Start(ControlLine& l, ICyclicCaller& task, std::vector<qbstandin::MotionAxis::ScriptStep> script) {
    l.axis.SetScript(std::move(script));
    ASSERT_EQ(l.axis.BindDrive(runtime.server, l.driveId), QB_OK);
    ASSERT_EQ(l.axis.Start(task), QB_OK);
    ASSERT_EQ(task.AddModule(&l.plant, nullptr, 30, &l.plantCookie), QB_OK);
  }
  void Stop(ControlLine& l, ICyclicCaller& task) {
    l.axis.Stop();
    task.RemoveModule(l.plantCookie);
  }

  void Down(ControlLine& l) {
    l.axis.Stop();
    for (IComponentObject* m : l.modules) To(m, QB_STATE_SAFEOP);
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
      uint32_t state = 0;
      l.drive->GetObjState(&state);
      if (state > s) To(l.drive, s);
    }
    for (IComponentObject* m : l.modules) {
      To(m, QB_STATE_PREOP);
      To(m, QB_STATE_INIT);
      m->Release();
    }
    To(l.drive, QB_STATE_INIT);
    EXPECT_EQ(l.drive->Release(), 0u);
    runtime.server.RemoveObject(l.axisId);
    runtime.server.RemoveObject(l.mover.objectId);
    EXPECT_EQ(l.axis.refs.Value(), 0u);
  }

  qbstandin::Runtime runtime;
  FakeUnit unit{kUnit, 6264, 0};
  FakeObject part{kPart, "Part", kUnit};
  std::vector<std::unique_ptr<ControlLine>> lines;
};

}  // namespace drivetest
