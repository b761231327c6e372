/*
 * Sizes the simulated I/O store and forms group power from module power. Size lays every array
 * into one arena block in two passes; Update then sums by leader row, stores the finished sums and
 * feeds them to a slower average. Until Size succeeds moduleCount_ is 0, so Update returns at
 * once.
 */
#include "core/SimulatedModuleIo.h"

#include <cmath>

#include "core/ModuleTable.h"

namespace QbIoKyr {

namespace {

template <typename T>
T* Take(Arena& arena, uint64_t count) {
  return static_cast<T*>(arena.Allocate(count * sizeof(T), alignof(T)));
}

}  // namespace

// Both arena passes run this same sequence; the second receives the pointers.
void SimulatedModuleIo::Lay(uint32_t n, uint32_t c) {
  records = static_cast<ModuleSimRecord*>(arena.Allocate(uint64_t(n) * sizeof(ModuleSimRecord), 8));
  controlWords = Take<uint16_t>(arena, n);
  statusWords = Take<uint16_t>(arena, n);
  coilCounts = Take<uint8_t>(arena, n);
  modulePower = Take<double>(arena, n);
  groupPower = Take<double>(arena, n);
  groupPowerAverage = Take<double>(arena, n);
  actualCounts = Take<int16_t>(arena, c);
  previousActualCounts = Take<int16_t>(arena, c);
  setCounts = Take<int16_t>(arena, c);
  loadPercent = Take<uint8_t>(arena, c);
  load = Take<double>(arena, c);
  coilPower = Take<double>(arena, c);
  groupSums_ = Take<double>(arena, n);
  readCopy_ = Take<double>(arena, n);
}

// The values must span at least moduleCount_ entries, and the next call overwrites the copy.
const double* SimulatedModuleIo::CopyForRead(const double* values) {
  if (!values || !readCopy_) return nullptr;
  for (uint32_t i = 0; i < moduleCount_; ++i) readCopy_[i] = LoadRelaxed(values[i]);
  return readCopy_;
}

void SimulatedModuleIo::ReleaseRecords() {
  if (!records) return;
  for (uint32_t i = 0; i < moduleCount_; ++i) records[i].moduleCurve = SharedPtr<SampledCurve>();
}

bool SimulatedModuleIo::Size(uint32_t moduleCount, uint32_t coilCount, uint32_t cycleTimeUs) {
  // Must precede the arena's re-initialisation and the zeroing of the count: the old records lie
  // in that arena, and moduleCount_ bounds the release loop.
  ReleaseRecords();
  arena.Init();
  moduleCount_ = 0;
  coilCount_ = 0;
  records = nullptr;
  period = PeriodFor(cycleTimeUs);
  callCounter = 0;
  Lay(moduleCount, coilCount);
  if (!arena.Commit()) {
    Lay(0, 0);
    return false;
  }
  Lay(moduleCount, coilCount);
  moduleCount_ = moduleCount;
  coilCount_ = coilCount;
  return true;
}

void SimulatedModuleIo::Update(ModuleTable* table) {
  const uint32_t rows = moduleCount_;
  if (rows == 0) return;
  for (uint32_t i = 0; i < rows; ++i) groupSums_[i] = 0.0;
  // Without a table of enough rows the sums stay 0, so zero group power is stored and the average
  // decays.
  if (table && table->RowCount() >= rows) {
    for (uint32_t i = 0; i < rows; ++i) {
      const uint16_t leader = *table->GroupLeaderRow(*table->Handle(i));
      if (leader < rows) groupSums_[leader] += LoadRelaxed(modulePower[i]);
    }
  }
  for (uint32_t i = 0; i < rows; ++i) StoreRelaxed(groupPower[i], groupSums_[i]);
  ++callCounter;
  if (callCounter < period) return;
  callCounter = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    // An average of 64 and a sum of -128 give 63 + 2 = 65.
    groupPowerAverage[i] =
        std::fabs(groupPowerAverage[i]) * (1.0 - kFilterWeight) + std::fabs(groupSums_[i]) * kFilterWeight;
  }
}

}  // namespace QbIoKyr
