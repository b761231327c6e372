// A processing unit in a stand-in runtime, as the module makes it: the
// module-wide unit registry exists, the detection and teaching objects come
// from the installed creators, and the children the Repository creates come
// from a recording class factory at the runtime's object server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/KyrProcessingUnit.h"
#include "core/NeighbourInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "core/fakes/CurrentTablesFake.h"
#include "core/fakes/RegistrationFakes.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"

namespace coretest {

using namespace QbIoKyr;

inline constexpr NeighbourCreators kDetectionAndTeachingCreators{
    &MoverDetection::Create, &MoverIdDetection::Create, &TeachingDataFile::Create, &TeachingProcedure::Create};

inline constexpr uint32_t kUnitId = 0x03010010;
inline constexpr uint32_t kAuxiliaryTask = 0x02010030;

// The runtime's object server with some of its interfaces hidden, as a
// runtime without them would be.
class FilteringServer final : public IObjectServer {
 public:
  explicit FilteringServer(IObjectServer& inner) : inner_(inner) {}
  bool hideServerLog = false;
  bool hideCreator = false;

  uint32_t AddRef() override { return inner_.AddRef(); }
  uint32_t Release() override { return inner_.Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if ((hideServerLog && iid == IID_IServerLogger) || (hideCreator && iid == IID_IObjectCreator)) {
      *out = nullptr;
      return QB_E_NOINTERFACE;
    }
    if (iid == IID_IObjectServer || iid == IID_IBaseInterface) {
      AddRef();
      *out = static_cast<IObjectServer*>(this);
      return QB_OK;
    }
    return inner_.QueryInterface(iid, out);
  }
  QbResult RegisterClass(const QbGuid& c, IClassFactory* f) override { return inner_.RegisterClass(c, f); }
  QbResult UnregisterClass(const QbGuid& c) override { return inner_.UnregisterClass(c); }
  QbResult CreateServiceObject(const QbGuid& c, const QbGuid& i, void** o) override {
    return inner_.CreateServiceObject(c, i, o);
  }
  QbResult AddObject(uint32_t id, IBaseInterface* o) override { return inner_.AddObject(id, o); }
  QbResult AssignObjectId(uint32_t* id) override { return inner_.AssignObjectId(id); }
  QbResult HasObject(uint32_t id) override { return inner_.HasObject(id); }
  QbResult GetObjectCount(uint32_t* n) override { return inner_.GetObjectCount(n); }
  QbResult GetObjectInterface(uint32_t id, const QbGuid& i, void** o) override {
    return inner_.GetObjectInterface(id, i, o);
  }
  QbResult FindObjectByName(const char* n, uint32_t* id) override { return inner_.FindObjectByName(n, id); }
  QbResult GetObjectName(uint32_t id, char* b, uint32_t s) override { return inner_.GetObjectName(id, b, s); }
  QbResult GetObjectParentId(uint32_t id, uint32_t* p) override { return inner_.GetObjectParentId(id, p); }
  QbResult RemoveObject(uint32_t id) override { return inner_.RemoveObject(id); }
  QbResult GetTargetPath(char* b, uint32_t s) override { return inner_.GetTargetPath(b, s); }
  QbResult Trace(uint32_t level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    const QbResult r = inner_.TraceV(level, format, args);
    va_end(args);
    return r;
  }
  QbResult TraceText(uint32_t level, const char* text) override { return inner_.TraceText(level, text); }
  QbResult TraceV(uint32_t level, const char* format, va_list args) override {
    return inner_.TraceV(level, format, args);
  }

 private:
  IObjectServer& inner_;
};

class UnitWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kDetectionAndTeachingCreators);
    factory.RegisterAt(runtime.server);
  }
  void TearDown() override {
    if (unit) {
      uint32_t state = 0;
      unit->GetObjState(&state);
      if (state == QB_STATE_OP) unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr);
      unit->SetObjState(QB_STATE_INIT, nullptr, nullptr);
      unit->Release();
      unit = nullptr;
    }
    factory.UnregisterAt(runtime.server);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }

  // A unit with one reference, as the runtime holds it.
  KyrProcessingUnit* MakeUnit(const char* name = "Kyr1", uint32_t objectId = kUnitId) {
    unit = NewComponentObject<KyrProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName(name);
    unit->SetObjectId(objectId);
    return unit;
  }

  // A start-up needs a processing line: the auxiliary task's, which the
  // unit makes in INIT->PREOP (before it, in INIT).
  void GiveAuxiliaryLine(uint32_t taskObjectId = kAuxiliaryTask) {
    const uint32_t id = taskObjectId;
    ASSERT_EQ(unit->SetObjPara(0x03002061, sizeof id, &id, 0), QB_OK);
  }

  QbResult ToPreop(IObjectServer* server = nullptr) {
    return unit->SetObjState(QB_STATE_PREOP, server ? server : &runtime.server, nullptr);
  }

  bool Traced(uint32_t level, const std::string& text) {
    for (const auto& t : runtime.server.traces.Snapshot())
      if (t.level == level && t.text == text) return true;
    return false;
  }

  qbstandin::Runtime runtime;
  FakeCurrentTables tables;
  // Outlives the unit, which may still hold it.
  FilteringServer filtering{runtime.server};
  ChildFactory factory;
  KyrProcessingUnit* unit = nullptr;
};

}  // namespace coretest
