// The two primitives every stage of the controller core runs: the discrete
// filter step over a FilterCoefficients record (FilterDesign.h) and the
// switch ramp, a first-order weight between 0 and 1.
//
// Both are plain state; the coefficients are passed to each step and are not
// part of the filter. They run in the group cycles and never allocate, lock
// or wait. Each is a class whose only virtual operation is its destructor,
// so the state follows the table pointer in the order declared.
#pragma once

#include <cstdint>

#include "movercontrol/FilterDesign.h"

namespace QbIoKyr::MoverControllerCore {

// Outputs strictly inside +-kFilterSnap are stored as exactly 0, so that a
// decaying filter ends at 0 instead of running through denormals.
inline constexpr double kFilterSnap = 2e-12;

class DiscreteFilter {
 public:
  virtual ~DiscreteFilter() = default;

  // One sample: y = B0 x + B1 x1 + B2 x2 - A1 y1 - A2 y2, with as many terms
  // as the type uses (1: B0, A1; 2 and 3: B0, B1, A1; 4, 5, 7: all five).
  // Without coefficients, or for a type that is no filter (0, 6, above 7),
  // the input is answered and only X changes.
  double Step(double x, const FilterCoefficients* c);
  // All six values to 0.
  void Reset();

  double X = 0.0;   // current input
  double X1 = 0.0;  // past inputs
  double X2 = 0.0;
  double Y = 0.0;   // output
  double Y1 = 0.0;  // past outputs
  double Y2 = 0.0;
};
static_assert(sizeof(DiscreteFilter) == 7 * 8);

// The weight w moves towards the target (1 for Up, 0 for Down) as
// w := Target * B - A * w, a first-order lag with the time constant, and
// snaps to the target within kSwitchRampTolerance.
class SwitchRamp {
 public:
  virtual ~SwitchRamp() = default;

  // x times the weight after one step towards 1. The first rise of a ramp
  // built with its defaults (weight 1, target 1) starts from 0.
  double Up(double x);
  // x times the weight after one step towards 0.
  double Down(double x);
  // Weight and target back to 1, Started and Reached cleared.
  void Reset();
  // Store a positive sample time or time constant (s) and recompute; 0 and
  // negative values are ignored.
  void SetSampleTime(double T_s);
  void SetTimeConstant(double T_s);

  double SampleTime = 0.0;
  double Target = 1.0;
  double Weight = 1.0;
  double TimeConstant = 1.0;
  double B = 1.0;
  double A = 0.0;
  uint8_t Started = 0;
  uint8_t Reached = 0;

 private:
  void Recompute();
  void StepTowardsTarget();
};
static_assert(sizeof(SwitchRamp) == 8 + 6 * 8 + 8);

// 1 - 0.995 as doubles give it (0.0050000000000000044), not 0.005.
inline constexpr double kSwitchRampTolerance = 1.0 - 0.995;

}  // namespace QbIoKyr::MoverControllerCore
