// Arbitrary record bytes through the hall evaluations, cycle by cycle:
// byte 0 picks the type (257 to 260 or 513) and whether a detection pass
// follows; the rest is cut into records of the type's size, each decoded
// by ProcessSensors (with restarts and a teaching run on the way), then
// DetectMover runs over its states and the detection searches over the
// values the records left, between limits taken from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/TrackRecords.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"

using namespace QbIoKyr;

namespace {

// Builds one table per column count and keeps it for the whole process, so the contents must not
// depend on the input. The count indexes the array and must stay below 55. Entries run from -100
// to 99: row 1, column 2 holds 33 - 100 = -67.
SharedPtr<CurrentTable> SmallTable(uint32_t columns) {
  static SharedPtr<CurrentTable> tables[55];
  SharedPtr<CurrentTable>& table = tables[columns];
  if (!table) {
    table = MakeShared<CurrentTable>(int32_t(columns), 2.0, -30.0);
    for (uint32_t r = 0; r < 160; ++r) {
      SharedPtr<DenseRow> row = MakeShared<DenseRow>(columns);
      for (uint32_t c = 0; c < columns; ++c) row->AddValue(double((r * 7 + c * 13) % 200) - 100.0);
      row->SetRowWeight(1.0);
      table->AddRow(row);
    }
  }
  return table;
}

// Copies the raw bits, so a limit can be NaN, infinite or in the wrong order to the other one.
// With fewer than eight bytes left it is 0.0.
double LimitFrom(const uint8_t* data, size_t size, size_t at) {
  double value = 0.0;
  if (at + sizeof value <= size) std::memcpy(&value, data + at, sizeof value);
  return value;
}

template <uint32_t Code>
void Run(const uint8_t* data, size_t size, bool detect) {
  using Evaluation = HallSensorEvaluation<Code>;
  constexpr uint32_t kFull = Evaluation::kFull;
  constexpr uint32_t kSize = Evaluation::kTraits.recordSize;
  std::vector<uint8_t> record(kSize, 0);
  std::vector<double> raw(kFull, 0.0), corrected(kFull, 0.0);
  Evaluation evaluation;
  evaluation.SetTeachingTargets(300.0, 800.0, 850.0);
  evaluation.Initialize();
  // The evaluation is given the address of this buffer, and each cycle overwrites its bytes in
  // place, so the vector must not be resized afterwards.
  evaluation.StartDecoding(record.data());
  // Both ranges are given as first and last element, hence the - 1.
  evaluation.BindRawValues(raw.data(), raw.data() + kFull - 1);
  evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + kFull - 1);
  uint32_t cycle = 0;
  // Starts behind the type byte; a remainder shorter than a record is not decoded.
  for (size_t at = 1; at + kSize <= size; at += kSize, ++cycle) {
    std::memcpy(record.data(), data + at, kSize);
    evaluation.ProcessSensors(nullptr, nullptr);
    // Teaching starts at cycles 11, 40, 69 and finishes nine cycles later. Cycle 40 also restarts
    // the collection, so a restart falls at the start of a teaching run.
    if (cycle % 29 == 11) evaluation.StartTeaching();
    if (cycle % 29 == 20) evaluation.FinishTeaching();
    if (cycle % 41 == 40) evaluation.RestartCollection(uint8_t(cycle & 1));
  }
  if (!detect) return;
  SdkVector<MoverPositionState> records;
  uint32_t found = 0;
  // The limits are the last two groups of eight bytes, which may also have been decoded as record
  // data. Inputs of 8 to 16 bytes read the lower limit from the start.
  const double lower = LimitFrom(data, size, size > 16 ? size - 16 : 0);
  const double upper = LimitFrom(data, size, size > 8 ? size - 8 : 0);
  if constexpr (Evaluation::kTraits.fortyFiveCoils) {
    HallNuvEvaluation detection;
    detection.SetLimits(-250000.0f, -2000000.0f, 750.0f);
    detection.Configure(evaluation.Model(), 46.0);
    // Only the detection that fits the type is handed over; the other slot stays null.
    ModuleDetections detections{&records, &found, nullptr, &detection};
    for (uint32_t pass = 1; pass < 4; ++pass) evaluation.DetectMover(nullptr, nullptr, nullptr, pass, &detections);
    detection.FindMovers(lower, upper, &evaluation, &evaluation);
    detection.CollectDetections(&records, 0);
  } else {
    HallModuleEvaluation detection;
    detection.SetLimits(2200000.0, 5000000.0);
    detection.HoldTable(SmallTable(Evaluation::kValues));
    // The detection and the evaluation share the same table object, whose width is the type's
    // number of values.
    evaluation.HoldTable(SmallTable(Evaluation::kValues));
    ModuleDetections detections{&records, &found, &detection, nullptr};
    for (uint32_t pass = 1; pass < 4; ++pass) evaluation.DetectMover(nullptr, nullptr, nullptr, pass, &detections);
    detection.FindMovers(lower, upper, &evaluation, &evaluation, &evaluation);
    detection.CollectDetections(&records, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Bit 7 also takes part in the modulo below: 0x80 is 128, which selects type 260 with detection.
  const bool detect = (data[0] & 0x80) != 0;
  switch (data[0] % 5) {
    case 0: Run<257>(data, size, detect); break;
    case 1: Run<258>(data, size, detect); break;
    case 2: Run<259>(data, size, detect); break;
    case 3: Run<260>(data, size, detect); break;
    // Type 513 runs its detection only for inputs below 2048 bytes; longer ones are still decoded.
    default: Run<513>(data, size, detect && size < 2048); break;
  }
  return 0;
}
