// ModuleDrive: a motor module's link to its drive terminal, one record per
// module of the drive-layer classes. The module position tables own the
// records and hand each module its own at start-up; the module fills the
// record's DriveRecord with the addresses of its four drive areas (or the
// simulated module I/O store with its own arrays) and attaches the record
// when its drive terminal is linked.
//
// Each cycle, in the task of the module's line: the sensor step decodes the
// CiA 402 status word into a drive state (UpdateStatus), the movers of any
// task push their current requests into the module's queue (PushMoverRequest)
// and, after the second barrier, the line's module pass writes the control
// word and turns the requests into coil set values (SetControlWord,
// WriteCoilSetpoints). None of these allocates, locks or waits; a record that
// is not linked to its drive areas yet is left alone by all of them.
//
// The drive never includes the track model: it reaches its owner through
// ModuleDriveOwner, which the module position tables implement.
#pragma once

#include <cstdint>

#include "core/SimulatedModuleIo.h"
#include "framework/util/ChannelMonitor.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/DriveStatus.h"
#include "signals/ModuleRequestQueue.h"
#include "signals/OnaModuleDrive.h"
#include "signals/SampledCurve.h"

namespace QbIoKyr {

struct IDumpTrigger;

// What a ModuleDrive needs of the object that owns it.
struct ModuleDriveOwner {
  // One module of the line lineIndex counted in drive state 0-7.
  virtual void CountState(uint32_t lineIndex, uint32_t driveState) = 0;   // 0
  // The system's coil-current pattern; null when there is none.
  virtual const CoilCurrentPattern* GetCoilPattern() = 0;                 // 1
};

class ModuleDrive final : public ModuleDriveLink {
 public:
  // Limits of the monitor over the coil actual currents.
  static constexpr uint32_t kMonitorMinMaxLimit = 32000;
  static constexpr uint32_t kMonitorNoiseLimit = 150;
  static constexpr uint32_t kMonitorSpreadLimit = 80;
  static constexpr uint16_t kSettledCount = kStatusSettledCount;
  // Counts per ampere of a coil set value, and the largest current written.
  static constexpr double kCountsPerAmpere = 1966.0;
  static constexpr double kLargestCoilCurrent = 20.0;
  static constexpr double kEnableWeight = 0.1;

  // record: where the owner keeps this module's drive record; queue: the
  // module's request queue, null when the owner had none for it; sign: -1.0
  // for the hall types, +1.0 for the others.
  ModuleDrive(ModuleDriveOwner* owner, DriveRecord* record, ModuleRequestQueue* queue, uint16_t moduleIndex,
              float sign)
      : sign_(sign), owner_(owner), moduleIndex_(moduleIndex), record_(record), queue_(queue) {}
  ModuleDrive(const ModuleDrive&) = delete;
  ModuleDrive& operator=(const ModuleDrive&) = delete;
  // The sensor step with monitoring enabled: each coil's actual current
  // (signed 16 bits) widens its channel of the current monitor; nothing
  // without the record's current array.
  void UpdateCurrentExtremes();

  // The creators' view of a record handed to a module.
  static ModuleDriveLink* LinkOf(ModuleDrive* drive) { return drive; }

  // --- ModuleDriveLink, what the module calls.
  DriveRecord* GetDriveRecord() override { return record_; }
  // Keeps the module and its line index and sets the monitor's limits; the
  // monitor itself is sized by the owner when it makes the record. True.
  // A null module lets go of the record (the module's PREOP->INIT, its end,
  // or the owner taking the record back): the passes leave it alone and the
  // owner no longer counts it as held.
  bool Attach(IMotorModule* module, uint32_t taskOrdinal) override;
  void ForceOperationEnabled() override;
  void ResetMonitor() override { monitor_.Reset(); }
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    return monitor_.Report(logger, terminalName);
  }
  // Bit 0x0008 (fault) in the status word the record points at, which in
  // simulation mode is the simulated module store's.
  void SimulateDriveFault() override;
  // The per-cycle status decode; dumps are requested through dumpTrigger
  // (may be null).
  void UpdateStatus(IDumpTrigger* dumpTrigger) override;
  uint32_t GetDriveState() override { return driveState_; }
  double* GetStatisticA(const SimulatedIoLink* simulated) override;
  double* GetStatisticB(const SimulatedIoLink* simulated) override;

  // --- the passes.
  // The record's maker sets the line index the module's ModuleTable row
  // names; Attach sets it again.
  void SetTaskOrdinal(uint32_t taskOrdinal) { taskOrdinal_ = taskOrdinal; }
  // Sizes the monitor over the coil actual currents (start-up only;
  // QB_EXC_OUTOFMEMORY when that cannot be had).
  void SizeMonitor(uint32_t coilCount) { monitor_.SetChannelCount(coilCount); }
  // Writes the control word of a drive command index 0-5 into "Drive
  // Control"; any other index writes disable voltage.
  void SetControlWord(uint32_t commandIndex);
  // Queues one request with its direction sign (the set value is changed in
  // place by the curves). False when it was dropped: a full queue, or no
  // queue at all.
  bool PushMoverRequest(MoverRequest& request, float directionSign);
  // Turns one request into coil set values through the owner's pattern.
  void WriteCoilSetpoints(const MoverRequest& request);
  // True once the module has attached the record and its drive areas are
  // in place; the passes leave every other record alone.
  bool IsLinked() const {
    return module_ && record_ && record_->statusWord && record_->controlWord && record_->setValues;
  }
  void SetCurves(const SharedPtr<SampledCurve>& setValueCurve, const SharedPtr<SampledCurve>& factorCurve) {
    setValueCurve_ = setValueCurve;
    factorCurve_ = factorCurve;
  }
  void SetSetValueCurve(const SharedPtr<SampledCurve>& curve) { setValueCurve_ = curve; }
  void SetFactorCurve(const SharedPtr<SampledCurve>& curve) { factorCurve_ = curve; }

  // --- coil geometry: x is a module position already shifted by the
  // pattern's offset.
  // The coil index of x before the correction below: the integer part of
  // (x - origin) / pitch, computed wide and held to the i32 range (the
  // lowest value for a NaN).
  static int32_t CoilIndexAt(double x, const CoilCurrentPattern& pattern);
  // The position of x within coil index; lowers index by one first when x
  // lies below the coil's start.
  static double PositionInCoil(double x, const CoilCurrentPattern& pattern, int32_t& index);
  // The set-value word of one cell: 1966 counts per ampere in two's
  // complement (0 above 20 A), bit 0 replaced by the enable bit.
  static uint16_t CoilWord(const PatternCell& cell);

  float Sign() const { return sign_; }
  IMotorModule* Module() const { return module_; }
  // The module the owner handed the record to, until it lets go of it.
  void SetHolder(IMotorModule* holder) { holder_ = holder; }
  IMotorModule* Holder() const { return holder_; }
  ModuleDriveOwner* Owner() const { return owner_; }
  const SharedPtr<SampledCurve>& SetValueCurve() const { return setValueCurve_; }
  const SharedPtr<SampledCurve>& FactorCurve() const { return factorCurve_; }
  uint16_t ModuleIndex() const { return moduleIndex_; }
  uint16_t LastStatusWord() const { return lastStatus_; }
  uint16_t StabilityCount() const { return stability_; }
  uint32_t TaskOrdinal() const { return taskOrdinal_; }
  uint32_t DriveState() const { return driveState_; }
  bool WarningLatched() const { return warningLatched_ != 0; }
  bool FaultLatched() const { return faultLatched_ != 0; }
  const ChannelMonitor& Monitor() const { return monitor_; }
  ModuleRequestQueue* Queue() const { return queue_; }

 private:
  void ClearSetValues();

  float sign_;
  IMotorModule* module_ = nullptr;
  IMotorModule* holder_ = nullptr;
  ModuleDriveOwner* owner_;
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
  ModuleRequestQueue* queue_;
};

}  // namespace QbIoKyr
