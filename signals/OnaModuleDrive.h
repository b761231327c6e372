// OnaModuleDrive: the drive link of the newer module generation (type
// codes 1025 and 1026), the twin of ModuleDrive with one commutated current
// output instead of a coil array. The Ona commutation (or its legacy twin)
// owns the records and the request queues and hands each module its record;
// the module points the record at its four drive words and attaches it when
// its drive terminal is linked.
//
// Each cycle, in the task of the module's Ona line: UpdateStatus decodes the
// status word, the Ona movers push their requests (PushRawRequest) and after
// the second barrier the line writes the control word and, for every request
// in ascending position order, the torque and commutation-angle words
// (WriteCurrentOutput). Nothing here allocates, locks or waits; a record that
// is not linked yet is left alone.
#pragma once

#include <cstdint>

#include "modules/ModuleMembers.h"
#include "signals/ModuleRequestQueue.h"

namespace QbIoKyr {

struct IDumpTrigger;

// The commutation at one position on a module: the current factor and the
// electrical angle (1/65536 of a period), both 0 outside the commutation
// range.
struct OnaCommutationValue {
  float factor;
  float angle;
};

// What an OnaModuleDrive needs of the commutation object that owns it.
struct OnaDriveOwner {
  // One module of the line lineIndex counted in drive state 0-7.
  virtual void CountLineState(uint32_t lineIndex, uint32_t driveState) = 0;   // 0
  // The commutation at a module position (the drive's output uses mode 2).
  virtual OnaCommutationValue Evaluate(float position, uint32_t mode) = 0;    // 1
  virtual float GetCurrentLimit() = 0;                                        // 2
  virtual float GetCurrentScale() = 0;                                        // 3
  virtual float GetCommutationOffset() = 0;                                   // 4
  // The module's request queue; null when it has none.
  virtual ModuleRequestQueue* GetRequestQueue(uint16_t moduleIndex) = 0;      // 5
};

class OnaModuleDrive final : public OnaDriveLink {
 public:
  static constexpr uint32_t kCommutationMode = 2;
  // The torque word of the newer tables is scaled by this factor (1/sqrt 2).
  static constexpr float kTorqueFactor = 0.70710677f;
  static constexpr float kTorqueCountsPerUnit = 1000.0f;

  OnaModuleDrive(OnaDriveOwner* owner, uint16_t moduleIndex) : owner_(owner), moduleIndex_(moduleIndex) {}
  OnaModuleDrive(const OnaModuleDrive&) = delete;
  OnaModuleDrive& operator=(const OnaModuleDrive&) = delete;

  static OnaDriveLink* LinkOf(OnaModuleDrive* drive) { return drive; }

  // --- OnaDriveLink, what the module calls.
  void SetDataPointers(uint16_t* statusWord, uint16_t* controlWord, uint16_t* angleWord,
                       uint16_t* torqueWord) override;
  bool Attach(IMotorModule* module, uint32_t taskOrdinal) override;
  uint32_t GetDriveState() override { return driveState_; }

  // --- the Ona line passes.
  // The status decode of the newer modules: with the module's internal-data
  // option (IMotorModule 61) the drive counts as operation enabled without
  // decoding and both latches are cleared.
  void UpdateStatus(IDumpTrigger* dumpTrigger);
  // The decode of ModuleDrive, with the Ona counting and clearing.
  void UpdateStatusLegacy(IDumpTrigger* dumpTrigger);
  void SetControlWord(uint32_t commandIndex);
  void SetControlWordLegacy(uint32_t commandIndex);
  // Queues the request unchanged; false when it was dropped.
  bool PushRawRequest(const MoverRequest& request);
  void WriteCurrentOutput(const MoverRequest& request);
  void WriteCurrentOutputLegacy(const MoverRequest& request);
  bool IsLinked() const { return module_ && statusWord_ && controlWord_ && angleWord_ && torqueWord_; }

  // The torque word: the integer part held to the i16 range; 0 for a value
  // that is not finite.
  static uint16_t TorqueWord(float value);
  // trunc(offset) + trunc(angle) as a 16-bit sum: the angle is a phase, so
  // the sum wraps at 65536; 0 when either is not finite.
  static uint16_t AngleWord(float offset, float angle);

  IMotorModule* Module() const { return module_; }
  OnaDriveOwner* Owner() const { return owner_; }
  uint16_t* StatusWord() const { return statusWord_; }
  uint16_t* ControlWord() const { return controlWord_; }
  uint16_t* AngleWordPointer() const { return angleWord_; }
  uint16_t* TorqueWordPointer() const { return torqueWord_; }
  uint16_t ModuleIndex() const { return moduleIndex_; }
  uint16_t LastStatusWord() const { return lastStatus_; }
  uint16_t StabilityCount() const { return stability_; }
  uint32_t TaskOrdinal() const { return taskOrdinal_; }
  uint32_t DriveState() const { return driveState_; }
  bool WarningLatched() const { return warningLatched_ != 0; }
  bool FaultLatched() const { return faultLatched_ != 0; }

 private:
  void CountAndClear();
  // current = factor x set value, held to plus or minus the owner's limit.
  float LimitedCurrent(float factor, float setValue) const;

  IMotorModule* module_ = nullptr;
  OnaDriveOwner* owner_;
  uint16_t* statusWord_ = nullptr;
  uint16_t* controlWord_ = nullptr;
  uint16_t* angleWord_ = nullptr;
  uint16_t* torqueWord_ = nullptr;
  uint16_t moduleIndex_;
  uint16_t lastStatus_ = 0;
  uint16_t stability_ = 0;
  uint32_t taskOrdinal_ = 0;
  uint32_t driveState_ = 0;
  uint8_t warningLatched_ = 0;
  uint8_t faultLatched_ = 0;
};

}  // namespace QbIoKyr
