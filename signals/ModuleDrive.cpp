#include "signals/ModuleDrive.h"

#include <cstring>

namespace QbIoKyr {

bool ModuleDrive::Attach(IMotorModule* module, uint32_t taskOrdinal) {
  module_ = module;
  taskOrdinal_ = taskOrdinal;
  monitor_.SetChannelCount(record_ ? record_->coilCount : 0);
  monitor_.SetLimits(kMonitorMinMaxLimit, kMonitorNoiseLimit, kMonitorSpreadLimit);
  return true;
}

// The simulated module's drive is always enabled: the word it would report
// is written here, and the settled count makes the state hold while the
// next status updates see the word change.
void ModuleDrive::ForceOperationEnabled() {
  if (record_ && record_->setValues) std::memset(record_->setValues, 0, sizeof(uint16_t) * record_->coilCount);
  if (record_ && record_->statusWord) {
    lastStatus_ = *record_->statusWord;
    *record_->statusWord = kDriveStatusOperationEnabled;
  }
  stability_ = kSettledCount;
  driveState_ = kDriveStateOperationEnabled;
}

void ModuleDrive::SimulateDriveFault() {
  if (record_ && record_->statusWord) *record_->statusWord |= kDriveStatusFault;
}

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

}  // namespace QbIoKyr
