// Discrete filter design of the controller core: one routine turns a
// continuous description (a type and up to two frequency/damping pairs) and a
// sample time into the coefficients of a first- or second-order discrete
// filter, which DiscreteFilter::Step (DiscreteFilter.h) runs.
//
// Pure functions over plain records: they allocate nothing and may run in the
// configuration context or in a cycle alike. Frequencies in Hz, sample times
// in s.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr::MoverControllerCore {

// Filter types: 0 none, 1 first-order low-pass, 2 first-order high-pass,
// 3 first-order lead-lag, 4 second-order low-pass, 5 second-order high-pass,
// 6 none, 7 second-order pole-zero (a notch when the zero damping lies below
// the pole damping).
inline constexpr uint32_t kFilterNone = 0;
inline constexpr uint32_t kFilterLowPass1 = 1;
inline constexpr uint32_t kFilterHighPass1 = 2;
inline constexpr uint32_t kFilterLeadLag1 = 3;
inline constexpr uint32_t kFilterLowPass2 = 4;
inline constexpr uint32_t kFilterHighPass2 = 5;
inline constexpr uint32_t kFilterNone6 = 6;
inline constexpr uint32_t kFilterPoleZero2 = 7;

struct FilterDesignInput {
  double LowPassFrequency;   // Hz: the low-pass part or the poles
  double LowPassDamping;
  double HighPassFrequency;  // Hz: the high-pass part or the zeros
  double HighPassDamping;
  uint32_t FilterType;       // 0 to 7
};
static_assert(sizeof(FilterDesignInput) == 40);
static_assert(offsetof(FilterDesignInput, FilterType) == 32);

// y[k] = B0 x[k] + B1 x[k-1] + B2 x[k-2] - A1 y[k-1] - A2 y[k-2].
struct FilterCoefficients {
  uint32_t FilterType;
  double A1;
  double A2;
  double B0;
  double B1;
  double B2;
};
static_assert(sizeof(FilterCoefficients) == 48);
static_assert(offsetof(FilterCoefficients, A1) == 8);
static_assert(offsetof(FilterCoefficients, B2) == 40);

// The block that passes its input: type 4 with B0 = 1, the rest 0.
constexpr FilterCoefficients PassThroughFilter() { return FilterCoefficients{kFilterLowPass2, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// Writes the coefficients of `input` sampled every sampleTime_s. A type
// without a filter (0, 6, above 7), a value the type needs that is 0, or a
// sample time of 0 gives B0 = 1 and the rest 0: the filter passes its input.
void DesignDiscreteFilter(FilterCoefficients& out, const FilterDesignInput& input, double sampleTime_s);

// A design of one type with only the low-pass pair set (the common case of
// the parameter sets).
FilterCoefficients DesignLowPass(uint32_t type, double frequency_Hz, double damping, double sampleTime_s);

}  // namespace QbIoKyr::MoverControllerCore
