// A controlled line in a stand-in runtime: movers under a processing unit
// with their rows in its mover table, each attached to a real controller
// whose parent is a motion axis of the stand-in; parameter-set containers
// with their six members; control areas on a part the unit knows; and a 1-D
// mass per mover that moves from the set current of its output image and
// writes its position into its input image after the group's cycle.
//
// Per task: the axes write their scripted setpoints (sort value 15), the
// controller group runs (20), the mass model moves the masses for one cycle
// (30). The test builds the line, calls Start (controllers to OP, axes
// bound), makes a harness over the tasks and calls Attach with it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/FakePart.h"
#include "harness/Harness.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"
#include "server/MotionAxis.h"
#include "track/ControlArea.h"
#include "track/mover/MoverWorld.h"

namespace planttest {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;
using movertest::InitListBuilder;
using movertest::kTaskId;
using movertest::kTrackId;
using qbstandin::MotionAxis;

inline constexpr uint32_t kOtherTaskId = 0x02010011;
inline constexpr uint32_t kPartId = 0x05010001;
inline constexpr double kPartLength = 750.0;  // the three modules of the track
inline constexpr uint32_t kFirstAxis = 0x05000050;  // axis i: kFirstAxis + (i << 4)
inline constexpr uint32_t kFirstController = 0x03060010;
inline constexpr uint32_t kFirstMover = 0x03070001;
inline constexpr double kCycle = 0.00025;
inline constexpr double kMass = 0.5;  // kg: what the default sets suit

// A trapezoid move from `from` to `to`: accelerate, cruise, brake.
struct Trapezoid {
  double from, to;
  double acceleration = 5000.0, velocity = 500.0;  // mm/s², mm/s
  // Position, velocity and acceleration t seconds after the start.
  void At(double t, double& p, double& v, double& a) const {
    const double d = std::fabs(to - from), s = to >= from ? 1.0 : -1.0;
    double vm = velocity, ta = vm / acceleration;
    if (acceleration * ta * ta > d) {  // no cruise: a triangle
      ta = std::sqrt(d / acceleration);
      vm = acceleration * ta;
    }
    const double tc = (d - acceleration * ta * ta) / vm;
    double x = 0.0, vv = 0.0, aa = 0.0;
    if (t <= 0.0) {
    } else if (t < ta) {
      x = 0.5 * acceleration * t * t, vv = acceleration * t, aa = acceleration;
    } else if (t < ta + tc) {
      x = 0.5 * acceleration * ta * ta + vm * (t - ta), vv = vm;
    } else if (t < 2 * ta + tc) {
      const double b = t - ta - tc;
      x = 0.5 * acceleration * ta * ta + vm * tc + vm * b - 0.5 * acceleration * b * b;
      vv = vm - acceleration * b, aa = -acceleration;
    } else {
      x = d;
    }
    p = from + s * x, v = s * vv, a = s * aa;
  }
  double Duration() const {
    const double d = std::fabs(to - from);
    double ta = velocity / acceleration, vm = velocity;
    if (acceleration * ta * ta > d) ta = std::sqrt(d / acceleration), vm = acceleration * ta;
    return 2 * ta + (d - acceleration * ta * ta) / vm;
  }
};

// An axis script: `hold` cycles at `from` (a quarter shutdown, a quarter
// switch on, then enabled), then the move cycle by cycle, then `to` for
// good. A hold of 0 starts moving at once (a script's later part).
inline std::vector<MotionAxis::ScriptStep> MoveScript(const Trapezoid& move, uint32_t hold) {
  std::vector<MotionAxis::ScriptStep> steps;
  for (uint32_t k = 0; k < hold; ++k) {
    const uint16_t word = k < hold / 4 ? 0x06 : k < hold / 2 ? 0x07 : 0x0F;
    steps.push_back({false, word, move.from, 0.0, 0.0, 0.0});
  }
  const uint32_t n = static_cast<uint32_t>(std::ceil(move.Duration() / kCycle)) + 1;
  for (uint32_t k = 1; k <= n; ++k) {
    double p = 0, v = 0, a = 0;
    move.At(k * kCycle, p, v, a);
    steps.push_back({false, 0x0F, p, v, a, 0.0});
  }
  return steps;
}

// One mover of the line with its mass.
struct PlantMover {
  Core::Mover* mover = nullptr;
  Controller* controller = nullptr;
  MotionAxis* axis = nullptr;
  uint32_t task = kTaskId;
  // The mass's state: written by the model on the mover's task, read by
  // the test between runs.
  double x = 0.0, v = 0.0;
  double maxForce = 0.0;
  // When set, the mass is held still (force ignored).
  bool clamped = false;
  // Status2 of the input image; with detectionPulseEvery set, bit 0 is set
  // for one cycle in every that many (its falling edge is a new placement).
  uint16_t status2 = 0;
  uint32_t detectionPulseEvery = 0;
  uint64_t cycles = 0;
  // With a resonance above 0 Hz the mover is two halves of its mass on a
  // spring (damping ratio 0.05): the force acts on the carriage, whose
  // position the mover reports; x2, v2 are the load's.
  double resonanceHz = 0.0;
  double x2 = 0.0, v2 = 0.0;
  bool loadPlaced = false;
  // Friction against the motion (N, smoothed over ±1 mm/s).
  double friction = 0.0;
  // The part the input image reports the mover on.
  uint32_t partId = kPartId;
  double partLength = kPartLength;
  // When set, the model leaves the input image to the test (a mover that
  // the test places and supervises itself).
  bool imageByTest = false;
};

// Moves the masses of one task: force = set current x the mover's force
// constant, over one cycle, then the mover's input image as the mover's
// cycle would leave it (one part from 0 on the test track).
class MassModel final : public ICyclic {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    for (PlantMover* m : movers) Move(*m);
    cycles.fetch_add(1, std::memory_order_relaxed);
    return QB_OK;
  }
  static void Move(PlantMover& m) {
    const double drive = m.mover->Output()->SetCurrent * m.mover->GetTypeFactor();
    m.maxForce = std::max(m.maxForce, std::fabs(drive));
    const double force = drive - m.friction * std::tanh(m.v);
    ++m.cycles;
    if (m.detectionPulseEvery) {
      const bool pulse = m.cycles % m.detectionPulseEvery == 0;
      m.status2 = static_cast<uint16_t>(pulse ? (m.status2 | 0x1) : (m.status2 & ~0x1));
    }
    if (m.clamped) {
    } else if (m.resonanceHz > 0.0) {
      MoveTwoMasses(m, force);
    } else {
      const double a = force / kMass * 1000.0;  // mm/s²
      m.x += m.v * kCycle + 0.5 * a * kCycle * kCycle;
      m.v += a * kCycle;
    }
    WriteImage(m);
  }
  // Twenty semi-implicit steps per cycle, in m and m/s.
  static void MoveTwoMasses(PlantMover& m, double force) {
    if (!m.loadPlaced) {
      m.x2 = m.x, m.v2 = m.v;
      m.loadPlaced = true;
    }
    const double half = kMass / 2, w = 2.0 * 3.141592653589793 * m.resonanceHz;
    const double k = w * w * half / 2, c = 2.0 * 0.05 * w * half / 2;  // on the reduced mass
    double x1 = m.x * 1e-3, v1 = m.v * 1e-3, x2 = m.x2 * 1e-3, v2 = m.v2 * 1e-3;
    const double dt = kCycle / 20;
    for (int i = 0; i < 20; ++i) {
      const double spring = k * (x2 - x1) + c * (v2 - v1);
      v1 += (force + spring) / half * dt;
      v2 += -spring / half * dt;
      x1 += v1 * dt;
      x2 += v2 * dt;
    }
    m.x = x1 * 1e3, m.v = v1 * 1e3, m.x2 = x2 * 1e3, m.v2 = v2 * 1e3;
  }
  static void WriteImage(PlantMover& m) {
    if (m.imageByTest) return;
    ServolinInput& in = *m.mover->Input();
    in.ActPosition = m.x;
    in.ActTrackPosition = m.x;
    in.ActVelocity = m.v;
    in.ActTrackObjectId = kTrackId;
    in.ActPartObjectId = m.partId;
    in.ActPartLength = m.partLength;
    in.Status2 = m.status2;
  }
  std::vector<PlantMover*> movers;
  std::atomic<uint64_t> cycles{0};
};

class Plant : public movertest::MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    for (uint32_t id : {kTaskId, kOtherTaskId}) {
      qbstandin::TaskSettings settings;
      settings.objectId = id;
      settings.name = id == kTaskId ? "Task1" : "Task2";
      ASSERT_NE(runtime.CreateTask(settings), nullptr);
    }
    part = NewComponentObject<tracktest::FakePart>(kPartId);
    part->AddRef();
    ASSERT_EQ(runtime.server.AddObject(kPartId, static_cast<IComponentObject*>(part)), QB_OK);
    ASSERT_EQ(unit->AddPart(part), QB_OK);
  }
  void TearDown() override {
    Stop();
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) Finish(*it);
    for (PlantMover& m : line)
      if (m.controller) {
        uint32_t state = 0;
        m.controller->GetObjState(&state);
        if (state == QB_STATE_OP) m.controller->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      }
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) Finish(*it);
    objects.clear();
    // The controllers give their movers back; the movers go with the world.
    for (PlantMover& m : line) Finish(reinterpret_cast<IComponentObject*&>(m.controller));
    for (auto& axis : axes) runtime.server.RemoveObject(axis->ObjectId());
    if (part) {
      EXPECT_EQ(unit->RemovePart(part), QB_OK);
      runtime.server.RemoveObject(kPartId);
      part->Release();
      part = nullptr;
    }
    MoverWorld::TearDown();
    for (auto& axis : axes) EXPECT_EQ(axis->refs.Value(), 0u);
    // Everything gave the manager back.
    ControllerManager* manager = ControllerManager::GetInstance(false);
    EXPECT_EQ(manager->Release(), 0u);
  }
  using MoverWorld::Finish;
  void Finish(IComponentObject*& object) {
    if (!object) return;
    uint32_t state = 0;
    object->GetObjState(&state);
    if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    object->Release();
    object = nullptr;
  }

  // An object of class T in PREOP (or `state`), kept until the end.
  template <typename T>
  IComponentObject* Make(uint32_t id, uint32_t parent, const char* name, const void* list = nullptr,
                         uint32_t state = QB_STATE_PREOP) {
    T* object = NewComponentObject<T>();
    object->AddRef();
    object->SetObjectId(id);
    object->SetObjectName(name);
    object->SetParentId(parent);
    auto* primary = static_cast<IComponentObject*>(static_cast<ObjectBase*>(object));
    QbResult r = primary->SetObjState(QB_STATE_PREOP, &runtime.server, list);
    if (QbSucceeded(r) && state == QB_STATE_SAFEOP) r = primary->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    EXPECT_EQ(r, QB_OK) << name;
    if (QbFailed(r)) {
      primary->Release();
      return nullptr;
    }
    objects.push_back(primary);
    return primary;
  }

  // The members of one container, by kind.
  struct Container {
    IComponentObject* object = nullptr;
    IComponentObject* general = nullptr;
    IComponentObject* encoder = nullptr;
    IComponentObject* position = nullptr;
    IComponentObject* velocity = nullptr;
    std::vector<IComponentObject*> filters;
    IComponentObject* feedForward = nullptr;
    ParameterSet* Set() const { return static_cast<ParameterSet*>(static_cast<ObjectBase*>(object)); }
  };
  // A container at `id` with its members at id + 1 on (filter sets last).
  Container MakeContainer(uint32_t id, uint32_t filters = 1) {
    Container c;
    c.object = Make<ParameterSet>(id, 0, "Container");
    c.general = Make<GeneralParameterSet>(id + 1, id, "General");
    c.encoder = Make<EncoderParameterSet>(id + 2, id, "Encoder");
    c.position = Make<PositionControllerParameterSet>(id + 3, id, "Position");
    c.velocity = Make<VelocityControllerParameterSet>(id + 4, id, "Velocity");
    c.feedForward = Make<FeedForwardParameterSet>(id + 5, id, "FeedForward");
    for (uint32_t k = 0; k < filters; ++k) c.filters.push_back(Make<FilterParameterSet>(id + 6 + k, id, "Filter"));
    return c;
  }

  // A mover of `task` at x0 under its controller (container `containerId`,
  // optionally coupled to another controller) under its own axis, or with
  // a `parent` given under that object (then without axis).
  PlantMover& AddMover(uint32_t task, double x0, uint32_t containerId, uint32_t coupledTo = 0,
                       uint32_t parent = 0) {
    const uint32_t i = static_cast<uint32_t>(line.size());
    PlantMover& m = line.emplace_back();
    if (!parent) {
      axes.push_back(std::make_unique<MotionAxis>(kFirstAxis + (i << 4), "Axis"));
      MotionAxis& axis = *axes.back();
      EXPECT_EQ(runtime.server.AddObject(axis.ObjectId(), static_cast<IComponentObject*>(&axis)), QB_OK);
      m.axis = &axis;
      parent = axis.ObjectId();
    }
    m.task = task;
    m.x = x0;
    names.push_back("Controller" + std::to_string(i + 1));
    Controller* c = NewComponentObject<Controller>();
    c->AddRef();
    c->SetObjectId(kFirstController + i);
    c->SetObjectName(names.back().c_str());
    c->SetParentId(parent);
    InitListBuilder list;
    list.AddU32(kPidParameterSetId, containerId);
    if (coupledTo) list.AddU32(kPidCoupledControllerId, coupledTo);
    EXPECT_EQ(c->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK);
    m.controller = c;
    InitListBuilder moverList;
    moverList.AddU32(Core::MoverPid::ControllerObjectId, kFirstController + i)
        .AddU32(Core::MoverPid::TaskObjectId, task);
    m.mover = NewMover(kFirstMover + i, "Mover");
    EXPECT_EQ(m.mover->SetObjState(QB_STATE_PREOP, &runtime.server, moverList.Data()), QB_OK);
    return m;
  }

  // A control area [start, end] of the part giving `sets` (the parameter
  // set entries), in SAFEOP.
  IComponentObject* AddArea(uint32_t id, double start, double end, std::vector<uint32_t> sets) {
    InitListBuilder list;
    const double ramp = 5.0;
    list.Add(Core::kPidAreaStart, &start, 8).Add(Core::kPidAreaEnd, &end, 8);
    list.Add(Core::kPidAreaRampIn, &ramp, 8).Add(Core::kPidAreaRampOut, &ramp, 8);
    list.Add(Core::kPidAreaParameterSetIds, sets.data(), static_cast<uint32_t>(sets.size() * 4));
    Core::ControlArea* area = NewComponentObject<Core::ControlArea>();
    area->AddRef();
    area->SetObjectId(id);
    area->SetObjectName("Area");
    area->SetParentId(kPartId);
    auto* primary = static_cast<IComponentObject*>(static_cast<ObjectBase*>(area));
    EXPECT_EQ(primary->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK);
    EXPECT_EQ(primary->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    areas.push_back(primary);
    return primary;
  }

  // Rows bound, each mover over the first module (its force values), the
  // controllers and then the containers with their members to SAFEOP and OP, the axes bound to their controllers with
  // `scripts` (one per mover; an empty one leaves the axis idle), the
  // masses' first images written.
  void Start(const std::vector<std::vector<MotionAxis::ScriptStep>>& scripts) {
    BindRows();
    for (PlantMover& m : line) Table().DriveLinks(*m.mover->Row())->module = &modules[0];
    for (PlantMover& m : line) ASSERT_EQ(m.controller->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    for (PlantMover& m : line) ASSERT_EQ(m.controller->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    // The containers and their members to OP, where a write acts at once.
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP})
      for (IComponentObject* object : objects) ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK);
    for (size_t i = 0; i < line.size(); ++i) {
      PlantMover& m = line[i];
      MassModel::WriteImage(m);
      if (i < scripts.size() && !scripts[i].empty()) {
        m.axis->SetScript(scripts[i]);
        ASSERT_EQ(m.axis->BindDrive(runtime.server, m.controller->ObjectId()), QB_OK);
      }
    }
  }
  // The axes' and the mass models' cyclic calls at the harness's tasks.
  void Attach(qbstandin::Harness& harness) {
    for (uint32_t t = 0; t < harness.TaskCount(); ++t) {
      qbstandin::TaskObject& task = harness.Task(t);
      uint32_t taskId = 0;
      task.GetTaskObjectId(&taskId);
      auto& model = models.emplace_back();
      for (PlantMover& m : line)
        if (m.task == taskId) {
          model.movers.push_back(&m);
          if (m.axis) {
            ASSERT_EQ(m.axis->Start(task), QB_OK);
          }
        }
      uint64_t cookie = 0;
      ASSERT_EQ(task.AddModule(&model, nullptr, 30, &cookie), QB_OK);
      cookies.push_back({&task, cookie});
    }
  }
  // The cyclic calls removed again (before the harness goes).
  void Stop() {
    for (auto& axis : axes) axis->Stop();
    for (auto& [task, cookie] : cookies) task->RemoveModule(cookie);
    cookies.clear();
  }

  ControllerManager* Manager() {
    ControllerManager* m = ControllerManager::GetInstance(false);
    m->Release();
    return m;
  }
  ControllerGroup& GroupOf(const PlantMover& m) { return *m.controller->Group().Get(); }
  MoverControlRecord& RecordOf(const PlantMover& m) { return *GroupOf(m).Record(m.controller->MoverSlot()); }
  ControllerMoverState& StateOf(const PlantMover& m) { return *m.controller->MoverState(); }
  FeedForwardStageState& FeedForwardStateOf(const PlantMover& m) {
    return *GroupOf(m).FeedForwardState(m.controller->MoverSlot());
  }
  std::vector<uint32_t> CoreEventIds() {
    std::vector<uint32_t> ids;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.eventClass == kControllerCoreEventClass) ids.push_back(e.id);
    return ids;
  }

  tracktest::FakePart* part = nullptr;
  std::deque<PlantMover> line;
  std::deque<std::string> names;
  std::vector<std::unique_ptr<MotionAxis>> axes;
  std::vector<IComponentObject*> objects;
  std::vector<IComponentObject*> areas;
  std::deque<MassModel> models;
  std::vector<std::pair<qbstandin::TaskObject*, uint64_t>> cookies;
};

template <typename T>
QbResult WritePara(IComponentObject* object, uint32_t pid, const T& value) {
  return object->SetObjPara(pid, sizeof(T), &value, 0);
}

}  // namespace planttest
