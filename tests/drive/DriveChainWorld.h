// The whole drive against QbIoKyr, both module files loaded in one stand-in
// runtime: a stand-alone processing unit in operating mode 1 (no module
// I/O, positions follow set positions, no placement noise and no jitter)
// with one closed part of six straight modules, a track and two movers;
// per mover a stand-in motion axis as the NC, its software drive and the
// drive's six control modules. Each axis writes a scripted set-point list
// through its drive's exchange (the interpolator) on the mover's task at
// sort value 15; a watcher at sort value 30 records what the drive wrote to
// the mover's output image and what the mover reports back, every cycle,
// into storage sized before the run. What the chain tests run on, with the
// movers on one task or on two.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ServolinImages.h"
#include "framework/object/InitListBuilder.h"
#include "harness/Harness.h"
#include "loader/ModuleLoader.h"
#include "qb/AllocationCounter.h"
#include "qb/QbOsSysControl.h"
#include "server/MotionAxis.h"
#include "server/Runtime.h"

namespace chaintest {

using objtest::InitListBuilder;
using QbIoKyr::ServolinInput;
using QbIoKyr::ServolinOutput;

// An image link of the drive (parameters 1 and 2): mover id, area, offset.
struct ImageLink {
  uint32_t objectId, area, offset, reserved;
};

inline void AddF64(InitListBuilder& list, uint32_t pid, double value) { list.Add(pid, &value, 8); }
inline void AddU8(InitListBuilder& list, uint32_t pid, uint8_t value) { list.Add(pid, &value, 1); }

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

inline const QbGuid kUnitClass = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");
inline const QbGuid kPartClass = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");
inline const QbGuid kStraightModuleClass = QbMakeGuid("{1FB78BB1-856A-49A6-9BA7-47AE9370A2D0}");
inline const QbGuid kTrackClass = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");
inline const QbGuid kMoverClass = QbMakeGuid("{0DA6877C-6A68-48EE-8003-C0A2209CEB78}");
inline const QbGuid kDriveClass = QbMakeGuid("{272A98C0-4C87-4243-BED6-3BB69E29F02C}");
// The six modules of a drive in the order they link.
inline const QbGuid kDriveModuleClasses[6] = {
    QbMakeGuid("{13ED0DF8-3244-45E9-B3BA-89C339E4DFF3}"),  // interpolator
    QbMakeGuid("{8D695A14-7DB9-4D35-A64A-30D334B5E2D3}"),  // encoder
    QbMakeGuid("{1A7898EF-F86A-4B73-8DF4-2E8199B711BA}"),  // position control
    QbMakeGuid("{CCE414CE-CCCB-4126-B90C-5D2688AF5025}"),  // velocity control
    QbMakeGuid("{3B51FB30-AC26-40E9-AFB9-E5ADED4491AC}"),  // filter
    QbMakeGuid("{68AA515C-6BA6-4D3E-86A0-1A3EB553CF37}"),  // feed-forward
};
inline const char* const kDriveModuleNames[6] = {"Interpolator", "Encoder", "Position", "Velocity", "Filter",
                                                  "FeedForward"};

inline constexpr uint32_t kFirstTask = 0x02010010;
inline constexpr uint32_t kUnitId = 0x03010010;
inline constexpr uint32_t kPartId = 0x05000001;
inline constexpr uint32_t kFirstModuleId = 0x05010001;
inline constexpr uint32_t kTrackId = 0x05030001;
inline constexpr uint32_t kFirstMoverId = 0x03070001;
inline constexpr uint32_t kFirstAxisId = 0x05000110;  // axis numbers 0x11, 0x12
inline constexpr uint32_t kFirstDriveId = 0x05100110;
inline constexpr uint32_t kModuleCount = 6;
inline constexpr uint32_t kMoverCount = 2;
inline constexpr double kMaxCurrentOutput = 5.0;  // A
inline constexpr double kStart = 40.0;            // the first mover's place, mm
inline constexpr double kSpacing = 750.0;         // mm: the second mover starts on the fourth module

// One mover's script: the enable sequence at its start position, then a
// smooth move to each target with a rest there.
inline constexpr uint32_t kShutdownCycles = 60, kSwitchOnCycles = 10, kEnabledHold = 20;
inline constexpr uint32_t kMoveCycles = 1200, kRestCycles = 100;

struct Plan {
  double start;
  std::vector<double> targets;
};

// The set points: control word, position, velocity (mm/s), acceleration (mm/s²).
inline std::vector<qbstandin::MotionAxis::ScriptStep> ScriptOf(const Plan& plan, double cycleTime) {
  std::vector<qbstandin::MotionAxis::ScriptStep> steps;
  auto hold = [&](uint16_t word, double at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) steps.push_back({false, word, at, 0.0, 0.0, 0.0});
  };
  hold(0x06, plan.start, kShutdownCycles);
  hold(0x07, plan.start, kSwitchOnCycles);
  hold(0x0F, plan.start, kEnabledHold);
  double from = plan.start;
  const double duration = kMoveCycles * cycleTime;
  for (double to : plan.targets) {
    // p(t) = from + (to - from) (1 - cos(pi t / T)) / 2
    const double d = to - from, w = M_PI / duration;
    for (uint32_t k = 1; k <= kMoveCycles; ++k) {
      const double t = k * cycleTime;
      steps.push_back({false, 0x0F, from + d * (1 - std::cos(w * t)) / 2, d * w * std::sin(w * t) / 2,
                       d * w * w * std::cos(w * t) / 2, 0.0});
    }
    hold(0x0F, to, kRestCycles);
    from = to;
  }
  return steps;
}
inline uint32_t ScriptLength(const Plan& plan) {
  return kShutdownCycles + kSwitchOnCycles + kEnabledHold + uint32_t(plan.targets.size()) * (kMoveCycles + kRestCycles);
}

// Records, on the mover's task after its drive, what the drive wrote and
// what the mover reported, one sample a cycle into storage sized before
// the run. The test thread reads it only between runs.
class Watcher final : public ICyclic {
 public:
  struct Sample {
    double actPosition;
    double setPosition;
    double setCurrent;
    uint16_t status;
    uint16_t control;
  };
  explicit Watcher(uint32_t capacity) { samples.reserve(capacity); }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    if (!input || !output || samples.size() == samples.capacity()) return QB_OK;
    samples.push_back({input->ActPosition, output->SetPosition, output->SetCurrent, input->Status, output->Control});
    largestCurrent = std::max(largestCurrent, std::fabs(output->SetCurrent));
    return QB_OK;
  }
  const ServolinInput* input = nullptr;
  const ServolinOutput* output = nullptr;
  std::vector<Sample> samples;
  double largestCurrent = 0.0;
};

// One system from loading to unloading; the way down runs when it goes.
class ChainWorld {
 public:
  ChainWorld() = default;
  ChainWorld(const ChainWorld&) = delete;
  ChainWorld& operator=(const ChainWorld&) = delete;
  ~ChainWorld() {
    Down();
    // QbIoKyr keeps what its units loaded (current tables, caches) for the
    // module's life, so the blocks are counted once both files are gone.
    loader.reset();
    EXPECT_EQ(LiveBlocks(), blocksBeforeLoad) << "blocks left after both modules were unloaded";
  }

  // Loads both module files and builds the system on `tasks` tasks (1 or 2:
  // with 2, modules 1-3 and the first mover on the first task, the rest on
  // the second), every object in PREOP.
  void Build(uint32_t tasks) {
    taskCount = tasks;
    blocksBeforeLoad = LiveBlocks();
    loader = std::make_unique<qbstandin::ModuleLoader>(runtime);
    for (const char* file : {"QbIoKyr.qmx", "QbServolin.qmx"}) {
      std::string error;
      ASSERT_NE(loader->Load(qbstandin::DefaultModuleDir() + "/" + file, &error), nullptr) << error;
    }
    runtime.files.SetTargetDirectory(QB_HOST_TARGET_DIR);
    for (uint32_t t = 0; t < tasks; ++t) {
      qbstandin::TaskSettings settings;
      settings.objectId = kFirstTask + t;
      settings.name = "Task" + std::to_string(t + 1);
      settings.cycleTimeNs = 250000;
      settings.cpuId = t + 1;
      ASSERT_NE(runtime.CreateTask(settings), nullptr);
    }
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);

    InitListBuilder unit;
    unit.AddU32(0x0308022C, 1);  // operating mode 1: no module I/O
    AddU8(unit, 0x030802E3, 0);  // no teaching
    unit.AddU32(0x03080280, 815).AddU32(0x0308027F, 1);  // seed, fixed
    AddF64(unit, 0x0308022D, kStart);  // the first placed mover
    AddF64(unit, 0x0308022E, kSpacing);
    AddU8(unit, 0x0308022F, 0);  // no jitter
    AddU8(unit, 0x03080285, 0);  // no placement noise
    Create(kUnitClass, kUnitId, 0, "Kyr1", unit);
    Create(kPartClass, kPartId, kUnitId, "Part1", {});
    for (uint32_t k = 0; k < kModuleCount; ++k) {
      InitListBuilder module;
      module.AddU32(0x00000006, k).AddU32(0x03002060, TaskOf(k < kModuleCount / 2 ? 0 : 1));
      Create(kStraightModuleClass, kFirstModuleId + k, kPartId, ("Module" + std::to_string(k + 1)).c_str(), module);
    }
    InitListBuilder track;
    const uint32_t partConfig[2] = {kPartId, 1};
    const uint8_t yes = 1;
    track.Add(0x03080204, partConfig, sizeof partConfig).Add(0x0308021D, &yes, 1).Add(0x03080226, &yes, 1);
    Create(kTrackClass, kTrackId, kUnitId, "Track1", track);
    for (uint32_t m = 0; m < kMoverCount; ++m) {
      InitListBuilder mover;
      mover.AddU32(0x03002060, TaskOf(m));
      Create(kMoverClass, kFirstMoverId + m, kUnitId, ("Mover" + std::to_string(m + 1)).c_str(), mover);
    }
    for (uint32_t m = 0; m < kMoverCount; ++m) {
      axes.push_back(std::make_unique<qbstandin::MotionAxis>(kFirstAxisId + 0x10 * m,
                                                             ("Axis" + std::to_string(m + 1)).c_str()));
      ASSERT_EQ(runtime.server.AddObject(axes[m]->ObjectId(), static_cast<IComponentObject*>(axes[m].get())), QB_OK);
      axisReferences.push_back(axes[m]->refs.Value());
      AddDrive(m);
    }
  }

  // The drive of mover m under its axis, and its six modules.
  void AddDrive(uint32_t m) {
    const uint32_t driveId = kFirstDriveId + 0x10 * m;
    const ImageLink in{kFirstMoverId + m, 1, 0, 0}, out{kFirstMoverId + m, 2, 0, 0};
    // Motor type 1, two poles, S = 10, C = 1, current base 1000 mA.
    const double motor[9] = {0, 10.0, 1.0, 1000.0, 0, 0, 0, 0, 0};
    uint8_t motorBytes[72] = {};
    std::memcpy(motorBytes, motor, sizeof motor);
    const uint32_t typeAndPoles[2] = {1, 2};
    std::memcpy(motorBytes, typeAndPoles, sizeof typeAndPoles);
    InitListBuilder drive;
    // The telegrams in the axis's areas 2 (command) and 3 (status).
    const ImageLink telegrams[2] = {{axes[m]->ObjectId(), 0, 0, 16}, {axes[m]->ObjectId(), 0, 0, 32}};
    drive.Add(1, &in, sizeof in).Add(2, &out, sizeof out).AddU32(0x03002060, TaskOf(m));
    drive.Add(0x03000029, telegrams, sizeof telegrams).AddU32(0x03008035, 1);
    drive.AddU32(0x05100114, 8);  // cyclic position
    AddF64(drive, 0x05100116, kMaxCurrentOutput);
    drive.Add(0x05100104, motorBytes, sizeof motorBytes);
    Create(kDriveClass, driveId, axes[m]->ObjectId(), ("Drive" + std::to_string(m + 1)).c_str(), drive);
    for (uint32_t k = 0; k < 6; ++k) {
      InitListBuilder list;
      if (k == 2) {  // position control: type 1, Kp 1
        list.AddU32(0x05100120, 1);
        AddF64(list, 0x05100121, 1.0);
      }
      if (k == 3) {  // velocity control: type 1, Kp 0.5, MaxVelocity 2000
        list.AddU32(0x05100128, 1);
        AddF64(list, 0x05100129, 0.5);
        AddF64(list, 0x05100131, 2000.0);
      }
      if (k == 5) {  // feed-forward: one gain set
        list.AddU32(0x05100132, 1);
        AddF64(list, 0x05100134, 0.001);
      }
      Create(kDriveModuleClasses[k], driveId + 1 + k, driveId,
             (std::string(kDriveModuleNames[k]) + std::to_string(m + 1)).c_str(), list);
    }
  }

  uint32_t TaskOf(uint32_t index) const { return kFirstTask + (taskCount == 2 ? index : 0); }

  void Create(const QbGuid& clsid, uint32_t id, uint32_t parent, const char* name, const InitListBuilder& list) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id, parent,
                                       name, QB_STATE_PREOP, list.Data());
    ASSERT_EQ(r, QB_OK) << name;
    objects.push_back(object);
  }
  IComponentObject* Object(uint32_t id) const {
    for (IComponentObject* o : objects) {
      uint32_t own = 0;
      o->GetObjectId(&own);
      if (own == id) return o;
    }
    return nullptr;
  }

  // Every object to SAFEOP and OP in creation order; then the axes take
  // their drives and the watchers their movers' images.
  void Up() {
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP})
      for (IComponentObject* o : objects) ASSERT_EQ(o->SetObjState(target, &runtime.server, nullptr), QB_OK);
    qbstandin::HarnessConfig config;
    config.mode = mode;
    config.taskCount = taskCount;
    config.seed = seed;
    harness = std::make_unique<qbstandin::Harness>(runtime, config);
    for (uint32_t m = 0; m < kMoverCount; ++m) {
      watchers.push_back(std::make_unique<Watcher>(kWarmUpCycles + 8000));
      void* found = nullptr;
      ASSERT_EQ(runtime.server.GetObjectInterface(kFirstMoverId + m, IID_IAdiImage, &found), QB_OK);
      auto* image = static_cast<IAdiImage*>(found);
      images.push_back(image);
      void* at = nullptr;
      ASSERT_EQ(image->GetImagePtr(sizeof(ServolinInput), 0, 1, &at), QB_OK);
      watchers[m]->input = static_cast<const ServolinInput*>(at);
      ASSERT_EQ(image->GetImagePtr(sizeof(ServolinOutput), 0, 2, &at), QB_OK);
      watchers[m]->output = static_cast<const ServolinOutput*>(at);
      uint64_t cookie = 0;
      ASSERT_EQ(Task(m).AddModule(watchers[m].get(), nullptr, 30, &cookie), QB_OK);
      watcherCookies.push_back(cookie);
    }
  }

  qbstandin::TaskObject& Task(uint32_t mover) { return harness->Task(taskCount == 2 ? mover : 0); }

  // Start-up: the cycles until the unit has placed the movers; then each
  // axis gets the script of its plan from where its mover stands, takes its
  // drive and starts.
  void StartAxes(const std::vector<std::vector<double>>& targets) {
    ASSERT_TRUE(harness->RunCycles(kWarmUpCycles)) << harness->FailureText();
    for (uint32_t m = 0; m < kMoverCount; ++m) {
      Plan plan{watchers[m]->input->ActPosition, targets[m]};
      plans.push_back(plan);
      axes[m]->SetScript(ScriptOf(plan, 0.00025));
      ASSERT_EQ(axes[m]->BindDrive(runtime.server, kFirstDriveId + 0x10 * m), QB_OK);
      ASSERT_EQ(axes[m]->Start(Task(m)), QB_OK);
    }
  }

  // The way down: the axes stop, the watchers leave their tasks, the
  // images are given back, every object goes to INIT in reverse order.
  void Down() {
    for (auto& axis : axes) axis->Stop();
    for (size_t m = 0; m < watcherCookies.size(); ++m) Task(uint32_t(m)).RemoveModule(watcherCookies[m]);
    watcherCookies.clear();
    for (size_t m = 0; m < images.size(); ++m) {
      images[m]->ReleaseImagePtr(const_cast<ServolinInput*>(watchers[m]->input));
      images[m]->ReleaseImagePtr(const_cast<ServolinOutput*>(watchers[m]->output));
      images[m]->Release();
    }
    images.clear();
    harness.reset();
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        uint32_t state = 0;
        (*it)->GetObjState(&state);
        if (state > target) EXPECT_EQ((*it)->SetObjState(target, &runtime.server, nullptr), QB_OK);
      }
    }
    // Children first: a filter holds its drive's registry until it goes.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      IComponentObject* o = *it;
      char name[64] = {};
      o->GetObjectName(name, sizeof name - 1);
      EXPECT_EQ(o->Release(), 0u) << name;
    }
    objects.clear();
    for (size_t m = 0; m < axes.size(); ++m) {
      EXPECT_EQ(axes[m]->Attached(), 0u) << "the drive detached from its axis";
      EXPECT_EQ(axes[m]->ImagePointersHeld(), 0) << "the drive gave its telegrams back";
      EXPECT_EQ(axes[m]->refs.Value(), axisReferences[m]);
      runtime.server.RemoveObject(axes[m]->ObjectId());
    }
    axes.clear();
    if (creator) creator->Release();
    creator = nullptr;
  }

  // The actual position in the status telegram of mover m's axis (10000 per mm).
  double TelegramPosition(uint32_t m) const {
    int32_t raw = 0;
    std::memcpy(&raw, axes[m]->StatusTelegram() + 8, 4);
    return raw / 10000.0;
  }

  // Whether the server log holds a message of QbIoKyr's with this id.
  bool Logged(uint32_t id) const {
    for (const auto& r : runtime.server.serverLogger.entries.Snapshot())
      if (r.id == id) return true;
    return false;
  }

  // Warnings and errors, of the runtime's event logger (the drive's events)
  // and of the server log (QbIoKyr's messages), as "id first-argument".
  std::vector<std::string> ErrorEvents() const {
    std::vector<std::string> found;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.severity >= 2) found.push_back(std::to_string(e.id) + (e.arguments.empty() ? "" : " " + e.arguments[0]));
    for (const auto& r : runtime.server.serverLogger.entries.Snapshot())
      if (r.level >= 0x12) found.push_back(std::to_string(r.id) + " " + r.objectName);
    return found;
  }

  static constexpr uint64_t kWarmUpCycles = 40;

  // After StartAxes: the enable sequence and each move with its rest, the
  // cycles after start-up counted for allocations on every thread.
  void RunScripts() {
    qbstandin::BeginGlobalRegion();
    const bool ran = harness->RunCycles(ScriptLength(plans[0]));
    allocations = qbstandin::EndGlobalRegion();
    ASSERT_TRUE(ran) << harness->FailureText();
  }

  qbstandin::Runtime runtime;
  std::unique_ptr<qbstandin::ModuleLoader> loader;
  IObjectCreator* creator = nullptr;
  std::vector<IComponentObject*> objects;
  std::vector<std::unique_ptr<qbstandin::MotionAxis>> axes;
  std::vector<uint32_t> axisReferences;
  std::vector<std::unique_ptr<Watcher>> watchers;
  std::vector<uint64_t> watcherCookies;
  std::vector<IAdiImage*> images;
  std::vector<Plan> plans;
  std::unique_ptr<qbstandin::Harness> harness;
  qbstandin::HarnessMode mode = qbstandin::HarnessMode::SingleTask;
  uint64_t seed = 1;
  uint32_t taskCount = 1;
  int64_t blocksBeforeLoad = 0;
  uint64_t allocations = 0;
};

}  // namespace chaintest
