// EncoderModule<T>: the layer every module class stands on. It carries the
// module's interfaces (IAdiImage and IParameterPointer as members over the
// module's own pointer operations), the terminal names, the lifecycle slots,
// the configuration record, the shared type record, the links that the
// system sets during start-up, the mover list, the data-area list with
// "Corrected Encoder Values", and the detection records.
//
// Construction runs in the configuration context; every allocation that
// fails raises QB_EXC_OUTOFMEMORY, and the members built so far are torn
// down by the unwinding. Members are released in the reverse order of
// their construction.
//
// The image view: IAdiImage area 20 publishes the corrected-value buffer
// that operation 69 takes, N bytes long (N of the type's constants). Every
// pointer handed out holds an OP lock on the object until it is given back.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/IoDriverInterfaces.h"
#include "core/TrackRecords.h"
#include "framework/messages/MessageCounter.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/DataArea.h"
#include "modules/ModuleConfigRecord.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"
#include "modules/MotorModuleBase.h"

namespace QbIoKyr {
class SampledCurve;
struct ModuleHandle;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

// The image area of the corrected values.
inline constexpr uint32_t kCorrectedImageArea = 20;

// Area ids and names of the encoder layer.
inline constexpr uint32_t kCorrectedValuesAreaId = 163;
inline constexpr const char* kCorrectedValuesAreaName = "Corrected Encoder Values";

// Capacity of the detection-record list made at construction.
inline constexpr uint64_t kDetectionRecordRoom = 10;

// Fixed texts of the terminal names.
inline constexpr uint32_t kTerminalNameSize = 256;

// Sole owner of an object on the runtime heap.
template <typename R>
class RuntimeHeapObject {
 public:
  RuntimeHeapObject() = default;
  ~RuntimeHeapObject() { Reset(); }
  RuntimeHeapObject(const RuntimeHeapObject&) = delete;
  RuntimeHeapObject& operator=(const RuntimeHeapObject&) = delete;

  // A new object in place of the one held; raises QB_EXC_OUTOFMEMORY.
  void Make() {
    R* made = RequireMember(NewComponentObject<R>());
    Reset();
    object_ = made;
  }
  void Reset() {
    R* held = object_;
    object_ = nullptr;
    if (held) DestroyComponentObject(held, kDestroyFreesMemory);
  }
  R* Get() const { return object_; }

 private:
  R* object_ = nullptr;
};

// Whether first .. last (inclusive, count values) is a corrected-value
// buffer a module of these constants takes; hall types compare with the
// value capacity of their type record (none without a record).
bool CorrectedBufferFits(const ModuleClassConstants& constants, const ModuleTypeRecord* record, int64_t count);

template <typename T>
class EncoderModule : public MotorModuleBase {
 public:
  using Identity = ModuleTypeIdentity<T>;
  static constexpr ModuleClassConstants kConstants = Identity::kConstants;

  // --- primary interface ------------------------------------------------------------
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    return AnswerModuleInterface(iid, out, &image_, &parameters_);
  }

  // Module operations 31-42, which the module model's next step completes:
  // until then no parameter is known and no position is evaluated.
  QbResult GetRawParameter(uint32_t, uint32_t*, void*) override { return QB_DEV_UNKNOWNPARA; }
  QbResult SetRawParameter(uint32_t, uint32_t, const void*) override { return QB_DEV_UNKNOWNPARA; }
  void PreparePositionRecord(OnaPositionRecord*) override {}
  void HandOverMover(MoverPositionState*, TrackTopology*) override {}
  void EvaluateMoverPosition(MoverPositionState*) override {}
  double GetMinPosition() override { return 0.0; }
  double GetLowerHandOverPosition() override { return 0.0; }
  double GetUpperHandOverPosition() override { return 0.0; }
  double GetMaxPosition() override { return 0.0; }
  float ConvertPosition(float position) override { return position; }
  PositionReading CalibrateValue(PositionReading reading) override { return reading; }
  float SetScaledValue(float value) override { return value; }

  // --- the data interfaces' operations -------------------------------------------------
  // Area 20 only: the corrected-value buffer, N bytes (size 0 without an out
  // pointer asks for N). No buffer yet or another area: 0x9811070B.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) {
    if (area != kCorrectedImageArea || !correctedFirst_) return QB_DEV_NODATAAREA;
    return DataAreaPointer(correctedFirst_, kConstants.imageSize, offset, size, out, flags);
  }
  // The version parameters' storage.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) { return GetVersionParaPtr(pid, size, out); }

  // --- IModuleHandle ----------------------------------------------------------------------
  QbResult GetMotorModule(IMotorModule** out) override {
    if (!out) return QB_E_POINTER;
    *out = this;
    return QB_OK;
  }
  // Operations 4-7 and 10 read the module's values and link its part; the
  // module model's next step completes them.
  QbResult QueryPositionIndex(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryTaskObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryDriveObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryEncoderObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult LinkPart(IPart*) override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  // --- IMotorModule: the class constants and members -------------------------------------
  uint32_t GetIdentityTag() override { return kConstants.identityTag; }                  // 6
  SdkVector<DataArea*>* GetDataAreas() override { return &areas_; }                      // 8
  uint32_t GetCoilCount() override { return kConstants.coilCount; }                      // 9
  ISensorEvaluation* GetEvaluation() override { return nullptr; }                        // 13
  ISensorEvaluation* GetEvaluationOfKind(uint32_t) override { return nullptr; }          // 14
  uint32_t GetMoverListCapacity() override { return kConstants.moverListCapacity; }      // 20
  MoverList* GetMoverList() override { return moverList_->GetList(); }                   // 21
  uint32_t GetTypeCode() override { return Identity::kTypeCode; }                        // 36
  uint32_t GetCorrectedValueCount() override { return kConstants.correctedCount; }       // 68
  // Takes first .. last (inclusive) when its length fits the type, and hands
  // the buffer held then (null before the first fit) to the evaluation.
  void SetCorrectedValueBuffer(double* first, double* last) override {                  // 69
    if (!first || !last) return;
    if (CorrectedBufferFits(kConstants, typeRecord_.Get(), (last - first) + 1)) {
      correctedFirst_ = first;
      correctedLast_ = last;
    }
    if (ISensorEvaluation* evaluation = GetEvaluation())
      evaluation->SetCorrectedOutput(correctedFirst_, correctedLast_);
  }
  void GetCorrectedValueBuffer(double** first, double** last) override {                // 70
    if (first) *first = correctedFirst_;
    if (last) *last = correctedLast_;
  }
  double GetValue107() override { return kConstants.value107; }                          // 107
  double GetValue108() override { return kConstants.value108; }                          // 108

  // --- IMotorModule: plain links ------------------------------------------------------------
  ModuleConfigRecord* GetConfigRecord() override { return configRecord_.Get(); }         // 1
  const ModuleConfigRecord* GetConfigRecordConst() override { return configRecord_.Get(); }  // 2
  void SetReportLogger(ObjectLogger* logger) override { reportLogger_ = logger; }        // 7
  ObjectRegistry* GetRegistry() override { return registry_; }                           // 27
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }          // 28
  uint32_t GetObjectId() override { return objectId_; }                                  // 38
  uint32_t GetParentId() override { return parentId_; }                                  // 39
  const char* GetDriveName() override { return driveName_; }                             // 50
  const char* GetEncoderName() override { return encoderName_; }                         // 51
  const char* GetObjectName() override { return objectName_.Text(); }                    // 52
  uint32_t* GetStateCounterRecord() override { return stateCounters_; }                  // 56
  void SetStateCounterRecord(uint32_t* counters) override { stateCounters_ = counters; } // 57
  Core::Part* GetPart() override { return part_; }                                       // 58
  void SetPart(Core::Part* part) override { part_ = part; }                              // 59
  void Reserved() override {}                                                            // 87

  // --- IMotorModule: what the module model's next step completes ----------------------------
  // Until then they answer neutral values (0, null, false, "not yet",
  // 0x80004001 for results) and change nothing.
  uint32_t GetTaskOrdinal() override { return 0; }
  void SetTaskOrdinal(uint32_t) override {}
  uint32_t GetGlobalNumber() override { return 0; }
  ModuleDrive* GetDrive() override { return nullptr; }
  ModuleDataRecord* GetModuleInfo() override { return nullptr; }
  DataDescriptorTable* const* GetCoeDictionary() override { return nullptr; }
  uint32_t GetPositionIndex() override { return 0; }
  QbResult SetPositionIndex(uint32_t) override { return QB_E_NOTIMPL; }
  uint16_t GetDriveControlWord() override { return 0; }
  uint16_t GetDriveStatusWord() override { return 0; }
  double GetLength() override { return 0.0; }
  double GetColumn16() override { return 0.0; }
  QbResult SetColumn16(double) override { return QB_E_NOTIMPL; }
  void* GetLink(uint32_t) override { return nullptr; }
  bool AttachRecord(uint32_t, void*) override { return false; }
  double GetOffset() override { return 0.0; }
  double GetScaling() override { return 0.0; }
  double GetInverseScaling() override { return 0.0; }
  float GetColumn15() override { return 0.0f; }
  double GetLowerMargin() override { return 0.0; }
  double GetUpperMargin() override { return 0.0; }
  double GetLowerPositionTolerance() override { return 0.0; }
  double GetUpperPositionTolerance() override { return 0.0; }
  void GetDetectionRecords(SdkVector<MoverPositionState>*) override {}
  uint32_t* GetDriveObjectId() override { return nullptr; }
  uint32_t* GetEncoderObjectId() override { return nullptr; }
  uint32_t* GetLypTerminalObjectId() override { return nullptr; }
  uint32_t GetTaskObjectId() override { return 0; }
  void GetVtn(uint64_t* vtn) override {
    if (vtn) *vtn = 0;
  }
  ModuleIdentity* GetDriveConfigIdentity() override { return nullptr; }
  ModuleIdentity* GetDriveOnlineIdentity() override { return nullptr; }
  ModuleIdentity* GetEncoderConfigIdentity() override { return nullptr; }
  ModuleIdentity* GetEncoderOnlineIdentity() override { return nullptr; }
  bool IsReady() override { return false; }
  uint16_t* GetEncoderStationAddress() override { return nullptr; }
  uint16_t* GetDriveStationAddress() override { return nullptr; }
  uint8_t* GetDriveNetworkId() override { return nullptr; }
  uint32_t GetPolarity() override { return 0; }
  bool GetOnaOption() override { return false; }
  uint32_t GetValidTeachingDataSize() override { return 0; }
  uint32_t GetTeachingDataSize() override { return 0; }
  void GetIdentityKey(uint64_t* key) override {
    if (key) key[0] = key[1] = 0;
  }
  bool IsTeachingValid() override { return false; }
  bool IsTeachingRunning() override { return false; }
  bool SupportsTeachingMode(uint32_t) override { return false; }
  void SetCorrectionEnabled(bool) override {}
  bool IsCorrectionActive() override { return false; }
  bool SelectTeachingRange() override { return false; }
  bool CheckTeachingValues(const TeachingRange&) override { return false; }
  bool IsEvaluationReady() override { return false; }
  bool IsModuleDataReceived() override { return false; }
  void SetModuleDataReceived(bool) override {}
  float MapPosition(float position) override { return position; }
  void LinkDriveTerminal(const ModuleIdentity*, uint16_t) override {}
  void AttachSimulatedModule(Core::Simulation::IoModuleSimulation*) override {}
  void ApplyIdentity(const ModuleIdentity*) override {}
  QbResult InitializeInternalDataPointers() override { return QB_E_NOTIMPL; }
  QbResult InitializeFamily() override { return QB_E_NOTIMPL; }
  QbResult SetCorrectedValuesLink(AreaLink) override { return QB_E_NOTIMPL; }
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t) override {
    return 0xFFFFFFFFu;
  }
  void ProcessSensors(IDumpTrigger*) override {}
  void RegisterDataAreas(ProcessImageRegistry*) override {}
  void StartTeaching() override {}
  void FinishTeaching() override {}
  bool CopyAreaLinks(const AreaLinkSource*) override { return false; }
  bool SetTeachingData(uint32_t, const void*, uint32_t) override { return false; }
  void ExportTeachingData(ByteStreamWriter*) override {}
  void ResetTeachingData() override {}
  void RestartCollectionRunOn() override {}
  void RestartCollection() override {}
  bool IsRevision18OrLater() override { return false; }
  void PrepareAndConvert(OnaPositionRecord*) override {}
  void HandOverAndCalibrate(MoverPositionState*, TrackTopology*) override {}
  void SimulateDriveFault() override {}
  void StepSimulation() override {}
  void HandInMover(double, MoverPositionState*) override {}
  bool IsPositionOnModule(double) override { return false; }
  void EnableEvaluation() override {}
  void DisableEvaluation() override {}
  bool ReportChannelMonitors(ObjectLogger*) override { return true; }

  // The IMotorModule accessors share their names with object-base
  // operations of other signatures; both stay callable on the object.
  using MotorModuleBase::GetObjectId;
  using MotorModuleBase::GetObjectName;
  using MotorModuleBase::GetParentId;

  // --- for the layers above and for diagnosis ------------------------------------------------
  // Empty on a code without a type record (514).
  const SharedPtr<ModuleTypeRecord>& TypeRecord() const { return typeRecord_; }
  F64BlockArea& CorrectedValuesArea() { return correctedValues_; }
  const SdkVector<MoverPositionState>& DetectionRecords() const { return detectionRecords_; }

 protected:
  EncoderModule()
      : MotorModuleBase(Identity::kClassId),
        moverList_(RequireModuleMemberCreators().createMoverList(kConstants.moverListCapacity)),
        correctedValues_(kCorrectedValuesAreaId, kAreaFlagsNone, kCorrectedValuesAreaName, 1) {
    configRecord_.Make();
    detectionRecords_.Reserve(kDetectionRecordRoom);
    typeRecord_.Release();
    if (SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance()) typeRecord_ = table->Find(Identity::kTypeCode);
    correctedValues_.SetElementCount(kConstants.correctedAreaCount);
    areas_.PushBack(&correctedValues_);
  }
  ~EncoderModule() = default;

  // Appends an area of a higher layer to the data-area list.
  void AppendArea(DataArea& area) { areas_.PushBack(&area); }

 private:
  AdiImageAdapter<EncoderModule> image_{*this};
  ParameterPointerAdapter<EncoderModule> parameters_{*this};
  char driveName_[kTerminalNameSize] = {};
  char encoderName_[kTerminalNameSize] = {};
  // Lifecycle slots, filled at INIT->PREOP and by the identity step.
  InterfaceEntry<IRuntimeEventLogger> eventLogger_;
  SharedPtr<MessageCounter> messageCounter_;
  SharedPtr<ObjectLogger> logger_;
  SharedPtr<SampledCurve> correctionCurve_;
  // Held until the module has its table row.
  RuntimeHeapObject<ModuleConfigRecord> configRecord_;
  SharedPtr<ModuleTypeRecord> typeRecord_;
  // Links that the system sets during start-up; the module owns none of
  // what they point to.
  [[maybe_unused]] ObjectLogger* reportLogger_ = nullptr;
  ObjectRegistry* registry_ = nullptr;
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  Core::Part* part_ = nullptr;
  uint32_t* stateCounters_ = nullptr;
  [[maybe_unused]] ModuleHandle* handle_ = nullptr;
  OwnedMember<ModuleMoverList> moverList_;
  // The module's areas in registration order; the list owns none of them.
  SdkVector<DataArea*> areas_;
  // Two arrays that only the hall classes use; the second is the one the
  // hall identity step hands to its detection. Nothing fills them yet.
  SdkVector<double> hallSpareValues_;
  SdkVector<double> hallSharedValues_;
  F64BlockArea correctedValues_;
  // The parent's IPart, or the I/O driver's registration, with the parent id.
  InterfaceEntry<IBaseInterface> partInterface_;
  InterfaceEntry<IoDriverRegistration> driverInterface_;
  [[maybe_unused]] uint32_t detectionResult_ = 0;
  SdkVector<MoverPositionState> detectionRecords_;
};

}  // namespace QbIoKyr::Core::QbCom
