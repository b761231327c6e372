// A motor module for tests of the processing core: every operation of
// IMotorModule answers a neutral value, except the few the core reads to
// file, sort and size modules, which come from the fields below.
#pragma once

#include <cstdint>

#include "modules/ModuleInterfaces.h"

namespace coretest {

using namespace QbIoKyr;

// Answers the module interface from public fields that a test fills in before handing the object
// over. The getters for ids, position, part, module info and dictionary read those fields, while
// the remaining ones give 0, false or null. Setters drop their argument, except SetTaskOrdinal,
// whose value GetTaskOrdinal gives back, and RegisterDataAreas leaves its trace as a count.
// Out-parameters stay unwritten apart from the identity key, so callers must initialise theirs.
// The class is not final, so a test can derive from it to change a single answer.
class FakeMotorModule : public IMotorModule {
 public:
  uint32_t objectId = 0;
  uint32_t positionIndex = 0;
  uint32_t globalNumber = 0;
  // Two words, copied out one by one through GetIdentityKey; the caller's array needs room for
  // both.
  uint64_t identityKey[2] = {0, 0};
  // The class does not free it, so whoever sets it has to keep the record alive while the module
  // is in use.
  ModuleDataRecord* moduleInfo = nullptr;
  // Points at the table pointer, not at the table, so one more step is needed to reach it; null
  // here means there is not even a pointer to follow.
  DataDescriptorTable* const* dictionary = nullptr;
  uint32_t taskObjectId = 0;
  uint32_t lineIndex = 0;  // what SetTaskOrdinal wrote
  // Set directly by the test: SetPart ignores its argument, whose name hides this field, so a
  // later GetPart still gives the old value.
  Core::Part* part = nullptr;
  // Goes up by one with each RegisterDataAreas, so a test can tell a missing call from a repeated
  // one.
  uint32_t dataAreaRegistrations = 0;

  // Frees nothing, so the object can live on the stack or as a member of a test.
  void Destroy(uint32_t flags) override {}
  ModuleConfigRecord* GetConfigRecord() override { return nullptr; }
  const ModuleConfigRecord* GetConfigRecordConst() override { return nullptr; }
  uint32_t GetTaskOrdinal() override { return lineIndex; }
  // The one setter whose value is kept; it lets a test see which ordinal a module was given.
  void SetTaskOrdinal(uint32_t ordinal) override { lineIndex = ordinal; }
  uint32_t GetGlobalNumber() override { return globalNumber; }
  uint32_t GetIdentityTag() override { return 0; }
  void SetReportLogger(ObjectLogger* logger) override {}
  // Null, not an empty list: code that walks the areas has to check for it first.
  SdkVector<DataArea*>* GetDataAreas() override { return nullptr; }
  uint32_t GetCoilCount() override { return 0; }
  ModuleDrive* GetDrive() override { return nullptr; }
  ModuleDataRecord* GetModuleInfo() override { return moduleInfo; }
  DataDescriptorTable* const* GetCoeDictionary() override { return dictionary; }
  ISensorEvaluation* GetEvaluation() override { return nullptr; }
  ISensorEvaluation* GetEvaluationOfKind(uint32_t kind) override { return nullptr; }
  uint32_t GetPositionIndex() override { return positionIndex; }
  // Answers 0 but leaves positionIndex as it is; a test that wants another position writes the
  // field.
  QbResult SetPositionIndex(uint32_t index) override { return 0; }
  uint16_t GetDriveControlWord() override { return 0; }
  uint16_t GetDriveStatusWord() override { return 0; }
  double GetLength() override { return 0; }
  uint32_t GetMoverListCapacity() override { return 0; }
  // Null, in step with the capacity of 0.
  MoverList* GetMoverList() override { return nullptr; }
  double GetColumn16() override { return 0; }
  QbResult SetColumn16(double value) override { return 0; }
  void* GetLink(uint32_t kind) override { return nullptr; }
  bool AttachRecord(uint32_t kind, void* record) override { return false; }
  double GetOffset() override { return 0; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  void SetRegistry(ObjectRegistry* registry) override {}
  double GetScaling() override { return 0; }
  // 0 like GetScaling, so the two are not reciprocals and neither can serve as a divisor.
  double GetInverseScaling() override { return 0; }
  float GetColumn15() override { return 0; }
  double GetLowerMargin() override { return 0; }
  double GetUpperMargin() override { return 0; }
  double GetLowerPositionTolerance() override { return 0; }
  double GetUpperPositionTolerance() override { return 0; }
  uint32_t GetTypeCode() override { return 0; }
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {}
  uint32_t GetObjectId() override { return objectId; }
  uint32_t GetParentId() override { return 0; }
  uint32_t* GetDriveObjectId() override { return nullptr; }
  uint32_t* GetEncoderObjectId() override { return nullptr; }
  uint32_t* GetLypTerminalObjectId() override { return nullptr; }
  uint32_t GetTaskObjectId() override { return taskObjectId; }
  // Writes nothing, so the caller's value stays as it was before the call.
  void GetVtn(uint64_t* vtn) override {}
  ModuleIdentity* GetDriveConfigIdentity() override { return nullptr; }
  ModuleIdentity* GetDriveOnlineIdentity() override { return nullptr; }
  ModuleIdentity* GetEncoderConfigIdentity() override { return nullptr; }
  ModuleIdentity* GetEncoderOnlineIdentity() override { return nullptr; }
  bool IsReady() override { return false; }
  const char* GetDriveName() override { return nullptr; }
  const char* GetEncoderName() override { return nullptr; }
  const char* GetObjectName() override { return nullptr; }
  uint16_t* GetEncoderStationAddress() override { return nullptr; }
  uint16_t* GetDriveStationAddress() override { return nullptr; }
  uint8_t* GetDriveNetworkId() override { return nullptr; }
  uint32_t* GetStateCounterRecord() override { return nullptr; }
  void SetStateCounterRecord(uint32_t* counters) override {}
  Core::Part* GetPart() override { return part; }
  void SetPart(Core::Part* part) override {}
  uint32_t GetPolarity() override { return 0; }
  bool GetOnaOption() override { return false; }
  uint32_t GetValidTeachingDataSize() override { return 0; }
  uint32_t GetTeachingDataSize() override { return 0; }
  void GetIdentityKey(uint64_t* key) override {
    key[0] = identityKey[0];
    key[1] = identityKey[1];
  }
  bool IsTeachingValid() override { return false; }
  bool IsTeachingRunning() override { return false; }
  bool SupportsTeachingMode(uint32_t mode) override { return false; }
  uint32_t GetCorrectedValueCount() override { return 0; }
  void SetCorrectedValueBuffer(double* first, double* last) override {}
  // Neither pointer is written; a caller that reads them has to set them beforehand.
  void GetCorrectedValueBuffer(double** first, double** last) override {}
  void SetCorrectionEnabled(bool enabled) override {}
  bool IsCorrectionActive() override { return false; }
  bool SelectTeachingRange() override { return false; }
  bool CheckTeachingValues(const TeachingRange& range) override { return false; }
  bool IsEvaluationReady() override { return false; }
  bool IsModuleDataReceived() override { return false; }
  void SetModuleDataReceived(bool received) override {}
  float MapPosition(float position) override { return 0; }
  void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t terminalWord) override {}
  void AttachSimulatedModule(Core::Simulation::IoModuleSimulation* simulated) override {}
  void ApplyIdentity(const ModuleIdentity* identity) override {}
  QbResult InitializeInternalDataPointers() override { return 0; }
  QbResult InitializeFamily() override { return 0; }
  QbResult SetCorrectedValuesLink(AreaLink link) override { return 0; }
  // Detects nothing whatever the pass number, and reads neither the limits nor the neighbourhood,
  // so both may be null.
  uint32_t DetectMover(const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood, uint32_t passNumber) override { return 0; }
  void ProcessSensors(IDumpTrigger* dumpTrigger) override {}
  void Reserved() override {}
  void RegisterDataAreas(ProcessImageRegistry* registry) override { ++dataAreaRegistrations; }
  void StartTeaching() override {}
  void FinishTeaching() override {}
  bool CopyAreaLinks(const AreaLinkSource* source) override { return false; }
  // Refuses the data without reading it, which fits the size of 0 from GetTeachingDataSize.
  bool SetTeachingData(uint32_t recordKind, const void* data, uint32_t size) override { return false; }
  void ExportTeachingData(ByteStreamWriter* writer) override {}
  void ResetTeachingData() override {}
  void RestartCollectionRunOn() override {}
  void RestartCollection() override {}
  bool IsRevision18OrLater() override { return false; }
  void PrepareAndConvert(OnaPositionRecord* record) override {}
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface* topology) override {}
  void SimulateDriveFault() override {}
  void StepSimulation() override {}
  void HandInMover(double position, MoverPositionState* state) override {}
  // False for each position, including the 0 that MapPosition gives.
  bool IsPositionOnModule(double position) override { return false; }
  void EnableEvaluation() override {}
  void DisableEvaluation() override {}
  bool ReportChannelMonitors(ObjectLogger* logger) override { return false; }
  double GetValue107() override { return 0; }
  double GetValue108() override { return 0; }
};

}  // namespace coretest
