// Arbitrary bytes as a current-table file: through the masking reader over
// memory into the store's parser, and every table that results through the
// row operations, the position arithmetic and the column selection. Nothing
// may read outside the data or the rows, and a table that comes out keeps
// its bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "framework/io/MaskedStreamReader.h"
#include "framework/io/MemoryReader.h"
#include "signals/CurrentTableStore.h"

namespace {

using namespace QbIoKyr;

// A trap ends the process even in builds where assert is disabled, so the fuzzer keeps the input.
void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Measured values one wider than the widest table.
double g_values[CurrentTableStore::kMaxColumns + 1];

// Expects a row to hold at most one entry per column and a column without an entry to read as 0.0.
void ExerciseRows(const CurrentTable& table) {
  const uint32_t columns = uint32_t(table.GetColumnCount());
  for (uint32_t r = 0; r < table.GetRowCount(); ++r) {
    const CurrentTableRow* row = table.Row(r);
    Check(row && row->GetColumnCount() == columns && row->GetEntryCount() <= columns);
    Check(row->GetInverseSquaredNorm() >= 0.0 || std::isnan(row->GetInverseSquaredNorm()));
    // Tries vectors of the right width, one too wide and one too narrow: 6 columns give 6, 7 and
    // 3. The extra element of g_values keeps the widest within the array.
    for (uint32_t width : {columns, columns + 1, columns / 2}) {
      const ValueVector x{g_values, width};
      (void)table.RowDot(r, x);
      (void)table.RowSquaredDistance(r, x);
    }
    // Runs up to and including the column count, so the first index past the row is asked for too.
    for (uint32_t c = 0; c <= columns; ++c) {
      if (!row->HasColumn(c)) Check(row->GetValue(c) == 0.0);
    }
  }
}

void ExercisePositions(const CurrentTable& table, double extra) {
  // Must be at least 1, which the entry point checks first; otherwise n - 1 would wrap.
  const uint32_t n = table.GetRowCount();
  const TableRowRange range = table.RowRange();
  Check(range.first == 0 && range.last < n);
  const double inf = std::numeric_limits<double>::infinity();
  for (double p : {table.GetOffset(), table.PositionOfRow(n - 1), table.PositionOfRow(n / 2) + 0.5 * table.GetStep(),
                   table.GetOffset() - 1.0, extra, -inf, inf, std::numeric_limits<double>::quiet_NaN()}) {
    // A result equal to the row count is allowed here, as the positions include infinities and
    // NaN. The positions of real rows below must give a real row.
    Check(table.RowOfPosition(p) <= n);
  }
  // The stride limits this to 64 rows at most: 1000 rows are visited in steps of 16.
  for (uint32_t r = 0; r < n; r += 1 + n / 64) Check(table.RowOfPosition(table.PositionOfRow(r)) < n);
}

void ExerciseSelection(const CurrentTable& table, const uint8_t* data, size_t size) {
  uint32_t list[8];
  const uint32_t count = uint32_t(size < 8 ? size : 8);
  // The modulus leaves two indices past the last column, so 6 columns give 0 to 7. Duplicates can
  // occur.
  for (uint32_t i = 0; i < count; ++i) list[i] = data[size - 1 - i] % (uint32_t(table.GetColumnCount()) + 2);
  SharedPtr<CurrentTable> selected = table.SelectColumns({list, count});
  Check(selected->GetRowCount() == table.GetRowCount());
  for (uint32_t r = 0; r < selected->GetRowCount(); ++r) {
    Check(selected->Row(r)->GetEntryCount() <= count);
    (void)selected->RowDot(r, {g_values, uint32_t(table.GetColumnCount())});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) return 0;
  // Repeats -3 to 3, so a given input always meets the same values.
  for (uint32_t i = 0; i <= uint32_t(CurrentTableStore::kMaxColumns); ++i) g_values[i] = double(int(i % 7) - 3);
  SharedPtr<ByteStreamReader> memory = MakeShared<MemoryReader>(data, uint32_t(size));
  MaskedStreamReader reader(memory, CurrentTableStore::kMaskKey);
  SharedPtr<CurrentTable> table = CurrentTableStore::ReadTable(reader);
  // A refused file is a valid outcome; only tables that come out are checked.
  if (!table) return 0;
  Check(table->GetColumnCount() >= 0 && table->GetColumnCount() <= CurrentTableStore::kMaxColumns);
  Check(table->GetRowCount() >= 1 && table->GetRowCount() <= uint32_t(CurrentTableStore::kMaxRows));
  Check(std::isfinite(table->GetStep()) && table->GetStep() >= CurrentTableStore::kMinimumStep);
  Check(std::isfinite(table->GetOffset()));
  ExerciseRows(*table);
  // The first two bytes give a position in half steps: 10 and 4 make 8.0.
  ExercisePositions(*table, size >= 8 ? double(data[0]) - double(data[1]) * 0.5 : 0.0);
  ExerciseSelection(*table, data, size);
  return 0;
}
