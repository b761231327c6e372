#include "movercontrol/FeedForwardExtension.h"

#include <cmath>

namespace QbIoKyr::MoverControllerCore {

namespace {

// A code only when none is set yet.
void RaiseOnce(MoverControlRecord& record, uint16_t code) {
  if (record.EventCode != 0) return;
  record.EventCode = code;
  record.EventPending = 1;
}

bool OperationEnabled(uint16_t status) { return (status & 0x4F) != 0x08 && (status & 0x6F) == 0x27; }

void EndDetection(FeedForwardStageState& state, MoverControlRecord& record) {
  record.ForceCommand = 0.0;
  record.OperationMode = state.SavedOperationMode;
  record.ModeChanged = 1;
  record.Mover1DetectionResult = 2;
  state.DetectionState = 10;
  state.DetectionForceRamp = 0.0;
  state.DetectionForce = 0.0;
}

}  // namespace

QbResult FeedForwardExtensionStage(FeedForwardStageState& state, MoverControlRecord& record,
                                   const FeedForwardParameterRecord& p) {
  if ((record.Status2 & 0x2) || (record.LastStatus2 & 0x2)) return Mover1Detection(state, record, p);
  if (p.FeedForwardType == 2) {
    if (record.SwitchOnEdge) {
      state.OpenLoopPosition = record.EncoderPosition;
      record.CommutationPosition = record.EncoderPosition;
    }
    record.ForceCommand = state.OpenLoopForce;
    state.OpenLoopPosition += record.TargetVelocity * p.CycleTime;
    if (record.Input.ActPartIsClosed || record.Input.ActPartObjectId == 0) {
      if (state.OpenLoopPosition > record.PartLength) {
        state.OpenLoopPosition -= record.PartLength;
      } else if (state.OpenLoopPosition < 0.0) {
        state.OpenLoopPosition += record.PartLength;
      }
    }
    record.CommutationPosition = state.OpenLoopPosition;
  }
  if (state.PulseActive.load(std::memory_order_acquire)) {
    record.ForceCommand += record.PulseForce;
    return QB_OK;
  }
  record.ForceCommand += record.IntakeForce;
  if (!p.FeedForwardObject) return QB_OK;
  const FeedForwardMotion motion{record.FilteredPosition, record.FilteredVelocity, record.ActualAcceleration, 0.0};
  const FeedForwardTarget target{record.TargetPosition, record.TargetVelocity, record.TargetAcceleration,
                                 record.TargetJerk};
  double force = 0.0;
  const QbResult r = p.FeedForwardObject->GetForce(state.MoverObjectId, record.ForceCommand,
                                                   record.Input.ActPartObjectId, record.EncoderPosition, &motion,
                                                   &target, &force);
  state.ExtensionForce = force;
  // A non-finite answer is not taken (it would run through the filters and
  // the set current).
  if (QbSucceeded(r) && std::isfinite(force)) record.ForceCommand = force;
  return r;
}

QbResult Mover1Detection(FeedForwardStageState& state, MoverControlRecord& record,
                         const FeedForwardParameterRecord& p) {
  uint32_t& s = state.DetectionState;
  if (record.Status2 & 0x2) {
    if (s == 0) {
      state.SavedOperationMode = record.OperationMode;
      record.OperationMode = 10;
      record.ModeChanged = 1;
      state.DetectionCycleCount = 0;
      state.DetectionMovementForward = state.DetectionMovementBackward = 0.0;
      record.Mover1DetectionResult = 1;
      s = 1;
      record.ForceCommand = state.DetectionForceRamp = state.DetectionForce = 0.0;
    } else if (s == 1) {
      const uint16_t word = record.ControlWord;
      if ((word & 0x82) != 0 && (word & 0x86) != 0x02 && (word & 0x87) != 0x06) {
        // Someone else commands the drive.
        RaiseOnce(record, MoverControllerEventCode::DetectionAborted);
        EndDetection(state, record);
        return QB_OK;
      }
      record.ForceCommand = 0.0;
      const uint16_t k = static_cast<uint16_t>(word & 0xFF60);
      const uint16_t status = record.StatusWord;
      if ((status & 0x4F) == 0x08) {
        record.ControlWord = static_cast<uint16_t>(k | 0x80);
      } else if ((status & 0x6F) == 0x21) {
        record.ControlWord = static_cast<uint16_t>(k | 0x07);
      } else if ((status & 0x6F) == 0x23) {
        record.ControlWord = static_cast<uint16_t>(k | 0x0F);
      } else if ((status & 0x6F) == 0x27) {
        record.ControlWord = static_cast<uint16_t>(k | 0x0F);
        record.StatusWord = static_cast<uint16_t>(record.StatusWord & ~0x1000u);
        s = 2;
      } else {
        record.ControlWord = static_cast<uint16_t>(k | 0x06);
      }
    } else {
      Mover1DetectionStep(state, record, p);
    }
  } else if (record.LastStatus2 & 0x2) {
    // The request was withdrawn.
    record.ForceCommand = 0.0;
    record.ControlWord = static_cast<uint16_t>((record.ControlWord & 0xFF7E) | 0x06);
    record.OperationMode = state.SavedOperationMode;
    record.ModeChanged = 1;
    state.DetectionCycleCount = 0;
    s = 0;
    record.Mover1DetectionResult = 0;
  }
  if (s >= 1 && s <= 9) {
    if (state.DetectionCycleCount < p.Mover1DetectionTimeoutCycles) {
      ++state.DetectionCycleCount;
    } else {
      uint16_t code = 0;
      if (s == 1) {
        code = MoverControllerEventCode::DetectionNotEnabled;
      } else if (s == 2 || s == 5 || s == 8) {
        code = MoverControllerEventCode::DetectionStandstillTimeout;
      } else if (s == 3 || s == 6) {
        code = MoverControllerEventCode::DetectionPushTimeout;
      }
      if (record.EventCode == 0) {
        record.ControlWord = static_cast<uint16_t>((record.ControlWord & 0xFF7E) | 0x06);
        if (code != 0) RaiseOnce(record, code);
      }
      // The detection ends here and does not start again until the request
      // is withdrawn.
      EndDetection(state, record);
    }
  }
  return QB_OK;
}

QbResult Mover1DetectionStep(FeedForwardStageState& state, MoverControlRecord& record,
                             const FeedForwardParameterRecord& p) {
  uint32_t& s = state.DetectionState;
  const double V = p.Mover1DetectionStandstillVelocity;
  const double M = p.Mover1DetectionMinMovement;
  const double S = p.Mover1DetectionForceStep;
  const double K = p.Mover1DetectionMaxForceFactor;
  const uint32_t C = p.Mover1DetectionStandstillCycles;
  record.ControlWord = record.LastControlWord;
  if (s < 8 && !OperationEnabled(record.StatusWord)) {
    RaiseOnce(record, MoverControllerEventCode::DetectionNotEnabled);
    record.ForceCommand = 0.0;
    record.Mover1DetectionResult = 2;
    s = 10;
    state.DetectionForceRamp = state.DetectionForce = 0.0;
    return QB_OK;
  }
  const bool still = std::fabs(record.FilteredVelocity) <= V;
  auto push = [&](double step, double& movement) {
    if (std::fabs(state.DetectionForceRamp) <= record.ForceLimit * K) state.DetectionForceRamp += step;
    state.DetectionForce = state.DetectionFilterState.Step(state.DetectionForceRamp, &p.Mover1DetectionFilter);
    record.ForceCommand = state.DetectionForce;
    const double moved = record.ActualPosition - state.DetectionStartPosition;
    if (std::fabs(moved) > M) {
      movement = moved;
      ++s;
      state.DetectionStandstillCount = 0;
    }
  };
  auto release = [&]() {
    state.DetectionForceRamp = 0.0;
    state.DetectionForce = state.DetectionFilterState.Step(0.0, &p.Mover1DetectionFilter);
    record.ForceCommand = state.DetectionForce;
    if (std::fabs(state.DetectionForce) <= S) {
      record.ForceCommand = 0.0;
      state.DetectionForce = 0.0;
      return true;
    }
    return false;
  };
  switch (s) {
    case 2:
      record.ForceCommand = state.DetectionForce = state.DetectionForceRamp = 0.0;
      if (still) {
        state.DetectionStartPosition = record.ActualPosition;
        s = 3;
      }
      break;
    case 3:
      push(S, state.DetectionMovementForward);
      break;
    case 4:
      if (release()) s = 5;
      break;
    case 5:
      record.ForceCommand = state.DetectionForce = state.DetectionForceRamp = 0.0;
      if (!still) {
        state.DetectionStandstillCount = 0;
      } else if (state.DetectionStandstillCount >= C) {
        state.DetectionStartPosition = record.ActualPosition;
        s = 6;
      } else {
        ++state.DetectionStandstillCount;
      }
      break;
    case 6:
      push(-S, state.DetectionMovementBackward);
      break;
    case 7:
      if (release()) {
        s = 8;
        state.DetectionStandstillCount = 0;
        state.DetectionForceRamp = 0.0;
      }
      break;
    case 8:
      record.ForceCommand = 0.0;
      if (!still) {
        state.DetectionStandstillCount = 0;
      } else if (state.DetectionStandstillCount >= C) {
        s = 9;
      } else {
        ++state.DetectionStandstillCount;
      }
      break;
    case 9: {
      const double f = state.DetectionMovementForward;
      const double b = state.DetectionMovementBackward;
      if (f > 0.0 && b < 0.0) {
        record.Mover1DetectionResult = 3;
      } else if (f < 0.0 && b > 0.0) {
        record.Mover1DetectionResult = 4;
      } else {
        RaiseOnce(record, MoverControllerEventCode::DetectionNoOppositeMovement);
        record.Mover1DetectionResult = 2;
      }
      record.ForceCommand = 0.0;
      record.Mover1DetectionReport = p.Mover1DetectionFlag;
      s = 10;
      break;
    }
    default:
      record.ForceCommand = state.DetectionForceRamp = state.DetectionForce = 0.0;
      break;
  }
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore
