// Part blocks over the parts of real processing units: the manager collects
// the parts that registered with every unit of the module, in the units'
// order, and the blocks resolve theirs among them.
#include <gtest/gtest.h>

#include <vector>

#include "core/fakes/UnitWorld.h"
#include "common/FakePart.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

// Registers fake parts with two processing units, creates a part block manager and two blocks
// through the runtime's object creator, and checks the order in which the manager collects the
// parts and which block each part ends up with. The parts must be with their units before the
// manager goes to SAFEOP, because its collected list is checked right after that step. The fixture
// records what it made, so that TearDown can take down the objects first, then the parts, then the
// second unit.
constexpr uint32_t kManagerId = 0x05040001;
constexpr uint32_t kBlockId = 0x05040011;

class PartBlockUnits : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    for (const ClassTableRow& row : kTrackClasses) ASSERT_EQ(runtime.server.RegisterClass(row.classId, &classes), QB_OK);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    MakeUnit("Kyr1");
    second = NewComponentObject<KyrProcessingUnit>();
    second->AddRef();
    second->SetObjectName("Kyr2");
  }
  void TearDown() override {
    for (IComponentObject* object : objects) {
      uint32_t state = 0;
      object->GetObjState(&state);
      // An object in OP goes down through SAFEOP before INIT. The state is read anew for each
      // object, so one that has moved along with the manager is handled from where it stands.
      if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
      object->Release();
    }
    // Both vectors run in parallel: part i leaves the unit at index i. After that the reference
    // taken in AddPart must be the last one, hence the expected count of 0.
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(owners[i]->RemovePart(parts[i]), QB_OK);
      EXPECT_EQ(parts[i]->Release(), 0u);
    }
    second->Release();
    creator->Release();
    for (const ClassTableRow& row : kTrackClasses) runtime.server.UnregisterClass(row.classId);
    UnitWorld::TearDown();
  }

  FakePart* AddPart(KyrProcessingUnit* owner, uint32_t partId) {
    FakePart* part = NewComponentObject<FakePart>(partId);
    part->AddRef();
    EXPECT_EQ(owner->AddPart(part), QB_OK);
    parts.push_back(part);
    owners.push_back(owner);
    return part;
  }
  IComponentObject* Make(const QbGuid& clsid, uint32_t id, uint32_t parentId, const void* list = nullptr) {
    IComponentObject* object = nullptr;
    EXPECT_EQ(creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id, parentId, "Obj",
                              QB_STATE_PREOP, list),
              QB_OK);
    // A failed creation is reported above but not recorded, so TearDown meets no null pointer.
    if (object) objects.push_back(object);
    return object;
  }
  IComponentObject* MakeBlock(uint32_t id, const std::vector<Core::QbCom::PartBlockEntry>& entries) {
    InitListBuilder list;
    list.Add(Core::QbCom::kPidPartBlockEntries, entries.data(),
             uint32_t(entries.size() * sizeof(Core::QbCom::PartBlockEntry)));
    return Make(Core::QbCom::CLSID_PartBlock, id, kManagerId, list.Data());
  }

  TrackClassFactory classes;
  IObjectCreator* creator = nullptr;
  KyrProcessingUnit* second = nullptr;
  std::vector<FakePart*> parts;
  std::vector<KyrProcessingUnit*> owners;
  std::vector<IComponentObject*> objects;
};

TEST_F(PartBlockUnits, TheManagerCollectsThePartsOfEveryUnit) {
  FakePart* a = AddPart(unit, 0x05030001);
  FakePart* b = AddPart(second, 0x05030002);
  FakePart* c = AddPart(unit, 0x05030003);
  IComponentObject* manager = Make(Core::QbCom::CLSID_PartBlockManager, kManagerId, 0);
  ASSERT_NE(manager, nullptr);
  IComponentObject* first = MakeBlock(kBlockId, {{0x05030002, 1, 1}, {0x05030003, 2, 2}});
  IComponentObject* other = MakeBlock(kBlockId + 1, {{0x05030001, 3, 3}});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);

  ASSERT_EQ(manager->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_TRUE(Traced(0, "Obj: System has 3 parts."));
  // Three ids of 4 bytes make 12. Although b was added before c, it comes last because it belongs
  // to the second unit.
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidCollectedPartIds, 12).U32s(),
            (std::vector<uint32_t>{0x05030001, 0x05030003, 0x05030002}));
  void* out = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IPartBlock, &out), QB_OK);
  Core::QbCom::PartBlock* firstBlock = nullptr;
  static_cast<IPartBlock*>(out)->GetObject(&firstBlock);
  static_cast<IPartBlock*>(out)->Release();
  // Only the manager was switched, yet the views are already set: parts 2 and 3 are in the first
  // block's entries, part 1 in the other's.
  EXPECT_EQ(b->view.block, firstBlock);
  EXPECT_EQ(c->view.block, firstBlock);
  EXPECT_NE(a->view.block, nullptr);
  EXPECT_NE(a->view.block, firstBlock);
  ASSERT_EQ(manager->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 8).U32s(),
            (std::vector<uint32_t>{kBlockId, kBlockId + 1}));
}

}  // namespace
}  // namespace tracktest
