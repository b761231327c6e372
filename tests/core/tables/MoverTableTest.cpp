// The mover table over a registry of fake movers: rows, handles and ranges,
// the values of new rows, the image blocks, status records, drive errors,
// the magnet plate factors and the mover-id index.
#include "core/MoverTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qb/AllocationCounter.h"
#include "core/tables/TableFakes.h"
#include "framework/util/UtilTestSupport.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Looks at the object's raw bytes, so padding counts as well, and a -0.0 would fail because its
// sign bit is set.
template <typename T>
bool AllBytesZero(const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Each case lists the task of every row and the tasks and ranges that must come out of it. Rows
// follow the order in which the movers were added, which is why world.movers[row] can be compared
// with the row directly.
TEST(MoverTable, RangesFollowTheRunsOfEachTaskAndEveryMoverBindsOnce) {
  for (const RangeCase& c : RangeCases()) {
    TableWorld world;
    for (uint32_t task : c.taskOfRow) world.AddMover(task);
    MoverTable table;
    table.Initialize(&world.registry);

    EXPECT_TRUE(table.IsInitialized());
    // Initialize also enters the table in the registry, which is checked by address.
    EXPECT_EQ(world.registry.moverTable, &table);
    EXPECT_EQ(std::vector<uint32_t>(table.TaskList().begin(), table.TaskList().end()), c.tasks) << c.name;
    EXPECT_EQ(RangesOf(table.Ranges()), c.ranges) << c.name;
    // Drive errors are counted per task and not per row, so the array is as long as the task list.
    EXPECT_EQ(table.DriveErrorCountsSize(), c.tasks.size()) << c.name;
    ASSERT_EQ(table.RowCount(), c.taskOfRow.size());
    for (uint32_t row = 0; row < table.RowCount(); ++row) {
      const FakeMover& mover = world.movers[row];
      // The mover must hold the table's own handle and not a copy, so the addresses are compared.
      ASSERT_EQ(mover.handle, table.Handle(row)) << c.name;
      EXPECT_EQ(mover.bindCount, 1u);
      EXPECT_EQ(mover.handle->table, &table);
      EXPECT_EQ(mover.handle->row, row);
      // The ordinal is the place of the row's task in the task list. Rows of one task share it
      // even when other tasks lie between them.
      EXPECT_EQ(mover.handle->taskOrdinal, table.FindTaskOrdinal(c.taskOfRow[row])) << c.name;
    }
    // A task id that none of the movers carries gives kNoTask, which callers must check before
    // they use the result as an ordinal.
    EXPECT_EQ(table.FindTaskOrdinal(0x0201FFFF), MoverTable::kNoTask);
  }
}

TEST(MoverTable, NewRowsHoldTheirNewElementValues) {
  TableWorld world;
  // The status record column exists only with this setting, and StatusRecord is read for each row
  // below.
  world.config.TableStatusRecordsEnabled = 1;
  for (uint32_t task : {A, B, A}) world.AddMover(task);
  MoverTable table;
  table.Initialize(&world.registry);
  // These three default-constructed objects serve as the reference. The rows are compared with
  // them by memcmp, so a row has to match in every byte.
  const MoverPositionState createdState;
  const ModuleNeighbourhood noLinks;
  const MoverStatusRecord newStatus;
  for (uint32_t row = 0; row < 3; ++row) {
    const MoverHandle& h = *table.Handle(row);
    EXPECT_EQ(*table.ContextId(h), 0);
    // The values are joined with a bitwise or, so one non-zero column is enough to fail the check.
    // The message then shows the combined bits but not which column they came from.
    EXPECT_EQ(*table.ControllerSlot(h) | *table.FrozenCycleCount(h) | *table.DetectedId(h) | *table.Pid152Value(h) |
                  *table.Pid308027EValue(h) | *table.DetectionState(h) | *table.CurrentTrackId(h) |
                  *table.ParameterSetSlot(h) | *table.DefaultTrackId(h) | *table.Pid30802DBValue(h) |
                  *table.Pid3080278Value(h) | *table.Pid3080289Value(h),
              0u);
    EXPECT_EQ(*table.TaskObjectId(h), world.movers[row].taskObjectId);  // copied in by the mover's binding
    EXPECT_EQ(*table.Pid3080279Value(h), 0.0);
    EXPECT_EQ(*table.Flags(h), 0);
    EXPECT_EQ(*table.CurrentSendState(h), 0.0);
    EXPECT_EQ(*table.HeldSetPosition(h), 0.0);
    EXPECT_EQ(*table.ConfigWord64(h), nullptr);
    EXPECT_EQ(*table.TrackTopology(h), nullptr);
    EXPECT_EQ(*table.Companion(h), nullptr);
    EXPECT_EQ(table.TrackChangeMailbox(h)->releaseRequest.load(), 0u);
    EXPECT_EQ(table.TrackChangeMailbox(h)->requestedTrack.load(), 0u);
    EXPECT_TRUE(AllBytesZero(*table.ServolinInput(h)));
    EXPECT_TRUE(AllBytesZero(*table.ServolinOutput(h)));
    EXPECT_TRUE(AllBytesZero(*table.Odometer(h)));
    EXPECT_TRUE(AllBytesZero(*table.LastPositionRecord(h)));
    EXPECT_TRUE(AllBytesZero(*table.SecondPositionState(h)));
    EXPECT_EQ(std::memcmp(table.PositionState(h), &createdState, sizeof createdState), 0);
    EXPECT_EQ(std::memcmp(table.DriveLinks(h), &noLinks, sizeof noLinks), 0);
    EXPECT_EQ(std::memcmp(table.StatusRecord(h), &newStatus, sizeof newStatus), 0);
    const MoverIdDiagData* diag = table.IdDetectionRecord(h);
    // The buffers of the ID detection start with size 0 and hold nothing until they are resized.
    for (uint64_t size : {diag->Control2Buffer.size, diag->Status2Buffer.size, diag->CurrentBuffer.size,
                          diag->PositionBuffer.size})
      EXPECT_EQ(size, 0u);
    EXPECT_TRUE(diag->Control2Buffer.entries.Empty());
    EXPECT_EQ(diag->Id, 0u);
  }
  for (uint32_t task = 0; task < table.DriveErrorCountsSize(); ++task) {
    // A handle made by hand with row 0 and a varying task ordinal. It works here because
    // DriveErrorCounts picks its counter by the ordinal and not by the row.
    const MoverHandle taskHandle{&table, 0, task};
    EXPECT_EQ(*table.DriveErrorCounts(taskHandle), 0u);
  }
}

// The images of all movers lie one behind the other, so a block can be handed on as a whole. An
// input image takes 104 bytes and an output image 96, so row 3 starts at byte 312 of the inputs
// and byte 288 of the outputs.
TEST(MoverTable, ImagesOfAllRowsFormOneBlockEach) {
  TableWorld world;
  for (int i = 0; i < 4; ++i) world.AddMover(A);
  MoverTable table;
  table.Initialize(&world.registry);
  const auto* inputs = reinterpret_cast<const uint8_t*>(table.ServolinInputs());
  const auto* outputs = reinterpret_cast<const uint8_t*>(table.ServolinOutputs());
  for (uint32_t row = 0; row < 4; ++row) {
    const MoverHandle& h = *table.Handle(row);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table.ServolinInput(h)), inputs + 104 * row);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table.ServolinOutput(h)), outputs + 96 * row);
  }
  // The mover's own view reads its row's image.
  table.ServolinInput(*table.Handle(2))->ActPosition = 412.5;
  // The value was written through the table and is read through the mover, so both must look at
  // the same memory. A mover with a copy of its image would miss later changes.
  EXPECT_EQ(world.movers[2].GetActPosition(), 412.5);
}

// Every change of the setting is followed by a new Initialize before the column is checked. The
// column has to appear when the setting goes on and disappear again when it goes off.
TEST(MoverTable, StatusRecordColumnOnlyWithStatusRecordsEnabled) {
  TableWorld world;
  world.AddMover(A);
  MoverTable table;
  table.Initialize(&world.registry);
  EXPECT_FALSE(table.HasRecord48());
  table.UpdateStatusRecords();  // nothing to refresh

  world.config.TableStatusRecordsEnabled = 1;
  table.Initialize(&world.registry);
  EXPECT_TRUE(table.HasRecord48());
  world.config.TableStatusRecordsEnabled = 0;
  table.Initialize(&world.registry);
  EXPECT_FALSE(table.HasRecord48());
}

// A second Initialize over the same registry must behave like the first: the same ranges, no
// appended rows, and none of the values written in between.
TEST(MoverTable, SecondStartUpGivesTheSameTableAndNewRows) {
  TableWorld world;
  world.config.TableStatusRecordsEnabled = 1;
  // The object id depends on the task alone, so movers of the same task share an id here.
  for (uint32_t task : {A, B, B, A}) world.AddMover(task, 0x04020000u + task % 7);
  MoverTable table;
  table.Initialize(&world.registry);
  table.BuildMoverIdIndex();
  const std::vector<TaskRange> firstRanges = RangesOf(table.Ranges());
  const MoverHandle& h = *table.Handle(1);
  // From here on one value is changed in several kinds of storage: plain columns, the output
  // image, records, a resizable buffer, an atomic mailbox and the counter of a task. Each of them
  // is checked again after the second start-up.
  table.SetCurrentTrackId(h, 9);
  table.ServolinOutput(h)->SetCurrent = 2.5;
  table.PositionState(h)->valid = 1;
  table.StatusRecord(h)->positionNotValid = 0;
  table.IdDetectionRecord(h)->CurrentBuffer.Resize(8);
  table.TrackChangeMailbox(h)->requestedTrack.store(5);
  *table.DriveErrorCounts(h) = 3;

  table.Initialize(&world.registry);
  EXPECT_EQ(RangesOf(table.Ranges()), firstRanges);
  EXPECT_EQ(table.DriveErrorCountsSize(), 2u);
  // Binding is repeated on every start-up, once per mover, so that the movers end up with handles
  // of the rebuilt table.
  for (const FakeMover& mover : world.movers) EXPECT_EQ(mover.bindCount, 2u);
  // The handle is fetched again after Initialize instead of relying on the reference taken before
  // it.
  const MoverHandle& again = *table.Handle(1);
  EXPECT_EQ(*table.CurrentTrackId(again), 0u);
  EXPECT_EQ(table.ServolinOutput(again)->SetCurrent, 0.0);
  EXPECT_EQ(table.PositionState(again)->valid, 0);
  // The default of this field is -1.0, so a row that was merely cleared to zero bytes would fail
  // here.
  EXPECT_EQ(table.PositionState(again)->moduleValueA, -1.0);
  EXPECT_EQ(table.StatusRecord(again)->positionNotValid, 1u);
  EXPECT_EQ(table.IdDetectionRecord(again)->CurrentBuffer.size, 0u);
  EXPECT_EQ(table.TrackChangeMailbox(again)->requestedTrack.load(), 0u);
  EXPECT_EQ(*table.DriveErrorCounts(again), 0u);
  // The index of the last start-up is gone until it is built again.
  EXPECT_EQ(table.FindRowByMoverId(world.movers[0].objectId), MoverTable::kNoRow);
}

// The two rows get opposite flags and different numbers, so a mix-up of rows or flags would show.
// The records change only when UpdateStatusRecords runs, so the flags, odometers and images are
// filled in first.
TEST(MoverTable, StatusRecordsMirrorFlagsOdometerAndImage) {
  TableWorld world;
  world.config.TableStatusRecordsEnabled = 1;
  world.AddMover(A);
  world.AddMover(B);
  MoverTable table;
  table.Initialize(&world.registry);

  const MoverHandle& first = *table.Handle(0);
  *table.Flags(first) = MoverFlags::Included | MoverFlags::PositionNotValid | MoverFlags::DriveEnabled;
  table.Odometer(first)->distance = 1500.0;
  ServolinInput* in = table.ServolinInput(first);
  in->ActPosition = 123.25;
  in->ActTrackPosition = 2123.25;
  in->ActPartObjectId = 0x03050001;
  in->ActTrackObjectId = 0x03060001;
  in->ActVelocity = 99.0;  // not mirrored

  const MoverHandle& second = *table.Handle(1);
  *table.Flags(second) = MoverFlags::Reversed | MoverFlags::DriveFault | MoverFlags::Mover1;
  table.Odometer(second)->distance = 2.5e6;
  table.ServolinInput(second)->ActPosition = -4.0;

  table.UpdateStatusRecords();
  const MoverStatusRecord& a = *table.StatusRecord(first);
  EXPECT_EQ(a.included, 1);
  EXPECT_EQ(a.reversed, 0);
  EXPECT_EQ(a.driveFault, 0u);
  EXPECT_EQ(a.positionNotValid, 1u);
  // The odometer's distance is divided by 1,000,000: 1500.0 gives 0.0015, and 2.5e6 in the second
  // row gives 2.5.
  EXPECT_DOUBLE_EQ(a.distanceKm, 0.0015);
  EXPECT_EQ(a.position.ActPosition, 123.25);
  EXPECT_EQ(a.position.ActTrackPosition, 2123.25);
  EXPECT_EQ(a.position.ActPartObjectId, 0x03050001u);
  EXPECT_EQ(a.position.ActTrackObjectId, 0x03060001u);

  const MoverStatusRecord& b = *table.StatusRecord(second);
  EXPECT_EQ(b.included, 0);
  EXPECT_EQ(b.reversed, 1);
  EXPECT_EQ(b.driveFault, 1u);
  // A new record starts with positionNotValid at 1. The 0 here shows that the refresh writes the
  // field in both directions and does not only set it.
  EXPECT_EQ(b.positionNotValid, 0u);
  EXPECT_DOUBLE_EQ(b.distanceKm, 2.5);
  EXPECT_EQ(b.position.ActPosition, -4.0);
}

// The tasks are A, B, A and C, so there are three counters for four rows. All counters are added
// up into a single message, and reporting sets them back to 0.
TEST(MoverTable, DriveErrorsOfSeveralTasksAreReportedOnceAndCleared) {
  TableWorld world;
  for (uint32_t task : {A, B, A, C}) world.AddMover(task);
  MoverTable table;
  table.Initialize(&world.registry);
  CountingLogger logger;

  table.ReportDriveErrors(&logger);  // a sum of 0 reports nothing
  EXPECT_EQ(logger.count, 0u);

  // Three modules with new drive errors, seen by movers of two tasks.
  ++*table.DriveErrorCounts(*table.Handle(0));
  // Row 2 belongs to the same task as row 0, so this raises the same counter to 2. With the 1 from
  // row 1 the sum is 3, still reported as one message.
  ++*table.DriveErrorCounts(*table.Handle(2));
  ++*table.DriveErrorCounts(*table.Handle(1));
  table.ReportDriveErrors(&logger);
  ASSERT_EQ(logger.count, 1u);
  EXPECT_EQ(logger.entries[0].id, 9071u);
  EXPECT_EQ(logger.entries[0].kind, MessageKind::Error);
  // Going through the rows reaches every task's counter, that of A twice and also that of C, which
  // never counted an error.
  for (uint32_t row = 0; row < table.RowCount(); ++row) EXPECT_EQ(*table.DriveErrorCounts(*table.Handle(row)), 0u);

  // The counters were cleared by the last report, so the logger's count stays at 1.
  table.ReportDriveErrors(&logger);
  EXPECT_EQ(logger.count, 1u);
  table.ReportDriveErrors(nullptr);  // no logger: nothing to report through, no crash
}

// Six plate types have a factor of their own and every other type tried here gets 7.7, including 0
// and the largest 32-bit value. The two link values are module values times this factor: for type
// 1, 12.0 x 5.4 = 64.8 and 3.7 x 5.4 = 19.98.
TEST(MoverTable, MagnetPlateFactorsAndDriveLinkValues) {
  struct Case {
    uint32_t magnetPlateType;
    double factor;
  };
  const Case cases[] = {{1, 5.4},    {2, 8.1},    {6263, 16.0}, {6264, 11.8}, {6265, 10.0},
                        {8192, 7.0}, {0, 7.7},    {3, 7.7},     {8194, 7.7},  {0xFFFFFFFF, 7.7}};
  TableWorld world;
  world.AddMover(A);
  TableModule& module = world.modules.emplace_back();
  module.value108 = 12.0;
  module.value107 = 3.7;
  MoverTable table;
  table.Initialize(&world.registry);
  const MoverHandle& h = *table.Handle(0);
  for (const Case& c : cases) {
    // The type is changed after Initialize and must take effect at once, so the table reads it
    // from the configuration on each call and keeps no copy.
    world.config.MagnetPlateType = c.magnetPlateType;
    EXPECT_EQ(table.MagnetPlateType(), c.magnetPlateType);
    EXPECT_EQ(table.MagnetPlateFactor(h), c.factor) << c.magnetPlateType;
    // Cleared anew in every round, because the round before left the link pointing to the module.
    table.DriveLinks(h)->module = nullptr;  // no module under the mover: no force
    EXPECT_EQ(table.DriveLinkValueA(h), 0.0);
    EXPECT_EQ(table.DriveLinkValueB(h), 0.0);
    table.DriveLinks(h)->module = &module;
    // The products are compared with EXPECT_DOUBLE_EQ, which allows a few units in the last place.
    // The factors above are plain constants and must match exactly.
    EXPECT_DOUBLE_EQ(table.DriveLinkValueA(h), 12.0 * c.factor) << c.magnetPlateType;
    EXPECT_DOUBLE_EQ(table.DriveLinkValueB(h), 3.7 * c.factor) << c.magnetPlateType;
  }
}

// Before Initialize there is no registry to ask, and afterwards the registry's pointer is still
// null, so the answer is null both times. The last check sets the pointer without another
// Initialize, so the table has to forward it on each call.
TEST(MoverTable, UnitAccessIsTheRegistrysAccessInterface) {
  TableWorld world;
  MoverTable table;
  EXPECT_EQ(table.UnitAccess(), nullptr);
  table.Initialize(&world.registry);
  EXPECT_EQ(table.UnitAccess(), nullptr);
  world.registry.access = reinterpret_cast<ProcessingUnitAccess*>(&world);  // only compared
  EXPECT_EQ(table.UnitAccess(), reinterpret_cast<ProcessingUnitAccess*>(&world));
}

TEST(MoverTable, MoverIdIndexFindsRowsAndTheLaterOfTwoEqualIds) {
  TableWorld world;
  world.AddMover(A, 0x04010001);
  world.AddMover(B, 0x04010002);
  world.AddMover(A, 0x04010001);  // the same object id again
  world.AddMover(B, 0x04010004);
  MoverTable table;
  table.Initialize(&world.registry);
  EXPECT_EQ(table.FindRowByMoverId(0x04010001), MoverTable::kNoRow);  // not built yet
  table.BuildMoverIdIndex();
  // Four movers but three entries: rows 0 and 2 have the same id, and since rows are entered in
  // order, row 2 replaces row 0.
  EXPECT_EQ(table.IdIndex().EntryCount(), 3u);
  EXPECT_EQ(table.FindRowByMoverId(0x04010001), 2u);
  EXPECT_EQ(table.FindRowByMoverId(0x04010002), 1u);
  EXPECT_EQ(table.FindRowByMoverId(0x04010004), 3u);
  // The literal is spelled out on purpose: it pins the value that a miss returns, so a changed
  // constant would be noticed here.
  EXPECT_EQ(table.FindRowByMoverId(0x04010003), 0xFFFFFFFFu);
  // Built twice in one start-up: the same entries, no second set.
  table.BuildMoverIdIndex();
  EXPECT_EQ(table.IdIndex().EntryCount(), 3u);
  EXPECT_EQ(table.FindRowByMoverId(0x04010001), 2u);
}

// Ten movers fill ten buckets to a load of exactly 1.0, which does not trigger growth. Entering
// the same ten one by one into a fresh index would end at 21 buckets and 15 pool nodes.
TEST(MoverTable, MoverIdIndexIsPreBucketedForTheMoverCount) {
  struct Case {
    uint32_t movers;
    uint64_t buckets;
  };
  // n buckets for n movers (none for none); 9 only appears when the first
  // insertion meets a map without buckets.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{10, 10}, Case{25, 25}}) {
    TableWorld world;
    // No id is passed, so the fake world has to give each mover a different one. Otherwise the
    // lookups below would not return row i.
    for (uint32_t i = 0; i < c.movers; ++i) world.AddMover(A);
    MoverTable table;
    table.Initialize(&world.registry);
    table.BuildMoverIdIndex();
    EXPECT_EQ(table.IdIndex().BucketCount(), c.buckets) << c.movers;
    EXPECT_EQ(table.IdIndex().PoolSize(), c.movers) << c.movers;
    for (uint32_t i = 0; i < c.movers; ++i) EXPECT_EQ(table.FindRowByMoverId(world.movers[i].objectId), i);
    // With no movers this lookup runs on an index without buckets and still has to give kNoRow.
    EXPECT_EQ(table.FindRowByMoverId(0), MoverTable::kNoRow);
  }
}

// Sizing runs out of memory at every possible allocation in turn, over a
// table that was built before: each attempt raises the runtime exception and
// leaves the old rows to the movers bound to them (they answer their task
// from there), and a later start-up builds the whole table.
TEST(MoverTable, AFailedSizingRaisesAndALaterStartUpBuildsTheTable) {
  TableWorld world;
  world.config.TableStatusRecordsEnabled = 1;
  for (uint32_t task : {A, B, A}) world.AddMover(task);
  MoverTable table;
  table.Initialize(&world.registry);
  bool built = false;
  // Each round lets n allocations succeed before they fail. The first round that needs no more
  // than n gets through with code 0 and ends the loop. The limit of 200 only keeps the test
  // finite, and the check after the loop fails if no round got through.
  for (int64_t n = 0; n < 200 && !built; ++n) {
    uint32_t code = 0;
    {
      // The inner block ends the forced failures before the checks, so that the expectations and
      // the repeated Initialize can allocate again.
      utiltest::FailAllocationsAfter fail(n);
      code = utiltest::RaisedCode([&] { table.Initialize(&world.registry); });
    }
    if (code == 0) {
      built = true;
    } else {
      EXPECT_EQ(code, QB_EXC_OUTOFMEMORY) << n;
      // The table was initialized before this attempt, so a failed Initialize must also take that
      // state back.
      EXPECT_FALSE(table.IsInitialized()) << n;
      // This start-up runs over what the failed one left behind, and it gives the next round a
      // built table to start from.
      table.Initialize(&world.registry);
      EXPECT_TRUE(table.IsInitialized());
      EXPECT_EQ(table.RowCount(), 3u);
      // The tasks A, B, A form three runs, so the two runs of A stay separate ranges.
      EXPECT_EQ(table.Ranges().Size(), 3u);
      EXPECT_TRUE(table.HasRecord48());
    }
  }
  EXPECT_TRUE(built);
}

TEST(MoverTable, AfterStartUpTheCycleOperationsAllocateNothing) {
  TableWorld world;
  world.config.TableStatusRecordsEnabled = 1;
  for (uint32_t i = 0; i < 64; ++i) world.AddMover(i % 3 ? A : B);
  TableModule& module = world.modules.emplace_back();
  module.value107 = 3.7;
  MoverTable table;
  table.Initialize(&world.registry);
  table.BuildMoverIdIndex();
  CountingLogger logger;

  // Counting starts only here, after the table, the index and the logger are set up. Everything up
  // to the Count() check is measured, including the report that goes through the logger.
  qbstandin::AllocationScope scope;
  double sum = 0.0;
  for (uint32_t row = 0; row < table.RowCount(); ++row) {
    const MoverHandle& h = *table.Handle(row);
    table.SetCurrentTrackId(h, 0x03060001);
    table.SetDetectionState(h, 10);
    table.SetHeldSetPosition(h, table.ServolinOutput(h)->SetPosition);
    *table.Flags(h) |= MoverFlags::Included;
    table.DriveLinks(h)->module = &module;
    table.PositionState(h)->UpdatePosition(row * 60.0);
    table.ServolinInput(h)->ActPosition = row * 60.0;
    table.TrackChangeMailbox(h)->requestedTrack.exchange(0);
    ++*table.DriveErrorCounts(h);
    // The values read are added up and the sum is checked at the end, so the reads cannot be
    // optimized away as unused.
    sum += table.DriveLinkValueB(h) + *table.Pid3080279Value(h) + table.Odometer(h)->distance;
    sum += table.FindRowByMoverId(world.movers[row].objectId);
  }
  table.UpdateStatusRecords();
  table.ReportDriveErrors(&logger);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(sum, 0.0);
  // The 64 counted errors of two tasks lead to a single message.
  EXPECT_EQ(logger.count, 1u);
}

}  // namespace
}  // namespace coretest
