// The records the simulation engine's mover dynamics works on: the
// parameter record per module type, the parameters chosen by the unit's
// MoverType and MagnetPlateType, the path radius at the entry of a curve
// module, and the load record a loading simulation fills.
#pragma once

#include <cstdint>

#include "framework/util/OrderedMap.h"

namespace QbIoKyr::Core::Simulation {

class SimulationEngine;

// P[0] velocity threshold, P[1] its reciprocal, P[2] friction, P[3] viscous
// factor, P[4] force constant x 1000, P[5] its reciprocal.
struct SimulationParameterRecord {
  double p[6];
};

class SimulationParameters {
 public:
  // The reciprocal that stands in for 1 / (K x 1000) when K is 0.
  static constexpr double kNoForceReciprocal = 1e-6;
  static constexpr double kDefaultMoverMass = 0.35;

  SimulationParameters() = default;
  SimulationParameters(const SimulationParameters&) = delete;
  SimulationParameters& operator=(const SimulationParameters&) = delete;

  // Force constant K by MagnetPlateType; 0.0 for a code outside the table.
  static double ForceConstant(uint32_t magnetPlateType);

  // Fills the records of module types 2, 3, 14 (straight), 4 and 5 (curve)
  // and the mover's mass, inertia and lever for a known MoverType (0, 1,
  // 2, 4, 5); for any other the map stays empty and mass, inertia and
  // lever keep their construction values. What was held before goes.
  void Build(uint32_t moverType, uint32_t magnetPlateType);

  // The record of a module type; null when the map has none.
  const SimulationParameterRecord* Find(uint32_t moduleType) const {
    auto at = records.Find(moduleType);
    return at.IsEnd() ? nullptr : &at->value;
  }

  // Replaces this one's values and records with a copy of other's.
  void CopyFrom(const SimulationParameters& other);

  OrderedMap<uint32_t, SimulationParameterRecord> records;
  uint32_t moverType = 0;
  double moverMass = kDefaultMoverMass;
  double moverInertia = 0.0;
  double lever = 0.0;
};

// The path radius in mm at each whole mm from the entry of a curve module.
struct CurveRadiusTable {
  static constexpr uint32_t kEntries = 82;
  static constexpr double kLargest = 1.7976931348623157e308;

  // The radius at x mm by linear interpolation between whole mm: below 0
  // the lowest double, beyond the last entry the last entry. A position
  // that is not finite counts as straight (the largest double).
  double Interpolate(double x) const;

  double values[kEntries];
  double count;
};

// The radius table every engine holds.
const CurveRadiusTable& DefaultCurveRadiusTable();

// One load: mass in kg, centre-of-mass offset, nine further values (not
// used by the engine). A new record is all zero but for its engine.
struct LoadRecord {
  double mass = 0.0;
  double offset[3] = {};
  double values[9] = {};
  SimulationEngine* engine = nullptr;
  uint32_t index = 0;
};

}  // namespace QbIoKyr::Core::Simulation
