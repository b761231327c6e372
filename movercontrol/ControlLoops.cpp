/*
 * Closes the position and velocity loops of one mover. The encoder stage builds a continuous
 * position by summing increments, and from it a velocity and an acceleration. The position stage
 * turns the position error into a velocity command, and the velocity stage turns that into a force
 * command, so the three must run in this order. Each keeps its filters and integrators in its own
 * state, while the shared record carries results onward and holds last cycle's values. The
 * switch-on, enable and mode-change edges in the record make the loops drop their history.
 */
#include "movercontrol/ControlLoops.h"

#include <algorithm>
#include <cmath>

namespace QbIoKyr::MoverControllerCore {

namespace {

// Bits 0 to 3 must be set and bit 7 clear; bit 4 may be either, and bits 5 and 6 are masked out.
// So 0x6F counts as enabled and 0x8F does not.
bool EnableOperationCommand(uint16_t word) {
  const unsigned w = word & 0x9Fu;
  return w == 0x0F || w == 0x1F;
}

// Sets the pending flag on each call, even for an unchanged code; a caller that runs every cycle
// has to check the code first.
void SetEvent(MoverControlRecord& record, uint16_t code) {
  record.EventCode = code;
  record.EventPending = 1;
}

}  // namespace

// --- increment operations --------------------------------------------------------------

QbResult RawIncrement(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord&) {
  state.PositionIncrement = record.EncoderPosition - record.LastEncoderPosition;
  return QB_OK;
}

// Used until a position first appears. With a last track position of 0 the increment is the whole
// track position, which puts the mover at its start. While encoder and track both read 0 the
// operation stays selected and waits.
QbResult FirstTrackIncrement(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord&) {
  const double track = record.Input.ActTrackPosition;
  state.PositionIncrement = track - record.LastTrackPosition;
  if (!(record.EncoderPosition == 0.0 && track == 0.0)) state.Increment = &RawIncrement;
  return QB_OK;
}

// Like the track variant, but one length is taken off the start: with no track position, an
// encoder reading of 30 after 0 and a part length of 100, the increment is -70. The length comes
// off once, since the raw operation takes over in the same call.
QbResult FirstCentredIncrement(EncoderStageState& state, MoverControlRecord& record,
                               const EncoderParameterRecord&) {
  const double track = record.Input.ActTrackPosition;
  state.PositionIncrement =
      track != 0.0 ? track - record.LastTrackPosition : record.EncoderPosition - record.LastEncoderPosition;
  if (record.EncoderPosition == 0.0 && track == 0.0) return QB_OK;
  state.PositionIncrement -= (track != 0.0 && record.TrackClosed) ? record.TrackLength : record.PartLength;
  state.Increment = &RawIncrement;
  return QB_OK;
}

// Chosen by EncoderStage when bit 0 of Status2 falls. It sets the position outright instead of
// adding to it, and raises an event if the control word already asks for operation at that moment.
QbResult ResetPosition(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p) {
  if ((record.ControlWord & 0x8Fu) == 0x07 || EnableOperationCommand(record.ControlWord))
    SetEvent(record, MoverControllerEventCode::DetectionAborted);
  // Raised here so that the observer filters and the loops later in this cycle restart too, and
  // don't act on the jump in position.
  record.SwitchOnEdge = 1;
  const double track = record.Input.ActTrackPosition;
  if (track != 0.0) {
    record.FilteredPosition = record.LastFilteredPosition = record.ActualPosition = track;
  } else if (record.EncoderPosition != 0.0) {
    record.FilteredPosition = record.LastFilteredPosition = record.ActualPosition = record.EncoderPosition;
  }
  // EncoderStage still adds the increment after this call; 0 keeps the position just set.
  state.PositionIncrement = 0.0;
  if (p.PositionFeedbackMode == 4) {
    const double L = (track != 0.0 && record.TrackLength != 0.0) ? record.TrackLength : record.PartLength;
    record.ActualPosition -= L;
    record.FilteredPosition -= L;
  }
  const bool onClosedTrack = track != 0.0 && record.TrackClosed && record.TrackLength != 0.0;
  if (record.LastStatus2 & 0x8) {
    const double L = onClosedTrack ? record.TrackLength : record.LastPartLength;
    record.FilteredPosition += L;
    record.ActualPosition += L;
  } else if (record.LastStatus2 & 0x10) {
    const double L = onClosedTrack ? record.TrackLength : record.PartLength;
    record.FilteredPosition -= L;
    record.ActualPosition -= L;
  }
  state.Increment = &RawIncrement;
  return QB_OK;
}

// Arms the operation for the first cycle; the start operations replace themselves with
// RawIncrement. For the remaining modes EncoderStage takes the encoder position directly, and no
// operation is needed.
void SelectIncrementOperation(EncoderStageState& state, const EncoderParameterRecord& p) {
  switch (p.PositionFeedbackMode) {
    case 0:
    case 2:
      state.Increment = &FirstTrackIncrement;
      break;
    case 1:
      state.Increment = &RawIncrement;
      break;
    case 4:
      state.Increment = &FirstCentredIncrement;
      break;
    default:
      state.Increment = nullptr;
      break;
  }
}

// --- encoder stage ---------------------------------------------------------------------

QbResult EncoderStage(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p) {
  QbResult result = QB_OK;
  // 1. Sensed position.
  double extension = 0.0;
  bool extended = false;
  if (p.EncoderObject) {
    // The extension counts only if the call succeeds and the value is finite. A NaN would
    // otherwise stay in the summed position and the filters for good; the fallback is the position
    // from the input.
    extended = QbSucceeded(p.EncoderObject->GetPosition(state.MoverObjectId, record.Input.ActPartObjectId,
                                                        record.Input.ActPosition, &extension)) &&
               std::isfinite(extension);
  }
  if (extended) {
    state.ExtensionPosition.store(extension, std::memory_order_relaxed);
    record.EncoderPosition = extension;
  } else {
    state.ExtensionPosition.store(0.0, std::memory_order_relaxed);
    record.EncoderPosition = record.Input.ActPosition;
  }

  // 2. Actual position.
  const uint32_t feedback = p.PositionFeedbackMode;
  if (feedback <= 2 || feedback == 4) {
    if (!(record.Status2 & 0x1) && (record.LastStatus2 & 0x1) && record.LastEncoderPosition != 0.0)
      state.Increment = &ResetPosition;
    // The cycle in which FirstTrackIncrement takes the track position: that
    // increment is the mover's start position, not a step across a part's
    // end, and is taken unwrapped (wrapped, a mover beyond the middle of
    // its part, or on a later part of its track, would start a length off;
    // so would every mover in the first cycle, whose half length is 0).
    // Nor is any increment wrapped while the half length is 0: the mover
    // had no part the cycle before, so it crossed no part's end, and a
    // half length of 0 would wrap every step by a whole part length.
    const bool start = state.Increment == &FirstTrackIncrement;
    if (state.Increment) result = state.Increment(state, record, p);
    // Crossing a part's end shows as a step of more than half a length. Forward from 98 to 3 on
    // parts of 100 gives -95, corrected to 5; backward from 3 to 98 gives 95, corrected to -5.
    double d = state.PositionIncrement;
    if ((start && state.Increment != &FirstTrackIncrement) || !(record.HalfPartLength > 0.0)) {
    } else if (d > record.HalfPartLength) {
      // Going backward the mover enters the new part at its end, so the new part's length counts.
      d -= record.PartLength;
    } else if (d < -record.HalfPartLength) {
      // Going forward it has left the previous part at its end, so that part's length counts.
      d += record.LastPartLength;
    }
    record.ActualPosition += d;
  } else {
    record.ActualPosition = record.EncoderPosition;
  }

  // 3. Filtered position.
  record.FilteredPosition = state.PositionFilterState.Step(record.ActualPosition, &p.PositionFilter);

  // 4. Velocity.
  double v = (record.FilteredPosition - record.LastFilteredPosition) * p.CycleFrequency;
  const uint32_t velocityMode = p.VelocityFeedbackMode;
  // Modes 2 and 3 take the actual velocity from an observer that follows the filtered position and
  // is helped by the force command. The filtered velocity is still formed from position
  // differences, so the two differ here, while the other modes make them equal.
  if (velocityMode == 2 || velocityMode == 3) {
    state.RawVelocity = v;
    record.FilteredVelocity = state.VelocityFilterState.Step(v, &p.VelocityFilter);
    if (record.SwitchOnEdge || record.EnableEdge) {
      state.ForceFilterState.Reset();
      state.ForceGainFilterState.Reset();
      state.ObserverForce = 0.0;
    }
    // At a target velocity of exactly 0 the force enters through a filtered gain instead of at
    // full size. Mode 2 resets that gain filter while moving, so each standstill fades in afresh.
    if (record.TargetVelocity == 0.0) {
      state.ForceGain = state.ForceGainFilterState.Step(1.0, &p.SpareFilter2);
      state.ObserverForce = state.ForceGain * record.ForceCommand;
    } else if (velocityMode == 3) {
      state.ObserverForce = record.ForceCommand;
    } else {
      state.ObserverForce = 0.0;
      state.ForceGainFilterState.Reset();
    }
    state.FilteredObserverForce = state.ForceFilterState.Step(state.ObserverForce, &p.SpareFilter1);
    // Only the part of the force that its filter has not yet followed goes to the observer, and at
    // most 2 either way.
    state.ForceDeviation = std::clamp(state.ObserverForce - state.FilteredObserverForce, -2.0, 2.0);
    if (velocityMode == 3) state.ForceDeviation = state.VelocityFilter2State.Step(state.ForceDeviation, &p.VelocityFilter2);
    state.ForceCorrection = p.ObserverCorrection * state.ForceDeviation;
    // The velocity is corrected before the position uses it. With an error of 0.1, gains 20 and 5,
    // a velocity of 100, no force correction and a cycle of 0.00025, the velocity becomes 100.5
    // and the position moves by (2 + 100.5) * 0.00025 = 0.025625.
    state.ObserverError = record.FilteredPosition - state.ObserverPosition;
    state.ObserverAccelerationStep = state.ObserverError * p.ObserverGain2;
    state.ObserverVelocity += state.ObserverAccelerationStep + state.ForceCorrection;
    record.ActualVelocity = state.ObserverVelocity;
    state.ObserverPosition += (p.ObserverGain1 * state.ObserverError + state.ObserverVelocity) * p.CycleTime;
  } else {
    if (velocityMode == 1) {
      state.RawVelocity = v;
      v = state.VelocityFilterState.Step(v, &p.VelocityFilter);
    }
    record.ActualVelocity = v;
    record.FilteredVelocity = v;
  }

  // 5. Acceleration: the observer's step per cycle at the 250 µs base rate.
  record.ActualAcceleration = state.ObserverAccelerationStep * 4000.0;

  // 6. Commutation error, while the drive is enabled.
  if (EnableOperationCommand(record.ControlWord)) {
    const double target = record.TargetVelocity;
    const double actual = record.FilteredVelocity;
    const bool opposite = (target > 0.0 && actual <= 0.0) || (target < 0.0 && actual >= 0.0);
    // The error needs target and actual velocity in opposite directions, or no motion at all, by
    // more than the threshold; a threshold of 0 turns the check off. With 3 cycles allowed, the
    // fourth in a row raises the event, and one good cycle restarts the count.
    if (p.CommutationErrorVelocity != 0.0 && (record.OperationMode == 8 || record.OperationMode == 9) &&
        opposite && std::fabs(target - actual) > p.CommutationErrorVelocity) {
      if (state.CommutationErrorCount < p.CommutationErrorCycles) {
        ++state.CommutationErrorCount;
      } else if (record.EventCode != MoverControllerEventCode::CommutationError) {
        SetEvent(record, MoverControllerEventCode::CommutationError);
      }
    } else {
      state.CommutationErrorCount = 0;
    }
  }
  return result;
}

// --- position stage --------------------------------------------------------------------

void ResetPositionIntegrator(PositionStageState& state) {
  state.IntegratorActive = 0;
  state.PositionIntegral = 0.0;
}

void ResetStandstillController(StandstillController& s) {
  s.Output = 0.0;
  s.LastFilteredError = 0.0;
  s.FilteredError = 0.0;
  s.FilterBlend = 0.0;
  s.AccelerationWeight = 1.0;
  s.BlendRamp.Reset();
  s.AccelerationRamp.Reset();
}

// The derivative term needs clearing as well when starting over, because StandstillStep reads the
// previous cycle's value to decide whether the mover is near rest.
void ClearStandstillController(StandstillController& s) {
  ResetStandstillController(s);
  s.DerivativeTerm = 0.0;
  s.ProportionalTerm = 0.0;
}

// The coefficients depend on the cycle time, so a changed cycle time needs a new design.
void DesignStandstillFilter(StandstillController& s, const PositionParameterRecord& p) {
  const FilterDesignInput highPass{0.0, 0.0, 2.0, 0.7071, 2};
  DesignDiscreteFilter(s.ErrorFilter, highPass, p.CycleTime);
}

void SetupPositionStage(PositionStageState& state, const PositionParameterRecord& p) {
  if (p.PositionControlType == 0) {
    state.PositionIntegral = 0.0;
    state.StandstillPhase = 0;
  }
  // Type 4 keeps its phase, filter and controller state; the other types start again in phase 0
  // with a cleared controller.
  if (p.PositionControlType == 4) return;
  state.StandstillPhase = 0;
  DesignStandstillFilter(state.Standstill, p);
  ClearStandstillController(state.Standstill);
}

double PositionControl(PositionStageState& state, const MoverControlRecord& record, double e,
                       const PositionParameterRecord& p) {
  const double wn = record.NormalGainWeight;
  const double ws = record.StandstillGainWeight;
  // Only the integrator sees the limited error, so a large deviation can't wind it up quickly; the
  // proportional part uses the full error. With an error of 1 and KpOverTn = 0.1 the integral
  // grows by 0.025 per cycle.
  state.LimitedPositionError = std::clamp(e, -0.25, 0.25);
  if (ws > 0.9999) {
    ResetPositionIntegrator(state);
  } else if (state.IntegratorActive) {
    if (std::fabs(e) < 0.01) {
      state.PositionIntegral = 0.0;
    } else {
      state.PositionIntegral += state.LimitedPositionError * p.KpOverTn;
    }
  }
  state.PositionIntegral = std::clamp(state.PositionIntegral, -25.0, 25.0);
  state.PositionOutput = e * p.KpPerCycle * wn + e * p.KpStandstillPerCycle * ws + state.PositionIntegral;
  return state.PositionOutput;
}

// Adds an increment to the stored output on each call, so the output itself acts as the integrator
// and must be preset before it takes over the velocity command.
double StandstillStep(StandstillController& s, double e, double accelerationError,
                      const PositionParameterRecord& p) {
  auto blended = [&] {
    const double b = s.FilterBlend;
    return s.ErrorFilterState.Step(e, &s.ErrorFilter) * b + (1.0 - b) * e;
  };
  // Near rest the error may be smoothed. Below 0.001 the filter's share is ramped up, between
  // 0.001 and 0.03 it is ramped back, and outside the window the raw error is used and the filter
  // does not run.
  if (s.DerivativeTerm > -330.0 && s.DerivativeTerm < 330.0 && std::fabs(e) < 0.03) {
    s.AccelerationWeight = s.AccelerationRamp.Down(1.0);
    if (std::fabs(e) < 0.001) {
      s.FilteredError = blended();
      // The new share applies from the next cycle, since the error was blended before this line.
      s.FilterBlend = s.BlendRamp.Up(0.5);
    } else if (s.FilterBlend != 0.0) {
      s.FilteredError = blended();
      s.FilterBlend = s.BlendRamp.Down(0.5);
    } else {
      s.FilteredError = e;
    }
  } else {
    s.FilteredError = e;
  }
  s.DerivativeTerm = (s.FilteredError - s.LastFilteredError) * p.StandstillKd * p.CycleFrequency;
  s.LastFilteredError = s.FilteredError;
  s.ProportionalTerm = s.FilteredError * p.StandstillKp;
  s.Output += (accelerationError * s.AccelerationWeight + s.ProportionalTerm + s.DerivativeTerm) * p.StandstillM;
  return s.Output;
}

QbResult PositionStage(PositionStageState& state, MoverControlRecord& record, const PositionParameterRecord& p) {
  // Resetting before the new error is formed keeps a deviation from before the edge out of the
  // loop filter and both controllers.
  if (record.SwitchOnEdge || record.EnableEdge || record.ModeChanged) {
    record.PositionError.store(0.0, std::memory_order_relaxed);
    state.LoopFilterState.Reset();
    state.AccelerationError = 0.0;
    ResetPositionIntegrator(state);
    ResetStandstillController(state.Standstill);
    state.StandstillPhase = 0;
  }
  const double e = state.LoopFilterState.Step(record.TargetPosition - record.ActualPosition, &p.LoopFilter);
  record.PositionError.store(e, std::memory_order_relaxed);
  state.AccelerationError = record.TargetAcceleration - record.ActualAcceleration;
  const double v = record.TargetVelocity;
  if (record.OperationMode != 8) {
    record.VelocityCommand = v * p.FixedGain;
    return QB_OK;
  }
  // Phase 0 is normal control, phase 1 prepares the handover and phase 2 runs the standstill
  // controller. A phase change takes effect in the next cycle.
  switch (state.StandstillPhase) {
    case 0:
      if (p.StandstillControlActive) {
        if (v >= -p.SwitchingBoundary && v <= p.SwitchingBoundary) state.StandstillPhase = 1;
      } else if (std::fabs(v) < 0.01) {
        state.IntegratorActive = 1;
      } else if (state.IntegratorActive) {
        ResetPositionIntegrator(state);
      }
      record.VelocityCommand = PositionControl(state, record, e, p) + p.FixedGain * v;
      break;
    case 1:
      record.VelocityCommand = PositionControl(state, record, e, p) + p.FixedGain * v;
      // This call only primes the controller's error history. Its output is then overwritten with
      // the current command, so phase 2 continues from the same value: after a command of 12.5 it
      // adds its first increment to 12.5.
      StandstillStep(state.Standstill, e, state.AccelerationError, p);
      state.Standstill.Output = record.VelocityCommand;
      if (state.Standstill.LastFilteredError != 0.0) state.StandstillPhase = 2;
      break;
    default: {
      record.VelocityCommand = StandstillStep(state.Standstill, e, state.AccelerationError, p);
      const double last = record.LastTargetVelocity;
      // Only a target velocity growing away from 0 ends standstill control: 0 to 0.2 does, slowing
      // from 5 to 4 does not.
      const bool away = last < 0.0 ? v < last : v > last;
      if (std::fabs(v) >= 0.1 && away) {
        ResetStandstillController(state.Standstill);
        state.StandstillPhase = 0;
      }
      break;
    }
  }
  return QB_OK;
}

// --- velocity stage --------------------------------------------------------------------

QbResult VelocityStage(VelocityStageState& state, MoverControlRecord& record, const VelocityParameterRecord& p) {
  const double F = record.ForceLimit;
  // Limits the integrator's input to the velocity error that would use up the force limit by
  // itself: a limit of 100 with Kp = 5 and its inverse 0.2 gives 20.
  state.IntegratorInputLimit = p.KpInverse * F;
  // The sum is bounded so that the integral force alone can just reach the force limit. Control
  // type 0 gets a bound of 0, which switches the integrator off.
  if (p.IntegralGain != 0.0 && p.VelocityControlType != 0) {
    state.IntegralLimit = F * p.IntegralGainInverse;
  } else if (p.IntegralGainStandstill != 0.0 && p.VelocityControlType == 2) {
    state.IntegralLimit = F * p.IntegralGainStandstillInverse;
  } else {
    state.IntegralLimit = 0.0;
  }
  if (record.SwitchOnEdge || record.EnableEdge || record.ModeChanged || F == 0.0 ||
      (record.ControlWord >= 128 && record.EventCode != 0)) {
    state.Integral = 0.0;
    record.VelocityCommand = 0.0;
  }
  // Other modes leave here with the force command untouched.
  if (record.OperationMode != 8 && record.OperationMode != 9) return QB_OK;

  if (record.VelocityCommand > p.MaxVelocity || record.VelocityCommand < -p.MaxVelocity) {
    record.VelocityCommand = std::clamp(record.VelocityCommand, -p.MaxVelocity, p.MaxVelocity);
    record.StatusWord = static_cast<uint16_t>(record.StatusWord | 0x800);
  }
  record.VelocityError = record.VelocityCommand - record.ActualVelocity;
  // std::clamp needs its lower bound not above the upper one, hence the absolute values.
  const double inputLimit = std::fabs(state.IntegratorInputLimit);
  const double integralLimit = std::fabs(state.IntegralLimit);
  state.Integral += std::clamp(record.VelocityCommand - record.FilteredVelocity, -inputLimit, inputLimit);
  state.Integral = std::clamp(state.Integral, -integralLimit, integralLimit);

  const double wn = record.NormalGainWeight;
  const double ws = record.StandstillGainWeight;
  const double e = record.PositionError.load(std::memory_order_relaxed);
  const double lastE = record.LastPositionError;
  // A sum that the active gains can't use is dropped, so that it does not appear as a sudden force
  // when the weights shift. The three options drop it when the target leaves standstill, when an
  // active force limit changes, and when the position error changes sign under an active limit.
  if ((wn >= 0.9999 && p.IntegralGain == 0.0) || (ws >= 0.9999 && p.IntegralGainStandstill == 0.0)) {
    state.Integral = 0.0;
  } else if (p.IntegratorOption1 && std::fabs(record.TargetVelocity) > 0.01 &&
             std::fabs(record.LastTargetVelocity) < 0.01) {
    state.Integral = 0.0;
  } else if (p.IntegratorOption2 && record.ForceLimitActive && F != record.LastForceLimit) {
    state.Integral = 0.0;
  } else if (p.IntegratorOption3 && record.ForceLimitActive &&
             ((e > 0.0 && lastE <= 0.0) || (e < 0.0 && lastE >= 0.0))) {
    state.Integral = 0.0;
  }

  const double ve = record.VelocityError;
  double force = 0.0;
  // Both gain sets see the same error and share one integral. With weights 0.75 and 0.25, forces
  // of 40 and 80 blend to 30 + 20 = 50.
  if (wn != 0.0) force = (p.Kp * ve + p.IntegralGain * state.Integral) * wn;
  if (ws != 0.0) force += (p.KpStandstill * ve + p.IntegralGainStandstill * state.Integral) * ws;
  if (p.DerivativeActive) {
    double gain = 0.0;
    if (wn != 0.0) gain += p.Kd * wn;
    if (ws != 0.0) gain += p.KdStandstill * ws;
    state.DerivativeTerm = std::clamp((ve - state.LastVelocityError) * gain, -15.0, 15.0);
    force += state.DerivativeTerm;
  }
  const double limit = std::fabs(F);
  // Feed-forward may still be added to this value, so OutputStage limits the force once more.
  record.ForceCommand = std::clamp(force, -limit, limit);
  // Stored even with the derivative off, so that turning it on does not start from an old error.
  state.LastVelocityError = ve;
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore
