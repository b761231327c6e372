// The module data store on fake modules: counting by kind, padding, array
// kinds, one pointer per kind, no modules, and sizing twice.
#include "core/ModuleDataStore.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "core/ModuleDataRecord.h"
#include "core/fakes/FakeMotorModule.h"
#include "qb/QbOsSys.h"

namespace coretest {
namespace {

// One dictionary object with entries of the kinds given.
struct Object {
  // The table keeps a raw pointer into the buffer of entries, so entries must not grow after
  // construction. A test may still change the kind of an entry in place, since the table sees the
  // same memory.
  explicit Object(uint16_t ordinal, const std::vector<uint16_t>& kinds) : entries(kinds.size()) {
    for (size_t i = 0; i < kinds.size(); ++i) entries[i].kind = kinds[i];
    table.objectIndex = static_cast<uint16_t>(0x8000 + ordinal);
    table.ordinal = ordinal;
    table.entryCount = static_cast<uint32_t>(kinds.size());
    table.entries = entries.empty() ? nullptr : entries.data();
  }
  std::vector<DataDescriptorEntry> entries;
  DataDescriptorTable table{};
};

// A module with its row number, information record and dictionary.
struct Module {
  // The fake holds the addresses of this object's own record and slots, so a Module must stay
  // where it was constructed. The ordinal indexes slots without a check and has to be below
  // kDictionarySlotCount; an ordinal given twice would leave only the later table in its slot.
  Module(uint32_t number, std::vector<std::pair<uint16_t, std::vector<uint16_t>>> objects) {
    fake.globalNumber = number;
    fake.moduleInfo = &record;
    for (auto& [ordinal, kinds] : objects) {
      storage.push_back(std::make_unique<Object>(ordinal, kinds));
      slots[ordinal] = &storage.back()->table;
    }
    fake.dictionary = slots;
  }
  FakeMotorModule fake;
  ModuleDataRecord record{};
  std::vector<std::unique_ptr<Object>> storage;
  DataDescriptorTable* slots[kDictionarySlotCount] = {};
};

struct StoreFixture {
  // A deque keeps references to its elements valid when more are added at the end. Both the
  // pointers in list and the Module& that Add returns depend on that; a vector would move the
  // modules when it grows.
  std::deque<Module> modules;
  SdkVector<IMotorModule*> list;
  ModuleDataStore store;

  Module& Add(std::vector<std::pair<uint16_t, std::vector<uint16_t>>> objects) {
    // Numbers start at 1 while the rows of the store start at 0, so the first module added has
    // number 1 and is read back as row 0.
    modules.emplace_back(static_cast<uint32_t>(modules.size() + 1), std::move(objects));
    list.PushBack(&modules.back().fake);
    return modules.back();
  }
  // Size counts the entries and makes the blocks, and Assign then hands each module its pointers
  // into them, so the order is fixed. Tests that look at the state between the two steps call them
  // directly.
  void SizeAndAssign(uint32_t alignment = 64) {
    store.Size(list, alignment);
    store.Assign(list);
  }
};

TEST(ModuleDataStore, NoModulesMakesNothing) {
  StoreFixture f;
  f.SizeAndAssign();
  EXPECT_EQ(f.store.GetAlignment(), 64u);
  EXPECT_EQ(f.store.GetCountBlockSize(), 0u);
  EXPECT_EQ(f.store.GetCountBlock(), nullptr);
  EXPECT_EQ(f.store.GetBlock(), nullptr);
  EXPECT_EQ(f.store.GetBlockSize(), 0u);
  for (uint16_t k = 0; k < kDataKindCount; ++k) {
    EXPECT_EQ(f.store.GetKindCount(k), 0u) << k;
    EXPECT_EQ(f.store.GetKindBase(k), nullptr) << k;
  }
}

// An item of kind 1 takes 4 bytes, which the alignment of 64 rounds up to a region of 64. It is
// the only region, so the module's pointer is the start of the block.
TEST(ModuleDataStore, OneEntryOfKindOneIsPaddedToTheAlignment) {
  StoreFixture f;
  Module& m = f.Add({{1, {1}}});
  f.SizeAndAssign();
  EXPECT_EQ(f.store.GetBlockSize(), 64u);
  EXPECT_EQ(f.store.GetKindCount(1), 1u);
  EXPECT_EQ(f.store.GetAlignedSize(1), 64u);
  EXPECT_EQ(m.record.data[1], f.store.GetBlock());
  EXPECT_EQ(f.store.GetModuleKindCount(1, 0), 1);
  for (uint16_t k = 2; k < kDataKindCount; ++k) EXPECT_EQ(m.record.data[k], nullptr) << k;
}

// Six entries in 192 bytes are 32 bytes each, and 192 is already 3 * 64, so nothing is padded. The
// second module starts after the three items of the first, at 3 * 32 = 96.
TEST(ModuleDataStore, ArrayKindsTakeTheEntriesOfTheirObjectBehindOnePointer) {
  StoreFixture f;
  Module& a = f.Add({{8, {11, 11, 11}}});
  Module& b = f.Add({{8, {11, 11, 11}}});
  f.SizeAndAssign();
  EXPECT_EQ(f.store.GetKindCount(11), 6u);
  EXPECT_EQ(f.store.GetAlignedSize(11), 192u);
  EXPECT_EQ(a.record.data[11], f.store.GetKindBase(11));
  EXPECT_EQ(static_cast<uint8_t*>(b.record.data[11]) - static_cast<uint8_t*>(a.record.data[11]), 96);
  EXPECT_EQ(f.store.GetModuleKindCount(11, 0), 3);
  EXPECT_EQ(f.store.GetModuleKindCount(11, 1), 3);
}

// Counting goes by entry, but the pointer is given once per module and kind. The second entry of m
// therefore enlarges the region by 8 bytes without moving the start of n, which lies 8 bytes after
// m and not 16.
TEST(ModuleDataStore, APlainKindInTwoObjectsCountsTwiceButGetsOnePointer) {
  StoreFixture f;
  Module& m = f.Add({{1, {12}}, {2, {12}}});
  Module& n = f.Add({{1, {12}}});
  f.SizeAndAssign();
  EXPECT_EQ(f.store.GetKindCount(12), 3u);
  EXPECT_EQ(f.store.GetAlignedSize(12), 64u);  // 24 bytes padded
  EXPECT_EQ(m.record.data[12], f.store.GetKindBase(12));
  // The cursor moved by one item only.
  EXPECT_EQ(static_cast<uint8_t*>(n.record.data[12]) - static_cast<uint8_t*>(m.record.data[12]), 8);
  EXPECT_EQ(f.store.GetModuleKindCount(12, 0), 2);
}

// Kind 45 takes one byte per entry, so 70 entries need 70 bytes, and the next multiple of 64 is
// 128.
TEST(ModuleDataStore, SeventyBytesOfKind45ArePaddedTo128) {
  StoreFixture f;
  Module& m = f.Add({{11, std::vector<uint16_t>(70, 45)}});
  f.SizeAndAssign();
  EXPECT_EQ(f.store.GetKindCount(45), 70u);
  EXPECT_EQ(f.store.GetAlignedSize(45), 128u);
  ASSERT_NE(m.record.data[45], nullptr);
  // All 70 bytes are the module's and lie inside the block.
  uint8_t* first = static_cast<uint8_t*>(m.record.data[45]);
  EXPECT_LE(first + 70, f.store.GetBlock() + f.store.GetBlockSize());
  for (int i = 0; i < 70; ++i) EXPECT_EQ(first[i], 0);
}

TEST(ModuleDataStore, RegionsFollowEachOtherInKindOrderAndCountsByModuleRow) {
  StoreFixture f;
  f.Add({{1, {1}}, {8, {13, 14, 19, 20}}, {10, {40, 40, 40, 40, 34}}});
  f.Add({{1, {1}}, {10, {40, 40, 40, 40, 40, 40, 40, 40}}});
  f.Add({});
  f.SizeAndAssign(64);
  // Walks the regions from kind 1 upwards. A kind without entries has size 0 and shares its base
  // with the next kind, so the running pointer must match for unused kinds as well.
  uint8_t* expected = f.store.GetBlock();
  uint32_t total = 0;
  for (uint16_t k = 1; k < kDataKindCount; ++k) {
    EXPECT_EQ(f.store.GetKindBase(k), expected) << k;
    EXPECT_EQ(f.store.GetAlignedSize(k) % 64, 0u) << k;
    expected += f.store.GetAlignedSize(k);
    total += f.store.GetAlignedSize(k);
  }
  EXPECT_EQ(total, f.store.GetBlockSize());
  // The count block has one cell per kind and module row, grouped by kind: with three modules the
  // counts of kind 40 start at cell 40 * 3 = 120, and rows 0, 1 and 2 follow each other there.
  EXPECT_EQ(f.store.GetCountBlockSize(), 3u * 50);
  EXPECT_EQ(f.store.GetKindCountArray(40), f.store.GetCountBlock() + 40 * 3);
  EXPECT_EQ(f.store.GetModuleKindCount(40, 0), 4);
  EXPECT_EQ(f.store.GetModuleKindCount(40, 1), 8);
  EXPECT_EQ(f.store.GetModuleKindCount(40, 2), 0);
  EXPECT_EQ(f.store.GetKindCount(40), 12u);
  // The first module has four entries of kind 40 at 4 bytes each, so the second starts 16 bytes
  // later.
  EXPECT_EQ(static_cast<uint8_t*>(f.modules[1].record.data[40]) - static_cast<uint8_t*>(f.modules[0].record.data[40]),
            16);
  for (void* p : f.modules[2].record.data) EXPECT_EQ(p, nullptr);
}

TEST(ModuleDataStore, ASecondSizingLeavesNoModulePointingAtTheFirstBlocks) {
  StoreFixture f;
  Module& m = f.Add({{1, {1}}, {8, {13}}});
  f.SizeAndAssign();
  void* firstKind13 = m.record.data[13];
  ASSERT_NE(firstKind13, nullptr);

  // The dictionary changed meanwhile: kind 13 is gone, kind 14 is new.
  m.storage[1]->entries[0].kind = 14;
  // Size itself has to clear the modules' pointers. Assign leaves a pointer that is already set
  // alone, so a stale one would survive it and go on pointing into the earlier block.
  f.store.Size(f.list, 64);
  EXPECT_EQ(m.record.data[13], nullptr);
  EXPECT_EQ(m.record.data[1], nullptr);
  f.store.Assign(f.list);
  EXPECT_EQ(m.record.data[13], nullptr);
  ASSERT_NE(m.record.data[14], nullptr);
  ASSERT_NE(m.record.data[1], nullptr);
  uint8_t* block = f.store.GetBlock();
  for (uint16_t k : {uint16_t{1}, uint16_t{14}}) {
    uint8_t* p = static_cast<uint8_t*>(m.record.data[k]);
    EXPECT_TRUE(p >= block && p < block + f.store.GetBlockSize()) << k;
    *p = 0x5A;  // writable storage of the new block (ASan checks)
  }
  EXPECT_EQ(f.store.GetKindCount(13), 0u);
  EXPECT_EQ(f.store.GetKindCount(14), 1u);
}

// Assign fills only empty pointers: a module that brings its own storage for a kind keeps it,
// although the store has counted and sized that kind for it.
TEST(ModuleDataStore, AssignKeepsAPointerThatIsAlreadySet) {
  StoreFixture f;
  Module& m = f.Add({{1, {1}}});
  f.store.Size(f.list, 64);
  uint32_t own = 0;
  m.record.data[1] = &own;
  f.store.Assign(f.list);
  EXPECT_EQ(m.record.data[1], &own);
}

TEST(ModuleDataStore, MalformedDictionariesAndRowsStayInsideTheStore) {
  StoreFixture f;
  // Of these four kinds 50 and 0xFFFF lie beyond the last kind and are ignored. Kind 0 is counted
  // but gets neither bytes nor a pointer, and kind 1 is handled as usual although it stands last.
  Module& odd = f.Add({{1, {0, 50, 0xFFFF, 1}}});
  odd.fake.globalNumber = 0;  // no valid row
  Module& far = f.Add({{2, {2}}});
  // Number 77 would be row 76 of a table with four rows. The per-row count is dropped, yet the
  // entry still enters the total of its kind and the module still gets its pointer.
  far.fake.globalNumber = 77;
  Module& noRecord = f.Add({{3, {3}}});
  noRecord.fake.moduleInfo = nullptr;
  Module& noDictionary = f.Add({});
  noDictionary.fake.dictionary = nullptr;
  f.SizeAndAssign(0);  // an alignment of 0 pads nothing
  EXPECT_EQ(f.store.GetKindCount(1), 1u);
  EXPECT_EQ(f.store.GetKindCount(0), 1u);
  EXPECT_EQ(f.store.GetKindCount(2), 1u);
  EXPECT_EQ(f.store.GetAlignedSize(1), 4u);
  // Kind 1 takes 4 bytes and kinds 2 and 3 take 32 together. Kind 3 is sized even though its
  // module has no record that could receive the pointer.
  EXPECT_EQ(f.store.GetBlockSize(), 4u + 16u + 16u);
  EXPECT_EQ(odd.record.data[0], nullptr);
  EXPECT_NE(odd.record.data[1], nullptr);
  EXPECT_NE(far.record.data[2], nullptr);
  EXPECT_EQ(f.store.GetModuleKindCount(2, 76), 0);  // beyond the rows
  EXPECT_EQ(f.store.GetModuleKindCount(60, 0), 0);
  EXPECT_EQ(f.store.GetKindBase(50), nullptr);
  EXPECT_EQ(f.store.GetKindCountArray(50), nullptr);
  EXPECT_EQ(f.store.GetKindCount(50), 0u);
}

TEST(ModuleDataStore, AModuleAddedAfterSizingGetsNoPointerPastItsRegion) {
  StoreFixture f;
  f.Add({{1, {1}}});
  // With an alignment of 4 the single 4-byte item fills its region without padding. The module
  // added afterwards finds no room left and must get null instead of an address past the region.
  f.store.Size(f.list, 4);
  Module& late = f.Add({{1, {1}}});
  f.store.Assign(f.list);
  EXPECT_EQ(late.record.data[1], nullptr);
}

TEST(ModuleDataStore, TheInterfaceKeepsItsSlotOrder) {
  // The object is built in memory from the runtime allocator because Destroy(1) gives it back
  // there. Neither store nor i may be used after that call, and there must be no delete.
  ModuleDataStore* store = new (QbMemAllocate(sizeof(ModuleDataStore), nullptr, 0)) ModuleDataStore();
  IModuleDataStore* i = store;
  SdkVector<IMotorModule*> none;
  i->Size(none, 32);
  EXPECT_EQ(i->GetAlignment(), 32u);
  i->Destroy(1);  // frees the object made on the runtime allocator
}

}  // namespace
}  // namespace coretest
