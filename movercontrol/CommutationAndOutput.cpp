/*
 * Closes a mover's cycle: a commutation position is derived from the encoder position, then the
 * force command becomes a limited set current in the output record. The output stage also hands
 * the results to the actual values and an active test sink. Its last act is to copy this cycle's
 * values into the Last fields, from which the next cycle's stages form their differences, so it
 * must run after every stage that reads those fields.
 */
#include "movercontrol/CommutationAndOutput.h"

#include <algorithm>

#include "movercontrol/SetpointExchange.h"

namespace QbIoKyr::MoverControllerCore {

QbResult CommutationStage(FeedForwardStageState& state, MoverControlRecord& record,
                          const FeedForwardParameterRecord& p) {
  const bool onNoPart = record.Input.ActPartObjectId == 0;
  if (onNoPart) {
    // DiscreteFilter::Step already stores outputs within 2e-12 as 0.
    state.CommutationTrack = state.CommutationFilterState.Step(record.EncoderPosition, &p.CommutationFilter);
    record.CommutationPosition = state.CommutationTrack;
  } else {
    record.CommutationPosition = record.EncoderPosition;
  }
  if (p.PhaseAdvanceTime != 0.0) {
    state.PhaseAdvance = p.PhaseAdvanceTime * record.TargetVelocity;
    record.CommutationPosition += state.PhaseAdvance;
  }
  // Wrapping comes after the phase advance, which can push the position over the end. With a part
  // length of 100, a position of 99.8 and an advance of 0.5, 100.3 becomes 0.3. One length at most
  // is corrected.
  if (record.Input.ActPartIsClosed || onNoPart) {
    if (record.CommutationPosition > record.PartLength) {
      record.CommutationPosition -= record.PartLength;
    } else if (record.CommutationPosition < 0.0) {
      record.CommutationPosition += record.PartLength;
    }
  }
  return QB_OK;
}

QbResult OutputStage(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g,
                     const OutputMoverValues& mover) {
  const double limit = record.ForceLimit;
  if (record.ForceCommand > limit || record.ForceCommand < -limit) {
    record.ForceCommand = std::clamp(record.ForceCommand, -limit, limit);
    record.StatusWord = static_cast<uint16_t>(record.StatusWord | 0x800);
  }
  ServolinOutput& out = record.Output;
  out.Control = record.ControlWord;
  out.Control2 = record.Mover1DetectionResult;
  out.SetComPosition = record.CommutationPosition;
  out.SetPosition = record.TargetPosition;
  out.SetVelocity = record.TargetVelocity;
  out.SetMultiplex2 = record.TargetAcceleration;
  const double k = mover.ForceConstant;
  // The test for k also guards the division below.
  if (IsEnableOperation(record.ControlWord) && record.EventCode == 0 && k != 0.0) {
    state.CoupledForce = record.ForceCommand;
    double current = record.ForceCommand / k;
    // The current may move by one step per cycle from the last one sent. Outside mode 8, with 2 A
    // sent last and 10 A wanted, this cycle sends 6 A and sets the limit bit; the next reaches 10
    // A.
    const double step = record.OperationMode == 8 ? g.DiDtPerCycle : 4.0;
    const double low = record.LastSetCurrent - step;
    const double high = record.LastSetCurrent + step;
    if (current < low || current > high) {
      current = std::clamp(current, low, high);
      record.StatusWord = static_cast<uint16_t>(record.StatusWord | 0x800);
    }
    out.SetCurrent = current;
  } else {
    state.CoupledForce = 0.0;
    // Switching off is not rate limited. As this 0 is also stored as the last set current, the
    // ramp starts from 0 after the next enable.
    out.SetCurrent = 0.0;
  }
  PushActualValues(state, static_cast<uint32_t>(record.TaskTime), record);
  if (state.TestActive.load(std::memory_order_relaxed) && state.TestSink) {
    if (uint16_t* cell = state.TestSink->GetStatusCell()) *cell = record.StatusWord;
    // The force is reported in thousandths of the rated force: 50 N of 200 N gives 250.
    const BodeReport report{record.FilteredPosition, record.FilteredVelocity, record.ActualVelocity,
                            mover.RatedForce != 0.0 ? record.ForceCommand * 1000.0 / mover.RatedForce : 0.0};
    state.TestSink->Report(&report);
  }
  // The edges are cleared only here, so that each stage of the cycle has seen them and none acts
  // on them twice.
  state.ShutdownEdge = 0;
  state.PreviousPartLength = record.Input.ActPartLength;
  record.LastFilteredPosition = record.FilteredPosition;
  record.LastEncoderPosition = record.EncoderPosition;
  record.LastTrackPosition = record.Input.ActTrackPosition;
  record.LastForceCommand = record.ForceCommand;
  record.LastSetCurrent = out.SetCurrent;
  record.LastControlWord = record.ControlWord;
  record.LastStatus2 = record.Status2;
  record.LastForceLimit = record.ForceLimit;
  record.LastTargetPosition = record.TargetPosition;
  record.LastTargetVelocity = record.TargetVelocity;
  record.LastTargetAcceleration = record.TargetAcceleration;
  record.LastTargetJerk = record.TargetJerk;
  record.LastPositionError = record.PositionError.load(std::memory_order_relaxed);
  record.SwitchOnEdge = 0;
  record.ModeChanged = 0;
  record.EnableEdge = 0;
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore
