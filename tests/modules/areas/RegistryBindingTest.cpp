// A module's areas bound through a process image registry over the images
// of stand-in EtherCAT terminals: the registry names each area after the
// module, binds it when its owner enters OP and unbinds it when the owner
// leaves; a second start binds every area as the first did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessImageRegistry.h"
#include "modules/support/ModuleTestSupport.h"
#include "server/EtherCatMaster.h"
#include "server/ObjectServer.h"

namespace moduletest {
namespace {

constexpr uint32_t kDevice = 0x03010001;
constexpr uint32_t kDriveTerminal = 0x03020001;
constexpr uint32_t kSensorTerminal = 0x03020002;

// Where each area of a standard module lies: the drive areas in the motor
// terminal's image, the sensor areas in the sensor terminal's.
struct Placement {
  uint32_t terminal;
  uint32_t offset;
};

Placement PlacementOf(const std::string& name) {
  if (name == "Corrected Encoder Values") return {kSensorTerminal, 64};
  if (name == "Encoder Values") return {kSensorTerminal, 0};
  if (name == "Drive Control") return {kDriveTerminal, 0};
  if (name == "Drive Status") return {kDriveTerminal, 2};
  if (name == "Drive Actual Currents") return {kDriveTerminal, 4};
  return {kDriveTerminal, 40};  // "Drive Set Currents"
}

class RegistryBindingTest : public ModuleTest {
 protected:
  RegistryBindingTest() {
    master.AddDevice({kDevice, "Coupler 1", {5, 1, 2, 3, 1, 1}});
    AddTerminal(kDriveTerminal, "Motor terminal 1", 7);
    AddTerminal(kSensorTerminal, "Sensor terminal 1", 8);
  }

  void AddTerminal(uint32_t id, const char* name, uint16_t address) {
    qbstandin::EtherCatTerminalSettings settings;
    settings.objectId = id;
    settings.name = name;
    settings.deviceObjectId = kDevice;
    settings.moduleAddress = address;
    settings.imageSize = 512;
    master.AddTerminal(settings);
  }

  // Every area of the module linked element by element into its terminal.
  void LinkAreas(IMotorModule* module) {
    for (DataArea* area : *module->GetDataAreas()) {
      const Placement at = PlacementOf(area->GetName());
      const uint32_t links = area->GetElementCount();
      const uint32_t size = area->GetLink(0)->size;
      for (uint32_t i = 0; i < links; ++i)
        ASSERT_EQ(area->SetLink(i, {at.terminal, 0, at.offset + i * size, size}), QB_OK) << area->GetName();
    }
  }

  void ExpectBoundIntoTheTerminals(IMotorModule* module) {
    for (DataArea* area : *module->GetDataAreas()) {
      SCOPED_TRACE(area->GetName());
      const Placement at = PlacementOf(area->GetName());
      EXPECT_TRUE(area->IsBound());
      EXPECT_TRUE(area->AsImageSource()->HasValidDataPointers());
      EXPECT_EQ(area->GetData(), master.TerminalImage(at.terminal) + at.offset);
    }
  }

  static const ImageEntry& EntryOf(ProcessImageRegistry& registry, uint32_t imageId) {
    return registry.GetImageMap().Find(imageId)->value;
  }

  qbstandin::ObjectServer server;
  qbstandin::EtherCatMaster master{server};
};

TEST_F(RegistryBindingTest, BindUnbindAndBindAgain) {
  ModuleObject<StandardModule<MT0002_TypeInfo>> module;
  LinkAreas(module.Motor());
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  for (DataArea* area : *module->GetDataAreas())
    ASSERT_EQ(registry.AddModuleImages(area->AsImageSource(), "Module 1"), QB_OK);
  EXPECT_EQ(registry.AreaCount(), 1u + 1u + 1u + 15u + 15u + 32u);
  for (DataArea* area : *module->GetDataAreas()) {
    EXPECT_EQ(std::string(area->GetTypeName()), "Module 1");
    EXPECT_FALSE(area->IsBound());
  }
  ASSERT_EQ(registry.BuildProviders(), QB_OK);

  U16ElementArea& elementArea = module->ActualCurrentsArea();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_EQ(registry.NotifyStarted(), QB_OK);
    ExpectBoundIntoTheTerminals(module.Motor());
    ASSERT_EQ(elementArea.Pointers().Size(), 15u);
    for (uint32_t i = 0; i < 15; ++i)
      EXPECT_EQ(elementArea.Pointers()[i], master.TerminalImage(kDriveTerminal) + 4 + 2 * i);
    EXPECT_EQ(EntryOf(registry, kDriveTerminal).grants, (start + 1) * (1u + 1u + 15u + 15u));
    EXPECT_EQ(EntryOf(registry, kSensorTerminal).grants, (start + 1) * (1u + 32u));

    ASSERT_EQ(registry.NotifyStopped(), QB_OK);
    for (DataArea* area : *module->GetDataAreas()) {
      EXPECT_FALSE(area->IsBound()) << area->GetName();
      EXPECT_EQ(area->GetData(), nullptr) << area->GetName();
    }
    EXPECT_EQ(elementArea.Pointers().Size(), 0u);
    EXPECT_EQ(EntryOf(registry, kDriveTerminal).releases, (start + 1) * (1u + 1u + 15u + 15u));
    EXPECT_EQ(EntryOf(registry, kSensorTerminal).releases, (start + 1) * (1u + 32u));
  }
}

TEST_F(RegistryBindingTest, AnAreaOutsideItsTerminalStaysUnbound) {
  ModuleObject<StandardModule<MT0003_TypeInfo>> module;
  LinkAreas(module.Motor());
  // The last set current lies beyond the terminal's 512 bytes.
  U16ElementArea& setCurrents = module->SetCurrentsArea();
  ASSERT_EQ(setCurrents.SetLink(14, {kDriveTerminal, 0, 512, 2}), QB_OK);
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  ASSERT_EQ(registry.AddModuleImages(setCurrents.AsImageSource(), "Module 2"), QB_OK);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);
  ASSERT_EQ(registry.NotifyStarted(), QB_OK);
  EXPECT_FALSE(setCurrents.IsBound());
  EXPECT_EQ(setCurrents.Pointers().Size(), 15u);
  EXPECT_EQ(setCurrents.Pointers()[14], nullptr);
  EXPECT_EQ(EntryOf(registry, kDriveTerminal).refusals, 1u);
  ASSERT_EQ(registry.NotifyStopped(), QB_OK);
  EXPECT_EQ(setCurrents.Pointers().Size(), 0u);
}

}  // namespace
}  // namespace moduletest
