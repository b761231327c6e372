// The maths of the tuning assistant's current-pulse test, as functions over
// plain records: the pulse schedule (cycle counts of pulse, pause,
// counter-pulse and pause), the correlation tables and window, the spectrum
// step over a recorded window of accelerations, and the mass and friction
// identification from the recorded positions.
//
// Nothing here allocates or locks; the arrays are the caller's (the tuning
// assistant keeps them in the object). The schedule is built in the
// configuration context, the tables, the spectrum step and the
// identification run there too; only the recording (in the assistant) runs
// in the drive's task. Times in s, cycle times in ns, frequencies in Hz;
// positions and their derivatives in the mover's units (per s, per s²).
#pragma once

#include <cstdint>

namespace QbIoKyr {

inline constexpr uint32_t kTuningStoreSamples = 4904;   // indexes 0-4903
inline constexpr uint32_t kTuningWindowSamples = 1000;  // tables, window, response work area
inline constexpr uint32_t kTuningFrequencies = 55;      // 60, 70, ..., 600 Hz
inline constexpr double kDefaultPulseTime = 0.01;       // s
inline constexpr double kCounterPulseFactor = -0.6666;

// One recorded cycle: the measured value, its velocity and acceleration.
struct TuningSample {
  double Value;
  double Velocity;
  double Acceleration;
};

// One entry of the response work area.
struct ResponseWork {
  double Forward;   // forward low-pass
  double Backward;  // backward low-pass (forward and backward: zero phase)
  double Residual;
};

// Cycle counts from the start of the test. The pulse runs for k up to C1,
// the pause up to C3, the counter-pulse up to C4, the second pause up to
// C6; samples are recorded for k up to C5. All counts 0 for a cycle time 0.
struct PulseSchedule {
  uint32_t CycleTimeNs;
  double CycleFrequency;  // fc = 1e9 / N, 0 for N = 0
  double PulseTime;       // T in s, 0 taken as 0.01
  uint32_t P;             // pulse length
  uint32_t C1, C2, C3, C4, C5, C6;
  uint32_t W;  // response window, 125 ms
  uint32_t D;  // 0.75 ms
  uint32_t E;  // 40 ms
  double Amplitude;     // A, the pulse current
  double LowPassA;      // 50 Hz first-order low-pass y = b x - a y1
  double LowPassB;
  double Scale;         // 1 / (55 W), 0 for W = 0
};

// The pulse amplitude: reserved1 when it is 1-13, else -8 for types 2 and 3
// and 8 for the others.
double PulseAmplitude(uint32_t type, int32_t reserved1);

PulseSchedule MakePulseSchedule(uint32_t cycleTimeNs, uint32_t type, int32_t reserved1, double pulseTime);

// Whether the fixed arrays hold a test of this schedule: a response window
// of at most 1000 samples and c5 + 1 recorded samples within the store.
bool ScheduleFits(const PulseSchedule& s);

// For each window sample i < w (at most 1000) and frequency f_j: sin and
// cos of i 2 pi f_j N / 1e9, sample by sample (index i x 55 + j); and the
// window: a raised-cosine ramp over the first R = int(0.0075 fc) samples,
// 1.0 in the middle, the mirrored ramp over the last R.
void BuildCorrelationTables(uint32_t cycleTimeNs, uint32_t w, double* sine, double* cosine, double* window);

// Mean acceleration of the pulse: (acc[1] + ... + acc[P - 1]) / P; 0 for P 0.
double MeanPulseAcceleration(const TuningSample* store, uint32_t p);

// The arrays a spectrum step fills.
struct SpectrumArrays {
  ResponseWork* Work;  // w entries
  double* SineSums;    // 55
  double* CosineSums;  // 55
  double* Amplitudes;  // 55
};

// The response part of a spectrum step over store[start .. start + w - 1]:
// zero-phase low-pass, residual less its mean (sum over w - 1 residuals
// divided by w - p; no division when w equals p), windowed correlation with
// the tables, amplitude = (|sine sum| + |cosine sum|) x scale. Answers the
// sum of the 55 amplitudes. The caller checks that the window lies within
// the store and the tables (w <= 1000).
double SpectrumStep(const TuningSample* store, uint32_t start, const PulseSchedule& s, const double* sine,
                    const double* cosine, const double* window, const SpectrumArrays& out);

// Mass identification from the recorded values p[i]. Codes 1-7 of the
// failures it found (event 5014) in the order found; code 1 (the samples lie
// beyond the store) ends it without reading a sample.
struct MassIdentification {
  uint32_t CodeCount;
  uint32_t Codes[7];
  double PulseAcceleration;  // g
  double Deceleration;       // rd
  double Mass;
  double FrictionCurrent;
};
MassIdentification IdentifyMass(const TuningSample* store, const PulseSchedule& s, double scaling);

}  // namespace QbIoKyr
