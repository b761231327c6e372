// Id 0x3080338 while a mover task changes the module's mover list: every
// read is one of the lists the changes pass through, never a torn one.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "modules/parameters/ParameterSupport.h"
#include "modules/support/ModuleParents.h"
#include "server/Runtime.h"
#include "signals/MoverList.h"

namespace moduletest {
namespace {

using MoverIdThreadTest = ParameterTest;

TEST_F(MoverIdThreadTest, ReadsSeeConsistentLists) {
  qbstandin::Runtime runtime;
  ParentAtServer parent{runtime.server, kTestPartId, ParentKind::Part};
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  IComponentObject* object = module->Object();
  object->SetParentId(kTestPartId);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  TestMover movers[3] = {TestMover(11, 1.0), TestMover(12, 2.0), TestMover(13, 3.0)};
  MoverList* list = module->Motor()->GetMoverList();
  // What the list passes through: push 11, 12, 13 at the back, then pop
  // them at the front.
  const std::set<std::vector<uint32_t>> states = {{}, {11}, {11, 12}, {11, 12, 13}, {12, 13}, {13}};

  std::atomic<bool> stop{false};
  std::thread mover([&] {
    while (!stop.load()) {
      for (TestMover& m : movers) list->PushBack(&m);
      for (int i = 0; i < 3; ++i) list->PopFront();
    }
  });
  uint32_t reads = 0;
  std::set<std::vector<uint32_t>> seen;
  for (; reads < 20000; ++reads) {
    uint32_t ids[8] = {};
    uint32_t size = sizeof ids;
    void* data = ids;
    ASSERT_EQ(object->GetObjPara(0x3080338, size, data, 0), QB_OK);
    ASSERT_EQ(size % 4, 0u);
    std::vector<uint32_t> read(ids, ids + size / 4);
    ASSERT_TRUE(states.count(read)) << "a list the changes never made, of " << read.size() << " ids";
    seen.insert(read);
  }
  stop.store(true);
  mover.join();
  EXPECT_GE(seen.size(), 1u);
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
}

// Movers that leave the list and are destroyed at once: a read calls a mover
// only while it is listed, so no read meets a mover that is gone (ASan, and
// tsan against the destruction).
TEST_F(MoverIdThreadTest, ReadsRaceMoversRemovedAndDestroyed) {
  qbstandin::Runtime runtime;
  ParentAtServer parent{runtime.server, kTestPartId, ParentKind::Part};
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  IComponentObject* object = module->Object();
  object->SetParentId(kTestPartId);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  MoverList* list = module->Motor()->GetMoverList();

  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (uint32_t round = 0; !stop.load(); ++round) {
      auto* first = new TestMover(100 + round % 50, 1.0);
      auto* second = new TestMover(200 + round % 50, 2.0);
      list->PushBack(first);
      list->PushBack(second);
      list->Remove(first);
      delete first;
      list->Remove(second);
      delete second;
    }
  });
  for (uint32_t reads = 0; reads < 20000; ++reads) {
    uint32_t ids[8] = {};
    uint32_t size = sizeof ids;
    void* data = ids;
    ASSERT_EQ(object->GetObjPara(0x3080338, size, data, 0), QB_OK);
    for (uint32_t i = 0; i < size / 4; ++i) ASSERT_TRUE(ids[i] >= 100 && ids[i] < 250) << ids[i];
  }
  stop.store(true);
  mover.join();
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
}

}  // namespace
}  // namespace moduletest
