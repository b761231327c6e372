/*
 * Checks the table that maps module type codes to their shared records, from its build at module
 * load to its release by the static destructor. Tests on the BuiltTableTest fixture build the real
 * table through the static registry and compare it with expected rows written out here; the others
 * work on a table or record of their own, or on the free name and predicate functions. Handle use
 * counts and the number of live blocks serve as evidence throughout: they show who still owns a
 * record and that a failed or finished run leaves no memory behind. The table instance and the
 * registry are process-wide, so a test that builds must also run the registered destructors.
 */
#include "modules/ModuleTypeTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/module/StaticObjectRegistry.h"
#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::MakeShared;
using QbIoKyr::ModuleStaticObjects;
using QbIoKyr::SharedPtr;
using QbIoKyr::TeachingRange;
using QbIoKyr::Core::ModuleTypeRecord;
using QbIoKyr::Core::ModuleTypeRevision;
using QbIoKyr::Core::ModuleTypeTable;
using QbIoKyr::Core::SignalProfile;
using utiltest::FailAllocationsAfter;
using utiltest::LiveBlocks;
using utiltest::RaisedCode;

// The table as module load builds it, released again by the registered
// static destructor, as module unload does.
class BuiltTableTest : public ::testing::Test {
 protected:
  // The registry is emptied first so that a later count of 1 can only come from this build. The
  // blocks are counted before Build, so all that the build allocates falls under the comparison in
  // TearDown.
  void SetUp() override {
    ModuleStaticObjects().Clear();
    blocksBefore_ = LiveBlocks();
    ModuleTypeTable::Build();
    table_ = ModuleTypeTable::Instance();
    ASSERT_TRUE(table_);
  }
  // The fixture's own handle must go before the destructors run, or it would keep the table alive
  // and the block count would not return to its start. Handles local to a test body are already
  // gone at this point.
  void TearDown() override {
    table_.Release();
    ModuleStaticObjects().RunAll();
    EXPECT_FALSE(ModuleTypeTable::Instance());
    EXPECT_EQ(LiveBlocks(), blocksBefore_);
  }

  // A missing code is reported but doesn't stop the test; the caller gets an empty handle and has
  // to assert on it before reading through it.
  SharedPtr<ModuleTypeRecord> Record(uint32_t code) {
    SharedPtr<ModuleTypeRecord> record = table_->Find(code);
    EXPECT_TRUE(record) << code;
    return record;
  }

  SharedPtr<ModuleTypeTable> table_;
  int64_t blocksBefore_ = 0;
};

// The capacity follows from growth by half, rounded down, from 10: 15, 22, then 33, the first that
// holds 24 entries.
TEST_F(BuiltTableTest, HoldsTwentyFourEntriesInBuildOrderWithTheGrownCapacity) {
  EXPECT_EQ(table_->Count(), 24u);
  EXPECT_EQ(table_->Capacity(), 33u);
  // Entries keep the order of insertion and are not sorted by code: 14 comes third and 257 after
  // 259. A type added to the build has to be added here at the same place.
  const std::vector<uint32_t> buildOrder = {2,  3,  14, 4,  5,   6,   7,   8,   9,   10,  11,   15,
                                            12, 18, 13, 16, 17, 513, 258, 259, 257, 260, 1025, 1026};
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < table_->Count(); ++i) codes.push_back(table_->Entries()[i].code);
  EXPECT_EQ(codes, buildOrder);
  // The build registers a single destructor for the whole table, not one per record.
  EXPECT_EQ(ModuleStaticObjects().Count(), 1u);
}

// Code 514 is among the absent ones although it has a type name and counts as a Hall Nuv type in
// the tests further down; a valid code therefore doesn't imply a record.
TEST_F(BuiltTableTest, FindAnswersRecordsOfPresentCodesAndEmptyHandlesElse) {
  for (uint32_t code : {2u, 18u, 257u, 513u, 1025u, 1026u}) {
    SharedPtr<ModuleTypeRecord> record = table_->Find(code);
    EXPECT_TRUE(record) << code;
  }
  // Mostly the neighbours just outside each run of codes, such as 1 and 19 around 2 to 18, where a
  // wrong bound would show first.
  for (uint32_t code : {0u, 1u, 19u, 256u, 261u, 514u, 1024u, 1027u, 0xFFFFFFFFu}) {
    SharedPtr<ModuleTypeRecord> record = table_->Find(code);
    EXPECT_FALSE(record) << code;
    EXPECT_EQ(record.Get(), nullptr) << code;
  }
}

// Which revisions a type has, as the switch in EveryRecordHoldsItsRowAndRevisionSet reads it. S
// has a default without profile and a profiled revision of key 18, T is profiled in both, and H
// and N have a default only, with different ranges and thresholds.
enum class Set { S, T, H, N };

// The rows below fill this by position, so a field added or moved here shifts the values of each
// row without a compile error as long as the types convert.
struct ExpectedType {
  uint32_t code;
  double angle;
  double length;
  double lowerMargin;
  double upperMargin;
  double hallThreshold;
  double hallEven;
  double hallOdd;
  uint32_t valueCount;
  // Can exceed valueCount: code 258 uses 48 of 54.
  uint32_t valueCapacity;
  Set set;
  double windowHigh;  // of set T
};

// One row for each of the 24 built types, sorted by code, since the records are looked up and not
// walked in build order. The upper window of the T rows is the length plus 4, as in 249 and 253,
// but that is no general rule: code 1025 has length 170 and still expects the 254 of set S.
const ExpectedType kExpectedTypes[] = {
    {2, 0, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {3, 0, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {4, 90, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {5, 90, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {6, 22.5, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {7, -22.5, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {8, 45, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {9, 22.5, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {10, -22.5, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {11, 45, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {12, 0, 233.3, 4, 4, 0, 0, 0, 32, 32, Set::T, 237.3},
    {13, 0, 249, 4, 4, 0, 0, 0, 32, 32, Set::T, 253},
    {14, 0, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {15, 45, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {16, 0, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {17, 0, 250, 4, 4, 0, 0, 0, 32, 32, Set::S, 0},
    {18, 0, 249, 4, 4, 0, 0, 0, 32, 32, Set::T, 253},
    {257, 0, 250, 30, 30, 300, 800, 850, 54, 54, Set::H, 0},
    {258, 90, 250, 30, 30, 300, 800, 850, 48, 54, Set::H, 0},
    {259, 90, 250, 30, 30, 300, 800, 850, 46, 54, Set::H, 0},
    {260, 45, 250, 30, 30, 0, 0, 0, 50, 54, Set::H, 0},
    {513, 0, 750, 45, 45, 0, 0, 0, 135, 135, Set::N, 0},
    {1025, 0, 170, 275, 275, 0, 0, 0, 18, 18, Set::S, 0},
    {1026, 0, 250, 4, 4, 0, 0, 0, 0, 0, Set::S, 0},
};

// Also filled by position. The key is 0 for a default revision, and profiled says whether the
// revision must point to the shared profile or to none.
struct ExpectedRevision {
  uint32_t key;
  TeachingRange ranges[4];
  double thresholdA, thresholdB, thresholdC, windowLow, windowHigh;
  bool profiled;
};

// The profile is compared by address, not by content, so a revision with an equal profile of its
// own fails. Numbers are compared exactly, which works because they are stored constants and not
// measured values.
void ExpectRevision(const ModuleTypeRevision& actual, const ExpectedRevision& expected,
                    const SharedPtr<SignalProfile>& sharedProfile, const std::string& where) {
  // Puts the name of the revision in front of each failure below, as this function runs for many
  // records.
  SCOPED_TRACE(where);
  EXPECT_EQ(actual.key, expected.key);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(actual.teachingRanges[i].min, expected.ranges[i].min) << "range " << i;
    EXPECT_EQ(actual.teachingRanges[i].max, expected.ranges[i].max) << "range " << i;
  }
  EXPECT_EQ(actual.signalChain.thresholdA, expected.thresholdA);
  EXPECT_EQ(actual.signalChain.thresholdB, expected.thresholdB);
  EXPECT_EQ(actual.signalChain.thresholdC, expected.thresholdC);
  EXPECT_EQ(actual.signalChain.windowLow, expected.windowLow);
  EXPECT_EQ(actual.signalChain.windowHigh, expected.windowHigh);
  if (expected.profiled)
    EXPECT_EQ(actual.signalChain.profile.Get(), sharedProfile.Get());
  else
    EXPECT_FALSE(actual.signalChain.profile);
}

// The default of set S. Its window from -4 to 254 is a length of 250 with 4 added at either end.
ExpectedRevision EarlyStandard() {
  return {0, {{0, 1}, {-3200, 3200}, {-3200, 3200}, {-3200, 3200}}, 1000000, 2000000, 9000000, -4, 254, false};
}
// Used with key 18 for the added revision and with key 0 for the default of set T; the two differ
// in nothing but the key.
ExpectedRevision Profiled(uint32_t key, double windowHigh) {
  return {key, {{0, 1}, {-100, 100}, {-400, 400}, {-600, 600}}, 2000000, 10000000, 85000000, -4, windowHigh, true};
}
// The window from 0 to 1 is what a fresh revision already has, see ConstructorDefaults.
ExpectedRevision Hall() {
  return {0, {{0, 1}, {0.2, 2.0}, {0.2, 2.0}, {0.2, 2.0}}, 0, -5000000, -2200000, 0, 1, false};
}
// Differs from Hall in the three upper ranges and in thresholds B and C; the window is the same.
ExpectedRevision HallNuv() {
  return {0, {{0, 1}, {0.1, 3.0}, {0.1, 3.0}, {0.1, 3.0}}, 0, -2000000, -250000, 0, 1, false};
}

// Takes the profile from the key 18 revision of code 2, checks its content once, and from then on
// only needs to compare addresses for the other types.
TEST_F(BuiltTableTest, EveryRecordHoldsItsRowAndRevisionSet) {
  // The one profile that every profiled revision shares.
  SharedPtr<SignalProfile> profile = Record(2)->Revisions()[0].signalChain.profile;
  ASSERT_TRUE(profile);
  // Pairs of position and threshold with rising positions. The curve dips to 45800000 at 122 and
  // is not quite symmetric: 67800000 at 20 faces 67000000 at 230, so a mirrored curve would fail.
  const std::vector<std::pair<double, double>> points = {{0, 35000000},    {20, 67800000},  {105, 67000000},
                                                         {122, 45800000},  {145, 67000000}, {230, 67000000},
                                                         {250, 35000000}};
  // Asserted, because the loop indexes the profile with the size of the expected list.
  ASSERT_EQ(profile->points.Size(), points.size());
  for (uint64_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(profile->points[i].position, points[i].first);
    EXPECT_EQ(profile->points[i].threshold, points[i].second);
  }

  for (const ExpectedType& type : kExpectedTypes) {
    const std::string where = "code " + std::to_string(type.code);
    SCOPED_TRACE(where);
    SharedPtr<ModuleTypeRecord> record = Record(type.code);
    // Ends the whole test at the first missing type, as the lines below read through the handle.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->curveAngle, type.angle);
    EXPECT_EQ(record->length, type.length);
    EXPECT_EQ(record->lowerMargin, type.lowerMargin);
    EXPECT_EQ(record->upperMargin, type.upperMargin);
    // The tolerances are 4 for each type, even where the margins are 30, 45 or 275, so they need
    // no column.
    EXPECT_EQ(record->lowerTolerance, 4.0);
    EXPECT_EQ(record->upperTolerance, 4.0);
    EXPECT_EQ(record->hallTeachingThreshold, type.hallThreshold);
    EXPECT_EQ(record->hallNominalEven, type.hallEven);
    EXPECT_EQ(record->hallNominalOdd, type.hallOdd);
    EXPECT_EQ(record->valueCount, type.valueCount);
    EXPECT_EQ(record->valueCapacity, type.valueCapacity);
    const auto& revisions = record->Revisions();
    switch (type.set) {
      case Set::S:
        ExpectRevision(record->defaultRevision, EarlyStandard(), profile, "default");
        // Has to stop the test on a wrong size, since the next line reads the first element.
        ASSERT_EQ(revisions.Size(), 1u);
        ExpectRevision(revisions[0], Profiled(18, 254), profile, "key 18");
        break;
      case Set::T:
        // Here a key below 18 already gets the profile and the same window as key 18.
        ExpectRevision(record->defaultRevision, Profiled(0, type.windowHigh), profile, "default");
        ASSERT_EQ(revisions.Size(), 1u);
        ExpectRevision(revisions[0], Profiled(18, type.windowHigh), profile, "key 18");
        break;
      case Set::H:
        ExpectRevision(record->defaultRevision, Hall(), profile, "default");
        EXPECT_EQ(revisions.Size(), 0u);
        break;
      case Set::N:
        ExpectRevision(record->defaultRevision, HallNuv(), profile, "default");
        EXPECT_EQ(revisions.Size(), 0u);
        break;
    }
  }
}

// A revision applies from its own key upward until a higher one takes over. With the single key
// 18, a terminal key of 17 gets the default and 18, 21 and 0xFFFF get the revision. The Hall types
// have no revisions, so even the highest key stays with the default.
TEST_F(BuiltTableTest, SelectRevisionByTerminalKey) {
  struct Case {
    uint32_t code;
    uint32_t key;
    bool expectKey18;  // else the default record
  };
  const Case cases[] = {
      {2, 0, false},    {2, 17, false},    {2, 18, true},     {2, 21, true},    {2, 40, true},
      {2, 0xFFFF, true}, {1025, 17, false}, {1026, 18, true},  {12, 17, false},  {12, 18, true},
      {13, 0xFFFF, true}, {257, 0, false},  {257, 18, false},  {260, 0xFFFF, false},
      {513, 0, false},  {513, 18, false},   {513, 0xFFFF, false}, {513, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SharedPtr<ModuleTypeRecord> record = Record(c.code);
    ASSERT_TRUE(record);
    const ModuleTypeRevision& chosen = record->SelectRevision(c.key);
    if (c.expectKey18) {
      ASSERT_EQ(record->Revisions().Size(), 1u);
      // Compared by address, because for code 12 the default and the revision differ only in their
      // key and a comparison of values could hardly tell them apart.
      EXPECT_EQ(&chosen, &record->Revisions()[0]) << c.code << " key " << c.key;
      EXPECT_EQ(chosen.key, 18u);
    } else {
      EXPECT_EQ(&chosen, &record->defaultRevision) << c.code << " key " << c.key;
    }
  }
}

// The first record wins: the insert neither replaces it nor raises an error. The use count of 1
// shows that the table took no reference to the rejected record.
TEST_F(BuiltTableTest, ASecondInsertOfACodeLeavesTheFirstRecord) {
  SharedPtr<ModuleTypeRecord> first = Record(257);
  SharedPtr<ModuleTypeRecord> other = MakeShared<ModuleTypeRecord>();
  other->length = 1.0;
  table_->Insert(257, other);
  EXPECT_EQ(table_->Count(), 24u);
  EXPECT_EQ(table_->Find(257).Get(), first.Get());
  EXPECT_EQ(table_->Find(257)->length, 250.0);
  EXPECT_EQ(other.UseCount(), 1u);
}

// Gives up the table completely, through the fixture's handle and the static destructor, and then
// reads a record that only the test still holds.
TEST_F(BuiltTableTest, ARecordKeptByAHolderOutlivesTheTable) {
  SharedPtr<ModuleTypeRecord> held = Record(1025);
  const SharedPtr<SignalProfile> profile = Record(2)->Revisions()[0].signalChain.profile;
  table_.Release();
  ModuleStaticObjects().RunAll();
  EXPECT_FALSE(ModuleTypeTable::Instance());
  // Exactly 1 means that the table has let go of its reference; a 2 would point to a table that is
  // still alive.
  ASSERT_EQ(held.UseCount(), 1u);
  // Read under ASan: a freed record would be caught here.
  EXPECT_EQ(held->length, 170.0);
  EXPECT_EQ(held->upperMargin, 275.0);
  // The revisions and the shared profile must survive with the record, not just its plain fields.
  EXPECT_EQ(held->SelectRevision(18).signalChain.profile.Get(), profile.Get());
  // The kept record and profile still occupy blocks here. They are freed at the end of the body,
  // so TearDown finds the starting count again; it also repeats the release and RunAll, which both
  // have to bear a second call.
  EXPECT_GT(LiveBlocks(), blocksBefore_);
}

// A repeated build must neither swap the instance under existing holders nor register a second
// destructor.
TEST_F(BuiltTableTest, ASecondBuildKeepsTheTable) {
  ModuleTypeTable::Build();
  EXPECT_EQ(ModuleTypeTable::Instance().Get(), table_.Get());
  EXPECT_EQ(ModuleStaticObjects().Count(), 1u);
}

// Relies on each test that builds the table to release it again, since the instance is shared by
// the whole process.
TEST(ModuleTypeTableTest, InstanceIsEmptyBeforeTheBuild) {
  EXPECT_FALSE(ModuleTypeTable::Instance());
  ModuleTypeTable::Release();  // nothing to release
  EXPECT_FALSE(ModuleTypeTable::Instance());
}

// Growth adds half the capacity, rounded down: 10+5=15, 15+7=22, 22+11=33, 33+16=49. The pairs sit
// on both sides of each step, so they also show that a full table doesn't grow before the next
// insert needs the room.
TEST(ModuleTypeTableTest, IndexGrowsByHalfItsCapacity) {
  const int64_t before = LiveBlocks();
  {
    ModuleTypeTable table;
    EXPECT_EQ(table.Capacity(), 10u);
    SharedPtr<ModuleTypeRecord> record = MakeShared<ModuleTypeRecord>();
    // Pairs of entry count and the capacity expected at that count.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{10, 10}, {11, 15}, {15, 15}, {16, 22},
                                                                 {22, 22}, {23, 33}, {33, 33}, {34, 49}};
    uint32_t code = 100;
    for (const auto& [count, capacity] : expected) {
      while (table.Count() < count) table.Insert(code++, record);
      EXPECT_EQ(table.Capacity(), capacity) << "after " << count;
    }
    // 34 entries of the same record plus the local handle.
    EXPECT_EQ(record.UseCount(), 35u);
    // Each growth moves the entries, so all codes, 100 to 133, are looked up again afterwards.
    for (uint32_t c = 100; c < code; ++c) EXPECT_EQ(table.Find(c).Get(), record.Get());
    table.ReleaseRecords();
    EXPECT_EQ(record.UseCount(), 1u);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.Find(100));
  }
  // Compared outside the block, when the table and the record are destroyed.
  EXPECT_EQ(LiveBlocks(), before);
}

// Ten inserts fill the starting capacity, so the eleventh has to allocate a larger index, and that
// allocation is made to fail. Code, count, capacity and references must then be as before the
// call.
TEST(ModuleTypeTableTest, AFailedInsertLeavesTheTableUnchanged) {
  ModuleTypeTable table;
  SharedPtr<ModuleTypeRecord> record = MakeShared<ModuleTypeRecord>();
  for (uint32_t code = 0; code < 10; ++code) table.Insert(code, record);
  {
    // Zero allocations are let through. The scope ends before the checks, so they run with normal
    // allocation again.
    FailAllocationsAfter failing(0);
    EXPECT_EQ(RaisedCode([&] { table.Insert(10, record); }), QB_EXC_OUTOFMEMORY);
  }
  EXPECT_EQ(table.Count(), 10u);
  EXPECT_EQ(table.Capacity(), 10u);
  // Ten entries and the local handle; a 12 would mean that the failed insert kept a reference.
  EXPECT_EQ(record.UseCount(), 11u);
  EXPECT_FALSE(table.Find(10));
}

// Repeats the build with 0, 1, 2 and more allocations allowed, so that each allocation in it fails
// once. After each failure there must be no instance, no registered destructor and no block left,
// or the next round would start from a half-built state.
TEST(ModuleTypeTableTest, AFailedAllocationInTheBuildRaisesAndLeavesNothing) {
  ModuleStaticObjects().Clear();
  const int64_t before = LiveBlocks();
  // Fail each allocation of the build in turn until it needs no more.
  uint32_t succeeded = 0;
  // The limit of 1000 keeps a build that never succeeds from looping for ever; succeeded then
  // stays 0 and the check after the loop fails.
  for (int64_t n = 0; n < 1000 && !succeeded; ++n) {
    uint32_t raised = 0;
    {
      FailAllocationsAfter failing(n);
      raised = RaisedCode([] { ModuleTypeTable::Build(); });
    }
    // The first round without an exception is the complete build, and n is then the number of
    // allocations it needed.
    if (raised == 0) {
      succeeded = static_cast<uint32_t>(n);
      break;
    }
    EXPECT_EQ(raised, QB_EXC_OUTOFMEMORY) << "failing after " << n;
    EXPECT_FALSE(ModuleTypeTable::Instance()) << "failing after " << n;
    EXPECT_EQ(ModuleStaticObjects().Count(), 0u) << "failing after " << n;
    EXPECT_EQ(LiveBlocks(), before) << "failing after " << n;
  }
  // Guards the test itself: with 24 records, a smaller number would mean that the failures were
  // not injected into the real build.
  EXPECT_GT(succeeded, 24u);
  EXPECT_TRUE(ModuleTypeTable::Instance());
  // Releases the table of the successful round, so that later tests find no instance.
  ModuleStaticObjects().RunAll();
  EXPECT_EQ(LiveBlocks(), before);
}

// The margins and tolerances of 4 are what most rows of the table show, and the range from 0 to 1
// is the first teaching range of each revision set.
TEST(ModuleTypeRecordTest, ConstructorDefaults) {
  ModuleTypeRecord record;
  EXPECT_EQ(record.curveAngle, 0.0);
  EXPECT_EQ(record.length, 0.0);
  EXPECT_EQ(record.lowerMargin, 4.0);
  EXPECT_EQ(record.upperMargin, 4.0);
  EXPECT_EQ(record.lowerTolerance, 4.0);
  EXPECT_EQ(record.upperTolerance, 4.0);
  EXPECT_EQ(record.hallTeachingThreshold, 0.0);
  EXPECT_EQ(record.hallNominalEven, 0.0);
  EXPECT_EQ(record.hallNominalOdd, 0.0);
  EXPECT_EQ(record.valueCount, 0u);
  EXPECT_EQ(record.valueCapacity, 0u);
  EXPECT_EQ(record.Revisions().Size(), 0u);
  const ModuleTypeRevision& revision = record.defaultRevision;
  EXPECT_EQ(revision.key, 0u);
  for (const TeachingRange& range : revision.teachingRanges) {
    EXPECT_EQ(range.min, 0.0);
    EXPECT_EQ(range.max, 1.0);
  }
  EXPECT_EQ(revision.signalChain.thresholdA, 0.0);
  EXPECT_EQ(revision.signalChain.thresholdB, 0.0);
  EXPECT_EQ(revision.signalChain.thresholdC, 0.0);
  EXPECT_EQ(revision.signalChain.windowLow, 0.0);
  EXPECT_EQ(revision.signalChain.windowHigh, 1.0);
  EXPECT_FALSE(revision.signalChain.profile);
  // Without revision records every key selects the default.
  EXPECT_EQ(&record.SelectRevision(0), &record.defaultRevision);
  // The highest possible key shows that an empty revision list is handled and not read.
  EXPECT_EQ(&record.SelectRevision(0xFFFFFFFF), &record.defaultRevision);
}

// Inserts keys out of order and expects them descending, so that the first revision whose key is
// not above the one asked for is the right match.
TEST(ModuleTypeRecordTest, AddRevisionKeepsDescendingKeysAndOverwritesAKeyInPlace) {
  const int64_t before = LiveBlocks();
  {
    ModuleTypeRecord record;
    SharedPtr<SignalProfile> profile = MakeShared<SignalProfile>();
    ModuleTypeRevision revision;
    revision.key = 99;  // replaced by the key given
    revision.signalChain.profile = profile;
    for (uint32_t key : {18u, 5u, 30u, 7u}) {
      // Marks each revision with its own key, so that a later look-up shows which one was chosen.
      revision.signalChain.thresholdA = key;
      record.AddRevision(key, revision);
    }
    std::vector<uint32_t> keys;
    for (const ModuleTypeRevision& r : record.Revisions()) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{30, 18, 7, 5}));

    // Taken after the four inserts; the address must stay the same when key 18 is overwritten,
    // which proves that the revision is replaced in place and not removed and added again.
    const ModuleTypeRevision* before18 = &record.SelectRevision(18);
    revision.signalChain.thresholdA = -1.0;
    revision.signalChain.profile = nullptr;
    record.AddRevision(18, revision);
    EXPECT_EQ(record.Revisions().Size(), 4u);
    EXPECT_EQ(&record.SelectRevision(18), before18);
    EXPECT_EQ(before18->key, 18u);
    EXPECT_EQ(before18->signalChain.thresholdA, -1.0);
    EXPECT_FALSE(before18->signalChain.profile);
    // Six handles at first: the local one, the one in revision and four stored copies. Clearing
    // revision drops one and overwriting key 18 another, which leaves 4.
    EXPECT_EQ(profile.UseCount(), 4u);

    struct Case {
      uint32_t key;
      double thresholdA;  // identifies the revision; 0 for the default
    };
    // Covers each key and the gap below it: 6 falls back to 5, 17 to 7, and 29 to 18, which now
    // carries -1. Below 5 nothing fits and the default answers with 0.
    for (const Case& c : {Case{0, 0}, Case{4, 0}, Case{5, 5}, Case{6, 5}, Case{7, 7}, Case{17, 7}, Case{18, -1},
                          Case{29, -1}, Case{30, 30}, Case{0xFFFFFFFF, 30}})
      EXPECT_EQ(record.SelectRevision(c.key).signalChain.thresholdA, c.thresholdA) << c.key;
    EXPECT_EQ(&record.SelectRevision(4), &record.defaultRevision);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

// The names don't all follow the MT pattern: 1026 answers Ona_legacy. Names are independent of the
// table, so 514 has one without having a record.
TEST(ModuleTypeNameTest, NamesOfValidAndInvalidCodes) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {2, "MT0002"},    {9, "MT0009"},    {10, "MT0010"},    {18, "MT0018"},   {257, "MT0257"},
      {260, "MT0260"},  {513, "MT0513"},  {514, "MT0514"},   {1025, "MT1025"}, {1026, "Ona_legacy"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(QbIoKyr::Core::GetModuleTypeName(code), name.c_str()) << code;
  // Codes outside the known runs share one fallback text, never a null pointer, so the result can
  // be printed unchecked.
  for (uint32_t code : {0u, 1u, 19u, 256u, 261u, 512u, 515u, 1024u, 1027u, 0xFFFFFFFFu})
    EXPECT_STREQ(QbIoKyr::Core::GetModuleTypeName(code), "Invalid ModuleType") << code;
}

// Tries codes at and just beyond the limits of each range. A code may satisfy several predicates:
// 513 is both Hall Nuv and any Hall, and 1026 is both Ona test and Ona.
TEST(ModuleTypePredicateTest, EachPredicateOverTheCodeRanges) {
  using namespace QbIoKyr::Core;
  struct Case {
    uint32_t code;
    // The order matches the checks in the loop below; the rows are filled by position, and swapped
    // flags would still compile.
    bool notHallNuv, lyp, hall, hallNuv, anyHall, onaTest, ona;
  };
  // The first flag is a plain negation and says nothing about validity: it is true for 0 and 1027
  // too, which are no module types.
  const Case cases[] = {
      {0, true, false, false, false, false, false, false},
      {2, true, false, false, false, false, false, false},
      {15, true, false, false, false, false, false, false},
      {16, true, true, false, false, false, false, false},
      {17, true, true, false, false, false, false, false},
      {18, true, false, false, false, false, false, false},
      {256, true, false, false, false, false, false, false},
      {257, true, false, true, false, true, false, false},
      {260, true, false, true, false, true, false, false},
      {261, true, false, false, false, false, false, false},
      {512, true, false, false, false, false, false, false},
      {513, false, false, false, true, true, false, false},
      {514, false, false, false, true, true, false, false},
      {515, true, false, false, false, false, false, false},
      {1024, true, false, false, false, false, false, false},
      {1025, true, false, false, false, false, false, true},
      {1026, true, false, false, false, false, true, true},
      {1027, true, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNotHallNuvModuleType(c.code), c.notHallNuv) << c.code;
    EXPECT_EQ(IsLypModuleType(c.code), c.lyp) << c.code;
    EXPECT_EQ(IsHallModuleType(c.code), c.hall) << c.code;
    EXPECT_EQ(IsHallNuvModuleType(c.code), c.hallNuv) << c.code;
    EXPECT_EQ(IsAnyHallModuleType(c.code), c.anyHall) << c.code;
    EXPECT_EQ(IsOnaTestModuleType(c.code), c.onaTest) << c.code;
    EXPECT_EQ(IsOnaModuleType(c.code), c.ona) << c.code;
  }
}

}  // namespace
