// The hall evaluations' share of the cycle. Budgets, of the 250 us cycle:
//   the sensor step of one running 15-coil hall module (code 257: deltas
//   and products of its 54 values, the slot's six absolute values)
//                                                       0.05 %  125 ns
//   the same of a 45-coil module (135 values, fifteen absolute values)
//                                                       0.1 %   250 ns
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "signals/HallSensorEvaluation.h"

namespace {

using namespace QbIoKyr;

template <uint32_t Code>
void BM_HallProcessSensors(benchmark::State& state) {
  using Evaluation = HallSensorEvaluation<Code>;
  constexpr uint32_t kFull = Evaluation::kFull;
  constexpr uint32_t kSize = Evaluation::kTraits.recordSize;
  std::vector<uint8_t> record(kSize, 0);
  std::vector<double> raw(kFull, 0.0), corrected(kFull, 0.0);
  Evaluation evaluation;
  evaluation.Initialize();
  evaluation.StartDecoding(record.data());
  evaluation.BindRawValues(raw.data(), raw.data() + kFull - 1);
  evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + kFull - 1);
  for (uint8_t slot = 0; slot < 9; ++slot) {
    record[0] = slot;
    evaluation.ProcessSensors(nullptr, nullptr);
  }
  for (uint32_t i = Evaluation::kTraits.codesOffset; i < kSize; ++i) record[i] = uint8_t(i * 37);
  uint8_t slot = 0;
  for (auto _ : state) {
    record[0] = slot;
    slot = slot == 8 ? 0 : uint8_t(slot + 1);
    evaluation.ProcessSensors(nullptr, nullptr);
    benchmark::DoNotOptimize(corrected.data());
  }
}

BENCHMARK(BM_HallProcessSensors<257>);
BENCHMARK(BM_HallProcessSensors<513>);

}  // namespace
