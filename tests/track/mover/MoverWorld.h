// Movers under a processing unit in a stand-in runtime, with their rows in
// the unit's mover table, the modules of a test track with real mover lists
// and the modules' component objects, and a controller that the movers find
// by its id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "core/fakes/UnitWorld.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"
#include "signals/MoverList.h"
#include "track/Mover.h"
#include "track/MoverControllerInterface.h"
#include "track/OwnedInterface.h"

namespace movertest {

using namespace QbIoKyr;
using Core::Mover;
using Core::MoverBase;
using objtest::InitListBuilder;

inline constexpr uint32_t kTaskId = 0x02010010;
inline constexpr uint32_t kTrackId = 0x03040001;
inline constexpr uint32_t kControllerId = 0x03060001;
inline constexpr double kModuleLength = 250.0;

inline uint32_t RefsOf(IBaseInterface* object) {
  const uint32_t count = object->AddRef() - 1;
  object->Release();
  return count;
}

// A motor module with a mover list of its own.
class ListModule final : public coretest::FakeMotorModule {
 public:
  explicit ListModule(uint32_t id) { objectId = id; }
  MoverList* GetMoverList() override { return &list; }
  double GetLength() override { return kModuleLength; }
  double GetValue107() override { return 3.7; }
  double GetValue108() override { return 12.0; }

  std::vector<MoverInterface*> Listed() {
    MoverInterface* entries[16] = {};
    const uint32_t n = list.CopyEntries(entries, 16);
    return std::vector<MoverInterface*>(entries, entries + (n < 16 ? n : 16));
  }

  MoverList list{MoverList::kStandardCapacity};
};

// The component object of a module, at the object server under the
// module's id: it answers the values a mover passes through, and hands out
// the storage of those that have one.
class ModuleObject final : public DataAreaObjectBase {
 public:
  ModuleObject() : DataAreaObjectBase(QbMakeGuid("{5D0C5E1A-93B1-4C1F-8D2A-7E6F40A1B2C3}")) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IParameterPointer) return AnswerInterface(&pointer_, out);
    return QB_DEV_NOIFACE;
  }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    uint32_t n = 0;
    void* value = Value(pid, n);
    if (!value) return QB_DEV_UNKNOWNPARA;
    if (size != n) {
      size = n;
      return QB_DEV_SIZE;
    }
    std::memcpy(data, value, n);
    return QB_OK;
  }
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override {
    if (pid == 102 || pid == 103) return QB_DEV_UNKNOWNPARA;
    uint32_t n = 0;
    void* value = Value(pid, n);
    if (!value) return QB_DEV_UNKNOWNPARA;
    return ParameterStoragePointer(value, n, size, out);
  }

  uint32_t v102 = 0x1020, v103 = 0x1030, v112 = 0x1120, v113 = 0x1130;
  uint16_t v135 = 0x135, v136 = 0x136;
  uint8_t v137[6] = {1, 3, 7, 0x13, 0x37, 0xFF};

 private:
  void* Value(uint32_t pid, uint32_t& n) {
    switch (pid) {
      case 102: n = 4; return &v102;
      case 103: n = 4; return &v103;
      case 112: n = 4; return &v112;
      case 113: n = 4; return &v113;
      case 135: n = 2; return &v135;
      case 136: n = 2; return &v136;
      case 137: n = 6; return v137;
      default: return nullptr;
    }
  }
  ParameterPointerAdapter<ModuleObject> pointer_{*this};
};

// A controller object: it answers IMoverController, keeps the movers that
// attach to it and answers the event code set here.
class TestController final : public ObjectBase, public MoverControllerInterface {
 public:
  TestController() : ObjectBase(QbMakeGuid("{6E1D6F2B-A4C2-4D30-9E3B-8F7051B2C3D4}")) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IMoverController && answersController) return AnswerInterface(&controller_, out);
    return QB_DEV_NOIFACE;
  }
  QbResult AttachMover(IMover* mover, uint32_t value) override {
    attached.push_back({mover, value});
    return attachResult;
  }
  uint16_t GetEventCode() override { return eventCode; }
  double GetPositionError() override { return positionError; }

  struct Attachment {
    IMover* mover;
    uint32_t value;
  };
  std::vector<Attachment> attached;
  QbResult attachResult = QB_OK;
  uint16_t eventCode = 0;
  double positionError = 0.0;
  bool answersController = true;
  QbResult getObjectResult = QB_OK;

 private:
  class ControllerImpl final : public OwnedInterface<IMoverController, TestController> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(MoverControllerInterface** out) override {
      if (!out) return QB_E_POINTER;
      *out = QbSucceeded(owner_.getObjectResult) ? &owner_ : nullptr;
      return owner_.getObjectResult;
    }
  };
  ControllerImpl controller_{*this};
};

// A placement on module index `module` of the test track, part position p
// (the track position is the same: one part from 0).
inline MoverPositionState StateAt(uint32_t module, double p, uint32_t partId = 0x03030001) {
  MoverPositionState state;
  state.trackId = kTrackId;
  state.currentModuleIndex = module;
  state.neighbourModuleIndex = module;
  state.partModuleIndex = module;
  state.partPosition = p;
  state.trackPosition = p;
  state.current.position = p - module * kModuleLength;
  state.partInfo.partObjectId = partId;
  state.partInfo.partLength = 3 * kModuleLength;
  state.valid = 1;
  return state;
}

class MoverWorld : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
    ASSERT_EQ(ToPreop(), QB_OK);
    access = unit;
    topology.trackId = kTrackId;
    topology.length = 3 * kModuleLength;
    for (ListModule& module : modules) topology.modules.push_back(&module);
    for (uint32_t i = 0; i < 3; ++i) {
      moduleObjects[i] = NewComponentObject<ModuleObject>();
      moduleObjects[i]->AddRef();
      ASSERT_EQ(runtime.server.AddObject(modules[i].objectId, static_cast<IComponentObject*>(moduleObjects[i])),
                QB_OK);
    }
    access->GetRegistry()->AddTrack(&topology);
  }
  void TearDown() override {
    for (Mover*& mover : movers) Finish(mover);
    movers.clear();
    if (controller) {
      runtime.server.RemoveObject(kControllerId);
      EXPECT_EQ(controller->Release(), 0u);
    }
    for (uint32_t i = 0; i < 3; ++i) {
      if (!moduleObjects[i]) continue;
      runtime.server.RemoveObject(modules[i].objectId);
      EXPECT_EQ(moduleObjects[i]->Release(), 0u);
    }
    UnitWorld::TearDown();
  }

  // A controller at the server under kControllerId.
  TestController* AddController() {
    controller = NewComponentObject<TestController>();
    controller->AddRef();
    EXPECT_EQ(runtime.server.AddObject(kControllerId, static_cast<IComponentObject*>(controller)), QB_OK);
    return controller;
  }

  // A mover in INIT, one reference held here.
  Mover* NewMover(uint32_t id, const char* name, uint32_t parentId = coretest::kUnitId) {
    Mover* mover = NewComponentObject<Mover>();
    mover->AddRef();
    mover->SetObjectId(id);
    mover->SetObjectName(name);
    mover->SetParentId(parentId);
    movers.push_back(mover);
    return mover;
  }

  // A mover of kTaskId in PREOP under the unit.
  Mover* MakeMover(uint32_t id, const char* name, InitListBuilder list = InitListBuilder()) {
    list.AddU32(Core::MoverPid::TaskObjectId, kTaskId);
    Mover* mover = NewMover(id, name);
    EXPECT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK) << name;
    return mover;
  }

  // What the unit's PREOP->SAFEOP does for the movers: one row each.
  void BindRows() { access->GetMoverTable()->Initialize(access->GetRegistry()); }

  KyrConfigBlock& Config() { return *access->GetConfig(); }
  MoverTable& Table() { return *access->GetMoverTable(); }

  QbResult MoveTo(Mover* mover, uint32_t state) { return mover->SetObjState(state, &runtime.server, nullptr); }
  // Up one state at a time, as the runtime moves objects.
  QbResult ToOp(Mover* mover) {
    const QbResult r = MoveTo(mover, QB_STATE_SAFEOP);
    return QbFailed(r) ? r : MoveTo(mover, QB_STATE_OP);
  }

  void Finish(Mover*& mover) {
    if (!mover) return;
    uint32_t state = 0;
    mover->GetObjState(&state);
    if (state == QB_STATE_OP) {
      EXPECT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
    }
    EXPECT_EQ(MoveTo(mover, QB_STATE_INIT), QB_OK);
    EXPECT_EQ(mover->Release(), 0u);
    mover = nullptr;
  }

  std::vector<uint32_t> EventIds() const {
    std::vector<uint32_t> ids;
    for (const auto& event : runtime.eventLogger.events.Snapshot()) ids.push_back(event.id);
    return ids;
  }
  std::vector<std::string> EventArguments(size_t index) const {
    const auto events = runtime.eventLogger.events.Snapshot();
    return index < events.size() ? events[index].arguments : std::vector<std::string>{};
  }

  ProcessingUnitAccess* access = nullptr;
  ListModule modules[3] = {ListModule(0x03050001), ListModule(0x03050002), ListModule(0x03050003)};
  ModuleObject* moduleObjects[3] = {};
  coretest::FakeTrackTopology topology;
  TestController* controller = nullptr;
  std::vector<Mover*> movers;
};

// Reads and writes of a mover's parameters as the runtime makes them.
template <typename T>
QbResult Read(IComponentObject* object, uint32_t pid, T& value, uint32_t size = sizeof(T)) {
  void* data = &value;
  return object->GetObjPara(pid, size, data, 0);
}
template <typename T>
QbResult Write(IComponentObject* object, uint32_t pid, const T& value, uint32_t size = sizeof(T)) {
  return object->SetObjPara(pid, size, &value, 0);
}

}  // namespace movertest
