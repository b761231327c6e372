// The hall module classes: HallModule<T> (codes 257 to 260, 15 coils) and
// HallModuleNuv<T> (codes 513 and 514, 45 coils). Over the drive layer each
// adds the drive terminal's "Compressed Encoder Values" record, the
// HallSensorEvaluation that decodes it, the handle of the detection object
// that the family initialisation makes, and the raw-value vector that the
// family initialisation sizes.
#pragma once

#include "modules/DriveModule.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr uint32_t kCompressedValuesAreaId = 162;
inline constexpr const char* kCompressedValuesAreaName = "Compressed Encoder Values";
// Corrected values of every 15-coil hall type, whatever its own value count.
inline constexpr uint32_t kHallCorrectedCount = 54;
// What the hall and newer-generation evaluations answer as their kind.
inline constexpr uint32_t kHallEvaluationKind = 1;

// What both hall layers share; Detection is the family's detection object.
template <typename T, typename Detection>
class HallModuleLayer : public DriveModule<T> {
  using Base = DriveModule<T>;

 public:
  static constexpr uint32_t kCompressedSize = Base::kConstants.compressedSize;

  ISensorEvaluation* GetEvaluation() override { return evaluation_.Get(); }
  ISensorEvaluation* GetEvaluationOfKind(uint32_t kind) override {
    return kind == kHallEvaluationKind ? evaluation_.Get() : nullptr;
  }

  BlockDataArea<kCompressedSize>& CompressedValuesArea() { return compressedValues_; }
  HallEvaluationSetup* Evaluation() { return evaluation_.Get(); }
  // Empty until the family initialisation makes it.
  const SharedPtr<Detection>& DetectionObject() const { return detection_; }
  const SdkVector<double>& RawValues() const { return rawValues_; }

 protected:
  HallModuleLayer() { Base::AppendArea(compressedValues_); }
  ~HallModuleLayer() = default;

 private:
  BlockDataArea<kCompressedSize> compressedValues_{kCompressedValuesAreaId, kAreaFlagsChecked,
                                                   kCompressedValuesAreaName};
  OwnedMember<HallEvaluationSetup> evaluation_{
      RequireModuleMemberCreators().createHallSensorEvaluation(ModuleTypeIdentity<T>::kTypeCode)};
  SharedPtr<Detection> detection_;
  SdkVector<double> rawValues_;
};

template <typename T>
class HallModule final : public HallModuleLayer<T, HallDetectionSetup> {
  using Base = HallModuleLayer<T, HallDetectionSetup>;

 public:
  HallModule() { Base::CorrectedValuesArea().SetElementCount(kHallCorrectedCount); }
  ~HallModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// The corrected-value count stays that of the encoder layer (135).
template <typename T>
class HallModuleNuv final : public HallModuleLayer<T, HallNuvDetectionSetup> {
 public:
  HallModuleNuv() = default;
  ~HallModuleNuv() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

}  // namespace QbIoKyr::Core::QbCom
