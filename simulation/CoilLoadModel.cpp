/*
 * Simulates motor coils: set counts become actual counts, squared current feeds a slow low-pass as
 * thermal load, and mover requests become electrical power per coil. InitialiseSimulatedModuleIo
 * has to run first, because it sizes the store, gives each module its slice of the coil arrays and
 * sets the shared cycle frequency. Within a cycle Update comes before AddMoverPower, which needs
 * both the previous and the new actual counts. SumLoad then adds up the stored powers.
 */
#include "simulation/CoilLoadModel.h"

#include <cmath>

#include "modules/ModuleMembers.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/ModuleDrive.h"

namespace QbIoKyr::Core::Simulation {

namespace {
// Set at load and by the simulation's set-up, both in the configuration
// context before any cycle reads them.
constinit double g_cycleFrequency = CoilLoadModel::kDefaultCycleFrequency;
// Zero is only the constant start value. With it the load would follow the squared current at
// once, without any thermal memory.
constinit double g_smoothingFactor = 0.0;
}  // namespace

void CoilLoadModel::InitialiseDefaults() {
  g_cycleFrequency = kDefaultCycleFrequency;
  g_smoothingFactor = std::exp(-1.0 / (kTimeConstantSeconds * kDefaultCycleFrequency));
}

void CoilLoadModel::SetCycleTime(float cycleFrequencyHz) {
  const double f = cycleFrequencyHz;
  g_cycleFrequency = (std::isfinite(f) && f > 0.0) ? f : kDefaultCycleFrequency;
  // The frequency is positive here, so the division is defined. At 4000 Hz the exponent is -1 /
  // 132000 and alpha about 0.9999924.
  g_smoothingFactor = std::exp(-1.0 / (g_cycleFrequency * kTimeConstantSeconds));
}

double CoilLoadModel::CycleFrequency() { return g_cycleFrequency; }
double CoilLoadModel::SmoothingFactor() { return g_smoothingFactor; }

void CoilLoadModel::Update(ModuleSimRecord& record, DriveRecord& drive) {
  if (!drive.actualCurrents || !drive.setValues) return;
  const double alpha = g_smoothingFactor;
  const uint32_t coils = drive.coilCount;
  for (uint32_t c = 0; c < coils; ++c) {
    // Must come before the new value is stored, or AddMoverPower would see no current change.
    record.previousActualCounts[c] = drive.actualCurrents[c];
    // The drive record holds set values as unsigned words; the cast restores the sign, so 0xFFFF
    // counts as -1.
    const int16_t set = static_cast<int16_t>(drive.setValues[c]);
    // |set| <= 32768, so 0.9 x set always fits the i16.
    const int16_t actual = static_cast<int16_t>(double(set) * kActualFactor);
    drive.actualCurrents[c] = actual;
    const double amperes = double(actual) * kAmperesPerCount;
    // A set value of 6554 gives 5898 actual counts, which is 3 A, so the load settles towards 1.0,
    // shown as 100 percent.
    const double load = alpha * record.load[c] + (1.0 - alpha) * amperes * amperes * kLoadPerSquareAmpere;
    record.load[c] = load;
    const double percent = load * 100.0;
    // Clamped before the cast, because converting an out-of-range double to uint8_t is undefined.
    StoreRelaxed(record.loadPercent[c], percent >= 255.0 ? uint8_t(255) : uint8_t(percent > 0.0 ? percent : 0.0));
  }
}

void CoilLoadModel::AddMoverPower(ModuleSimRecord& record, DriveRecord& drive, const CoilCurrentPattern& pattern,
                                  const CoilModelRequest& request) {
  if (!drive.actualCurrents) return;
  const double x = double(request.position) + pattern.PositionOffset();
  const double change = request.positionChange;
  if (!std::isfinite(x) || !std::isfinite(change)) return;
  int32_t index = ModuleDrive::CoilIndexAt(x, pattern);
  const double inCoil = ModuleDrive::PositionInCoil(x, pattern, index);
  const PatternCellSpan cells = pattern.Lookup(inCoil, 1.0);
  // Signed, since the pattern may begin before the module: index 1 with 3 coils before gives -2,
  // and the first two cells are skipped.
  const int64_t firstCoil = int64_t(index) - int64_t(pattern.CoilsBefore());
  const int64_t coilCount = drive.coilCount;
  // m/s from mm per cycle.
  const double speed = change * g_cycleFrequency * kMillimetresToMetres;
  for (uint32_t k = 0; k < cells.count; ++k) {
    const int64_t c = firstCoil + k;
    if (c < 0) continue;
    if (c >= coilCount) break;
    const double now = double(drive.actualCurrents[c]) / ModuleDrive::kCountsPerAmpere;
    const double before = double(record.previousActualCounts[c]) / ModuleDrive::kCountsPerAmpere;
    // Inductive, resistive and motion voltage are summed and multiplied by the current. A constant
    // 1 A under a resting mover gives 1.39 W.
    record.coilPower[c] = ((now - before) * kInductiveFactor + now * kResistance +
                           cells.cells[k].weight * kMotionConstant * speed) *
                          now;
  }
}

double CoilLoadModel::SumLoad(const ModuleSimRecord& record, const DriveRecord& drive) {
  double sum = 0.0;
  for (uint32_t c = 0; c < drive.coilCount; ++c) sum += record.coilPower[c];
  return sum;
}

bool InitialiseSimulatedModuleIo(SimulatedModuleIo& store, ObjectRegistry* registry, uint32_t moduleCount,
                                 const uint16_t* coilCounts, DriveRecord* const* driveRecords, uint32_t cycleTimeUs,
                                 float cycleFrequencyHz, SimulatedCoilModel* model) {
  uint64_t coils = 0;
  for (uint32_t i = 0; i < moduleCount; ++i) coils += coilCounts ? coilCounts[i] : 0;
  // The sum is 64 bits wide so that this check sees an overflow. On failure no drive record and no
  // cycle time has been changed.
  if (coils > 0xFFFFFFFFull || !store.Size(moduleCount, uint32_t(coils), cycleTimeUs)) return false;
  store.registry = registry;
  store.coilModel = model;
  CoilLoadModel::SetCycleTime(cycleFrequencyHz);
  uint64_t next = 0;
  for (uint32_t i = 0; i < moduleCount; ++i) {
    const uint16_t k = coilCounts ? coilCounts[i] : 0;
    store.coilCounts[i] = uint8_t(k);
    if (DriveRecord* drive = driveRecords ? driveRecords[i] : nullptr) {
      drive->coilCount = k;
      drive->statusWord = &store.statusWords[i];
      drive->actualCurrents = store.actualCounts + next;
      drive->controlWord = &store.controlWords[i];
      drive->setValues = reinterpret_cast<uint16_t*>(store.setCounts + next);
    }
    ModuleSimRecord& record = store.records[i];
    record.store = &store;
    record.loadPercent = store.loadPercent + next;
    record.previousActualCounts = store.previousActualCounts + next;
    record.coilPower = store.coilPower + next;
    record.load = store.load + next;
    record.moduleIndex = uint16_t(i);
    // Advances for modules without a drive too, which keeps the slices in step: counts 15, 10 and
    // 15 start at 0, 15 and 25.
    next += k;
  }
  return true;
}

}  // namespace QbIoKyr::Core::Simulation
