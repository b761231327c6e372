/*
 * Stores rows of expected sensor values on a position grid and compares them with measured values.
 * Dense rows hold one value per column; sparse and weighted rows hold entries in parallel arrays,
 * where index i means the same entry in each. Adding a value or entry also updates the squared
 * norm, so the comparisons only read. RowOfPosition and RowRangeOf turn positions into the row
 * indices that the row operations take. SelectColumns asks each row for a reduced copy and
 * collects the copies under the same row indices.
 */
#include "signals/CurrentTable.h"

#include <cmath>
#include <cstring>

namespace QbIoKyr {

namespace {

bool IsListed(const ColumnList& list, int32_t column) {
  // Tested before the conversion, which would turn -1 into 4294967295 and let it match such a list
  // entry.
  if (column < 0) return false;
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.columns[i] == uint32_t(column)) return true;
  return false;
}

// The products run in the cycle for every row a search visits. Four partial
// sums let the additions overlap instead of waiting on one another; term(i)
// is the contribution of entry i.
template <typename Term>
double SumOf(uint64_t n, Term term) {
  // Whole blocks of four spread over the sums and the rest goes to s0: with n = 10, entries 8 and
  // 9. The grouping affects rounding, so changing it can change the last bits of a result.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += term(i);
    s1 += term(i + 1);
    s2 += term(i + 2);
    s3 += term(i + 3);
  }
  for (; i < n; ++i) s0 += term(i);
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

// --- DenseRow ----------------------------------------------------------------------------

DenseRow::DenseRow(uint32_t columnCount) : TableRowFields(columnCount) { values_.Reserve(columnCount); }

void DenseRow::AddValue(double value) {
  if (values_.Size() >= columnCount_) return;
  values_.PushBack(value);
  AddToNorm(value * value);
}

double DenseRow::GetValue(uint32_t column) const { return column < values_.Size() ? values_[column] : 0.0; }

SharedPtr<CurrentTableRow> DenseRow::SelectColumns(const ColumnList& list) const {
  // The new row keeps the full column count although it may hold fewer entries: columns keep their
  // numbers, and CurrentTable::AddRow accepts only rows of the table's count.
  SharedPtr<SparseRow> selected = MakeShared<SparseRow>(columnCount_);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t column = list.columns[i];
    if (column < values_.Size()) selected->AddEntry(int32_t(column), values_[column]);
  }
  return selected;
}

double DenseRow::Dot(const ValueVector& x) const {
  if (x.count != columnCount_ || values_.Size() != columnCount_ || (columnCount_ > 0 && !x.values)) return 0.0;
  const double* v = values_.Data();
  const double* m = x.values;
  return SumOf(columnCount_, [&](uint64_t i) { return v[i] * m[i]; });
}

double DenseRow::SquaredDistance(const ValueVector& x) const {
  // The 0.0 for a vector that does not fit equals the distance of an exact match, so a search for
  // the smallest distance needs matching counts beforehand.
  if (x.count != columnCount_ || values_.Size() != columnCount_ || (columnCount_ > 0 && !x.values)) return 0.0;
  const double* v = values_.Data();
  const double* m = x.values;
  return SumOf(columnCount_, [&](uint64_t i) {
    const double d = v[i] - m[i];
    return d * d;
  });
}

// --- entries of sparse and weighted rows -------------------------------------------------

int64_t EntryRowFields::IndexOf(uint32_t column) const {
  // With the flag set the index is the column itself. Columns {0, 2} clear it, and the scan finds
  // column 2 at entry 1.
  if (columnsInOrder_) return column < columns_.Size() ? int64_t(column) : -1;
  for (uint64_t i = 0; i < columns_.Size(); ++i)
    if (uint32_t(columns_[i]) == column) return int64_t(i);
  return -1;
}

double EntryRowFields::GetValue(uint32_t column) const {
  const int64_t i = IndexOf(column);
  return i >= 0 ? values_[uint64_t(i)] : 0.0;
}

void EntryRowFields::AppendEntry(int32_t column, double value) {
  // Must come before the push, while the size is still the new entry's index. Later entries cannot
  // set the flag again.
  if (uint64_t(column) != columns_.Size()) columnsInOrder_ = false;
  columns_.PushBack(column);
  values_.PushBack(value);
}

// --- SparseRow ---------------------------------------------------------------------------

bool SparseRow::AddEntryUnchecked(int32_t column, double value) {
  if (!HasRoomFor(column)) return false;
  AppendEntry(column, value);
  AddToNorm(value * value);
  return true;
}

bool SparseRow::AddEntry(int32_t column, double value) {
  // A negative column skips the look-up and is refused by HasRoomFor. A column entered twice would
  // count twice in the norm and the products.
  if (column >= 0 && HasColumn(uint32_t(column))) return false;
  return AddEntryUnchecked(column, value);
}

SharedPtr<CurrentTableRow> SparseRow::SelectColumns(const ColumnList& list) const {
  SharedPtr<SparseRow> selected = MakeShared<SparseRow>(columnCount_);
  // Walking the row instead of the list means a column listed twice is still added once, so the
  // unchecked add suffices while this row's own columns are distinct.
  for (uint64_t i = 0; i < columns_.Size(); ++i)
    if (IsListed(list, columns_[i])) selected->AddEntryUnchecked(columns_[i], values_[i]);
  return selected;
}

double SparseRow::Dot(const ValueVector& x) const {
  const double* m = x.values;
  if (!m) return 0.0;
  const double* v = values_.Data();
  const int32_t* c = columns_.Data();
  if (columnsInOrder_ && columns_.Size() <= x.count)
    return SumOf(columns_.Size(), [&](uint64_t i) { return v[i] * m[i]; });
  // A column at or beyond x's count is left out.
  return SumOf(columns_.Size(), [&](uint64_t i) { return uint32_t(c[i]) < x.count ? v[i] * m[c[i]] : 0.0; });
}

// Columns the row does not hold add nothing, rather than counting as 0: a row with only {0, 2}
// against x = (3, 7) gives 1, not 50.
double SparseRow::SquaredDistance(const ValueVector& x) const {
  const double* m = x.values;
  if (!m) return 0.0;
  const double* v = values_.Data();
  const int32_t* c = columns_.Data();
  if (columnsInOrder_ && columns_.Size() <= x.count) {
    return SumOf(columns_.Size(), [&](uint64_t i) {
      const double d = m[i] - v[i];
      return d * d;
    });
  }
  return SumOf(columns_.Size(), [&](uint64_t i) {
    if (uint32_t(c[i]) >= x.count) return 0.0;
    const double d = m[c[i]] - v[i];
    return d * d;
  });
}

// --- WeightedRow -------------------------------------------------------------------------

bool WeightedRow::AddEntryUnchecked(int32_t column, double value, double weight) {
  // The negated comparison refuses a NaN weight too. Both tests precede the first push, so a
  // refused entry leaves the parallel arrays untouched.
  if (!HasRoomFor(column) || !(weight > 0.0)) return false;
  AppendEntry(column, value);
  weights_.PushBack(weight);
  // Weighted like the squared distance: value 3 with weight 0.5 adds 4.5.
  AddToNorm(weight * value * value);
  return true;
}

bool WeightedRow::AddEntry(int32_t column, double value, double weight) {
  if (column >= 0 && HasColumn(uint32_t(column))) return false;
  return AddEntryUnchecked(column, value, weight);
}

SharedPtr<CurrentTableRow> WeightedRow::SelectColumns(const ColumnList& list) const {
  SharedPtr<WeightedRow> selected = MakeShared<WeightedRow>(columnCount_);
  for (uint64_t i = 0; i < columns_.Size(); ++i)
    if (IsListed(list, columns_[i])) selected->AddEntryUnchecked(columns_[i], values_[i], weights_[i]);
  return selected;
}

double WeightedRow::Dot(const ValueVector& x) const {
  const double* m = x.values;
  if (!m) return 0.0;
  const double* v = values_.Data();
  const int32_t* c = columns_.Data();
  if (columnsInOrder_ && columns_.Size() <= x.count)
    return SumOf(columns_.Size(), [&](uint64_t i) { return v[i] * m[i]; });
  return SumOf(columns_.Size(), [&](uint64_t i) { return uint32_t(c[i]) < x.count ? v[i] * m[c[i]] : 0.0; });
}

double WeightedRow::SquaredDistance(const ValueVector& x) const {
  const double* m = x.values;
  if (!m) return 0.0;
  const double* v = values_.Data();
  const double* w = weights_.Data();
  const int32_t* c = columns_.Data();
  if (columnsInOrder_ && columns_.Size() <= x.count) {
    return SumOf(columns_.Size(), [&](uint64_t i) {
      const double d = m[i] - v[i];
      // The weight is applied once, not squared: a difference of 2 at weight 0.5 adds 2.
      return w[i] * d * d;
    });
  }
  return SumOf(columns_.Size(), [&](uint64_t i) {
    if (uint32_t(c[i]) >= x.count) return 0.0;
    const double d = m[c[i]] - v[i];
    return w[i] * d * d;
  });
}

// --- CurrentTable ------------------------------------------------------------------------

CurrentTable::CurrentTable(int32_t columnCount, double step, double offset)
    : columnCount_(columnCount), step_(step), offset_(offset) {}

void CurrentTable::SetName(const char* name) {
  if (!name) name = "";
  // One byte is left for the terminator, so a name of 300 characters is cut to 255.
  const size_t length = strnlen(name, kNameCapacity - 1);
  std::memcpy(name_, name, length);
  name_[length] = '\0';
}

uint32_t CurrentTable::RowOfPosition(double p) const {
  const uint32_t n = GetRowCount();
  if (n == 0) return 0;
  const double span = double(n - 1) * step_;
  // With offset 10, step 0.5 and 5 rows the span is 10 .. 12: 11.3 gives 2.6 and so row 2, 12
  // gives row 4, and 12.1 gives 5, meaning outside. A NaN fails the test as well.
  if (!(offset_ <= p && p <= offset_ + span)) return n;
  const double row = (p - offset_) / step_;
  // Inside the span the quotient only passes n - 1 by rounding; a step that
  // is no positive number leaves it undefined, and such a position is
  // outside.
  if (!(row >= 0.0)) return n;
  if (!(row < double(n))) return n - 1;
  return uint32_t(row);
}

TableRowRange CurrentTable::RowRangeOf(double start, double end) const {
  // First lies above last, so a loop from first to last does nothing; {0, 0} would name row 0.
  constexpr TableRowRange kNone{1, 0};
  const uint32_t n = GetRowCount();
  if (n == 0 || !(step_ > 0.0) || !(start <= end)) return kNone;
  const double first = offset_;
  const double last = offset_ + double(n - 1) * step_;
  if (end < first || start > last) return kNone;
  // Ends beyond the table are cut here because RowOfPosition would answer n for them. With the
  // rows at 10 .. 12, the window [9, 11.3] gives rows 0 to 2.
  const uint32_t from = start <= first ? 0 : RowOfPosition(start);
  const uint32_t to = end >= last ? n - 1 : RowOfPosition(end);
  if (from >= n || to >= n || from > to) return kNone;
  return {from, to};
}

TableRowRange CurrentTable::RowRange() const {
  const uint32_t n = GetRowCount();
  return {0, n == 0 ? 0 : n - 1};
}

SharedPtr<CurrentTable> CurrentTable::SelectColumns(const ColumnList& list) const {
  SharedPtr<CurrentTable> selected = MakeShared<CurrentTable>(columnCount_, step_, offset_);
  selected->SetName(name_);
  selected->ReserveRows(GetRowCount());
  // Each copy must have the table's column count: a copy that AddRow refused would shift all later
  // rows to wrong positions.
  for (const SharedPtr<CurrentTableRow>& row : rows_) selected->AddRow(row->SelectColumns(list));
  return selected;
}

bool CurrentTable::AddRow(const SharedPtr<CurrentTableRow>& row) {
  // Refusing null here lets the row operations call through rows_[r] without a test of their own.
  // A refused row takes no index, so the next accepted row gets its position.
  if (!row || columnCount_ < 0 || row->GetColumnCount() != uint32_t(columnCount_)) return false;
  rows_.PushBack(row);
  return true;
}

}  // namespace QbIoKyr
