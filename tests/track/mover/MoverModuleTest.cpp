// Movers of the loaded module file, made through the runtime's object
// creator under the module's own I/O driver and processing unit, with the
// module's controller: they register on either way, refuse a parent of
// the wrong class and a missing controller, stop with a driver whose
// default part has no module, and leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deliverables/LoadedModuleFixture.h"
#include "framework/object/InitListBuilder.h"
#include "server/MotionAxis.h"

namespace movermoduletest {
namespace {

using deliverabletest::LiveBlocks;
using deliverabletest::LoadedModule;

const QbGuid kKyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");
const QbGuid kMover = QbMakeGuid("{0DA6877C-6A68-48EE-8003-C0A2209CEB78}");
const QbGuid kController = QbMakeGuid("{168BD96C-155E-4474-9DAD-83ECB801D40D}");
constexpr uint32_t kDriverId = 0x03010010;
constexpr uint32_t kControllerId = 0x03060001;
constexpr uint32_t kAxisId = 0x05000050;
constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kPidTaskObjectId = 0x03002060;
constexpr uint32_t kPidControllerObjectId = 0x0308050F;
constexpr uint32_t kPidDriverMoverCount = 0x80;     // the driver's old id of the unit's count
constexpr uint32_t kPidUnitMoverCount = 0x0308020A;

class MoverModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Load();
    // The unit's start-up loads its current tables from the target directory.
    module.runtime.files.SetTargetDirectory(QB_HOST_TARGET_DIR);
    qbstandin::TaskSettings task;
    task.objectId = kTaskId;
    task.name = "Task1";
    ASSERT_NE(module.runtime.CreateTask(task), nullptr);
    loaded = LiveBlocks();
    ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  void TearDown() override {
    if (creator) creator->Release();
    module.Unload();
    EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
  }

  IComponentObject* Create(const QbGuid& clsid, uint32_t id, uint32_t parentId, const char* name,
                           const void* initList, QbResult* result = nullptr) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id,
                                       parentId, name, QB_STATE_PREOP, initList);
    if (result) *result = r;
    return QbSucceeded(r) ? object : nullptr;
  }

  uint32_t IdOf(const char* name) {
    uint32_t id = 0;
    EXPECT_EQ(module.runtime.server.FindObjectByName(name, &id), QB_OK) << name;
    return id;
  }

  static uint32_t ReadU32(IComponentObject* object, uint32_t pid) {
    uint32_t value = 0xFFFFFFFF;
    uint32_t size = sizeof value;
    void* at = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, at, 0), QB_OK) << std::hex << pid;
    return value;
  }

  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    return object->SetObjState(state, &module.runtime.server, nullptr);
  }

  // The events reported so far with the given id, and their first argument.
  std::vector<std::string> EventsOf(uint32_t id) const {
    std::vector<std::string> found;
    for (const auto& e : module.runtime.eventLogger.events.Snapshot())
      if (e.id == id) found.push_back(e.arguments.empty() ? std::string() : e.arguments[0]);
    return found;
  }

  LoadedModule module{"QbIoKyr.qmx"};
  IObjectCreator* creator = nullptr;
  int64_t loaded = 0;
};

TEST_F(MoverModuleTest, MoversUnderTheDriverAndTheUnitRegisterAndLeaveWithTheSystem) {
  IComponentObject* driver = Create(kKyrIoDriver, kDriverId, 0, "Kyr1", nullptr);
  ASSERT_NE(driver, nullptr);
  const uint32_t unitId = IdOf("Kyr1_ProcessingUnit");
  const uint32_t partId = IdOf("Kyr1_DefaultPart");
  // The controller is the child of the axis that sends it setpoints.
  qbstandin::MotionAxis axis(kAxisId, "Axis1");
  ASSERT_EQ(module.runtime.server.AddObject(kAxisId, static_cast<IComponentObject*>(&axis)), QB_OK);
  IComponentObject* controller = Create(kController, kControllerId, kAxisId, "Controller1", nullptr);
  ASSERT_NE(controller, nullptr);

  objtest::InitListBuilder withController;
  withController.AddU32(kPidTaskObjectId, kTaskId).AddU32(kPidControllerObjectId, kControllerId);
  objtest::InitListBuilder plain;
  plain.AddU32(kPidTaskObjectId, kTaskId);
  IComponentObject* first = Create(kMover, 0x03070001, kDriverId, "Mover1", withController.Data());
  IComponentObject* second = Create(kMover, 0x03070002, unitId, "Mover2", plain.Data());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadU32(first, kPidControllerObjectId), kControllerId);
  EXPECT_EQ(ReadU32(driver, kPidDriverMoverCount), 2u);

  // A part is no parent of movers, and a controller that is not there stops
  // the way up; neither mover stays registered.
  QbResult refused = QB_OK;
  EXPECT_EQ(Create(kMover, 0x03070003, partId, "Mover3", plain.Data(), &refused), nullptr);
  EXPECT_TRUE(QbFailed(refused));
  EXPECT_EQ(EventsOf(9029), (std::vector<std::string>{"IO driver or KPU object"}));
  objtest::InitListBuilder missing;
  missing.AddU32(kPidTaskObjectId, kTaskId).AddU32(kPidControllerObjectId, 0x03069999);
  EXPECT_EQ(Create(kMover, 0x03070004, kDriverId, "Mover4", missing.Data(), &refused), nullptr);
  EXPECT_TRUE(QbFailed(refused));
  EXPECT_EQ(EventsOf(9077), (std::vector<std::string>{"Mover4"}));
  EXPECT_EQ(ReadU32(driver, kPidDriverMoverCount), 2u);

  // The driver's default part has no module, so the default track cannot
  // place it (9046) and the way up stops at the driver: a system whose
  // movers run in OP needs a module in that part.
  const std::vector<IComponentObject*> objects{driver, controller, first, second};
  EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_DEV_ERROR);
  uint32_t reported = 0;
  for (const auto& e : module.runtime.server.serverLogger.entries.Snapshot()) reported += e.id == 9046;
  reported += static_cast<uint32_t>(EventsOf(9046).size());
  EXPECT_EQ(reported, 1u);
  // Movers and controller leave first; the unit then holds no mover.
  for (auto it = objects.rbegin(); it + 1 != objects.rend(); ++it) EXPECT_EQ(MoveTo(*it, QB_STATE_INIT), QB_OK);
  IComponentObject* unit = nullptr;
  ASSERT_EQ(module.runtime.server.GetObjectInterface(unitId, IID_IComponentObject, reinterpret_cast<void**>(&unit)),
            QB_OK);
  EXPECT_EQ(ReadU32(unit, kPidUnitMoverCount), 0u);
  unit->Release();
  EXPECT_EQ(MoveTo(driver, QB_STATE_INIT), QB_OK);
  for (uint32_t id : {0x03070001u, 0x03070002u, kControllerId, kDriverId}) {
    EXPECT_FALSE(module.runtime.server.IsRegistered(id)) << std::hex << id;
  }
  for (IComponentObject* object : objects) EXPECT_EQ(object->Release(), 0u);
  module.runtime.server.RemoveObject(kAxisId);
  EXPECT_EQ(axis.refs.Value(), 0u);
  // The module keeps the current tables the start-up loaded until it stops;
  // the tear-down checks that unloading leaves nothing.
}

}  // namespace
}  // namespace movermoduletest
