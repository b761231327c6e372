// The simulated module I/O store of operating mode 2: what the simulated
// module pass writes for every module in place of a terminal's process
// image, and the group power values that the processing core forms from it.
//
// The simulation sizes and fills the store (its Initialize); the processing
// core only runs Update on the master line and reads the values. Every
// per-module array has one entry per module table row, rows in registry
// order. The coil arrays hold the coils of all modules, module after module.
#pragma once

#include <cstdint>

#include "framework/util/Arena.h"

namespace QbIoKyr {

class ObjectRegistry;
class ModuleTable;

struct ModuleSimRecord;

class SimulatedModuleIo {
 public:
  // The low-pass weight of one absolute group sum (1/64).
  static constexpr double kFilterWeight = 0.015625;

  SimulatedModuleIo() = default;
  SimulatedModuleIo(const SimulatedModuleIo&) = delete;
  SimulatedModuleIo& operator=(const SimulatedModuleIo&) = delete;

  // Cycles in 10 ms at this cycle time, truncated (250 us gives 40).
  static uint32_t PeriodFor(uint32_t cycleTimeUs) {
    return cycleTimeUs == 0 ? 0 : static_cast<uint32_t>(10000.0 / cycleTimeUs);
  }

  // Sizes the per-module arrays for moduleCount modules and coilCount coils
  // in one zeroed arena block, keeps the period for that cycle time and
  // resets the call counter. Answers false when the block cannot be had;
  // the store is then empty.
  bool Size(uint32_t moduleCount, uint32_t coilCount, uint32_t cycleTimeUs);

  // Master line, every output call in operating mode 2: group sums of the
  // module power by each row's group leader and, every period-th call, the
  // low-pass of their absolute values. Rows whose leader lies outside the
  // table are left out of every sum.
  void Update(ModuleTable* table);

  uint32_t ModuleCount() const { return moduleCount_; }
  uint32_t RowCount() const { return moduleCount_; }
  uint32_t CoilCount() const { return coilCount_; }

  // --- members in their order.
  ObjectRegistry* registry = nullptr;
  uint32_t period = 0;       // cycles per 10 ms
  uint32_t callCounter = 0;  // advanced by Update
  Arena arena;
  ModuleSimRecord* records = nullptr;   // laid out by the simulation
  uint16_t* controlWords = nullptr;
  uint16_t* statusWords = nullptr;
  uint8_t* coilCounts = nullptr;
  double* modulePower = nullptr;        // per module, written by the simulated pass
  double* groupPower = nullptr;         // per row: sum over the row's group
  double* groupPowerAverage = nullptr;  // per row: low-pass of |group sum|
  int16_t* actualCounts = nullptr;      // per coil
  int16_t* previousActualCounts = nullptr;
  int16_t* setCounts = nullptr;
  uint8_t* loadPercent = nullptr;
  double* load = nullptr;
  double* coilPower = nullptr;

 private:
  void Lay(uint32_t moduleCount, uint32_t coilCount);

  uint32_t moduleCount_ = 0;
  uint32_t coilCount_ = 0;
};

}  // namespace QbIoKyr
