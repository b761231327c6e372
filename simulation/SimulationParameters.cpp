/*
 * Turns mover type and magnet plate type codes into the numbers the mover dynamics needs, and
 * gives the path radius along a curve module. Build looks both codes up in constant tables and
 * writes one record per module type, CopyFrom carries a finished set over to another object, and
 * Interpolate reads the radius table independently of both.
 */
#include "simulation/SimulationParameters.h"

#include <cmath>

namespace QbIoKyr::Core::Simulation {

namespace {

struct MoverTypeValues {
  uint32_t moverType;
  double mass;
  double inertia;
  double lever;
  double straightFriction;
  double straightViscous;
  double curveFriction;
  double curveViscous;
};

constexpr MoverTypeValues kMoverTypes[] = {
    {0, 0.79, 1120.02, 33.615, 0.3, 0.000504, 0.78, 0.000624},
    {1, 0.414, 371.964, 26.442, 0.7, 0.0006, 1.0, 0.0008},
    {2, 0.595, 609.656, 32.615, 0.7, 0.0006, 1.0, 0.0009},
    {4, 0.52, 463.877, 30.032, 0.24, 0.000576, 1.26, 0.000912},
    {5, 0.664, 648.242, 33.636, 0.204, 0.000564, 0.72, 0.000984},
};

struct PlateForce {
  uint32_t plateType;
  double k;
};

// The codes have gaps, so the table is searched by value and not indexed.
constexpr PlateForce kForceConstants[] = {{0, 7.7},     {1, 5.4},     {2, 8.1},   {6263, 16.0},
                                          {6264, 11.8}, {6265, 10.0}, {8192, 7.0}};

constexpr uint32_t kStraightTypes[] = {2, 3, 14};
constexpr uint32_t kCurveTypes[] = {4, 5};

SimulationParameterRecord MakeRecord(double friction, double viscous, double force) {
  const double reciprocal = force == 0.0 ? SimulationParameters::kNoForceReciprocal : 1.0 / force;
  return {{10.0, 0.1, friction, viscous, force, reciprocal}};
}

}  // namespace

double SimulationParameters::ForceConstant(uint32_t magnetPlateType) {
  for (const PlateForce& entry : kForceConstants)
    if (entry.plateType == magnetPlateType) return entry.k;
  return 0.0;
}

// The records are cleared before the type is looked up, so an unknown type ends with an empty map.
// The mover values are then left as they were.
void SimulationParameters::Build(uint32_t type, uint32_t magnetPlateType) {
  records.Clear();
  const MoverTypeValues* values = nullptr;
  for (const MoverTypeValues& entry : kMoverTypes)
    if (entry.moverType == type) values = &entry;
  if (!values) return;
  moverType = type;
  moverMass = values->mass;
  moverInertia = values->inertia;
  lever = values->lever;
  const double k = ForceConstant(magnetPlateType);
  for (uint32_t moduleType : kStraightTypes)
    records.Insert(moduleType).node->value =
        MakeRecord(values->straightFriction, values->straightViscous, k * 1000.0);
  // Curve modules get 95 percent of the straight force constant: plate type 1 gives 5400 on
  // straight modules and 5130 on curves.
  for (uint32_t moduleType : kCurveTypes)
    records.Insert(moduleType).node->value = MakeRecord(values->curveFriction, values->curveViscous, 0.95 * k * 1000.0);
}

void SimulationParameters::CopyFrom(const SimulationParameters& other) {
  records.Clear();
  for (auto at = other.records.begin(); !at.IsEnd(); ++at) records.Insert(at->key).node->value = at->value;
  moverType = other.moverType;
  moverMass = other.moverMass;
  moverInertia = other.moverInertia;
  lever = other.lever;
}

namespace {

// The last figure, 82.0, fills the count member and is not a radius. Interpolate takes its bounds
// from kEntries, so both must follow a change in the number of values.
constexpr CurveRadiusTable kRadii{
    {909090.9396, 294117.6449, 128205.1284, 67114.0939,  40322.58056, 25706.94085, 17667.8444,  12658.22762,
     9416.195448, 7225.433019, 5675.368008, 4555.807288, 3725.780524, 3089.277604, 2600.100405, 2212.874298,
     1904.030295, 1653.704431, 1448.215685, 1278.432432, 1136.218198, 1016.550204, 914.7211878, 827.5794231,
     752.523072,  687.4788924, 630.7848867, 581.0656036, 537.3915356, 498.7467498, 464.4390482, 433.8443276,
     406.5121404, 382.0042184, 359.9134931, 340.0108185, 321.9581616, 305.6243744, 290.7494395, 277.2003415,
     264.8345685, 253.5218386, 243.1675249, 233.6483046, 224.9167032, 216.8926586, 209.4894269, 202.6702164,
     196.3888955, 190.5860501, 185.2311578, 180.2803884, 175.7169477, 171.4989735, 167.5983386, 164.0092859,
     160.6951916, 157.6392248, 154.8336187, 152.2484594, 149.8844811, 147.7206163, 145.7406603, 143.9447655,
     142.3172457, 140.8425554, 139.5258879, 138.3444406, 137.3013433, 136.3802622, 135.5803487, 134.8907724,
     134.3066997, 133.8169712, 133.4199379, 133.1000455, 132.8564564, 132.6796577, 132.5536682, 132.4780629,
     132.4366995, 132.4207621},
    82.0};

}  // namespace

const CurveRadiusTable& DefaultCurveRadiusTable() { return kRadii; }

// At x = 10.5 the result lies halfway between entries 10 and 11, about 5115.59.
double CurveRadiusTable::Interpolate(double x) const {
  if (!std::isfinite(x)) return kLargest;
  // The result is negative, but StepMover squares the angular velocity, so its sign has no effect
  // there.
  if (x < 0.0) return -kLargest;
  const uint32_t last = kEntries - 1;
  if (x > double(kEntries)) return values[last];
  // The checks above keep x within 0 to 82, which makes the conversion to unsigned well defined.
  const uint32_t k = uint32_t(x);  // 0 .. 82
  // Both indices are held at the last entry, so from 81 mm on a and b are equal and the radius
  // stays constant.
  const double a = values[k >= kEntries ? last : k];
  const double b = values[k + 1 >= kEntries ? last : k + 1];
  return (x - double(k)) * (b - a) + a;
}

}  // namespace QbIoKyr::Core::Simulation
