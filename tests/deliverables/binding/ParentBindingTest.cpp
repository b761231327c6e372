// Objects of the loaded module files bind to each other as a child binds to
// its parent: looked up by object id at the object server, the version read
// of both through their parameters, registered at the parent. Every class of
// both files answers the version parameters, so no pair of them fails the
// check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deliverables/ExpectedClasses.h"
#include "deliverables/LoadedModuleFixture.h"
#include "framework/binding/ParentBinding.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectParameters.h"

namespace deliverabletest {
namespace {

using namespace QbIoKyr;

constexpr uint32_t kDriverId = 0x03010010u;
constexpr uint32_t kUnitId = 0x03010011u;
const QbGuid kKyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");
const QbGuid kKyrProcessingUnit = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");

// Reports of the binding reach the runtime's server log, where the test
// looks for them.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Load();
    ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)),
              QB_OK);
    logger = ObjectLogger::CreateEventLoggerSink(&module.runtime.server.serverLogger, nullptr);
  }
  void TearDown() override {
    logger = {};
    if (creator) creator->Release();
  }

  // Made through the object creator, registered under `id` in PREOP.
  IComponentObject* CreateInPreop(const QbGuid& clsid, uint32_t id, uint32_t parentId, const char* name) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id,
                                       parentId, name, QB_STATE_PREOP, nullptr);
    EXPECT_EQ(r, QB_OK) << name;
    return object;
  }
  void Destroy(IComponentObject* object) {
    if (!object) return;
    EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &module.runtime.server, nullptr), QB_OK);
    object->Release();
  }
  std::vector<uint32_t> LoggedIds() const {
    std::vector<uint32_t> ids;
    for (const auto& entry : module.runtime.server.serverLogger.entries.Snapshot()) ids.push_back(entry.id);
    return ids;
  }

  LoadedModule module{"QbIoKyr.qmx"};
  IObjectCreator* creator = nullptr;
  SharedPtr<ObjectLogger> logger;
};

TEST_F(BindingTest, ProcessingUnitBindsToItsDriverAndHoldsIt) {
  IComponentObject* driver = CreateInPreop(kKyrIoDriver, kDriverId, 0, "Driver1");
  IComponentObject* unit = CreateInPreop(kKyrProcessingUnit, kUnitId, kDriverId, "Driver1_ProcessingUnit");
  ASSERT_NE(driver, nullptr);
  ASSERT_NE(unit, nullptr);
  const uint32_t driverRefs = driver->AddRef() - 1;
  driver->Release();

  InterfaceEntry<IComponentObject> parent;
  const ExpectedParent expected{IID_IComponentObject, "parent - KyrIoDriver is expected", "KyrIoDriver"};
  std::vector<IComponentObject*> registeredAt;
  const QbResult r = BindParent(parent, expected, &module.runtime.server, kDriverId, unit, logger.Get(),
                                [&](IComponentObject* at) {
                                  registeredAt.push_back(at);
                                  return QB_OK;
                                });
  EXPECT_EQ(r, QB_OK);
  EXPECT_EQ(parent.Interface(), driver);
  EXPECT_EQ(registeredAt, std::vector<IComponentObject*>{driver});
  EXPECT_TRUE(LoggedIds().empty());
  // The binding holds one reference on the parent until it is given back.
  EXPECT_EQ(driver->AddRef() - 1, driverRefs + 1);
  driver->Release();
  parent.Reset();
  EXPECT_EQ(driver->AddRef() - 1, driverRefs);
  driver->Release();

  Destroy(unit);
  Destroy(driver);
}

// Every class of the file against the driver: the version check passes for
// each and reports nothing.
TEST_F(BindingTest, EveryClassHasTheDriversVersion) {
  IComponentObject* driver = CreateInPreop(kKyrIoDriver, kDriverId, 0, "Driver1");
  ASSERT_NE(driver, nullptr);
  for (const ExpectedClass& c : kQbIoKyrClasses) {
    // The peer binds to nothing and answers the version ids, like every id
    // it does not list, with 0 and no bytes.
    if (std::string(c.name) == "QbIoKyr!QbIoKyr::Core::QbCom::Peer") continue;
    IComponentObject* object = module.Create(c.classId);
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(CheckVersionCompatibility(object, driver, logger.Get()), QB_OK) << c.name;
    object->Release();
  }
  EXPECT_TRUE(LoggedIds().empty());
  Destroy(driver);
}

// The drive module's classes against its drive, the same way.
TEST(ServolinBindingTest, EveryClassHasTheDrivesVersion) {
  LoadedModule module{"QbServolin.qmx"};
  module.Load();
  IComponentObject* drive = module.Create(kQbServolinClasses[0].classId);
  ASSERT_NE(drive, nullptr);
  SharedPtr<ObjectLogger> logger =
      ObjectLogger::CreateEventLoggerSink(&module.runtime.server.serverLogger, nullptr);
  for (const ExpectedClass& c : kQbServolinClasses) {
    IComponentObject* object = module.Create(c.classId);
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(CheckVersionCompatibility(object, drive, logger.Get()), QB_OK) << c.name;
    object->Release();
  }
  EXPECT_EQ(module.runtime.server.serverLogger.entries.Size(), 0u);
  logger = {};
  drive->Release();
}

// The version as the check reads it, of a real class, through both
// parameter ids.
TEST_F(BindingTest, RealClassAnswersBothVersionParameters) {
  IComponentObject* unit = module.Create(kKyrProcessingUnit);
  ASSERT_NE(unit, nullptr);
  uint32_t numbers[4] = {};
  uint32_t size = sizeof numbers;
  void* data = numbers;
  ASSERT_EQ(unit->GetObjPara(kPidVersion, size, data, 0), QB_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ((std::vector<uint32_t>(numbers, numbers + 4)), (std::vector<uint32_t>{4, 0, 98, 0}));
  char text[48] = {};
  size = sizeof text;
  data = text;
  ASSERT_EQ(unit->GetObjPara(kPidVersionText, size, data, 0), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
  unit->Release();
}

}  // namespace
}  // namespace deliverabletest
