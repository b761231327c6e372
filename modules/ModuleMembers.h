// What a motor module holds of the signal processing, as the module classes
// see it: the mover list, the sensor evaluations, the hall detection objects
// and the drive links. The signal processing implements these interfaces;
// the module classes never include its headers. The module file installs
// the creators at module start, and every module constructor makes its
// members through them.
//
// Declaration order is slot order (slot 0 first); operations are only ever
// appended. No virtual destructors: an object made by a creator ends through
// its Destroy (bit 0 frees the memory), a shared one with its last handle.
#pragma once

#include <cstdint>

#include "framework/util/RuntimeException.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

class CurrentTable;
class SignalChain;
class HallFitModel;
struct FitProbe;
class OnaModuleDrive;
class SampledCurve;
class SimulatedModuleIo;
struct MoverInterface;
struct PartInterface;
struct TeachingRange;
struct SignalChainCacheInterface;

namespace Core {
struct SignalChainParameters;
}  // namespace Core

// Where a module's drive reads and writes its process data: filled by the
// module when its drive terminal is linked, or by the simulated module I/O.
struct DriveRecord {
  uint16_t coilCount;
  uint16_t* statusWord;      // "Drive Status"
  int16_t* actualCurrents;   // "Drive Actual Currents", one per coil
  uint16_t* controlWord;     // "Drive Control"
  uint16_t* setValues;       // "Drive Set Currents", one per coil
};
static_assert(sizeof(DriveRecord) == 40);

// What an attached simulated module keeps of the simulated module I/O
// store: the store and the module's index in it.
struct SimulatedIoLink {
  SimulatedModuleIo* store;
  uint16_t moduleIndex;
};

// The movers over one module, in order along it.
struct ModuleMoverList {
  virtual void Destroy(uint32_t flags) = 0;                                     // 0
  virtual MoverList* GetList() = 0;                                             // 1
  // One consistent copy: at most room entries to out; answers the count.
  virtual uint32_t CopyEntries(MoverInterface** out, uint32_t room) = 0;        // 2
  // The same of the movers' object ids, each read under the list's lock.
  virtual uint32_t CopyObjectIds(uint32_t* out, uint32_t room) = 0;             // 3
};

// The record kind under which a module receives its drive link
// (IMotorModule::AttachRecord): the ModuleDrive, or on the newer
// generation the OnaModuleDrive.
inline constexpr uint32_t kDriveRecordKind = 1;

// The module's ModuleDrive record, which the module position tables own and
// hand to the module.
struct ModuleDriveLink {
  virtual DriveRecord* GetDriveRecord() = 0;                                    // 0
  // Takes the module and its task ordinal (the index of the module's line)
  // once the drive record is filled; the passes leave the record alone
  // before. The current monitor was sized when the record was made. Null:
  // the module lets go of the record and never reaches it again.
  virtual bool Attach(IMotorModule* module, uint32_t taskOrdinal) = 0;          // 1
  // A simulated module: the drive reports operation enabled from now on.
  virtual void ForceOperationEnabled() = 0;                                     // 2
  virtual void ResetMonitor() = 0;                                              // 3
  // True when the current monitor had nothing to report.
  virtual bool ReportMonitor(ObjectLogger* logger, const char* terminalName) = 0;  // 4
  // With a simulated module attached: a drive fault in the simulated
  // status word.
  virtual void SimulateDriveFault() = 0;                                        // 5
  // The sensor step's status decode, once per cycle; null for no dumps.
  virtual void UpdateStatus(IDumpTrigger* dumpTrigger) = 0;                     // 6
  // The decoded drive state 0-7 (parameter 160).
  virtual uint32_t GetDriveState() = 0;                                         // 7
  // The module's values in the simulated store: its group's power sum
  // (parameter 0x308033A) and its own power (0x3080339); null without a
  // simulated module or for an index outside the store.
  virtual double* GetStatisticA(const SimulatedIoLink* simulated) = 0;          // 8
  virtual double* GetStatisticB(const SimulatedIoLink* simulated) = 0;          // 9
};

// The newer generation's OnaModuleDrive record, owned by its commutation.
struct OnaDriveLink {
  virtual void SetDataPointers(uint16_t* statusWord, uint16_t* controlWord, uint16_t* angleWord,
                               uint16_t* torqueWord) = 0;                        // 0
  virtual bool Attach(IMotorModule* module, uint32_t taskOrdinal) = 0;          // 1
  // The decoded drive state 0-7 (parameter 160).
  virtual uint32_t GetDriveState() = 0;                                         // 2
};

// Where a module keeps what its last mover detection found: the records
// that GetDetectionRecords (37) copies out, their count and, on the hall
// classes, the module's detection object (the one of its family; the other
// stays null). The module hands it to its evaluation's DetectMover.
struct HallDetectionSetup;
struct HallNuvDetectionSetup;
struct ModuleDetections {
  SdkVector<MoverPositionState>* records;
  uint32_t* foundCount;
  HallDetectionSetup* hallDetection;
  HallNuvDetectionSetup* nuvDetection;
};

// The EncoderEvaluation of the standard classes.
struct EncoderEvaluationSetup : ISensorEvaluation {
  // Family initialisation: sizes the evaluation for count channels.
  virtual uint32_t SetChannelCount(uint32_t count) = 0;                         // 6
  // Identity applied: binds the raw values first .. last (inclusive).
  virtual uint32_t BindImage(const int16_t* first, const int16_t* last) = 0;    // 7
  // The current table and signal chain of the terminal's revision; the
  // handles held before are released.
  virtual void HoldTableAndChain(const SharedPtr<CurrentTable>& table,
                                 const SharedPtr<SignalChain>& chain) = 0;      // 8

  // The module operations of the standard family that are the evaluation's
  // work; the module passes itself, and sets the status bits around them.
  // The module's sensor step.
  virtual void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) = 0;  // 9
  // Movers found on the module, or 0xFFFFFFFF while not yet known; a known
  // answer replaces the module's detections.
  virtual uint32_t DetectMover(IMotorModule* module, const ModuleKindLimits* limits,
                               const ModuleNeighbourhood* neighbourhood, uint32_t passNumber,
                               ModuleDetections* detections) = 0;  // 10
  virtual void HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) = 0;  // 11
  virtual void EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) = 0;  // 12
  // Bytes of the module's teaching data (the references).
  virtual uint32_t GetTeachingDataSize() = 0;                                   // 13
  virtual void StartTeaching() = 0;                                             // 14
  virtual void FinishTeaching() = 0;                                            // 15
  // True when the data was taken (its size is the teaching data size).
  virtual bool SetTeachingData(const void* data, uint32_t size) = 0;            // 16
  virtual void ExportTeachingData(ByteStreamWriter* writer) = 0;                // 17
  virtual void ResetTeachingData() = 0;                                         // 18
  // Reports through logger, naming the module; true when the values pass.
  virtual bool CheckTeachingValues(const TeachingRange& range, const char* moduleName,
                                   ObjectLogger* logger) = 0;                   // 19
};

// The HallSensorEvaluation of the 15- and 45-coil hall classes and the
// OnaSensorEvaluation of code 1025.
struct HallEvaluationSetup : ISensorEvaluation {
  virtual uint32_t GetState() = 0;                                              // 6
  virtual void SetScoreFloor(double floor) = 0;                                 // 7
  // The type record's teaching threshold and its even and odd targets.
  virtual void SetTeachingTargets(double threshold, double even, double odd) = 0;  // 8
  // Family initialisation, in state 0 only: factors 1.0, decoder ready,
  // monitor sized; state 1. Answers 0 or the failure of that step.
  virtual uint32_t Initialize() = 0;                                            // 9
  // Identity applied: from state 1 on to decoding the record at record.
  virtual void StartDecoding(const uint8_t* record) = 0;                        // 10
  // Binds the module's raw values first .. last (inclusive) when they are
  // exactly the evaluation's full count; otherwise the binding stays.
  virtual void BindRawValues(double* first, double* last) = 0;                  // 11
  // The current table of the terminal's revision; no effect on the 45-coil
  // evaluation, which keeps none.
  virtual void HoldTable(const SharedPtr<CurrentTable>& table) = 0;             // 12
  // The 45-coil fit model's derived fields from its base fields; no effect
  // elsewhere.
  virtual void RefreshFitModel() = 0;                                           // 13
  // The 45-coil fit model; empty elsewhere.
  virtual SharedPtr<HallFitModel> GetFitModel() = 0;                            // 14

  // The module operations of the hall, 45-coil hall and newer-generation
  // families that are the evaluation's work; the module passes itself, and
  // sets the status bits around them. Which family calls which is the
  // module's choice (the newer generation is not taught, for one).
  virtual void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) = 0;  // 15
  virtual uint32_t DetectMover(IMotorModule* module, const ModuleKindLimits* limits,
                               const ModuleNeighbourhood* neighbourhood, uint32_t passNumber,
                               ModuleDetections* detections) = 0;  // 16
  virtual void HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) = 0;  // 17
  virtual void EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) = 0;  // 18
  // The newer generation's position step.
  virtual void PreparePositionRecord(IMotorModule* module, OnaPositionRecord* record) = 0;  // 19
  // Bytes of the module's teaching data (the factors).
  virtual uint32_t GetTeachingDataSize() = 0;                                   // 20
  virtual void StartTeaching() = 0;                                             // 21
  virtual void FinishTeaching() = 0;                                            // 22
  virtual bool SetTeachingData(const void* data, uint32_t size) = 0;            // 23
  virtual void ExportTeachingData(ByteStreamWriter* writer) = 0;                // 24
  virtual void ResetTeachingData() = 0;                                         // 25
  virtual bool CheckTeachingValues(const TeachingRange& range, const char* moduleName,
                                   ObjectLogger* logger) = 0;                   // 26
  // A new collection; runOn 1 when the mover detection asks, 0 when the
  // previous module's detection does.
  virtual void RestartCollection(uint8_t runOn) = 0;                            // 27
  // What a neighbour module's detection and hand-over read of this one:
  // its corrected values (the view of its own count; null and 0 before
  // they are bound) and its current table (null on the 45-coil types).
  virtual void GetCorrectedView(const double** values, uint32_t* count) = 0;  // 28
  virtual const CurrentTable* GetTable() = 0;                                   // 29
  // The joint searches of two adjacent hall modules, run by the lower
  // module's evaluation in its own coordinates and under its own lock; the
  // upper module's evaluation (neighbour) lends its table or fit model and
  // its values, and the upper coordinates begin at overlap (the probe's
  // shift). True when the mover was found; the pair (the probe's pair)
  // then holds the result. Evaluations without such a search answer false.
  virtual bool FindPositionWithNeighbour(PositionReading* pair, double overlap,
                                         HallEvaluationSetup* neighbour) = 0;   // 30
  virtual bool FindFitPositionWithNeighbour(FitProbe* probe, HallEvaluationSetup* neighbour) = 0;  // 31
};

// The HallModuleEvaluation of a 15-coil hall module (mover detection).
struct HallDetectionSetup {
  virtual void SetLimits(double acceptanceLimit, double peakLimit) = 0;         // 0
  virtual void HoldTable(const SharedPtr<CurrentTable>& table) = 0;             // 1
  virtual void SetSharedValues(const double* values, uint32_t count) = 0;       // 2
  // One detection over the module's neighbourhood: the number of movers
  // found, which the records then describe.
  virtual uint32_t Detect(const ModuleNeighbourhood* neighbourhood) = 0;        // 3
  virtual void CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) = 0;  // 4
};

// The HallNuvEvaluation of a 45-coil hall module (mover detection).
struct HallNuvDetectionSetup {
  virtual void SetLimits(float acceptanceLimit, float peakLimit, float moduleLength) = 0;  // 0
  virtual void Configure(const SharedPtr<HallFitModel>& model, double margin) = 0;        // 1
  virtual void SetSharedValues(const double* values, uint32_t count) = 0;                 // 2
  virtual uint32_t Detect(const ModuleNeighbourhood* neighbourhood) = 0;                  // 3
  virtual void CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) = 0;  // 4
};

// How the module classes make their members and reach the drive records
// they are handed. Each maker answers null when memory runs out (or raises
// QB_EXC_OUTOFMEMORY from inside the member's construction).
struct ModuleMemberCreators {
  ModuleMoverList* (*createMoverList)(uint32_t capacity);
  EncoderEvaluationSetup* (*createEncoderEvaluation)();
  // The hall evaluation of a type code 257-260, 513 or 514.
  HallEvaluationSetup* (*createHallSensorEvaluation)(uint32_t typeCode);
  HallEvaluationSetup* (*createOnaSensorEvaluation)();
  SharedPtr<HallDetectionSetup> (*makeHallModuleEvaluation)();
  SharedPtr<HallNuvDetectionSetup> (*makeHallNuvEvaluation)();
  ModuleDriveLink* (*driveLinkOf)(ModuleDrive* drive);
  OnaDriveLink* (*onaDriveLinkOf)(OnaModuleDrive* drive);
  // y plus the correction curve's value at x (y outside the curve). Without
  // it the modules convert positions uncorrected.
  double (*evaluateCurve)(const SampledCurve* curve, double x, double y);
  // The tick of an attached simulated module: counts its start delay.
  // Without it a module's simulation step does nothing.
  void (*countStartDelay)(Core::Simulation::IoModuleSimulation* simulated);
  // The part object behind the view that a part's IPart hands out (slot 3):
  // what a module keeps as its part link. Without it a module keeps no
  // part link from LinkPart.
  Core::Part* (*partObjectOf)(PartInterface* view);
  // What the identity step derives from the terminal's revision number.
  // Without one of them the step goes on with an empty handle.
  // The correction curve of the type under the configured mover kind,
  // empty when none applies.
  SharedPtr<SampledCurve> (*createCorrectionCurve)(uint32_t typeCode, uint32_t revision, uint32_t moverKind);
  // The current table of the type and revision, empty when the store has
  // none.
  SharedPtr<CurrentTable> (*currentTableOf)(uint32_t typeCode, uint32_t revision);
  // The chain of the table with the revision's signal-chain block and the
  // limits of the mover kind, from the cache or made into it; empty
  // without a table.
  SharedPtr<SignalChain> (*signalChainOf)(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                          const Core::SignalChainParameters& block, uint32_t moverKind);
};

// Written at module start and stop, read while modules are built; null
// removes them, and no module can be built afterwards.
void InstallModuleMemberCreators(const ModuleMemberCreators* creators);
const ModuleMemberCreators* InstalledModuleMemberCreators();

// The installed creators; raises QB_EXC_OUTOFMEMORY when there are none, as
// a module is never built without its members.
const ModuleMemberCreators& RequireModuleMemberCreators();

// The drive interface of a module's drive record through the installed
// creators; null without the record, the creators or the entry.
ModuleDriveLink* DriveLinkOf(ModuleDrive* drive);
OnaDriveLink* OnaDriveLinkOf(OnaModuleDrive* drive);

// Raises QB_EXC_OUTOFMEMORY for a member that could not be made.
template <typename P>
P RequireMember(P member) {
  if (!member) QbRaise(QB_EXC_OUTOFMEMORY);
  return member;
}

// Sole owner of a member made by a creator: destroys it (and frees its
// memory) with the owner.
template <typename I>
class OwnedMember {
 public:
  // Takes over member; null raises QB_EXC_OUTOFMEMORY.
  explicit OwnedMember(I* member) : member_(RequireMember(member)) {}
  ~OwnedMember() {
    if (member_) member_->Destroy(1);
  }
  OwnedMember(const OwnedMember&) = delete;
  OwnedMember& operator=(const OwnedMember&) = delete;

  I* Get() const { return member_; }
  I* operator->() const { return member_; }

 private:
  I* member_;
};

}  // namespace QbIoKyr
