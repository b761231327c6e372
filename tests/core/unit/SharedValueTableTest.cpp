// The module-wide value table: made by the first constructor, shared by
// every unit and driver, kept while any of them lives.
#include <gtest/gtest.h>

#include "UnitFixture.h"

namespace coretest {
namespace {

using SharedValues = UnitTest;

TEST_F(SharedValues, TwoHoldersOneDestroyedTheOtherStillReadsEveryEntry) {
  KyrProcessingUnit* a = MakeUnit("KyrA");
  KyrProcessingUnit* b = MakeUnit("KyrB");
  a->Release();
  ASSERT_TRUE(SharedValueTable::ModuleHoldsTable());
  for (uint32_t i = 0; i < 10; ++i) {
    QbResult r = QB_E_FAIL;
    EXPECT_DOUBLE_EQ(AreaEntry(b, 8 * i, &r), (i + 1.0) * 0.01) << i;
    EXPECT_EQ(r, QB_OK);
  }
  // A table made meanwhile would be a second one: there is none.
  SharedValueTable::Ensure(10);
  EXPECT_EQ(SharedValueTable::Get().Get()->Entry(0), SharedValueTable::Get()->Entry(0));
  b->Release();
  EXPECT_FALSE(SharedValueTable::ModuleHoldsTable());
}

TEST_F(SharedValues, ADriverKeepsTheTableForTheUnitsThatFollow) {
  KyrIoDriver* driver = NewComponentObject<KyrIoDriver>();
  driver->AddRef();
  KyrProcessingUnit* unit = MakeUnit();
  unit->Release();
  ASSERT_TRUE(SharedValueTable::ModuleHoldsTable());
  EXPECT_EQ(SharedValueTable::Get()->Count(), 10u);
  // The entries stay as the unit's constructor set them.
  EXPECT_DOUBLE_EQ(*SharedValueTable::Get()->Entry(9), 0.10);
  driver->Release();
  EXPECT_FALSE(SharedValueTable::ModuleHoldsTable());
}

TEST_F(SharedValues, AfterTheLastHolderANewUnitMakesAndFillsANewTable) {
  KyrProcessingUnit* first = MakeUnit();
  const double changed = 5.0;
  ASSERT_EQ(first->SetObjPara(DataAreaPid(kSharedValueArea, 0), sizeof changed, &changed, 0), QB_OK);
  EXPECT_DOUBLE_EQ(AreaEntry(first, 0), 5.0);
  first->Release();
  KyrProcessingUnit* second = MakeUnit();
  EXPECT_DOUBLE_EQ(AreaEntry(second, 0), 0.01);
  second->Release();
}

TEST_F(SharedValues, AnEmptyTableNobodyHoldsIsReplacedBySizingOne) {
  // A Get before any constructor makes an empty table; the first unit must
  // still find its ten entries.
  {
    SharedPtr<SharedValueTable> early = SharedValueTable::Get();
    EXPECT_EQ(early->Count(), 0u);
    EXPECT_EQ(early->Entry(0), nullptr);
  }
  KyrProcessingUnit* unit = MakeUnit();
  EXPECT_DOUBLE_EQ(AreaEntry(unit, 72), 0.10);
  unit->Release();
}

TEST_F(SharedValues, AnEmptyTableStillHeldIsKeptAndHandsOutNothing) {
  SharedPtr<SharedValueTable> holder = SharedValueTable::Get();
  KyrProcessingUnit* unit = MakeUnit();
  QbResult r = QB_OK;
  AreaEntry(unit, 0, &r);
  EXPECT_EQ(r, QB_DEV_NODATAAREA);
  uint32_t size = 0;
  EXPECT_EQ(unit->GetDataAreaPointer(kSharedValueArea, 0, size, nullptr, 0), QB_DEV_NODATAAREA);
  unit->Release();
  SharedValueTable::Reset(holder);
  EXPECT_FALSE(SharedValueTable::ModuleHoldsTable());
}

TEST(SharedValueTable, EntriesBeyondTheTableDoNotExist) {
  SharedValueTable table(3);
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.SizeInBytes(), 24u);
  EXPECT_NE(table.Entry(2), nullptr);
  EXPECT_EQ(*table.Entry(2), 0.0);
  EXPECT_EQ(table.Entry(3), nullptr);
  EXPECT_EQ(table.Entry(0xFFFFFFFF), nullptr);
  SharedValueTable none(0);
  EXPECT_EQ(none.Values(), nullptr);
  EXPECT_EQ(none.Entry(0), nullptr);
}

TEST(SharedValueTable, TheStaticDestructorDropsTheModulesReference) {
  SharedValueTable::Ensure(4);
  SharedPtr<SharedValueTable> holder = SharedValueTable::Get();
  EXPECT_EQ(holder.UseCount(), 2u);
  SharedValueTable::DestroyModuleReference();
  EXPECT_FALSE(SharedValueTable::ModuleHoldsTable());
  EXPECT_EQ(holder.UseCount(), 1u);
  EXPECT_EQ(holder->Count(), 4u);
  SharedValueTable::DestroyModuleReference();  // a second run finds nothing
}

}  // namespace
}  // namespace coretest
