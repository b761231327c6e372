// The controller manager as a runtime object: its interfaces, parameters and
// data area 31, its states without controllers (events 17 and 18), and the
// module-wide instance it gives up at PREOP->INIT.
#include <gtest/gtest.h>

#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;

int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// The runtime member is built before SetUp and destroyed after TearDown, so its own blocks are in
// both counts. A difference in TearDown therefore comes from what the test body left alive, such
// as an object with an unreleased reference.
class ManagerObject : public ::testing::Test {
 protected:
  void SetUp() override { blocks = LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(LiveBlocks(), blocks); }
  std::vector<uint32_t> EventIds() {
    std::vector<uint32_t> ids;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) ids.push_back(e.id);
    return ids;
  }
  qbstandin::Runtime runtime;
  int64_t blocks = 0;
};

TEST_F(ManagerObject, InterfacesParametersAndDataArea) {
  ControllerManager* manager = ControllerManager::GetInstance(false);
  ASSERT_NE(manager, nullptr);
  auto* primary = static_cast<IComponentObject*>(manager);
  char name[64] = {};
  primary->GetObjectName(name, sizeof name);
  EXPECT_STREQ(name, "KYR Controller Manager");
  // QueryInterface adds a reference, which is given back at once. The cast from void pointer
  // relies on IBaseInterface lying at the start of the interface asked for.
  for (const QbGuid& iid : {IID_IControllerManager, IID_IAdiImage, IID_IParameterPointer, IID_ICyclic}) {
    void* out = nullptr;
    ASSERT_EQ(primary->QueryInterface(iid, &out), QB_OK);
    EXPECT_NE(out, static_cast<void*>(primary));
    static_cast<IBaseInterface*>(out)->Release();
  }
  void* out = nullptr;
  EXPECT_EQ(primary->QueryInterface(IID_IParameterSet, &out), QbResult(0x9811071A));
  ASSERT_EQ(primary->QueryInterface(IID_IControllerManager, &out), QB_OK);
  auto* iface = static_cast<IControllerManager*>(out);
  ControllerManager* object = nullptr;
  // GetObject adds no reference of its own: one Release for the QueryInterface above is enough for
  // the final Release to reach 0.
  EXPECT_EQ(iface->GetObject(&object), QB_OK);
  EXPECT_EQ(object, manager);
  EXPECT_EQ(iface->GetObject(nullptr), QbResult(0x80004003));
  iface->Release();

  // Parameters: the versions and the data area only.
  uint32_t value = 0;
  uint32_t size = 4;
  void* data = &value;
  EXPECT_EQ(primary->GetObjPara(0x3080401, size, data, 0), QbResult(0x98110703));
  EXPECT_EQ(primary->SetObjPara(0x3081234, 4, &value, 0), QbResult(0x98110703));
  EXPECT_EQ(primary->SetObjPara(0x308C001, 4, &value, 0), QbResult(1));
  size = 4;
  // The same id was answered with 0x98110703 under selector 0, so the selector is checked before
  // the id.
  EXPECT_EQ(primary->GetObjPara(0x3080401, size, data, 2), QbResult(0x98110702));
  // Data area 31: 80 bytes.
  uint32_t areaSize = 0;
  // With size 0 and no pointer the call is a size query and answers the bytes left from the
  // offset: 80 at offset 0, 80 - 16 = 64 at offset 16.
  EXPECT_EQ(manager->GetDataAreaPointer(31, 0, areaSize, nullptr, 0), QB_OK);
  EXPECT_EQ(areaSize, 80u);
  areaSize = 0;
  EXPECT_EQ(manager->GetDataAreaPointer(31, 16, areaSize, nullptr, 0), QB_OK);
  EXPECT_EQ(areaSize, 64u);
  void* at = nullptr;
  areaSize = 8;
  // Offset 80 is one past the last byte and is refused as an offset, whatever the size.
  EXPECT_EQ(manager->GetDataAreaPointer(31, 80, areaSize, &at, 0), QbResult(0x98110706));
  areaSize = 16;
  // 72 + 16 = 88 runs past the 80 bytes. With the last argument 0 that is an error; with 1 the
  // size is cut to the 8 bytes left.
  EXPECT_EQ(manager->GetDataAreaPointer(31, 72, areaSize, &at, 0), QbResult(0x98110705));
  areaSize = 16;
  EXPECT_EQ(manager->GetDataAreaPointer(31, 72, areaSize, &at, 1), QB_OK);
  EXPECT_EQ(areaSize, 8u);
  areaSize = 8;
  EXPECT_EQ(manager->GetDataAreaPointer(30, 0, areaSize, &at, 0), QbResult(0x9811070B));
  uint8_t bytes[4] = {1, 2, 3, 4};
  // DataAreaPid packs area and offset into a parameter id, so the area can also be written and
  // read through the ordinary parameter calls.
  ASSERT_EQ(primary->SetObjPara(DataAreaPid(31, 4), 4, bytes, 0), QB_OK);
  uint8_t back[4] = {};
  size = 4;
  data = back;
  ASSERT_EQ(primary->GetObjPara(DataAreaPid(31, 4), size, data, 0), QB_OK);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(manager->Release(), 0u);
}

TEST_F(ManagerObject, StatesWithoutControllersAndTheInstanceAfterInit) {
  ControllerManager* manager = ControllerManager::GetInstance(true);
  auto* primary = static_cast<IComponentObject*>(manager);
  primary->SetObjectId(0x03060100);
  // INIT is left out of this walk because that step drops the module-wide instance, which the
  // checks below still need.
  for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_PREOP})
    ASSERT_EQ(primary->SetObjState(state, &runtime.server, nullptr), QB_OK) << state;
  // The factory's manager says so; no container: 0 containers, s = 1, nF = 1.
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{18, 17}));
  // One index more than there are containers: 0 + 1. The filter count does not fall below 1
  // either.
  EXPECT_EQ(manager->ParameterSetIndexCount(), 1u);
  EXPECT_EQ(manager->FilterCount(), 1u);
  for (const auto& e : runtime.eventLogger.events.Snapshot()) {
    EXPECT_TRUE(e.eventClass == kControllerCoreEventClass);
    EXPECT_EQ(e.severity, 1);
  }
  ASSERT_EQ(primary->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  // PREOP->INIT forgot the module-wide instance: the next one is new.
  ControllerManager* next = ControllerManager::GetInstance(false);
  // The old manager is still referenced here, so its address cannot have been reused and the
  // comparison is reliable.
  EXPECT_NE(next, manager);
  EXPECT_FALSE(next->IsCreatedByFactory());
  EXPECT_EQ(next->Release(), 0u);
  EXPECT_EQ(manager->Release(), 0u);
}

}  // namespace
