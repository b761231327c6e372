// The simulated module I/O store of operating mode 2: what the simulated
// module pass writes for every module in place of a terminal's process
// image, and the group power values that the processing core forms from it.
//
// The simulation sizes and fills the store (its Initialize); the processing
// core only runs Update on the master line and reads the values. Every
// per-module array has one entry per module table row, rows in registry
// order. The coil arrays hold the coils of all modules, module after module.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/util/Arena.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

class ObjectRegistry;
class ModuleTable;
class SampledCurve;
class SimulatedModuleIo;
struct DriveRecord;

// One module's view of the store: its slices of the coil arrays and its
// module curve. The coils of the drive arrays (actual and set counts) are
// reached through the module's DriveRecord, which the store's set-up points
// at the same arrays.
struct ModuleSimRecord {
  SimulatedModuleIo* store;
  uint8_t* loadPercent;
  int16_t* previousActualCounts;
  double* coilPower;
  double* load;
  SharedPtr<SampledCurve> moduleCurve;  // set by the engine when module curves are used
  uint16_t moduleIndex;
};

// One mover's request as the coil model takes it (the module's request
// queue holds these fields, among others).
struct CoilModelRequest {
  float position;        // mm, module coordinates
  float positionChange;  // mm since the previous cycle
};

// The coil model the simulated module pass runs per module row; the
// simulation implements it, the store holds it.
struct SimulatedCoilModel {
  // Actual counts from the set counts, the thermal load and its percent.
  virtual void Update(ModuleSimRecord& record, DriveRecord& drive) = 0;                                 // 0
  // The power of the coils under one mover request.
  virtual void AddMoverPower(ModuleSimRecord& record, DriveRecord& drive, const CoilModelRequest& request) = 0;  // 1
  // The sum of the module's coil powers.
  virtual double SumLoad(const ModuleSimRecord& record, const DriveRecord& drive) = 0;                  // 2
};

// Module power and load percent cross lines: the pass of a module's line
// writes them, the master line and parameter reads read them. Each value is
// one relaxed atomic store or load, so a reader sees, per value, the last
// finished pass's value or the one before; nothing orders values of
// different modules, and nothing needs to.
inline double LoadRelaxed(const double& value) {
  return std::atomic_ref<double>(const_cast<double&>(value)).load(std::memory_order_relaxed);
}
inline void StoreRelaxed(double& value, double v) {
  std::atomic_ref<double>(value).store(v, std::memory_order_relaxed);
}
inline uint8_t LoadRelaxed(const uint8_t& value) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(value)).load(std::memory_order_relaxed);
}
inline void StoreRelaxed(uint8_t& value, uint8_t v) {
  std::atomic_ref<uint8_t>(value).store(v, std::memory_order_relaxed);
}

class SimulatedModuleIo {
 public:
  // The low-pass weight of one absolute group sum (1/64).
  static constexpr double kFilterWeight = 0.015625;

  SimulatedModuleIo() = default;
  ~SimulatedModuleIo() { ReleaseRecords(); }
  SimulatedModuleIo(const SimulatedModuleIo&) = delete;
  SimulatedModuleIo& operator=(const SimulatedModuleIo&) = delete;

  // Cycles in 10 ms at this cycle time, truncated (250 us gives 40); at
  // least 1, so that cycle times above 10 ms (and 0) still average every
  // call.
  static uint32_t PeriodFor(uint32_t cycleTimeUs) {
    const uint32_t period = cycleTimeUs == 0 ? 0 : static_cast<uint32_t>(10000.0 / cycleTimeUs);
    return period == 0 ? 1 : period;
  }

  // Sizes the records and the per-module arrays for moduleCount modules and
  // coilCount coils in one zeroed arena block (records first, aligned to 8), keeps the period for that cycle time and
  // resets the call counter. Answers false when the block cannot be had;
  // the store is then empty.
  bool Size(uint32_t moduleCount, uint32_t coilCount, uint32_t cycleTimeUs);

  // Master line, every output call in operating mode 2: group sums of the
  // module power by each row's group leader and, every period-th call, the
  // low-pass of their absolute values. Rows whose leader lies outside the
  // table are left out of every sum. Each group power is stored once,
  // relaxed, with its finished sum.
  void Update(ModuleTable* table);

  // The module's record, none beyond the store or before its set-up.
  ModuleSimRecord* ModuleIoRecord(uint32_t index) const {
    return records && index < moduleCount_ ? &records[index] : nullptr;
  }

  // A copy of one of the per-module arrays (modulePower or groupPower) for a
  // reader outside the cycle (the unit's ADS reads of 0x3080339/0x308033A):
  // every value one relaxed load, since the lines' passes and the master
  // line's update store them meanwhile. The copy lies in the store's arena
  // (sized with it) and is the one reader context's; null before the set-up.
  const double* CopyForRead(const double* values);

  uint32_t ModuleCount() const { return moduleCount_; }
  uint32_t RowCount() const { return moduleCount_; }
  uint32_t CoilCount() const { return coilCount_; }

  // --- members in their order.
  ObjectRegistry* registry = nullptr;
  uint32_t period = 0;       // cycles per 10 ms
  uint32_t callCounter = 0;  // advanced by Update
  Arena arena;
  ModuleSimRecord* records = nullptr;   // filled by the simulation's set-up
  SimulatedCoilModel* coilModel = nullptr;  // set by the simulation's set-up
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
  // Drops the records' curve references (the arena block does not run
  // destructors).
  void ReleaseRecords();

  uint32_t moduleCount_ = 0;
  uint32_t coilCount_ = 0;
  // Update's sums while it forms them: groupPower, which readers outside
  // the master line load relaxed, only ever holds finished sums.
  double* groupSums_ = nullptr;
  double* readCopy_ = nullptr;  // CopyForRead's
};

}  // namespace QbIoKyr
