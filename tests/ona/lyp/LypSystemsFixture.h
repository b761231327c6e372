// The LYP systems over a registry as the processing unit's start-up fills
// it: LYP modules (types 16 and 17) and standard modules, movers, a LYP
// controller for the settings and base-unit interfaces, the module and
// mover tables built from them, and the debug messages captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "common/DriverFakes.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypCommandSystem.h"
#include "ona/LypController.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"
#include "server/Runtime.h"
#include "track/Part.h"

namespace lyptest {

using namespace QbIoKyr;
using Core::QbCom::LypBaseUnitInterface;
using Core::QbCom::LypController;

// A module of the given type code that takes the LYP record (kind 3).
class FakeLypModule final : public coretest::FakeMotorModule {
 public:
  FakeLypModule(uint32_t type, uint32_t task) : typeCode(type) { taskObjectId = task; }
  uint32_t typeCode;
  uint32_t capacity = 8;
  // Set by AttachRecord and owned by the module system: after DestroySystems it is stale until the
  // next start-up attaches a new one.
  LypModuleInternal* record = nullptr;
  uint32_t attachments = 0;

  uint32_t GetTypeCode() override { return typeCode; }
  // In millimetres. The second of the module's two antennas is therefore expected from 125 to 250.
  double GetLength() override { return 250.0; }
  uint32_t GetMoverListCapacity() override { return capacity; }
  void* GetLink(uint32_t kind) override { return kind == 3 ? record : nullptr; }
  // Links both ways: the module keeps the record, and the record learns its module. Another kind
  // or a null record is refused with nothing changed.
  bool AttachRecord(uint32_t kind, void* r) override {
    if (kind != 3 || !r) return false;
    record = static_cast<LypModuleInternal*>(r);
    record->module = this;
    ++attachments;
    return true;
  }
};

inline constexpr uint32_t kTask1 = 0x02010010;
inline constexpr uint32_t kTask2 = 0x02010020;

// A test writes its settings and adds its objects, then calls BuildTables and StartUp in this
// order. The system pointers stay null until their step is reached.
class LypSystemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new object starts without a counted reference. AddRef takes the fixture's own, and the
    // Release in TearDown must bring the count to 0.
    controller = NewComponentObject<LypController>();
    controller->AddRef();
    controller->SetObjectName("LypController1");
    // Found by the interfaces that go to OP under it.
    ASSERT_EQ(runtime.server.AddObject(kControllerObjectId, static_cast<IComponentObject*>(controller)), QB_OK);
    registry.SetLogger(&logger);
    // The registry gets a pointer to the controller's settings, so what Set writes later in the
    // test is still seen by StartUp.
    registry.lypSettings = controller->GetSettings();
  }
  // The systems go first: they hold references to the interfaces, whose Release could not reach 0
  // otherwise. The controller outlasts the interfaces, because they were registered at it.
  void TearDown() override {
    DestroySystems();
    registry.Clear();
    for (LypBaseUnitInterface* unit : units) {
      uint32_t state = 0;
      unit->GetObjState(&state);
      if (state == QB_STATE_OP) unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      unit->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(unit->Release(), 0u);
    }
    runtime.server.RemoveObject(kControllerObjectId);
    for (Core::Part* part : parts) part->Release();
    EXPECT_EQ(controller->Release(), 0u);
  }

  // The registry is given a plain pointer. Each fake has its own allocation, so its address and
  // the returned reference survive the growth of the vector. The order of the calls decides the
  // module's index.
  FakeLypModule& AddModule(uint32_t type, uint32_t task) {
    modules.push_back(std::make_unique<FakeLypModule>(type, task));
    registry.AddModule(modules.back().get());
    return *modules.back();
  }
  coretest::FakeMover& AddMover(uint32_t objectId, uint32_t task = kTask1) {
    movers.push_back(std::make_unique<coretest::FakeMover>());
    movers.back()->objectId = objectId;
    movers.back()->taskObjectId = task;
    registry.AddMover(movers.back().get());
    return *movers.back();
  }
  // Task, mover id and priority are in place before the interface is registered. A mover id of 0,
  // or one that no mover has, leaves the unit without a row (0xFFFF) after the start-up.
  LypBaseUnitInterface* AddUnit(uint32_t task, uint32_t moverId, uint16_t priority = 0) {
    LypBaseUnitInterface* unit = NewComponentObject<LypBaseUnitInterface>();
    unit->AddRef();
    unit->SetObjectName(("Unit" + std::to_string(units.size() + 1)).c_str());
    EXPECT_EQ(unit->SetObjPara(0x03002060, 4, &task, 0), QB_OK);
    EXPECT_EQ(unit->SetObjPara(0x0308034B, 4, &moverId, 0), QB_OK);
    EXPECT_EQ(unit->SetObjPara(0x0308050D, 2, &priority, 0), QB_OK);
    units.push_back(unit);
    registry.AddBaseUnit(static_cast<ILypBaseUnit*>(unit));
    return unit;
  }
  // The interface through PREOP (registered at the controller) to OP.
  void ToOp(LypBaseUnitInterface* unit, uint32_t objectId) {
    // The parent id leads the interface to the controller that SetUp added at the server, so it is
    // set before the step to PREOP.
    unit->SetObjectId(objectId);
    unit->SetParentId(kControllerObjectId);
    for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP})
      ASSERT_EQ(unit->SetObjState(state, &runtime.server, nullptr), QB_OK) << state;
  }
  // A part of the track model listing the given modules in this order.
  void AddPart(std::vector<FakeLypModule*> members) {
    // Part::AddModule takes handles, not modules. The fixture owns the handles and keeps a
    // reference to the part until TearDown.
    Core::Part* part = NewComponentObject<Core::Part>();
    part->AddRef();
    for (FakeLypModule* m : members) {
      handles.push_back(std::make_unique<drivertest::FakeModuleHandle>());
      handles.back()->motor = m;
      EXPECT_EQ(part->AddModule(handles.back().get()), QB_OK);
    }
    parts.push_back(part);
    registry.parts.PushBack(static_cast<PartInterface*>(part));
  }
  template <typename T>
  void Set(uint32_t pid, T value) {
    ASSERT_EQ(controller->SetObjPara(pid, sizeof value, &value, 0), QB_OK);
  }

  // Works on what the registry holds at this moment, so it comes after the last Add call, and once
  // more before a second start-up.
  void BuildTables() {
    moduleTable.Initialize(&registry);
    moverTable.Initialize(&registry);
  }

  // The steps in their order, as the Repository runs them; the first
  // failure ends them.
  QbResult StartUp() {
    // Each pointer is stored before its Initialize runs: a system that fails can still be queried
    // and is destroyed in TearDown, while those after it stay null.
    QbResult r = (moduleSystem = static_cast<LypModuleSystem*>(LypModuleSystem::Create()))->Initialize(&registry);
    if (QbFailed(r)) return r;
    r = (antennas = static_cast<LypAntennaSubSystem*>(LypAntennaSubSystem::Create()))->Initialize(&registry, 0);
    if (QbFailed(r)) return r;
    r = (groups = static_cast<LypBlockGroupSystem*>(LypBlockGroupSystem::Create()))->Initialize(&registry, 0);
    if (QbFailed(r)) return r;
    r = (baseUnits = static_cast<LypBaseUnitSystem*>(LypBaseUnitSystem::Create()))->Initialize(&registry);
    if (QbFailed(r)) return r;
    r = (database = static_cast<LypRegisterDatabase*>(LypRegisterDatabase::Create()))->Initialize(&registry, 64);
    if (QbFailed(r)) return r;
    return (commands = static_cast<LypCommandSystem*>(LypCommandSystem::Create()))->Initialize(&registry, 0);
  }
  // Runs backwards through the start-up order, since later systems build on earlier ones. The null
  // tests cover a start-up that ended early, and the cleared pointers let TearDown call this again
  // after a test has done so.
  void DestroySystems() {
    if (commands) commands->Destroy(kDestroyFreesMemory);
    if (database) database->Destroy(kDestroyFreesMemory);
    if (baseUnits) baseUnits->Destroy(kDestroyFreesMemory);
    if (groups) groups->Destroy(kDestroyFreesMemory);
    if (antennas) antennas->Destroy(kDestroyFreesMemory);
    if (moduleSystem) moduleSystem->Destroy(kDestroyFreesMemory);
    commands = nullptr;
    database = nullptr;
    baseUnits = nullptr;
    groups = nullptr;
    antennas = nullptr;
    moduleSystem = nullptr;
  }

  // The texts of the debug messages so far.
  std::vector<std::string> DebugTexts() const {
    std::vector<std::string> texts;
    for (const auto& r : logger.reports)
      if (r.id == 15000 && !r.texts.empty()) texts.push_back(r.texts[0]);
    return texts;
  }
  // Null when no such report came. The pointer leads into logger.reports, so use it before further
  // reports are added.
  const coretest::Report* FindReport(const std::string& text) const {
    for (const auto& r : logger.reports)
      if (r.id == 15000 && !r.texts.empty() && r.texts[0] == text) return &r;
    return nullptr;
  }

  static constexpr uint32_t kControllerObjectId = 0x03060001;
  qbstandin::Runtime runtime;
  coretest::CapturingLogger logger;
  ObjectRegistry registry;
  ModuleTable moduleTable;
  MoverTable moverTable;
  LypController* controller = nullptr;
  std::vector<std::unique_ptr<FakeLypModule>> modules;
  std::vector<std::unique_ptr<coretest::FakeMover>> movers;
  std::vector<std::unique_ptr<drivertest::FakeModuleHandle>> handles;
  std::vector<Core::Part*> parts;
  std::vector<LypBaseUnitInterface*> units;
  LypModuleSystem* moduleSystem = nullptr;
  LypAntennaSubSystem* antennas = nullptr;
  LypBlockGroupSystem* groups = nullptr;
  LypBaseUnitSystem* baseUnits = nullptr;
  LypRegisterDatabase* database = nullptr;
  LypCommandSystem* commands = nullptr;
};

}  // namespace lyptest
