// SampledCurve: a fixed curve over the position on a module, given as a
// table of equidistant samples that the curve does not own (compiled-in
// constant data). Curves are made at start-up, never change after SetOffset
// and are read from any task; Evaluate changes nothing and allocates nothing.
#pragma once

#include <cstdint>

#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

class SampledCurve {
 public:
  static constexpr uint32_t kModeLinear = 1;  // any other mode takes the nearest sample

  // span = (count - 1) x step, 0 for fewer than one sample; start 0.
  SampledCurve(const double* samples, int32_t count, double step, uint32_t mode);

  // Operations in table order. Destroy ends the curve in place; its storage
  // belongs to whoever made it (the shared block of MakeSharedSampledCurve).
  virtual void Destroy();                                 // 0
  // y plus the curve's value at x inside [start, start + span], else y
  // (also for a NaN x).
  virtual double Evaluate(double x, double y) const;      // 1
  virtual void Reserved() {}                              // 2: no effect on this class

  void SetOffset(double start) { start_ = start; }

  const double* Samples() const { return samples_; }
  int32_t Count() const { return count_; }
  double Step() const { return step_; }
  uint32_t Mode() const { return mode_; }
  double Start() const { return start_; }
  double Span() const { return span_; }

 private:
  // Index of the sample at or below x's table position t, never past the last.
  int32_t SampleBelow(double t) const;

  const double* samples_;
  int32_t count_;
  double step_;
  uint32_t mode_;
  double start_ = 0.0;
  double span_;
};

// A new curve and its counts in one allocation. A failed allocation raises
// QB_EXC_OUTOFMEMORY.
SharedPtr<SampledCurve> MakeSharedSampledCurve(const double* samples, int32_t count, double step,
                                               uint32_t mode);

// What the module classes install to evaluate their correction curve: y
// plus the curve's value at x, y itself without a curve.
double EvaluateCorrectionCurve(const SampledCurve* curve, double x, double y);

}  // namespace QbIoKyr
