// The hall module classes: HallModule<T> (codes 257 to 260, 15 coils) and
// HallModuleNuv<T> (codes 513 and 514, 45 coils). Over the drive layer each
// adds the drive terminal's "Compressed Encoder Values" record, the
// HallSensorEvaluation that decodes it, the handle of the detection object
// that the family initialisation makes, and the raw-value vector that the
// family initialisation sizes.
#pragma once

#include <type_traits>

#include "modules/DriveModule.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr uint32_t kCompressedValuesAreaId = 162;
inline constexpr const char* kCompressedValuesAreaName = "Compressed Encoder Values";
// Corrected values of every 15-coil hall type, whatever its own value count.
inline constexpr uint32_t kHallCorrectedCount = 54;
// What the hall and newer-generation evaluations answer as their kind.
inline constexpr uint32_t kHallEvaluationKind = 1;
// The evaluation state in which a hall evaluation searches positions.
inline constexpr uint32_t kHallEvaluationRunning = 4;
// The revision record's teaching range of the hall families.
inline constexpr uint32_t kHallTeachingRange = 1;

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

  // Id 162: the links of "Compressed Encoder Values".
  QbResult SetRawParameter(uint32_t id, uint32_t size, const void* data) override {    // primary 32
    return WriteSensorRecordLinksRaw(compressedValues_, id, size, data);
  }

  // --- the evaluation's work, with the status bits around it -------------------------------
  void HandOverMover(MoverPositionState* state, TrackTopologyInterface* topology) override {      // primary 34
    if (state) evaluation_->HandOverMover(this, state, topology);
  }
  void EvaluateMoverPosition(MoverPositionState* state) override {                      // primary 35
    if (state) evaluation_->EvaluateMoverPosition(this, state);
  }
  uint32_t GetTeachingDataSize() override { return evaluation_->GetTeachingDataSize(); }  // 63
  bool SupportsTeachingMode(uint32_t mode) override { return mode == kTeachingModeMovement; }  // 67
  bool SelectTeachingRange() override { return Base::SelectTeachingRangeOf(kHallTeachingRange); }  // 73
  bool CheckTeachingValues(const TeachingRange& range) override {                        // 74
    return Base::CheckTeachingValuesOf(evaluation_.Get(), range);
  }
  bool IsEvaluationReady() override { return evaluation_->GetState() == kHallEvaluationRunning; }  // 75
  uint32_t DetectMover(const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood,
                       uint32_t passNumber) override {                                   // 85
    ModuleDetections detections = DetectionsWith(detection_.Get());
    return evaluation_->DetectMover(this, limits, neighbourhood, passNumber, &detections);
  }
  void ProcessSensors(IDumpTrigger* dumpTrigger) override { evaluation_->ProcessSensors(this, dumpTrigger); }  // 86
  void StartTeaching() override { Base::StartTeachingOf(evaluation_.Get()); }             // 89
  void FinishTeaching() override { Base::FinishTeachingOf(evaluation_.Get()); }           // 90
  bool SetTeachingData(uint32_t, const void* data, uint32_t size) override {             // 92
    return Base::SetTeachingDataOf(evaluation_.Get(), data, size);
  }
  void ExportTeachingData(ByteStreamWriter* writer) override {                          // 93
    Base::ExportTeachingDataOf(evaluation_.Get(), writer);
  }
  void ResetTeachingData() override { Base::ResetTeachingDataOf(evaluation_.Get()); }     // 94
  void RestartCollectionRunOn() override { evaluation_->RestartCollection(1); }          // 95
  void RestartCollection() override { evaluation_->RestartCollection(0); }               // 96
  // A new detection object and the evaluation's set-up from the type record;
  // refused without one (code 514).
  QbResult InitializeFamily() override {                                        // 83
    const FamilyReporter reporter{this->Logger(), this->GetObjectName()};
    const ModuleTypeRecord* record = Base::TypeRecord().Get();
    if constexpr (std::is_same_v<Detection, HallNuvDetectionSetup>) {
      return InitializeHallNuvFamily(record, reporter, this->GetLength(), *evaluation_.Get(), detection_, rawValues_);
    } else {
      return InitializeHallFamily(record, reporter, *evaluation_.Get(), detection_, rawValues_);
    }
  }

  BlockDataArea<kCompressedSize>& CompressedValuesArea() { return compressedValues_; }
  HallEvaluationSetup* Evaluation() { return evaluation_.Get(); }
  // Empty until the family initialisation makes it.
  const SharedPtr<Detection>& DetectionObject() const { return detection_; }
  const SdkVector<double>& RawValues() const { return rawValues_; }
  // The raw-value vector the family initialisation sizes, which the
  // identity step binds only at the family's full count.
  SdkVector<double>& RawValueVector() { return rawValues_; }
  // The encoder layer's array that the identity step hands to the
  // detection object.
  const SdkVector<double>& SharedValueArray() const { return Base::HallSharedValues(); }

 protected:
  HallModuleLayer() { Base::AppendArea(compressedValues_); }
  ~HallModuleLayer() = default;

  // What the families' identity steps work on besides the raw values: the
  // compressed record (null while unbound) and the detection object (null
  // until the family initialisation makes it).
  const uint8_t* CompressedRecord() { return static_cast<const uint8_t*>(compressedValues_.GetData()); }
  Detection* DetectionMember() const { return detection_.Get(); }

 private:
  BlockDataArea<kCompressedSize> compressedValues_{kCompressedValuesAreaId, kAreaFlagsChecked,
                                                   kCompressedValuesAreaName};
  OwnedMember<HallEvaluationSetup> evaluation_{
      RequireModuleMemberCreators().createHallSensorEvaluation(ModuleTypeIdentity<T>::kTypeCode)};
  ModuleDetections DetectionsWith(HallDetectionSetup* hall) { return Base::DetectionsOf(hall, nullptr); }
  ModuleDetections DetectionsWith(HallNuvDetectionSetup* nuv) { return Base::DetectionsOf(nullptr, nuv); }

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

  // 81: the shared part, bit 0x800, then decoding, the raw values and the
  // revision's table.
  void ApplyIdentity(const ModuleIdentity* identity) override {
    if (!identity) return;
    Base::ApplyCommonIdentity(*identity);
    Base::ChangeStatusBits(ModuleStatus::Revision18, true);
    ApplyHallIdentity(ModuleTypeIdentity<T>::kTypeCode, *identity, Base::CompressedRecord(), Base::RawValueVector(),
                      Base::HallSharedValues(), *Base::Evaluation(), Base::DetectionMember());
  }
};

// The corrected-value count stays that of the encoder layer (135).
template <typename T>
class HallModuleNuv final : public HallModuleLayer<T, HallNuvDetectionSetup> {
  using Base = HallModuleLayer<T, HallNuvDetectionSetup>;

 public:
  HallModuleNuv() = default;
  ~HallModuleNuv() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  // 81: the shared part, bit 0x800, then decoding, the raw values, the fit
  // model and the detection's configuration. Code 514 has no type record:
  // what needs one is left out.
  void ApplyIdentity(const ModuleIdentity* identity) override {
    if (!identity) return;
    Base::ApplyCommonIdentity(*identity);
    Base::ChangeStatusBits(ModuleStatus::Revision18, true);
    ApplyHallNuvIdentity(ModuleTypeIdentity<T>::kTypeCode, *identity, Base::TypeRecord().Get(),
                         Base::CompressedRecord(), Base::RawValueVector(), Base::HallSharedValues(),
                         *Base::Evaluation(), Base::DetectionMember());
  }

  // Strictly between minus the lower position tolerance and the length plus
  // the upper one; off the module without a type record (code 514).
  bool IsPositionOnModule(double position) override {                           // 103
    const ModuleTypeRecord* record = Base::TypeRecord().Get();
    if (!record) return false;
    return position > -record->lowerTolerance && position < record->length + record->upperTolerance;
  }
};

}  // namespace QbIoKyr::Core::QbCom
