// The manager and a parameter set of the loaded QbServolin.qmx: created by
// the runtime through the class factory, INIT -> OP -> INIT and destroyed,
// with the version banner (event 0) once per module load and every block of
// the runtime allocator given back at module stop.
#include <gtest/gtest.h>

#include <string>

#include "deliverables/LoadedModuleFixture.h"
#include "framework/object/InitListBuilder.h"

namespace {

using deliverabletest::LiveBlocks;
using deliverabletest::LoadedModule;

const QbGuid kManager = QbMakeGuid("{2D545BDC-DB00-4E80-8DCC-CA12CF474933}");
const QbGuid kParameterSet = QbMakeGuid("{DE76A257-37DA-4FAC-AB95-04C8A92873CB}");
const QbGuid kEventClass = QbMakeGuid("{557F00A9-CD3F-4C60-40D3-89615F586D30}");
constexpr uint32_t kManagerId = 0x05000010;
constexpr uint32_t kSetId = 0x05000011;

// The start value makes a read that reports success without writing anything stand out. `data` is
// passed by reference, so it has to be a variable of its own and not the address of `value`.
uint32_t ReadU32(IComponentObject* object, uint32_t pid) {
  uint32_t value = 0xDEADBEEF, size = 4;
  void* data = &value;
  EXPECT_EQ(object->GetObjPara(pid, size, data, 0), QB_OK);
  return value;
}

TEST(ManagerModule, ManagerAndParameterSetWalkTheirStatesAndGiveEverythingBack) {
  LoadedModule module("QbServolin.qmx");
  module.Load();
  // Taken after loading, so blocks that the load itself allocated are part of the baseline. The
  // count after Detach is compared with this one, the count after Unload with the one from before
  // the load.
  const int64_t loaded = LiveBlocks();
  IObjectServer* server = &module.runtime.server;

  IComponentObject* manager = module.Create(kManager);
  ASSERT_NE(manager, nullptr);
  manager->SetObjectId(kManagerId);
  IComponentObject* set = module.Create(kParameterSet);
  ASSERT_NE(set, nullptr);
  set->SetObjectId(kSetId);
  set->SetParentId(kManagerId);
  set->SetObjectName("Set A");
  objtest::InitListBuilder keys;
  keys.AddU32(0x05100240u, 4).AddU32(0x05100241u, 9);

  // The second round takes the same two objects up again from INIT, so anything the way down left
  // behind would show as a failed transition or a wrong count.
  for (int round = 0; round < 2; ++round) {
    // Going up, the manager moves first; going down, the set does. At no step is the set in a
    // higher state than its manager.
    ASSERT_EQ(manager->SetObjState(QB_STATE_PREOP, server, nullptr), QB_OK);
    ASSERT_EQ(set->SetObjState(QB_STATE_PREOP, server, keys.Data()), QB_OK);
    // Expects 1 in both rounds: a set still listed from the first round would make the second read
    // 2.
    EXPECT_EQ(ReadU32(manager, 0x05100200u), 1u);
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP}) {
      EXPECT_EQ(manager->SetObjState(target, server, nullptr), QB_OK);
      EXPECT_EQ(set->SetObjState(target, server, nullptr), QB_OK);
    }
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      EXPECT_EQ(set->SetObjState(target, server, nullptr), QB_OK);
      EXPECT_EQ(manager->SetObjState(target, server, nullptr), QB_OK);
    }
    // Back in INIT neither id may still be known to the server, otherwise the next round would
    // start with both already registered.
    EXPECT_FALSE(module.runtime.server.IsRegistered(kManagerId));
    EXPECT_FALSE(module.runtime.server.IsRegistered(kSetId));
  }

  // Covers both rounds. Other events may occur as long as they carry the module's event class;
  // just those with id 0 count as banners.
  const auto events = module.runtime.eventLogger.events.Snapshot();
  int banners = 0;
  for (const auto& e : events) {
    EXPECT_TRUE(e.eventClass == kEventClass);
    if (e.id != 0) continue;
    ++banners;
    EXPECT_EQ(e.severity, 1);
    ASSERT_EQ(e.arguments.size(), 3u);
    EXPECT_EQ(e.arguments[0], "4.0.98.0");
    EXPECT_FALSE(e.arguments[1].empty());
    EXPECT_FALSE(e.arguments[2].empty());
  }
  EXPECT_EQ(banners, 1);  // once per module load

  // The set goes first and ends at zero. The manager still has one reference, so Detach has to
  // come before the block count is compared; checked earlier, the manager's own memory would be
  // counted as live.
  EXPECT_EQ(set->Release(), 0u);
  EXPECT_EQ(manager->Release(), 1u);  // the factory's, until module stop
  EXPECT_EQ(module.Control()->Detach(), QB_OK);
  EXPECT_EQ(LiveBlocks(), loaded);
  module.Unload();
  EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
}

}  // namespace
