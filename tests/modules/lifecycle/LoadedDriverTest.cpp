// A module of the loaded module file whose parent is the real I/O driver:
// its INIT->PREOP finds no part, registers through the driver's
// registration, lands in the driver's default part and reports nothing;
// its PREOP->INIT unregisters through the driver, whose part lets it go.
#include <gtest/gtest.h>

#include <vector>

#include "core/TrackModelInterfaces.h"
#include "deliverables/LoadedModuleFixture.h"

namespace deliverabletest {
namespace {

constexpr uint32_t kDriverId = 0x03010010u;
constexpr uint32_t kModuleId = 0x05000010u;
const QbGuid kKyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");
const QbGuid kStandardModule2 = QbMakeGuid("{1FB78BB1-856A-49A6-9BA7-47AE9370A2D0}");

// The module count of the driver's default part, through its IPart.
uint32_t DefaultPartModules(qbstandin::ObjectServer& server) {
  uint32_t partId = 0;
  if (QbFailed(server.FindObjectByName("Driver1_DefaultPart", &partId))) return 0xFFFFFFFF;
  void* found = nullptr;
  if (QbFailed(server.GetObjectInterface(partId, QbIoKyr::IID_IPart, &found))) return 0xFFFFFFFF;
  auto* part = static_cast<QbIoKyr::IPart*>(found);
  uint32_t count = 0xFFFFFFFF;
  part->GetModuleCount(&count);
  part->Release();
  return count;
}

TEST(LoadedDriver, AModuleUnderTheDriverLandsInItsDefaultPart) {
  LoadedModule module{"QbIoKyr.qmx"};
  module.Load();
  IObjectCreator* creator = nullptr;
  ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  IComponentObject* driver = nullptr;
  ASSERT_EQ(creator->Create(kKyrIoDriver, IID_IComponentObject, reinterpret_cast<void**>(&driver), kDriverId, 0,
                            "Driver1", QB_STATE_PREOP, nullptr),
            QB_OK);
  ASSERT_EQ(DefaultPartModules(module.runtime.server), 0u);

  IComponentObject* motor = nullptr;
  EXPECT_EQ(creator->Create(kStandardModule2, IID_IComponentObject, reinterpret_cast<void**>(&motor), kModuleId,
                            kDriverId, "Module1", QB_STATE_PREOP, nullptr),
            QB_OK);
  ASSERT_NE(motor, nullptr);
  EXPECT_EQ(DefaultPartModules(module.runtime.server), 1u);
  EXPECT_TRUE(module.runtime.server.IsRegistered(kModuleId));
  std::vector<uint32_t> ids;
  for (const auto& event : module.runtime.eventLogger.events.Snapshot()) ids.push_back(event.id);
  EXPECT_TRUE(ids.empty());

  // The part and the server hold it besides this test.
  EXPECT_EQ(motor->AddRef(), 4u);
  motor->Release();

  EXPECT_EQ(motor->SetObjState(QB_STATE_INIT, &module.runtime.server, nullptr), QB_OK);
  EXPECT_FALSE(module.runtime.server.IsRegistered(kModuleId));
  // The part gave its reference back: only this test holds the module.
  EXPECT_EQ(motor->AddRef(), 2u);
  motor->Release();
  motor->Release();
  EXPECT_EQ(driver->SetObjState(QB_STATE_INIT, &module.runtime.server, nullptr), QB_OK);
  driver->Release();
  creator->Release();
}

}  // namespace
}  // namespace deliverabletest
