// The module type table lives from module load to unload, the CoE
// dictionary store from module start to module stop: in this process through
// the module's own hooks, and in the module file through the stand-in's
// loader.
#include <gtest/gtest.h>

#include "deliverables/LoadedModuleFixture.h"
#include "deliverables/QbIoKyrModule.h"
#include "framework/module/ModuleEntry.h"
#include "framework/util/UtilTestSupport.h"
#include "modules/CoeDictionary.h"
#include "modules/ModuleTypeTable.h"

namespace {

using QbIoKyr::Core::CoeDictionaryStore;
using QbIoKyr::Core::ModuleTypeTable;
using utiltest::LiveBlocks;

bool StoreComplete() {
  return CoeDictionaryStore::Instance() && CoeDictionaryStore::Dictionary45() &&
         CoeDictionaryStore::HallDictionary() && CoeDictionaryStore::StandardDictionary();
}

TEST(ModuleStoresTest, TheTypeTableIsBuiltAtLoadAndReleasedAtUnload) {
  const int64_t before = LiveBlocks();
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(ModuleTypeTable::Instance());
    QbIoKyr::RunModuleLoad(QbIoKyr::QbIoKyrInitialisers());
    {
      QbIoKyr::SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance();
      ASSERT_TRUE(table);
      EXPECT_EQ(table->Count(), 24u);
    }
    QbIoKyr::RunModuleUnload();
    EXPECT_FALSE(ModuleTypeTable::Instance());
    EXPECT_EQ(LiveBlocks(), before) << "round " << round;
  }
}

TEST(ModuleStoresTest, TheDictionaryStoreLivesFromModuleStartToModuleStop) {
  const int64_t before = LiveBlocks();
  QbIoKyr::QbIoKyrModuleControl control;
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  control.OnModuleStart();
  ASSERT_TRUE(StoreComplete());
  CoeDictionaryStore* store = CoeDictionaryStore::Instance();
  control.OnModuleStart();  // the store exists: kept
  EXPECT_EQ(CoeDictionaryStore::Instance(), store);
  control.OnModuleStop();
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), nullptr);
  control.OnModuleStop();  // no store: nothing
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  control.OnModuleStart();
  EXPECT_TRUE(StoreComplete());
  control.OnModuleStop();
  EXPECT_EQ(LiveBlocks(), before);
}

TEST(ModuleStoresTest, ModuleStartGoesOnWithoutAStore) {
  QbIoKyr::QbIoKyrModuleControl control;
  {
    utiltest::FailAllocationsAfter failing(0);
    EXPECT_NO_THROW(control.OnModuleStart());
  }
  EXPECT_EQ(CoeDictionaryStore::Instance(), nullptr);
  EXPECT_EQ(CoeDictionaryStore::StandardDictionary(), nullptr);
  control.OnModuleStop();
}

// In the loaded module file the store is the only block that module stop
// frees and module start makes again; unloading leaves nothing behind.
TEST(ModuleStoresTest, QbIoKyrLoadedAndUnloadedTwiceThroughTheLoader) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    deliverabletest::LoadedModule module("QbIoKyr.qmx");
    module.Load();
    ASSERT_TRUE(module.Module()->Attached());
    const int64_t started = LiveBlocks();
    // The table is there from the load on.
    EXPECT_GT(started, module.BlocksBeforeLoad());

    module.Control()->Detach();
    const int64_t stopped = LiveBlocks();
    EXPECT_LT(stopped, started);
    EXPECT_GT(stopped, module.BlocksBeforeLoad());
    module.Control()->Detach();  // no store: nothing to free
    EXPECT_EQ(LiveBlocks(), stopped);

    EXPECT_EQ(module.Control()->Attach(nullptr), QB_OK);
    EXPECT_EQ(LiveBlocks(), started);
    EXPECT_EQ(module.Control()->Attach(nullptr), QB_OK);  // the store exists: kept
    EXPECT_EQ(LiveBlocks(), started);

    module.Unload();
    EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
  }
}

}  // namespace
