// The module table over a registry of fake modules: rows, handles and
// processing ranges, a repeated start-up, the identification records, the
// grouping by EtherCAT device and the group leaders of the other modes.
#include "core/ModuleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qb/AllocationCounter.h"
#include "core/tables/TableFakes.h"
#include "framework/util/UtilTestSupport.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Each case builds its own registry and table, one module per entry of taskOfRow, so the row of a
// module is its place in that list. The test then checks the task list, the ranges and the link
// between modules and handles.
TEST(ModuleTable, RangesFollowTheRunsOfEachTask) {
  for (const RangeCase& c : RangeCases()) {
    TableWorld world;
    for (uint32_t task : c.taskOfRow) world.AddModule(task);
    ModuleTable table;
    table.Initialize(&world.registry);

    EXPECT_TRUE(table.IsInitialized()) << c.name;
    EXPECT_EQ(world.registry.moduleTable, &table) << c.name;
    EXPECT_EQ(std::vector<uint32_t>(table.TaskList().begin(), table.TaskList().end()), c.tasks) << c.name;
    EXPECT_EQ(RangesOf(table.Ranges()), c.ranges) << c.name;
    ASSERT_EQ(table.RowCount(), c.taskOfRow.size()) << c.name;
    for (uint32_t row = 0; row < table.RowCount(); ++row) {
      TableModule& module = world.modules[row];
      // The link must hold both ways: the module keeps the very handle that the table returns for
      // its row, and the handle leads back to the table, the row and the task.
      ASSERT_EQ(module.handle, table.Handle(row)) << c.name << " row " << row;
      EXPECT_EQ(module.attachCount, 1u);
      EXPECT_EQ(module.handle->table, &table);
      EXPECT_EQ(module.handle->row, row);
      EXPECT_EQ(module.handle->taskOrdinal, table.FindTaskOrdinal(c.taskOfRow[row])) << c.name << " row " << row;
      EXPECT_EQ(*table.TaskObjectId(*module.handle), c.taskOfRow[row]);
    }
    // An id that no module uses must give kNoTask, not the ordinal of some existing task. Callers
    // have to check for it before they use the result as an index.
    EXPECT_EQ(table.FindTaskOrdinal(0x0201FFFF), ModuleTable::kNoTask) << c.name;
  }
}

// Without modules the calls must still be harmless: the task lookup answers 0xFFFF before and
// after start-up, and the grouping gets a range of rows 0 to 3 although no row exists.
TEST(ModuleTable, EmptyRegistryGivesAnEmptyTable) {
  TableWorld world;
  ModuleTable table;
  EXPECT_EQ(table.FindTaskOrdinal(A), 0xFFFF);  // before any start-up
  table.Initialize(&world.registry);
  EXPECT_EQ(table.RowCount(), 0u);
  EXPECT_TRUE(table.TaskList().Empty());
  EXPECT_TRUE(table.Ranges().Empty());
  EXPECT_EQ(table.FindTaskOrdinal(A), 0xFFFF);
  EXPECT_FALSE(table.HasIdentificationRecords());
  table.GroupByNetId();
  SdkVector<ProcessingRange> ranges;
  ranges.PushBack(MakeProcessingRange(0, 3));
  table.MarkGroupLeaders(ranges);  // no rows to touch
}

TEST(ModuleTable, SecondStartUpGivesTheSameTableAndForgetsTheFirstRows) {
  TableWorld world;
  for (uint32_t task : {A, A, B, A}) world.AddModule(task);
  ModuleTable table;
  table.Initialize(&world.registry);
  const std::vector<TaskRange> firstRanges = RangesOf(table.Ranges());
  // Row 2 gets values in several columns so that the second start-up has something to forget. This
  // handle belongs to the first start-up; the checks after the second one fetch the handle of the
  // row again.
  ModuleHandle& row2 = *table.Handle(2);
  *table.PositionIndex(row2) = 17;
  table.SetStatusBits(row2, ModuleStatus::Ready | ModuleStatus::GroupLeader);
  std::memset(table.EtherCatNetId(row2), 0x11, 6);
  table.DataRecord(row2)->data[5] = &row2;

  table.Initialize(&world.registry);
  EXPECT_EQ(RangesOf(table.Ranges()), firstRanges);
  EXPECT_EQ(table.TaskList().Size(), 2u);
  EXPECT_EQ(table.RowCount(), 4u);
  // A repeated start-up binds each module anew, so the count goes from 1 to 2 and the modules do
  // not stay on handles of the earlier rows.
  for (const TableModule& module : world.modules) EXPECT_EQ(module.attachCount, 2u);
  ModuleHandle& again = *table.Handle(2);
  EXPECT_EQ(*table.PositionIndex(again), 0u);
  EXPECT_EQ(table.ReadStatusWord(again), 0u);
  EXPECT_EQ(table.EtherCatNetId(again)[0], 0u);
  EXPECT_EQ(table.DataRecord(again)->data[5], nullptr);
}

TEST(ModuleTable, NewRowsAreZeroAndDataRecordsHoldOnlyTheirModule) {
  TableWorld world;
  for (uint32_t task : {A, B, A}) world.AddModule(task);
  ModuleTable table;
  table.Initialize(&world.registry);
  for (uint32_t row = 0; row < table.RowCount(); ++row) {
    const ModuleHandle& h = *table.Handle(row);
    // The columns are joined with OR, which is 0 only if each of them is 0. A failure here
    // therefore says that some column was not cleared, but not which one.
    EXPECT_EQ(*table.ContextId(h) | *table.DriveTerminalPort(h) | *table.EncoderTerminalPort(h) |
                  *table.DriveTerminalWord(h) | *table.GroupLeaderRow(h) | *table.AddressOrder(h) |
                  table.ReadStatusWord(h),
              0);
    EXPECT_EQ(*table.PositionIndex(h) | *table.LineIndex(h) | *table.DriveObjectId(h) | *table.EncoderObjectId(h) |
                  *table.LypTerminalObjectId(h),
              0u);
    EXPECT_EQ(*table.Pid3080221(h), 0.0f);
    EXPECT_EQ(*table.Pid308028B(h) + *table.Offset(h) + *table.Scaling(h) + *table.InverseScaling(h), 0.0);
    const ModuleIdentity zero{};
    for (ModuleIdentity* identity : {table.DriveConfigIdentity(h), table.DriveOnlineIdentity(h),
                                     table.EncoderConfigIdentity(h), table.EncoderOnlineIdentity(h)})
      EXPECT_EQ(std::memcmp(identity, &zero, sizeof zero), 0);
    const ModuleDataRecord* record = table.DataRecord(h);
    EXPECT_EQ(record->module, &world.modules[row]);  // written by the module when it binds
    // Compares the raw bytes of the record, which also covers fields that have no accessor. The
    // scan starts after the first pointer, since that is the module address written at binding and
    // the only part that may differ from zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (size_t i = sizeof(void*); i < sizeof(ModuleDataRecord); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(ModuleTable, ColumnsOfOneKindLieContiguously) {
  TableWorld world;
  for (int i = 0; i < 5; ++i) world.AddModule(A);
  ModuleTable table;
  table.Initialize(&world.registry);
  // Pointer differences count elements, so the status words and data records are one element apart
  // per row. The NetIds are byte pointers with 6 bytes per row: row 4 starts 24 bytes after row 0.
  // Code that walks a column from its first row relies on this layout.
  for (uint32_t row = 1; row < 5; ++row) {
    EXPECT_EQ(table.StatusWord(*table.Handle(row)) - table.StatusWord(*table.Handle(0)), row);
    EXPECT_EQ(table.EtherCatNetId(*table.Handle(row)) - table.EtherCatNetId(*table.Handle(0)), 6 * row);
    EXPECT_EQ(table.DataRecord(*table.Handle(row)) - table.DataRecord(*table.Handle(0)), row);
  }
}

TEST(ModuleTable, IdentificationRecordsOnlyWhenStatusRecordsAreEnabled) {
  for (uint8_t enabled : {0, 1}) {
    TableWorld world;
    // The switch is read during Initialize, so it has to be set before that call; changing it
    // later has no effect until the next start-up.
    world.config.TableStatusRecordsEnabled = enabled;
    world.AddModule(A).typeCode = 2;
    world.AddModule(B).typeCode = 257;
    world.AddModule(A).typeCode = 1025;
    ModuleTable table;
    table.Initialize(&world.registry);
    ASSERT_EQ(table.HasIdentificationRecords(), enabled == 1);
    if (!enabled) continue;
    const uint32_t types[] = {2, 257, 1025};
    for (uint32_t row = 0; row < 3; ++row) {
      const IdentificationRecord* record = table.Identification(*table.Handle(row));
      // Module numbers in the records start at 1 while rows start at 0, so row 2 carries number 3.
      EXPECT_EQ(record->moduleNumber, row + 1);
      EXPECT_EQ(record->typeCode, types[row]);
      EXPECT_EQ(record->groupLeaderFlag, 0);
      EXPECT_EQ(record->groupStartFlag, 0);
    }
    // A later start-up without status records drops the column.
    world.config.TableStatusRecordsEnabled = 0;
    table.Initialize(&world.registry);
    EXPECT_FALSE(table.HasIdentificationRecords());
  }
}

TEST(ModuleTable, StatusBitsAreSetAndClearedOneBitAtATime) {
  TableWorld world;
  world.AddModule(A);
  ModuleTable table;
  table.Initialize(&world.registry);
  const ModuleHandle& h = *table.Handle(0);
  // Three bits are set in two calls and Revision18 is taken away again, which leaves DriveLinked
  // and IdentityApplied. Ready is exactly these two bits together. TeachingValid was not set, and
  // clearing it must not disturb the others.
  table.SetStatusBits(h, ModuleStatus::DriveLinked);
  table.SetStatusBits(h, ModuleStatus::IdentityApplied | ModuleStatus::Revision18);
  table.ClearStatusBits(h, ModuleStatus::Revision18 | ModuleStatus::TeachingValid);
  EXPECT_EQ(table.ReadStatusWord(h), ModuleStatus::Ready);
  EXPECT_EQ(*table.StatusWord(h), ModuleStatus::Ready);
}

// --- grouping by EtherCAT device (operating mode 0)

struct Terminal {
  uint8_t netIdLast;  // NetId 10.0.0.1.x.1 with this byte (0xFF: all bytes 0xFF)
  uint16_t port;
  // Only bit 0x40 matters for the grouping. When it is set, the next module of the same device in
  // port order joins the group; when it is clear, the group ends with this module.
  uint16_t driveWord;
};

struct GroupCase {
  const char* name;
  std::vector<Terminal> rows;
  // Indexed by position in the sorted order and holding the row found there, unlike leader and
  // leaderRow, which are indexed by row. For ports 1003, 1001, 1002 on one device it is {1, 2, 0}.
  std::vector<uint16_t> addressOrder;
  std::vector<bool> leader;
  std::vector<uint16_t> leaderRow;
};

// Has to run after Initialize, because a start-up creates the handles and clears these columns
// again.
void SetTerminal(ModuleTable& table, const ModuleHandle& h, const Terminal& t) {
  uint8_t* netId = table.EtherCatNetId(h);
  const uint8_t id[6] = {10, 0, 0, 1, t.netIdLast, 1};
  if (t.netIdLast == 0xFF) {
    std::memset(netId, 0xFF, 6);
  } else {
    std::memcpy(netId, id, 6);
  }
  *table.DriveTerminalPort(h) = t.port;
  *table.DriveTerminalWord(h) = t.driveWord;
}

TEST(ModuleTable, GroupByNetIdOrdersByDeviceAndPortAndMarksGroupStarts) {
  // In the second case the sorted ports are 1001 (set), 1002 (clear) and 1003. The set bit of 1001
  // takes 1002 into its group and the clear bit of 1002 ends it, so 1003 leads its own and the
  // leader rows are {0, 1, 1}. A new device starts a new group whatever the word before it says.
  // The last case uses 0xFFBF, which is every bit except 0x40.
  const std::vector<GroupCase> cases = {
      {"two devices: each first module leads, the word of the first does not join them",
       {{1, 1001, 0x40}, {2, 1001, 0x00}}, {0, 1}, {true, true}, {0, 1}},
      {"one device, words set-clear-set: groups {1001, 1002} and {1003}",
       {{5, 1003, 0x40}, {5, 1001, 0x40}, {5, 1002, 0x00}}, {1, 2, 0}, {true, true, false}, {0, 1, 1}},
      {"word bit clear everywhere: every module its own group",
       {{3, 1002, 0x00}, {3, 1001, 0x00}}, {1, 0}, {true, true}, {0, 1}},
      {"word bit set everywhere: one group per device",
       {{7, 1003, 0x40}, {4, 1002, 0x40}, {7, 1001, 0x40}, {4, 1001, 0x40}}, {3, 1, 2, 0},
       {false, false, true, true}, {2, 3, 2, 3}},
      {"a device whose NetId is all ones still starts with a leader",
       {{0xFF, 1001, 0x40}, {0xFF, 1002, 0x40}}, {0, 1}, {true, false}, {0, 0}},
      {"other bits of the word do not extend a group",
       {{9, 1001, 0xFFBF}, {9, 1002, 0x0000}}, {0, 1}, {true, true}, {0, 1}},
  };
  for (const GroupCase& c : cases) {
    TableWorld world;
    for (size_t i = 0; i < c.rows.size(); ++i) world.AddModule(A);
    // The unit is ready from the start; the grouping does nothing while an I/O unit is not.
    world.AddIoUnit(true);
    ModuleTable table;
    table.Initialize(&world.registry);
    for (uint32_t row = 0; row < c.rows.size(); ++row) SetTerminal(table, *table.Handle(row), c.rows[row]);

    table.GroupByNetId();
    for (uint32_t k = 0; k < c.rows.size(); ++k) {
      // The handle of row k serves here only to reach cell k of the order column. The cell holds
      // the row at sorted position k and says nothing about module k itself.
      EXPECT_EQ(*table.AddressOrder(*table.Handle(k)), c.addressOrder[k]) << c.name << " position " << k;
      const ModuleHandle& h = *table.Handle(k);
      EXPECT_EQ((table.ReadStatusWord(h) & ModuleStatus::GroupLeader) != 0, c.leader[k]) << c.name << " row " << k;
      EXPECT_EQ(*table.GroupLeaderRow(h), c.leaderRow[k]) << c.name << " row " << k;
    }
  }
}

TEST(ModuleTable, GroupByNetIdWaitsForEveryIoUnitAndKeepsOtherStatusBits) {
  TableWorld world;
  world.AddModule(A);
  world.AddModule(B);
  world.AddIoUnit(true);
  FakeIoUnit& late = world.AddIoUnit(false);
  ModuleTable table;
  table.Initialize(&world.registry);
  SetTerminal(table, *table.Handle(0), {1, 1002, 0});
  SetTerminal(table, *table.Handle(1), {1, 1001, 0});
  *table.GroupLeaderRow(*table.Handle(1)) = 77;
  table.SetStatusBits(*table.Handle(0), ModuleStatus::Ready | ModuleStatus::EvaluationEnabled);

  // One of the two units is not ready, so this call must leave everything as it was: the 77 stays,
  // the order stays 0 and no leader bit appears. The caller is expected to call again later.
  table.GroupByNetId();
  EXPECT_EQ(*table.GroupLeaderRow(*table.Handle(1)), 77);
  EXPECT_EQ(*table.AddressOrder(*table.Handle(0)), 0);
  EXPECT_EQ(table.ReadStatusWord(*table.Handle(1)), 0);

  late.ready = true;
  table.GroupByNetId();
  // Port 1001 belongs to row 1 and sorts first, so position 0 now holds row 1. Both words are 0,
  // so each module leads itself and row 1 changes from 77 to 1.
  EXPECT_EQ(*table.AddressOrder(*table.Handle(0)), 1);
  EXPECT_EQ(*table.GroupLeaderRow(*table.Handle(1)), 1);
  // The leader bit is added to the bits that were set before; the grouping must not overwrite the
  // whole status word.
  EXPECT_EQ(table.ReadStatusWord(*table.Handle(0)),
            ModuleStatus::Ready | ModuleStatus::EvaluationEnabled | ModuleStatus::GroupLeader);
}

// --- group leaders of operating modes 1 and 2

struct LeaderCase {
  const char* name;
  uint32_t rows;
  std::vector<uint32_t> flagged;          // rows with bit 0x40
  std::vector<ProcessingRange> ranges;
  std::vector<uint32_t> leaders;          // rows with bit 0x20 afterwards
  std::vector<uint16_t> leaderRow;        // per row; 77 where the row is not in a range
};

// The leader starts as the first row of the first range, is replaced at each flagged row and
// carries over into later ranges. With flags at 1 and 3 and the range 0 to 4, row 0 names itself,
// rows 1 and 2 name 1, rows 3 and 4 name 3. Row 0 does not get the leader bit there: the starting
// row gets it only if no row is flagged. Ranges are taken in the order given, not by row.
TEST(ModuleTable, MarkGroupLeadersFromTheConfiguredFlags) {
  const std::vector<LeaderCase> cases = {
      {"no flag: the first row of the first range leads all", 4, {}, {MakeProcessingRange(0, 3)}, {0}, {0, 0, 0, 0}},
      {"flags at 1 and 3", 5, {1, 3}, {MakeProcessingRange(0, 4)}, {1, 3}, {0, 1, 1, 3, 3}},
      {"two ranges out of order", 5, {0}, {MakeProcessingRange(3, 4), MakeProcessingRange(0, 1)}, {0},
       {0, 0, 77, 3, 3}},
      {"rows outside the ranges stay as they are", 6, {4}, {MakeProcessingRange(2, 2), MakeProcessingRange(4, 5)},
       {4}, {77, 77, 2, 77, 4, 4}},
      {"no flag, later ranges name the same leader", 5, {}, {MakeProcessingRange(1, 2), MakeProcessingRange(4, 4)},
       {1}, {77, 1, 1, 77, 1}},
      {"a range past the last row touches only rows that exist", 3, {2}, {MakeProcessingRange(1, 9)}, {2},
       {77, 1, 2}},
  };
  for (const LeaderCase& c : cases) {
    TableWorld world;
    for (uint32_t i = 0; i < c.rows; ++i) world.AddModule(A);
    ModuleTable table;
    table.Initialize(&world.registry);
    // No case has as many as 77 rows, so a 77 left afterwards proves that the row was not touched.
    // A start value of 0 could not be told from a real leader row 0.
    for (uint32_t row = 0; row < c.rows; ++row) *table.GroupLeaderRow(*table.Handle(row)) = 77;
    for (uint32_t row : c.flagged) table.SetStatusBits(*table.Handle(row), ModuleStatus::GroupStart);
    SdkVector<ProcessingRange> ranges;
    for (ProcessingRange range : c.ranges) ranges.PushBack(range);

    table.MarkGroupLeaders(ranges);
    for (uint32_t row = 0; row < c.rows; ++row) {
      const ModuleHandle& h = *table.Handle(row);
      const bool isLeader = std::find(c.leaders.begin(), c.leaders.end(), row) != c.leaders.end();
      EXPECT_EQ((table.ReadStatusWord(h) & ModuleStatus::GroupLeader) != 0, isLeader) << c.name << " row " << row;
      EXPECT_EQ(*table.GroupLeaderRow(h), c.leaderRow[row]) << c.name << " row " << row;
    }
  }
}

// As for the mover table: every allocation of a repeated start-up fails in
// turn; the modules keep reading their old rows, and a later start-up builds
// the table.
TEST(ModuleTable, AFailedSizingRaisesAndALaterStartUpBuildsTheTable) {
  TableWorld world;
  world.config.TableStatusRecordsEnabled = 1;
  for (uint32_t task : {A, B, A}) world.AddModule(task);
  ModuleTable table;
  table.Initialize(&world.registry);
  bool built = false;
  // Each pass lets one more allocation succeed than the one before, until a start-up gets through
  // without raising. The limit of 200 ends the loop if that does not happen, and the check after
  // the loop then fails.
  for (int64_t n = 0; n < 200 && !built; ++n) {
    uint32_t code = 0;
    {
      // The inner block ends the forced failure before the recovery below, which has to allocate
      // again.
      utiltest::FailAllocationsAfter fail(n);
      code = utiltest::RaisedCode([&] { table.Initialize(&world.registry); });
    }
    if (code == 0) {
      built = true;
    } else {
      EXPECT_EQ(code, QB_EXC_OUTOFMEMORY) << n;
      // After a failed start-up the table must report that it is not initialized, even though an
      // earlier start-up had succeeded.
      EXPECT_FALSE(table.IsInitialized()) << n;
      table.Initialize(&world.registry);
      EXPECT_EQ(table.RowCount(), 3u);
      // Task A has rows 0 and 2 with row 1 of B between them. A range covers only adjacent rows,
      // so A gets two ranges of one row each, and they are listed together before the one of B.
      EXPECT_EQ(RangesOf(table.Ranges()),
                (std::vector<TaskRange>{{A, 0x00000000}, {A, 0x00020002}, {B, 0x00010001}}));
      EXPECT_TRUE(table.HasIdentificationRecords());
    }
  }
  EXPECT_TRUE(built);
}

TEST(ModuleTable, AfterStartUpAccessorsAndGroupingAllocateNothing) {
  TableWorld world;
  for (uint32_t task : {A, B, A, B, C}) world.AddModule(task);
  // A ready unit makes GroupByNetId really sort and mark inside the measured part. With a unit
  // that is not ready it would return without work and the allocation count would show little.
  world.AddIoUnit(true);
  // The loop below reads an identification record for each row, and these exist only when this is
  // set before start-up.
  world.config.TableStatusRecordsEnabled = 1;
  ModuleTable table;
  table.Initialize(&world.registry);
  SdkVector<ProcessingRange> ranges;
  ranges.PushBack(MakeProcessingRange(0, 4));

  // Counting starts only here, after Initialize and after the range list has been filled, because
  // both may allocate. What follows has to manage with the memory that exists by now.
  qbstandin::AllocationScope scope;
  // Collects the values read so that the reads have a visible result, which the last check uses.
  uint64_t sum = 0;
  for (uint32_t row = 0; row < table.RowCount(); ++row) {
    const ModuleHandle& h = *table.Handle(row);
    *table.ContextId(h) = 1;
    *table.DriveTerminalPort(h) = static_cast<uint16_t>(1000 + row);
    *table.LineIndex(h) = row;
    *table.Scaling(h) = 2.0;
    *table.InverseScaling(h) = 0.5;
    table.SetStatusBits(h, ModuleStatus::Ready);
    table.ClearStatusBits(h, ModuleStatus::TeachingRunning);
    sum += table.ReadStatusWord(h) + *table.TaskObjectId(h) + *table.PositionIndex(h) +
           table.Identification(h)->moduleNumber + (table.DataRecord(h)->module != nullptr);
    sum += table.FindTaskOrdinal(*table.TaskObjectId(h));
  }
  table.GroupByNetId();
  table.MarkGroupLeaders(ranges);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(sum, 0u);
}

}  // namespace
}  // namespace coretest
