// The per-index records that the parameter sets compute for the control
// stages, and the parameter values each set holds.
//
// A record is scaled to one group's cycle time; every controller group keeps
// one array per record kind, indexed by the parameter-set index (filter
// records by the filter record index). The Fill functions are the maths from
// parameters to record: free functions over plain values, run by the sets in
// the configuration context. Fields a mode or type does not write keep their
// content, so a fill starts from the record as it stands. Units: positions
// mm, velocities mm/s, forces N, times s, frequencies Hz, cycle times ns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movercontrol/FilterDesign.h"
#include "qb/QbMotion.h"

namespace QbIoKyr::MoverControllerCore {

// --- general --------------------------------------------------------------------

struct GeneralParameters {
  double ForceLimit = 0.0;
  double EmergencyRamp = 10000.0;        // mm/s²
  double EmergencyTimeout = 0.5;         // s
  double StandstillSwitchTime = 0.1;     // s
  double FixedReference = 1000.0;        // not writable
  double DiDtPerCycle = 2.0;             // A per cycle in position mode
  uint32_t StandstillSwitchMode = 2;
  uint32_t InterpolatorType = 2;
  uint32_t OperationMode = 8;
  uint8_t ForceLimitEnable = 0;
};

struct GeneralParameterRecord {
  uint32_t StandstillSwitchCycles;
  double CycleTime;
  double CycleFrequency;
  double EmergencyTimeoutCycles;
  double Reserved;
  double EmergencyRampTerm;
  double EmergencyRampPerCycle;
  double FixedReference;
  double HalfFixedReference;
  double StandstillSwitchStep;
  double ForceLimit;
  double DiDtPerCycle;
  uint32_t StandstillSwitchMode;
  uint32_t InterpolatorType;
  uint32_t OperationMode;
  uint8_t EmergencyStopEnabled;
  uint8_t ForceLimitEnable;
};
static_assert(offsetof(GeneralParameterRecord, CycleTime) == 8);
static_assert(offsetof(GeneralParameterRecord, DiDtPerCycle) == 88);
static_assert(offsetof(GeneralParameterRecord, OperationMode) == 104);
static_assert(offsetof(GeneralParameterRecord, ForceLimitEnable) == 109);
static_assert(sizeof(GeneralParameterRecord) == 112);

// --- encoder ----------------------------------------------------------------------

struct EncoderParameters {
  double PositionLowPassFilter = 500.0;    // Hz
  double VelocityFilterBandwidth = 160.0;  // Hz
  double CorrectionFactor = 0.25;
  double CommutationErrorVelocity = 1000.0;  // mm/s
  uint32_t VelocityFeedbackMode = 2;
  uint32_t PositionFeedbackMode = 2;
  uint32_t EncoderObjectId = 0;
};

struct EncoderParameterRecord {
  FilterCoefficients VelocityFilter;
  FilterCoefficients PositionFilter;
  FilterCoefficients SpareFilter1;
  FilterCoefficients VelocityFilter2;
  FilterCoefficients SpareFilter2;
  IEncoderExtension* EncoderObject;  // no reference of its own: the set holds it
  uint64_t CommutationErrorCycles;
  uint32_t VelocityFeedbackMode;
  uint32_t PositionFeedbackMode;
  double CycleTime;
  double CycleFrequency;
  double CommutationErrorVelocity;
  double ObserverCorrection;
  double ObserverGain2;
  double ObserverGain1;
};
static_assert(offsetof(EncoderParameterRecord, EncoderObject) == 240);
static_assert(offsetof(EncoderParameterRecord, VelocityFeedbackMode) == 256);
static_assert(offsetof(EncoderParameterRecord, CycleTime) == 264);
static_assert(sizeof(EncoderParameterRecord) == 312);

// --- position ---------------------------------------------------------------------

struct PositionParameters {
  double Kp = 0.03;
  double FixedGain = 1.0;  // not writable
  double KpStandstill = 0.02;
  double StandstillControlKp = 0.006;
  double StandstillControlKd = 0.4;
  double StandstillControlM = 0.07;
  double SwitchingBoundary = 0.0;  // mm
  double LoopFilterFrequency = 75.0;  // Hz
  double InpositionTn = 0.05;         // s
  uint32_t PositionControlType = 2;
};

struct PositionParameterRecord {
  FilterCoefficients LoopFilter;
  double CycleTime;
  double CycleFrequency;
  double KpPerCycle;
  double KpStandstillPerCycle;
  double TnCycles;
  double KpOverTn;
  double FixedGain;
  double SwitchingBoundary;
  double StandstillKp;
  double StandstillKd;
  double StandstillM;
  uint32_t PositionControlType;
  uint8_t StandstillControlActive;
};
static_assert(offsetof(PositionParameterRecord, CycleTime) == 48);
static_assert(offsetof(PositionParameterRecord, PositionControlType) == 136);
static_assert(sizeof(PositionParameterRecord) == 144);

// --- velocity ---------------------------------------------------------------------

struct VelocityParameters {
  double Kp = 120.9;
  double KpStandstill = 80.0;
  double Tn = 0.05;            // s
  double TnStandstill = 0.05;  // s
  double Kd = 0.0;
  double KdStandstill = 0.0;
  double MaxVelocity = 4200.0;  // mm/s
  uint32_t VelocityControlType = 2;
  uint8_t IntegratorOption1 = 0;
  uint8_t IntegratorOption2 = 0;
  uint8_t IntegratorOption3 = 0;
};

struct VelocityParameterRecord {
  double CycleTime;
  double CycleFrequency;
  double Kp;
  double KpInverse;
  double KpStandstill;
  double Kd;
  double KdStandstill;
  double IntegralGain;
  double IntegralGainInverse;
  double IntegralGainStandstill;
  double IntegralGainStandstillInverse;
  double MaxVelocity;
  uint32_t VelocityControlType;
  uint8_t IntegratorOption1;
  uint8_t IntegratorOption2;
  uint8_t IntegratorOption3;
  uint8_t DerivativeActive;
};
static_assert(offsetof(VelocityParameterRecord, VelocityControlType) == 96);
static_assert(offsetof(VelocityParameterRecord, DerivativeActive) == 103);
static_assert(sizeof(VelocityParameterRecord) == 104);

// --- filter -----------------------------------------------------------------------

struct FilterParameterRecord {
  FilterCoefficients Coefficients;
  double CycleTime;
  double CycleFrequency;
};
static_assert(sizeof(FilterParameterRecord) == 64);

// --- feed-forward -----------------------------------------------------------------

struct FeedForwardParameters {
  double KpAccFFT = 0.5;
  double FrictionCompensation = 0.0;
  double Mover1DetectionMinMovement = 0.1;  // mm
  double Mover1DetectionFilter = 250.0;     // Hz
  double Mover1DetectionForceRamp = 195.0;  // N/s
  double Mover1DetectionMaxForceLimitFactor = 1.0;
  double Mover1DetectionStandstillVelocityLimit = 15.0;  // mm/s
  double Mover1DetectionStandstillSwitchTime = 0.015;    // s
  double Mover1DetectionTimeout = 2.0;                   // s
  double FixedFrictionOffset = 0.0;                      // not writable
  double OpenLoopMoveCurrent = 23.0;                     // A
  double PhaseAdvance = 3.0;                             // cycles
  double CommutationFilter = 0.0;                        // Hz
  uint32_t FeedForwardType = 1;
  uint8_t Mover1DetectionFlag = 0;
  uint32_t FeedForwardObjectId = 0;
};

struct FeedForwardParameterRecord {
  FilterCoefficients CommutationFilter;
  FilterCoefficients Mover1DetectionFilter;
  uint32_t Mover1DetectionTimeoutCycles;
  uint32_t Mover1DetectionStandstillCycles;
  IFeedForwardExtension* FeedForwardObject;  // no reference of its own: the set holds it
  double CycleTime;
  double CycleFrequency;
  double PhaseAdvanceTime;
  double KpAcc;
  double FrictionOffset;
  double FrictionCompensation;
  double FrictionThreshold;
  double OpenLoopMoveCurrent;
  double Mover1DetectionStandstillVelocity;
  double Mover1DetectionMinMovement;
  double Mover1DetectionForceStep;
  double Mover1DetectionMaxForceFactor;
  uint32_t FeedForwardType;
  uint8_t Mover1DetectionFlag;
};
static_assert(offsetof(FeedForwardParameterRecord, Mover1DetectionTimeoutCycles) == 96);
static_assert(offsetof(FeedForwardParameterRecord, FeedForwardObject) == 104);
static_assert(offsetof(FeedForwardParameterRecord, FeedForwardType) == 208);
static_assert(sizeof(FeedForwardParameterRecord) == 216);

// --- the fills --------------------------------------------------------------------
// Each answers 0, or 0x98110706 for a cycle time of 0 with the record left as
// it was. T = ns / 1e9 and CycleFrequency = 1e9 / ns.

QbResult FillGeneralRecord(GeneralParameterRecord& r, const GeneralParameters& p, uint64_t cycleTime_ns);

// What the encoder fill found: the velocity bandwidth it had to lower to
// 1 / (2 pi T) in modes 2 and 3 (the caller stores it back into the
// parameters and reports it), or 0 when it did not.
struct EncoderFillNote {
  double LoweredBandwidth;
};
QbResult FillEncoderRecord(EncoderParameterRecord& r, const EncoderParameters& p, IEncoderExtension* bound,
                           uint64_t cycleTime_ns, EncoderFillNote* note);

QbResult FillPositionRecord(PositionParameterRecord& r, const PositionParameters& p, uint64_t cycleTime_ns);
QbResult FillVelocityRecord(VelocityParameterRecord& r, const VelocityParameters& p, uint64_t cycleTime_ns);
QbResult FillFilterRecord(FilterParameterRecord& r, const FilterDesignInput& p, uint64_t cycleTime_ns);
QbResult FillFeedForwardRecord(FeedForwardParameterRecord& r, const FeedForwardParameters& p,
                               IFeedForwardExtension* bound, uint64_t cycleTime_ns);

// The records a group holds before any container fills them.
GeneralParameterRecord InitialGeneralRecord();
EncoderParameterRecord InitialEncoderRecord();
PositionParameterRecord InitialPositionRecord();
VelocityParameterRecord InitialVelocityRecord();
FilterParameterRecord InitialFilterRecord();
FeedForwardParameterRecord InitialFeedForwardRecord();

}  // namespace QbIoKyr::MoverControllerCore
