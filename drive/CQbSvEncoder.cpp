/*
 * Turns the position readings of a drive into control and filtered positions, velocity and
 * acceleration estimates each cycle, and serves the parameters that steer this. Parameter writes
 * are range checked and stored; Derive turns them, with the handed-over record, into the values
 * the cycle works from, so the cycle itself does not read the settings. Taking over a record with
 * a cycle time derives, and so does entering OP. ExecuteStep then runs in a fixed order: position
 * source, low pass, velocity, acceleration, direction watch, each building on what earlier ones
 * left in the data block or members. Both sides write step_: Derive arms a start step, and the
 * cycle moves it on to plain increments.
 */
#include "drive/CQbSvEncoder.h"

#include <cmath>
#include <cstring>

using namespace QbIoKyr;

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr QbResult kCycleTimeMissing = QbDeviceError(0x09);
constexpr uint32_t kEventIntegerRange = 5001;
constexpr uint32_t kEventFloatRange = 5003;
constexpr uint32_t kEventNotInOp = 5022;
constexpr uint32_t kEventBandwidthLimited = 5023;
constexpr uint32_t kEventWrongDirection = 9002;
constexpr uint32_t kEventReReferenced = 9003;
constexpr double kTwoPi = 6.283185307179586;
// Upper bound for both filter frequencies, and the bandwidth limit Derive falls back to while no
// sample time is known.
constexpr double kMaxFrequency = 5000.0;

uint32_t LowNibble(uint32_t w) { return w & 0xF; }

}  // namespace

// --- parameters --------------------------------------------------------------------------

QbResult CQbSvEncoder::CheckVelocityMode(uint32_t value) {
  // The value is unsigned, so the upper bound is the whole check; Derive has a branch for each of
  // 0 to 3.
  if (value <= 3) return QB_OK;
  ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                "VelocityFeedbackMode", uint32_t{0}, uint32_t{3});
  return kValueRefused;
}

QbResult CQbSvEncoder::CheckPositionMode(uint32_t value) {
  if (value <= 4) return QB_OK;
  ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                "PositionFeedbackMode", uint32_t{0}, uint32_t{4});
  return kValueRefused;
}

// Shared by both filter frequencies, with the name going into the message. The 5000 reported there
// is a literal of its own, so a change of kMaxFrequency has to be repeated in it.
QbResult CQbSvEncoder::CheckFrequency(double value, const char* name) {
  if (value >= 0.0 && value <= kMaxFrequency) return QB_OK;  // NaN fails both
  ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(), name,
                uint32_t{0}, uint32_t{5000});
  return kValueRefused;
}

QbResult CQbSvEncoder::CheckCorrection(double value) {
  // Written as an accepted range, so NaN fails both comparisons and is refused as well.
  if (value >= 0.0 && value <= 2.0) return QB_OK;
  ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                "CorrectionFactor", uint32_t{0}, uint32_t{2});
  return kValueRefused;
}

// Answers writes to the values that choose the position source, which may change only outside OP.
// Nothing has been stored when this is returned.
QbResult CQbSvEncoder::RefuseInOp(const char* name) {
  ReportMessage(reporter_.Get(), kEventNotInOp, MessageKind::Warning, driveName_, GetNamePointer(), name);
  return QB_DEV_INVALIDSTATE;
}

QbResult CQbSvEncoder::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  switch (pid) {
    case kPidEncoderGroup: {
      // Gathers the separately loaded fields into one plain struct so that the group is answered
      // as a single value. Each field is loaded on its own, so a write running in between could
      // show up in part of the group.
      const EncoderSettings s{settings_.VelocityFeedbackMode.Load(), settings_.PositionFeedbackMode.Load(),
                              settings_.PositionLowPassFilter.Load(), settings_.VelocityFilterBandwidth.Load(),
                              settings_.CorrectionFactor.Load(), settings_.SimulatedStartPosition.Load()};
      return ReadParameterValue(s, size, data);
    }
    case kPidEncoderSpareGroup: return ReadParameterValue(spare_, size, data);
    case kPidVelocityFeedbackMode: return ReadParameterValue(settings_.VelocityFeedbackMode.Load(), size, data);
    case kPidPositionFeedbackMode: return ReadParameterValue(settings_.PositionFeedbackMode.Load(), size, data);
    case kPidPositionLowPassFilter: return ReadParameterValue(settings_.PositionLowPassFilter.Load(), size, data);
    case kPidVelocityFilterBandwidth:
      return ReadParameterValue(settings_.VelocityFilterBandwidth.Load(), size, data);
    case kPidCorrectionFactor: return ReadParameterValue(settings_.CorrectionFactor.Load(), size, data);
    case kPidSimulatedStartPosition: return ReadParameterValue(settings_.SimulatedStartPosition.Load(), size, data);
    case kPidDirectionThreshold: return ReadParameterValue(directionThreshold_.Load(), size, data);
    case kPidRandomScale: return ReadParameterValue(randomScale_.Load(), size, data);
    case kPidUsePositionAtStart: return ReadParameterValue(usePositionAtStart_.Load(), size, data);
    default: return QB_DEV_UNKNOWNPARA;
  }
}

// Works in two passes: the first switch decodes single values by their exact size, the second
// checks, stores and derives. Group ids and unknown ids pass the first switch untouched, with r
// still QB_OK, and are settled in the second.
QbResult CQbSvEncoder::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  const bool inOp = InOp();
  // A u32 or f64 value of its exact size; r is the size answer otherwise.
  uint32_t u = 0;
  double f = 0.0;
  QbResult r = QB_OK;
  switch (pid) {
    case kPidVelocityFeedbackMode:
    case kPidPositionFeedbackMode:
    case kPidUsePositionAtStart:
      r = WriteParameterValue(u, size, data);
      break;
    case kPidPositionLowPassFilter:
    case kPidVelocityFilterBandwidth:
    case kPidCorrectionFactor:
    case kPidSimulatedStartPosition:
    case kPidDirectionThreshold:
    case kPidRandomScale:
      r = WriteParameterValue(f, size, data);
      break;
    default:
      break;
  }
  if (QbFailed(r)) return r;

  switch (pid) {
    case kPidEncoderGroup: {
      EncoderSettings s{};
      r = WriteParameterValue(s, size, data);
      if (QbFailed(r)) return r;
      // Every field as its single id; one refused stores nothing.
      if ((r = CheckVelocityMode(s.VelocityFeedbackMode)) != QB_OK) return r;
      if ((r = CheckPositionMode(s.PositionFeedbackMode)) != QB_OK) return r;
      // In OP the group may still be written as long as it repeats the stored position mode. The
      // single id is stricter and refuses any write in OP, even of an equal value.
      if (inOp && s.PositionFeedbackMode != settings_.PositionFeedbackMode.Load())
        return RefuseInOp("PositionFeedbackMode");
      if ((r = CheckFrequency(s.PositionLowPassFilter, "PositionLowPassFilter")) != QB_OK) return r;
      if ((r = CheckFrequency(s.VelocityFilterBandwidth, "VelocityFilterBandwidth")) != QB_OK) return r;
      if ((r = CheckCorrection(s.CorrectionFactor)) != QB_OK) return r;
      // Position mode is left out because in OP it is already known to be equal here. Outside OP
      // the group is only stored; OnEnterOp derives from it later.
      const bool changed = s.VelocityFeedbackMode != settings_.VelocityFeedbackMode.Load() ||
                           s.PositionLowPassFilter != settings_.PositionLowPassFilter.Load() ||
                           s.VelocityFilterBandwidth != settings_.VelocityFilterBandwidth.Load() ||
                           s.CorrectionFactor != settings_.CorrectionFactor.Load() ||
                           s.SimulatedStartPosition != settings_.SimulatedStartPosition.Load();
      settings_.VelocityFeedbackMode = s.VelocityFeedbackMode;
      settings_.PositionFeedbackMode = s.PositionFeedbackMode;
      settings_.PositionLowPassFilter = s.PositionLowPassFilter;
      settings_.VelocityFilterBandwidth = s.VelocityFilterBandwidth;
      settings_.CorrectionFactor = s.CorrectionFactor;
      settings_.SimulatedStartPosition = s.SimulatedStartPosition;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidEncoderSpareGroup:
      return WriteParameterValue(spare_, size, data);
    case kPidVelocityFeedbackMode: {
      if ((r = CheckVelocityMode(u)) != QB_OK) return r;
      // An equal value must not derive again in OP, since Derive also clears the direction counter
      // and re-arms the start step of the position source.
      const bool changed = u != settings_.VelocityFeedbackMode.Load();
      settings_.VelocityFeedbackMode = u;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidPositionFeedbackMode:
      // The range check comes before the OP check, so an out-of-range mode written in OP is
      // answered with kValueRefused and not with the state error.
      if ((r = CheckPositionMode(u)) != QB_OK) return r;
      if (inOp) return RefuseInOp("PositionFeedbackMode");
      settings_.PositionFeedbackMode = u;
      Derive(false);
      return QB_OK;
    case kPidUsePositionAtStart:
      if (u > 1) {
        ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      "UsePositionAtStart", uint32_t{0}, uint32_t{1});
        return kValueRefused;
      }
      if (inOp) return RefuseInOp("UsePositionAtStart select");
      usePositionAtStart_ = u;
      Derive(false);
      return QB_OK;
    case kPidPositionLowPassFilter:
    case kPidVelocityFilterBandwidth: {
      const bool lowPass = pid == kPidPositionLowPassFilter;
      if ((r = CheckFrequency(f, lowPass ? "PositionLowPassFilter" : "VelocityFilterBandwidth")) != QB_OK) return r;
      // Both ids share one path; the reference picks the field, so comparison and store act on the
      // same setting.
      Relaxed<double>& field = lowPass ? settings_.PositionLowPassFilter : settings_.VelocityFilterBandwidth;
      const bool changed = f != field.Load();
      field = f;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidCorrectionFactor: {
      if ((r = CheckCorrection(f)) != QB_OK) return r;
      const bool changed = f != settings_.CorrectionFactor.Load();
      settings_.CorrectionFactor = f;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidSimulatedStartPosition: {
      const bool changed = f != settings_.SimulatedStartPosition.Load();
      settings_.SimulatedStartPosition = f;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidDirectionThreshold: {
      const bool changed = f != directionThreshold_.Load();
      directionThreshold_ = f;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    case kPidRandomScale: {
      // The negated range also refuses NaN, which a test for f < 0.0 or f > 0.1 would let through.
      if (!(f >= 0.0 && f <= 0.1)) {
        ReportMessage(reporter_.Get(), kEventFloatRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      "RandomScale", 0.0, 0.1);
        return kValueRefused;
      }
      const bool changed = f != randomScale_.Load();
      randomScale_ = f;
      if (inOp && changed) Derive(true);
      return QB_OK;
    }
    default:
      return QB_DEV_UNKNOWNPARA;
  }
}

// --- hand-over and derivation ------------------------------------------------------------

void CQbSvEncoder::SetSampleTimes(double ts) {
  for (FilterElement* e : {&positionLowPass_, &velocityFilter_, &currentLowPass_, &currentRamp_, &currentHighPass_}) {
    e->SetType(1, false);
    e->SetSampleTime(ts);
  }
}

void CQbSvEncoder::OnHandOver(uint32_t id) {
  // A record without a cycle time is passed over, which keeps the division below from 1.0 / 0 and
  // leaves the earlier timing in force. A cycle time of 1000000 ns gives a ts of 0.001 s.
  if (id != kExchangeParameterRecord || record_.CycleTimeNs == 0) return;
  const double ts = record_.CycleTimeNs * 1e-9;
  ts_ = ts;
  inverseTs_ = 1.0 / ts;
  SetSampleTimes(ts);
  Derive(InOp());
}

QbResult CQbSvEncoder::OnEnterOp() {
  Derive(true);  // the derivation of SAFEOP->OP counts as in OP
  return QB_OK;
}

// Computes everything the cycle reads from the settings and record_. inOp decides only whether the
// velocity bandwidth is limited and written back. Each call also restarts run-time state: the
// source step, the direction counter and, in mode 3, the noise seed and start position.
void CQbSvEncoder::Derive(bool inOp) {
  const double ts = ts_.Load();
  // 1. Position source.
  const uint32_t pm = settings_.PositionFeedbackMode.Load();
  if (pm >= 1 && pm <= 4) {
    positionMode_ = pm;
    startPosition_ = settings_.SimulatedStartPosition.Load();
    startFlag_ = pm == 1 ? 0u : 1u;
    // Modes 1, 2 and 4 differ only in how the first position is taken over; afterwards
    // RunSourceStep moves them all to Increment. Mode 3 needs no source step because Simulate
    // produces the position. The fixed seed makes its noise sequence repeat after every
    // derivation.
    switch (pm) {
      case 1: step_ = uint32_t(SourceStep::Increment); break;
      case 2: step_ = uint32_t(SourceStep::StartFromTrack); break;
      case 4: step_ = uint32_t(SourceStep::StartWithLength); break;
      default:
        step_ = uint32_t(SourceStep::None);
        noiseAmplitude_ = randomScale_.Load();
        seed_ = 26735u;
        break;
    }
  } else {
    positionMode_ = 0u;
    step_ = uint32_t(SourceStep::Direct);
  }
  // 2.
  positionLowPass_.SetValue(1, settings_.PositionLowPassFilter.Load());
  // 3. Velocity estimation.
  const uint32_t vm = settings_.VelocityFeedbackMode.Load();
  if (vm == 1) {
    velocityMode_ = 1u;
    velocityFilter_.SetValue(1, settings_.VelocityFilterBandwidth.Load());
  } else if (vm == 2 || vm == 3) {
    velocityMode_ = vm;
    double bandwidth = settings_.VelocityFilterBandwidth.Load();
    if (vm == 3) currentHighPass_.SetValue(1, bandwidth + 80.0);
    if (inOp) {
      // The limit is the frequency at which 2*pi*f*ts reaches 1. For a ts of 0.001 s that is about
      // 159 Hz, so a setting of 200 is lowered to 159, stored back so that reads show it, and
      // reported.
      const double limit = ts != 0.0 ? 1.0 / (kTwoPi * ts) : kMaxFrequency;
      if (bandwidth > limit) {
        bandwidth = limit;
        settings_.VelocityFilterBandwidth = limit;
        ReportMessage(reporter_.Get(), kEventBandwidthLimited, MessageKind::Warning, driveName_, GetNamePointer(),
                      limit);
      }
    }
    const MotorData& motor = record_.Motor;
    const double g = record_.GainScale;
    // A zero motor constant or gain would divide by zero, so k_ then keeps its earlier value.
    if (motor.Constant != 0.0 && g != 0.0) {
      const double scale = (motor.MotorType == 1 || motor.MotorType == 2) ? 1000.0 : 10000.0;
      k_ = settings_.CorrectionFactor.Load() * motor.Scaling * scale * ts / (g * motor.Constant);
    }
    // Observer gains from the bandwidth: l1 corrects the velocity per cycle, l2 the position per
    // second. Both are capped so that gain times ts stays at most 1, meaning one cycle corrects no
    // more than the whole error. At 159 Hz and 0.001 s, l2 is about 1414 and is cut to 1000.
    double l1 = (kTwoPi * bandwidth) * (kTwoPi * bandwidth) * ts;
    double l2 = kTwoPi * 1.414 * bandwidth;
    if (l1 * ts > 1.0) l1 = 1.0 / ts;
    if (l2 * ts > 1.0) l2 = 1.0 / ts;
    l1_ = l1;
    l2_ = l2;
    velocityFilter_.SetValue(1, bandwidth);
    gain_ = g;
    inverseGain_ = g != 0.0 ? 1.0 / g : 0.0;
  } else {
    velocityMode_ = 0u;
  }
  // 4. Direction watch.
  const double threshold = directionThreshold_.Load();
  if (threshold > 0.0 && ts != 0.0) {
    threshold_ = threshold;
    // Number of whole cycles in 2 ms: a ts of 0.3 ms gives 6.67, cut to 6. Cycles longer than 2 ms
    // give 0, and WatchDirection then reacts in the first cycle. The range test guards the cast,
    // which is undefined for values uint32_t cannot hold.
    const double cycles = 0.002 / ts;
    cycleLimit_ = (cycles >= 0.0 && cycles <= 4294967295.0) ? static_cast<uint32_t>(cycles) : 0u;
  } else {
    // A threshold of zero switches WatchDirection off; negative or NaN settings end up here too.
    threshold_ = 0.0;
  }
  counter_ = 0u;
  // 5.
  useAtStart_ = usePositionAtStart_.Load();
}

// --- cycle step --------------------------------------------------------------------------

double CQbSvEncoder::RunSourceStep(DriveDataBlock& b, SourceStep step) {
  const bool started = b.ActualPosition != 0.0 || b.TrackPosition != 0.0;
  const double actualStep = b.ActualPosition - b.PreviousActualPosition;
  const double trackStep = b.TrackPosition - b.PreviousTrackPosition;
  switch (step) {
    case SourceStep::Increment:
      return actualStep;
    case SourceStep::StartFromTrack: {
      // While the previous track position is still 0, the difference is the whole track position,
      // so the control position starts from the absolute track value.
      const double d = (b.TrackPosition != 0.0 && useAtStart_.Load() == 1) ? trackStep : actualStep;
      if (started) step_ = uint32_t(SourceStep::Increment);
      return d;
    }
    case SourceStep::StartWithLength: {
      double d = b.TrackPosition != 0.0 ? trackStep : actualStep;
      if (started) {
        // Starts one length lower. With a length of 360 and a previous position of 0, a first
        // reading of 300 yields -60.
        d -= (b.TrackPosition != 0.0 && b.TrackFlag == 1) ? b.TrackLength : b.ModuloLength;
        step_ = uint32_t(SourceStep::Increment);
      }
      return d;
    }
    case SourceStep::ReReference:
      // ReReference writes the control position itself, so the step returned is 0 and nothing is
      // added on top.
      ReReference(b);
      step_ = uint32_t(SourceStep::Increment);
      return 0.0;
    default:
      return 0.0;
  }
}

// Sets the positions anew from an absolute reading instead of adding a step. If neither the track
// nor the actual position can be used, the old values remain the base for the length corrections
// below.
void CQbSvEncoder::ReReference(DriveDataBlock& b) {
  // With a control nibble of 7 or more the jump counts as an error. The flags set here include
  // 0x2, so WatchDirection will not report its own event while they stand.
  if (LowNibble(b.ControlWord) > 6) {
    ReportMessage(reporter_.Get(), kEventReReferenced, MessageKind::Error, driveName_);
    b.ErrorFlags |= 0x3u;
  }
  // EstimateVelocity runs later in the same cycle and, in modes 2 and 3, resets its current
  // filters on this flag.
  b.SwitchOnEdge = 1;
  const bool fromTrack = b.TrackPosition != 0.0 && useAtStart_.Load() == 1;
  if (fromTrack) {
    b.ControlPosition = b.FilteredPosition = b.PreviousFilteredPosition = b.TrackPosition;
  } else if (b.ActualPosition != 0.0) {
    b.ControlPosition = b.FilteredPosition = b.PreviousFilteredPosition = b.ActualPosition;
  }
  const bool trackLength = fromTrack && b.TrackLength != 0.0;
  if (positionMode_.Load() == 4) {
    const double length = trackLength ? b.TrackLength : b.ModuloLength;
    b.ControlPosition -= length;
    b.FilteredPosition -= length;
  }
  if (b.PreviousStatusWord2 & 0x8u) {
    const double length = (trackLength && b.TrackFlag) ? b.TrackLength : b.PreviousModuloLength;
    b.ControlPosition += length;
    b.FilteredPosition += length;
  } else if (b.PreviousStatusWord2 & 0x10u) {
    const double length = (trackLength && b.TrackFlag) ? b.TrackLength : b.ModuloLength;
    b.ControlPosition -= length;
    b.FilteredPosition -= length;
  }
}

// Replaces the encoder by a calculated one: it writes positions and status word into the block as
// if they had been read. The first cycle after a derivation loads the start position into current
// and previous values alike, so no velocity spike arises from the jump.
void CQbSvEncoder::Simulate(DriveDataBlock& b) {
  const double ts = ts_.Load();
  if (startFlag_.Load()) {
    const double start = startPosition_.Load();
    b.PreviousActualPosition = b.PreviousFilteredPosition = b.FilteredPosition = b.ActualPosition = start;
    startFlag_ = 0u;
  } else {
    b.PreviousActualPosition = b.ActualPosition;
    b.PreviousFilteredPosition = b.FilteredPosition;
  }
  // A linear congruential generator whose uint32_t arithmetic wraps on purpose. Bits 16 to 30 are
  // scaled to about -0.5 to 0.5 and multiplied by the amplitude. From seed 26735 the first draw is
  // 21807, which gives 0.1655 times the amplitude.
  const uint32_t seed = seed_.Load() * 214013u + 2531011u;
  seed_ = seed;
  const double noise = (((seed >> 16) & 0x7FFFu) * 3.052e-05 - 0.5) * noiseAmplitude_.Load();
  const uint32_t nibble = LowNibble(b.ControlWord);
  // Below 7 the position stays where it is apart from noise; otherwise it follows the set
  // position, carried one cycle ahead by the set velocity.
  if (nibble < 7)
    b.FilteredPosition += noise;
  else
    b.FilteredPosition = b.SetPosition + b.SetVelocity * ts + noise;
  // The actual position moves by the same change as the filtered one but is folded back by one
  // modulo length, while the filtered position runs on without wrapping.
  b.ActualPosition += b.FilteredPosition - b.PreviousFilteredPosition;
  b.ControlPosition = b.FilteredPosition;
  if (b.ActualPosition < 0.0)
    b.ActualPosition += b.ModuloLength;
  else if (b.ActualPosition > b.ModuloLength)
    b.ActualPosition -= b.ModuloLength;
  // Keeps bits 14 and up and rebuilds the lower 14 from the control nibble, so no state bit of the
  // last cycle survives.
  uint32_t status = b.StatusWord & ~0x3FFFu;
  switch (nibble) {
    case 7: status |= 0x23u; break;
    case 6: status |= 0x21u; break;
    case 15: status |= 0x27u | 0x1000u; break;
    default: status |= 0x40u; break;
  }
  b.StatusWord = status;
  b.ActualPositionCopy = b.ActualPosition;
}

// Modes 0 and 1 give both estimates the same value, raw or filtered. Modes 2 and 3 keep the
// filtered difference as the first estimate and let an observer, fed with the motor current, form
// the second.
void CQbSvEncoder::EstimateVelocity(DriveDataBlock& b) {
  const double inverseTs = inverseTs_.Load();
  const double raw = (b.FilteredPosition - b.PreviousFilteredPosition) * inverseTs;
  const uint32_t vm = velocityMode_.Load();
  if (vm == 0 || vm == 1) {
    const double v = vm == 1 ? velocityFilter_.Step(raw) : raw;
    b.VelocityEstimate1 = b.VelocityEstimate2 = v;
    return;
  }
  b.VelocityEstimate1 = velocityFilter_.Step(raw);
  if (b.SwitchOnEdge || b.EnableEdge) {
    currentLowPass_.Reset();
    currentRamp_.Reset();
    currentInput_ = 0.0;
  }
  double input = 0.0;
  // At a set velocity of zero the current is weighted by the ramp filter's answer to a constant 1.
  // While a motion is commanded, mode 3 uses the full current; mode 2 uses none and resets the
  // ramp for the next standstill.
  if (b.SetVelocity == 0.0) {
    input = currentRamp_.Step(1.0) * b.CurrentCommand;
  } else if (vm == 3) {
    input = b.CurrentCommand;
  } else {
    currentRamp_.Reset();
  }
  currentInput_ = input;
  // Subtracting the low pass leaves only the changing part of the current, so a steady load does
  // not drive the observer. The clamp bounds its influence: an input of 1.0 with a low pass of 0.6
  // leaves 0.4, cut to 0.25.
  double h = input - currentLowPass_.Step(input);
  if (h > 0.25) h = 0.25;
  if (h < -0.25) h = -0.25;
  if (vm == 3) h = currentHighPass_.Step(h);
  const double a = k_.Load() * h;
  // The error is taken against the observer position before this cycle's update. The velocity is
  // corrected first, and the new velocity then moves the position, so these lines depend on their
  // order.
  const double e = b.FilteredPosition - observerPosition_.Load();
  const double l1e = l1_.Load() * e;
  const double velocity = observerVelocity_.Load() + a + l1e;
  observerVelocity_ = velocity;
  b.VelocityEstimate2 = velocity;
  observerPosition_ = observerPosition_.Load() + (l2_.Load() * e + velocity) * ts_.Load();
  observerTerm_ = l1e;
}

void CQbSvEncoder::WatchDirection(DriveDataBlock& b) {
  if (LowNibble(b.ControlWord) <= 7) return;
  const double threshold = threshold_.Load();
  const double sv = b.SetVelocity;
  const double v1 = b.VelocityEstimate1;
  // At a set velocity of 0 a movement either way counts as opposite: with a threshold of 3, an
  // estimate of -5 is counted.
  const bool opposite = (sv >= 0.0 && v1 < 0.0) || (sv <= 0.0 && v1 > 0.0);
  if (threshold != 0.0 && (b.OperationMode == 8 || b.OperationMode == 9) && opposite &&
      std::fabs(sv - v1) > threshold) {
    const uint32_t counter = counter_.Load() + 1;
    counter_ = counter;
    // The condition must hold in consecutive cycles, as one good cycle clears the counter. The
    // event is reported only while bit 0x2 is still clear; the flag is set regardless.
    if (counter >= cycleLimit_.Load()) {
      if (!(b.ErrorFlags & 0x2u))
        ReportMessage(reporter_.Get(), kEventWrongDirection, MessageKind::Error, driveName_, GetNamePointer());
      b.ErrorFlags |= 0x2u;
    }
  } else {
    counter_ = 0u;
  }
}

// Runs one cycle on the caller's block. A null block or a cycle time of zero is answered before
// anything is changed.
QbResult CQbSvEncoder::ExecuteStep(DriveDataBlock* block) {
  if (!block) return QB_E_POINTER;
  DriveDataBlock& b = *block;
  if (b.CycleTimeNs == 0) return kCycleTimeMissing;

  // 2. Position.
  const uint32_t pm = positionMode_.Load();
  if (pm == 1 || pm == 2 || pm == 4) {
    // Bit 0 of StatusWord2 falling from set to clear, with a previous position other than zero,
    // overrides any armed step for this cycle.
    if (!(b.StatusWord2 & 0x1u) && (b.PreviousStatusWord2 & 0x1u) && b.PreviousActualPosition != 0.0)
      step_ = uint32_t(SourceStep::ReReference);
    double d = RunSourceStep(b, static_cast<SourceStep>(step_.Load()));
    // Undoes the wrap of the position range. With a length of 360, a move from 359 to 1 gives -358
    // and becomes 2. Forward wraps add the previous length because the old turn was measured in
    // it: from 350 of 360 to 5 of 400 gives -345, corrected to 15.
    if (d > b.HalfModuloLength)
      d -= b.ModuloLength;
    else if (d < -b.HalfModuloLength)
      d += b.PreviousModuloLength;
    b.ControlPosition += d;
  } else if (pm == 3) {
    Simulate(b);
  } else {
    b.ControlPosition = b.ActualPosition;
  }
  // Simulate has already written the filtered position in mode 3, and a filter pass would
  // overwrite it.
  if (pm != 3) b.FilteredPosition = positionLowPass_.Step(b.ControlPosition);

  // 3. and 4. Velocity and acceleration.
  EstimateVelocity(b);
  // In modes 2 and 3 observerTerm_ is the velocity correction of this cycle; dividing it by the
  // sample time makes it an acceleration. It therefore has to follow EstimateVelocity.
  b.AccelerationEstimate = inverseTs_.Load() * observerTerm_.Load();

  // 5.
  WatchDirection(b);
  return QB_OK;
}
