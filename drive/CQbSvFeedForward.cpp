/*
 * Turns a drive's current command and actual position into the command and commutation position
 * for the next stage of the cycle. Parameter writes and a new drive record are derived into two
 * settings blocks. ExecuteStep loads both and hands them to FeedForwardCycle, which adds
 * feed-forward, runs the mover-1 detection while it is requested, filters, shifts and wraps the
 * commutation position, and then limits the current by size and by change per cycle. The filter
 * state, the open-loop position and the detection's state machine carry over from cycle to cycle,
 * so the order of the steps and one run per cycle matter.
 */
#include "drive/CQbSvFeedForward.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

using namespace QbIoKyr;

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr uint32_t kEventIntegerRange = 5001;
constexpr uint32_t kEventFloatRange = 5003;
constexpr uint32_t kEventLowerBound = 5004;
constexpr double kPi = 3.14159265358979323846;

constexpr uint16_t kTelegramReplacesCurrent = 0x1000;  // bit 12 of the telegram control word
constexpr double kOtherModeRateLimit = 4.0;            // A per cycle outside operation mode 8
// Stands in for a di/dt outside 0.01 to 2. A rate of 0 would hold the current command at its
// previous value for good.
constexpr double kDefaultDiDt = 2.0;
constexpr double kSnap = 2e-12;
constexpr double kFrictionVelocity = 100.0;
constexpr double kMoveLimit = 0.01;
constexpr double kShiftLimit = 2.5;

// Control-word bits the detection owns: the state bits 0-4 and the fault reset 7.
constexpr uint32_t kControlBits = 0x9F;
constexpr uint32_t kControlFaultReset = 0x80;
constexpr uint32_t kControlDisabled = 6;
constexpr uint32_t kStatusFault = 0x08;
// Leaves out bit 4, so a status of 0x37 and one of 0x27 both read as 0x27.
constexpr uint32_t kStatusStateMask = 0x6F;
constexpr uint32_t kStatusKeptOnEnable = 0x2FFF;

// A double parameter: its record, its place in it, its range and event.
struct DoubleParameter {
  uint32_t Pid;
  const char* Name;
  bool Mover1;  // in Mover1Parameters, else FeedForwardParameters
  // Byte offset into the record that Mover1 selects. Put and Get copy a whole double there, so the
  // field must be a double.
  size_t Offset;
  double Low, High;  // High infinite: a lower bound only
  // Also decides in CheckDouble which bounds the message carries and whether they go out as
  // integers.
  uint32_t Event;
};

constexpr double kNoUpper = INFINITY;

const DoubleParameter kDoubles[] = {
    {kPidKpAccFFT, "KpAccFFT", false, offsetof(FeedForwardParameters, KpAccFFT), 0, kNoUpper, kEventLowerBound},
    {kPidKpAccFFTArea, "KpAccFFT_Area", false, offsetof(FeedForwardParameters, KpAccFFTArea), 0, kNoUpper,
     kEventLowerBound},
    {kPidKpVeloFFT, "KpVeloFFT", false, offsetof(FeedForwardParameters, KpVeloFFT), 0, 0.00325, kEventFloatRange},
    {kPidFrictionCompensation, "friction compensation", false, offsetof(FeedForwardParameters, Friction), 0, 3.7,
     kEventFloatRange},
    {kPidFrictionCompensationArea, "friction compensation for area", false,
     offsetof(FeedForwardParameters, FrictionArea), 0, 3.7, kEventFloatRange},
    {kPidOpenLoopMoveCurrent, "open loop move current", false, offsetof(FeedForwardParameters, OpenLoopMoveCurrent),
     0, 13, kEventIntegerRange},
    {kPidPhaseAngleAdvance, "phase angle advance", false, offsetof(FeedForwardParameters, PhaseAngleAdvance), 0, 60,
     kEventIntegerRange},
    {kPidPhaseAdvanceVelocity, "phase advance velocity", false,
     offsetof(FeedForwardParameters, PhaseAdvanceVelocity), 0, 4000, kEventIntegerRange},
    {kPidCommutationFilter, "commutation filter", false, offsetof(FeedForwardParameters, CommutationFilter), 0, 5000,
     kEventIntegerRange},
    {kPidAreaCurrentLimit, "area current limit", false, offsetof(FeedForwardParameters, AreaCurrentLimit), 0, 13,
     kEventIntegerRange},
    {kPidDiDtPositionMode, "di/dt per cycle in position mode", false, offsetof(FeedForwardParameters, DiDt), 0.01, 2,
     kEventFloatRange},
    {kPidMover1MinMovement, "Mover 1 detection min movement", true, offsetof(Mover1Parameters, MinMovement), 0.01, 2,
     kEventFloatRange},
    {kPidMover1CurrentRamp, "Mover 1 detection current ramp", true, offsetof(Mover1Parameters, CurrentRamp), 10,
     1000, kEventFloatRange},
    {kPidMover1MaxCurrent, "Mover 1 detection max current", true, offsetof(Mover1Parameters, MaxCurrent), 0.5, 13,
     kEventFloatRange},
    {kPidMover1StandstillVelocity, "Mover 1 detection standstill velocity limit", true,
     offsetof(Mover1Parameters, StandstillVelocity), 1, 1000, kEventFloatRange},
    {kPidMover1StandstillTime, "Mover 1 detection standstill switch time", true,
     offsetof(Mover1Parameters, StandstillTime), 0, 1, kEventFloatRange},
    {kPidMover1Timeout, "Mover 1 detection timeout", true, offsetof(Mover1Parameters, Timeout), 0, 10,
     kEventFloatRange},
    {kPidMover1Filter, "Mover 1 detection filter", true, offsetof(Mover1Parameters, Filter), 0, 5000,
     kEventFloatRange},
};

// Null means the id is no double parameter; the callers then answer with an unknown parameter.
const DoubleParameter* FindDouble(uint32_t pid) {
  for (const DoubleParameter& p : kDoubles)
    if (p.Pid == pid) return &p;
  return nullptr;
}

// The u32 ids that take any value, and where they live.
struct WordParameter {
  uint32_t Pid;
  bool Mover1;
  size_t Offset;
};
constexpr WordParameter kWords[] = {
    {kPidDecelerationShift, false, offsetof(FeedForwardParameters, DecelerationShift)},
    {kPidFeedForwardAfterLimits, false, offsetof(FeedForwardParameters, AfterLimits)},
    {kPidMover1ReportSuccess, true, offsetof(Mover1Parameters, ReportSuccess)},
};

const WordParameter* FindWord(uint32_t pid) {
  for (const WordParameter& p : kWords)
    if (p.Pid == pid) return &p;
  return nullptr;
}

// The limit must not be negative, or the two comparisons no longer describe a range. A NaN fails
// both and comes back unchanged.
double Limit(double x, double limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

// Cuts x to ±limit and marks the block when it did.
void LimitCurrent(DriveDataBlock& b, double limit) {
  // Limit returns x itself when it lies in range, so the exact comparison below sees a real cut
  // and no rounding.
  const double cut = Limit(b.CurrentCommand, limit);
  if (cut != b.CurrentCommand) {
    b.CurrentCommand = cut;
    b.StatusWord |= kStatusCurrentLimited;
  }
}

// Brings a position into [0, length] with one subtraction or addition; a
// length of 0 (no part and no hardware modulo) wraps nothing.
double Wrap(double x, double length) {
  if (length <= 0.0) return x;
  // A position equal to length stays as it is. One length is the most that is taken off: with a
  // length of 360, 365 becomes 5, but 725 becomes 365.
  if (x > length) return x - length;
  if (x < 0.0) return x + length;
  return x;
}

}  // namespace

// --- maths --------------------------------------------------------------------------------

void QbIoKyr::FirstOrderPair(double f, uint32_t n, double& a, double& b) {
  // With a = 0 and b = 1 the recursion y = b * x - a * y gives y = x, so a frequency of 0 switches
  // the filter off.
  if (f == 0.0) {
    a = 0.0;
    b = 1.0;
    return;
  }
  // The cycle time n is in nanoseconds, hence the 1e9. For f = 100 and n = 250000 the exponent is
  // -0.157, so e is about 0.855, a = -0.855 and b = 0.145. Since b - a is 1, a constant input
  // comes out at its own size.
  const double e = std::exp(-2.0 * kPi * f * double(n) / 1e9);
  a = -e;
  b = 1.0 - e;
}

FeedForwardSettings QbIoKyr::DeriveFeedForward(const FeedForwardParameters& p, const DriveParameterRecord& record) {
  // Starting from zeros matters: a block that is skipped below leaves its gains at 0, and that
  // switches the matching step off. Types 0 and 4 thus get no acceleration, velocity or friction
  // gain.
  FeedForwardSettings s{};
  const double g = record.GainScale;
  const uint32_t n = record.CycleTimeNs;
  const MotorData& motor = record.Motor;
  s.Type = p.Type;
  s.AfterLimits = p.AfterLimits != 0 ? 1u : 0u;
  // 1.
  FirstOrderPair(p.CommutationFilter, n, s.FilterA, s.FilterB);
  // 2. The largest advance in position units: the angle's share of one pole
  // pitch 2π/G. Its size is the limit, whatever the sign of G.
  if (p.PhaseAngleAdvance != 0.0 && g != 0.0 && p.PhaseAdvanceVelocity != 0.0) {
    // With a pole pitch 2π/G of 24 and an angle of 30 degrees the largest advance is 24 * 30 / 360
    // = 2. For a phase advance velocity of 2000 the slope is 0.001, so a velocity of 1000 advances
    // by 1, and from 2000 on the advance stays at 2. A negative G shows in the slope's sign.
    const double largest = p.PhaseAngleAdvance * 2.0 * kPi / (g * 360.0);
    s.MaxAdvance = std::fabs(largest);
    s.AdvancePerVelocity = largest / p.PhaseAdvanceVelocity;
  }
  // 3.
  if (p.Type == 1 || p.Type == 3) {
    s.Kv = p.KpVeloFFT;
    s.Friction = p.Friction;
    // The reciprocal of kFrictionVelocity: at a velocity of 100 the factor is 100 * 0.01 = 1, so
    // the friction current meets its full value without a jump. Change both together.
    s.FrictionScale = 0.01;
    // Type 1 uses the normal gain in the area too, so the velocity weights blend two equal gains;
    // type 3 brings its own area values.
    const double areaGain = p.Type == 3 ? p.KpAccFFTArea : p.KpAccFFT;
    const double scaling = motor.Scaling, constant = motor.Constant;
    // Without a motor scaling there is nothing to divide by, and the parameters serve directly as
    // gains.
    if (scaling == 0.0) {
      s.Ka = p.KpAccFFT;
      s.KaArea = areaGain;
    } else if (motor.MotorType == 1 || motor.MotorType == 2) {
      s.Ka = constant * p.KpAccFFT / (scaling * 1000.0);
      s.KaArea = constant * areaGain / (scaling * 1000.0);
    } else {
      s.Ka = constant * p.KpAccFFT * g / (scaling * 10000.0);
      s.KaArea = constant * areaGain * g / (scaling * 10000.0);
    }
    s.FrictionArea = p.Type == 3 ? p.FrictionArea : s.Friction;
  } else if (p.Type == 2) {
    s.Ts = double(n) / 1e9;
    s.OpenLoopCurrent = p.OpenLoopMoveCurrent;
  }
  // 4.
  s.MaxCurrent = record.MaxCurrentOutput;
  // An area limit of 0 means that none is set, not that no current is allowed.
  s.AreaMaxCurrent = p.AreaCurrentLimit != 0.0 ? p.AreaCurrentLimit : s.MaxCurrent;
  // 5.
  s.DiDtLimit = (p.DiDt >= 0.01 && p.DiDt <= 2.0) ? p.DiDt : kDefaultDiDt;
  // 6.
  if (p.DecelerationShift != 0) {
    s.DecelerationShift = 1;
    // For an M1 of 0 this avoids the division and makes the shift 0, which also leaves the current
    // unboosted.
    s.K1 = motor.M1 != 0.0 ? motor.M3 / motor.M1 : 0.0;
    s.K2 = motor.M2;
    s.K3 = motor.M1 / 1000.0;
  }
  return s;
}

Mover1Settings QbIoKyr::DeriveMover1Detection(const Mover1Parameters& p, uint32_t n) {
  Mover1Settings s{};
  // The ramp is given per second: 100 at a cycle of 250000 ns gives a step of 0.025 per cycle.
  s.RampStep = p.CurrentRamp * double(n) / 1e9;
  if (n != 0) {
    // Fractions of a cycle are dropped: 5 s at 250000 ns are 20000 cycles. With 0 cycles, from a
    // timeout of 0 or a cycle time of 0, the detection times out on its first step after the
    // start.
    s.TimeoutCycles = uint32_t(p.Timeout * 1e9 / double(n));
    s.StandstillCycles = uint32_t(p.StandstillTime * 1e9 / double(n));
  }
  FirstOrderPair(p.Filter, n, s.FilterA, s.FilterB);
  s.MinMovement = p.MinMovement;
  s.MaxCurrent = p.MaxCurrent;
  s.StandstillVelocity = p.StandstillVelocity;
  s.ReportSuccess = p.ReportSuccess != 0 ? 1u : 0u;
  return s;
}

void QbIoKyr::FeedForwardStep(const FeedForwardSettings& s, DriveDataBlock& b) {
  const double area = b.VelocityWeights[0], normal = b.VelocityWeights[1];
  const double v = b.SetVelocity;
  double i = b.CurrentCommand;
  // 1.
  const double share = b.SetAcceleration * (s.Ka * normal + s.KaArea * area);
  // Modes 8 and 9 add the share to the incoming command, modes 10 and 11 replace the command with
  // it, and other modes ignore it. The share is recorded in the block for modes 8 and 9 alone;
  // otherwise the old entry stays.
  if (b.OperationMode == 8 || b.OperationMode == 9) {
    i += share;
    b.AccelerationFeedForwardShare = share;
  } else if (b.OperationMode == 10 || b.OperationMode == 11) {
    i = share;
  }
  // 2.
  i += v * s.Kv;
  // 3. Proportional to the velocity up to 100, the full current beyond.
  double f = s.FrictionArea * area + s.Friction * normal;
  // With a friction current of 2, a velocity of 50 gives 2 * 50 * 0.01 = 1 and -50 gives -1. At
  // -200 the value is -2; above 100 it needs no change of sign.
  if (v >= -kFrictionVelocity && v <= kFrictionVelocity)
    f = f * v * s.FrictionScale;
  else if (v < -kFrictionVelocity)
    f = -f;
  i += f;
  // 4.
  i += b.AdditionalNcValue;
  // 5. The telegram's current is 0 unless bit 10 or 12 asked for it.
  if ((b.TelegramControlWord & kTelegramReplacesCurrent) != 0)
    i = b.TelegramCurrent;
  else
    i += b.TelegramCurrent;
  b.CurrentCommand = i;
}

// Acts while the drive brakes, that is when acceleration and velocity have opposite signs and both
// exceed 0.01 in size. The commutation position then moves against the direction of travel and the
// current is raised in steps.
void QbIoKyr::DecelerationShiftStep(const FeedForwardSettings& s, DriveDataBlock& b) {
  const double v = b.SetVelocity, a = b.SetAcceleration, i = b.CurrentCommand;
  double shift = 0.0;
  if (a < -kMoveLimit && v > kMoveLimit) {
    // With K1 = 0.1, K2 = 10, K3 = 0.02, i = 5, v = 1000 and a = -200, x is 50 + 20 = 70 and the
    // shift is 0.2 * 70 * 0.1 = 1.4. The position drops by 1.4 and the current is multiplied by
    // 1.08.
    const double x = i * s.K2 + v * s.K3;
    shift = x > 0.0 ? a * 0.001 * x * s.K1 * -1.0 : 0.0;
    if (shift > kShiftLimit) shift = kShiftLimit;
    b.CommutationPosition -= shift;
  } else if (a > kMoveLimit && v < -kMoveLimit) {
    // The mirror case for negative travel: x must be negative, the shift comes out negative, and
    // subtracting it raises the position.
    const double x = i * s.K2 + v * s.K3;
    shift = x < 0.0 ? a * 0.001 * x * s.K1 : 0.0;
    if (shift < -kShiftLimit) shift = -kShiftLimit;
    b.CommutationPosition -= shift;
  }
  // The exact comparison with the limit works because a shift beyond it was set to that very
  // constant. A size of 2.5 gives 1.41, one of 2.4 gives 1.31.
  const double size = std::fabs(shift);
  double boost = 1.0;
  if (size == kShiftLimit)
    boost = 1.41;
  else if (size > 2.0)
    boost = 1.31;
  else if (size > 1.5)
    boost = 1.17;
  else if (size > 1.0)
    boost = 1.08;
  else if (size > 0.5)
    boost = 1.03;
  b.CurrentCommand = i * boost;
}

void QbIoKyr::FeedForwardCycle(const FeedForwardSettings& s, const Mover1Settings& m, FeedForwardState& state,
                               Mover1Detection& detection, DriveDataBlock& b, Mover1Report& report) {
  const bool request = (b.StatusWord2 & kStatus2Mover1Request) != 0;
  // On an open part the position has no end to cross, so neither the commutation position nor the
  // open-loop position is wrapped there.
  const bool wraps = b.PartObjectId == 0 || b.PartClosed != 0;
  const double length = b.ModuloLength;
  // 1.
  if (s.AfterLimits == 0) FeedForwardStep(s, b);
  // 2.
  if (request || (b.PreviousStatusWord2 & kStatus2Mover1Request) != 0) {
    // Also runs in the cycle after the request went away, because Step cleans up on that edge. It
    // follows the first feed-forward so that its test current replaces that result. During a
    // request step 9 is held back, since in mode 10 it would replace the test current.
    detection.Step(m, b, report);
    report.Ran = true;
  }
  // 3. The commutation filter runs only off a part; across the end of the
  // modulo its state moves by one length, so it never filters a jump.
  const double x = b.ActualPosition;
  if (s.FilterA == 0.0 || b.PartObjectId != 0) {
    b.CommutationPosition = x;
  } else {
    // Loading the state with the actual position makes the first output equal to it; an old state
    // would drag the commutation position away at switch-on.
    if (b.SwitchOnEdge != 0) state.FilterState = b.CommutationPosition = x;
    // With a length of 360, a state of 359 and a new position of 1, the distance 358 exceeds 180
    // and the state becomes -1. The filter then moves on from -1 towards 1 instead of back through
    // 180. Its output may be slightly negative until step 7 wraps it. A half length of 0 switches
    // this off.
    if (b.HalfModuloLength > 0.0 && std::fabs(x - state.FilterState) > b.HalfModuloLength) {
      if (x < state.FilterState)
        state.FilterState -= b.PreviousModuloLength;
      else
        state.FilterState += b.ModuloLength;
    }
    double y = s.FilterB * x - s.FilterA * state.FilterState;
    // Ends the long decay towards 0, which would otherwise run on through ever smaller numbers.
    if (y >= -kSnap && y <= kSnap) y = 0.0;
    state.FilterState = y;
    b.CommutationPosition = y;
  }
  // 4.
  if (s.AdvancePerVelocity != 0.0) b.CommutationPosition += Limit(s.AdvancePerVelocity * b.SetVelocity, s.MaxAdvance);
  // 5.
  if (s.DecelerationShift != 0) DecelerationShiftStep(s, b);
  // 6.
  if (s.Type == 2) {
    // The open loop starts at the real position and from then on follows the set velocity alone,
    // without looking at the encoder.
    if (b.SwitchOnEdge != 0) state.OpenLoopPosition = b.CommutationPosition = x;
    b.CurrentCommand = s.OpenLoopCurrent;
    // At 250000 ns and a set velocity of 100 the position advances by 0.025 per cycle. The stored
    // value is wrapped as well, so it does not grow without end on a closed track.
    state.OpenLoopPosition += s.Ts * b.SetVelocity;
    if (wraps) state.OpenLoopPosition = Wrap(state.OpenLoopPosition, length);
    b.CommutationPosition = state.OpenLoopPosition;
  }
  // 7.
  if (wraps) b.CommutationPosition = Wrap(b.CommutationPosition, length);
  // 8. A negative limit of the telegram limits by its size.
  LimitCurrent(b, std::fabs(b.TelegramCurrentLimit));
  // 9.
  if (s.AfterLimits != 0 && !request) FeedForwardStep(s, b);
  // 10.
  const double rate = b.OperationMode == 8 ? s.DiDtLimit : kOtherModeRateLimit;
  const double previous = b.PreviousCurrentCommand;
  // With a previous current of 3, a command of 8 and a rate of 2, the result is 5 and the block is
  // marked as limited.
  const double step = Limit(b.CurrentCommand - previous, rate);
  if (previous + step != b.CurrentCommand) {
    b.CurrentCommand = previous + step;
    b.StatusWord |= kStatusCurrentLimited;
  }
  // 11. Velocity weights: area, normal, area standstill, standstill.
  const double* w = b.VelocityWeights;
  // Blends the two limits by where the mover is: weights of 0.75 normal and 0.25 area with limits
  // of 10 and 4 give 7.5 + 1 = 8.5. It comes last, so it may cut the current by more than the rate
  // allows, and it also covers feed-forward added after the telegram limit.
  LimitCurrent(b, (w[3] + w[1]) * s.MaxCurrent + (w[2] + w[0]) * s.AreaMaxCurrent);
}

// --- mover-1 detection -------------------------------------------------------------------

void Mover1Detection::Restore(DriveDataBlock& b) const {
  // SavedMode is filled in state 0, so this belongs after a started detection. After a timeout it
  // runs a second time when the request ends and writes the same mode again.
  b.OperationMode = SavedMode;
  b.ModeChangeFlag = 1;
}

void Mover1Detection::ClearRamp(DriveDataBlock& b) {
  // The ramp and both filter stages go together: a value left in a stage would flow back into the
  // current at the next pulse.
  Ramp = Filter1 = Filter2 = 0.0;
  b.CurrentCommand = 0.0;
}

void Mover1Detection::Fail(DriveDataBlock& b, Mover1Report& report, uint32_t event) {
  // Reports only when no error is pending, so a fault already known is not followed by a second
  // message. The operation mode is not restored here; Step does that when the request ends.
  if (b.ErrorFlags == 0) report.Add(event, MessageKind::Warning);
  b.CurrentCommand = 0.0;
  b.ErrorFlags |= kErrorFlagMover1;
  b.SecondControlWord = 2;
  State = 10;
}

void Mover1Detection::Pulse(const Mover1Settings& s, DriveDataBlock& b, double direction, double& movement,
                            uint32_t next) {
  // The test comes before the step, so the ramp can end up to one step beyond MaxCurrent and then
  // holds. If the mover does not move, the state stays here until the timeout.
  if (std::fabs(Ramp) <= s.MaxCurrent) Ramp += direction * s.RampStep;
  Filter1 = s.FilterB * Ramp - s.FilterA * Filter1;
  Filter2 = s.FilterB * Filter1 - s.FilterA * Filter2;
  b.CurrentCommand = Filter2;
  // Measured from the position at the start of this pulse and kept with its sign, which state 9
  // evaluates.
  const double moved = b.ControlPosition - StartPosition;
  if (std::fabs(moved) > s.MinMovement) {
    movement = moved;
    StandstillCounter = 0;
    State = next;
  }
}

bool Mover1Detection::RampDown(const Mover1Settings& s, DriveDataBlock& b) {
  // The ramp falls to 0 at once; the two filter stages make the current fade out. When the rest is
  // no larger than one ramp step it is cut to 0. With the filter off this happens in the first
  // call.
  Ramp = 0.0;
  Filter1 = s.FilterB * Ramp - s.FilterA * Filter1;
  Filter2 = s.FilterB * Filter1 - s.FilterA * Filter2;
  b.CurrentCommand = Filter2;
  if (std::fabs(Filter2) > s.RampStep) return false;
  ClearRamp(b);
  return true;
}

bool Mover1Detection::StoodStill(const Mover1Settings& s, const DriveDataBlock& b) {
  // The cycles must follow one another without a break: one faster cycle starts the count again.
  // 0.1 s at 250000 ns needs 400 cycles, and a time of 0 is met by the first slow cycle.
  if (std::fabs(b.VelocityEstimate1) > s.StandstillVelocity) {
    StandstillCounter = 0;
    return false;
  }
  if (StandstillCounter < s.StandstillCycles) ++StandstillCounter;
  return StandstillCounter >= s.StandstillCycles;
}

// One call handles one state. The end of the request comes first, then the timeout, then the check
// that the drive is still enabled, so a state's own work is done only after these let it through.
void Mover1Detection::Step(const Mover1Settings& s, DriveDataBlock& b, Mover1Report& report) {
  if ((b.StatusWord2 & kStatus2Mover1Request) == 0) {
    // The request ends only after it stood alone in status word 2.
    if (b.PreviousStatusWord2 == kStatus2Mover1Request) {
      // Hands the drive back: no current, control bits at 6, the detection's own error flag
      // removed and the old mode restored. State 0 lets the next request start afresh.
      b.CurrentCommand = 0.0;
      b.ControlWord = (b.ControlWord & ~kControlBits) | kControlDisabled;
      b.ErrorFlags &= ~kErrorFlagMover1;
      Restore(b);
      TimeoutCounter = 0;
      State = 0;
      b.SecondControlWord = 0;
    }
    return;
  }
  // The counter runs over the whole detection and not per state; states 0 and 10 do not count.
  if (State >= 1 && State <= 9 && ++TimeoutCounter >= s.TimeoutCycles) {
    if (b.ErrorFlags == 0) {
      b.ControlWord = (b.ControlWord & ~kControlBits) | kControlDisabled;
      report.Add(kEventMover1Timeout, MessageKind::Warning);
      // Names the phase that hung. States 4, 7 and 9 have no message of their own beyond the
      // general timeout.
      switch (State) {
        case 1: report.Add(kEventMover1TimeoutEnabling, MessageKind::Warning); break;
        case 2: case 5: case 8: report.Add(kEventMover1TimeoutStandstill, MessageKind::Warning); break;
        case 3: case 6: report.Add(kEventMover1TimeoutPulse, MessageKind::Warning); break;
        default: break;
      }
    }
    ClearRamp(b);
    b.ErrorFlags |= kErrorFlagMover1;
    Restore(b);
    b.SecondControlWord = 2;
    State = 10;
    return;
  }
  if (State >= 2 && State <= 9) {
    // Repeats the last cycle's control word, so that an incoming word does not take away the
    // enable reached in state 1.
    b.ControlWord = b.PreviousControlWord;
    const uint32_t status = b.StatusWord;
    if (State <= 7 && ((status & kStatusFault) != 0 || (status & kStatusStateMask) <= 0x26)) {
      ClearRamp(b);
      Fail(b, report, kEventMover1NotEnabled);
      return;
    }
  }
  switch (State) {
    case 0:
      // Must come before mode 10 is written, or Restore would bring back mode 10.
      SavedMode = b.OperationMode;
      b.OperationMode = 10;
      b.ModeChangeFlag = 1;
      TimeoutCounter = 0;
      // The result code: 1 running, 2 failed, 3 and 4 the two directions found, 0 after the
      // request has ended.
      b.SecondControlWord = 1;
      ClearRamp(b);
      State = 1;
      break;
    case 1: {
      // The drive takes over the enable sequence, one step a cycle.
      if ((b.ControlWord & kControlBits) >= 7) {
        // Control bits of 7 or more mean that the drive is already being enabled, or its fault
        // reset, from outside. The detection refuses rather than work against that; the value 6
        // lets it go on.
        if (b.ErrorFlags == 0) report.Add(kEventMover1AlreadyEnabled, MessageKind::Warning);
        b.CurrentCommand = 0.0;
        b.ErrorFlags |= kErrorFlagMover1;
        Restore(b);
        b.SecondControlWord = 2;
        State = 10;
        break;
      }
      b.CurrentCommand = 0.0;
      uint32_t w = b.ControlWord & ~kControlBits;
      if ((b.StatusWord & kStatusFault) != 0) {
        w |= kControlFaultReset;
      } else {
        // A status of 0x0250 reads as 0x40 and is answered with 6, 0x0231 reads as 0x21 and gets
        // 7, 0x0233 reads as 0x23 and gets 15. At 0x0237, read as 0x27, the drive is enabled and
        // the pulses may begin.
        switch (b.StatusWord & kStatusStateMask) {
          case 0x21: w |= 7; break;
          case 0x23: w |= 15; break;
          case 0x27:
            w |= 15;
            // Clears bits 12, 14 and 15 of the status word.
            b.StatusWord &= kStatusKeptOnEnable;
            State = 2;
            break;
          default: w |= kControlDisabled; break;
        }
      }
      b.ControlWord = w;
      break;
    }
    case 2:
      ClearRamp(b);
      if (std::fabs(b.VelocityEstimate1) <= s.StandstillVelocity) {
        // The reference for the first pulse. Here one slow cycle is enough, while the later states
        // ask for the whole standstill time.
        StartPosition = b.ControlPosition;
        State = 3;
      }
      break;
    case 3: Pulse(s, b, 1.0, FirstMovement, 4); break;
    case 4:
      if (RampDown(s, b)) State = 5;
      break;
    case 5:
      b.CurrentCommand = 0.0;
      if (StoodStill(s, b)) {
        // The first pulse has moved the mover, so the second is measured from where it came to
        // rest.
        StartPosition = b.ControlPosition;
        State = 6;
      }
      break;
    case 6: Pulse(s, b, -1.0, SecondMovement, 7); break;
    case 7:
      if (RampDown(s, b)) {
        StandstillCounter = 0;
        State = 8;
      }
      break;
    case 8:
      b.CurrentCommand = 0.0;
      if (StoodStill(s, b)) State = 9;
      break;
    case 9:
      // The pulses push in opposite directions, so the movements must differ in sign: 0.3 and -0.2
      // give 3, -0.3 and 0.2 give 4. With 0.3 and 0.2 something else moved the mover, and the
      // detection fails.
      if ((FirstMovement > 0.0 && SecondMovement < 0.0) || (FirstMovement < 0.0 && SecondMovement > 0.0)) {
        b.SecondControlWord = FirstMovement > 0.0 ? 3 : 4;
        if (s.ReportSuccess != 0) report.Add(kEventMover1Found, MessageKind::Info);
      } else {
        Fail(b, report, kEventMover1Inconsistent);
      }
      b.CurrentCommand = 0.0;
      State = 10;
      break;
    default:  // 10: waits for the request to end
      ClearRamp(b);
      break;
  }
}

// --- the object: parameters --------------------------------------------------------------

namespace {

// Checks a value against a double parameter's range and reports a refusal.
QbResult CheckDouble(const DoubleParameter& p, double value, ObjectLogger* reporter, const char* drive,
                     const char* module) {
  // The finite test also refuses infinity, which a parameter without an upper bound would
  // otherwise let through.
  if (std::isfinite(value) && value >= p.Low && value <= p.High) return QB_OK;  // NaN fails
  // The casts lose nothing, because the bounds of the entries with these events are whole numbers.
  if (p.Event == kEventLowerBound)
    ReportMessage(reporter, p.Event, MessageKind::Warning, drive, module, p.Name, uint32_t(p.Low));
  else if (p.Event == kEventFloatRange)
    ReportMessage(reporter, p.Event, MessageKind::Warning, drive, module, p.Name, p.Low, p.High);
  else
    ReportMessage(reporter, p.Event, MessageKind::Warning, drive, module, p.Name, uint32_t(p.Low), uint32_t(p.High));
  return kValueRefused;
}

QbResult CheckType(uint32_t type, ObjectLogger* reporter, const char* drive, const char* module) {
  if (type <= 4) return QB_OK;
  ReportMessage(reporter, kEventIntegerRange, MessageKind::Warning, drive, module, "FeedForward Type", uint32_t{0},
                uint32_t{4});
  return kValueRefused;
}

// Copies as many bytes as Value has, so Value must be exactly the field's type; a u32 put into a
// double would overwrite half of it.
template <typename Record, typename Value>
void Put(Record& r, size_t offset, Value v) {
  std::memcpy(reinterpret_cast<unsigned char*>(&r) + offset, &v, sizeof v);
}
template <typename Value, typename Record>
Value Get(const Record& r, size_t offset) {
  Value v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof v);
  return v;
}

}  // namespace

QbResult CQbSvFeedForward::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  const FeedForwardParameters p = parameters_.Load();
  const Mover1Parameters m = mover1Parameters_.Load();
  if (pid == kPidFeedForwardGroup) {
    FeedForwardGroup g{};
    g.Type = p.Type;
    g.KpAccFFT = p.KpAccFFT;
    g.KpVeloFFT = p.KpVeloFFT;
    for (int i = 0; i < 3; ++i) g.Spare[i] = spare_[i].Load();
    g.OpenLoopMoveCurrent = p.OpenLoopMoveCurrent;
    g.PhaseAngleAdvance = p.PhaseAngleAdvance;
    g.PhaseAdvanceVelocity = p.PhaseAdvanceVelocity;
    g.CommutationFilter = p.CommutationFilter;
    return ReadParameterValue(g, size, data);
  }
  if (pid == kPidFeedForwardType) return ReadParameterValue(p.Type, size, data);
  if (pid == kPidMover1Result) return ReadParameterValue(result_.Load(), size, data);
  if (const WordParameter* w = FindWord(pid))
    return ReadParameterValue(w->Mover1 ? Get<uint32_t>(m, w->Offset) : Get<uint32_t>(p, w->Offset), size, data);
  if (const DoubleParameter* d = FindDouble(pid))
    return ReadParameterValue(d->Mover1 ? Get<double>(m, d->Offset) : Get<double>(p, d->Offset), size, data);
  return QB_DEV_UNKNOWNPARA;
}

QbResult CQbSvFeedForward::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  // All changes go into these copies. A refusal returns before they are stored, so the cycle does
  // not see a half-written set.
  FeedForwardParameters p = parameters_.Load();
  Mover1Parameters m = mover1Parameters_.Load();
  const FeedForwardParameters oldP = p;
  const Mover1Parameters oldM = m;
  ObjectLogger* reporter = reporter_.Get();
  const char* module = GetNamePointer();
  QbResult r = QB_OK;
  if (pid == kPidFeedForwardGroup) {
    FeedForwardGroup g{};
    if (QbFailed(r = WriteParameterValue(g, size, data))) return r;
    // Every field as its single id; one refused stores nothing.
    if ((r = CheckType(g.Type, reporter, driveName_, module)) != QB_OK) return r;
    const struct {
      uint32_t pid;
      double value;
    } fields[] = {{kPidKpAccFFT, g.KpAccFFT},
                  {kPidKpVeloFFT, g.KpVeloFFT},
                  {kPidOpenLoopMoveCurrent, g.OpenLoopMoveCurrent},
                  {kPidPhaseAngleAdvance, g.PhaseAngleAdvance},
                  {kPidPhaseAdvanceVelocity, g.PhaseAdvanceVelocity},
                  {kPidCommutationFilter, g.CommutationFilter}};
    // FindDouble's result is used without a null check, so these six ids must stay in kDoubles.
    for (const auto& f : fields)
      if ((r = CheckDouble(*FindDouble(f.pid), f.value, reporter, driveName_, module)) != QB_OK) return r;
    p.Type = g.Type;
    p.KpAccFFT = g.KpAccFFT;
    p.KpVeloFFT = g.KpVeloFFT;
    p.OpenLoopMoveCurrent = g.OpenLoopMoveCurrent;
    p.PhaseAngleAdvance = g.PhaseAngleAdvance;
    p.PhaseAdvanceVelocity = g.PhaseAdvanceVelocity;
    p.CommutationFilter = g.CommutationFilter;
    // The spare values lie outside the parameter record: the derivation does not see them, and
    // changing them alone does not start one.
    for (int i = 0; i < 3; ++i) spare_[i] = g.Spare[i];
  } else if (pid == kPidFeedForwardType) {
    uint32_t u = 0;
    if (QbFailed(r = WriteParameterValue(u, size, data))) return r;
    if ((r = CheckType(u, reporter, driveName_, module)) != QB_OK) return r;
    p.Type = u;
  } else if (const WordParameter* w = FindWord(pid)) {
    uint32_t u = 0;
    if (QbFailed(r = WriteParameterValue(u, size, data))) return r;
    if (w->Mover1)
      Put(m, w->Offset, u);
    else
      Put(p, w->Offset, u);
  } else if (const DoubleParameter* d = FindDouble(pid)) {
    double f = 0.0;
    if (QbFailed(r = WriteParameterValue(f, size, data))) return r;
    if ((r = CheckDouble(*d, f, reporter, driveName_, module)) != QB_OK) return r;
    if (d->Mover1)
      Put(m, d->Offset, f);
    else
      Put(p, d->Offset, f);
  } else {
    return QB_DEV_UNKNOWNPARA;  // the read-only result 0x5100157 among them
  }
  parameters_.Store(p);
  mover1Parameters_.Store(m);
  const bool changed = std::memcmp(&p, &oldP, sizeof p) != 0 || std::memcmp(&m, &oldM, sizeof m) != 0;
  // Outside operation it is enough to store the values, since OnEnterOp derives them before the
  // cycle uses them.
  if (InOp() && changed) Derive();
  return QB_OK;
}

// --- the object: derivation and steps ----------------------------------------------------

QbResult CQbSvFeedForward::Reserved() { return QB_OK; }

QbResult CQbSvFeedForward::Derive() {
  // Both blocks depend on the cycle time in the drive record, so they are derived together even if
  // only one parameter set changed.
  settings_.Store(DeriveFeedForward(parameters_.Load(), record_));
  mover1Settings_.Store(DeriveMover1Detection(mover1Parameters_.Load(), record_.CycleTimeNs));
  return QB_OK;
}

void CQbSvFeedForward::OnHandOver(uint32_t id) {
  // A new record may change the cycle time, motor data and current limit, so old settings no
  // longer fit. Other hand-overs do not feed the derivation.
  if (id == kExchangeParameterRecord) Derive();
}

QbResult CQbSvFeedForward::OnEnterOp() { return Derive(); }

void CQbSvFeedForward::ReportEvents(const Mover1Report& report) {
  for (uint32_t i = 0; i < report.Count; ++i)
    ReportMessage(reporter_.Get(), report.Events[i], report.Kinds[i], driveName_);
}

QbResult CQbSvFeedForward::ExecuteStep(DriveDataBlock* b) {
  if (b == nullptr) return QB_E_POINTER;
  // Loaded once per cycle, so a parameter write during the cycle takes effect in the next one.
  const FeedForwardSettings s = settings_.Load();
  const Mover1Settings m = mover1Settings_.Load();
  Mover1Report report;
  FeedForwardCycle(s, m, state_, detection_, *b, report);
  // Cycles without detection leave the result alone. The clean-up after a request counts as a run
  // and sets it to 0.
  if (report.Ran) result_ = b->SecondControlWord & 7u;
  ReportEvents(report);
  return QB_OK;
}

QbResult CQbSvFeedForward::DetectMover1(DriveDataBlock* b) {
  if (b == nullptr) return QB_E_POINTER;
  Mover1Report report;
  // Uses the same detection object as ExecuteStep; calling both in one cycle would advance the
  // states and counters twice.
  detection_.Step(mover1Settings_.Load(), *b, report);
  result_ = b->SecondControlWord & 7u;
  ReportEvents(report);
  return QB_OK;
}

QbResult CQbSvFeedForward::ShiftCommutation(DriveDataBlock* b) {
  if (b == nullptr) return QB_E_POINTER;
  // Needs no test of the switch: with the shift off the derived factors are 0, so the position
  // stays and the current is multiplied by 1.
  DecelerationShiftStep(settings_.Load(), *b);
  return QB_OK;
}

QbResult CQbSvFeedForward::AddFeedForward(DriveDataBlock* b) {
  if (b == nullptr) return QB_E_POINTER;
  // Runs whatever AfterLimits says, so beside ExecuteStep in the same cycle it would add the
  // feed-forward a second time.
  FeedForwardStep(settings_.Load(), *b);
  return QB_OK;
}
