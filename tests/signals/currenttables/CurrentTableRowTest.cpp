// Rows and tables: the three row classes, their norms and products, the
// column selection, and the table's position arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/VtableSlot.h"
#include "core/CurrentTableAccess.h"
#include "qb/AllocationCounter.h"
#include "signals/CurrentTable.h"

namespace {

using namespace QbIoKyr;

// Passes the data pointer and the length, so an empty vector becomes count 0 whatever its pointer
// is. Callers keep the vector in a named local that outlives the call.
ValueVector View(const std::vector<double>& x) { return {x.data(), uint32_t(x.size())}; }

// The row is made as wide as the list and filled in order, so values[i] lands in column i and no
// column is left open.
SharedPtr<DenseRow> Dense(std::vector<double> values) {
  SharedPtr<DenseRow> row = MakeShared<DenseRow>(uint32_t(values.size()));
  for (double v : values) row->AddValue(v);
  return row;
}

TEST(DenseRow, NormsProductsAndValues) {
  SharedPtr<DenseRow> row = Dense({1.0, -2.0, 3.0});
  EXPECT_EQ(row->GetColumnCount(), 3u);
  EXPECT_EQ(row->GetEntryCount(), 3u);
  // 1 + 4 + 9 = 14; the sign of -2 drops out in the square.
  EXPECT_DOUBLE_EQ(row->GetSquaredNorm(), 14.0);
  EXPECT_DOUBLE_EQ(row->GetInverseSquaredNorm(), 1.0 / 14.0);
  EXPECT_DOUBLE_EQ(row->GetRowWeight(), 0.0);
  EXPECT_DOUBLE_EQ(row->GetValue(1), -2.0);
  // Column 3 is one past the last. GetValue answers 0 there, the same as for a stored zero, so
  // HasColumn has to tell the two apart.
  EXPECT_DOUBLE_EQ(row->GetValue(3), 0.0);
  EXPECT_TRUE(row->HasColumn(2));
  EXPECT_FALSE(row->HasColumn(3));

  const std::vector<double> x = {2.0, 1.0, 1.0};
  // 2*1 + 1*(-2) + 1*3 = 3. The distance below squares x minus row: (2-1), (1+2) and (1-3) give 1,
  // 9 and 4.
  EXPECT_DOUBLE_EQ(row->Dot(View(x)), 3.0);
  EXPECT_DOUBLE_EQ(row->SquaredDistance(View(x)), 1.0 + 9.0 + 4.0);
}

TEST(DenseRow, AVectorOfAnotherLengthGivesZero) {
  SharedPtr<DenseRow> row = Dense({1.0, 2.0, 3.0});
  // Lengths 2, 4 and 0 against a width of 3. A dense row wants the exact length, while a sparse
  // row also works with a shorter vector. The distance is 0 here as well, so a zero distance alone
  // does not show that x equals the row.
  for (const std::vector<double>& x : {std::vector<double>{1.0, 1.0}, std::vector<double>{1.0, 1.0, 1.0, 1.0},
                                       std::vector<double>{}}) {
    EXPECT_DOUBLE_EQ(row->Dot(View(x)), 0.0) << x.size();
    EXPECT_DOUBLE_EQ(row->SquaredDistance(View(x)), 0.0) << x.size();
  }
  // The count matches the width, so the length check alone would let this through and the null
  // pointer has to be caught on its own.
  EXPECT_DOUBLE_EQ(row->Dot({nullptr, 3}), 0.0);
}

// The inverse of a zero norm is answered as 0, not as the infinity that 1.0 / 0.0 would give, so a
// caller that scales by it gets 0. The sparse and weighted rows do hold an entry, so this is not
// merely the case of an empty row.
TEST(Rows, AllZeroRowHasNoNorm) {
  SharedPtr<DenseRow> dense = Dense({0.0, 0.0, 0.0, 0.0});
  SharedPtr<SparseRow> sparse = MakeShared<SparseRow>(4);
  // A value of 0 is a legal entry; for the weighted row below it is the weight that must be
  // positive, not the value.
  ASSERT_TRUE(sparse->AddEntry(1, 0.0));
  SharedPtr<WeightedRow> weighted = MakeShared<WeightedRow>(4);
  ASSERT_TRUE(weighted->AddEntry(2, 0.0, 3.0));
  for (const CurrentTableRow* row : {static_cast<const CurrentTableRow*>(dense.Get()),
                                     static_cast<const CurrentTableRow*>(sparse.Get()),
                                     static_cast<const CurrentTableRow*>(weighted.Get())}) {
    EXPECT_DOUBLE_EQ(row->GetSquaredNorm(), 0.0);
    EXPECT_DOUBLE_EQ(row->GetInverseSquaredNorm(), 0.0);
  }
}

TEST(SparseRow, TakesEachColumnOnceWithinTheColumnCount) {
  // The column count is also the capacity: three different columns fill this row.
  SharedPtr<SparseRow> row = MakeShared<SparseRow>(3);
  EXPECT_TRUE(row->AddEntry(2, 4.0));
  EXPECT_FALSE(row->AddEntry(2, 5.0));   // repeated column: the first stays
  EXPECT_FALSE(row->AddEntry(3, 1.0));   // beyond the column count
  EXPECT_FALSE(row->AddEntry(-1, 1.0));  // no negative column
  EXPECT_TRUE(row->AddEntry(0, -1.0));
  EXPECT_TRUE(row->AddEntry(1, 2.0));
  EXPECT_FALSE(row->AddEntryUnchecked(1, 9.0));  // the row is full
  EXPECT_EQ(row->GetEntryCount(), 3u);
  EXPECT_DOUBLE_EQ(row->GetValue(2), 4.0);
  // The norm counts accepted entries alone: 4, -1 and 2 give 21. The refused 5, 1 and 9 must leave
  // no trace in it.
  EXPECT_DOUBLE_EQ(row->GetSquaredNorm(), 16.0 + 1.0 + 4.0);
  EXPECT_TRUE(row->HasColumn(0));
}

// Entries whose column is not below x's count are left out rather than read
// beyond the vector.
TEST(SparseRow, ProductsSkipColumnsBeyondTheVector) {
  SharedPtr<SparseRow> row = MakeShared<SparseRow>(6);
  row->AddEntry(1, 2.0);
  row->AddEntry(5, 3.0);
  // Column 1 gives the product 2*1 and the distance (1-2)^2 = 1; column 5 is cut off. The 10 in
  // column 0 has no entry and adds nothing, where a missing entry read as zero would add 100 to
  // the distance.
  const std::vector<double> shortX = {10.0, 1.0};
  EXPECT_DOUBLE_EQ(row->Dot(View(shortX)), 2.0);
  EXPECT_DOUBLE_EQ(row->SquaredDistance(View(shortX)), 1.0);
  // Both entries are now reached: 2 + 3 for the product, (1-2)^2 + (1-3)^2 for the distance.
  const std::vector<double> fullX = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  EXPECT_DOUBLE_EQ(row->Dot(View(fullX)), 5.0);
  EXPECT_DOUBLE_EQ(row->SquaredDistance(View(fullX)), 1.0 + 4.0);
  // A count of 6 would admit both columns, so the pointer itself must be checked.
  EXPECT_DOUBLE_EQ(row->Dot({nullptr, 6}), 0.0);
}

TEST(WeightedRow, WeightsTheDistanceButNotTheProduct) {
  SharedPtr<WeightedRow> row = MakeShared<WeightedRow>(4);
  EXPECT_TRUE(row->AddEntry(0, 2.0, 0.5));
  EXPECT_FALSE(row->AddEntry(1, 2.0, 0.0));  // weight 0 is dropped
  EXPECT_FALSE(row->AddEntry(1, 2.0, -1.0));
  EXPECT_TRUE(row->AddEntry(3, -1.0, 2.0));
  // Each square is taken times its weight: 0.5*4 + 2*1 = 4.
  EXPECT_DOUBLE_EQ(row->GetSquaredNorm(), 0.5 * 4.0 + 2.0 * 1.0);
  // The sevens stand in columns without an entry. They would show up in both results if the
  // refused entries for column 1 had been stored after all.
  const std::vector<double> x = {1.0, 7.0, 7.0, 1.0};
  EXPECT_DOUBLE_EQ(row->Dot(View(x)), 2.0 - 1.0);
  // 0.5*(1-2)^2 + 2*(1+1)^2 = 8.5, whereas the product above ignores the weights and stays at 2 -
  // 1.
  EXPECT_DOUBLE_EQ(row->SquaredDistance(View(x)), 0.5 * 1.0 + 2.0 * 4.0);
  // Column 3 lies beyond this vector, which leaves 0.5*(1-2)^2 from column 0.
  const std::vector<double> shortX = {1.0, 7.0};
  EXPECT_DOUBLE_EQ(row->SquaredDistance(View(shortX)), 0.5);
}

// A row of every channel in column order (the usual table row) and the same
// entries in another order answer alike, also for a vector too short for
// them.
TEST(Rows, EntriesInColumnOrderAnswerAsAnyOther) {
  // Each of the columns 0 to 6 once, so both rows end up full and differ only in the order of
  // their entries.
  const std::vector<int32_t> shuffled = {4, 0, 6, 2, 1, 5, 3};
  SharedPtr<SparseRow> sparseInOrder = MakeShared<SparseRow>(7), sparseShuffled = MakeShared<SparseRow>(7);
  SharedPtr<WeightedRow> weightedInOrder = MakeShared<WeightedRow>(7), weightedShuffled = MakeShared<WeightedRow>(7);
  // Values run from -7 to 11 and weights from 0.5 to 6.5. With x they are small binary fractions,
  // so the sums are exact and do not depend on the order of adding.
  const auto value = [](int32_t c) { return 3.0 * c - 7.0; };
  const auto weight = [](int32_t c) { return 0.5 + c; };
  for (int32_t c = 0; c < 7; ++c) {
    sparseInOrder->AddEntry(c, value(c));
    weightedInOrder->AddEntry(c, value(c), weight(c));
  }
  for (int32_t c : shuffled) {
    sparseShuffled->AddEntry(c, value(c));
    weightedShuffled->AddEntry(c, value(c), weight(c));
  }
  // Eight values for seven columns: the last one, 9.0, belongs to no column and must not be used
  // when count is 8.
  const std::vector<double> full = {1.0, -2.0, 0.5, 4.0, 3.0, -1.0, 2.0, 9.0};
  for (uint32_t count : {8u, 7u, 6u, 3u, 0u}) {
    const ValueVector x{full.data(), count};
    double dot = 0.0, distance = 0.0, weighted = 0.0;
    // The expected sums stop at the row's width or at the vector's end, whichever comes first. For
    // count 3 the product is -7 + 8 - 0.5 = 0.5, the distance 64 + 4 + 2.25 = 70.25 and the
    // weighted distance 32 + 6 + 5.625 = 43.625.
    for (int32_t c = 0; c < 7 && uint32_t(c) < count; ++c) {
      dot += value(c) * full[size_t(c)];
      distance += (full[size_t(c)] - value(c)) * (full[size_t(c)] - value(c));
      weighted += weight(c) * (full[size_t(c)] - value(c)) * (full[size_t(c)] - value(c));
    }
    EXPECT_DOUBLE_EQ(sparseInOrder->Dot(x), dot) << count;
    EXPECT_DOUBLE_EQ(sparseShuffled->Dot(x), dot) << count;
    EXPECT_DOUBLE_EQ(sparseInOrder->SquaredDistance(x), distance) << count;
    EXPECT_DOUBLE_EQ(sparseShuffled->SquaredDistance(x), distance) << count;
    EXPECT_DOUBLE_EQ(weightedInOrder->Dot(x), dot) << count;
    EXPECT_DOUBLE_EQ(weightedShuffled->Dot(x), dot) << count;
    EXPECT_DOUBLE_EQ(weightedInOrder->SquaredDistance(x), weighted) << count;
    EXPECT_DOUBLE_EQ(weightedShuffled->SquaredDistance(x), weighted) << count;
  }
  // Runs one column past the width, so the answers for a column that does not exist are compared
  // too.
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(sparseInOrder->HasColumn(c), sparseShuffled->HasColumn(c)) << c;
    EXPECT_DOUBLE_EQ(weightedInOrder->GetValue(c), weightedShuffled->GetValue(c)) << c;
  }
}

TEST(SelectColumns, EachClassKeepsWhatTheListNames) {
  // Holds a repeated column and one beyond the four columns, in falling and rising order, so one
  // list covers the odd cases for all three classes.
  const uint32_t list[] = {3, 1, 3, 7};
  const ColumnList columns{list, 4};

  // The source row's handle is a temporary that is gone after this statement, so the selection
  // must stay usable without it. The column count remains 4: columns keep their numbers and are
  // not packed together.
  SharedPtr<CurrentTableRow> fromDense = Dense({10.0, 11.0, 12.0, 13.0})->SelectColumns(columns);
  EXPECT_EQ(fromDense->GetColumnCount(), 4u);
  EXPECT_EQ(fromDense->GetEntryCount(), 2u);  // 3 once, 7 beyond the columns
  EXPECT_DOUBLE_EQ(fromDense->GetValue(3), 13.0);
  EXPECT_DOUBLE_EQ(fromDense->GetValue(1), 11.0);
  EXPECT_DOUBLE_EQ(fromDense->GetValue(0), 0.0);
  EXPECT_DOUBLE_EQ(fromDense->GetSquaredNorm(), 169.0 + 121.0);
  EXPECT_DOUBLE_EQ(fromDense->GetRowWeight(), 0.0);
  const std::vector<double> x = {1.0, 1.0, 1.0, 1.0};
  // 13 + 11 = 24, with x still given in the full width of the original row.
  EXPECT_DOUBLE_EQ(fromDense->Dot(View(x)), 24.0);

  SharedPtr<SparseRow> sparse = MakeShared<SparseRow>(4);
  sparse->AddEntry(2, 5.0);
  sparse->AddEntry(3, 6.0);
  sparse->AddEntry(1, 7.0);
  // Set to something other than 0 so that the check below shows the selection starting without the
  // source's row weight.
  sparse->SetRowWeight(2.0);
  SharedPtr<CurrentTableRow> fromSparse = sparse->SelectColumns(columns);
  EXPECT_EQ(fromSparse->GetEntryCount(), 2u);
  // Columns 3 and 1 stay with 6 and 7; the 5 in column 2 is not named by the list.
  EXPECT_DOUBLE_EQ(fromSparse->GetSquaredNorm(), 36.0 + 49.0);
  EXPECT_DOUBLE_EQ(fromSparse->GetRowWeight(), 0.0);
  EXPECT_FALSE(fromSparse->HasColumn(2));

  SharedPtr<WeightedRow> weighted = MakeShared<WeightedRow>(4);
  weighted->AddEntry(1, 2.0, 3.0);
  weighted->AddEntry(0, 4.0, 1.0);
  SharedPtr<CurrentTableRow> fromWeighted = weighted->SelectColumns(columns);
  EXPECT_EQ(fromWeighted->GetEntryCount(), 1u);
  // Column 1 keeps its entry weight: 3*2^2 = 12 here and 3*(1-2)^2 = 3 below. Column 0 is not
  // listed and drops out.
  EXPECT_DOUBLE_EQ(fromWeighted->GetSquaredNorm(), 12.0);
  EXPECT_DOUBLE_EQ(fromWeighted->SquaredDistance(View(x)), 3.0);
}

// --- the table ---------------------------------------------------------------------------

SharedPtr<CurrentTable> TableOf(uint32_t rows, double step, double offset) {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(2, step, offset);
  // Row r holds {r, 1}, so its product with x is r*x[0] + x[1] and its squared norm r*r + 1. The
  // tests below rely on this to tell rows apart.
  for (uint32_t r = 0; r < rows; ++r) EXPECT_TRUE(table->AddRow(Dense({double(r), 1.0})));
  return table;
}

TEST(CurrentTable, RowOfPositionInsideAtTheEndsAndOutside) {
  SharedPtr<CurrentTable> table = TableOf(5, 0.5, -1.0);  // rows at -1.0, -0.5, ... 1.0
  struct Case {
    double position;
    uint32_t row;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The row is the one at or before the position: 0.74 gives (0.74 + 1) / 0.5 = 3.48, so row 3.
  // Outside the grid the answer is the row count, 5. For -1.0001 the quotient is -0.0002, which
  // plain truncation would turn into row 0, and converting NaN or infinity to an integer is
  // undefined, so the position must be checked before any conversion.
  for (const Case& c : {Case{-1.0, 0}, Case{-0.99, 0}, Case{-0.5, 1}, Case{0.74, 3}, Case{1.0, 4},
                        Case{-1.0001, 5}, Case{1.0001, 5}, Case{-100.0, 5}, Case{nan, 5}, Case{inf, 5},
                        Case{-inf, 5}}) {
    EXPECT_EQ(table->RowOfPosition(c.position), c.row) << c.position;
  }
  EXPECT_DOUBLE_EQ(table->PositionOfRow(3), 0.5);
  EXPECT_EQ(table->RowRange().first, 0u);
  EXPECT_EQ(table->RowRange().last, 4u);
  struct RangeCase {
    double start, end;
    // With first above last, a loop from first up to and including last makes no pass.
    uint32_t first, last;  // {1, 0}: no row
  };
  // Ends that stick out are clamped to the grid: -3.0 becomes row 0 and 7.0 row 4. An interval
  // wholly outside, a reversed one or a NaN at either end gives {1, 0}. The start takes the row at
  // or before it, as -0.6 gives row 0 and not row 1.
  for (const RangeCase& c : {RangeCase{-0.6, 0.6, 0, 3}, RangeCase{-3.0, 0.6, 0, 3}, RangeCase{-0.6, 7.0, 0, 4},
                             RangeCase{-inf, inf, 0, 4}, RangeCase{-1.0, 1.0, 0, 4}, RangeCase{1.0, 1.0, 4, 4},
                             RangeCase{-5.0, -1.5, 1, 0}, RangeCase{1.5, 3.0, 1, 0}, RangeCase{0.6, -0.6, 1, 0},
                             RangeCase{nan, 0.6, 1, 0}, RangeCase{-0.6, nan, 1, 0}}) {
    const TableRowRange range = table->RowRangeOf(c.start, c.end);
    EXPECT_EQ(range.first, c.first) << c.start << " " << c.end;
    EXPECT_EQ(range.last, c.last) << c.start << " " << c.end;
  }
}

TEST(CurrentTable, WithoutRowsOrWithOneRow) {
  SharedPtr<CurrentTable> empty = MakeShared<CurrentTable>(2, 1.0, 0.0);
  // 0 is the row count here and so still means outside; compare the answer with GetRowCount before
  // using it as an index.
  EXPECT_EQ(empty->RowOfPosition(0.0), 0u);
  // An empty table answers {0, 0}, the same range as a table with one row, unlike the {1, 0} of
  // RowRangeOf. A caller needs the row count to tell them apart.
  EXPECT_EQ(empty->RowRange().first, 0u);
  EXPECT_EQ(empty->RowRange().last, 0u);
  const std::vector<double> x = {1.0, 1.0};
  EXPECT_DOUBLE_EQ(empty->RowDot(0, View(x)), 0.0);
  EXPECT_EQ(empty->Row(0), nullptr);

  SharedPtr<CurrentTable> one = TableOf(1, 2.0, 5.0);
  EXPECT_EQ(one->RowOfPosition(5.0), 0u);
  // The grid ends at the last row's own position: 5.5 is less than one step of 2.0 beyond it and
  // already outside.
  EXPECT_EQ(one->RowOfPosition(5.5), 1u);
}

// A table made by hand with a step that is no positive number has no
// position inside it; nothing divides by it.
TEST(CurrentTable, ABadStepPlacesNoPosition) {
  // NaN is neither above 0 nor at or below it, so a guard written as step <= 0 would miss it. For
  // -0.5 the plain quotient would place position -0.5 on row 1, yet the answer has to be the row
  // count.
  for (double step : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    SharedPtr<CurrentTable> table = TableOf(3, step, 0.0);
    EXPECT_EQ(table->RowOfPosition(0.0), 3u) << step;
    EXPECT_EQ(table->RowOfPosition(-0.5), 3u) << step;
  }
}

TEST(CurrentTable, RowOperationsAndRowsOfAnotherWidth) {
  SharedPtr<CurrentTable> table = TableOf(3, 1.0, 0.0);
  // A row of three columns in a table of two, and a null row next, are refused and leave the row
  // count at 3.
  EXPECT_FALSE(table->AddRow(Dense({1.0, 2.0, 3.0})));
  EXPECT_FALSE(table->AddRow(SharedPtr<CurrentTableRow>()));
  EXPECT_EQ(table->GetRowCount(), 3u);
  const std::vector<double> x = {2.0, 3.0};
  // Row 2 is {2, 1}: the product is 2*2 + 3*1 = 7, the distance 0 + (3-1)^2 = 4 and the norm 4 + 1
  // = 5.
  EXPECT_DOUBLE_EQ(table->RowDot(2, View(x)), 7.0);
  EXPECT_DOUBLE_EQ(table->RowSquaredDistance(2, View(x)), 4.0);
  EXPECT_DOUBLE_EQ(table->RowInverseSquaredNorm(2), 1.0 / 5.0);
  EXPECT_DOUBLE_EQ(table->RowWeight(2), 0.0);
  EXPECT_DOUBLE_EQ(table->RowDot(3, View(x)), 0.0);  // beyond the rows
}

TEST(CurrentTable, SelectColumnsKeepsTheGridAndTheRowOrder) {
  SharedPtr<CurrentTable> table = TableOf(4, 0.25, 3.0);
  table->SetName("QbIoKyr.TEST00000000");
  const uint32_t list[] = {0};
  // Drops column 1 from each row while the table stays two columns wide, so the same x vectors
  // still fit.
  SharedPtr<CurrentTable> selected = table->SelectColumns({list, 1});
  EXPECT_STREQ(selected->GetName(), "QbIoKyr.TEST00000000");
  EXPECT_EQ(selected->GetColumnCount(), 2);
  EXPECT_EQ(selected->GetRowCount(), 4u);
  EXPECT_DOUBLE_EQ(selected->PositionOfRow(2), 3.5);
  // The 100 would appear in each product if column 1 had survived; without it row r gives exactly
  // r.
  const std::vector<double> x = {1.0, 100.0};
  for (uint32_t r = 0; r < 4; ++r) EXPECT_DOUBLE_EQ(selected->RowDot(r, View(x)), double(r));
}

TEST(CurrentTable, NameIsCutToItsField) {
  CurrentTable table(1, 1.0, 0.0);
  // Must be longer than the name field for the cut to be tested; should kNameCapacity grow beyond
  // 401, lengthen this too.
  const std::string longName(400, 'N');
  table.SetName(longName.c_str());
  // One place of the field goes to the terminating zero, hence kNameCapacity - 1 characters.
  EXPECT_EQ(std::string(table.GetName()), std::string(CurrentTable::kNameCapacity - 1, 'N'));
  table.SetName(nullptr);
  EXPECT_STREQ(table.GetName(), "");
}

// The evaluations run these in the cycle.
TEST(CurrentTable, RowOperationsAllocateNothing) {
  SharedPtr<CurrentTable> table = TableOf(50, 0.5, 0.0);
  SharedPtr<CurrentTable> sparse = MakeShared<CurrentTable>(2, 0.5, 0.0);
  SharedPtr<WeightedRow> weighted = MakeShared<WeightedRow>(2);
  weighted->AddEntry(1, 1.0, 1.0);
  sparse->AddRow(weighted);
  const std::vector<double> x = {1.0, 2.0};
  double sum = 0.0;
  // Opened after the tables and x exist, so that building them is not counted.
  qbstandin::AllocationScope scope;
  for (uint32_t r = 0; r < 50; ++r) {
    // r * 0.5 is exactly the position of row r, so the lookup and its way back run inside the grid
    // for each row.
    sum += table->RowDot(r, View(x)) + table->RowSquaredDistance(r, View(x)) + table->RowInverseSquaredNorm(r) +
           table->RowWeight(r) + table->PositionOfRow(table->RowOfPosition(r * 0.5));
  }
  // Takes the weighted row's path as well, which differs from the dense one.
  sum += sparse->RowDot(0, View(x)) + sparse->RowSquaredDistance(0, View(x));
  EXPECT_EQ(scope.Count(), 0u);
  // Using the sum keeps the calls above from being dropped as having no effect.
  EXPECT_GT(sum, 0.0);
}

}  // namespace

namespace {

using testslots::SlotCase;
using testslots::SlotOf;

// Callers use the row operations and the core's view by slot.
TEST(TableInterfaces, OperationsSitInTheirSlots) {
  static_assert(testslots::PlainInterfaces<QbIoKyr::CurrentTableRow, QbIoKyr::CurrentTableAccess>);
  using Row = QbIoKyr::CurrentTableRow;
  // Numbers count from 0 separately for each of the two interfaces. A slot follows from the order
  // in which the virtual functions are declared, so inserting or moving one shifts those after it
  // and breaks callers built against the old order.
  testslots::ExpectSlots({
      SlotCase{"Destroy", 0, SlotOf(&Row::Destroy)},
      SlotCase{"GetColumnCount", 1, SlotOf(&Row::GetColumnCount)},
      SlotCase{"GetValue", 2, SlotOf(&Row::GetValue)},
      SlotCase{"GetSquaredNorm", 3, SlotOf(&Row::GetSquaredNorm)},
      SlotCase{"GetInverseSquaredNorm", 4, SlotOf(&Row::GetInverseSquaredNorm)},
      SlotCase{"GetRowWeight", 5, SlotOf(&Row::GetRowWeight)},
      SlotCase{"GetEntryCount", 6, SlotOf(&Row::GetEntryCount)},
      SlotCase{"SelectColumns", 7, SlotOf(&Row::SelectColumns)},
      SlotCase{"Dot", 8, SlotOf(&Row::Dot)},
      SlotCase{"SquaredDistance", 9, SlotOf(&Row::SquaredDistance)},
      SlotCase{"HasColumn", 10, SlotOf(&Row::HasColumn)},
      SlotCase{"Preload", 0, SlotOf(&QbIoKyr::CurrentTableAccess::Preload)},
      SlotCase{"IsTableMissing", 1, SlotOf(&QbIoKyr::CurrentTableAccess::IsTableMissing)},
      SlotCase{"ReleaseFileService", 2, SlotOf(&QbIoKyr::CurrentTableAccess::ReleaseFileService)},
  });
}

}  // namespace
