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
//
// Row or record: the module's configured values stand in its configuration
// record until the module table hands it its row (AttachRecord kind 2);
// then they move into the row, the record is freed, and the accessors read
// the row. The module keeps a copy of what it was configured with for its
// whole life, so that a start-up that hands out new rows (after SAFEOP->
// PREOP) fills them with the same values. Accessors of values that only the
// row holds answer 0, null or zeros before it; none reads through a missing
// handle. The table takes the row back (AttachRecord kind 2 with null) when
// it is emptied or goes, and the module answers from its kept values again;
// a module that goes first tells the table so.
//
// Status word: every change of a bit is one atomic OR or AND of the row's
// u16 (ModuleTable::SetStatusBits, ClearStatusBits), as the configuration
// context, the module's line, the teaching procedure and the mover detection
// all change bits of it; readers load the whole word. Before the row there
// is no word: changes are dropped and reads answer 0.
//
// The operations that are the signal processing's work go to the module's
// members through their interfaces (modules/ModuleMembers.h); this layer
// answers them as the classes without such a member do (no effect, true,
// false, 0xFFFFFFFF for "not yet").
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/IoDriverInterfaces.h"
#include "core/ModuleTable.h"
#include "core/TrackModelInterfaces.h"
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
#include "modules/ModuleIdentity.h"
#include "modules/ModuleLifecycle.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleParameters.h"
#include "modules/ModuleTypeTable.h"
#include "modules/MotorModuleBase.h"

namespace QbIoKyr {
class SampledCurve;
class KyrConfigBlock;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

// The image area of the corrected values.
inline constexpr uint32_t kCorrectedImageArea = 20;

// Area ids and names of the encoder layer.
inline constexpr uint32_t kCorrectedValuesAreaId = 163;
inline constexpr const char* kCorrectedValuesAreaName = "Corrected Encoder Values";

// Capacity of the detection-record list made at construction.
inline constexpr uint64_t kDetectionRecordRoom = 10;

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

// IMotorModule::AttachRecord and GetLink kinds (the drive's kind is the
// members' own).
using ::QbIoKyr::kDriveRecordKind;
inline constexpr uint32_t kRowRecordKind = 2;
inline constexpr uint32_t kLypRecordKind = 3;

// What DetectMover answers while the movers on the module are not known yet.
inline constexpr uint32_t kDetectionNotReady = 0xFFFFFFFFu;

// The teaching modes a module may support (the procedure's TeachingMode).
inline constexpr uint32_t kTeachingModeMovement = 1;
inline constexpr uint32_t kTeachingModeStandstill = 2;

// The data kind of the terminal's 8-byte traceability code (CoE 0xF083),
// which the module answers as its vtn.
inline constexpr uint16_t kVtnDataKind = 49;

// --- the module's row, outside the class templates --------------------------------------

// A handle that names a row of its table.
bool IsUsableRow(const ModuleHandle* handle);
// Kind 2: the configured values into their columns of the row, status bit
// 0x40 from the flag byte, and the module into the row's information record.
void CopyConfigurationIntoRow(const ModuleConfigRecord& configured, const ModuleHandle& handle,
                              IMotorModule* module);
// The 8 bytes of the row's kind-49 value, 0 when the store gave none.
uint64_t ReadVtn(const ModuleHandle* handle);
// The vtn when each of its 8 bytes is a digit or letter, else 0.
uint64_t ValidVtnOrZero(uint64_t vtn);

// --- what the module reaches through its links -------------------------------------------

// The CoE dictionary of a family.
DataDescriptorTable* const* FamilyDictionary(ModuleFamily family);
// The processing unit's configuration through the registry's access
// interface (the registry's own pointer when it has none); null without.
const KyrConfigBlock* ConfigurationOf(ObjectRegistry* registry);
// Its teaching range selector (parameter 0x308028C); 0 without one.
uint32_t TeachingRangeSelectorOf(ObjectRegistry* registry);
// x through the correction curve (x plus the curve's value at x); x itself
// when no curve evaluation is installed.
double ThroughCorrectionCurve(const SampledCurve* curve, double x);
// The part object behind a part's view; null when no track model says.
Core::Part* PartObjectOf(PartInterface* view);
// One tick of an attached simulated module; nothing when none is installed.
void CountSimulatedStartDelay(Core::Simulation::IoModuleSimulation* simulated);
// Range `index` (0 to 3; range 0 for any other) of the revision record that
// the identity's revision key selects; the key is 0 without an identity.
// Without a type record: range 0 of a default revision.
TeachingRange RevisionTeachingRange(const ModuleTypeRecord* record, const ModuleIdentity* identity,
                                    uint32_t index);

// The encoder layer's answer to the shared state handlers.
template <typename M>
class LayerStateAdapter final : public ModuleLayerState {
 public:
  explicit LayerStateAdapter(M& module) : module_(module) {}
  void EmptyLayerState() override { module_.EmptyLayerState(); }
  void RestoreLayerState() override { module_.RestoreLayerState(); }

 private:
  M& module_;
};

// RegisterDataAreas: every area of the list, in list order, under the
// module's name; nothing without a registry.
void RegisterAreasOf(const SdkVector<DataArea*>& areas, ProcessImageRegistry* registry, const char* moduleName);

template <typename T>
class EncoderModule : public MotorModuleBase {
 public:
  using Identity = ModuleTypeIdentity<T>;
  static constexpr ModuleClassConstants kConstants = Identity::kConstants;

  // --- primary interface ------------------------------------------------------------
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    return AnswerModuleInterface(iid, out, &image_, &parameters_);
  }

  // The parameters by id (modules/ModuleParameters.h): the selector first,
  // then the encoder level's ids, then the class's raw parameters. The
  // drive levels of the final classes stand in front of this read.
  QbResult GetObjPara(uint32_t id, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (std::optional<QbResult> answered = ReadEncoderLevelParameter(ParameterSubject(), id, size, data))
      return *answered;
    return GetRawParameter(id, &size, data);
  }
  // One routine for every class.
  QbResult SetObjPara(uint32_t id, uint32_t size, const void* data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (std::optional<QbResult> answered = WriteEncoderLevelParameter(ParameterSubject(), id, size, data))
      return *answered;
    return AnswerOfRawWrite(id, SetRawParameter(id, size, data));
  }
  // 31, 32: id 147 and no raw write; the classes with more answer more.
  QbResult GetRawParameter(uint32_t id, uint32_t* size, void* data) override {
    return ReadCorrectedValuesRaw(*this, id, size, data);
  }
  QbResult SetRawParameter(uint32_t, uint32_t, const void*) override { return QB_DEV_UNKNOWNPARA; }
  // 33-35: the position steps of the families with an evaluation.
  void PreparePositionRecord(OnaPositionRecord*) override {}
  void HandOverMover(MoverPositionState*, TrackTopologyInterface*) override {}
  void EvaluateMoverPosition(MoverPositionState*) override {}
  // 36-39 from the type record: -m1, m1, L - m2, L + m2 (0.0 without one).
  double GetMinPosition() override { return typeRecord_ ? -typeRecord_->lowerMargin : 0.0; }
  double GetLowerHandOverPosition() override { return typeRecord_ ? typeRecord_->lowerMargin : 0.0; }
  double GetUpperHandOverPosition() override {
    return typeRecord_ ? typeRecord_->length - typeRecord_->upperMargin : 0.0;
  }
  double GetMaxPosition() override { return typeRecord_ ? typeRecord_->length + typeRecord_->upperMargin : 0.0; }
  // 40: the mapped position, through the correction curve while it is
  // active, times Scaling.
  float ConvertPosition(float position) override {
    float value = MapPosition(position);
    if (IsCorrectionActive()) value = static_cast<float>(ThroughCorrectionCurve(correctionCurve_.Get(), value));
    return static_cast<float>(GetScaling()) * value;
  }
  // 41: Scaling x (the position, through the curve while active) + Offset;
  // the score as it came.
  PositionReading CalibrateValue(PositionReading reading) override {
    double value = reading.position;
    if (IsCorrectionActive()) value = ThroughCorrectionCurve(correctionCurve_.Get(), value);
    return {GetScaling() * value + GetOffset(), reading.score};
  }
  // 42: the inverse of ConvertPosition's scaling, mapped.
  float SetScaledValue(float value) override {
    return MapPosition(static_cast<float>(static_cast<double>(value) * GetInverseScaling()));
  }

  // --- the data interfaces' operations -------------------------------------------------
  // Area 20 only: the corrected-value buffer, N bytes (size 0 without an out
  // pointer asks for N). No buffer yet or another area: 0x9811070B.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) {
    if (area != kCorrectedImageArea || !correctedFirst_) return QB_DEV_NODATAAREA;
    return DataAreaPointer(correctedFirst_, kConstants.imageSize, offset, size, out, flags);
  }
  // The parameter-pointer access behind IParameterPointer.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
    return ModuleParameterPointer(ParameterSubject(), pid, size, out);
  }

  // --- IModuleHandle ----------------------------------------------------------------------
  // Any runtime object may call these, so every out pointer is checked.
  QbResult GetMotorModule(IMotorModule** out) override {
    if (!out) return QB_E_POINTER;
    *out = this;
    return QB_OK;
  }
  QbResult QueryPositionIndex(uint32_t* out) override { return Answer(out, GetPositionIndex()); }
  QbResult QueryTaskObjectId(uint32_t* out) override { return Answer(out, GetTaskObjectId()); }
  QbResult QueryDriveObjectId(uint32_t* out) override { return Answer(out, *GetDriveObjectId()); }
  QbResult QueryEncoderObjectId(uint32_t* out) override { return Answer(out, *GetEncoderObjectId()); }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  // The part writes its link value (slot 3) and the module keeps the part
  // object behind it; the answer is that call's.
  QbResult LinkPart(IPart* part) override {
    if (!part) return QB_E_POINTER;
    PartInterface* view = nullptr;
    const QbResult result = part->GetObject(&view);
    if (QbSucceeded(result)) {
      if (Core::Part* object = PartObjectOf(view)) part_ = object;
    }
    return result;
  }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  // --- IMotorModule: the class constants and members -------------------------------------
  uint32_t GetIdentityTag() override { return kConstants.identityTag; }                  // 6
  SdkVector<DataArea*>* GetDataAreas() override { return &areas_; }                      // 8
  uint32_t GetCoilCount() override { return kConstants.coilCount; }                      // 9
  DataDescriptorTable* const* GetCoeDictionary() override {                              // 12
    return FamilyDictionary(kConstants.family);
  }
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

  // --- IMotorModule: row or record ----------------------------------------------------------
  uint32_t GetTaskOrdinal() override { return Row() ? *Table().LineIndex(*handle_) : Record().taskOrdinal; }  // 3
  // Also the module's own copy: a later row starts with it.
  void SetTaskOrdinal(uint32_t ordinal) override {                                       // 4
    if (Row()) {
      *Table().LineIndex(*handle_) = ordinal;
      configured_.taskOrdinal = ordinal;
    } else {
      WritableRecord().taskOrdinal = ordinal;
    }
  }
  uint32_t GetPositionIndex() override {                                                 // 15
    return Row() ? *Table().PositionIndex(*handle_) : Record().positionIndex;
  }
  QbResult SetPositionIndex(uint32_t index) override {                                   // 16
    if (!configRecord_.Get()) return QB_DEV_INVALIDSTATE;
    configRecord_.Get()->positionIndex = index;
    return QB_OK;
  }
  double GetColumn16() override { return Row() ? *Table().Pid308028B(*handle_) : Record().pid308028B; }  // 22
  QbResult SetColumn16(double value) override {                                          // 23
    if (!configRecord_.Get()) return QB_DEV_INVALIDSTATE;
    configRecord_.Get()->pid308028B = value;
    return QB_OK;
  }
  double GetOffset() override { return Row() ? *Table().Offset(*handle_) : Record().offset; }  // 26
  double GetScaling() override { return Row() ? *Table().Scaling(*handle_) : Record().scaling; }  // 29
  double GetInverseScaling() override {                                                  // 30
    return Row() ? *Table().InverseScaling(*handle_) : Record().inverseScaling;
  }
  uint32_t* GetDriveObjectId() override {                                                // 40
    return Row() ? Table().DriveObjectId(*handle_) : &WritableRecord().driveObjectId;
  }
  uint32_t* GetEncoderObjectId() override {                                              // 41
    return Row() ? Table().EncoderObjectId(*handle_) : &WritableRecord().encoderObjectId;
  }
  uint32_t* GetLypTerminalObjectId() override {                                          // 42
    return Row() ? Table().LypTerminalObjectId(*handle_) : &WritableRecord().lypTerminalObjectId;
  }
  uint32_t GetTaskObjectId() override { return Row() ? *Table().TaskObjectId(*handle_) : Record().taskObjectId; }  // 43

  // --- IMotorModule: row only ---------------------------------------------------------------
  uint32_t GetGlobalNumber() override { return Row() ? handle_->row + 1 : 0; }           // 5
  ModuleDataRecord* GetModuleInfo() override { return Row() ? Table().DataRecord(*handle_) : nullptr; }  // 11
  void GetVtn(uint64_t* vtn) override {                                                  // 44
    if (vtn) *vtn = ReadVtn(handle_);
  }
  ModuleIdentity* GetDriveConfigIdentity() override { return Row() ? Table().DriveConfigIdentity(*handle_) : nullptr; }
  ModuleIdentity* GetDriveOnlineIdentity() override { return Row() ? Table().DriveOnlineIdentity(*handle_) : nullptr; }
  ModuleIdentity* GetEncoderConfigIdentity() override {
    return Row() ? Table().EncoderConfigIdentity(*handle_) : nullptr;
  }
  ModuleIdentity* GetEncoderOnlineIdentity() override {
    return Row() ? Table().EncoderOnlineIdentity(*handle_) : nullptr;
  }
  uint16_t* GetEncoderStationAddress() override { return Row() ? Table().EncoderTerminalPort(*handle_) : nullptr; }  // 53
  uint16_t* GetDriveStationAddress() override { return Row() ? Table().DriveTerminalPort(*handle_) : nullptr; }  // 54
  uint8_t* GetDriveNetworkId() override { return Row() ? Table().EtherCatNetId(*handle_) : nullptr; }  // 55
  // {the vtn when it is valid, else 0; the identity tag}.
  void GetIdentityKey(uint64_t* key) override {                                          // 64
    if (!key) return;
    uint64_t vtn = 0;
    GetVtn(&vtn);
    key[0] = ValidVtnOrZero(vtn);
    key[1] = GetIdentityTag();
  }

  // --- IMotorModule: the type record --------------------------------------------------------
  double GetLength() override { return typeRecord_ ? typeRecord_->length : 0.0; }        // 19
  double GetLowerMargin() override { return typeRecord_ ? typeRecord_->lowerMargin : 0.0; }  // 32
  double GetUpperMargin() override { return typeRecord_ ? typeRecord_->upperMargin : 0.0; }  // 33
  double GetLowerPositionTolerance() override { return typeRecord_ ? typeRecord_->lowerTolerance : 0.0; }  // 34
  double GetUpperPositionTolerance() override { return typeRecord_ ? typeRecord_->upperTolerance : 0.0; }  // 35
  // Strictly between primary 36 and 39; a NaN position is off the module.
  bool IsPositionOnModule(double position) override {                                   // 103
    if (!typeRecord_) return false;
    return position > GetMinPosition() && position < GetMaxPosition();
  }

  // --- IMotorModule: the status word ---------------------------------------------------------
  bool IsReady() override { return StatusHas(ModuleStatus::Ready); }                     // 49
  bool IsTeachingValid() override { return StatusHas(ModuleStatus::TeachingValid); }    // 65
  bool IsTeachingRunning() override { return StatusHas(ModuleStatus::TeachingRunning); }  // 66
  void SetCorrectionEnabled(bool enabled) override {                                    // 71
    ChangeStatusBits(ModuleStatus::CorrectionEnabled, enabled);
  }
  bool IsCorrectionActive() override {                                                   // 72
    return StatusHas(ModuleStatus::CorrectionEnabled) && correctionCurve_;
  }
  bool IsModuleDataReceived() override { return StatusHas(ModuleStatus::DataReceived); }  // 76
  void SetModuleDataReceived(bool received) override {                                  // 77
    ChangeStatusBits(ModuleStatus::DataReceived, received);
  }
  bool IsRevision18OrLater() override { return StatusHas(ModuleStatus::Revision18); }   // 97
  void DisableEvaluation() override { ChangeStatusBits(ModuleStatus::EvaluationEnabled, false); }  // 105

  // --- IMotorModule: records handed over at start-up -----------------------------------------
  // Kind 2: the row; null lets go of the row held (true). Other kinds are
  // refused and nothing is kept; the layers add kinds 1 and 3, where null
  // lets go of the record held as well.
  bool AttachRecord(uint32_t kind, void* record) override {                              // 25
    if (kind != kRowRecordKind) return false;
    if (!record) {
      handle_ = nullptr;
      return true;
    }
    return AttachRow(static_cast<ModuleHandle*>(record));
  }
  void* GetLink(uint32_t kind) override { return kind == kRowRecordKind ? handle_ : nullptr; }  // 24
  // "Corrected Encoder Values" placed at that link (its result not used).
  QbResult SetCorrectedValuesLink(AreaLink link) override {                              // 84
    correctedValues_.SetLink(0, link);
    return QB_OK;
  }

  // --- IMotorModule: compositions of the primary operations -------------------------------------
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {               // 37
    if (!out) return;
    out->Clear();
    out->Reserve(detectionRecords_.Size());
    for (const MoverPositionState& record : detectionRecords_) out->PushBack(record);
  }
  // Primary 33, then the record's first f32 := primary 40 of its second,
  // unless primary 33 marked the mover as not found: the Ona mover system
  // must not take a stale position for a found one.
  void PrepareAndConvert(OnaPositionRecord* record) override {                           // 98
    if (!record) return;
    PreparePositionRecord(record);
    if (record->inputPosition == kOnaPositionUnknown) return;
    record->inputPosition = ConvertPosition(record->modulePosition);
  }
  // Primary 34, then pair 0 := primary 41 of pair 2.
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface* topology) override {  // 99
    if (!state) return;
    HandOverMover(state, topology);
    state->current = CalibrateValue(state->currentHandOver);
  }
  // Pair 3 := {position, 0}, primary 35, then pair 1 := primary 41 of pair 3.
  void HandInMover(double position, MoverPositionState* state) override {               // 102
    if (!state) return;
    state->neighbourHandOver = {position, 0.0};
    EvaluateMoverPosition(state);
    state->neighbour = CalibrateValue(state->neighbourHandOver);
  }

  // --- IMotorModule: what the classes without the member answer ---------------------------------
  ModuleDrive* GetDrive() override { return nullptr; }                                   // 10
  uint16_t GetDriveControlWord() override { return 0; }                                  // 17
  uint16_t GetDriveStatusWord() override { return 0; }                                   // 18
  float GetColumn15() override { return 0.0f; }                                          // 31
  uint32_t GetPolarity() override { return 1; }                                          // 60
  bool GetOnaOption() override { return false; }                                         // 61
  uint32_t GetValidTeachingDataSize() override {                                         // 62
    return IsTeachingValid() ? GetTeachingDataSize() : 0;
  }
  uint32_t GetTeachingDataSize() override { return 0; }                                  // 63
  bool SupportsTeachingMode(uint32_t) override { return false; }                         // 67
  bool SelectTeachingRange() override { return true; }                                   // 73
  bool CheckTeachingValues(const TeachingRange&) override { return true; }               // 74
  bool IsEvaluationReady() override { return true; }                                     // 75
  float MapPosition(float position) override { return position; }                        // 78
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t) override {  // 85
    return kDetectionNotReady;
  }
  void ProcessSensors(IDumpTrigger*) override {}                                         // 86
  void StartTeaching() override {}                                                       // 89
  void FinishTeaching() override {}                                                      // 90
  bool CopyAreaLinks(const AreaLinkSource*) override { return false; }                   // 91
  bool SetTeachingData(uint32_t, const void*, uint32_t) override { return false; }       // 92
  void ExportTeachingData(ByteStreamWriter*) override {}                                 // 93
  void ResetTeachingData() override {}                                                   // 94
  void RestartCollectionRunOn() override {}                                              // 95
  void RestartCollection() override {}                                                   // 96
  void SimulateDriveFault() override {}                                                  // 100
  void StepSimulation() override {}                                                      // 101
  void EnableEvaluation() override {}                                                    // 104
  bool ReportChannelMonitors(ObjectLogger*) override { return true; }                    // 106

  // --- IMotorModule: the module's lifecycle --------------------------------------------------
  // The layers that have a drive link it; the others have nothing to link.
  void LinkDriveTerminal(const ModuleIdentity*, uint16_t) override {}                    // 79
  void AttachSimulatedModule(Core::Simulation::IoModuleSimulation*) override {}          // 80
  // 81: the part every class shares; the families' layers add theirs.
  void ApplyIdentity(const ModuleIdentity* identity) override {
    if (identity) ApplyCommonIdentity(*identity);
  }
  QbResult InitializeInternalDataPointers() override { return QB_OK; }                   // 82: LYP codes only
  QbResult InitializeFamily() override { return QB_OK; }                                 // 83: nothing on 1026
  void RegisterDataAreas(ProcessImageRegistry* registry) override {                     // 88
    RegisterAreasOf(areas_, registry, GetObjectName());
  }

  // PREOP->INIT's part of the layer: the lists emptied with their storage
  // kept, the type record and the correction curve released.
  void EmptyLayerState() {
    if (constructedAreas_.Empty() && !areas_.Empty()) KeepConstructedAreas();
    areas_.Clear();
    hallSpareValues_.Clear();
    hallSharedValues_.Clear();
    typeRecord_.Release();
    correctionCurve_.Release();
    detectionRecords_.Clear();
  }
  // INIT->PREOP: the list of construction and the type record taken again
  // when a PREOP->INIT emptied them; the first INIT->PREOP keeps the list.
  void RestoreLayerState() {
    if (constructedAreas_.Empty()) {
      KeepConstructedAreas();
    } else if (areas_.Empty()) {
      areas_.Reserve(constructedAreas_.Size());
      for (DataArea* area : constructedAreas_) areas_.PushBack(area);
    }
    if (!typeRecord_) {
      if (SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance()) typeRecord_ = table->Find(Identity::kTypeCode);
    }
  }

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
  uint32_t FoundCount() const { return detectionResult_; }
  // What the module was configured with: the record's values as they moved
  // into the first row, and the line index written since.
  const ModuleConfigRecord& ConfiguredValues() const { return Record(); }
  ObjectLogger* ReportLogger() const { return reportLogger_; }
  // Empty until the identity step makes one; replaced by every identity step.
  const SharedPtr<SampledCurve>& CorrectionCurve() const { return correctionCurve_; }
  void ReplaceCorrectionCurve(const SharedPtr<SampledCurve>& curve) { correctionCurve_ = curve; }
  // The whole status word; 0 before the row.
  uint16_t StatusWord() const { return Row() ? handle_->table->ReadStatusWord(*handle_) : 0; }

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
    SetLayerState(&layerState_);
  }
  ~EncoderModule() {
    if (handle_ && handle_->table) handle_->table->ForgetModule(*handle_, this);
  }

  // Appends an area of a higher layer to the data-area list.
  void AppendArea(DataArea& area) { areas_.PushBack(&area); }

  // The row, once the module has one.
  bool Row() const { return handle_ != nullptr; }
  ModuleTable& Table() const { return *handle_->table; }
  const ModuleHandle* Handle() const { return handle_; }

  bool StatusHas(uint16_t bits) const { return (StatusWord() & bits) == bits; }
  // LinkDriveTerminal's first step: the terminal's word and the identity
  // found on the bus into the row (nothing before the row).
  void StoreDriveTerminal(const ModuleIdentity* identity, uint16_t word) {
    if (!Row()) return;
    *Table().DriveTerminalWord(*handle_) = word;
    if (identity) *Table().DriveOnlineIdentity(*handle_) = *identity;
  }

  // What the parameter operations reach of the module beyond IMotorModule.
  ModuleParameterSubject ParameterSubject() {
    return {this,        this->State(), kConstants.imageSize, correctedFirst_, this->versionText_,
            &this->version_, moverList_.Get(), typeRecord_.Get(), &constantZero_, &rowIndexCopy_};
  }

  // Where the families' detection writes what operation 37 copies out.
  ModuleDetections DetectionsOf(HallDetectionSetup* hall = nullptr, HallNuvDetectionSetup* nuv = nullptr) {
    return {&detectionRecords_, &detectionResult_, hall, nuv};
  }
  // One atomic OR (set) or AND (clear) of the row's word.
  void ChangeStatusBits(uint16_t bits, bool set) {
    if (!Row()) return;
    if (set) {
      Table().SetStatusBits(*handle_, bits);
    } else {
      Table().ClearStatusBits(*handle_, bits);
    }
  }

  // What the families with an evaluation share: the teaching operations set
  // the status bits around the evaluation's work, and monitoring resets the
  // evaluation's and the drive's channel monitors.
  template <typename Evaluation>
  void StartTeachingOf(Evaluation* evaluation) {
    ChangeStatusBits(ModuleStatus::TeachingRunning, true);
    evaluation->StartTeaching();
  }
  template <typename Evaluation>
  void FinishTeachingOf(Evaluation* evaluation) {
    evaluation->FinishTeaching();
    ChangeStatusBits(ModuleStatus::TeachingRunning, false);
    ChangeStatusBits(ModuleStatus::TeachingValid, true);
  }
  template <typename Evaluation>
  bool SetTeachingDataOf(Evaluation* evaluation, const void* data, uint32_t size) {
    const bool taken = data && evaluation->SetTeachingData(data, size);
    ChangeStatusBits(ModuleStatus::TeachingValid, taken);
    return taken;
  }
  template <typename Evaluation>
  void ExportTeachingDataOf(Evaluation* evaluation, ByteStreamWriter* writer) {
    if (writer && IsTeachingValid()) evaluation->ExportTeachingData(writer);
  }
  template <typename Evaluation>
  void ResetTeachingDataOf(Evaluation* evaluation) {
    evaluation->ResetTeachingData();
    ChangeStatusBits(ModuleStatus::TeachingValid, false);
  }
  template <typename Evaluation>
  bool CheckTeachingValuesOf(Evaluation* evaluation, const TeachingRange& range) {
    return evaluation->CheckTeachingValues(range, GetObjectName(), reportLogger_);
  }
  // Range `index` of the revision record of the applied identity, checked.
  bool SelectTeachingRangeOf(uint32_t index) {
    return CheckTeachingValues(RevisionTeachingRange(typeRecord_.Get(), GetEncoderOnlineIdentity(), index));
  }
  // The identity step's shared part, in this order: the identity into the
  // row, a new correction curve for it (the one held before is let go, the
  // new one may be empty), bit 0x200 from the configured score scaling and
  // bit 0x10. Answers what the families' parts read of the configuration.
  IdentitySettings ApplyCommonIdentity(const ModuleIdentity& identity) {
    const IdentitySettings settings = IdentitySettingsOf(registry_);
    if (ModuleIdentity* online = GetEncoderOnlineIdentity()) *online = identity;
    correctionCurve_ = CorrectionCurveFor(Identity::kTypeCode, identity.revision, settings.moverKind);
    ChangeStatusBits(ModuleStatus::ScoreScaling, settings.scoreScaling);
    ChangeStatusBits(ModuleStatus::IdentityApplied, true);
    return settings;
  }
  // The array the hall identity steps hand to their detection objects.
  const SdkVector<double>& HallSharedValues() const { return hallSharedValues_; }
  // The teaching range selector of the processing unit's configuration.
  uint32_t ConfiguredTeachingRange() const { return TeachingRangeSelectorOf(registry_); }
  void EnableEvaluationOf(ISensorEvaluation* evaluation, ModuleDriveLink* drive) {
    ChangeStatusBits(ModuleStatus::EvaluationEnabled, true);
    if (evaluation) evaluation->ResetMonitor();
    if (drive) drive->ResetMonitor();
  }
  // The evaluation's monitor first, the drive's only when that had nothing
  // to report; true when neither had. Without a logger the report logger.
  bool ReportMonitorsOf(ISensorEvaluation* evaluation, ModuleDriveLink* drive, ObjectLogger* logger) {
    ObjectLogger* target = logger ? logger : reportLogger_;
    if (evaluation && !evaluation->ReportMonitor(target, encoderName_)) return false;
    return !drive || drive->ReportMonitor(target, driveName_);
  }

 private:
  static QbResult Answer(uint32_t* out, uint32_t value) {
    if (!out) return QB_E_POINTER;
    *out = value;
    return QB_OK;
  }

  // The values read before the row: the record while it is held (writes
  // through operation 1 land there), else the module's own copy.
  const ModuleConfigRecord& Record() const { return configRecord_.Get() ? *configRecord_.Get() : configured_; }
  ModuleConfigRecord& WritableRecord() { return configRecord_.Get() ? *configRecord_.Get() : configured_; }

  // Kind 2. The first row takes the record's values, which the module keeps
  // and frees the record; every row gets the values the module keeps.
  bool AttachRow(ModuleHandle* handle) {
    if (!IsUsableRow(handle)) return false;
    if (configRecord_.Get()) {
      configured_ = *configRecord_.Get();
      configRecord_.Reset();
    }
    if (handle_ && handle_ != handle && handle_->table) handle_->table->ForgetModule(*handle_, this);
    handle_ = handle;
    CopyConfigurationIntoRow(configured_, *handle_, this);
    return true;
  }

  AdiImageAdapter<EncoderModule> image_{*this};
  ParameterPointerAdapter<EncoderModule> parameters_{*this};
  LayerStateAdapter<EncoderModule> layerState_{*this};
  // The terminal names and the logger slots stand in the module base; the
  // correction curve is set by the identity step.
  SharedPtr<SampledCurve> correctionCurve_;
  // Held until the module has its table row.
  RuntimeHeapObject<ModuleConfigRecord> configRecord_;
  // The configured values from the first row on.
  ModuleConfigRecord configured_;
  SharedPtr<ModuleTypeRecord> typeRecord_;
  // Links that the system sets during start-up; the module owns none of
  // what they point to.
  ObjectRegistry* registry_ = nullptr;
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  Core::Part* part_ = nullptr;
  uint32_t* stateCounters_ = nullptr;
  ModuleHandle* handle_ = nullptr;
  OwnedMember<ModuleMoverList> moverList_;
  // The module's areas in registration order; the list owns none of them.
  SdkVector<DataArea*> areas_;
  void KeepConstructedAreas() {
    constructedAreas_.Reserve(areas_.Size());
    for (DataArea* area : areas_) constructedAreas_.PushBack(area);
  }

  // Two arrays that only the hall classes use; the second is the one the
  // hall identity step hands to its detection. Nothing fills them yet.
  SdkVector<double> hallSpareValues_;
  SdkVector<double> hallSharedValues_;
  F64BlockArea correctedValues_;
  uint32_t detectionResult_ = 0;
  // Parameter 158: 0 from construction on; only a holder of its pointer
  // could change it.
  uint32_t constantZero_ = 0;
  // What the pointer access of parameter 6 hands out in place of the
  // handle's own row index.
  uint32_t rowIndexCopy_ = 0;
  SdkVector<MoverPositionState> detectionRecords_;
  // The data-area list as construction left it, kept from the first
  // INIT->PREOP on so that a PREOP->INIT's emptied list can be rebuilt.
  SdkVector<DataArea*> constructedAreas_;
};

}  // namespace QbIoKyr::Core::QbCom
