// The inner loops of every position search: the product of a table row with
// the 32 corrected values of an encoder module, and the weighted squared
// distance of a row with the 54 values of a hall module. Each must stay far
// below the 250 us cycle (the budget is 25 ns, 0.01 %).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "signals/CurrentTable.h"

namespace {

using namespace QbIoKyr;

constexpr uint32_t kRows = 541;
// A search walks at most 41 rows around a mover, the same ones cycle after
// cycle while the mover stands or creeps; the sweeps over the whole table
// show the cost when the rows must come from memory.
constexpr uint32_t kSearchRows = 41;
constexpr uint32_t kSearchStart = 250;

SharedPtr<CurrentTable> DenseTable(uint32_t columns) {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(columns), 0.5, -10.0);
  for (uint32_t r = 0; r < kRows; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(columns);
    for (uint32_t c = 0; c < columns; ++c) row->AddValue(1000.0 * std::exp(-0.01 * (double(r) - 16.0 * c) * (double(r) - 16.0 * c)));
    table->AddRow(row);
  }
  return table;
}

SharedPtr<CurrentTable> WeightedTable(uint32_t columns) {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(columns), 0.1, -30.0);
  for (uint32_t r = 0; r < kRows; ++r) {
    SharedPtr<WeightedRow> row = MakeShared<WeightedRow>(columns);
    for (uint32_t c = 0; c < columns; ++c) row->AddEntry(int32_t(c), 800.0 * std::sin(0.01 * r + c), 1.0);
    row->SetRowWeight(1.0);
    table->AddRow(row);
  }
  return table;
}

std::vector<double> Measured(uint32_t columns) {
  std::vector<double> x(columns);
  for (uint32_t c = 0; c < columns; ++c) x[c] = 500.0 + 10.0 * c;
  return x;
}

template <SharedPtr<CurrentTable> (*Make)(uint32_t), uint32_t kColumns, bool kDot>
void RowOperation(benchmark::State& state, uint32_t first, uint32_t count) {
  SharedPtr<CurrentTable> table = Make(kColumns);
  const std::vector<double> x = Measured(kColumns);
  const ValueVector view{x.data(), kColumns};
  uint32_t r = first;
  for (auto _ : state) {
    if constexpr (kDot)
      benchmark::DoNotOptimize(table->RowDot(r, view));
    else
      benchmark::DoNotOptimize(table->RowSquaredDistance(r, view));
    r = r + 1 == first + count ? first : r + 1;
  }
}

void RowDot32(benchmark::State& state) { RowOperation<DenseTable, 32, true>(state, kSearchStart, kSearchRows); }
BENCHMARK(RowDot32);

void RowSquaredDistance54(benchmark::State& state) {
  RowOperation<WeightedTable, 54, false>(state, kSearchStart, kSearchRows);
}
BENCHMARK(RowSquaredDistance54);

void RowDot32WholeTable(benchmark::State& state) { RowOperation<DenseTable, 32, true>(state, 0, kRows); }
BENCHMARK(RowDot32WholeTable);

void RowSquaredDistance54WholeTable(benchmark::State& state) {
  RowOperation<WeightedTable, 54, false>(state, 0, kRows);
}
BENCHMARK(RowSquaredDistance54WholeTable);

// The same distance over dense rows, for comparison.
void DenseRowSquaredDistance54(benchmark::State& state) {
  RowOperation<DenseTable, 54, false>(state, kSearchStart, kSearchRows);
}
BENCHMARK(DenseRowSquaredDistance54);

}  // namespace
