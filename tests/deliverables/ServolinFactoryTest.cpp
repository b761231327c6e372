// QbServolin's factory and its process-wide manager: the manager made as a
// side effect of the first drive, one runtime creation of the manager
// object, a refused drive that leaves no manager reference, and a module
// stop that gives back the factory's own reference and nothing more.
#include <gtest/gtest.h>

#include "LoadedModuleFixture.h"

namespace deliverabletest {
namespace {

const QbGuid kDrive = QbMakeGuid("{272A98C0-4C87-4243-BED6-3BB69E29F02C}");
const QbGuid kManager = QbMakeGuid("{2D545BDC-DB00-4E80-8DCC-CA12CF474933}");

class ServolinFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { module.Load(); }
  LoadedModule module{"QbServolin.qmx"};
};

TEST_F(ServolinFactoryTest, FirstDriveMakesTheManagerWhichTheRuntimeMayCreateOnce) {
  const int64_t loaded = LiveBlocks();
  IComponentObject* drive = module.Create(kDrive);
  ASSERT_NE(drive, nullptr);
  const int64_t withDrive = LiveBlocks();
  EXPECT_GT(withDrive, loaded + 1);  // the drive, and the manager with its name

  QbResult r = QB_OK;
  IComponentObject* manager = module.Create(kManager, &r);
  ASSERT_NE(manager, nullptr) << std::hex << r;
  EXPECT_EQ(LiveBlocks(), withDrive);  // the same manager
  char name[64] = {};
  manager->GetObjectName(name, sizeof name);
  EXPECT_STREQ(name, "QbServolinManager");
  EXPECT_EQ(module.Create(kManager, &r), nullptr);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  EXPECT_EQ(LiveBlocks(), withDrive);

  drive->Release();
  manager->Release();
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  EXPECT_EQ(LiveBlocks(), loaded);
}

TEST_F(ServolinFactoryTest, RefusedDriveLeavesNoManagerReference) {
  const int64_t loaded = LiveBlocks();
  QbResult r = QB_OK;
  EXPECT_EQ(module.Create(kDrive, &r, IID_ICyclicIoDriver), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  EXPECT_EQ(LiveBlocks(), loaded);
}

TEST_F(ServolinFactoryTest, ManagerThatRefusesTheInterfaceIsNotUsedUp) {
  QbResult r = QB_OK;
  EXPECT_EQ(module.Create(kManager, &r, IID_IAdiImage), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  IComponentObject* manager = module.Create(kManager, &r);
  ASSERT_NE(manager, nullptr) << std::hex << r;
  manager->Release();
}

TEST_F(ServolinFactoryTest, ModuleStopGivesBackOnlyTheFactorysReference) {
  const int64_t loaded = LiveBlocks();
  IComponentObject* manager = module.Create(kManager);
  ASSERT_NE(manager, nullptr);
  const int64_t withManager = LiveBlocks();
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  EXPECT_EQ(LiveBlocks(), withManager);
  uint32_t state = 0;
  EXPECT_EQ(manager->GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_INIT);
  // A second module stop has nothing left to give back.
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  EXPECT_EQ(LiveBlocks(), withManager);
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
}

}  // namespace
}  // namespace deliverabletest
