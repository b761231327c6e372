// The encoder evaluation's share of the cycle. Budgets, of the 250 us cycle:
//   the sensor step of one standard module (conversion of its 32 values,
//   and with monitoring on the extremes of the evaluation and of the
//   drive's 12 coil currents)                          0.05 %  125 ns
//   the peak fit of one mover on a 0.5 mm table        0.2 %   500 ns
//   its worst case, a score that keeps rising to the
//   walk limit                                          1 %     2.5 us
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "signals/EncoderEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/tools/CurrentTableWriter.h"

namespace {

using namespace QbIoKyr;
namespace tw = QbIoKyr::TableWriter;

constexpr uint32_t kChannels = 32;
constexpr uint16_t kMonitoringEnabled = 0x100;

// The writer's synthetic standard table, 0.5 mm rows, as the store loads it.
SharedPtr<CurrentTable> SyntheticStandardTable() {
  const tw::SyntheticLayout layout = *tw::SyntheticLayoutOf("QbIoKyr.99158292150F");
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(layout.columns, layout.step, layout.offset);
  for (int32_t r = 0; r < layout.rows; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(uint32_t(layout.columns));
    for (int32_t c = 0; c < layout.columns; ++c)
      row->AddValue(double(int32_t(tw::SyntheticValue(layout, c, layout.offset + r * layout.step) + 0.5)));
    table->AddRow(row);
  }
  return table;
}

// Every row's every value rises with the position: a score that never
// falls, so each walk runs to the limit.
SharedPtr<CurrentTable> RisingTable() {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(kChannels), 0.5, -10.0);
  for (uint32_t r = 0; r < 541; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c) row->AddValue(10.0 * r + c);
    table->AddRow(row);
  }
  return table;
}

struct Module {
  explicit Module(const SharedPtr<CurrentTable>& table = {})
      : raw(kChannels, 0), corrected(kChannels, 0.0), currents(12, 0), drive(nullptr, &record, nullptr, 0, 1.0f) {
    evaluation.SetChannelCount(kChannels);
    evaluation.BindImage(raw.data(), raw.data() + kChannels - 1);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + kChannels - 1);
    evaluation.HoldTableAndChain(table, {});
    record.coilCount = 12;
    record.actualCurrents = currents.data();
    // The record's maker sizes the monitor; Attach only sets its limits.
    drive.SizeMonitor(12);
    drive.Attach(nullptr, 0);
    evaluation.ResetMonitor();
    drive.ResetMonitor();
  }
  void StandAt(double position, double gain) {
    const tw::SyntheticLayout layout = *tw::SyntheticLayoutOf("QbIoKyr.99158292150F");
    for (uint32_t c = 0; c < kChannels; ++c)
      raw[c] = int16_t(gain * tw::SyntheticValue(layout, int32_t(c), position));
    evaluation.Accumulate();
  }

  std::vector<int16_t> raw;
  std::vector<double> corrected;
  std::vector<int16_t> currents;
  DriveRecord record{};
  ModuleDrive drive;
  EncoderEvaluation evaluation;
};

void BM_StandardSensorStep(benchmark::State& state) {
  Module module;
  volatile uint16_t status = kMonitoringEnabled;
  int16_t tick = 0;
  for (auto _ : state) {
    module.raw[uint16_t(tick) % kChannels] = tick;
    module.evaluation.Accumulate();
    if (status & kMonitoringEnabled) {
      module.evaluation.UpdateExtremes();
      module.drive.UpdateCurrentExtremes();
    }
    benchmark::DoNotOptimize(module.corrected.data());
    ++tick;
  }
}
BENCHMARK(BM_StandardSensorStep);

void BM_EvaluatePosition(benchmark::State& state) {
  Module module(SyntheticStandardTable());
  module.StandAt(125.0, 4.0);
  double offset = 0.0;
  for (auto _ : state) {
    // The mover's position of the last cycle, a little off its peak.
    PositionReading reading{123.0 + offset, 0.0};
    benchmark::DoNotOptimize(module.evaluation.EvaluatePosition(&reading));
    benchmark::DoNotOptimize(reading);
    offset = offset > 3.0 ? 0.0 : offset + 0.25;
  }
}
BENCHMARK(BM_EvaluatePosition);

void BM_EvaluatePositionWorstCase(benchmark::State& state) {
  Module module(RisingTable());
  module.StandAt(125.0, 4.0);
  for (auto _ : state) {
    PositionReading reading{125.0, 0.0};
    benchmark::DoNotOptimize(module.evaluation.EvaluatePosition(&reading));
    benchmark::DoNotOptimize(reading);
  }
  state.counters["entries"] = double(module.evaluation.Candidates().Count());
}
BENCHMARK(BM_EvaluatePositionWorstCase);

void BM_ScaledScore(benchmark::State& state) {
  Module module(SyntheticStandardTable());
  double position = 30.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(module.evaluation.ScaledScore({position, 1.0e7}));
    position = position > 99.0 ? 30.0 : position + 0.5;
  }
}
BENCHMARK(BM_ScaledScore);

}  // namespace
