// Helpers of the encoder-evaluation and signal-chain tests: small tables
// from the project's table writer, the writer's synthetic standard table
// with a snapshot of movers standing on it, a row that counts its products,
// and an evaluation bound to buffers of the test.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "signals/CompiledCurves.h"
#include "signals/CurrentTable.h"
#include "signals/EncoderEvaluation.h"
#include "signals/currenttables/TableTestSupport.h"
#include "signals/tools/CurrentTableWriter.h"

namespace evaltest {

using namespace QbIoKyr;

// A "Table" file of the writer whose column 0 holds the given values, row
// after row, and whose other columns are 0: against the corrected values
// (1, 0, 0, ...) row r scores scores[r].
inline SharedPtr<CurrentTable> ScoreTable(const std::vector<int16_t>& scores, double step, double offset,
                                          int32_t columns = 4) {
  TableWriter::TableDescription d;
  d.version = 2;
  d.step = step;
  d.offset = offset;
  d.columns = columns;
  for (int16_t score : scores) {
    std::vector<int16_t> row(size_t(columns), 0);
    row[0] = score;
    d.denseRows.push_back(row);
  }
  return tabletest::ParseDescribed(d);
}

// The writer's synthetic table of the standard types 2, 3, 14, 16 and 17
// below revision 0x1200FA.
inline TableWriter::SyntheticLayout StandardLayout() {
  return *TableWriter::SyntheticLayoutOf("QbIoKyr.99158292150F");
}
inline SharedPtr<CurrentTable> StandardTable() {
  return tabletest::ParseDescribed(TableWriter::SyntheticTable(StandardLayout()));
}

// The corrected values of movers standing at the positions, each mover's
// profile scaled by gain.
inline std::vector<double> MoverSnapshot(const std::vector<double>& positions, double gain) {
  const TableWriter::SyntheticLayout layout = StandardLayout();
  std::vector<double> values(size_t(layout.columns), 0.0);
  for (double position : positions)
    for (int32_t c = 0; c < layout.columns; ++c) values[size_t(c)] += gain * TableWriter::SyntheticValue(layout, c, position);
  return values;
}

// The same as raw encoder values (references 0).
inline std::vector<int16_t> RawOf(const std::vector<double>& values) {
  std::vector<int16_t> raw;
  for (double v : values) raw.push_back(int16_t(v < 0 ? v - 0.5 : v + 0.5));
  return raw;
}

// A row that counts how often a product is taken of it, under its row
// index; its column selections count into the same place. Values are
// value(column) = base - column.
class CountingRow final : public CurrentTableRow {
 public:
  CountingRow(uint32_t columns, double base, std::shared_ptr<std::vector<uint32_t>> counts, uint32_t index)
      : columns_(columns), base_(base), counts_(std::move(counts)), index_(index) {}

  void Destroy() override { this->~CountingRow(); }
  uint32_t GetColumnCount() const override { return columns_; }
  double GetValue(uint32_t column) const override { return column < columns_ ? base_ - column : 0.0; }
  double GetSquaredNorm() const override { return 1.0; }
  double GetInverseSquaredNorm() const override { return 1.0; }
  double GetRowWeight() const override { return 0.0; }
  uint32_t GetEntryCount() const override { return columns_; }
  SharedPtr<CurrentTableRow> SelectColumns(const ColumnList&) const override {
    return MakeShared<CountingRow>(columns_, base_, counts_, index_);
  }
  double Dot(const ValueVector& x) const override {
    ++(*counts_)[index_];
    return x.count > 0 && x.values ? base_ * x.values[0] : 0.0;
  }
  double SquaredDistance(const ValueVector&) const override { return 0.0; }
  bool HasColumn(uint32_t column) const override { return column < columns_; }

 private:
  uint32_t columns_;
  double base_;
  std::shared_ptr<std::vector<uint32_t>> counts_;
  uint32_t index_;
};

// A table of counting rows; against the corrected values (1, 0, ...) row r
// scores scoreOf(r).
template <typename ScoreOf>
SharedPtr<CurrentTable> CountingTable(uint32_t rows, uint32_t columns, double step, double offset, ScoreOf scoreOf,
                                      std::shared_ptr<std::vector<uint32_t>>* counts) {
  *counts = std::make_shared<std::vector<uint32_t>>(rows, 0u);
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(columns), step, offset);
  for (uint32_t r = 0; r < rows; ++r) table->AddRow(MakeShared<CountingRow>(columns, scoreOf(r), *counts, r));
  return table;
}

// An evaluation of channels values, bound to the test's raw and corrected
// buffers and holding a table and a chain: state 2.
struct BoundEvaluation {
  explicit BoundEvaluation(uint32_t channels, const SharedPtr<CurrentTable>& table = {},
                           const SharedPtr<SignalChain>& chain = {})
      : raw(channels, 0), corrected(channels, 0.0) {
    evaluation.SetChannelCount(channels);
    evaluation.BindImage(raw.data(), raw.data() + channels - 1);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + channels - 1);
    evaluation.HoldTableAndChain(table, chain);
  }
  // The raw values; the next Accumulate makes them the corrected values.
  void SetRaw(const std::vector<int16_t>& values) {
    for (size_t i = 0; i < raw.size() && i < values.size(); ++i) raw[i] = values[i];
  }

  std::vector<int16_t> raw;
  std::vector<double> corrected;
  EncoderEvaluation evaluation;
};

}  // namespace evaltest
