// Interfaces of the motor module objects.
//
// Every module object is reached through its primary object interface (the
// object base's 31 operations followed by ModulePrimaryOperations), the
// public IModuleHandle, IAdiImage, IParameterPointer and the internal
// IMotorModule. Callers throughout QbIoKyr call these operations by their
// position, so the declaration order below is the slot order (slot 0 first)
// and must never change. Like every interface here they have no virtual
// destructor: a destructor would take slots and shift every operation behind
// it; objects are destroyed through their own Destroy operation.
#pragma once

#include <cstdint>

#include "framework/module/ImageAreas.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
class ProcessImageRegistry;
class ByteStreamWriter;
struct TrackTopologyInterface;
class ModuleConfigRecord;
class ModuleDataRecord;
class ModuleDrive;
class MoverList;
class DataArea;
class DataDescriptorTable;
class AreaLinkSource;
struct MoverPositionState;
struct ModuleKindLimits;
struct ModuleNeighbourhood;
struct TeachingRange;
template <typename T>
class SdkVector;

namespace Core {
class Part;
namespace Simulation {
class IoModuleSimulation;
}  // namespace Simulation
}  // namespace Core

struct IPart;
struct IMotorModule;
struct IDumpTrigger;
struct PartInterface;

// {u32 vendor, u32 product code, u32 revision, u32 serial} of an EtherCAT
// terminal, as read from the bus or taken from the configuration.
struct ModuleIdentity {
  uint32_t vendor;
  uint32_t productCode;
  uint32_t revision;
  uint32_t serial;
};
static_assert(sizeof(ModuleIdentity) == 16);

// Where a data area's data lies in another object's image: the image
// registry's area record, so links pass to it as they are. All four words
// zero means "not configured".
using AreaLink = AreaRecord;

// A position on a module with the score of the evaluation that found it.
struct PositionReading {
  double position;
  double score;
};
static_assert(sizeof(PositionReading) == 16);

// What the newer generation's mover system asks an Ona module for each cycle
// (IMotorModule 98). The float maximum kOnaPositionUnknown in the input
// position marks a mover that was not found, in the position on the module
// one whose position is not known yet.
struct OnaPositionRecord {
  float inputPosition;
  float modulePosition;
  float score;
};
static_assert(sizeof(OnaPositionRecord) == 12);
inline constexpr float kOnaPositionUnknown = 3.4028235e38f;

inline constexpr QbGuid IID_IModuleHandle = QbMakeGuid("{57C38B95-AD5B-4900-BD22-01ECB373E734}");

// The interface other runtime objects ask a module for; the part and the I/O
// driver receive it at registration.
struct IModuleHandle : IBaseInterface {
  virtual QbResult GetMotorModule(IMotorModule** out) = 0;          // 3
  virtual QbResult QueryPositionIndex(uint32_t* out) = 0;           // 4
  virtual QbResult QueryTaskObjectId(uint32_t* out) = 0;            // 5
  virtual QbResult QueryDriveObjectId(uint32_t* out) = 0;           // 6
  virtual QbResult QueryEncoderObjectId(uint32_t* out) = 0;         // 7
  virtual QbResult Reserved8() = 0;                                 // 8: not implemented
  virtual QbResult Reserved9() = 0;                                 // 9: not implemented
  // Lets the part write its link value into the module's part link.
  virtual QbResult LinkPart(IPart* part) = 0;                       // 10
  virtual QbResult Reserved11() = 0;                                // 11: not implemented
};

// The evaluation member of a module (encoder, hall or newer-generation
// sensor evaluation).
struct ISensorEvaluation {
  virtual void Destroy(uint32_t flags) = 0;                                        // 0
  virtual uint32_t GetKind() = 0;                                                  // 1: 2 encoder, 1 hall
  virtual void SetCorrectedOutput(double* first, double* last) = 0;                // 2
  virtual void ResetMonitor() = 0;                                                 // 3
  virtual void UpdateExtremes() = 0;                                               // 4
  // True when the channel monitor had nothing to report.
  virtual bool ReportMonitor(ObjectLogger* logger, const char* terminalName) = 0;  // 5
};

// The module classes' own operations of the primary interface. They must sit
// behind the object base's 31 slots in the same table, so this is a layer
// between the object base and the module class rather than a second base:
//   class StandardModule : public ModulePrimaryOperations<ObjectBase> { ... };
template <class ObjectBaseT>
class ModulePrimaryOperations : public ObjectBaseT {
 public:
  using ObjectBaseT::ObjectBaseT;

  // Parameter ids that GetObjPara and SetObjPara leave to the module class.
  virtual QbResult GetRawParameter(uint32_t id, uint32_t* size, void* data) = 0;          // 31
  virtual QbResult SetRawParameter(uint32_t id, uint32_t size, const void* data) = 0;     // 32
  virtual void PreparePositionRecord(OnaPositionRecord* record) = 0;                      // 33
  virtual void HandOverMover(MoverPositionState* state, TrackTopologyInterface* topology) = 0;     // 34
  virtual void EvaluateMoverPosition(MoverPositionState* state) = 0;                      // 35
  virtual double GetMinPosition() = 0;                                                    // 36
  virtual double GetLowerHandOverPosition() = 0;                                          // 37
  virtual double GetUpperHandOverPosition() = 0;                                          // 38
  virtual double GetMaxPosition() = 0;                                                    // 39
  virtual float ConvertPosition(float position) = 0;                                      // 40
  virtual PositionReading CalibrateValue(PositionReading reading) = 0;                    // 41
  virtual float SetScaledValue(float value) = 0;                                          // 42
};

// The internal interface of every motor module: the processing core, parts,
// tracks, movers, the simulation and the module's own cycle code talk to the
// module through it. "Row" values live in the module's ModuleTable row once
// it has one, before that in its configuration record.
struct IMotorModule {
  virtual void Destroy(uint32_t flags) = 0;                                  // 0: bit 0 frees the object
  virtual ModuleConfigRecord* GetConfigRecord() = 0;                         // 1: null once the row is bound
  virtual const ModuleConfigRecord* GetConfigRecordConst() = 0;              // 2
  virtual uint32_t GetTaskOrdinal() = 0;                                     // 3
  virtual void SetTaskOrdinal(uint32_t ordinal) = 0;                         // 4
  virtual uint32_t GetGlobalNumber() = 0;                                    // 5: row index + 1
  virtual uint32_t GetIdentityTag() = 0;                                     // 6
  virtual void SetReportLogger(ObjectLogger* logger) = 0;                    // 7
  virtual SdkVector<DataArea*>* GetDataAreas() = 0;                          // 8
  virtual uint32_t GetCoilCount() = 0;                                       // 9
  virtual ModuleDrive* GetDrive() = 0;                                       // 10
  virtual ModuleDataRecord* GetModuleInfo() = 0;                             // 11
  // The family's dictionary: one object record per ordinal, null where the
  // family has none.
  virtual DataDescriptorTable* const* GetCoeDictionary() = 0;                // 12
  virtual ISensorEvaluation* GetEvaluation() = 0;                            // 13
  virtual ISensorEvaluation* GetEvaluationOfKind(uint32_t kind) = 0;         // 14
  virtual uint32_t GetPositionIndex() = 0;                                   // 15
  virtual QbResult SetPositionIndex(uint32_t index) = 0;                     // 16
  virtual uint16_t GetDriveControlWord() = 0;                                // 17
  virtual uint16_t GetDriveStatusWord() = 0;                                 // 18
  virtual double GetLength() = 0;                                            // 19
  virtual uint32_t GetMoverListCapacity() = 0;                               // 20
  virtual MoverList* GetMoverList() = 0;                                     // 21
  virtual double GetColumn16() = 0;                                          // 22
  virtual QbResult SetColumn16(double value) = 0;                            // 23
  virtual void* GetLink(uint32_t kind) = 0;                                  // 24
  virtual bool AttachRecord(uint32_t kind, void* record) = 0;                // 25
  virtual double GetOffset() = 0;                                            // 26
  virtual ObjectRegistry* GetRegistry() = 0;                                 // 27
  virtual void SetRegistry(ObjectRegistry* registry) = 0;                    // 28
  virtual double GetScaling() = 0;                                           // 29
  virtual double GetInverseScaling() = 0;                                    // 30
  virtual float GetColumn15() = 0;                                           // 31
  virtual double GetLowerMargin() = 0;                                       // 32
  virtual double GetUpperMargin() = 0;                                       // 33
  virtual double GetLowerPositionTolerance() = 0;                            // 34
  virtual double GetUpperPositionTolerance() = 0;                            // 35
  virtual uint32_t GetTypeCode() = 0;                                        // 36
  // Replaces the caller's array with a copy of the module's detections.
  virtual void GetDetectionRecords(SdkVector<MoverPositionState>* out) = 0;  // 37
  virtual uint32_t GetObjectId() = 0;                                        // 38
  virtual uint32_t GetParentId() = 0;                                        // 39
  virtual uint32_t* GetDriveObjectId() = 0;                                  // 40
  virtual uint32_t* GetEncoderObjectId() = 0;                                // 41
  virtual uint32_t* GetLypTerminalObjectId() = 0;                            // 42
  virtual uint32_t GetTaskObjectId() = 0;                                    // 43
  virtual void GetVtn(uint64_t* vtn) = 0;                                    // 44
  virtual ModuleIdentity* GetDriveConfigIdentity() = 0;                      // 45
  virtual ModuleIdentity* GetDriveOnlineIdentity() = 0;                      // 46
  virtual ModuleIdentity* GetEncoderConfigIdentity() = 0;                    // 47
  virtual ModuleIdentity* GetEncoderOnlineIdentity() = 0;                    // 48
  virtual bool IsReady() = 0;                                                // 49
  virtual const char* GetDriveName() = 0;                                    // 50
  virtual const char* GetEncoderName() = 0;                                  // 51
  virtual const char* GetObjectName() = 0;                                   // 52
  virtual uint16_t* GetEncoderStationAddress() = 0;                          // 53
  virtual uint16_t* GetDriveStationAddress() = 0;                            // 54
  virtual uint8_t* GetDriveNetworkId() = 0;                                  // 55: six bytes
  virtual uint32_t* GetStateCounterRecord() = 0;                             // 56: eight counters
  virtual void SetStateCounterRecord(uint32_t* counters) = 0;                // 57
  virtual Core::Part* GetPart() = 0;                                         // 58
  virtual void SetPart(Core::Part* part) = 0;                                // 59
  virtual uint32_t GetPolarity() = 0;                                        // 60
  virtual bool GetOnaOption() = 0;                                           // 61
  virtual uint32_t GetValidTeachingDataSize() = 0;                           // 62
  virtual uint32_t GetTeachingDataSize() = 0;                                // 63
  // Two u64: the vtn (0 when not valid) and the identity tag.
  virtual void GetIdentityKey(uint64_t* key) = 0;                            // 64
  virtual bool IsTeachingValid() = 0;                                        // 65
  virtual bool IsTeachingRunning() = 0;                                      // 66
  virtual bool SupportsTeachingMode(uint32_t mode) = 0;                      // 67
  virtual uint32_t GetCorrectedValueCount() = 0;                             // 68
  virtual void SetCorrectedValueBuffer(double* first, double* last) = 0;     // 69
  virtual void GetCorrectedValueBuffer(double** first, double** last) = 0;   // 70
  virtual void SetCorrectionEnabled(bool enabled) = 0;                       // 71
  virtual bool IsCorrectionActive() = 0;                                     // 72
  virtual bool SelectTeachingRange() = 0;                                    // 73
  virtual bool CheckTeachingValues(const TeachingRange& range) = 0;          // 74
  virtual bool IsEvaluationReady() = 0;                                      // 75
  virtual bool IsModuleDataReceived() = 0;                                   // 76
  virtual void SetModuleDataReceived(bool received) = 0;                     // 77
  virtual float MapPosition(float position) = 0;                             // 78
  virtual void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t terminalWord) = 0;  // 79
  virtual void AttachSimulatedModule(Core::Simulation::IoModuleSimulation* simulated) = 0;    // 80
  virtual void ApplyIdentity(const ModuleIdentity* identity) = 0;            // 81
  virtual QbResult InitializeInternalDataPointers() = 0;                     // 82
  virtual QbResult InitializeFamily() = 0;                                   // 83
  virtual QbResult SetCorrectedValuesLink(AreaLink link) = 0;                // 84
  // Number of movers found, or 0xFFFFFFFF while the evaluation is not done.
  virtual uint32_t DetectMover(const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood,
                               uint32_t passNumber) = 0;                     // 85
  virtual void ProcessSensors(IDumpTrigger* dumpTrigger) = 0;                // 86
  virtual void Reserved() = 0;                                               // 87: no effect
  virtual void RegisterDataAreas(ProcessImageRegistry* registry) = 0;        // 88
  virtual void StartTeaching() = 0;                                          // 89
  virtual void FinishTeaching() = 0;                                         // 90
  virtual bool CopyAreaLinks(const AreaLinkSource* source) = 0;              // 91
  virtual bool SetTeachingData(uint32_t recordKind, const void* data, uint32_t size) = 0;  // 92
  // Into a buffer writer (digests) or straight into the file (save).
  virtual void ExportTeachingData(ByteStreamWriter* writer) = 0;             // 93
  virtual void ResetTeachingData() = 0;                                      // 94
  virtual void RestartCollectionRunOn() = 0;                                 // 95
  virtual void RestartCollection() = 0;                                      // 96
  virtual bool IsRevision18OrLater() = 0;                                    // 97
  virtual void PrepareAndConvert(OnaPositionRecord* record) = 0;             // 98
  virtual void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface* topology) = 0;  // 99
  virtual void SimulateDriveFault() = 0;                                     // 100
  virtual void StepSimulation() = 0;                                         // 101
  virtual void HandInMover(double position, MoverPositionState* state) = 0;  // 102
  virtual bool IsPositionOnModule(double position) = 0;                      // 103
  virtual void EnableEvaluation() = 0;                                       // 104
  virtual void DisableEvaluation() = 0;                                      // 105
  // True when neither monitor had anything to report.
  virtual bool ReportChannelMonitors(ObjectLogger* logger) = 0;              // 106
  virtual double GetValue107() = 0;                                          // 107
  virtual double GetValue108() = 0;                                          // 108
};

}  // namespace QbIoKyr
