// Part blocks over real parts: the manager collects the parts that
// registered with the unit, the blocks resolve them, and the manager's list
// of collected parts stays readable after a part was taken down and
// destroyed (it keeps their ids, not the parts).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "track/part/TrackModelWorld.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace trackmodeltest {
namespace {

constexpr uint32_t kManagerId = 0x05040001;
constexpr uint32_t kBlockId = 0x05040011;
constexpr uint32_t kPartA = 0x05000001;
constexpr uint32_t kPartB = 0x05000002;

class PartBlocksOverParts : public TrackModelWorld {
 protected:
  void SetUp() override {
    TrackModelWorld::SetUp();
    for (const QbGuid& clsid : {Core::QbCom::CLSID_PartBlock, Core::QbCom::CLSID_PartBlockManager})
      ASSERT_EQ(runtime.server.RegisterClass(clsid, &blockClasses), QB_OK);
  }
  void TearDown() override {
    TrackModelWorld::TearDown();
    for (const QbGuid& clsid : {Core::QbCom::CLSID_PartBlock, Core::QbCom::CLSID_PartBlockManager})
      runtime.server.UnregisterClass(clsid);
  }

  Core::QbCom::PartBlock* BlockOf(IComponentObject* object) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IPartBlock, &out), QB_OK);
    Core::QbCom::PartBlock* block = nullptr;
    static_cast<IPartBlock*>(out)->GetObject(&block);
    static_cast<IPartBlock*>(out)->Release();
    return block;
  }

  // Taken down and destroyed now, as the runtime may do with a part while
  // other objects stay up.
  void Destroy(IComponentObject* object) {
    objects.erase(std::find(objects.begin(), objects.end(), object));
    Finish(object);
  }

  tracktest::TrackClassFactory blockClasses;
};

TEST_F(PartBlocksOverParts, BlocksResolveRealPartsAndTheManagerKeepsTheirIds) {
  Core::Part* a = CreatePart(kPartA, "PartA");
  Core::Part* b = CreatePart(kPartB, "PartB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  IComponentObject* manager = Create(Core::QbCom::CLSID_PartBlockManager, kManagerId, "Manager", QB_STATE_PREOP,
                                     nullptr, nullptr, 0);
  ASSERT_NE(manager, nullptr);
  const std::vector<Core::QbCom::PartBlockEntry> entries{{kPartB, 1, 1}, {kPartA, 2, 2}};
  InitListBuilder list;
  list.Add(Core::QbCom::kPidPartBlockEntries, entries.data(),
           uint32_t(entries.size() * sizeof(Core::QbCom::PartBlockEntry)));
  IComponentObject* block = Create(Core::QbCom::CLSID_PartBlock, kBlockId, "Block", QB_STATE_PREOP, list.Data(),
                                   nullptr, kManagerId);
  ASSERT_NE(block, nullptr);

  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  EXPECT_TRUE(Traced(0, "Manager: System has 2 parts."));
  EXPECT_EQ(a->GetPartBlock(), BlockOf(block));
  EXPECT_EQ(b->GetPartBlock(), BlockOf(block));
  EXPECT_EQ(BlockOf(block)->ResolvedParts().Size(), 2u);
  const auto ids = [&] { return tracktest::ReadBytes(manager, Core::QbCom::kPidCollectedPartIds, 8); };
  EXPECT_EQ(ids().U32s(), (std::vector<uint32_t>{kPartA, kPartB}));

  Destroy(b);
  EXPECT_EQ(ids().result, QB_OK);
  EXPECT_EQ(ids().U32s(), (std::vector<uint32_t>{kPartA, kPartB}));
  EXPECT_EQ(ReadValue<uint32_t>(manager, Core::QbCom::kPidCollectedPartCount), 2u);

  // A new start collects what is there now; the block no longer finds B.
  ASSERT_EQ(MoveTo(manager, QB_STATE_PREOP), QB_OK);
  EXPECT_TRUE(QbFailed(MoveTo(manager, QB_STATE_SAFEOP)));
  EXPECT_EQ(ReadValue<uint32_t>(manager, Core::QbCom::kPidCollectedPartCount), 1u);
}

}  // namespace
}  // namespace trackmodeltest
