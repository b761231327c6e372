// The table file formats, byte by byte: files made by the writer, read
// through the masking reader over memory as the store's loader reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TableTestSupport.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::TableWriter;
using tabletest::ParseDescribed;
using tabletest::ParseMasked;

// Three rows of three columns; value of row r, column c = 10 r + c - 5.
TableDescription DenseFile(int32_t version, int32_t options) {
  // rowCount, kind and the name stay unset here. The declared row count then follows the rows
  // present, so a case that sets rowCount makes the file contradict its own content.
  TableDescription d;
  d.token = "Table";
  d.version = version;
  d.options = options;
  // 99 is far from both the step and the offset, so a reader that took this number for either one
  // would fail the GetStep and GetOffset expectations.
  d.skipped = 99.0;
  d.step = 0.5;
  d.offset = -1.0;
  d.columns = 3;
  // This gives rows of -5 -4 -3, 5 6 7 and 15 16 17. DenseValuesAreUnscaled checks the last of
  // them, and the text form test spells out all three.
  for (int16_t r = 0; r < 3; ++r) d.denseRows.push_back({int16_t(10 * r - 5), int16_t(10 * r - 4), int16_t(10 * r - 3)});
  return d;
}

// Four columns, two rows: a sparse row and a weighted one.
TableDescription TableOFile(int32_t version, int32_t options) {
  TableDescription d;
  d.token = "Table.O";
  d.version = version;
  d.options = options;
  d.skipped = 99.0;
  d.step = 0.25;
  d.offset = 2.0;
  d.columns = 4;
  TableORow sparse;
  // An entry is column, value, weight. The weight stays 0 because a sparse row uses only the first
  // two. With a scale of 0.04 the values 100 and -50 become 4 and -2.
  sparse.entries = {{0, 100, 0}, {2, -50, 0}};
  // The number in the file is multiplied by 0.004 when it is used at all, which takes version 4 or
  // later with options 1: 30 becomes 0.12, and the 40 of the second row 0.16.
  sparse.rowWeight = 30;
  TableORow weighted;
  // Kind 1 makes the row a weighted one. A version 2 file has no row kind, so there the same
  // entries come back as a plain sparse row.
  weighted.kind = 1;
  weighted.entries = {{1, 200, 50}, {3, 80, 25}};
  weighted.rowWeight = 40;
  d.sparseRows = {sparse, weighted};
  return d;
}

struct FileCase {
  const char* name;
  // A function rather than a finished description, so that a wide case such as the one of 65536
  // rows is built when its test runs and not when the suites are registered.
  std::function<TableDescription()> make;
  bool table;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Failures then show the case name instead of a dump of the object's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileCases : public ::testing::TestWithParam<FileCase> {};

// Only the presence of a table is judged here. What an accepted table holds is checked by the
// TableFile tests further down.
TEST_P(FileCases, GiveATableOrNone) {
  const FileCase& c = GetParam();
  SharedPtr<CurrentTable> table = ParseDescribed(c.make());
  EXPECT_EQ(bool(table), c.table);
}

// Turns a valid description into one with a single deviation, so that a refusal can be put down to
// that deviation alone.
template <typename F>
std::function<TableDescription()> Changed(TableDescription d, F change) {
  // The lambda keeps its own copy and needs mutable because change edits that copy. A second call
  // would apply the change again to the edited copy, so a change should be one that can be
  // repeated, such as an assignment.
  return [d, change]() mutable {
    change(d);
    return d;
  };
}

TableDescription WideDense(int32_t columns, int32_t rows) {
  TableDescription d;
  d.token = "Table";
  d.version = 2;
  d.step = 1.0;
  d.columns = columns;
  // The row vectors really have the requested size, so a case at a bound carries all its data and
  // one above the bound is not refused for data that ends early.
  d.denseRows.assign(size_t(rows), std::vector<int16_t>(size_t(columns), 1));
  return d;
}

// A single sparse row is enough here, since only the column count is tested. The weighted row of
// TableOFile is dropped by the resize.
TableDescription WideTableO(int32_t columns) {
  TableDescription d = TableOFile(3, 0);
  d.columns = columns;
  d.sparseRows.resize(1);
  // The entry sits in the last column, 1023 for 1024 columns, so the row really uses the width
  // that is declared.
  d.sparseRows[0].entries = {{int16_t(columns - 1), 7, 0}};
  return d;
}

// A dense table exists in versions 2 and 5 only, among those tried, while Table.O is taken in
// versions 2 to 5 and 7. The token is compared with its case, and a kind of 1 or -1 is refused in
// the header.
INSTANTIATE_TEST_SUITE_P(
    Formats, FileCases,
    ::testing::Values(
        FileCase{"Table2", [] { return DenseFile(2, 0); }, true},
        FileCase{"Table5", [] { return DenseFile(5, 0); }, true},
        FileCase{"Table5Scaled", [] { return DenseFile(5, 1); }, true},
        FileCase{"Table3", [] { return DenseFile(3, 0); }, false},
        FileCase{"Table4", [] { return DenseFile(4, 1); }, false},
        FileCase{"Table1", [] { return DenseFile(1, 0); }, false},
        FileCase{"Table6", [] { return DenseFile(6, 0); }, false},
        FileCase{"TableO2", [] { return TableOFile(2, 0); }, true},
        FileCase{"TableO3", [] { return TableOFile(3, 0); }, true},
        FileCase{"TableO3Scaled", [] { return TableOFile(3, 1); }, true},
        FileCase{"TableO4", [] { return TableOFile(4, 0); }, true},
        FileCase{"TableO4Scaled", [] { return TableOFile(4, 1); }, true},
        FileCase{"TableO5", [] { return TableOFile(5, 0); }, true},
        FileCase{"TableO5Scaled", [] { return TableOFile(5, 1); }, true},
        FileCase{"TableO7Scaled", [] { return TableOFile(7, 1); }, true},
        FileCase{"TableO1", [] { return TableOFile(1, 0); }, false},
        FileCase{"WrongToken", Changed(DenseFile(2, 0), [](auto& d) { d.token = "Tabel"; }), false},
        FileCase{"TokenCase", Changed(TableOFile(3, 0), [](auto& d) { d.token = "table.o"; }), false},
        FileCase{"WrongKind", Changed(DenseFile(2, 0), [](auto& d) { d.kind = 1; }), false},
        FileCase{"NegativeKind", Changed(TableOFile(3, 0), [](auto& d) { d.kind = -1; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Declared counts against the rows present. Fewer declared rows than present still give a table,
// as the rest is left unread; more run out of data. Columns go up to 1024 and dense rows up to
// 65535. A dense table needs at least one column, whereas Table.O is accepted with none.
INSTANTIATE_TEST_SUITE_P(
    Counts, FileCases,
    ::testing::Values(
        FileCase{"TableNoColumns", Changed(DenseFile(2, 0), [](auto& d) { d.columns = 0; }), false},
        FileCase{"TableNegativeColumns", Changed(DenseFile(2, 0), [](auto& d) { d.columns = -3; }), false},
        FileCase{"TableNoRows", Changed(DenseFile(2, 0), [](auto& d) { d.rowCount = 0; }), false},
        FileCase{"TableNegativeRows", Changed(DenseFile(2, 0), [](auto& d) { d.rowCount = -1; }), false},
        FileCase{"TableColumnsAtBound", [] { return WideDense(1024, 1); }, true},
        FileCase{"TableColumnsAboveBound", [] { return WideDense(1025, 1); }, false},
        FileCase{"TableRowsAtBound", [] { return WideDense(1, 65535); }, true},
        FileCase{"TableRowsAboveBound", [] { return WideDense(1, 65536); }, false},
        FileCase{"TableHugeCounts",
                 Changed(DenseFile(2, 0),
                         [](auto& d) {
                           // Multiplied together, the two counts come to about 4.6e18, far beyond
                           // 32 bits. Each is also beyond its own bound, so the refusal does not
                           // depend on that product.
                           d.columns = std::numeric_limits<int32_t>::max();
                           d.rowCount = std::numeric_limits<int32_t>::max();
                         }),
                 false},
        FileCase{"TableFewerRowsDeclared", Changed(DenseFile(2, 0), [](auto& d) { d.rowCount = 2; }), true},
        FileCase{"TableMoreRowsDeclared", Changed(DenseFile(2, 0), [](auto& d) { d.rowCount = 4; }), false},
        FileCase{"TableOColumnsNegative", Changed(TableOFile(3, 0), [](auto& d) { d.columns = -1; }), false},
        FileCase{"TableONoColumns", Changed(TableOFile(3, 0), [](auto& d) { d.columns = 0; }), true},
        FileCase{"TableOColumnsAtBound", [] { return WideTableO(1024); }, true},
        FileCase{"TableOColumnsAboveBound", [] { return WideTableO(1025); }, false},
        FileCase{"TableONoRows", Changed(TableOFile(3, 0), [](auto& d) { d.rowCount = 0; }), false},
        FileCase{"TableONegativeRows", Changed(TableOFile(3, 0), [](auto& d) { d.rowCount = -2; }), false},
        FileCase{"TableOWrongRowIndex", Changed(TableOFile(3, 0), [](auto& d) { d.sparseRows[1].index = 5; }), false},
        FileCase{"TableOFirstRowIndexOne", Changed(TableOFile(2, 0), [](auto& d) { d.sparseRows[0].index = 1; }),
                 false},
        FileCase{"TableONegativeEntryCount",
                 Changed(TableOFile(3, 0),
                         [](auto& d) {
                           // The entries go first, so that the negative count is not followed by
                           // entry data and is the one thing wrong with the row.
                           d.sparseRows[0].entries.clear();
                           d.sparseRows[0].entryCount = -1;
                         }),
                 false},
        FileCase{"TableOMoreEntriesDeclared", Changed(TableOFile(4, 1), [](auto& d) { d.sparseRows[1].entryCount = 3; }),
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A step the evaluations could not divide by, or positions that are no
// numbers, give no table in either format.
INSTANTIATE_TEST_SUITE_P(
    Grid, FileCases,
    ::testing::Values(
        FileCase{"TableStepZero", Changed(DenseFile(2, 0), [](auto& d) { d.step = 0.0; }), false},
        FileCase{"TableStepNegative", Changed(DenseFile(5, 0), [](auto& d) { d.step = -0.5; }), false},
        FileCase{"TableStepNaN", Changed(DenseFile(2, 0), [](auto& d) { d.step = std::nan(""); }), false},
        FileCase{"TableStepInfinite",
                 Changed(DenseFile(2, 0), [](auto& d) { d.step = std::numeric_limits<double>::infinity(); }), false},
        FileCase{"TableStepBelowMinimum", Changed(DenseFile(2, 0), [](auto& d) { d.step = 1e-7; }), false},
        FileCase{"TableStepAtMinimum", Changed(DenseFile(2, 0), [](auto& d) { d.step = 1e-6; }), true},
        FileCase{"TableLastRowBeyondNumbers", Changed(DenseFile(2, 0), [](auto& d) { d.step = 1e308; }), false},
        FileCase{"TableOffsetNaN", Changed(DenseFile(2, 0), [](auto& d) { d.offset = std::nan(""); }), false},
        FileCase{"TableOffsetInfinite",
                 Changed(DenseFile(2, 0), [](auto& d) { d.offset = -std::numeric_limits<double>::infinity(); }),
                 false},
        FileCase{"TableOStepZero", Changed(TableOFile(3, 1), [](auto& d) { d.step = 0.0; }), false},
        FileCase{"TableOStepNaN", Changed(TableOFile(7, 1), [](auto& d) { d.step = std::nan(""); }), false},
        FileCase{"TableOStepNegative", Changed(TableOFile(2, 0), [](auto& d) { d.step = -1.0; }), false},
        FileCase{"TableOOffsetNaN", Changed(TableOFile(4, 0), [](auto& d) { d.offset = std::nan(""); }), false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what a table holds ------------------------------------------------------------------

TEST(TableFile, DenseValuesAreUnscaled) {
  // Options 1 scales the values of a Table.O but must leave those of a dense table alone, so both
  // settings expect the same numbers.
  for (int32_t options : {0, 1}) {
    SharedPtr<CurrentTable> table = ParseDescribed(DenseFile(5, options));
    ASSERT_TRUE(table) << options;
    EXPECT_EQ(table->GetColumnCount(), 3);
    EXPECT_EQ(table->GetRowCount(), 3u);
    EXPECT_DOUBLE_EQ(table->GetStep(), 0.5);
    EXPECT_DOUBLE_EQ(table->GetOffset(), -1.0);
    const CurrentTableRow* row = table->Row(2);
    EXPECT_DOUBLE_EQ(row->GetValue(0), 15.0);
    EXPECT_DOUBLE_EQ(row->GetValue(2), 17.0);
    // Row 2 is 15, 16, 17, so the sum of squares is 770.
    EXPECT_DOUBLE_EQ(row->GetSquaredNorm(), 225.0 + 256.0 + 289.0);
    EXPECT_DOUBLE_EQ(row->GetRowWeight(), 0.0);
    EXPECT_STREQ(table->GetName(), "");
  }
}

// What one version and options pair makes of TableOFile. The scale applies to the entry values;
// the two row weights are final values, after their own factor.
struct TableOExpectation {
  int32_t version;
  int32_t options;
  uint32_t columns;
  double scale;
  // False only for version 2, where the second row is read without its kind and its distance
  // carries no weights.
  bool secondRowWeighted;
  double rowWeight0;
  double rowWeight1;
};

TEST(TableFile, TableORowsByVersionAndOptions) {
  // Version 3 with options 1 implies the row weights: the sparse row has two
  // entries (1.0 / 5), the weighted row marks nothing (0).
  for (const TableOExpectation& e : {
           // Version 2 yields 32 columns although the description says 4, so the width is fixed by
           // the version and not taken from the description.
           TableOExpectation{2, 0, 32, 1.0, false, 0.0, 0.0},
           TableOExpectation{3, 0, 4, 1.0, true, 0.0, 0.0},
           TableOExpectation{3, 1, 4, 0.04, true, 0.2, 0.0},
           TableOExpectation{4, 0, 4, 1.0, true, 0.0, 0.0},
           TableOExpectation{4, 1, 4, 0.04, true, 30 * 0.004, 40 * 0.004},
           TableOExpectation{5, 1, 4, 0.04, true, 30 * 0.004, 40 * 0.004},
           TableOExpectation{7, 1, 4, 0.04, true, 30 * 0.004, 40 * 0.004},
       }) {
    SCOPED_TRACE(::testing::Message() << "version " << e.version << " options " << e.options);
    SharedPtr<CurrentTable> table = ParseDescribed(TableOFile(e.version, e.options));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetColumnCount(), int32_t(e.columns));
    // Row 1 lies at offset plus one step, 2.0 + 0.25. The scaling option does not touch positions.
    EXPECT_DOUBLE_EQ(table->PositionOfRow(1), 2.25);
    const CurrentTableRow* sparse = table->Row(0);
    EXPECT_EQ(sparse->GetColumnCount(), e.columns);
    EXPECT_EQ(sparse->GetEntryCount(), 2u);
    EXPECT_DOUBLE_EQ(sparse->GetValue(0), 100 * e.scale);
    EXPECT_DOUBLE_EQ(sparse->GetValue(2), -50 * e.scale);
    // The scale enters squared: 12500 unscaled, and 12500 x 0.0016 = 20 with options 1.
    EXPECT_DOUBLE_EQ(sparse->GetSquaredNorm(), (10000 + 2500) * e.scale * e.scale);
    EXPECT_NEAR(sparse->GetRowWeight(), e.rowWeight0, 1e-12);

    const CurrentTableRow* second = table->Row(1);
    EXPECT_NEAR(second->GetRowWeight(), e.rowWeight1, 1e-12);
    // Against an input of zeros the squared distance of a row equals its squared norm, so the same
    // expected number serves for both calls below.
    const std::vector<double> x(e.columns, 0.0);
    const double d1 = 200 * e.scale, d3 = 80 * e.scale;
    if (e.secondRowWeighted) {
      // An entry weight is the stored number times the value scale times 0.1. With options 1, 50
      // becomes 0.2 and 25 becomes 0.1, and the norm is 0.2 x 64 + 0.1 x 10.24 = 13.824.
      const double w1 = 50 * e.scale * 0.1, w3 = 25 * e.scale * 0.1;
      EXPECT_NEAR(second->GetSquaredNorm(), w1 * d1 * d1 + w3 * d3 * d3, 1e-9);
      EXPECT_NEAR(second->SquaredDistance({x.data(), e.columns}), w1 * d1 * d1 + w3 * d3 * d3, 1e-9);
    } else {
      // Before version 3 there is no row kind: every row is sparse.
      EXPECT_EQ(second->GetEntryCount(), 2u);
      EXPECT_DOUBLE_EQ(second->GetValue(1), d1);
      EXPECT_DOUBLE_EQ(second->SquaredDistance({x.data(), e.columns}), d1 * d1 + d3 * d3);
    }
  }
}

TEST(TableFile, RepeatedColumnsZeroWeightsAndColumnsOutsideAreDropped) {
  TableDescription d = TableOFile(4, 0);
  // With columns 0 to 3, the entries at 4 and -1 fall outside and the second one for column 1 is a
  // repeat, which leaves columns 1 and 3.
  d.sparseRows[0].entries = {{1, 10, 0}, {1, 20, 0}, {4, 5, 0}, {-1, 5, 0}, {3, 6, 0}};
  // Entries with weight 0 or below are dropped before the check for repeats. The -5 therefore does
  // not claim column 0, and the later entry with 50 is the one that stays.
  d.sparseRows[1].entries = {{2, 10, 0}, {2, 30, 10}, {0, 40, -5}, {0, 50, 20}};
  SharedPtr<CurrentTable> table = ParseDescribed(d);
  ASSERT_TRUE(table);
  const CurrentTableRow* sparse = table->Row(0);
  EXPECT_EQ(sparse->GetEntryCount(), 2u);
  EXPECT_DOUBLE_EQ(sparse->GetValue(1), 10.0);  // the first of the column stays
  EXPECT_DOUBLE_EQ(sparse->GetValue(3), 6.0);
  const CurrentTableRow* weighted = table->Row(1);
  EXPECT_EQ(weighted->GetEntryCount(), 2u);
  EXPECT_DOUBLE_EQ(weighted->GetValue(2), 30.0);  // the zero-weight entry did not take the column
  EXPECT_DOUBLE_EQ(weighted->GetValue(0), 50.0);
}

TEST(TableFile, ARowHoldsAtMostOneEntryPerColumn) {
  TableDescription d = TableOFile(3, 0);
  d.columns = 2;
  d.sparseRows.resize(1);
  // Four entries are declared for two columns. The last two repeat columns already taken, so the
  // row ends with as many entries as the table has columns.
  d.sparseRows[0].entries = {{0, 1, 0}, {1, 2, 0}, {0, 3, 0}, {1, 4, 0}};
  SharedPtr<CurrentTable> table = ParseDescribed(d);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Row(0)->GetEntryCount(), 2u);
}

// --- the row weight implied by version 3 with options 1 ---------------------------------

struct ImpliedCase {
  // The row number is part of the case because the columns that mark a weight depend on it.
  int16_t row;
  int16_t kind;
  std::vector<TableEntry> entries;
  double weight;
};

TEST(TableFile, RowWeightsImpliedByVersion3Scaled) {
  // With 54 columns the ones counted from the end, 46 to 52, stay clear of the low columns 2, 4
  // and 6, so each row threshold is tested by itself.
  constexpr int16_t kColumns = 54;
  constexpr int16_t w2 = 500;  // 500 x 0.04 x 0.1 = 2.0
  // In short, c is 1 for a sparse row with entries, or the scaled weight of the last marking entry
  // in a weighted row. The result is 5 / c, or c / 5 when two entries are kept and c is below 5.
  // So c = 2 gives 2.5 with one entry and 0.4 with two. Pairs such as 400 and 401 pin the row from
  // which a column begins to mark.
  const std::vector<ImpliedCase> cases = {
      {0, 0, {{3, 10, 0}}, 5.0},                        // sparse: c = 1
      {1, 0, {{3, 10, 0}, {4, 10, 0}}, 0.2},            // sparse with two entries: c / 5
      {2, 0, {}, 0.0},                                  // no entry: c stays 0
      {3, 1, {{0, 10, w2}}, 2.5},                       // column 0 marks its weight: 5 / c
      {4, 1, {{0, 10, w2}, {5, 10, 250}}, 0.4},         // two entries, c below 5
      {5, 1, {{2, 10, w2}}, 0.0},                       // column 2 only beyond row 400
      {6, 1, {{kColumns, 10, w2}}, 2.5},                // the column count: marks though not taken
      {7, 1, {{0, 10, 0}}, 0.0},                        // weight 0 marks 0
      {8, 1, {{0, 10, w2}, {9, 10, 250}, {0, 10, 2500}}, 0.5},  // the last marking entry counts
      {9, 1, {{0, 10, 1500}, {1, 10, 250}}, 5.0 / 6.0},  // two entries but c of 6
      {400, 1, {{2, 10, w2}}, 0.0},
      {401, 1, {{2, 10, w2}}, 2.5},
      {500, 1, {{4, 10, w2}}, 0.0},
      {501, 1, {{4, 10, w2}}, 2.5},
      {600, 1, {{6, 10, 1000}}, 0.0},
      {601, 1, {{6, 10, 1000}}, 1.25},
      {2433, 1, {{kColumns - 8, 10, w2}}, 0.0},
      {2434, 1, {{kColumns - 8, 10, w2}}, 2.5},
      {2533, 1, {{kColumns - 6, 10, w2}}, 0.0},
      {2534, 1, {{kColumns - 6, 10, w2}}, 2.5},
      {2623, 1, {{kColumns - 4, 10, w2}}, 0.0},
      {2624, 1, {{kColumns - 4, 10, w2}}, 2.5},
      {2723, 1, {{kColumns - 2, 10, w2}}, 0.0},
      {2724, 1, {{kColumns - 2, 10, w2}}, 2.5},
  };
  TableDescription d;
  d.token = "Table.O";
  d.version = 3;
  d.options = 1;
  d.step = 0.1;
  d.columns = kColumns;
  // The highest case uses row 2724, so 2725 rows are needed. Rows without a case keep their
  // defaults and only fill the index range.
  d.sparseRows.resize(2725);
  for (const ImpliedCase& c : cases) {
    d.sparseRows[size_t(c.row)].kind = c.kind;
    d.sparseRows[size_t(c.row)].entries = c.entries;
  }
  SharedPtr<CurrentTable> table = ParseDescribed(d);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->GetRowCount(), 2725u);
  for (const ImpliedCase& c : cases) EXPECT_NEAR(table->RowWeight(uint32_t(c.row)), c.weight, 1e-12) << "row " << c.row;

  // Without options 1 nothing is implied.
  d.options = 0;
  table = ParseDescribed(d);
  ASSERT_TRUE(table);
  for (const ImpliedCase& c : cases) EXPECT_EQ(table->RowWeight(uint32_t(c.row)), 0.0) << "row " << c.row;
}

// --- data that ends early ----------------------------------------------------------------

// Every cut of a file, at a field boundary or inside a field, leaves the
// table incomplete: there is no table, rather than one padded with zeros.
TEST(TableFile, EveryCutGivesNoTable) {
  for (const TableDescription& d : {DenseFile(2, 0), DenseFile(5, 1), TableOFile(2, 0), TableOFile(3, 1),
                                    TableOFile(4, 1), TableOFile(7, 1)}) {
    SCOPED_TRACE(::testing::Message() << d.token << " " << d.version << "/" << d.options);
    const EncodedTable encoded = Encode(d);
    const std::vector<uint8_t> masked = Mask(encoded.bytes);
    // The whole file has to parse first; otherwise every refusal below could have a cause other
    // than the cut.
    ASSERT_TRUE(ParseMasked(masked));
    ASSERT_EQ(encoded.fieldEnds.back(), masked.size());
    // Cut 0 is the empty file.
    std::vector<size_t> cuts = {0};
    for (size_t end : encoded.fieldEnds) {
      // One byte short of a field's end lands inside the field. An end of 1 is left out because it
      // would repeat cut 0, and after a one-byte field this merely repeats the previous boundary.
      if (end > 1) cuts.push_back(end - 1);
      // The last field's end is the complete file, which does give a table, so it must not be
      // among the cuts.
      if (end < masked.size()) cuts.push_back(end);
    }
    for (size_t cut : cuts) {
      const std::vector<uint8_t> shortFile(masked.begin(), masked.begin() + std::ptrdiff_t(cut));
      EXPECT_FALSE(ParseMasked(shortFile)) << "cut at " << cut << " of " << masked.size();
    }
  }
}

TEST(TableFile, BytesAfterTheTableAreNotRead) {
  std::vector<uint8_t> bytes = TableFileBytes(TableOFile(4, 1));
  // The declared counts decide where the table ends, so these three bytes belong to no row and
  // need no masking.
  bytes.insert(bytes.end(), {1, 2, 3});
  EXPECT_TRUE(ParseMasked(bytes));
}

// --- the masking reader ------------------------------------------------------------------

TEST(TableFile, EveryByteIsUnmaskedWithTheStoresKey) {
  const EncodedTable plain = Encode(DenseFile(5, 1));
  EXPECT_FALSE(ParseMasked(plain.bytes));
  // A key that is wrong in one bit is already enough for the file to be refused.
  EXPECT_FALSE(ParseMasked(Mask(plain.bytes, uint8_t(CurrentTableStore::kMaskKey ^ 0x01))));
  // The plain bytes are the layout itself.
  MemoryReader reader(plain.bytes.data(), uint32_t(plain.bytes.size()));
  EXPECT_TRUE(CurrentTableStore::ReadTable(reader));
}

TEST(TableFile, HeaderTokenOfAtMost127Characters) {
  // 127 is the longest token accepted and 128 the first one refused; 255 shows that the refusal
  // holds well beyond the limit.
  for (size_t length : {size_t(127), size_t(128), size_t(255)}) {
    TableDescription d = DenseFile(2, 0);
    // A token of this kind names no format. ReadHeader still succeeds at 127 characters, so it
    // judges the length only and leaves the name to a later step.
    d.token = std::string(length, 'T');
    const std::vector<uint8_t> bytes = Mask(Encode(d).bytes);
    SharedPtr<ByteStreamReader> memory = MakeShared<MemoryReader>(bytes.data(), uint32_t(bytes.size()));
    MaskedStreamReader reader(memory, CurrentTableStore::kMaskKey);
    CurrentTableHeader header;
    EXPECT_EQ(CurrentTableStore::ReadHeader(reader, header), length <= 127) << length;
    // A token that is too long leaves the field empty instead of a shortened name that might match
    // a format.
    EXPECT_EQ(std::string(header.token).size(), length <= 127 ? length : 0u);
    // Version and options are right even after a refused token, which means all its characters are
    // consumed and the stream stays aligned with the fields.
    EXPECT_EQ(header.version, 2);
    EXPECT_EQ(header.options, 0);
  }
}

TEST(TableFile, ParsingStepsReadTheirBodyAlone) {
  TableDescription d = TableOFile(4, 1);
  const EncodedTable encoded = Encode(d);
  // The body starts behind token, kind, version and options.
  const size_t bodyStart = encoded.fieldEnds[3];
  // The bytes are not masked here, so a plain memory reader will do. Version and options are
  // passed as arguments because the body does not contain them.
  MemoryReader body(encoded.bytes.data() + bodyStart, uint32_t(encoded.bytes.size() - bodyStart));
  SharedPtr<CurrentTable> table = CurrentTableStore::ParseTableO(body, 4, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetRowCount(), 2u);
  // The first reader has moved on through the body, so the second attempt needs one that starts at
  // its beginning.
  MemoryReader again(encoded.bytes.data() + bodyStart, uint32_t(encoded.bytes.size() - bodyStart));
  EXPECT_FALSE(CurrentTableStore::ParseTableO(again, 5, 1));  // a skipped field it does not have
}

// --- the text form of the writer ---------------------------------------------------------

TEST(TableDescriptionText, DescribesTheSameFileAsTheRecord) {
  // An entry is written as column=value, with /weight added in a weighted row. Row attributes
  // stand before the colon.
  const std::string text =
      "# a scaled Table.O\n"
      "token Table.O\n"
      "version 4\n"
      "options 1\n"
      "skipped 99\n"
      "step 0.25\n"
      "offset 2\n"
      "columns 4\n"
      "row weight=30 : 0=100 2=-50\n"
      "row kind=1 weight=40 : 1=200/50 3=80/25\n";
  TableDescription parsed;
  std::string error;
  ASSERT_TRUE(ParseDescription(text, &parsed, &error)) << error;
  // The encoded bytes are compared rather than the records, so only what reaches the file has to
  // agree.
  EXPECT_EQ(Encode(parsed).bytes, Encode(TableOFile(4, 1)).bytes);

  TableDescription dense;
  // Token and options are left out, so this also pins their defaults: they must encode just as
  // DenseFile(2, 0) does.
  ASSERT_TRUE(ParseDescription("version 2\nstep 0.5\noffset -1\ncolumns 3\nrow -5 -4 -3\nrow 5 6 7\nrow 15 16 17\n",
                               &dense, &error))
      << error;
  EXPECT_EQ(Encode(dense).bytes, Encode(DenseFile(2, 0)).bytes);

  TableDescription damaged;
  // The text form accepts counts and indexes that contradict the rows, because damaged files have
  // to be describable. The refusal comes only when the encoded file is read as a table.
  ASSERT_TRUE(ParseDescription("token Table.O\nversion 3\ncolumns 2\nrows 5\nrow index=3 count=-1 :\n", &damaged,
                               &error))
      << error;
  EXPECT_EQ(damaged.rowCount, 5);
  EXPECT_EQ(damaged.sparseRows.at(0).index, int16_t(3));
  EXPECT_FALSE(ParseDescribed(damaged));
}

TEST(TableDescriptionText, NamesTheLineItCannotRead) {
  TableDescription d;
  std::string error;
  EXPECT_FALSE(ParseDescription("version 2\nstep x\n", &d, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // 70000 does not fit the 16 bits of a dense value, so it has to be reported and not cut down to
  // another number.
  EXPECT_FALSE(ParseDescription("columns 3\nrow 1 2 70000\n", &d, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // For an unknown row attribute, and for the unknown keyword below, only the failure is checked
  // and not the text of the error.
  EXPECT_FALSE(ParseDescription("token Table.O\nrow colour=1 : 0=1\n", &d, &error));
  EXPECT_FALSE(ParseDescription("unknown 1\n", &d, &error));
}

}  // namespace

namespace {

// The fuzz target's seeds are the writer's files of the descriptions beside
// the target: they must stay what the writer makes of them, with the
// masking key of today.
TEST(FuzzSeeds, AreTheWritersFilesOfTheirDescriptions) {
  const std::filesystem::path seeds = std::filesystem::path(QB_SOURCE_DIR) / "fuzz/signals/seeds";
  const std::filesystem::path corpus = std::filesystem::path(QB_SOURCE_DIR) / "fuzz/corpus/fuzz_current_table";
  size_t checked = 0, tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    if (entry.path().extension() != ".table") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    QbIoKyr::TableWriter::TableDescription description;
    std::string error;
    ASSERT_TRUE(QbIoKyr::TableWriter::ParseDescription(text.str(), &description, &error)) << entry.path() << error;
    // The stem drops the .table ending, so a description and its corpus file share one name. A new
    // description needs its encoded file put beside the others.
    const std::vector<uint8_t> bytes = qbtest::ReadHostFile((corpus / entry.path().stem()).string());
    // An expectation and not an assertion, so a single run names every seed that no longer
    // matches, for example after a change of the key or the layout.
    EXPECT_EQ(bytes, QbIoKyr::TableWriter::TableFileBytes(description)) << entry.path();
    ++checked;
    tables += bool(tabletest::ParseMasked(bytes));
  }
  // Without a lower limit, a folder that lost most of its descriptions could still pass the
  // comparisons in the loop.
  EXPECT_GE(checked, 8u);
  // Exactly one seed is meant to be refused. Adding another that gives no table means changing
  // this number as well.
  EXPECT_EQ(tables, checked - 1);  // all but the one with a wrong row index
}

}  // namespace
