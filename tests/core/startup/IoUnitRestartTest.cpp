// A repeated start-up hands each line's I/O processing unit its modules
// again: the unit must forget the modules and the image records of the
// attempt before, or a module would be stepped twice and its data areas
// filed twice.
#include <gtest/gtest.h>

#include "core/iounit/IoUnitPlant.h"

namespace iounittest {
namespace {

constexpr uint32_t kDrive = 0x03000011;
constexpr uint32_t kEncoder = 0x03000012;

class IoUnitRestart : public IoUnitPlant {
 protected:
  void SetUp() override {
    AddDevice(kDeviceA, "Coupler A", kNetIdA);
    AddTerminals({{kDrive, "Drive 1", kDeviceA, 1001, {1, 2, 3, 4}, 0, 0},
                  {kEncoder, "Encoder 1", kDeviceA, 1002, {1, 2, 3, 5}, 0, 0}});
  }
  PlantModule& Module(const char* name) {
    PlantModule& m = world.MakeModule(name, 2);
    m.driveId = kDrive;
    m.encoderId = kEncoder;
    m.AddSource(kSourceNeedsDataPointers, {{kDrive, 0, 0, 8}}, "Drive group");
    return m;
  }
  // The areas of every source filed with the unit's image registry.
  static uint32_t AreasOfImages(Core::IoProcessingUnit& unit) { return unit.GetProcessImageRegistry()->AreaCount(); }
};

TEST_F(IoUnitRestart, ClearedModulesAndImagesAreFiledAfreshByTheNextStartUp) {
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  PlantModule& kept = Module("Kept module");
  PlantModule& gone = Module("Gone module");
  unit->AddModule(&kept);
  unit->AddModule(&gone);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(AreasOfImages(*unit), 2u);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_PREOP), QB_OK);

  unit->ClearModules();
  EXPECT_TRUE(unit->GetModuleList()->Empty());
  EXPECT_TRUE(unit->GetProcessImageRegistry()->GetImageMap().Empty());
  EXPECT_FALSE(Core::HasBoundImage(*unit));

  // The next attempt lists only the module handed to it, once.
  unit->AddModule(&kept);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(unit->GetModuleList()->Size(), 1u);
  EXPECT_EQ((*unit->GetModuleList())[0], &kept);
  EXPECT_EQ(AreasOfImages(*unit), 1u);
  EXPECT_TRUE(Core::HasBoundImage(*unit));
  EXPECT_EQ(std::string(Core::FirstModuleName(*unit)), "Kept module");
}

}  // namespace
}  // namespace iounittest
