/*
 * Computes the drive's velocity command from the position error, once per cycle in ExecuteStep.
 * Parameter writes only store checked values; Derive turns them into the active filter pairs,
 * gains and standstill settings, on entering OP, after a hand-over, or on a changed value while in
 * OP. The step filters the error, then lets standstillState_ choose between the PI element (0),
 * the PI element with the settling element running alongside (1) and the settling element alone
 * (2). Derive and ResetLoop can both put that state back to 0.
 */
#include "drive/CQbSvPositionControl.h"

#include <cmath>

using namespace QbIoKyr;

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr uint32_t kEventIntegerRange = 5001;
constexpr uint32_t kEventFloatRange = 5003;
constexpr uint32_t kModeCyclicPosition = 8;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kIntegratorVelocity = 0.01;  // the in-position integrator runs below this set velocity
constexpr double kRestartVelocity = 0.1;      // a settled drive restarts from this set velocity

// A double parameter: its name in events, its bounds and whether the event
// carries the bounds as integers (5001) or as floating values (5003).
struct DoubleParameter {
  uint32_t Pid;
  const char* Name;
  double Low, High;
  bool IntegerBounds;
};

// Row order must equal the Field enum in the class, because FieldOf's row index is used directly
// on values_: kPidInpositionTn is row 7 and Tn is 7.
constexpr DoubleParameter kDoubles[] = {
    {kPidPositionKp, "PositionControl Kp", 0, 2, true},
    {kPidPositionKpStandstill, "PositionControl Kp_standstill", 0, 2, true},
    {kPidPositionKpArea, "PositionControl Kp_area", 0, 2, true},
    {kPidPositionKpStandstillArea, "PositionControl Kp_standstill_area", 0, 2, true},
    {kPidPositionKpFfv, "PositionControl Kp_ffv", 0, 2, true},
    {kPidPosLoopFilter, "PositionControl PosLoopFilter", 0, 5000, true},
    {kPidPosLoopFilterArea, "PositionControl PosLoopFilter_area", 0, 5000, true},
    {kPidInpositionTn, "PositionControl Inposition Tn", 0, 10, true},
    {kPidStandstillKp, "PositionControl Kp standstill control", 0, 1, false},
    {kPidStandstillKd, "PositionControl Kd standstill control", 0, 2, false},
    {kPidStandstillM, "PositionControl M standstill control", 0, 8, false},
    {kPidSwitchingBoundary, "PositionControl switching boundary", 0, 50, false},
};

int FieldOf(uint32_t pid) {
  for (int i = 0; i < int(std::size(kDoubles)); ++i)
    if (kDoubles[i].Pid == pid) return i;
  return -1;
}

}  // namespace

ErrorFilterPair QbIoKyr::DesignErrorFilter(double frequency, double ts) {
  // Without this case the formula would give e = 1 and b = 0, which blocks the input instead of
  // passing it.
  if (frequency == 0.0) return {0.0, 1.0};
  // Since b = 1 + a, a constant input is reproduced with gain 1. For 100 Hz at 1 ms, e =
  // exp(-0.628) = 0.533, so a = -0.533 and b = 0.467.
  const double e = std::exp(-kTwoPi * frequency * ts);
  return {-e, 1.0 - e};
}

// --- parameters --------------------------------------------------------------------------

QbResult CQbSvPositionControl::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  if (pid == kPidPositionControlType) return ReadParameterValue(type_.Load(), size, data);
  const int i = FieldOf(pid);
  if (i < 0) return QB_DEV_UNKNOWNPARA;
  return ReadParameterValue(values_[i].Load(), size, data);
}

// Each value goes into a local first, so a refused one never reaches the fields shared with the
// cycle. Outside OP an accepted value is only stored; OnEnterOp derives from it later.
QbResult CQbSvPositionControl::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  if (pid == kPidPositionControlType) {
    uint32_t u = 0;
    const QbResult r = WriteParameterValue(u, size, data);
    if (QbFailed(r)) return r;
    if (u > 4) {
      ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                    "PositionControl Type", uint32_t{0}, uint32_t{4});
      return kValueRefused;
    }
    const bool changed = u != type_.Load();
    type_ = u;
    if (InOp() && changed) Derive();
    return QB_OK;
  }
  const int i = FieldOf(pid);
  if (i < 0) return QB_DEV_UNKNOWNPARA;
  double f = 0.0;
  const QbResult r = WriteParameterValue(f, size, data);
  if (QbFailed(r)) return r;
  const DoubleParameter& p = kDoubles[i];
  if (!(f >= p.Low && f <= p.High)) {  // NaN fails both
    if (p.IntegerBounds)
      ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(), p.Name,
                    uint32_t(p.Low), uint32_t(p.High));
    else
      ReportMessage(reporter_.Get(), kEventFloatRange, MessageKind::Warning, driveName_, GetNamePointer(), p.Name,
                    p.Low, p.High);
    return kValueRefused;
  }
  const bool changed = f != values_[i].Load();
  values_[i] = f;
  if (InOp() && changed) Derive();
  return QB_OK;
}

// --- hand-overs and derivation -----------------------------------------------------------

void CQbSvPositionControl::OnHandOver(uint32_t id) {
  if (id == kExchangeRecompute) {
    // Must be set before Derive, which reads it near its end to switch the standstill control off.
    resetFlag_ = 1;  // stays set for the life of the object
    Derive();
  } else if (id == kExchangeContext) {
    Derive();
  }
}

QbResult CQbSvPositionControl::OnEnterOp() {
  Derive();
  return QB_OK;
}

// Order matters here: the type's case may switch the standstill control on, and the later steps
// may take that back.
void CQbSvPositionControl::Derive() {
  const double ts = context_.CycleTime;
  const double fs = context_.CycleFrequency;
  const uint32_t type = type_.Load();
  const double kp = values_[Kp].Load(), tn = values_[Tn].Load();

  // 1.
  activeType_ = type;
  activeKpFfv_ = values_[KpFfv].Load();
  // 2.
  const ErrorFilterPair normal = DesignErrorFilter(values_[Filter].Load(), ts);
  normalA_ = normal.A;
  normalB_ = normal.B;
  // Types other than 3 keep this copy, so for them the choice of filter in ExecuteStep makes no
  // difference.
  ErrorFilterPair area = normal;
  // 3.
  auto setPaths = [&](double k0, double k1, double k2, double k3) {
    // Gains are scaled by the cycle frequency: a Kp of 0.5 at 1000 Hz is set as 500.
    pi_.SetParameter(0, k0 * fs);
    pi_.SetParameter(1, k1 * fs);
    pi_.SetParameter(2, k2 * fs);
    pi_.SetParameter(3, k3 * fs);
    pi_.SetParameter(4, tn * fs);
  };
  switch (type) {
    case 1: setPaths(kp, kp, kp, kp); break;
    case 2: setPaths(kp, values_[KpStandstill].Load(), kp, values_[KpStandstill].Load()); break;
    case 3:
      setPaths(kp, values_[KpStandstill].Load(), values_[KpArea].Load(), values_[KpStandstillArea].Load());
      area = DesignErrorFilter(values_[FilterArea].Load(), ts);
      break;
    case 4:
      setPaths(kp, kp, kp, kp);
      pi_.Reset();
      settling_.SetSampleTime(ts);
      // Each factor carries its own power of the cycle time. At 1000 Hz, M = 2 gives 0.002, Kp =
      // 0.5 gives 500000 and Kd = 0.5 gives 500.
      settling_.Scale = ts * values_[SettleM].Load();
      settling_.Proportional.Gain = fs * fs * values_[SettleKp].Load();
      settling_.Derivative.Gain = fs * values_[SettleKd].Load();
      standstillControl_ = 1;
      break;
    default:
      pi_.Clear();
      pi_.Reset();
      settling_.Reset();
      standstillState_ = 0;
      break;
  }
  areaA_ = area.A;
  areaB_ = area.B;
  // 4.
  if (type >= 1 && type <= 3) {
    // Coming from type 4, a leftover state 1 or 2 would keep the cycle in the settling branches.
    standstillControl_ = 0;
    standstillState_ = 0;
    settling_.Reset();
  }
  // 5.
  if (resetFlag_.Load() != 0) {
    // Overrides what case 4 has just set, so once the flag is up type 4 runs on the PI element
    // without the standstill control.
    standstillControl_ = 0;
    standstillState_ = 0;
    pi_.SetParameter(4, fs * tn);
  }
  // 6.
  boundary_ = values_[Boundary].Load();
}

// --- cycle step --------------------------------------------------------------------------

void CQbSvPositionControl::ResetLoop(DriveDataBlock& b) {
  // FilteredPositionError is also the filter's memory, so clearing it starts the filter from rest
  // instead of from an old error.
  b.FilteredPositionError = 0.0;
  b.PositionError = 0.0;
  b.AccelerationDifference = 0.0;
  pi_.Reset();
  settling_.Reset();
  standstillState_ = 0;
}

QbResult CQbSvPositionControl::ExecuteStep(DriveDataBlock* bp) {
  if (bp == nullptr) return QB_E_POINTER;
  DriveDataBlock& b = *bp;
  // 1.
  if (b.SwitchOnEdge != 0 || b.EnableEdge != 0 || b.ModeChangeFlag != 0) ResetLoop(b);
  // 2.
  const double error = b.SetPosition - b.ControlPosition;
  b.PositionError = error;
  // 3. The velocity set's area and area-standstill weights choose the filter.
  const bool normal = b.VelocityWeights[0] == 0.0 && b.VelocityWeights[2] == 0.0;
  // The pairs are switched, not blended: a weight of 0.01 in either place already selects the area
  // pair.
  const double a = normal ? normalA_.Load() : areaA_.Load();
  const double bb = normal ? normalB_.Load() : areaB_.Load();
  // With a = -0.533 and b = 0.467, a constant error of 1 gives 0.467 in the first cycle and 0.716
  // in the second.
  double filtered = bb * error - a * b.FilteredPositionError;
  // A first-order decay only approaches zero, so tiny remainders are cut to exactly 0.
  if (filtered > -kFilterOutputSnap && filtered < kFilterOutputSnap) filtered = 0.0;
  b.FilteredPositionError = filtered;
  // 4.
  b.AccelerationDifference = b.SetAcceleration - b.AccelerationEstimate;

  const double v = b.SetVelocity;
  const double ffv = activeKpFfv_.Load();
  // Outside cyclic position mode the command is feed-forward alone; the error fields above are
  // still updated.
  if (b.OperationMode != kModeCyclicPosition) {  // 6.
    b.VelocityCommand = ffv * v;
    return QB_OK;
  }
  // 5.
  const double* w = b.PositionWeights;
  const bool standstillControl = standstillControl_.Load() != 0;
  switch (standstillState_.Load()) {
    case 0: {
      if (!standstillControl) {
        // The integrator is marked to run near standstill only; a faster cycle that finds the mark
        // set resets the element, so the integral is not carried into the motion.
        if (std::fabs(v) < kIntegratorVelocity)
          pi_.EnableMark = 1;
        else if (pi_.EnableMark.Load() != 0)
          pi_.Reset();
      } else {
        const double limit = boundary_.Load();
        // This cycle still uses the PI element; state 1 acts from the next one. With a boundary of
        // 0.5, v = -0.3 enters and v = 0.6 does not.
        if (v >= -limit && v <= limit) standstillState_ = 1;
      }
      b.VelocityCommand = pi_.Step(filtered, w[0], w[1], w[2], w[3]) + ffv * v;
      break;
    }
    case 1: {
      const double command = pi_.Step(filtered, w[0], w[1], w[2], w[3]) + ffv * v;
      b.VelocityCommand = command;
      settling_.Step(filtered, 0.0);
      settling_.Output = command;  // the settling element takes over from the command it is told
      if (settling_.IsSettled()) standstillState_ = 2;
      break;
    }
    default: {
      b.VelocityCommand = settling_.Step(filtered, 0.0);
      const double previous = b.PreviousSetVelocity;
      // True when the set velocity moves further from zero in its previous direction. From 0.05 to
      // 0.12 the loop restarts; from 0.2 down to 0.12 the drive is still braking and stays
      // settled.
      const bool away = v != previous && (previous >= 0.0 ? v > previous : v < previous);
      if (std::fabs(v) >= kRestartVelocity && away) {
        settling_.Reset();
        standstillState_ = 0;
      }
      break;
    }
  }
  return QB_OK;
}
