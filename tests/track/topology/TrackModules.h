// Modules of a known length, gap and hand-over margins, reached through a
// module handle as a part takes them, and parts made of them: what the
// tests and benchmarks of the topology, the part and the track build tracks
// from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/TrackRecords.h"
#include "core/fakes/FakeMotorModule.h"
#include "framework/object/ObjectMemory.h"
#include "track/Part.h"
#include "track/TrackTopology.h"

namespace topologytest {

using namespace QbIoKyr;

// A module on the track: length, gap before it (GetColumn16), margins,
// position index, and what the part hands it.
class TrackModule final : public coretest::FakeMotorModule {
 public:
  double length = 250.0;
  double gap = 0.0;
  double lowerMargin = 10.0;
  double upperMargin = 10.0;
  // The weight factors of a target's position (0: no ramp).
  double scaling = 0.0;
  ObjectLogger* reportLogger = nullptr;
  uint32_t loggerHandOvers = 0;

  double GetLength() override { return length; }
  double GetColumn16() override { return gap; }
  double GetLowerMargin() override { return lowerMargin; }
  double GetUpperMargin() override { return upperMargin; }
  bool IsPositionOnModule(double p) override { return -lowerMargin < p && p < length + upperMargin; }
  double GetScaling() override { return scaling; }
  double GetInverseScaling() override { return scaling != 0.0 ? 1.0 / scaling : 0.0; }
  void SetReportLogger(ObjectLogger* logger) override {
    reportLogger = logger;
    ++loggerHandOvers;
  }
  const char* GetObjectName() override { return "Module"; }
};

// The handle a module registers with, also its object interface (whose id
// is the module's); its identity is its own unless set.
class TrackModuleHandle final : public IModuleHandle, public IComponentObject {
 public:
  explicit TrackModuleHandle(IMotorModule* m) : module(m) {}

  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface && identity) return identity->QueryInterface(iid, out);
    if (iid == IID_IBaseInterface || iid == IID_IModuleHandle) {
      AddRef();
      *out = static_cast<IModuleHandle*>(this);
      return QB_OK;
    }
    if (iid == IID_IComponentObject && module) {
      AddRef();
      *out = static_cast<IComponentObject*>(this);
      return QB_OK;
    }
    return QB_DEV_NOIFACE;
  }
  uint32_t Release() override { return --refs; }
  QbResult GetMotorModule(IMotorModule** out) override {
    if (!out) return QB_E_POINTER;
    *out = module;
    return module ? QB_OK : QB_E_NOTIMPL;
  }
  QbResult QueryPositionIndex(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryTaskObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryDriveObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryEncoderObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult LinkPart(IPart*) override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = module->GetObjectId();
    return QB_OK;
  }
  QbResult GetObjectName(char*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectId(uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectName(const char*) override { return QB_E_NOTIMPL; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_E_NOTIMPL; }
  QbResult GetObjState(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult GetParentId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult SetParentId(uint32_t) override { return QB_E_NOTIMPL; }
  void Destroy(uint32_t) override {}

  IMotorModule* module;
  uint32_t refs = 1;
  IBaseInterface* identity = nullptr;
};

// A mover as mover detection lists it: its position state.
class CandidateMover final : public MoverInterface {
 public:
  MoverPositionState state;
  bool bound = true;

  uint32_t GetTaskObjectId() override { return 0; }
  uint32_t GetDetectedId() override { return 0; }
  void BindRow(MoverHandle*) override {}
  uint32_t GetObjectId() override { return 0; }
  double GetActPosition() override { return state.trackPosition; }
  MoverPositionState* GetPositionState() override { return bound ? &state : nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  OnaTarget* GetOnaTarget() override { return nullptr; }
};

struct ModuleSpec {
  double length;
  double gap;
};

struct PartSpec {
  uint32_t objectId;
  float startExtension;
  float endExtension;
  std::vector<ModuleSpec> modules;
};

// Parts in INIT with their modules, as a topology takes them; everything
// lives until the fixture goes.
class PartBuilder {
 public:
  ~PartBuilder() {
    for (Core::Part* part : parts_) part->Release();
  }

  // Null when the part does not take its extensions or a module.
  Core::Part* Make(const PartSpec& spec) {
    auto* part = NewComponentObject<Core::Part>();
    part->AddRef();
    parts_.push_back(part);
    part->SetObjectId(spec.objectId);
    part->SetObjectName("Part");
    bool taken = part->SetObjPara(Core::kPidPartStartExtension, 4, &spec.startExtension, 0) == QB_OK;
    taken = part->SetObjPara(Core::kPidPartEndExtension, 4, &spec.endExtension, 0) == QB_OK && taken;
    for (const ModuleSpec& m : spec.modules) {
      auto module = std::make_unique<TrackModule>();
      module->length = m.length;
      module->gap = m.gap;
      module->objectId = nextModuleId_++;
      module->positionIndex = static_cast<uint32_t>(modules_.size());
      auto handle = std::make_unique<TrackModuleHandle>(module.get());
      taken = part->AddModule(handle.get()) == QB_OK && taken;
      modules_.push_back(std::move(module));
      handles_.push_back(std::move(handle));
    }
    return taken ? part : nullptr;
  }

  TrackModule& ModuleNumber(size_t i) { return *modules_[i]; }
  size_t ModuleCount() const { return modules_.size(); }

 private:
  uint32_t nextModuleId_ = 0x05010001;
  std::vector<std::unique_ptr<TrackModule>> modules_;
  std::vector<std::unique_ptr<TrackModuleHandle>> handles_;
  std::vector<Core::Part*> parts_;
};

}  // namespace topologytest
