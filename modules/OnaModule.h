// The newer-generation module classes, directly over the encoder layer:
// OnaModule<T> (code 1025), with its drive's two CiA 402 words, the
// commutation angle and torque words, its 36-byte "HallSensors" record and
// the Ona sensor evaluation; and OnaTestModuleLegacy<T> (code 1026), with
// the four words only and no evaluation.
//
// Both hold the newer generation's OnaModuleDrive as their drive link
// (AttachRecord kind 1). OnaModule scales its type record's length and
// margins by its own Scaling, mirrors positions unless its Polarity is 1 and
// keeps its start position on its part (parameter 0x3080221), which moves
// into column 15 with its row.
#pragma once

#include "modules/DriveModule.h"
#include "modules/HallModule.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr uint32_t kCommutationAngleAreaId = 0x3080347;
inline constexpr uint32_t kTorqueAreaId = 0x3080348;
inline constexpr uint32_t kHallSensorsAreaId = 162;
inline constexpr const char* kCommutationAngleAreaName = "Commutation Angle";
inline constexpr const char* kTorqueAreaName = "Torque";
inline constexpr const char* kHallSensorsAreaName = "HallSensors";
inline constexpr uint32_t kHallSensorsRecordSize = 36;

template <typename T>
class OnaModule final : public EncoderModule<T> {
  using Base = EncoderModule<T>;

 public:
  OnaModule() {
    Base::AppendArea(driveControl_);
    Base::AppendArea(driveStatus_);
    Base::AppendArea(commutationAngle_);
    Base::AppendArea(torque_);
    Base::AppendArea(hallSensors_);
  }
  ~OnaModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  ISensorEvaluation* GetEvaluation() override { return evaluation_.Get(); }
  ISensorEvaluation* GetEvaluationOfKind(uint32_t kind) override {
    return kind == kHallEvaluationKind ? evaluation_.Get() : nullptr;
  }

  // --- parameters: its own short drive level, and its own raw values ----------------------
  QbResult GetObjPara(uint32_t id, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (std::optional<QbResult> answered = ReadOnaDriveLevelParameter(*this, drive_, id, size, data)) return *answered;
    return Base::GetObjPara(id, size, data, selector);
  }
  QbResult GetRawParameter(uint32_t id, uint32_t* size, void* data) override {      // 31
    return ReadOnaRaw(ParameterValues(), id, size, data);
  }
  QbResult SetRawParameter(uint32_t id, uint32_t size, const void* data) override { // 32
    return WriteOnaRaw(ParameterValues(), id, size, data);
  }

  // --- primary operations ----------------------------------------------------------------
  void PreparePositionRecord(OnaPositionRecord* record) override {              // 33
    if (record) evaluation_->PreparePositionRecord(this, record);
  }
  double GetMinPosition() override { return -GetLowerMargin(); }                  // 36
  double GetLowerHandOverPosition() override { return GetLowerMargin(); }        // 37
  double GetUpperHandOverPosition() override { return GetLength(); }             // 38
  double GetMaxPosition() override { return GetUpperMargin() + GetLength(); }    // 39

  // --- IMotorModule ------------------------------------------------------------------------
  uint16_t GetDriveControlWord() override { return BoundWordOf(driveControl_); }  // 17
  uint16_t GetDriveStatusWord() override { return BoundWordOf(driveStatus_); }    // 18
  // The type record's values times Scaling (row or record).
  double GetLength() override { return Base::GetLength() * Base::GetScaling(); }  // 19
  double GetLowerMargin() override { return Base::GetLowerMargin() * Base::GetScaling(); }  // 32
  double GetUpperMargin() override { return Base::GetUpperMargin() * Base::GetScaling(); }  // 33
  void* GetLink(uint32_t kind) override {                                       // 24
    return kind == kDriveRecordKind ? drive_ : Base::GetLink(kind);
  }
  // Kind 1: its OnaModuleDrive; kind 2 also moves the start position into
  // column 15.
  bool AttachRecord(uint32_t kind, void* record) override {                     // 25
    if (kind == kDriveRecordKind) {
      // Null lets go of the record (bit 0x8 goes with it).
      if (!record) Base::ChangeStatusBits(ModuleStatus::DriveLinked, false);
      drive_ = static_cast<OnaModuleDrive*>(record);
      return true;
    }
    if (!Base::AttachRecord(kind, record)) return false;
    if (kind == kRowRecordKind && record) *Base::Table().Pid3080221(*Base::Handle()) = startPosition_;
    return true;
  }
  float GetColumn15() override {                                                // 31
    return Base::Row() ? *Base::Table().Pid3080221(*Base::Handle()) : startPosition_;
  }
  uint32_t GetPolarity() override { return polarity_; }                         // 60
  bool GetOnaOption() override { return optionByte_ != 0; }                     // 61
  // Mirrored on the type record's (unscaled) length unless Polarity is 1.
  float MapPosition(float position) override {                                  // 78
    if (polarity_ == 1) return position;
    return static_cast<float>(Base::GetLength()) - position;
  }
  void ProcessSensors(IDumpTrigger* dumpTrigger) override { evaluation_->ProcessSensors(this, dumpTrigger); }  // 86
  // 81: the shared part, bit 0x800, then decoding from "HallSensors", the
  // raw values and the revision's table.
  void ApplyIdentity(const ModuleIdentity* identity) override {
    if (!identity) return;
    Base::ApplyCommonIdentity(*identity);
    Base::ChangeStatusBits(ModuleStatus::Revision18, true);
    ApplyOnaIdentity(ModuleTypeIdentity<T>::kTypeCode, *identity, static_cast<const uint8_t*>(hallSensors_.GetData()),
                     rawValues_, *evaluation_.Get());
  }
  // With the internal-data option the five areas and the drive's four words
  // point into the module instead of the process image. Before its drive
  // record (kind 1) the module keeps the identity and word, not linked.
  void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t word) override {  // 79
    Base::StoreDriveTerminal(identity, word);
    if (!drive_) return;
    if (GetOnaOption()) PointAreasAtInternalData();
    if (!AttachOnaDrive(drive_, *this, this->GetTaskOrdinal(), driveStatus_, driveControl_, commutationAngle_, torque_))
      return;
    Base::ChangeStatusBits(ModuleStatus::DriveLinked, true);
  }
  QbResult InitializeFamily() override {                                        // 83
    return InitializeOnaFamily(Base::TypeRecord().Get(), {this->Logger(), this->GetObjectName()}, *evaluation_.Get(),
                               rawValues_, correctedValues_);
  }

  HallEvaluationSetup* Evaluation() { return evaluation_.Get(); }
  // The raw-value vector the family initialisation sizes, which the
  // identity step binds only at 18 values.
  SdkVector<double>& RawValueVector() { return rawValues_; }
  uint32_t Polarity() const { return polarity_; }
  uint8_t OptionByte() const { return optionByte_; }
  // Parameter 0x3080221 until the row holds it.
  float StartPosition() const { return startPosition_; }
  // Where the module's own parameters (0x3080201, 0x3080221) are stored.
  void SetPolarity(uint32_t polarity) { polarity_ = polarity; }
  void SetStartPosition(float position) { startPosition_ = position; }
  void SetOptionByte(uint8_t option) { optionByte_ = option; }
  // The module's own words (control, status, angle, torque) and sensor
  // record, where the option points the areas.
  const uint16_t* InternalWords() const { return internalWords_; }
  const uint8_t* InternalHallSensors() const { return internalHallSensors_; }
  const SdkVector<double>& RawValues() const { return rawValues_; }
  const SdkVector<double>& CorrectedValues() const { return correctedValues_; }

 private:
  OnaParameterSubject ParameterValues() {
    return {this, &polarity_, &optionByte_, &startPosition_, &storedValues_, &hallSensors_};
  }

  OnaStoredValues storedValues_;
  OnaModuleDrive* drive_ = nullptr;
  // Where the five areas point instead of the process image while the
  // internal-data option is set: the four words and the sensor record.
  uint16_t internalWords_[4] = {};
  uint8_t internalHallSensors_[kHallSensorsRecordSize] = {};
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16BlockArea commutationAngle_{kCommutationAngleAreaId, kAreaFlagsChecked, kCommutationAngleAreaName};
  U16BlockArea torque_{kTorqueAreaId, kAreaFlagsChecked, kTorqueAreaName};
  BlockDataArea<kHallSensorsRecordSize> hallSensors_{kHallSensorsAreaId, kAreaFlagsChecked, kHallSensorsAreaName};
  OwnedMember<HallEvaluationSetup> evaluation_{RequireModuleMemberCreators().createOnaSensorEvaluation()};
  void PointAreasAtInternalData() {
    PointAreaAt(driveControl_, &internalWords_[0]);
    PointAreaAt(driveStatus_, &internalWords_[1]);
    PointAreaAt(commutationAngle_, &internalWords_[2]);
    PointAreaAt(torque_, &internalWords_[3]);
    PointAreaAt(hallSensors_, internalHallSensors_);
  }

  uint32_t polarity_ = 1;
  uint8_t optionByte_ = 0;
  float startPosition_ = 0.0f;
  // The raw and the corrected values, sized by the family initialisation.
  SdkVector<double> rawValues_;
  SdkVector<double> correctedValues_;
};

template <typename T>
class OnaTestModuleLegacy final : public EncoderModule<T> {
  using Base = EncoderModule<T>;

 public:
  OnaTestModuleLegacy() {
    Base::AppendArea(driveControl_);
    Base::AppendArea(driveStatus_);
    Base::AppendArea(commutationAngle_);
    Base::AppendArea(torque_);
  }
  ~OnaTestModuleLegacy() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  // --- parameters: the newer generation's short drive level; every raw id
  // answers 0 and writes nothing.
  QbResult GetObjPara(uint32_t id, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (std::optional<QbResult> answered = ReadOnaDriveLevelParameter(*this, drive_, id, size, data)) return *answered;
    return Base::GetObjPara(id, size, data, selector);
  }
  QbResult GetRawParameter(uint32_t, uint32_t*, void*) override { return QB_OK; }  // 31

  uint16_t GetDriveControlWord() override { return BoundWordOf(driveControl_); }  // 17
  uint16_t GetDriveStatusWord() override { return BoundWordOf(driveStatus_); }    // 18
  void* GetLink(uint32_t kind) override {                                       // 24
    return kind == kDriveRecordKind ? drive_ : Base::GetLink(kind);
  }
  // Kind 1: its OnaModuleDrive; null lets go of it (bit 0x8 goes with it).
  bool AttachRecord(uint32_t kind, void* record) override {                     // 25
    if (kind != kDriveRecordKind) return Base::AttachRecord(kind, record);
    if (!record) Base::ChangeStatusBits(ModuleStatus::DriveLinked, false);
    drive_ = static_cast<OnaModuleDrive*>(record);
    return true;
  }
  // Its four words to the drive; without a record: kept, not linked.
  void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t word) override {  // 79
    Base::StoreDriveTerminal(identity, word);
    if (!AttachOnaDrive(drive_, *this, this->GetTaskOrdinal(), driveStatus_, driveControl_, commutationAngle_, torque_))
      return;
    Base::ChangeStatusBits(ModuleStatus::DriveLinked, true);
  }

 private:
  OnaModuleDrive* drive_ = nullptr;
  [[maybe_unused]] void* commutation_ = nullptr;
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16BlockArea commutationAngle_{kCommutationAngleAreaId, kAreaFlagsChecked, kCommutationAngleAreaName};
  U16BlockArea torque_{kTorqueAreaId, kAreaFlagsChecked, kTorqueAreaName};
};

}  // namespace QbIoKyr::Core::QbCom
