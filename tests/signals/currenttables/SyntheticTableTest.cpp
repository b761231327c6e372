// The writer's synthetic tables: one per file name, each read back as the
// store reads it, with the profile it promises and a known peak for a mover
// at a known position; and the writer program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TableTestSupport.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::TableWriter;

// Each table is checked against SyntheticValue, the function that gives both the expected cell
// values and the measurements of a simulated mover. The parameterised tests turn a layout into
// file bytes, parse them back through the store's reader, then compare the cells or search the
// rows for the peak. The plain tests check the set of layouts as a whole and run the writer as a
// separate process, comparing its files with the bytes the library makes in the test itself.
std::vector<double> MeasuredAt(const SyntheticLayout& layout, double position) {
  std::vector<double> x(size_t(layout.columns));
  for (int32_t c = 0; c < layout.columns; ++c) x[size_t(c)] = SyntheticValue(layout, c, position);
  return x;
}

class Synthetic : public ::testing::TestWithParam<SyntheticLayout> {};

TEST_P(Synthetic, ReadsBackWithItsGridAndProfile) {
  const SyntheticLayout& layout = GetParam();
  SharedPtr<CurrentTable> table = tabletest::ParseDescribed(SyntheticTable(layout));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetColumnCount(), layout.columns);
  EXPECT_EQ(table->GetRowCount(), uint32_t(layout.rows));
  EXPECT_DOUBLE_EQ(table->GetStep(), layout.step);
  EXPECT_DOUBLE_EQ(table->GetOffset(), layout.offset);
  // The rows reach beyond both ends of the module.
  EXPECT_LE(table->PositionOfRow(0), 0.0);
  EXPECT_GE(table->PositionOfRow(table->GetRowCount() - 1), layout.length);

  // Rounding to the nearest multiple of the scale can be off by half of it at most, so a scale of
  // 0.01 would allow 0.005. The added 1e-9 leaves room for floating-point error when a value falls
  // right on that limit.
  const double tolerance = SyntheticScale(layout) / 2 + 1e-9;
  // Rows 0, 97, 194 and so on are sampled, but every column of a sampled row is compared.
  for (uint32_t r = 0; r < table->GetRowCount(); r += 97) {
    const CurrentTableRow* row = table->Row(r);
    EXPECT_EQ(row->GetEntryCount(), uint32_t(layout.columns));
    for (int32_t c = 0; c < layout.columns; ++c) {
      const double expected = SyntheticValue(layout, c, table->PositionOfRow(r));
      EXPECT_NEAR(row->GetValue(uint32_t(c)), expected, tolerance) << "row " << r << " column " << c;
    }
    // The weight of 1.0 is expected only from Table.O layouts with option 1 and version 4 or
    // later; other layouts pass through without a weight check.
    if (layout.tableO && layout.options == 1 && layout.version >= 4) {
      EXPECT_DOUBLE_EQ(row->GetRowWeight(), 1.0);
    }
  }
}

// A mover standing at the position of row k: the squared distance is
// smallest at k, and the product peaks there to within the rounding of the
// stored values (one row).
TEST_P(Synthetic, AMoverAtAKnownPositionGivesAKnownPeak) {
  const SyntheticLayout& layout = GetParam();
  SharedPtr<CurrentTable> table = tabletest::ParseDescribed(SyntheticTable(layout));
  ASSERT_TRUE(table);
  for (double fraction : {0.3, 0.5, 0.7}) {
    // The position is taken back from the row because a fraction of the length may fall between
    // two rows. With the mover exactly on the grid, the nearest row can be required to equal k
    // without any slack.
    const uint32_t k = table->RowOfPosition(fraction * layout.length);
    const double position = table->PositionOfRow(k);
    const std::vector<double> x = MeasuredAt(layout, position);
    const ValueVector view{x.data(), uint32_t(x.size())};
    uint32_t nearest = 0, strongest = 0;
    // Row 0 is the starting candidate, and the strict comparisons keep the lower row on a tie.
    for (uint32_t r = 1; r < table->GetRowCount(); ++r) {
      if (table->RowSquaredDistance(r, view) < table->RowSquaredDistance(nearest, view)) nearest = r;
      if (table->RowDot(r, view) > table->RowDot(strongest, view)) strongest = r;
    }
    EXPECT_EQ(nearest, k) << "at " << position << " mm";
    // The rows are unsigned, so the smaller is taken from the larger; a plain strongest - k would
    // wrap for a peak one row below k. With k = 100 and a peak at 99 the difference is 1 and
    // passes.
    EXPECT_LE(std::max(strongest, k) - std::min(strongest, k), 1u) << "at " << position << " mm";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, Synthetic, ::testing::ValuesIn(SyntheticLayouts()),
                         [](const ::testing::TestParamInfo<SyntheticLayout>& info) {
                           // GoogleTest allows no dot in a parameter name, so only the part after
                           // the first one is used: QbIoKyr.HYGH411R3F01 becomes HYGH411R3F01. A
                           // name without a dot would be kept whole, since npos + 1 is 0.
                           std::string name = info.param.fileName;
                           return name.substr(name.find('.') + 1);
                         });

TEST(SyntheticTables, OnePerFileNameInEveryFormatTheStoreReads) {
  const std::vector<SyntheticLayout> layouts = SyntheticLayouts();
  ASSERT_EQ(layouts.size(), 19u);
  // Each flag is gathered with |= over all layouts, so one layout of a format is enough to set it
  // and later ones cannot clear it.
  bool dense2 = false, dense5 = false, tableO3 = false, tableO4 = false, tableO5 = false;
  for (const SyntheticLayout& layout : layouts) {
    dense2 |= !layout.tableO && layout.version == 2;
    dense5 |= !layout.tableO && layout.version == 5;
    tableO3 |= layout.tableO && layout.version == 3;
    tableO4 |= layout.tableO && layout.version == 4;
    tableO5 |= layout.tableO && layout.version == 5;
    EXPECT_EQ(SyntheticLayoutOf(layout.fileName)->moduleType, layout.moduleType);
  }
  EXPECT_TRUE(dense2 && dense5 && tableO3 && tableO4 && tableO5);
  EXPECT_FALSE(SyntheticLayoutOf("QbIoKyr.000000000000"));
  EXPECT_EQ(SyntheticLayoutOf("QbIoKyr.HYGH411R3F01")->columns, 46);
  EXPECT_EQ(SyntheticLayoutOf("QbIoKyr.H411R3FBD475")->columns, 135);
}

// --- the program -------------------------------------------------------------------------

int RunCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(TableWriterProgram, WritesADescribedFileAndTheSyntheticSet) {
  qbtest::TempDirectory work;
  const std::string program = QB_TABLE_WRITER;
  const std::string description =
      "token Table.O\nversion 5\noptions 1\nstep 0.5\noffset -4\ncolumns 8\n"
      "row kind=1 weight=250 : 0=100/250 7=-25/250\nrow : 3=40\n";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(work / "table.txt") << description;
  ASSERT_EQ(RunCommand(program + " write " + (work / "table.txt") + " " + (work / "table.bootdata")), 0);
  const std::vector<uint8_t> written = qbtest::ReadHostFile(work / "table.bootdata");
  TableDescription parsed;
  std::string error;
  ASSERT_TRUE(ParseDescription(description, &parsed, &error)) << error;
  // The same text is parsed in the test, so the program's output must match the library's bytes
  // exactly, not just read back as an equal table.
  EXPECT_EQ(written, TableFileBytes(parsed));
  SharedPtr<CurrentTable> table = tabletest::ParseMasked(written);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetRowCount(), 2u);
  EXPECT_DOUBLE_EQ(table->Row(0)->GetValue(7), -1.0);
  EXPECT_DOUBLE_EQ(table->RowWeight(0), 1.0);

  ASSERT_EQ(RunCommand(program + " synthetic " + (work / "tables")), 0);
  size_t files = 0;
  for (const SyntheticLayout& layout : SyntheticLayouts()) {
    const std::vector<uint8_t> bytes = qbtest::ReadHostFile(work / ("tables/" + std::string(layout.fileName) + ".bootdata"));
    EXPECT_EQ(bytes, TableFileBytes(SyntheticTable(layout))) << layout.fileName;
    // Only files with content are counted, so two empty byte vectors that compare equal cannot
    // pass for a written table.
    files += !bytes.empty();
  }
  EXPECT_EQ(files, 19u);

  // Three failures must each give a non-zero status: an input file that was never created, a
  // column count that is not a number, and a call without arguments.
  EXPECT_NE(RunCommand(program + " write " + (work / "missing.txt") + " " + (work / "out.bootdata")), 0);
  std::ofstream(work / "bad.txt") << "columns three\n";
  EXPECT_NE(RunCommand(program + " write " + (work / "bad.txt") + " " + (work / "out.bootdata")), 0);
  EXPECT_NE(RunCommand(program), 0);
}

}  // namespace
