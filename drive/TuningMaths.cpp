/*
 * Plans a current-pulse test in whole cycles, prepares the correlation tables for it and evaluates
 * the recorded samples. The PulseSchedule links the steps: its counts index the sample store and
 * its scale and filter factors serve the spectrum. ScheduleFits has to pass before a spectrum
 * step, which does no bounds checks of its own. The tables must be built with the schedule's cycle
 * time and W, since SpectrumStep walks them row by row in the same layout.
 */
#include "drive/TuningMaths.h"

#include <cmath>

#include "drive/ResonanceAnalysis.h"

namespace QbIoKyr {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultAmplitude = 8.0;
constexpr double kWindowTime = 0.125;     // s, W and the pauses
constexpr double kDelayTime = 0.00075;    // s, d
constexpr double kSettleTime = 0.04;      // s, e
constexpr double kRampTime = 0.0075;      // s, the window's ramps
constexpr double kPauseFactor = 12.5;     // pause = 12.5 T
constexpr double kLowPassHz = 50.0;

// Cuts off fractions; negative values and NaN fail the comparison and give 0.
uint32_t Count(double cycles) { return cycles > 0.0 ? static_cast<uint32_t>(cycles) : 0u; }

}  // namespace

// An accepted reserved1 also overrides the sign: type 2 with 5 gives +5, with 0 it gives -8.
double PulseAmplitude(uint32_t type, int32_t reserved1) {
  if (reserved1 >= 1 && reserved1 <= 13) return reserved1;
  return type == 2 || type == 3 ? -kDefaultAmplitude : kDefaultAmplitude;
}

PulseSchedule MakePulseSchedule(uint32_t cycleTimeNs, uint32_t type, int32_t reserved1, double pulseTime) {
  PulseSchedule s{};
  s.CycleTimeNs = cycleTimeNs;
  s.Amplitude = PulseAmplitude(type, reserved1);
  s.PulseTime = pulseTime == 0.0 ? kDefaultPulseTime : pulseTime;
  // Leaves before the division by the cycle time; amplitude and pulse time are already filled in.
  if (cycleTimeNs == 0) return s;  // all counts 0
  const double fc = 1e9 / cycleTimeNs;
  const double t = s.PulseTime;
  s.CycleFrequency = fc;
  // For 250000 ns and 0.01 s, fc is 4000: P = 40, C2 = C3 = 540, C4 = 580, C5 = C6 = 1080, W =
  // 500, D = 3, E = 160.
  s.P = Count(fc * t);
  s.C1 = s.P;
  s.C2 = s.C1 + Count(fc * kWindowTime);
  s.C3 = s.C1 + Count(kPauseFactor * t * fc);
  s.C4 = s.C3 + s.P;
  s.C5 = s.C4 + Count(fc * kWindowTime);
  s.C6 = s.C4 + Count(kPauseFactor * t * fc);
  s.W = Count(fc * kWindowTime);
  s.D = Count(fc * kDelayTime);
  s.E = Count(fc * kSettleTime);
  s.Scale = s.W ? 1.0 / (double(kTuningFrequencies) * s.W) : 0.0;
  // The pole of the low-pass, about 0.924 at 250000 ns. With A = -x and B = 1 - x a constant input
  // passes with gain 1.
  const double x = std::exp(-2.0 * kPi * kLowPassHz * cycleTimeNs / 1e9);
  s.LowPassA = -x;
  s.LowPassB = 1.0 - x;
  return s;
}

bool ScheduleFits(const PulseSchedule& s) {
  // Widened before adding 1, so a C5 of 0xFFFFFFFF cannot wrap to 0 and pass. A cycle of 125000 ns
  // gives W = 1000 and just fits; 100000 ns gives 1250 and does not.
  return s.W <= kTuningWindowSamples && uint64_t(s.C5) + 1 <= kTuningStoreSamples;
}

void BuildCorrelationTables(uint32_t cycleTimeNs, uint32_t w, double* sine, double* cosine, double* window) {
  if (w > kTuningWindowSamples) w = kTuningWindowSamples;
  const double step = 2.0 * kPi * cycleTimeNs / 1e9;
  for (uint32_t i = 0; i < w; ++i) {
    for (uint32_t j = 0; j < kTuningFrequencies; ++j) {
      const double phase = i * step * SpectrumFrequency(j);
      sine[i * kTuningFrequencies + j] = std::sin(phase);
      cosine[i * kTuningFrequencies + j] = std::cos(phase);
    }
    window[i] = 1.0;
  }
  const double fc = cycleTimeNs ? 1e9 / cycleTimeNs : 0.0;
  uint32_t ramp = Count(kRampTime * fc);
  // Keeps the two ramps from overlapping in a short window: for w = 41 each is cut to 20 and the
  // middle sample stays 1.0.
  if (2 * ramp > w) ramp = w / 2;
  for (uint32_t i = 0; i < ramp; ++i) {
    // Starts at 0 for i = 0, so the outermost samples carry no weight, and reaches 0.5 halfway up
    // the ramp.
    const double v = 0.5 - 0.5 * std::cos(i * kPi / ramp);
    window[i] = v;
    window[w - 1 - i] = v;
  }
}

double MeanPulseAcceleration(const TuningSample* store, uint32_t p) {
  if (p == 0) return 0.0;
  double sum = 0.0;
  for (uint32_t i = 1; i < p; ++i) sum += store[i].Acceleration;
  return sum / p;
}

double SpectrumStep(const TuningSample* store, uint32_t start, const PulseSchedule& s, const double* sine,
                    const double* cosine, const double* window, const SpectrumArrays& out) {
  const uint32_t w = s.W;
  const double a = s.LowPassA, b = s.LowPassB;
  const TuningSample* acc = store + start;
  ResponseWork* work = out.Work;
  if (w > 0) {
    // Forward low-pass from 0, backward pass from z[W] = 0 down to 1, z[0] = 0.
    work[0].Forward = 0.0;
    for (uint32_t n = 1; n < w; ++n) work[n].Forward = b * acc[n].Acceleration - a * work[n - 1].Forward;
    double later = 0.0;
    // The backward run cancels the delay of the forward one, so the subtraction below compares
    // values of the same instant.
    for (uint32_t n = w - 1; n >= 1; --n) {
      work[n].Backward = b * work[n].Forward - a * later;
      later = work[n].Backward;
    }
    work[0].Backward = 0.0;
    double sum = 0.0;
    for (uint32_t n = 0; n + 1 < w; ++n) {
      // Takes the slow part of the motion out and leaves the vibration for the correlation.
      work[n].Residual = acc[n].Acceleration - work[n].Backward;
      sum += work[n].Residual;
    }
    work[w - 1].Residual = 0.0;
    // The mean divides by W - P, not by the number of residuals.
    const double mean = w != s.P ? sum / (double(w) - double(s.P)) : 0.0;
    for (uint32_t n = 0; n + 1 < w; ++n) work[n].Residual -= mean;
  }
  double total = 0.0;
  for (uint32_t j = 0; j < kTuningFrequencies; ++j) {
    double sines = 0.0, cosines = 0.0;
    for (uint32_t n = 0; n < w; ++n) {
      const double r = work[n].Residual * window[n];
      sines += sine[n * kTuningFrequencies + j] * r;
      cosines += cosine[n * kTuningFrequencies + j] * r;
    }
    out.SineSums[j] = sines;
    out.CosineSums[j] = cosines;
    // Sum of magnitudes instead of a root of squares: sums of 3 and 4 count as 7, not 5, so the
    // value depends on the phase.
    out.Amplitudes[j] = (std::fabs(sines) + std::fabs(cosines)) * s.Scale;
    total += out.Amplitudes[j];
  }
  return total;
}

MassIdentification IdentifyMass(const TuningSample* store, const PulseSchedule& s, double scaling) {
  MassIdentification m{};
  auto fail = [&m](uint32_t code) { m.Codes[m.CodeCount++] = code; };
  // 64-bit copies keep the bound check below from wrapping. Codes 2 to 6 do not stop the
  // calculation, so a mass may come with codes set.
  const uint64_t p = s.P, d = s.D, e = s.E;
  const double fc = s.CycleFrequency;
  // 1. Every sample read below lies at or before P + 2e + d.
  if (2 * e + p + d > kTuningStoreSamples - 1) {
    fail(1);
    return m;
  }
  auto x = [store](uint64_t i) { return store[i].Value; };
  // 2. The velocity at the end of the settling time.
  if (d == 0) {
    fail(3);
  } else if ((x(p + 2 * e + d) - x(p + 2 * e)) * fc / double(d) < 10.0) {
    fail(2);
  }
  // 3. The pulse acceleration from two spans of the pulse.
  double g = 0.0;
  if (p == 0) {
    fail(4);
  } else {
    // From rest, acceleration is 2 x / t²; the 2 sits in 0.002 and the second fc / P follows in g.
    // With fc = 4000, P = 40 and both spans 1, h is 0.2 and g is 20.
    const double h = fc * 0.002 / double(p);
    const double a1 = (x(p + d) - x(d + 1)) * h;
    const double a2 = (x(p) - x(1)) * h;
    g = fc / double(p) * (a1 + a2) * 0.5;
  }
  // 4. The deceleration after the pulse from two second differences.
  double r1 = 0.0, r2 = 0.0;
  if (e == 0) {
    fail(6);
  } else {
    const double q = fc / double(e);
    // Positive while the motion slows: positions 0, 10, 18 give 2 * 10 - 18 = 2.
    r1 = (2 * x(p + e) - (x(p + 2 * e) + x(p))) * 0.001 * q * q;
    r2 = (2 * x(p + d + e) - (x(p + 2 * e + d) + x(p + d))) * 0.001 * q * q;
    // One positive result is enough, and the negated form counts NaN as a failure.
    if (!(r1 > 0.0) && !(r2 > 0.0)) fail(5);
  }
  // 5. Mass and friction; rd + g of 0 would divide by zero.
  const double rd = (r1 + r2) / 2.0;
  m.PulseAcceleration = g;
  m.Deceleration = rd;
  if (g == 0.0 || scaling == 0.0 || rd + g == 0.0) {
    fail(7);
  } else {
    // The pulse has to accelerate the mass and overcome friction, hence rd + g. With scaling 10,
    // amplitude 8, g = 15 and rd = 5 the mass is 4 and the friction current 2.
    m.Mass = scaling * s.Amplitude / (rd + g);
    m.FrictionCurrent = m.Mass * rd / scaling;
  }
  return m;
}

}  // namespace QbIoKyr
