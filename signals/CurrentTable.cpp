#include "signals/CurrentTable.h"

#include <cmath>
#include <cstring>

namespace QbIoKyr {

namespace {

bool IsListed(const ColumnList& list, int32_t column) {
  if (column < 0) return false;
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.columns[i] == uint32_t(column)) return true;
  return false;
}

// Whether x holds the value of a column.
bool Covers(const ValueVector& x, int32_t column) {
  return x.values && column >= 0 && uint32_t(column) < x.count;
}

template <typename Entry>
const Entry* FindColumn(const SdkVector<Entry>& entries, uint32_t column) {
  for (const Entry& entry : entries)
    if (uint32_t(entry.column) == column) return &entry;
  return nullptr;
}

}  // namespace

// --- DenseRow ----------------------------------------------------------------------------

DenseRow::DenseRow(uint32_t columnCount) : TableRowFields(columnCount) { entries_.Reserve(columnCount); }

double DenseRow::GetValue(uint32_t column) const { return column < entries_.Size() ? entries_[column] : 0.0; }

SharedPtr<CurrentTableRow> DenseRow::SelectColumns(const ColumnList& list) const {
  SharedPtr<SparseRow> selected = MakeShared<SparseRow>(columnCount_);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t column = list.columns[i];
    if (column < entries_.Size()) selected->AddEntry(int32_t(column), entries_[column]);
  }
  return selected;
}

double DenseRow::Dot(const ValueVector& x) const {
  if (x.count != columnCount_ || entries_.Size() != columnCount_ || (columnCount_ > 0 && !x.values)) return 0.0;
  double sum = 0.0;
  const double* v = entries_.Data();
  for (uint32_t i = 0; i < columnCount_; ++i) sum += v[i] * x.values[i];
  return sum;
}

double DenseRow::SquaredDistance(const ValueVector& x) const {
  if (x.count != columnCount_ || entries_.Size() != columnCount_ || (columnCount_ > 0 && !x.values)) return 0.0;
  double sum = 0.0;
  const double* v = entries_.Data();
  for (uint32_t i = 0; i < columnCount_; ++i) {
    const double d = v[i] - x.values[i];
    sum += d * d;
  }
  return sum;
}

// --- SparseRow ---------------------------------------------------------------------------

double SparseRow::GetValue(uint32_t column) const {
  const SparseEntry* entry = FindColumn(entries_, column);
  return entry ? entry->value : 0.0;
}

bool SparseRow::HasColumn(uint32_t column) const { return FindColumn(entries_, column) != nullptr; }

bool SparseRow::AddEntryUnchecked(int32_t column, double value) {
  if (column < 0 || uint32_t(column) >= columnCount_ || entries_.Size() >= columnCount_) return false;
  Append({column, value}, value * value);
  return true;
}

bool SparseRow::AddEntry(int32_t column, double value) {
  if (column >= 0 && HasColumn(uint32_t(column))) return false;
  return AddEntryUnchecked(column, value);
}

SharedPtr<CurrentTableRow> SparseRow::SelectColumns(const ColumnList& list) const {
  SharedPtr<SparseRow> selected = MakeShared<SparseRow>(columnCount_);
  for (const SparseEntry& entry : entries_)
    if (IsListed(list, entry.column)) selected->AddEntryUnchecked(entry.column, entry.value);
  return selected;
}

double SparseRow::Dot(const ValueVector& x) const {
  double sum = 0.0;
  for (const SparseEntry& entry : entries_)
    if (Covers(x, entry.column)) sum += entry.value * x.values[entry.column];
  return sum;
}

double SparseRow::SquaredDistance(const ValueVector& x) const {
  double sum = 0.0;
  for (const SparseEntry& entry : entries_) {
    if (!Covers(x, entry.column)) continue;
    const double d = x.values[entry.column] - entry.value;
    sum += d * d;
  }
  return sum;
}

// --- WeightedRow -------------------------------------------------------------------------

double WeightedRow::GetValue(uint32_t column) const {
  const WeightedEntry* entry = FindColumn(entries_, column);
  return entry ? entry->value : 0.0;
}

bool WeightedRow::HasColumn(uint32_t column) const { return FindColumn(entries_, column) != nullptr; }

bool WeightedRow::AddEntryUnchecked(int32_t column, double value, double weight) {
  if (column < 0 || uint32_t(column) >= columnCount_ || entries_.Size() >= columnCount_ || !(weight > 0.0))
    return false;
  Append({column, value, weight}, weight * value * value);
  return true;
}

bool WeightedRow::AddEntry(int32_t column, double value, double weight) {
  if (column >= 0 && HasColumn(uint32_t(column))) return false;
  return AddEntryUnchecked(column, value, weight);
}

SharedPtr<CurrentTableRow> WeightedRow::SelectColumns(const ColumnList& list) const {
  SharedPtr<WeightedRow> selected = MakeShared<WeightedRow>(columnCount_);
  for (const WeightedEntry& entry : entries_)
    if (IsListed(list, entry.column)) selected->AddEntryUnchecked(entry.column, entry.value, entry.weight);
  return selected;
}

double WeightedRow::Dot(const ValueVector& x) const {
  double sum = 0.0;
  for (const WeightedEntry& entry : entries_)
    if (Covers(x, entry.column)) sum += entry.value * x.values[entry.column];
  return sum;
}

double WeightedRow::SquaredDistance(const ValueVector& x) const {
  double sum = 0.0;
  for (const WeightedEntry& entry : entries_) {
    if (!Covers(x, entry.column)) continue;
    const double d = x.values[entry.column] - entry.value;
    sum += entry.weight * d * d;
  }
  return sum;
}

// --- CurrentTable ------------------------------------------------------------------------

CurrentTable::CurrentTable(int32_t columnCount, double step, double offset)
    : columnCount_(columnCount), step_(step), offset_(offset) {}

void CurrentTable::SetName(const char* name) {
  if (!name) name = "";
  const size_t length = strnlen(name, kNameCapacity - 1);
  std::memcpy(name_, name, length);
  name_[length] = '\0';
}

uint32_t CurrentTable::RowOfPosition(double p) const {
  const uint32_t n = GetRowCount();
  if (n == 0) return 0;
  const double span = double(n - 1) * step_;
  if (!(offset_ <= p && p <= offset_ + span)) return n;
  const double row = (p - offset_) / step_;
  // Inside the span the quotient only passes n - 1 by rounding; a step that
  // is no positive number leaves it undefined, and such a position is
  // outside.
  if (!(row >= 0.0)) return n;
  if (!(row < double(n))) return n - 1;
  return uint32_t(row);
}

TableRowRange CurrentTable::RowRange() const {
  const uint32_t n = GetRowCount();
  return {0, n == 0 ? 0 : n - 1};
}

SharedPtr<CurrentTable> CurrentTable::SelectColumns(const ColumnList& list) const {
  SharedPtr<CurrentTable> selected = MakeShared<CurrentTable>(columnCount_, step_, offset_);
  selected->SetName(name_);
  selected->ReserveRows(GetRowCount());
  for (const SharedPtr<CurrentTableRow>& row : rows_) selected->AddRow(row->SelectColumns(list));
  return selected;
}

bool CurrentTable::AddRow(const SharedPtr<CurrentTableRow>& row) {
  if (!row || columnCount_ < 0 || row->GetColumnCount() != uint32_t(columnCount_)) return false;
  rows_.PushBack(row);
  return true;
}

}  // namespace QbIoKyr
