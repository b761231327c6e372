/*
 * Shapes one mover's setpoint and finishes its force command. The blend may first let the
 * emergency stop rewrite the target values, then counts standstill cycles and writes two gain
 * weights that add up to 1. The position and velocity loops scale their gains with these weights,
 * and the feed-forward its acceleration term. In modes 8 and 9 the feed-forward adds to the force
 * the velocity loop left in the record, so it must follow that loop.
 */
#include "movercontrol/BlendAndFeedForward.h"

#include <cmath>

namespace QbIoKyr::MoverControllerCore {

QbResult EmergencyStop(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g) {
  // Step and cycle count carry over from cycle to cycle only while a stop is due; clearing them
  // here lets the next stop begin with a small step again.
  if (!state.ShutdownEdge && record.EventCode == 0) {
    state.EmergencyStep = 0.0;
    state.EmergencyCycles = 0.0;
    return QB_OK;
  }
  const double T = g.CycleTime;
  const double r = g.EmergencyRampTerm;
  const double R = g.EmergencyRampPerCycle;
  bool moving = false;
  auto hold = [&] {
    record.TargetPosition = record.FilteredPosition;
    record.TargetVelocity = 0.0;
    record.TargetAcceleration = 0.0;
  };
  if (record.TargetVelocity > 0.0 || record.LastTargetVelocity > 0.0) {
    // The step taken off the velocity grows by r per cycle until it reaches R, which bounds the
    // jerk. With r = 0.4, R = 1 and a last velocity of 10 the targets run 9.6, 8.8, 7.6, 6.4; the
    // last addition may pass R, here to 1.2.
    if (R > state.EmergencyStep) state.EmergencyStep += r;
    const double v = record.LastTargetVelocity - state.EmergencyStep;
    record.TargetVelocity = v;
    record.TargetPosition = v * T + record.LastTargetPosition;
    record.TargetAcceleration = -g.CycleFrequency * state.EmergencyStep;
    if (v <= 0.0) {
      hold();
    } else {
      moving = true;
    }
  }
  if (!moving && (record.TargetVelocity < 0.0 || record.LastTargetVelocity < 0.0)) {
    if (R > state.EmergencyStep) state.EmergencyStep += r;
    const double v = record.LastTargetVelocity + state.EmergencyStep;
    record.TargetVelocity = v;
    record.TargetPosition = v * T + record.LastTargetPosition;
    record.TargetAcceleration = g.CycleFrequency * state.EmergencyStep;
    if (v >= 0.0) {
      hold();
    } else {
      moving = true;
    }
  }
  if (!moving) {
    state.EmergencyStep = 0.0;
    state.EmergencyCycles = 0.0;
    return QB_OK;
  }
  uint16_t code = 0;
  // Either code ends the ramp and holds the mover at once. With a timeout of 3 cycles the count
  // goes 1, 2, 3, and the fourth moving cycle raises the event.
  if (std::fabs(record.TargetVelocity - record.FilteredVelocity) > 250.0) {
    code = MoverControllerEventCode::EmergencyVelocityDeviation;
  } else if (state.EmergencyCycles >= g.EmergencyTimeoutCycles) {
    code = MoverControllerEventCode::EmergencyTimeout;
  } else {
    state.EmergencyCycles += 1.0;
    // The drive stays enabled while the stop runs.
    record.ControlWord = static_cast<uint16_t>((record.ControlWord & ~0xFu) | (record.LastControlWord & 0xFu));
    record.StatusWord = static_cast<uint16_t>(record.StatusWord & ~0x1000u);
    return QB_OK;
  }
  if (record.EventCode != code) {
    record.EventCode = code;
    record.EventPending = 1;
  }
  hold();
  return QB_OK;
}

QbResult StandstillBlend(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g) {
  // Must come first: the standstill test below reads the target velocity that the stop may
  // rewrite.
  if (g.EmergencyStopEnabled) EmergencyStop(state, record, g);
  const uint64_t N = g.StandstillSwitchCycles;
  const bool standstill = record.TargetVelocity >= -0.01 && record.TargetVelocity <= 0.01;
  if (!standstill) {
    state.StandstillCounter = 0;
    state.StandstillWeight = 0.0;
  } else {
    switch (g.StandstillSwitchMode) {
      case 0:
      case 1:
        // Mode 0 jumps from 0 to 1 at count N, mode 1 ramps: N = 4 with a step of 0.25 gives 0.25,
        // 0.5, 0.75, 1. N = 0 gives full weight at once.
        if (state.StandstillCounter < N) {
          ++state.StandstillCounter;
          state.StandstillWeight =
              g.StandstillSwitchMode == 0 ? 0.0 : static_cast<double>(state.StandstillCounter) * g.StandstillSwitchStep;
        }
        if (state.StandstillCounter == N) state.StandstillWeight = 1.0;
        break;
      case 2:
        // A delay of N cycles, then a linear ramp over N cycles.
        if (state.StandstillCounter < 2 * N) {
          ++state.StandstillCounter;
          // With N = 4 and a step of 0.25, count 4 still gives 0, count 5 gives 0.25 and count 8
          // gives 1.
          if (state.StandstillCounter >= N)
            state.StandstillWeight = static_cast<double>(state.StandstillCounter - N) * g.StandstillSwitchStep;
        }
        if (state.StandstillCounter >= 2 * N) state.StandstillWeight = 1.0;
        break;
      default:
        break;
    }
  }
  const double w = state.StandstillWeight;
  if (w > 0.0 && w <= 1.0) {
    record.NormalGainWeight = 1.0 - w;
    record.StandstillGainWeight = w;
  } else {
    record.NormalGainWeight = 1.0;
    record.StandstillGainWeight = 0.0;
  }
  if (PulseHook* hook = state.Hook.load(std::memory_order_acquire)) hook->PulseStep(record);
  return QB_OK;
}

QbResult FeedForwardStage(FeedForwardStageState& state, MoverControlRecord& record,
                          const FeedForwardParameterRecord& p) {
  if (record.Status2 & 0x2) return QB_OK;  // a mover-1 detection is requested
  const bool accelerationFeedForward = p.FeedForwardType == 1 || p.FeedForwardType == 3;
  const bool forceMode = record.OperationMode == 10 || record.OperationMode == 11;
  const double product = record.TargetAcceleration * p.KpAcc * record.NormalGainWeight;
  if (forceMode) {
    record.ForceCommand = accelerationFeedForward ? product : 0.0;
  } else if (accelerationFeedForward && (record.OperationMode == 8 || record.OperationMode == 9)) {
    record.ForceCommand += product;
  }
  record.ForceCommand += record.TargetVelocity * p.FrictionOffset;
  double f;
  if (record.TargetVelocity > 100.0) {
    f = p.FrictionCompensation;
  } else if (record.TargetVelocity < -100.0) {
    f = -p.FrictionCompensation;
  } else {
    // With a threshold factor of 0.01 this line meets the constant branches without a jump: a
    // compensation of 5 gives 2.5 at velocity 50 and 5 at 100.
    f = record.TargetVelocity * p.FrictionThreshold * p.FrictionCompensation;
  }
  state.FrictionForce = f;
  record.ForceCommand += f;
  return QB_OK;
}

QbResult FilterStage(DiscreteFilter& filter, MoverControlRecord& record, const FilterParameterRecord& p) {
  // The reset precedes the step, so that no history from before the edge reaches the first output.
  if (record.EnableEdge || record.SwitchOnEdge) filter.Reset();
  record.ForceCommand = filter.Step(record.ForceCommand, &p.Coefficients);
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore
