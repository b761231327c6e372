// The module-wide store on the stand-in runtime, its file services over a
// temporary target directory holding the writer's synthetic tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "core/CurrentTableAccess.h"
#include "deliverables/QbIoKyrModule.h"
#include "framework/module/ModuleTestSupport.h"
#include "qb/AllocationCounter.h"
#include "qb/QbOsSysControl.h"

namespace {

using namespace QbIoKyr;
using qbstandin::FileOp;
using qbstandin::FileRequestRecord;
using tabletest::LoggedMessage;
using tabletest::RecordingLogger;
using tabletest::TableFolder;

constexpr uint32_t kNew = CurrentTableStore::kNewTableRevision;
// The file of the keys (2, 0) and (3, 0). Tests that need a missing file remove this one, as it
// also shows what happens to two keys sharing it.
constexpr const char* kStandardOld = "QbIoKyr.99158292150F";

// The path as the store must hand it to the file service, placeholder unexpanded and with
// backslashes, since it is compared literally with the recorded requests.
std::string RuntimePathOf(const std::string& name) { return "%QB_TARGETPATH%\\Config\\QbIoKyr\\" + name + ".bootdata"; }

// Each test gets a fresh store over its own runtime. The folder starts without the synthetic
// tables; a test that wants them writes them itself, which lets others look at a store without
// files.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests use store without
    // checking it.
    ASSERT_EQ(CurrentTableStore::Create(&runtime.server), QB_OK);
    store = CurrentTableStore::Instance();
    ASSERT_NE(store, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the store goes while the runtime it was
  // created on still exists.
  void TearDown() override { CurrentTableStore::Destroy(); }

  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const FileRequestRecord& r : runtime.files.Requests())
      if (r.op == FileOp::Open) paths.push_back(r.path);
    return paths;
  }
  // Counts the attempts to open one table's file; a result of 1 after several Get calls shows that
  // the cache answered the others.
  size_t Opens(const std::string& name) const {
    size_t n = 0;
    for (const std::string& path : OpenedPaths()) n += path == RuntimePathOf(name);
    return n;
  }

  // Declared ahead of folder, which takes it at construction; members are built in this order and
  // destroyed in reverse.
  qbstandin::Runtime runtime;
  TableFolder folder{runtime};
  RecordingLogger logger;
  CurrentTableStore* store = nullptr;
};

// --- keys --------------------------------------------------------------------------------

struct NameCase {
  uint32_t type;
  uint32_t revision;
  const char* name;  // null: no table
};

TEST(CurrentTableKey, FileNamesByTypeAndRevision) {
  // The older files end at revision 0x1200F9 and the newer ones start at 0x1200FA. Read as signed
  // numbers, 0x80000000 and 0xFFFFFFFF would be negative and fall on the old side. Types 8, 11, 12
  // and 13 have no table at the old revisions, and 257 has the same one at both ends.
  for (const NameCase& c : {
           NameCase{2, 0, "QbIoKyr.99158292150F"},
           NameCase{3, 0x1200F9, "QbIoKyr.99158292150F"},
           NameCase{14, 0x1200FA, "QbIoKyr.A66B5237F36C"},
           NameCase{17, 0xFFFFFFFF, "QbIoKyr.A66B5237F36C"},  // unsigned: the largest is the newest
           NameCase{16, 0x80000000, "QbIoKyr.A66B5237F36C"},
           NameCase{4, 0, "QbIoKyr.395324E19C62"},
           NameCase{4, kNew, "QbIoKyr.B0D0D28B259A"},
           NameCase{5, 1, "QbIoKyr.49F4D228F523"},
           NameCase{5, kNew, "QbIoKyr.DD5A57E33B16"},
           NameCase{9, 0, "QbIoKyr.B098B31198B5"},
           NameCase{6, kNew, "QbIoKyr.7B1EB9C21232"},
           NameCase{10, 0, "QbIoKyr.6B7B5CB523B6"},
           NameCase{7, kNew, "QbIoKyr.D162E74EC647"},
           NameCase{8, 0, nullptr},
           NameCase{11, 0x1200F9, nullptr},
           NameCase{15, kNew, "QbIoKyr.3F7E6515353E"},
           NameCase{12, 0, nullptr},
           NameCase{12, kNew, "QbIoKyr.2X3Y3P08Q6E4"},
           NameCase{13, 0, nullptr},
           NameCase{18, kNew, "QbIoKyr.2V4K9I7S3FL2"},
           NameCase{257, 0, "QbIoKyr.HYGH411R3FYZ"},
           NameCase{257, kNew, "QbIoKyr.HYGH411R3FYZ"},
           NameCase{258, 5, "QbIoKyr.HYGH411R3F00"},
           NameCase{259, 0, "QbIoKyr.HYGH411R3F01"},
           NameCase{260, kNew, "QbIoKyr.HYGH411R3F45"},
           NameCase{513, 0, "QbIoKyr.H411R3FBD475"},
           NameCase{1025, 0, "QbIoKyr.H411OnaS3ND47"},
           NameCase{514, 0, nullptr},
           NameCase{1026, kNew, nullptr},
           NameCase{0, 0, nullptr},
           NameCase{1, kNew, nullptr},
           NameCase{19, kNew, nullptr},
       }) {
    const char* name = CurrentTableStore::FileNameOf({c.type, c.revision});
    if (!c.name) {
      EXPECT_EQ(name, nullptr) << c.type << "/" << c.revision;
      // A null name must not reach the string checks below.
      continue;
    }
    ASSERT_NE(name, nullptr) << c.type << "/" << c.revision;
    EXPECT_STREQ(name, c.name) << c.type << "/" << c.revision;
    // The name for type 1025 has 13 characters after the dot instead of 12. The length check
    // catches a slip made alike in the table and in the expectation.
    EXPECT_EQ(std::string(name).size(), c.type == 1025 ? 21u : 20u);
  }
}

TEST(CurrentTableKey, ThePreloadKeysNameEveryFile) {
  std::set<std::string> names;
  // Several keys lead to the same file, so the set shrinks the list to the distinct files: 19
  // names from 31 keys.
  for (const CurrentTableKey& key : CurrentTableStore::kPreloadKeys) {
    const char* name = CurrentTableStore::FileNameOf(key);
    ASSERT_NE(name, nullptr) << key.moduleType;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 19u);
}

TEST(CurrentTableKey, EqualByFileName) {
  // Type and revision may both differ, as in the next line, and the keys are still equal if they
  // lead to the same file. The cache can therefore hold one entry per file rather than one per
  // key.
  EXPECT_TRUE((CurrentTableKey{2, kNew} == CurrentTableKey{14, kNew}));
  EXPECT_TRUE((CurrentTableKey{6, 0} == CurrentTableKey{9, 7}));
  EXPECT_FALSE((CurrentTableKey{2, 0} == CurrentTableKey{2, kNew}));
  EXPECT_TRUE((CurrentTableKey{8, 0} == CurrentTableKey{514, 0}));  // both without a name
  // Here the left key has no name, in the next line the right one, so the comparison must cope
  // with null on either side before it looks at characters.
  EXPECT_FALSE((CurrentTableKey{8, 0} == CurrentTableKey{8, kNew}));
  EXPECT_FALSE((CurrentTableKey{2, 0} == CurrentTableKey{1026, 0}));
}

// --- creation and destruction ------------------------------------------------------------

TEST_F(Store, StartsEmptyWithLoadingAllowedAndPublishesItsView) {
  // The capacity is there from the start, before any entry; the growth test counts from this 10.
  EXPECT_EQ(store->CacheCapacity(), 10);
  EXPECT_EQ(store->CacheCount(), 0);
  EXPECT_TRUE(store->IsLoadingAllowed());
  EXPECT_FALSE(store->IsPreloaded());
  EXPECT_EQ(store->IsTableMissing(), 0);
  // Compared as the interface pointer, since a base class part need not lie at the same address as
  // the whole object.
  EXPECT_EQ(CurrentTableAccessOfModule(), static_cast<CurrentTableAccess*>(store));
  EXPECT_TRUE(runtime.files.Requests().empty());  // the file service is taken on first use
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
}

TEST_F(Store, ASecondCreateKeepsTheStore) {
  folder.WriteAllSynthetic();
  SharedPtr<CurrentTable> table = store->Get(4, 0);
  ASSERT_TRUE(table);
  EXPECT_EQ(CurrentTableStore::Create(&runtime.server), QB_OK);
  EXPECT_EQ(CurrentTableStore::Instance(), store);
  // The table loaded before the second Create is still cached, so the store was neither replaced
  // nor emptied.
  EXPECT_EQ(store->CacheCount(), 1);
}

TEST_F(Store, DestroyLeavesNoStoreAndTheTablesWithTheirHolders) {
  folder.WriteAllSynthetic();
  // Held beyond the store's end on purpose: Destroy drops the cache's reference, the count falls
  // from 2 to 1 and the table remains readable.
  SharedPtr<CurrentTable> held = store->Get(5, kNew);
  ASSERT_TRUE(held);
  EXPECT_EQ(held.UseCount(), 2u);  // the cache and this holder
  // The file service taken for the load stays with the store afterwards; Destroy has to give it
  // back.
  EXPECT_EQ(runtime.files.LiveObjects(), 1u);

  CurrentTableStore::Destroy();
  EXPECT_EQ(CurrentTableStore::Instance(), nullptr);
  EXPECT_EQ(CurrentTableAccessOfModule(), nullptr);
  EXPECT_EQ(PreloadCurrentTables(&logger), QB_DEV_SECONDINSTANCE);  // no store: the unit's refusal
  EXPECT_EQ(held.UseCount(), 1u);
  EXPECT_STREQ(held->GetName(), "QbIoKyr.DD5A57E33B16");
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
  CurrentTableStore::Destroy();  // a second time: nothing left
}

// Whichever allocation fails, module start answers the failure and leaves
// no store and no memory behind.
TEST(StoreCreation, RunningOutOfMemoryLeavesNoStore) {
  qbstandin::Runtime runtime;
  bool failed = false;
  // Lets n allocations succeed and fails what follows, with n rising until Create gets through.
  // Each earlier pass thus stops creation at a later point, and each must end with the block count
  // it began with.
  for (int64_t n = 0; n < 20; ++n) {
    const int64_t live = moduletest::LiveBlocks();
    QbStandInFailAllocationsAfter(n);
    const QbResult r = CurrentTableStore::Create(&runtime.server);
    // Switched off before the checks, because the test framework may allocate memory itself.
    QbStandInFailAllocationsAfter(-1);
    if (r == QB_OK) {
      ASSERT_NE(CurrentTableStore::Instance(), nullptr);
      CurrentTableStore::Destroy();
      // The successful pass is balanced as well: Create and Destroy together leave no block
      // behind.
      EXPECT_EQ(moduletest::LiveBlocks(), live);
      break;
    }
    failed = true;
    EXPECT_EQ(r, QB_DEV_NOMEMORY) << n;
    EXPECT_EQ(CurrentTableStore::Instance(), nullptr) << n;
    EXPECT_EQ(CurrentTableAccessOfModule(), nullptr) << n;
    EXPECT_EQ(moduletest::LiveBlocks(), live) << n;
  }
  // Without at least one failing pass the loop would have proved nothing about running out of
  // memory.
  EXPECT_TRUE(failed);
}

// --- Get and the cache -------------------------------------------------------------------

TEST_F(Store, LoadsFromTheDataFolderWithoutAFallbackExtension) {
  folder.WriteAllSynthetic();
  folder.Remove(kStandardOld);
  // A valid table under a neighbouring extension. If the store tried such a name, Get(2, 0) would
  // find a table.
  qbtest::WriteHostFile(folder.Folder() + "/" + kStandardOld + ".bootdata-old",
                        TableFolder::SyntheticBytes(kStandardOld));
  // 0x1300000 lies above the newest threshold, so type 3 gets the newer file, which is still
  // there.
  SharedPtr<CurrentTable> table = store->Get(3, 0x1300000);
  ASSERT_TRUE(table);
  EXPECT_STREQ(table->GetName(), "QbIoKyr.A66B5237F36C");
  EXPECT_FALSE(store->Get(2, 0));
  // Exactly one open for each file, in the order of the calls: no second attempt under another
  // name follows the missing one.
  EXPECT_EQ(OpenedPaths(), (std::vector<std::string>{RuntimePathOf("QbIoKyr.A66B5237F36C"), RuntimePathOf(kStandardOld)}));
}

TEST_F(Store, KeysOfOneFileShareOneTableObject) {
  folder.WriteAllSynthetic();
  SharedPtr<CurrentTable> first = store->Get(2, kNew);
  ASSERT_TRUE(first);
  // Compares addresses, not contents: a second copy of the same table would fail here.
  for (uint32_t type : {14u, 16u, 17u, 3u}) EXPECT_EQ(store->Get(type, kNew).Get(), first.Get()) << type;
  EXPECT_NE(store->Get(2, 0).Get(), first.Get());
  EXPECT_EQ(store->Get(3, 0).Get(), store->Get(2, 0).Get());
  // Seven Get calls and more, but just two files, so two entries and one open for the newer file.
  EXPECT_EQ(store->CacheCount(), 2);
  EXPECT_EQ(Opens("QbIoKyr.A66B5237F36C"), 1u);
}

TEST_F(Store, AKeyWithoutAFileNameNeverReachesTheFileService) {
  folder.WriteAllSynthetic();
  for (const CurrentTableKey& key : {CurrentTableKey{8, 0}, CurrentTableKey{514, kNew}, CurrentTableKey{1026, 0},
                                     CurrentTableKey{99, 0}})
    EXPECT_FALSE(store->Get(key)) << key.moduleType;
  EXPECT_TRUE(runtime.files.Requests().empty());
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  // A key without a name leaves no entry behind, unlike a key whose file is missing or bad, which
  // is cached as an entry without a table.
  EXPECT_EQ(store->CacheCount(), 0);
  EXPECT_FALSE(store->LoadTable(nullptr));
  EXPECT_TRUE(runtime.files.Requests().empty());
}

TEST_F(Store, ABadFileIsCachedAsNoTableAndNotTriedAgain) {
  folder.WriteAllSynthetic();
  std::vector<uint8_t> bytes = TableFolder::SyntheticBytes("QbIoKyr.HYGH411R3F01");
  ASSERT_FALSE(bytes.empty());
  // Cutting the bytes in half makes a file that opens but cannot be read as a table, which is a
  // different case from a missing file.
  bytes.resize(bytes.size() / 2);
  folder.Write("QbIoKyr.HYGH411R3F01", bytes);
  EXPECT_FALSE(store->Get(259, 0));
  // The failure takes up an entry of its own. That entry is what makes the second Get answer
  // without opening the file again.
  EXPECT_EQ(store->CacheCount(), 1);
  folder.WriteAllSynthetic();  // mended on disk: the store keeps what it found
  EXPECT_FALSE(store->Get(259, 0));
  EXPECT_EQ(Opens("QbIoKyr.HYGH411R3F01"), 1u);
  // The failed load must still close its file.
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
}

TEST_F(Store, TheCacheGrowsByHalfItsCapacity) {
  folder.WriteAllSynthetic();
  std::vector<int32_t> capacities;
  std::set<std::string> seen;
  for (const CurrentTableKey& key : CurrentTableStore::kPreloadKeys) {
    // A key whose file was already seen adds no entry, so it says nothing about growth and is left
    // out.
    if (!seen.insert(CurrentTableStore::FileNameOf(key)).second) continue;
    ASSERT_TRUE(store->Get(key));
    capacities.push_back(store->CacheCapacity());
  }
  // Growth happens when an entry no longer fits: 10 + 10/2 = 15 with the 11th, then 15 + 15/2 = 22
  // with the 16th, as integer division drops the half. That makes 10 loads at capacity 10, 5 at 15
  // and 4 at 22, together the 19 files.
  std::vector<int32_t> expected(10, 10);
  expected.insert(expected.end(), 5, 15);
  expected.insert(expected.end(), 4, 22);
  EXPECT_EQ(capacities, expected);
  // Entries keep their order through the growth.
  uint32_t i = 0;
  seen.clear();
  for (const CurrentTableKey& key : CurrentTableStore::kPreloadKeys) {
    if (!seen.insert(CurrentTableStore::FileNameOf(key)).second) continue;
    // An entry keeps the key that first loaded its file, so skipping the repeats in the same way
    // lines up index and key.
    EXPECT_EQ(store->CacheEntry(int32_t(i++)).key.moduleType, key.moduleType);
  }
}

// --- the preload -------------------------------------------------------------------------

TEST_F(Store, PreloadOfACompleteInstallation) {
  folder.WriteAllSynthetic();
  EXPECT_EQ(PreloadCurrentTables(&logger), QB_OK);
  EXPECT_TRUE(logger.messages.empty());
  EXPECT_EQ(store->IsTableMissing(), 0);
  EXPECT_TRUE(store->IsPreloaded());
  // The preload ends the loading phase; from here on Get answers from the cache.
  EXPECT_FALSE(store->IsLoadingAllowed());
  EXPECT_EQ(store->CacheCount(), 19);
  for (int32_t i = 0; i < store->CacheCount(); ++i) {
    const CurrentTableCacheEntry& entry = store->CacheEntry(i);
    ASSERT_TRUE(entry.table);
    // Ties each entry's key to its table, so entries mixed up during growth would be noticed.
    EXPECT_STREQ(entry.table->GetName(), CurrentTableStore::FileNameOf(entry.key));
  }
  EXPECT_EQ(OpenedPaths().size(), 19u);
}

TEST_F(Store, AMissingFileIsReportedForEveryKeyAndTheUnitRefuses) {
  folder.WriteAllSynthetic();
  folder.Remove(kStandardOld);
  EXPECT_EQ(PreloadCurrentTables(&logger), QB_DEV_SECONDINSTANCE);
  // Pins the number behind the constant, since it reaches callers outside this code as a plain
  // value.
  EXPECT_EQ(QB_DEV_SECONDINSTANCE, QbResult(0x9811071F));
  // Messages go by key and opens by file: two reports here, but a single open below, because the
  // second key meets the cached entry without a table.
  ASSERT_EQ(logger.messages.size(), 2u);  // keys (2, 0) and (3, 0)
  for (const LoggedMessage& m : logger.messages) {
    EXPECT_EQ(m.id, 9011u);
    EXPECT_EQ(m.kind, MessageKind::Error);
    EXPECT_EQ(m.types, "%s");
    EXPECT_EQ(m.text, kStandardOld);
  }
  EXPECT_EQ(store->IsTableMissing(), 1);
  EXPECT_EQ(Opens(kStandardOld), 1u);
  EXPECT_FALSE(store->Get(2, 0));
  // One missing file makes the unit refuse, yet the other tables are loaded and can be had.
  EXPECT_TRUE(store->Get(2, kNew));
}

TEST_F(Store, WithoutFilesEveryKeyIsReported) {
  store->Preload(&logger);
  // One message for each of the 31 keys, while the 19 entries and 19 opens below go by file.
  EXPECT_EQ(logger.messages.size(), 31u);
  EXPECT_EQ(store->IsTableMissing(), 1);
  EXPECT_EQ(store->CacheCount(), 19);
  EXPECT_EQ(OpenedPaths().size(), 19u);
  store->Preload(nullptr);  // and without a logger nothing is reported at all
  EXPECT_EQ(logger.messages.size(), 31u);
}

TEST_F(Store, ASecondPreloadDoesNothing) {
  folder.WriteAllSynthetic();
  // A single preload key leads to this file, hence one message.
  folder.Remove("QbIoKyr.H411OnaS3ND47");
  store->Preload(&logger);
  ASSERT_EQ(logger.messages.size(), 1u);
  const size_t requests = runtime.files.Requests().size();
  // Puts the missing file back, so a second preload that did any work would show up as new
  // requests.
  folder.WriteAllSynthetic();
  store->Preload(&logger);
  EXPECT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(runtime.files.Requests().size(), requests);
  EXPECT_EQ(store->IsTableMissing(), 1);  // the flag stays for the next PREOP->SAFEOP
  // The refusal comes from the flag kept by the first preload, not from looking at the files
  // again.
  EXPECT_EQ(PreloadCurrentTables(&logger), QB_DEV_SECONDINSTANCE);
}

TEST_F(Store, AfterThePreloadGetReadsOnlyTheCache) {
  folder.WriteAllSynthetic();
  store->Preload(&logger);
  const size_t requests = runtime.files.Requests().size();
  EXPECT_FALSE(store->Get(8, 0));
  EXPECT_FALSE(store->Get(514, 0));
  // Found through its file name: the cache does not need an entry with this exact revision.
  EXPECT_TRUE(store->Get(11, kNew + 1));
  EXPECT_EQ(runtime.files.Requests().size(), requests);
  EXPECT_EQ(store->CacheCount(), 19);
  // The cache no longer changes, so reading it allocates nothing.
  qbstandin::AllocationScope scope;
  for (const CurrentTableKey& key : CurrentTableStore::kPreloadKeys) EXPECT_TRUE(store->Get(key));
  EXPECT_EQ(scope.Count(), 0u);
}

// A never-preloaded store keeps loading; once preloaded, a key whose file
// appears later still has no table.
TEST_F(Store, TheLoadingPhaseEndsForGood) {
  // With no files present this fills the cache with entries that have no table, and these outlast
  // the arrival of the files below.
  store->Preload(&logger);
  folder.WriteAllSynthetic();
  EXPECT_FALSE(store->Get(2, 0));
  EXPECT_TRUE(store->LoadTable(kStandardOld));  // the loader itself still reads files
}

// --- the file service --------------------------------------------------------------------

TEST_F(Store, ReleaseFileServiceGivesItBackAndTheNextOpenTakesANewOne) {
  folder.WriteAllSynthetic();
  // Counts over the whole recording, so the number can only grow. It reads 1 after the first
  // service was taken and released and 2 after the second.
  const auto objectsTakenToInit = [&] {
    size_t n = 0;
    for (const qbstandin::FileObjectEvent& e : runtime.files.Events()) n += e.isState && e.value == QB_STATE_INIT;
    return n;
  };
  ASSERT_TRUE(store->Get(2, 0));
  ASSERT_EQ(runtime.files.LiveObjects(), 1u);
  // The module's function reaches the store through its published view; the later calls go to the
  // store directly.
  ReleaseCurrentTableFileService();
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  EXPECT_EQ(objectsTakenToInit(), 1u);
  store->ReleaseFileService();  // nothing held: nothing happens
  // Still 1: releasing with nothing held must not fetch a service just to give it back.
  EXPECT_EQ(objectsTakenToInit(), 1u);

  // A new file is needed, as a key already in the cache would be answered without a file service.
  ASSERT_TRUE(store->Get(4, 0));
  EXPECT_EQ(runtime.files.LiveObjects(), 1u);
  EXPECT_EQ(Opens("QbIoKyr.395324E19C62"), 1u);
  store->ReleaseFileService();
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  EXPECT_EQ(objectsTakenToInit(), 2u);
}

TEST_F(Store, AFileServiceThatCannotBeHadGivesNoTables) {
  folder.WriteAllSynthetic();
  // The fixture's store has to go first, because Create keeps an existing one and would ignore the
  // bare server.
  CurrentTableStore::Destroy();
  qbstandin::ObjectServer bare;  // answers no object creator
  // Creation succeeds even so, since the file service is asked for on first use; the lack shows in
  // the preload, where each key is reported although the files exist.
  ASSERT_EQ(CurrentTableStore::Create(&bare), QB_OK);
  CurrentTableStore::Instance()->Preload(&logger);
  EXPECT_EQ(logger.messages.size(), 31u);
  EXPECT_EQ(CurrentTableStore::Instance()->IsTableMissing(), 1);
  // Destroyed while bare still exists, as the store was created on it. The fixture's TearDown then
  // finds nothing left to do.
  CurrentTableStore::Destroy();
}

// --- module start and stop ---------------------------------------------------------------

TEST(StoreModuleHooks, ModuleStartCreatesAndModuleStopDestroys) {
  qbstandin::Runtime runtime;
  // Declared before control, so it outlives control, which is initialised with it.
  moduletest::EntryBlock entry(&runtime.server);
  QbIoKyrModuleControl control;
  control.Init(entry.Get());
  EXPECT_EQ(CurrentTableStore::Instance(), nullptr);
  // Starts with a value other than 0, so the check after Attach shows that Attach wrote the
  // status.
  uint32_t status = 9;
  // Init alone made no store; it appears with Attach and goes again with Detach, before Shutdown.
  control.Attach(nullptr, &status);
  ASSERT_EQ(status, 0u);
  EXPECT_NE(CurrentTableStore::Instance(), nullptr);
  EXPECT_EQ(control.OnModuleStart(), QB_OK);  // a store exists: kept, and the result is its
  control.Detach();
  EXPECT_EQ(CurrentTableStore::Instance(), nullptr);
  EXPECT_EQ(CurrentTableAccessOfModule(), nullptr);
  control.Shutdown();
}

}  // namespace
