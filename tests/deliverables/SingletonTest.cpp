// The classes that exist at most once: refused with their code while their
// object lives, creatable again once it is gone, never blocked or leaked by
// a refused interface; the controller manager handed out once per module
// start; a refused interface of an ordinary class.
#include <gtest/gtest.h>

#include "LoadedModuleFixture.h"

namespace deliverabletest {
namespace {

const QbGuid kInfoServer = QbMakeGuid("{C64A5C27-E3C9-4F5F-B4A3-F021EBB8F7B8}");
const QbGuid kPartBlockManager = QbMakeGuid("{2D652D89-A751-4A5D-8427-61242B9C1414}");
const QbGuid kKyrSimulation = QbMakeGuid("{E33ED1ED-35DD-434C-B634-5C7895029991}");
const QbGuid kControllerManager = QbMakeGuid("{2D9A3745-A482-4F70-89D2-EC5CF43FC207}");
const QbGuid kKyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");

struct SingletonCase {
  const char* name;
  QbGuid classId;
  QbResult refusal;
};

void PrintTo(const SingletonCase& c, std::ostream* os) { *os << c.name; }

class SingletonTest : public ::testing::TestWithParam<SingletonCase> {
 protected:
  void SetUp() override { module.Load(); }
  LoadedModule module{"QbIoKyr.qmx"};
};

TEST_P(SingletonTest, SecondInstanceIsRefusedWhileTheFirstLives) {
  const SingletonCase& c = GetParam();
  QbResult r = QB_OK;
  IComponentObject* first = module.Create(c.classId, &r);
  ASSERT_NE(first, nullptr) << std::hex << r;
  const int64_t withFirst = LiveBlocks();
  EXPECT_EQ(module.Create(c.classId, &r), nullptr);
  EXPECT_EQ(r, c.refusal);
  EXPECT_EQ(LiveBlocks(), withFirst);
  first->Release();
}

TEST_P(SingletonTest, NextConfigurationCanCreateItAgain) {
  const SingletonCase& c = GetParam();
  const int64_t loaded = LiveBlocks();
  IComponentObject* first = module.Create(c.classId);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
  IComponentObject* second = module.Create(c.classId);
  ASSERT_NE(second, nullptr);
  second->Release();
}

TEST_P(SingletonTest, RefusedInterfaceNeitherLeaksNorBlocks) {
  const SingletonCase& c = GetParam();
  const int64_t loaded = LiveBlocks();
  QbResult r = QB_OK;
  // An interface none of the singletons answers.
  EXPECT_EQ(module.Create(c.classId, &r, IID_ITaskObject), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  EXPECT_EQ(LiveBlocks(), loaded);
  IComponentObject* object = module.Create(c.classId, &r);
  ASSERT_NE(object, nullptr) << std::hex << r;
  object->Release();
}

INSTANTIATE_TEST_SUITE_P(QbIoKyr, SingletonTest,
                         ::testing::Values(SingletonCase{"InfoServer", kInfoServer, QB_DEV_NOMEMORY},
                                           SingletonCase{"PartBlockManager", kPartBlockManager,
                                                         QB_DEV_SECONDINSTANCE},
                                           SingletonCase{"KyrSimulation", kKyrSimulation, QB_DEV_NOMEMORY}),
                         [](const auto& info) { return std::string(info.param.name); });

class QbIoKyrFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { module.Load(); }
  LoadedModule module{"QbIoKyr.qmx"};
};

TEST_F(QbIoKyrFactoryTest, ControllerManagerIsHandedOutOncePerModuleStart) {
  const int64_t loaded = LiveBlocks();
  QbResult r = QB_OK;
  IComponentObject* manager = module.Create(kControllerManager, &r);
  ASSERT_NE(manager, nullptr);
  char name[64] = {};
  manager->GetObjectName(name, sizeof name);
  EXPECT_STREQ(name, "KYR Controller Manager");
  const int64_t withManager = LiveBlocks();
  EXPECT_EQ(module.Create(kControllerManager, &r), nullptr);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  EXPECT_EQ(LiveBlocks(), withManager);

  // The factory's reference keeps the manager until module stop.
  EXPECT_EQ(manager->Release(), 1u);
  EXPECT_EQ(module.Create(kControllerManager, &r), nullptr);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  // Module start makes its stores again, so only the manager is missing.
  EXPECT_EQ(module.Control()->Attach(nullptr), QB_OK);
  EXPECT_EQ(LiveBlocks(), loaded);

  // After module stop a new manager may be handed out.
  manager = module.Create(kControllerManager, &r);
  ASSERT_NE(manager, nullptr) << std::hex << r;
  manager->Release();
}

TEST_F(QbIoKyrFactoryTest, ControllerManagerThatRefusesTheInterfaceIsNotUsedUp) {
  const int64_t loaded = LiveBlocks();
  QbResult r = QB_OK;
  // The manager answers IAdiImage; a task's interface it has not.
  EXPECT_EQ(module.Create(kControllerManager, &r, IID_ITaskObject), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  EXPECT_EQ(LiveBlocks(), loaded);
  IComponentObject* manager = module.Create(kControllerManager, &r);
  ASSERT_NE(manager, nullptr);
  manager->Release();
}

TEST_F(QbIoKyrFactoryTest, ModuleStopGivesBackOnlyTheFactorysReference) {
  IComponentObject* manager = module.Create(kControllerManager);
  ASSERT_NE(manager, nullptr);
  const int64_t withManager = LiveBlocks();
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  // The runtime's reference still holds the manager (module start makes its
  // stores again).
  EXPECT_EQ(module.Control()->Attach(nullptr), QB_OK);
  EXPECT_EQ(LiveBlocks(), withManager);
  uint32_t state = 0;
  EXPECT_EQ(manager->GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_EQ(manager->Release(), 0u);
}

TEST_F(QbIoKyrFactoryTest, RefusedInterfaceLeavesNoObject) {
  const int64_t loaded = LiveBlocks();
  QbResult r = QB_OK;
  // The driver answers IAdiImage; a cyclic interface it has not.
  EXPECT_EQ(module.Create(kKyrIoDriver, &r, IID_ICyclic), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  EXPECT_EQ(LiveBlocks(), loaded);
}

}  // namespace
}  // namespace deliverabletest
