// The drive links of the motor modules: ModuleDrive, one record per module
// of the drive-layer classes, and its twin OnaModuleDrive for the newer
// generation. The module position tables (respectively the Ona
// commutation) own the records and hand each module its own; the module
// links it to its drive areas and attaches it when its drive terminal is
// linked.
//
// This is the record with its start values, the attachment and the current
// monitor; the per-cycle status decode, the request queue and the output
// pass are the drive link's cycle work, built with the module passes.
#pragma once

#include <cstdint>

#include "framework/util/ChannelMonitor.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/SampledCurve.h"

namespace QbIoKyr {

struct ModulePositionTablesInterface;

// CiA 402 words the drive link writes on its own.
inline constexpr uint16_t kDriveStatusOperationEnabled = 0x0027;
inline constexpr uint16_t kDriveStatusFault = 0x0008;
// The drive state "operation enabled".
inline constexpr uint32_t kDriveStateOperationEnabled = 7;

class ModuleDrive final : public ModuleDriveLink {
 public:
  // Limits of the monitor over the coil actual currents.
  static constexpr uint32_t kMonitorMinMaxLimit = 32000;
  static constexpr uint32_t kMonitorNoiseLimit = 150;
  static constexpr uint32_t kMonitorSpreadLimit = 80;
  // The stability count at which a status word counts as settled.
  static constexpr uint16_t kSettledCount = 6;

  // record: where the owner keeps this module's drive record; sign: -1.0
  // for the hall types, +1.0 for the others.
  ModuleDrive(ModulePositionTablesInterface* owner, DriveRecord* record, uint16_t moduleIndex, float sign)
      : sign_(sign), owner_(owner), moduleIndex_(moduleIndex), record_(record) {}
  ModuleDrive(const ModuleDrive&) = delete;
  ModuleDrive& operator=(const ModuleDrive&) = delete;
  // The sensor step with monitoring enabled: each coil's actual current
  // (signed 16 bits) widens its channel of the current monitor; nothing
  // without the record's current array.
  void UpdateCurrentExtremes();

  // The creators' view of a record handed to a module.
  static ModuleDriveLink* LinkOf(ModuleDrive* drive) { return drive; }

  DriveRecord* GetDriveRecord() override { return record_; }
  // Sizes the monitor to the record's coil count (QB_EXC_OUTOFMEMORY when
  // that cannot be had); true.
  bool Attach(IMotorModule* module, uint32_t taskOrdinal) override;
  void ForceOperationEnabled() override;
  void ResetMonitor() override { monitor_.Reset(); }
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    return monitor_.Report(logger, terminalName);
  }
  // Bit 0x0008 (fault) in the status word the record points at, which in
  // simulation mode is the simulated module store's.
  void SimulateDriveFault() override;

  float Sign() const { return sign_; }
  IMotorModule* Module() const { return module_; }
  ModulePositionTablesInterface* Owner() const { return owner_; }
  uint16_t ModuleIndex() const { return moduleIndex_; }
  uint16_t LastStatusWord() const { return lastStatus_; }
  uint16_t StabilityCount() const { return stability_; }
  uint32_t TaskOrdinal() const { return taskOrdinal_; }
  uint32_t DriveState() const { return driveState_; }
  bool WarningLatched() const { return warningLatched_ != 0; }
  bool FaultLatched() const { return faultLatched_ != 0; }
  const ChannelMonitor& Monitor() const { return monitor_; }
  void SetCurves(const SharedPtr<SampledCurve>& setValueCurve, const SharedPtr<SampledCurve>& factorCurve) {
    setValueCurve_ = setValueCurve;
    factorCurve_ = factorCurve;
  }

 private:
  float sign_;
  IMotorModule* module_ = nullptr;
  ModulePositionTablesInterface* owner_;
  SharedPtr<SampledCurve> setValueCurve_;
  SharedPtr<SampledCurve> factorCurve_;
  uint16_t moduleIndex_;
  uint16_t lastStatus_ = 0;
  uint16_t stability_ = 0;
  uint32_t taskOrdinal_ = 0;
  uint32_t driveState_ = 0;
  uint8_t warningLatched_ = 0;
  uint8_t faultLatched_ = 0;
  ChannelMonitor monitor_;
  DriveRecord* record_;
};

class OnaModuleDrive final : public OnaDriveLink {
 public:
  // commutation: the commutation object that holds the record.
  OnaModuleDrive(void* commutation, uint16_t moduleIndex) : commutation_(commutation), moduleIndex_(moduleIndex) {}
  OnaModuleDrive(const OnaModuleDrive&) = delete;
  OnaModuleDrive& operator=(const OnaModuleDrive&) = delete;

  static OnaDriveLink* LinkOf(OnaModuleDrive* drive) { return drive; }

  void SetDataPointers(uint16_t* statusWord, uint16_t* controlWord, uint16_t* angleWord,
                       uint16_t* torqueWord) override;
  bool Attach(IMotorModule* module, uint32_t taskOrdinal) override;

  IMotorModule* Module() const { return module_; }
  void* Commutation() const { return commutation_; }
  uint16_t* StatusWord() const { return statusWord_; }
  uint16_t* ControlWord() const { return controlWord_; }
  uint16_t* AngleWord() const { return angleWord_; }
  uint16_t* TorqueWord() const { return torqueWord_; }
  uint16_t ModuleIndex() const { return moduleIndex_; }
  uint32_t TaskOrdinal() const { return taskOrdinal_; }
  uint32_t DriveState() const { return driveState_; }

 private:
  IMotorModule* module_ = nullptr;
  void* commutation_;
  uint16_t* statusWord_ = nullptr;
  uint16_t* controlWord_ = nullptr;
  uint16_t* angleWord_ = nullptr;
  uint16_t* torqueWord_ = nullptr;
  uint16_t moduleIndex_;
  [[maybe_unused]] uint16_t lastStatus_ = 0;
  [[maybe_unused]] uint16_t stability_ = 0;
  uint32_t taskOrdinal_ = 0;
  uint32_t driveState_ = 0;
  [[maybe_unused]] uint8_t warningLatched_ = 0;
  [[maybe_unused]] uint8_t faultLatched_ = 0;
};

}  // namespace QbIoKyr
