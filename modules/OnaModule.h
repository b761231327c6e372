// The newer-generation module classes, directly over the encoder layer:
// OnaModule<T> (code 1025), with its drive's two CiA 402 words, the
// commutation angle and torque words, its 36-byte "HallSensors" record and
// the Ona sensor evaluation; and OnaTestModuleLegacy<T> (code 1026), with
// the four words only and no evaluation.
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

  HallEvaluationSetup* Evaluation() { return evaluation_.Get(); }
  uint32_t Polarity() const { return polarity_; }
  uint8_t OptionByte() const { return optionByte_; }

 private:
  [[maybe_unused]] OnaModuleDrive* drive_ = nullptr;
  // Where the five areas point instead of the process image while the
  // internal-data option is set: the four words and the sensor record.
  [[maybe_unused]] uint16_t internalWords_[4] = {};
  [[maybe_unused]] uint8_t internalHallSensors_[kHallSensorsRecordSize] = {};
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16BlockArea commutationAngle_{kCommutationAngleAreaId, kAreaFlagsChecked, kCommutationAngleAreaName};
  U16BlockArea torque_{kTorqueAreaId, kAreaFlagsChecked, kTorqueAreaName};
  BlockDataArea<kHallSensorsRecordSize> hallSensors_{kHallSensorsAreaId, kAreaFlagsChecked, kHallSensorsAreaName};
  OwnedMember<HallEvaluationSetup> evaluation_{RequireModuleMemberCreators().createOnaSensorEvaluation()};
  uint32_t polarity_ = 1;
  uint8_t optionByte_ = 0;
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

 private:
  [[maybe_unused]] OnaModuleDrive* drive_ = nullptr;
  [[maybe_unused]] void* commutation_ = nullptr;
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16BlockArea commutationAngle_{kCommutationAngleAreaId, kAreaFlagsChecked, kCommutationAngleAreaName};
  U16BlockArea torque_{kTorqueAreaId, kAreaFlagsChecked, kTorqueAreaName};
};

}  // namespace QbIoKyr::Core::QbCom
