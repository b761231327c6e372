/*
 * Runs the status and output steps of a drive that takes one torque word and one angle word. A
 * status step decodes the settled status word, counts the resulting state and zeroes both output
 * words; an output step later in the cycle fills them from a request. Run the other way round, the
 * status step would wipe the fresh output. The Legacy variants work on the same fields and differ
 * in the option branch and the output formulas.
 */
#include "signals/OnaModuleDrive.h"

#include <cmath>

#include "modules/ModuleInterfaces.h"
#include "signals/DriveStatus.h"

namespace QbIoKyr {

namespace {

constexpr double kAnglePeriod = 65536.0;

// The integer part of v reduced modulo one angle period, exact for every
// finite float.
int32_t AngleTerm(float v) { return static_cast<int32_t>(std::fmod(std::trunc(double(v)), kAnglePeriod)); }

}  // namespace

void OnaModuleDrive::SetDataPointers(uint16_t* statusWord, uint16_t* controlWord, uint16_t* angleWord,
                                     uint16_t* torqueWord) {
  statusWord_ = statusWord;
  controlWord_ = controlWord;
  angleWord_ = angleWord;
  torqueWord_ = torqueWord;
}

bool OnaModuleDrive::Attach(IMotorModule* module, uint32_t taskOrdinal) {
  module_ = module;
  taskOrdinal_ = taskOrdinal;
  return true;
}

// Callers check IsLinked first, as the module and word pointers are used here untested. Zeroing
// the words means a cycle without a request leaves no old current standing.
void OnaModuleDrive::CountAndClear() {
  if (owner_) owner_->CountLineState(taskOrdinal_, driveState_);
  if (uint32_t* partCounters = module_->GetStateCounterRecord()) ++partCounters[driveState_];
  *angleWord_ = 0;
  *torqueWord_ = 0;
}

void OnaModuleDrive::UpdateStatus(IDumpTrigger* dumpTrigger) {
  if (!IsLinked()) return;
  const uint16_t status = *statusWord_;
  // While the word is unsettled, driveState_ keeps its last value and is still counted.
  const bool settled = TrackStatusWord(status, lastStatus_, stability_);
  if (module_->GetOnaOption()) {
    // The module keeps its drive words itself; there is no terminal whose
    // state could be decoded.
    faultLatched_ = 0;
    warningLatched_ = 0;
    driveState_ = kDriveStateOperationEnabled;
  } else if (settled) {
    HandleStatusEdges(status, faultLatched_, warningLatched_, dumpTrigger);
    driveState_ = DecodeDriveState(status);
  }
  CountAndClear();
}

void OnaModuleDrive::UpdateStatusLegacy(IDumpTrigger* dumpTrigger) {
  if (!IsLinked()) return;
  const uint16_t status = *statusWord_;
  if (TrackStatusWord(status, lastStatus_, stability_)) {
    HandleStatusEdges(status, faultLatched_, warningLatched_, dumpTrigger);
    driveState_ = DecodeDriveState(status);
  }
  CountAndClear();
}

void OnaModuleDrive::SetControlWord(uint32_t commandIndex) {
  if (IsLinked()) *controlWord_ = ControlWordOf(commandIndex);
}

void OnaModuleDrive::SetControlWordLegacy(uint32_t commandIndex) {
  if (IsLinked()) *controlWord_ = ControlWordOf(commandIndex);
}

bool OnaModuleDrive::PushRawRequest(const MoverRequest& request) {
  // The queue is looked up through the owner at each push, and false tells the caller that the
  // request was dropped.
  ModuleRequestQueue* queue = owner_ ? owner_->GetRequestQueue(moduleIndex_) : nullptr;
  if (!queue) return false;
  MoverRequest* slot = queue->Reserve();
  if (!slot) return false;
  *slot = request;
  return true;
}

// The fraction is cut off toward zero, so -1.5 becomes -1, stored as 65535. The bounds are tested
// before the cast because an out-of-range float conversion is undefined.
uint16_t OnaModuleDrive::TorqueWord(float value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 32767.0f) return uint16_t(int16_t(32767));
  if (value <= -32768.0f) return uint16_t(int16_t(-32768));
  return uint16_t(int16_t(value));
}

uint16_t OnaModuleDrive::AngleWord(float offset, float angle) {
  if (!std::isfinite(offset) || !std::isfinite(angle)) return 0;
  // Each term stays below 65536 in magnitude, so the sum cannot overflow; 60000 + 10000 = 70000
  // wraps to 4464.
  return static_cast<uint16_t>(AngleTerm(offset) + AngleTerm(angle));
}

float OnaModuleDrive::LimitedCurrent(float factor, float setValue) const {
  // The limit applies to the product: factor 2 and set value 8 under a limit of 10 give 10. A NaN
  // passes both comparisons and becomes 0 in TorqueWord.
  const float limit = owner_->GetCurrentLimit();
  float current = factor * setValue;
  if (current > limit)
    current = limit;
  else if (current < -limit)
    current = -limit;
  return current;
}

void OnaModuleDrive::WriteCurrentOutput(const MoverRequest& request) {
  if (!IsLinked() || !owner_) return;
  const OnaCommutationValue commutation = owner_->Evaluate(request.position, kCommutationMode);
  const float current = LimitedCurrent(commutation.factor, request.setValue);
  // A scale of zero, below zero or NaN yields torque 0 instead of a division. Each call overwrites
  // both words, so the last request written in a cycle wins.
  const float scale = owner_->GetCurrentScale();
  *torqueWord_ = scale > 0.0f ? TorqueWord(current * kTorqueFactor * kTorqueCountsPerUnit / scale) : 0;
  *angleWord_ = AngleWord(owner_->GetCommutationOffset(), commutation.angle);
}

// Unlike WriteCurrentOutput, this leaves kTorqueFactor out of the torque and writes angle 0 unless
// the commutation factor is positive.
void OnaModuleDrive::WriteCurrentOutputLegacy(const MoverRequest& request) {
  if (!IsLinked() || !owner_) return;
  const OnaCommutationValue commutation = owner_->Evaluate(request.position, kCommutationMode);
  const float current = LimitedCurrent(commutation.factor, request.setValue);
  const float scale = owner_->GetCurrentScale();
  *torqueWord_ = scale > 0.0f ? TorqueWord(current * kTorqueCountsPerUnit / scale) : 0;
  *angleWord_ = commutation.factor > 0.0f ? AngleWord(owner_->GetCommutationOffset(), commutation.angle) : 0;
}

}  // namespace QbIoKyr
