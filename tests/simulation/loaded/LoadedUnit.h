// A processing unit in operating mode 2 built in this process over the
// loaded QbIoKyr.qmx, the way the host builds configs/placed-track.json: the
// unit, one closed part of standard modules under it, a track over the
// part and movers placed 375 mm apart, each module and mover on one of the
// tasks (modules and movers split into equal runs, the first run on the
// first task). Every object is made by the runtime's object creator with
// its init list and taken up and down in creation order (down in reverse).
// The unit makes its own simulation object, or a configured one is made
// ahead of the unit. Used by the loaded tests and the benchmark of the
// unit's cycle, so nothing here reports to a test framework: failures come
// back as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ServolinImages.h"
#include "framework/object/InitListBuilder.h"
#include "harness/Harness.h"
#include "loader/ModuleLoader.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace loadedtest {

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

struct UnitShape {
  uint32_t modules = 6;
  uint32_t movers = 4;
  uint32_t tasks = 2;
  bool configuredSimulation = false;
  // The first module's class when not the others' (standard 15-coil modules).
  const char* firstModuleClass = nullptr;
};

class LoadedUnit {
 public:
  static constexpr uint32_t kFirstTask = 0x02010010;
  static constexpr uint32_t kSimulationId = 0x03090001;
  static constexpr uint32_t kUnitId = 0x03010010;
  static constexpr uint32_t kPartId = 0x05000001;
  static constexpr uint32_t kFirstModuleId = 0x05010001;
  static constexpr uint32_t kTrackId = 0x05030001;
  static constexpr uint32_t kFirstMoverId = 0x03070001;

  LoadedUnit() = default;
  LoadedUnit(const LoadedUnit&) = delete;
  LoadedUnit& operator=(const LoadedUnit&) = delete;
  ~LoadedUnit() {
    Down();
    loader_.reset();
  }

  // Loads the module file and makes the objects in PREOP; empty when it worked.
  std::string Build(const UnitShape& shape) {
    std::string failed = Load(shape);
    return failed.empty() ? MakeObjects() : failed;
  }
  // The two halves of Build: between them the runtime's classes can be
  // scripted.
  std::string Load(const UnitShape& shape) {
    shape_ = shape;
    loader_ = std::make_unique<qbstandin::ModuleLoader>(runtime);
    std::string error;
    module_ = loader_->Load(qbstandin::DefaultModuleDir() + "/QbIoKyr.qmx", &error);
    if (!module_) return "QbIoKyr.qmx not loaded: " + error;
    runtime.files.SetTargetDirectory(QB_HOST_TARGET_DIR);
    for (uint32_t t = 0; t < shape.tasks; ++t) {
      qbstandin::TaskSettings settings;
      settings.objectId = kFirstTask + t;
      settings.name = "Task" + std::to_string(t + 1);
      settings.cycleTimeNs = 250000;
      settings.cpuId = t + 1;
      if (!runtime.CreateTask(settings)) return "task not made";
    }
    if (QbFailed(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator_))))
      return "no object creator";
    return {};
  }
  std::string MakeObjects() {
    const UnitShape& shape = shape_;
    std::string failed;
    if (shape.configuredSimulation) failed += Create("KyrSimulation", kSimulationId, 0, "Sim1", {});
    objtest::InitListBuilder unit;
    unit.AddU32(0x0308022C, 2);  // operating mode 2: simulated module I/O
    const uint8_t no = 0, yes = 1;
    unit.Add(0x030802E3, &no, 1);                        // no teaching
    unit.AddU32(0x03080280, 815).AddU32(0x0308027F, 1);  // seed, fixed
    const double spacing = 375.0;
    unit.Add(0x0308022E, &spacing, sizeof spacing);
    failed += Create("KyrProcessingUnit", kUnitId, 0, "Kyr1", unit);
    failed += Create("Part", kPartId, kUnitId, "Part1", {});
    for (uint32_t k = 0; k < shape.modules; ++k) {
      objtest::InitListBuilder module;
      module.AddU32(0x00000006, k).AddU32(0x03002060, TaskOf(k, shape.modules));
      const char* moduleClass = k == 0 && shape.firstModuleClass ? shape.firstModuleClass
                                                                 : "StandardModule<QbIoKyr::Core::MT0002_TypeInfo>";
      failed += Create(moduleClass, kFirstModuleId + k, kPartId,
                       ("Module" + std::to_string(k + 1)).c_str(), module);
    }
    objtest::InitListBuilder track;
    const uint32_t partConfig[2] = {kPartId, 1};
    track.Add(0x03080204, partConfig, sizeof partConfig).Add(0x0308021D, &yes, 1).Add(0x03080226, &yes, 1);
    failed += Create("KyrTrack", kTrackId, kUnitId, "Track1", track);
    for (uint32_t m = 0; m < shape.movers; ++m) {
      objtest::InitListBuilder mover;
      mover.AddU32(0x03002060, TaskOf(m, shape.movers));
      failed += Create("Mover", kFirstMoverId + m, kUnitId, ("Mover" + std::to_string(m + 1)).c_str(), mover);
    }
    return failed;
  }

  // Every object to SAFEOP, then OP; the harness over the tasks.
  std::string Up(qbstandin::HarnessMode mode = qbstandin::HarnessMode::LockStep, uint64_t seed = 1) {
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP})
      for (const Made& o : objects_) {
        const QbResult r = o.object->SetObjState(target, &runtime.server, nullptr);
        if (QbFailed(r)) return o.name + " refused state " + std::to_string(target) + ": " + Hex(r);
      }
    qbstandin::HarnessConfig config;
    config.mode = mode;
    config.taskCount = shape_.tasks;
    config.seed = seed;
    harness = std::make_unique<qbstandin::Harness>(runtime, config);
    for (uint32_t m = 0; m < shape_.movers; ++m) {
      void* found = nullptr;
      if (QbFailed(runtime.server.GetObjectInterface(kFirstMoverId + m, IID_IAdiImage, &found)))
        return "no image of mover " + std::to_string(m + 1);
      auto* image = static_cast<IAdiImage*>(found);
      images_.push_back(image);
      void* in = nullptr;
      void* out = nullptr;
      if (QbFailed(image->GetImagePtr(sizeof(QbIoKyr::ServolinInput), 0, 1, &in)) ||
          QbFailed(image->GetImagePtr(sizeof(QbIoKyr::ServolinOutput), 0, 2, &out)))
        return "no image pointers of mover " + std::to_string(m + 1);
      inputs.push_back(static_cast<const QbIoKyr::ServolinInput*>(in));
      outputs.push_back(static_cast<QbIoKyr::ServolinOutput*>(out));
    }
    return {};
  }

  // After the start-up cycles: each mover enabled where it stands (control
  // words 6, 7, 15 ten cycles apart, as its drive would) with a set current,
  // so that every mover's request reaches the coils under it.
  std::string EnableMovers(double current_A) {
    if (!harness->RunCycles(100)) return "start-up cycles failed: " + harness->FailureText();
    for (uint16_t control : {uint16_t(6), uint16_t(7), uint16_t(15)}) {
      for (uint32_t m = 0; m < outputs.size(); ++m) {
        outputs[m]->SetPosition = inputs[m]->ActPosition;
        outputs[m]->SetComPosition = inputs[m]->ActPosition;
        outputs[m]->SetCurrent = current_A;
        outputs[m]->Control = control;
      }
      if (!harness->RunCycles(10)) return "enable cycles failed: " + harness->FailureText();
    }
    return {};
  }

  // The way down: the images given back, the harness gone, every object to
  // INIT in reverse order and released. The failures as text.
  std::string Down() {
    std::string failed;
    for (size_t m = 0; m < images_.size(); ++m) {
      images_[m]->ReleaseImagePtr(const_cast<QbIoKyr::ServolinInput*>(inputs[m]));
      images_[m]->ReleaseImagePtr(outputs[m]);
      images_[m]->Release();
    }
    images_.clear();
    inputs.clear();
    outputs.clear();
    harness.reset();
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
      for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        uint32_t state = 0;
        it->object->GetObjState(&state);
        if (state > target && QbFailed(it->object->SetObjState(target, &runtime.server, nullptr)))
          failed += it->name + " did not leave state " + std::to_string(state) + "; ";
      }
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
      if (it->object->Release() != 0) failed += it->name + " still referenced; ";
    objects_.clear();
    if (creator_) creator_->Release();
    creator_ = nullptr;
    return failed;
  }

  IComponentObject* Object(uint32_t id) const {
    for (const Made& o : objects_) {
      uint32_t own = 0;
      o.object->GetObjectId(&own);
      if (own == id) return o.object;
    }
    return nullptr;
  }
  // An object of the server by name, with a reference; null when none.
  IComponentObject* Named(const char* name) {
    uint32_t id = 0;
    void* found = nullptr;
    if (QbFailed(runtime.server.FindObjectByName(name, &id)) ||
        QbFailed(runtime.server.GetObjectInterface(id, IID_IComponentObject, &found)))
      return nullptr;
    return static_cast<IComponentObject*>(found);
  }
  // A coil array of a module's simulated object (area 0 actual, 1 set
  // counts, 3 load percent), read as a parameter with the clipping rule:
  // as many values as the object has coils.
  static std::vector<int32_t> CoilArea(IComponentObject* object, uint32_t area) {
    uint8_t buffer[512] = {};
    void* data = buffer;
    uint32_t size = sizeof buffer;
    if (!object || QbFailed(object->GetObjPara(0x80000000u | (area << 24), size, data, 0))) return {};
    std::vector<int32_t> values;
    if (area == 3) {
      for (uint32_t i = 0; i < size; ++i) values.push_back(buffer[i]);
    } else {
      for (uint32_t i = 0; i + 1 < size; i += 2) {
        int16_t v;
        std::memcpy(&v, buffer + i, 2);
        values.push_back(v);
      }
    }
    return values;
  }
  const QbGuid* ClassOf(const char* name) const {
    const qbstandin::ModuleClass* c = module_ ? module_->FindClass(name) : nullptr;
    return c ? &c->clsid : nullptr;
  }

  qbstandin::Runtime runtime;
  std::unique_ptr<qbstandin::Harness> harness;
  std::vector<const QbIoKyr::ServolinInput*> inputs;
  std::vector<QbIoKyr::ServolinOutput*> outputs;

 private:
  struct Made {
    IComponentObject* object;
    std::string name;
  };

  static std::string Hex(QbResult r) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", uint32_t(r));
    return text;
  }
  uint32_t TaskOf(uint32_t index, uint32_t count) const {
    const uint32_t run = (count + shape_.tasks - 1) / shape_.tasks;
    return kFirstTask + index / run;
  }
  std::string Create(const char* className, uint32_t id, uint32_t parent, const char* name,
                     const objtest::InitListBuilder& list) {
    const QbGuid* clsid = ClassOf(className);
    if (!clsid) return std::string("no class ") + className + "; ";
    IComponentObject* object = nullptr;
    const QbResult r = creator_->Create(*clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id, parent,
                                        name, QB_STATE_PREOP, list.Data());
    if (QbFailed(r) || !object) return std::string(name) + " not made: " + Hex(r) + "; ";
    objects_.push_back({object, name});
    return {};
  }

  UnitShape shape_;
  std::unique_ptr<qbstandin::ModuleLoader> loader_;
  qbstandin::LoadedModule* module_ = nullptr;
  IObjectCreator* creator_ = nullptr;
  std::vector<Made> objects_;
  std::vector<IAdiImage*> images_;
};

}  // namespace loadedtest
