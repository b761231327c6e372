// The coil load model of the simulated I/O modules: per module and pass it
// turns the coil set values into actual currents, keeps each coil's thermal
// load (time constant 33 s) and its percent, and computes the electrical
// power of the coils under every mover request.
//
// Its state is process-wide (cycle frequency and smoothing factor), set at
// load and by the store's set-up in the configuration context before any
// cycle reads it. The per-module operations run in the output call of the
// line that owns the module and touch only that module's slices: no lock,
// no allocation.
#pragma once

#include <cstdint>

#include "core/SimulatedModuleIo.h"

namespace QbIoKyr {
struct DriveRecord;
class CoilCurrentPattern;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::Simulation {

class CoilLoadModel {
 public:
  static constexpr double kDefaultCycleFrequency = 4000.0;
  static constexpr double kTimeConstantSeconds = 33.0;
  static constexpr double kActualFactor = 0.9;                        // actual = 0.9 x set counts
  static constexpr double kAmperesPerCount = 0.000508646998982706;   // 1 / 1966
  static constexpr double kLoadPerSquareAmpere = 0.1111111111111111;  // 1 / 9: 3 A is 100 %
  static constexpr double kMillimetresToMetres = 0.0010000000474974513;  // 0.001 in single precision
  static constexpr double kInductiveFactor = 0.0018;
  static constexpr double kResistance = 1.39;         // ohm
  static constexpr double kMotionConstant = 7.8;      // V per m/s at weight 1

  // Static initialiser, run at load: the smoothing factor for the default
  // cycle frequency.
  static void InitialiseDefaults();

  // Frequency from the configuration block (Hz); one that is not a finite
  // positive number keeps the default 4000 Hz. Alpha = exp(-1 / (f x 33)).
  static void SetCycleTime(float cycleFrequencyHz);

  static double CycleFrequency();
  static double SmoothingFactor();

  // Previous actual = actual; actual = set x 0.9 truncated; load low-pass of
  // (I / 3 A)^2; percent = load x 100 truncated, saturated at 255.
  static void Update(ModuleSimRecord& record, DriveRecord& drive);

  // The coils under one request, found as the set-value writer finds them,
  // weighted by the pattern cell of set value 1.0: each coil's power is
  // stored (a later request overwrites an earlier one's coils). A request
  // with a position or position change that is not finite, and coils outside
  // the module, are skipped.
  static void AddMoverPower(ModuleSimRecord& record, DriveRecord& drive, const CoilCurrentPattern& pattern,
                            const CoilModelRequest& request);

  // The sum of the module's coil powers.
  static double SumLoad(const ModuleSimRecord& record, const DriveRecord& drive);
};

// The store's coil model: the operations above over the system's pattern.
class StoreCoilModel final : public SimulatedCoilModel {
 public:
  explicit StoreCoilModel(const CoilCurrentPattern* pattern) : pattern_(pattern) {}
  void Update(ModuleSimRecord& record, DriveRecord& drive) override { CoilLoadModel::Update(record, drive); }
  void AddMoverPower(ModuleSimRecord& record, DriveRecord& drive, const CoilModelRequest& request) override {
    if (pattern_) CoilLoadModel::AddMoverPower(record, drive, *pattern_, request);
  }
  double SumLoad(const ModuleSimRecord& record, const DriveRecord& drive) override {
    return CoilLoadModel::SumLoad(record, drive);
  }
  void SetPattern(const CoilCurrentPattern* pattern) { pattern_ = pattern; }

 private:
  const CoilCurrentPattern* pattern_;
};

// The store's set-up: lays the store out for moduleCount modules in
// registry order with coilCounts[i] coils each, points driveRecords[i] (may
// be null) at the store's arrays, fills the module records, installs the
// coil model and sets the model's cycle time. The period is that of the
// cycle time (at least 1). False when the arena block cannot be had.
bool InitialiseSimulatedModuleIo(SimulatedModuleIo& store, ObjectRegistry* registry, uint32_t moduleCount,
                                 const uint16_t* coilCounts, DriveRecord* const* driveRecords, uint32_t cycleTimeUs,
                                 float cycleFrequencyHz, SimulatedCoilModel* model);

}  // namespace QbIoKyr::Core::Simulation
