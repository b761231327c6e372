// Helpers of the hall tests: a hall evaluation bound to buffers of the test
// in any state, the record bytes of one cycle, and dense tables whose
// channels follow a bell profile over the module.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signals/CurrentTable.h"
#include "signals/HallSensorEvaluation.h"

namespace halltest {

using namespace QbIoKyr;

// An evaluation of a hall type after family initialisation and the
// identity step, decoding the test's record into the test's buffers.
template <uint32_t Code>
struct BoundHall {
  using Evaluation = HallSensorEvaluation<Code>;
  static constexpr uint32_t kFull = Evaluation::kFull;
  static constexpr uint32_t kSize = Evaluation::kTraits.recordSize;

  BoundHall() : record(kSize, 0), raw(kFull, 0.0), corrected(kFull, -1.0) {
    evaluation.SetScoreFloor(-2000000.0);
    evaluation.SetTeachingTargets(300.0, 800.0, 850.0);
    evaluation.Initialize();
    evaluation.StartDecoding(record.data());
    evaluation.BindRawValues(raw.data(), raw.data() + kFull - 1);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + kFull - 1);
  }
  // One cycle of the given slot, all delta codes code.
  void Cycle(uint8_t slot, uint8_t code = 0) {
    record[0] = slot;
    std::memset(record.data() + Evaluation::kTraits.codesOffset, code, kSize - Evaluation::kTraits.codesOffset);
    evaluation.ProcessSensors(nullptr, nullptr);
  }
  // Nine cycles of slots 0 to 8: a complete collection.
  void Collect() {
    for (uint8_t slot = 0; slot < 9; ++slot) Cycle(slot);
  }

  std::vector<uint8_t> record;
  std::vector<double> raw;
  std::vector<double> corrected;
  Evaluation evaluation;
};

// The 15-coil record bytes of one packed pair.
inline void PackPair(uint8_t* bytes, int16_t first, int16_t second) {
  const uint32_t a = uint32_t(first) & 0xFFF;
  const uint32_t b = uint32_t(second) & 0xFFF;
  bytes[0] = uint8_t(a & 0xFF);
  bytes[1] = uint8_t((a >> 8) | ((b & 0x0F) << 4));
  bytes[2] = uint8_t(b >> 4);
}

// Channel i of n peaks at (i + 0.5) x length / n.
inline double BellValue(uint32_t channel, uint32_t channels, double position, double length = 250.0) {
  const double centre = (channel + 0.5) * length / channels;
  const double d = (position - centre) / 10.0;
  return 800.0 * std::exp(-0.5 * d * d);
}

// A dense table of rows at offset + r x step, every row weight 1.
inline SharedPtr<CurrentTable> BellTable(uint32_t channels, double step, double offset, uint32_t rows) {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(channels), step, offset);
  table->ReserveRows(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(channels);
    for (uint32_t c = 0; c < channels; ++c) row->AddValue(BellValue(c, channels, offset + r * step));
    row->SetRowWeight(1.0);
    table->AddRow(row);
  }
  return table;
}

// The values of movers at the positions.
inline std::vector<double> BellSnapshot(uint32_t channels, const std::vector<double>& positions) {
  std::vector<double> values(channels, 0.0);
  for (double p : positions)
    for (uint32_t c = 0; c < channels; ++c) values[c] += BellValue(c, channels, p);
  return values;
}

}  // namespace halltest
