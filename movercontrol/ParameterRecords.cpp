/*
 * Converts plain parameter values into the cycle counts, per-cycle steps, gains and filter
 * coefficients of the records. Each fill refuses a zero cycle time before it touches the record,
 * then derives T and the frequency from the same nanosecond count and scales the values with them.
 * DesignLowPass and DesignDiscreteFilter supply the filter coefficients. Nothing is kept between
 * calls, so a result depends on the arguments and, where a branch skips a field, on what the
 * record held before. The Initial functions build the content for a record that has not been
 * filled yet, with a cycle time of 0.
 */
#include "movercontrol/ParameterRecords.h"

#include <cmath>
#include <numbers>

namespace QbIoKyr::MoverControllerCore {

namespace {

// Compared strictly, so a count of exactly 4294967295 already counts as too large.
constexpr double kU32Max = 4294967295.0;

double SecondsOf(uint64_t ns) { return static_cast<double>(ns) / 1e9; }
double FrequencyOf(uint64_t ns) { return 1e9 / static_cast<double>(ns); }

// A count of cycles truncated toward zero; 0 for what a u32 cannot hold.
uint32_t TruncatedCycles(double cycles) {
  // Both tests are negated so that NaN, which fails every ordered comparison, also ends in 0. A
  // count of 6.67 becomes 6, and 0.4 becomes 0.
  if (!(cycles > 0.0) || !(cycles < kU32Max)) return 0;
  return static_cast<uint32_t>(cycles);
}

double InverseOrZero(double v) { return v != 0.0 ? 1.0 / v : 0.0; }

}  // namespace

QbResult FillGeneralRecord(GeneralParameterRecord& r, const GeneralParameters& p, uint64_t ns) {
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  const double T = SecondsOf(ns);
  r.CycleTime = T;
  r.CycleFrequency = FrequencyOf(ns);
  if (p.StandstillSwitchTime > 0.0) {
    // With the default 0.1 s and a cycle of 250000 ns the frequency is 4000 Hz, which gives 400
    // cycles and a step of 0.0025. The range test must come before the cast, because converting a
    // double that does not fit a uint32_t is undefined behaviour.
    const double product = p.StandstillSwitchTime * r.CycleFrequency;
    if (product > 0.0 && product < kU32Max) {
      r.StandstillSwitchCycles = static_cast<uint32_t>(product);
      // 1 / N; 0 when the switch time is shorter than one cycle.
      r.StandstillSwitchStep = r.StandstillSwitchCycles != 0 ? 1.0 / r.StandstillSwitchCycles : 0.0;
    } else {
      r.StandstillSwitchCycles = 0;
    }
  } else {
    r.StandstillSwitchCycles = 0;
  }
  // Stays a double and keeps its fraction, unlike the standstill count above.
  r.EmergencyTimeoutCycles = p.EmergencyTimeout * r.CycleFrequency;
  r.Reserved = 0.0;
  // At 250000 ns a ramp of 10000 mm/s² gives 0.00625 here and a velocity change of 2.5 mm/s per
  // cycle in the next field.
  r.EmergencyRampTerm = 10.0 * p.EmergencyRamp * T * T;
  r.EmergencyRampPerCycle = p.EmergencyRamp * T;
  r.FixedReference = p.FixedReference;
  r.HalfFixedReference = p.FixedReference / 2.0;
  r.ForceLimit = p.ForceLimit;
  // A value outside 0.01 to 2.0 is replaced by 2.0, not moved to the nearer bound, so 0 gives the
  // largest step.
  r.DiDtPerCycle = (p.DiDtPerCycle >= 0.01 && p.DiDtPerCycle <= 2.0) ? p.DiDtPerCycle : 2.0;
  r.StandstillSwitchMode = p.StandstillSwitchMode;
  r.InterpolatorType = p.InterpolatorType;
  r.OperationMode = p.OperationMode;
  // Both scaled values must be nonzero: a zero ramp or a zero timeout switches the emergency stop
  // off.
  r.EmergencyStopEnabled = (r.EmergencyRampPerCycle != 0.0 && r.EmergencyTimeoutCycles != 0.0) ? 1 : 0;
  r.ForceLimitEnable = p.ForceLimitEnable;
  return QB_OK;
}

QbResult FillEncoderRecord(EncoderParameterRecord& r, const EncoderParameters& p, IEncoderExtension* bound,
                           uint64_t ns, EncoderFillNote* note) {
  // Cleared before the cycle time check, so the caller reads no stale bandwidth even when the fill
  // is refused.
  if (note) note->LoweredBandwidth = 0.0;
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  const double T = SecondsOf(ns);
  r.CycleTime = T;
  r.CycleFrequency = FrequencyOf(ns);
  r.PositionFeedbackMode = p.PositionFeedbackMode;
  r.VelocityFeedbackMode = p.VelocityFeedbackMode;
  r.PositionFilter = DesignLowPass(kFilterLowPass1, p.PositionLowPassFilter, 0.0, T);
  const uint32_t mode = p.VelocityFeedbackMode;
  if (mode == 1) {
    r.VelocityFilter = DesignLowPass(kFilterLowPass1, p.VelocityFilterBandwidth, 0.0, T);
  } else if (mode == 2 || mode == 3) {
    // Designed from the requested bandwidth, before the limit below can lower it.
    if (mode == 3) r.VelocityFilter2 = DesignLowPass(kFilterLowPass1, p.VelocityFilterBandwidth + 80.0, 0.0, T);
    // The observer needs a bandwidth below 1 / (2 pi T).
    double bw = p.VelocityFilterBandwidth;
    // At 250000 ns the limit is about 636.6 Hz, so the default of 160 Hz passes unchanged.
    const double limit = 1.0 / (2.0 * std::numbers::pi * T);
    if (bw > limit) {
      bw = limit;
      if (note) note->LoweredBandwidth = limit;
    }
    r.ObserverCorrection = p.CorrectionFactor * 1000.0 * T;
    const double w = 2.0 * std::numbers::pi * bw;
    r.ObserverGain2 = w * w * T;
    // At the bandwidth limit w equals 1 / T and this gain is just 1 / T, so for a positive
    // bandwidth the cap only catches rounding.
    if (T * r.ObserverGain2 > 1.0) r.ObserverGain2 = 1.0 / T;
    // 2 pi x 1.414 = 8.884424024351935
    r.ObserverGain1 = 2.0 * std::numbers::pi * 1.414 * bw;
    // This cap does take effect below the bandwidth limit, because of the factor 1.414: at 250000
    // ns from about 450 Hz upwards.
    if (T * r.ObserverGain1 > 1.0) r.ObserverGain1 = 1.0 / T;
    r.VelocityFilter = DesignLowPass(kFilterLowPass1, bw, 0.0, T);
  }
  // A bound object is used only while an object id is configured; an id of 0 detaches it from the
  // record.
  r.EncoderObject = p.EncoderObjectId != 0 ? bound : nullptr;
  const double v = p.CommutationErrorVelocity;
  r.CommutationErrorVelocity = v > 0.0 ? v : 0.0;
  // The window is 2 ms in whole cycles: at 300000 ns, 6.67 becomes 6. A velocity limit that is not
  // positive sets both fields to 0.
  r.CommutationErrorCycles = v > 0.0 ? TruncatedCycles(0.002 / T) : 0;
  return QB_OK;
}

QbResult FillPositionRecord(PositionParameterRecord& r, const PositionParameters& p, uint64_t ns) {
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  const double T = SecondsOf(ns);
  r.CycleTime = T;
  r.CycleFrequency = FrequencyOf(ns);
  r.PositionControlType = p.PositionControlType;
  r.FixedGain = p.FixedGain;
  r.LoopFilter = DesignLowPass(kFilterLowPass1, p.LoopFilterFrequency, 0.0, T);
  r.SwitchingBoundary = p.SwitchingBoundary;
  // At 250000 ns the defaults give 0.03 / T = 120 here and 200 cycles for TnCycles. T cancels in
  // their quotient, so KpOverTn is 0.6 at any cycle time.
  r.KpPerCycle = p.Kp / T;
  r.KpStandstillPerCycle = p.KpStandstill / T;
  r.TnCycles = p.InpositionTn / T;
  // Kp / Tn; no integral action without an integral time.
  r.KpOverTn = p.InpositionTn != 0.0 ? r.KpPerCycle / r.TnCycles : 0.0;
  // Only type 4 writes the three standstill values. For other types they may hold older content,
  // so the flag has to be read before they are used.
  r.StandstillControlActive = p.PositionControlType == 4 ? 1 : 0;
  if (r.StandstillControlActive) {
    r.StandstillKp = p.StandstillControlKp / (T * T);
    r.StandstillKd = p.StandstillControlKd / T;
    r.StandstillM = p.StandstillControlM * T;
  }
  return QB_OK;
}

QbResult FillVelocityRecord(VelocityParameterRecord& r, const VelocityParameters& p, uint64_t ns) {
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  const double T = SecondsOf(ns);
  r.CycleTime = T;
  r.CycleFrequency = FrequencyOf(ns);
  const uint32_t type = p.VelocityControlType;
  r.VelocityControlType = type;
  r.IntegratorOption1 = p.IntegratorOption1;
  r.IntegratorOption2 = p.IntegratorOption2;
  r.IntegratorOption3 = p.IntegratorOption3;
  r.MaxVelocity = p.MaxVelocity;
  // For other types the gains are zeroed explicitly, because the record may still carry those of
  // an earlier type 1 or 2. The limits and options above are copied for every type.
  if (type != 1 && type != 2) {
    r.Kp = r.KpInverse = r.KpStandstill = r.Kd = r.KdStandstill = 0.0;
    r.IntegralGain = r.IntegralGainInverse = r.IntegralGainStandstill = r.IntegralGainStandstillInverse = 0.0;
    r.DerivativeActive = 0;
    return QB_OK;
  }
  // Type 2 has its own standstill gains; type 1 reuses the motion values for standstill.
  const bool separate = type == 2;
  // The parameter units are 1000 times the record's.
  r.Kp = p.Kp * 0.001;
  r.KpInverse = InverseOrZero(r.Kp);
  r.KpStandstill = (separate ? p.KpStandstill : p.Kp) * 0.001;
  // The derivative gain is divided by T, so it grows as the cycle gets shorter.
  r.Kd = p.Kd * 0.001 / T;
  r.KdStandstill = (separate ? p.KdStandstill : p.Kd) * 0.001 / T;
  // Kp T / Tn, with the motion Kp for both; 0 without integral time or gain.
  auto integral = [&](double tn) { return (tn != 0.0 && r.Kp != 0.0) ? r.Kp * T / tn : 0.0; };
  // With the defaults at 250000 ns this is 0.1209 * 0.00025 / 0.05 = 0.0006045. A zero result also
  // gives an inverse of 0 instead of a division by zero.
  r.IntegralGain = integral(p.Tn);
  r.IntegralGainInverse = InverseOrZero(r.IntegralGain);
  r.IntegralGainStandstill = integral(separate ? p.TnStandstill : p.Tn);
  r.IntegralGainStandstillInverse = InverseOrZero(r.IntegralGainStandstill);
  r.DerivativeActive = (r.Kd != 0.0 || r.KdStandstill != 0.0) ? 1 : 0;
  return QB_OK;
}

QbResult FillFilterRecord(FilterParameterRecord& r, const FilterDesignInput& p, uint64_t ns) {
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  r.CycleTime = SecondsOf(ns);
  r.CycleFrequency = FrequencyOf(ns);
  DesignDiscreteFilter(r.Coefficients, p, r.CycleTime);
  return QB_OK;
}

QbResult FillFeedForwardRecord(FeedForwardParameterRecord& r, const FeedForwardParameters& p,
                               IFeedForwardExtension* bound, uint64_t ns) {
  if (ns == 0) return QB_DEV_INVALIDVALUE;
  const double T = SecondsOf(ns);
  r.CycleTime = T;
  r.CycleFrequency = FrequencyOf(ns);
  r.CommutationFilter = DesignLowPass(kFilterLowPass1, p.CommutationFilter, 0.0, T);
  r.PhaseAdvanceTime = p.PhaseAdvance * T;
  r.KpAcc = p.KpAccFFT * 0.001;
  // Cleared before the switch so that only types 1 and 3 end up with friction values, whatever the
  // record held.
  r.FrictionOffset = 0.0;
  r.FrictionCompensation = 0.0;
  r.FeedForwardType = p.FeedForwardType;
  switch (p.FeedForwardType) {
    case 1:
    case 3:
      r.FrictionOffset = p.FixedFrictionOffset;
      r.FrictionCompensation = p.FrictionCompensation;
      r.FrictionThreshold = 0.01;
      break;
    case 2:
      r.OpenLoopMoveCurrent = p.OpenLoopMoveCurrent;
      break;
    default:
      r.OpenLoopMoveCurrent = 0.0;
      break;
  }
  // The default 2 s at 4000 Hz is 8000 cycles. A timeout too long for 32 bits becomes 0, not the
  // largest count.
  r.Mover1DetectionTimeoutCycles = TruncatedCycles(p.Mover1DetectionTimeout * r.CycleFrequency);
  r.Mover1DetectionStandstillCycles = TruncatedCycles(p.Mover1DetectionStandstillSwitchTime * r.CycleFrequency);
  r.Mover1DetectionStandstillVelocity = p.Mover1DetectionStandstillVelocityLimit;
  r.Mover1DetectionMinMovement = p.Mover1DetectionMinMovement;
  // N/s becomes N per cycle: 195 at 250000 ns is a step of 0.04875.
  r.Mover1DetectionForceStep = p.Mover1DetectionForceRamp * T;
  r.Mover1DetectionMaxForceFactor = p.Mover1DetectionMaxForceLimitFactor;
  r.Mover1DetectionFlag = p.Mover1DetectionFlag;
  r.Mover1DetectionFilter = DesignLowPass(kFilterLowPass2, p.Mover1DetectionFilter, 1.0, T);
  r.FeedForwardObject = p.FeedForwardObjectId != 0 ? bound : nullptr;
  return QB_OK;
}

// Repeats the mode defaults of GeneralParameters; everything else stays zero until a fill.
GeneralParameterRecord InitialGeneralRecord() {
  GeneralParameterRecord r{};
  r.StandstillSwitchMode = 2;
  r.InterpolatorType = 2;
  r.OperationMode = 8;
  return r;
}

// Every filter, the spare ones included, gets pass-through coefficients, since zeroed ones would
// be left by the initialisation. The error velocity is preset, but its cycle count stays 0 until a
// fill knows the cycle time.
EncoderParameterRecord InitialEncoderRecord() {
  EncoderParameterRecord r{};
  r.VelocityFilter = r.PositionFilter = r.SpareFilter1 = r.VelocityFilter2 = r.SpareFilter2 = PassThroughFilter();
  r.VelocityFeedbackMode = 2;
  r.PositionFeedbackMode = 2;
  r.CommutationErrorVelocity = 1000.0;
  return r;
}

PositionParameterRecord InitialPositionRecord() {
  PositionParameterRecord r{};
  r.LoopFilter = PassThroughFilter();
  return r;
}

VelocityParameterRecord InitialVelocityRecord() {
  VelocityParameterRecord r{};
  r.VelocityControlType = 2;
  return r;
}

FilterParameterRecord InitialFilterRecord() {
  FilterParameterRecord r{};
  r.Coefficients = PassThroughFilter();
  return r;
}

// FeedForwardType starts at 0 here, while the parameter default is 1, so the type takes effect
// with the first fill.
FeedForwardParameterRecord InitialFeedForwardRecord() {
  FeedForwardParameterRecord r{};
  r.CommutationFilter = PassThroughFilter();
  r.Mover1DetectionFilter = PassThroughFilter();
  return r;
}

}  // namespace QbIoKyr::MoverControllerCore
