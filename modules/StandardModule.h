// StandardModule<T>: the encoder module classes, codes 2 to 18. Over the
// drive layer the standard layer adds the 32 raw "Encoder Values" and the
// EncoderEvaluation that turns them into the corrected values; codes 16 and
// 17 carry a further layer with the ten areas of their LYP terminal.
#pragma once

#include <type_traits>

#include "modules/DriveModule.h"
#include "modules/LypModuleRecord.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr uint32_t kEncoderValuesAreaId = 0x3F000101;
inline constexpr const char* kEncoderValuesAreaName = "Encoder Values";
inline constexpr uint32_t kEncoderChannelCount = 32;
// What the encoder evaluation answers as its kind.
inline constexpr uint32_t kEncoderEvaluationKind = 2;

template <typename T>
class StandardModuleLayer : public DriveModule<T> {
  using Base = DriveModule<T>;

 public:
  ISensorEvaluation* GetEvaluation() override { return evaluation_.Get(); }
  ISensorEvaluation* GetEvaluationOfKind(uint32_t kind) override {
    return kind == kEncoderEvaluationKind ? evaluation_.Get() : nullptr;
  }

  // --- the evaluation's work, with the status bits around it -------------------------------
  void HandOverMover(MoverPositionState* state, TrackTopologyInterface* topology) override {      // primary 34
    if (state) evaluation_->HandOverMover(this, state, topology);
  }
  void EvaluateMoverPosition(MoverPositionState* state) override {                      // primary 35
    if (state) evaluation_->EvaluateMoverPosition(this, state);
  }
  uint32_t GetTeachingDataSize() override { return evaluation_->GetTeachingDataSize(); }  // 63
  bool SupportsTeachingMode(uint32_t mode) override { return mode == kTeachingModeStandstill; }  // 67
  // The configuration's selector 1, 2 or 3 picks that range, anything else
  // range 0.
  bool SelectTeachingRange() override {                                                  // 73
    const uint32_t selector = Base::ConfiguredTeachingRange();
    return Base::SelectTeachingRangeOf(selector >= 1 && selector <= 3 ? selector : 0);
  }
  bool CheckTeachingValues(const TeachingRange& range) override {                        // 74
    return Base::CheckTeachingValuesOf(evaluation_.Get(), range);
  }
  uint32_t DetectMover(const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood,
                       uint32_t passNumber) override {                                   // 85
    ModuleDetections detections = Base::DetectionsOf();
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
  // One channel per raw value of "Encoder Values"; the evaluation's answer.
  QbResult InitializeFamily() override { return evaluation_->SetChannelCount(encoderValues_.GetElementCount()); }  // 83
  // 81: the shared part, bit 0x800 from the revision key, then the
  // revision's table and chain into the evaluation.
  void ApplyIdentity(const ModuleIdentity* identity) override {
    if (!identity) return;
    const IdentitySettings settings = Base::ApplyCommonIdentity(*identity);
    Base::ChangeStatusBits(ModuleStatus::Revision18, RevisionKeyOf(*identity) >= kRevisionKey18);
    ApplyStandardIdentity(ModuleTypeIdentity<T>::kTypeCode, *identity, settings, Base::TypeRecord().Get(),
                          encoderValues_, *evaluation_.Get());
  }

  U16ElementArea& EncoderValuesArea() { return encoderValues_; }
  EncoderEvaluationSetup* Evaluation() { return evaluation_.Get(); }

 protected:
  StandardModuleLayer() {
    Base::AppendArea(encoderValues_);
    Base::CorrectedValuesArea().SetElementCount(kEncoderChannelCount);
  }
  ~StandardModuleLayer() = default;

 private:
  U16ElementArea encoderValues_{kEncoderValuesAreaId, kAreaFlagsChecked, kEncoderValuesAreaName,
                                kEncoderChannelCount};
  OwnedMember<EncoderEvaluationSetup> evaluation_{RequireModuleMemberCreators().createEncoderEvaluation()};
};

// The areas of the LYP terminal, in the order of the data-area list.
struct LypAreaIds {
  static constexpr uint32_t kActCoilCurrent1 = 0x3080327;
  static constexpr uint32_t kActValues1 = 0x3080328;
  static constexpr uint32_t kActCoilCurrent2 = 0x3080329;
  static constexpr uint32_t kActValues2 = 0x308032A;
  static constexpr uint32_t kActData = 0x308032B;
  static constexpr uint32_t kStatus = 0x308032C;
  static constexpr uint32_t kSetValues1 = 0x308032D;
  static constexpr uint32_t kSetValues2 = 0x308032E;
  static constexpr uint32_t kSetData = 0x308032F;
  static constexpr uint32_t kControl = 0x3080330;
};
inline constexpr uint32_t kLypAreaCount = 10;
// Start-up progress, reported as the processing core reports its own.
inline constexpr uint32_t kMessageDebug = 15000;
inline constexpr uint32_t kLypDataBytes = 8;

// Codes 16 and 17: the LYP terminal's areas and the link to the module's
// record of the LYP module system (set during start-up, not owned).
template <typename T>
class LypModuleLayer : public StandardModuleLayer<T> {
  using Base = StandardModuleLayer<T>;

 public:
  // Kind 3: the module's record of the LYP module system, into which the
  // module writes itself; null lets go of it.
  bool AttachRecord(uint32_t kind, void* record) override {                     // 25
    if (kind != kLypRecordKind) return Base::AttachRecord(kind, record);
    if (!record) {
      lypModule_ = nullptr;
      return true;
    }
    lypModule_ = static_cast<LypModuleInternal*>(record);
    lypModule_->module = this;
    return true;
  }
  void* GetLink(uint32_t kind) override {                                       // 24
    return kind == kLypRecordKind ? lypModule_ : Base::GetLink(kind);
  }

  // The ten LYP areas' data pointers into the record, "LypControl" twice;
  // reported through the LYP module system's logger. Always 0.
  QbResult InitializeInternalDataPointers() override {                         // 82
    if (!lypModule_) return QB_OK;
    ObjectLogger* logger = lypModule_->owner ? lypModule_->owner->GetLogger() : nullptr;
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageDebug, MessageKind::Debug, "InitializeInternalDataPointers", 0.0, 0.0, 0.0);
    lypModule_->actCoilCurrent1 = static_cast<uint16_t*>(actCoilCurrent1_.GetData());
    lypModule_->actCoilCurrent2 = static_cast<uint16_t*>(actCoilCurrent2_.GetData());
    lypModule_->actValues1 = static_cast<uint16_t*>(actValues1_.GetData());
    lypModule_->actValues2 = static_cast<uint16_t*>(actValues2_.GetData());
    lypModule_->setValues1 = static_cast<uint16_t*>(setValues1_.GetData());
    lypModule_->setValues2 = static_cast<uint16_t*>(setValues2_.GetData());
    lypModule_->actData = static_cast<uint8_t*>(actData_.GetData());
    lypModule_->setData = static_cast<uint8_t*>(setData_.GetData());
    lypModule_->status = static_cast<uint16_t*>(status_.GetData());
    lypModule_->control = static_cast<uint16_t*>(control_.GetData());
    lypModule_->controlCopy = lypModule_->control;
    return QB_OK;
  }

  // Id 147, and the LYP module's value list and receive log.
  QbResult GetRawParameter(uint32_t id, uint32_t* size, void* data) override {    // primary 31
    return ReadLypRaw(*this, lypModule_, id, size, data);
  }
  // 0x308000A into the record.
  QbResult SetRawParameter(uint32_t id, uint32_t size, const void* data) override {  // primary 32
    return WriteLypRaw(*this, id, size, data);
  }

  LypModuleInternal* LypModule() const { return lypModule_; }

 protected:
  LypModuleLayer() {
    SdkVector<DataArea*>& areas = *Base::GetDataAreas();
    areas.Reserve(areas.Size() + kLypAreaCount);
    for (DataArea* area : {static_cast<DataArea*>(&actCoilCurrent1_), static_cast<DataArea*>(&actValues1_),
                           static_cast<DataArea*>(&actCoilCurrent2_), static_cast<DataArea*>(&actValues2_),
                           static_cast<DataArea*>(&actData_), static_cast<DataArea*>(&status_),
                           static_cast<DataArea*>(&setValues1_), static_cast<DataArea*>(&setValues2_),
                           static_cast<DataArea*>(&setData_), static_cast<DataArea*>(&control_)})
      areas.PushBack(area);
  }
  ~LypModuleLayer() = default;

 private:
  U16BlockArea actCoilCurrent1_{LypAreaIds::kActCoilCurrent1, kAreaFlagsNone, "LypActCoilCurrent1"};
  U16BlockArea actValues1_{LypAreaIds::kActValues1, kAreaFlagsNone, "LypActValues1"};
  U16BlockArea actCoilCurrent2_{LypAreaIds::kActCoilCurrent2, kAreaFlagsNone, "LypActCoilCurrent2"};
  U16BlockArea actValues2_{LypAreaIds::kActValues2, kAreaFlagsNone, "LypActValues2"};
  ByteElementArea actData_{LypAreaIds::kActData, kAreaFlagsNone, "LypActData", kLypDataBytes};
  U16BlockArea status_{LypAreaIds::kStatus, kAreaFlagsNone, "LypStatus"};
  U16BlockArea setValues1_{LypAreaIds::kSetValues1, kAreaFlagsNone, "LypSetValues1"};
  U16BlockArea setValues2_{LypAreaIds::kSetValues2, kAreaFlagsNone, "LypSetValues2"};
  ByteElementArea setData_{LypAreaIds::kSetData, kAreaFlagsNone, "LypSetData", kLypDataBytes};
  U16BlockArea control_{LypAreaIds::kControl, kAreaFlagsNone, "LypControl"};
  LypModuleInternal* lypModule_ = nullptr;
};

template <typename T>
using StandardModuleLayers = std::conditional_t<IsLypModuleCode(ModuleTypeIdentity<T>::kTypeCode),
                                                LypModuleLayer<T>, StandardModuleLayer<T>>;

template <typename T>
class StandardModule final : public StandardModuleLayers<T> {
 public:
  StandardModule() = default;
  ~StandardModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

}  // namespace QbIoKyr::Core::QbCom
