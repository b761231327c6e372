// Current tables: for one group of module types, the expected value of every
// sensor value of a module as a function of a mover's position on it. A
// table is a grid of rows at equal position steps; row r stands for the
// position r x step + offset, and column i pairs with the module's i-th
// sensor value. The evaluations compare the measured values with the rows
// (products and squared distances) to find where movers stand.
//
// Tables and rows do not change once loaded, so the cyclic evaluations read
// them from any task without a lock; the row operations allocate nothing.
// Only SelectColumns allocates, when a signal chain is built.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "framework/util/SharedPtrVector.h"

namespace QbIoKyr {

// The measured values a row is compared with.
struct ValueVector {
  const double* values;
  uint32_t count;
};

// A list of columns, for the column selection of a signal chain.
struct ColumnList {
  const uint32_t* columns;
  uint32_t count;
};

// One row of a table. Operations in table order; the row's storage belongs
// to its shared block, so Destroy ends its life in place.
class CurrentTableRow {
 public:
  virtual void Destroy() = 0;                                              // 0
  virtual uint32_t GetColumnCount() const = 0;                             // 1
  // The value of a column; 0.0 for a column the row does not hold.
  virtual double GetValue(uint32_t column) const = 0;                      // 2
  virtual double GetSquaredNorm() const = 0;                               // 3
  // 1 / squared norm, or 0 while the squared norm is 0.
  virtual double GetInverseSquaredNorm() const = 0;                        // 4
  virtual double GetRowWeight() const = 0;                                 // 5
  virtual uint32_t GetEntryCount() const = 0;                              // 6
  // A new row with the entries of the listed columns (see the classes).
  virtual SharedPtr<CurrentTableRow> SelectColumns(const ColumnList& list) const = 0;  // 7
  virtual double Dot(const ValueVector& x) const = 0;                      // 8
  virtual double SquaredDistance(const ValueVector& x) const = 0;          // 9
  virtual bool HasColumn(uint32_t column) const = 0;                       // 10

 protected:
  CurrentTableRow() = default;
  ~CurrentTableRow() = default;
};

// The fields every row class shares. Entries are kept column by column
// (columns, values, weights in arrays of their own) so that the products
// over a row read each array in one sweep.
class TableRowFields : public CurrentTableRow {
 public:
  uint32_t GetColumnCount() const final { return columnCount_; }
  double GetSquaredNorm() const final { return squaredNorm_; }
  double GetInverseSquaredNorm() const final { return inverseSquaredNorm_; }
  double GetRowWeight() const final { return rowWeight_; }

  void SetRowWeight(double weight) { rowWeight_ = weight; }

 protected:
  explicit TableRowFields(uint32_t columnCount) : columnCount_(columnCount) {}
  ~TableRowFields() = default;

  void AddToNorm(double term) {
    squaredNorm_ += term;
    if (squaredNorm_ > 0.0) inverseSquaredNorm_ = 1.0 / squaredNorm_;
  }

  uint32_t columnCount_;
  double squaredNorm_ = 0.0;
  double inverseSquaredNorm_ = 0.0;
  double rowWeight_ = 0.0;
};

// One value per column, in column order ("Table" files).
class DenseRow final : public TableRowFields {
 public:
  // Room for every column; the values follow with AddValue.
  explicit DenseRow(uint32_t columnCount);

  void Destroy() override { this->~DenseRow(); }
  double GetValue(uint32_t column) const override;
  uint32_t GetEntryCount() const override { return columnCount_; }
  // A SparseRow: for each listed column in list order, below the column
  // count and not yet taken, the entry {column, value}.
  SharedPtr<CurrentTableRow> SelectColumns(const ColumnList& list) const override;
  // Both 0.0 unless x holds exactly one value per column.
  double Dot(const ValueVector& x) const override;
  double SquaredDistance(const ValueVector& x) const override;
  bool HasColumn(uint32_t column) const override { return column < columnCount_; }

  // The next column's value; beyond the last column nothing is added.
  void AddValue(double value);

 private:
  SdkVector<double> values_;
};

// The entries of the sparse and weighted rows: at most one per column, and
// no more than the column count.
class EntryRowFields : public TableRowFields {
 public:
  uint32_t GetEntryCount() const final { return uint32_t(columns_.Size()); }
  bool HasColumn(uint32_t column) const final { return IndexOf(column) >= 0; }
  double GetValue(uint32_t column) const final;

  // The column of entry i, in the order the entries were added.
  int32_t ColumnOfEntry(uint32_t i) const { return columns_[i]; }

 protected:
  explicit EntryRowFields(uint32_t columnCount) : TableRowFields(columnCount) {}
  ~EntryRowFields() = default;

  // Whether an entry of the column may be added, apart from its being taken.
  bool HasRoomFor(int32_t column) const {
    return column >= 0 && uint32_t(column) < columnCount_ && columns_.Size() < columnCount_;
  }
  void AppendEntry(int32_t column, double value);
  int64_t IndexOf(uint32_t column) const;

  SdkVector<int32_t> columns_;
  SdkVector<double> values_;
  // Entry i holds column i, as in a row of every channel: the products need
  // no column look-up.
  bool columnsInOrder_ = true;
};

// {column, value} entries ("Table.O" rows).
class SparseRow final : public EntryRowFields {
 public:
  explicit SparseRow(uint32_t columnCount) : EntryRowFields(columnCount) {}

  void Destroy() override { this->~SparseRow(); }
  // A SparseRow with each entry, in row order, whose column is listed.
  SharedPtr<CurrentTableRow> SelectColumns(const ColumnList& list) const override;
  // Over the entries whose column lies inside x; the others are skipped.
  double Dot(const ValueVector& x) const override;
  double SquaredDistance(const ValueVector& x) const override;

  // Adds the entry when its column lies inside the row, is not yet taken
  // and the row still has room; answers whether it was added.
  bool AddEntry(int32_t column, double value);
  // The same without the check that the column is free, for a caller that
  // keeps its own record of the taken columns.
  bool AddEntryUnchecked(int32_t column, double value);
};

// {column, value, weight} entries with a weight above 0 ("Table.O" rows of
// kind 1).
class WeightedRow final : public EntryRowFields {
 public:
  explicit WeightedRow(uint32_t columnCount) : EntryRowFields(columnCount) {}

  void Destroy() override { this->~WeightedRow(); }
  // A WeightedRow with each entry, in row order, whose column is listed and
  // whose weight is above 0.
  SharedPtr<CurrentTableRow> SelectColumns(const ColumnList& list) const override;
  // The weight plays no part in the product.
  double Dot(const ValueVector& x) const override;
  double SquaredDistance(const ValueVector& x) const override;

  bool AddEntry(int32_t column, double value, double weight);
  bool AddEntryUnchecked(int32_t column, double value, double weight);

 private:
  SdkVector<double> weights_;
};

struct TableRowRange {
  uint32_t first;
  uint32_t last;
};

class CurrentTable {
 public:
  static constexpr uint32_t kNameCapacity = 256;

  CurrentTable(int32_t columnCount, double step, double offset);

  const char* GetName() const { return name_; }
  // Cut to the field's capacity, always terminated.
  void SetName(const char* name);
  int32_t GetColumnCount() const { return columnCount_; }
  uint32_t GetRowCount() const { return uint32_t(rows_.Size()); }
  double GetStep() const { return step_; }
  double GetOffset() const { return offset_; }

  double PositionOfRow(uint32_t r) const { return double(r) * step_ + offset_; }
  // The row at a position: the truncated (p - offset) / step when p lies
  // within the rows, else the row count, which callers take as outside.
  uint32_t RowOfPosition(double p) const;
  // {0, n - 1}, or {0, 0} without rows.
  TableRowRange RowRange() const;
  // The rows of the window [start, end] cut to the table's rows: a window
  // that starts before the first row starts at row 0, one that ends past the
  // last row ends there. {1, 0} (no row) when the window misses the rows,
  // is reversed or is no pair of numbers.
  TableRowRange RowRangeOf(double start, double end) const;

  // The operations of row r; a row index beyond the rows answers 0.0.
  double RowDot(uint32_t r, const ValueVector& x) const {
    return r < rows_.Size() ? rows_[r]->Dot(x) : 0.0;
  }
  double RowSquaredDistance(uint32_t r, const ValueVector& x) const {
    return r < rows_.Size() ? rows_[r]->SquaredDistance(x) : 0.0;
  }
  double RowInverseSquaredNorm(uint32_t r) const {
    return r < rows_.Size() ? rows_[r]->GetInverseSquaredNorm() : 0.0;
  }
  double RowWeight(uint32_t r) const { return r < rows_.Size() ? rows_[r]->GetRowWeight() : 0.0; }
  // Null beyond the rows.
  const CurrentTableRow* Row(uint32_t r) const { return r < rows_.Size() ? rows_[r].Get() : nullptr; }

  // A new table of the same name, column count, step and offset whose rows
  // are the column selections of these rows, in order. Serves row products.
  SharedPtr<CurrentTable> SelectColumns(const ColumnList& list) const;

  // Appends the row when its column count is the table's; else drops it.
  bool AddRow(const SharedPtr<CurrentTableRow>& row);
  void ReserveRows(uint32_t n) { rows_.Reserve(n); }

 private:
  char name_[kNameCapacity] = {};
  int32_t columnCount_;
  SharedPtrVector<CurrentTableRow> rows_;
  double step_;
  double offset_;
};

}  // namespace QbIoKyr
