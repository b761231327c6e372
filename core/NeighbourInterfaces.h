// The processing core's view of the detection objects of the track model
// and of the teaching objects of the signal processing: the settings,
// values, counters and requests that the processing unit reads and writes.
// The track model's MoverDetection and MoverIdDetection and the signal
// processing's TeachingProcedure and TeachingDataFile implement them; the
// core makes them through the creators that the module file installs at
// load, so it never includes those folders.
//
// Declaration order is slot order (slot 0 first); operations are only ever
// appended. No virtual destructor: Destroy (bit 0: free the memory) ends an
// object made by its creator.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
class FileSystemAccess;
struct IDumpTrigger;
struct MoverIdDetectionInterface;
struct MoverInterface;
template <typename T>
class SdkVector;

// The values of the mover detection that the unit publishes.
enum class DetectionValue : uint32_t {
  Detected,        // detections of the last finished pass
  Expected,        // size of the assignment list
  Passes,          // finished passes of the detection under way
  TotalPasses,     // finished passes since construction
  Result,          // 0 none, 1 running, 2 success, 3 enabled movers, 4 count, 5/7 configuration, 6 track
  ModuleCount,     // modules of the collected tracks
  MoversDetected,  // movers bound to a detection
  MoversValid,     // of those, movers that count as valid
};

// One detected mover of a pass, as the dump writer publishes the last pass
// ("DetectedMoverPositions").
struct DetectionRecord {
  double positionOnPart;
  uint32_t partObjectId;
  uint32_t trackObjectId;
};
static_assert(sizeof(DetectionRecord) == 16);

struct MoverDetectionInterface {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  // A detection on the included tracks, from idle (else 0x98110712).
  virtual QbResult RequestDetection() = 0;                                    // 1
  // A full detection, from idle and while no mover is enabled.
  virtual QbResult RequestRedetection() = 0;                                  // 2
  // One mover arrives: starts the mover-ID detection once results exist.
  virtual void ForwardArrive() = 0;                                           // 3
  // The mover-ID detection mode, handed on once the detection has started.
  virtual void SetTrigger(uint32_t mode) = 0;                                 // 4
  // Storage of a published value; the u32 lives as long as the object.
  virtual uint32_t* GetValue(DetectionValue which) = 0;                       // 5
  // Last answer of the all-valid test, which the unit stores back here.
  virtual uint8_t* GetAllValidFlag() = 0;                                     // 6
  // The failed flag of the inputs check.
  virtual uint8_t* GetInputsCheckFailedFlag() = 0;                            // 7
  // The mover width in use (the detection limits' spacing).
  virtual double* GetMoverWidth() = 0;                                        // 8
  virtual void SetDumpTrigger(IDumpTrigger* trigger) = 0;                     // 9
  // Cycles before a waiting detection reports.
  virtual void SetWaitLimit(uint32_t cycles) = 0;                             // 10
  virtual void SetMoverIdDetection(MoverIdDetectionInterface* partner) = 0;   // 11
  // Null selects the object's own null logger.
  virtual void SetLogger(ObjectLogger* logger) = 0;                           // 12
  // --- the cycle: each runs on one line's task only.
  // Master line (or the detection task's mover step): takes one pending
  // request and runs the handler of the current state.
  virtual void Cycle() = 0;                                                   // 13
  // The detection task's input step: the final placement of a pass.
  virtual void FinishIfFinalState() = 0;                                      // 14
  // Master line, every cycle: cycles the mover-ID detection once results exist.
  virtual void NotifyClient() = 0;                                            // 15
  // True hands the final placement to FinishIfFinalState.
  virtual void SetEnabled(bool enabled) = 0;                                  // 16
  // A line's mover step: updates the position state of every detected mover
  // of the list in the line's record; null entries are skipped.
  virtual void CyclicMoverUpdate(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) = 0;  // 17
  // --- start-up, written by the Repository in PREOP->SAFEOP.
  virtual void SetSortOrder(uint32_t order) = 0;                              // 18
  // The u8 of the unit's parameter 0x97, kept for the detection passes.
  virtual void SetParameter97(uint8_t value) = 0;                             // 19
  // The frozen-mover supervision's enable byte.
  virtual void SetFrozenSupervision(bool enabled) = 0;                        // 20
  // The mover kind and the default detection window it gives.
  virtual void SetDetectionWindow(uint32_t moverType, double moverWidth) = 0;  // 21
  // Sizes the working lists from the registry's module and mover counts.
  virtual void Initialize() = 0;                                              // 22
  // Operating modes 1 and 2: the detection starts at its placement state.
  virtual void RequestRedetectionState() = 0;                                 // 23
  // --- what the dump writer publishes of the last finished pass.
  virtual const SdkVector<DetectionRecord>* LastRecords() = 0;                // 24
  // Finished passes of the detection under way.
  virtual uint32_t* DetectionCycleCount() = 0;                                // 25
  // Ids of the tracks the last pass searched.
  virtual const SdkVector<uint32_t>* SearchedTrackIds() = 0;                  // 26
};

// One expected mover id of mover-ID detection: the id character and how
// many movers carry it.
struct ExpectedMoverId {
  uint32_t idCharacter;
  uint32_t count;
};
static_assert(sizeof(ExpectedMoverId) == 8);

// Sizes and thresholds of mover-ID detection's sample rings.
struct MoverIdSampleSettings {
  uint32_t currentRingSize;  // current and position samples
  uint32_t controlRingSize;  // Control2 and Status2 samples
  float currentThreshold;
  float positionThreshold;
};
static_assert(sizeof(MoverIdSampleSettings) == 16);

enum class MoverIdFlag : uint32_t { Successful, Failed, Running };

struct MoverIdDetectionInterface {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  // The four range-checked settings report their own refusals (5014-5020);
  // the parameter write answers 0 either way.
  virtual void SetDelayBetweenMoversInPack(double seconds) = 0;               // 1
  virtual void SetDelayBetweenMoverPacks(double seconds) = 0;                 // 2
  virtual void SetGapToDefineMoverPack(double millimetres) = 0;               // 3
  virtual void SetMoverIdPositionAssignment(uint32_t assignment) = 0;         // 4
  virtual double GetDelayBetweenMoversInPack() = 0;                           // 5: seconds
  virtual double GetDelayBetweenMoverPacks() = 0;                             // 6: seconds
  virtual uint32_t* GetActiveMode() = 0;                                      // 7
  virtual double* GetGapToDefineMoverPack() = 0;                              // 8
  virtual uint32_t* GetMoverIdPositionAssignment() = 0;                       // 9
  virtual uint32_t* GetStopAtResult() = 0;                                    // 10
  virtual MoverIdSampleSettings* GetSampleSettings() = 0;                     // 11
  virtual SdkVector<ExpectedMoverId>* GetExpectedIds() = 0;                   // 12
  // Replaces the whole list with the count entries given.
  virtual void SetExpectedIds(const ExpectedMoverId* ids, uint32_t count) = 0;  // 13
  virtual uint8_t* GetFlag(MoverIdFlag which) = 0;                            // 14
  virtual void SetMode(uint32_t mode) = 0;                                    // 15
  // A detection run for the movers that detection results exist for.
  virtual void Start() = 0;                                                   // 16
  virtual void SetLogger(ObjectLogger* logger) = 0;                           // 17
  // One step of a running detection (the detection's NotifyClient).
  virtual void Cycle() = 0;                                                   // 18
  // --- start-up, written by the Repository and the unit in PREOP->SAFEOP.
  virtual void SetSortOrder(uint32_t order) = 0;                              // 19
  virtual void SetDumpTrigger(IDumpTrigger* trigger) = 0;                     // 20
  // Sizes the mover lists and sample rings from the registry's mover count.
  virtual void Initialize() = 0;                                              // 21
  virtual bool IsInitialised() = 0;                                           // 22
  // Operating modes 1 and 2: a start generates the ids instead of running
  // a timed measurement.
  virtual void SetGenerated() = 0;                                            // 23
  // System time of the last measured start (100 ns since 1601), as the dump
  // writer publishes it.
  virtual uint64_t GetStartTime() = 0;                                        // 24
};

// The teaching data file, in the order of its own operation table.
struct TeachingDataFileInterface {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  // "QbIoKyr.TeachingData.<file number>", formatted on the first call once
  // bound and then kept; empty before.
  virtual const char* GetFileName() = 0;                                      // 1
  virtual FileSystemAccess* GetFileAccess() = 0;                              // 2
  // 16 bytes: the digest of the loaded file's teaching data.
  virtual uint8_t* FileDigest() = 0;                                          // 3
  // 16 bytes: the digest of the modules' current teaching data.
  virtual uint8_t* ComputedDigest() = 0;                                      // 4
  virtual uint32_t ErrorCount() = 0;                                          // 5
  virtual uint32_t WarningCount() = 0;                                        // 6
  virtual ObjectLogger* GetLogger() = 0;                                      // 7
  // Loaded, and every record is of the complete kind.
  virtual bool IsLoadedComplete() = 0;                                        // 8
  virtual bool IsLoaded() = 0;                                                // 9
  // Reads the file anew: what an earlier load held is dropped first.
  virtual QbResult Load() = 0;                                                // 10
  // Binds the file to the system and sizes its buffers (any null: 0x98110712).
  virtual QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) = 0;  // 11
  // Hands the records to the modules; allocates nothing.
  virtual QbResult Apply() = 0;                                               // 12
  // Writes every module's teaching data; 0x98110700 unless all of it arrived.
  virtual QbResult Save() = 0;                                                // 13
  // Allocates nothing.
  virtual void ComputeDigest() = 0;                                           // 14
  // The loaded data's digest against the configuration's; allocates nothing.
  virtual bool VerifyDigest() = 0;                                            // 15
};

struct TeachingProcedureInterface {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  // Binds the procedure to the system (null registry or files: 0x98110712)
  // and answers the teaching data file's Init.
  virtual QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) = 0;  // 1
  // The start-up gate: open when teaching is switched off or the procedure
  // found the teaching good.
  virtual bool IsReady() = 0;                                                 // 2
  virtual bool AllModulesHaveDefaults() = 0;                                  // 3
  virtual void MarkReady() = 0;                                               // 4
  // Start requests of 1028 bytes {u32 option, 1024-byte selection text}.
  virtual QbResult StartMovement(uint32_t size, const void* request) = 0;     // 5
  virtual QbResult StartStandstill(uint32_t size, const void* request) = 0;   // 6
  virtual QbResult Stop() = 0;                                                // 7
  virtual QbResult RequestSave() = 0;                                         // 8
  virtual uint8_t* GetSaveFlag() = 0;                                         // 9
  virtual uint32_t* GetState() = 0;                                           // 10
  virtual TeachingDataFileInterface* GetDataFile() = 0;                       // 11
  // One step of the teaching state machine, on the master line between the
  // task barriers; allocates nothing.
  virtual void RunCycle() = 0;                                                // 12
  // At OP->SAFEOP: writes the teaching data file when a save was requested.
  virtual QbResult SaveIfRequested() = 0;                                     // 13
};

// How the core makes its neighbours. The module file installs its creators
// at load; each answers null when memory runs out.
struct NeighbourCreators {
  MoverDetectionInterface* (*createMoverDetection)(ObjectRegistry* registry);
  MoverIdDetectionInterface* (*createMoverIdDetection)(ObjectRegistry* registry);
  TeachingDataFileInterface* (*createTeachingDataFile)();
  // The procedure reads its configuration through the registry.
  TeachingProcedureInterface* (*createTeachingProcedure)(TeachingDataFileInterface* file, ObjectRegistry* registry);
};

// Null removes them; afterwards the core makes no neighbours.
void InstallNeighbourCreators(const NeighbourCreators* creators);
const NeighbourCreators* InstalledNeighbourCreators();

}  // namespace QbIoKyr
