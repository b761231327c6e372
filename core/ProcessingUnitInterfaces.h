// Interfaces of the processing unit (KyrProcessingUnit).
//
// ProcessingUnitRegistration, ControlAreaLookup and TrackInfoLookup are
// reached by interface id; ProcessingUnitEntry, ProcessingUnitAccess and
// IDumpTrigger are internal and handed out as pointers only. Declaration
// order is slot order (slot 0 first); callers in other subsystems use the
// slots by number, so nothing may be inserted or reordered. No interface has
// a virtual destructor; the "destroy" slot is an ordinary operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
class KyrConfigBlock;
class ModuleDataStore;
class RepositoryObjectTable;
class NoiseRecord;
struct SignalChainCacheInterface;
class MoverTable;
class StreamWriter;
template <typename T>
class SdkVector;

namespace Core {
class ControlArea;
}  // namespace Core

struct IPart;
struct ITrack;
struct IMover;
struct IControlArea;
struct IMotorModule;
struct ProcessingLineInterface;
struct ProcessingUnitAccess;

inline constexpr QbGuid IID_ProcessingUnitRegistration = QbMakeGuid("{B0344A1F-A86D-44DF-A36B-908A0A75EFC5}");
inline constexpr QbGuid IID_ControlAreaLookup = QbMakeGuid("{337A2404-9ADE-4651-8302-41AB4DA7755D}");
inline constexpr QbGuid IID_TrackInfoLookup = QbMakeGuid("{CF76CF94-FA7F-4F64-AB4B-CD90D9AC8329}");

// How parts, tracks, movers, the LYP controller and other children register
// with their processing unit.
struct ProcessingUnitRegistration : IBaseInterface {
  virtual QbResult GetAccess(ProcessingUnitAccess** out) = 0;                    // 3
  virtual bool IsStartUpPending() = 0;                                           // 4
  virtual QbResult RegisterLypController(IBaseInterface* controller) = 0;        // 5
  virtual QbResult AddOnaMover(IBaseInterface* mover) = 0;                       // 6
  virtual QbResult Reserved7() = 0;                                              // 7: not supported
  virtual QbResult AddTrack(ITrack* track) = 0;                                  // 8
  virtual QbResult RegisterChild(IBaseInterface* child) = 0;                     // 9
  virtual QbResult AddPart(IPart* part) = 0;                                     // 10
  virtual QbResult AddMover(IMover* mover) = 0;                                  // 11
  virtual QbResult UnregisterLypController(IBaseInterface* controller) = 0;      // 12
  virtual QbResult RemoveOnaMover(IBaseInterface* mover) = 0;                    // 13
  virtual QbResult Reserved14() = 0;                                             // 14: not supported
  virtual QbResult RemoveTrack(ITrack* track) = 0;                               // 15
  virtual QbResult UnregisterChild(IBaseInterface* child) = 0;                   // 16
  virtual QbResult RemovePart(IPart* part) = 0;                                  // 17
  virtual QbResult RemoveMover(IMover* mover) = 0;                               // 18
  // A size of 0 asks for the size; bit 0 of clip cuts a range that runs past
  // the end of the area instead of refusing it.
  virtual QbResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** out,
                               uint32_t clip) = 0;                               // 19
};

// What TrackInfoLookup answers about a track, copied from its topology; the
// drive module reads the closed flag as the u32 at byte 20, so the record is
// zeroed before it is filled.
struct TrackSummary {
  double offset;      // stored by the topology, not interpreted
  double length;      // millimetres
  uint32_t polarity;  // stored by the topology, not interpreted
  uint8_t closed;
  uint8_t reserved[3];
};
static_assert(sizeof(TrackSummary) == 24);
static_assert(offsetof(TrackSummary, closed) == 20);

// Looked up by the software drive: the control area of a part at a position.
struct ControlAreaLookup : IBaseInterface {
  virtual QbResult FindControlArea(uint32_t partId, double position, IControlArea** out) = 0;  // 3
};

// Looked up by the software drive: length and wrap of a track.
struct TrackInfoLookup : IBaseInterface {
  virtual QbResult GetTrackInfo(uint32_t trackId, TrackSummary* out) = 0;  // 3
};

// What the module-wide processing-unit registry keeps of every unit (and of
// every I/O driver, which answers it for its own configuration).
struct ProcessingUnitEntry {
  virtual void Destroy(uint32_t flags) = 0;        // 0
  virtual KyrConfigBlock* GetConfig() = 0;         // 1
  virtual bool IsDriverOwned() = 0;                // 2
  virtual ObjectLogger* GetLogger() = 0;           // 3
  virtual const char* GetName() = 0;               // 4
  virtual uint32_t GetObjectId() = 0;              // 5
};

// Dump requests from detection and modules; reasons 1 to 5.
struct IDumpTrigger {
  virtual void Destroy(uint32_t flags) = 0;        // 0
  virtual void RequestDump(uint32_t reason) = 0;   // 1
};

// Handed to every object of the system: the Repository's members and the
// unit's configuration.
struct ProcessingUnitAccess {
  virtual void Destroy(uint32_t flags) = 0;                                       // 0
  virtual ModuleDataStore* GetModuleDataStore() = 0;                              // 1
  virtual RepositoryObjectTable* GetObjectTable() = 0;                            // 2
  virtual KyrConfigBlock* GetConfig() = 0;                                        // 3
  virtual const KyrConfigBlock* GetConfigConst() = 0;                             // 4: same block
  virtual NoiseRecord* GetNoiseRecord() = 0;                                      // 5
  virtual MoverDetectionInterface* GetMoverDetection() = 0;                       // 6
  virtual SignalChainCacheInterface* GetSignalChainCache() = 0;                   // 7
  virtual uint32_t GetObjectId() = 0;                                             // 8
  virtual uint32_t GetParentId() = 0;                                             // 9
  virtual uint32_t Reserved10() = 0;                                              // 10: answers 0
  virtual const char* GetName() = 0;                                              // 11
  virtual uint32_t GetMagnetPlateType() = 0;                                      // 12
  virtual ObjectLogger* GetLogger() = 0;                                          // 13
  virtual void SetLogger(ObjectLogger* logger) = 0;                               // 14
  virtual MoverIdDetectionInterface* GetMoverIdDetection() = 0;                   // 15
  virtual void WriteMoverIds(StreamWriter* stream) = 0;                           // 16
  virtual SdkVector<IMotorModule*>* GetModuleList() = 0;                          // 17
  virtual SdkVector<MoverInterface*>* GetRegistryMoverList() = 0;                 // 18
  virtual MoverTable* GetMoverTable() = 0;                                        // 19
  virtual uint32_t GetMoverType() = 0;                                            // 20
  virtual ObjectRegistry* GetRegistry() = 0;                                      // 21
  virtual uint32_t GetOperationMode() = 0;                                        // 22
  virtual QbResult SetOperationMode(uint32_t mode) = 0;                           // 23
  virtual SdkVector<ProcessingLineInterface*>* GetLineList() = 0;                 // 24
  virtual void WritePartIds(StreamWriter* stream) = 0;                            // 25
  virtual SdkVector<PartInterface*>* GetRegistryPartList() = 0;                   // 26
  virtual uint32_t GetMoverSortOrder() = 0;                                       // 27
  virtual void WriteLineTaskIds(StreamWriter* stream) = 0;                        // 28
  virtual uint32_t GetTeachingFileNumber() = 0;                                   // 29
  virtual TrackTopologyInterface* FindTrack(uint32_t trackId) = 0;                // 30: null when unknown
  virtual SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() = 0;         // 31
  virtual void WriteTrackIds(StreamWriter* stream) = 0;                           // 32
  virtual void SetDriverOwned(bool owned) = 0;                                    // 33
  virtual bool IsDriverOwned() = 0;                                               // 34
  virtual void ResizeCorrectedEncoderImage(uint32_t slots) = 0;                   // 35
  virtual SdkVector<uint64_t>* GetCorrectedEncoderImageVector() = 0;              // 36
  virtual uint32_t GetCorrectedEncoderImageSize() = 0;                            // 37: bytes
  virtual uint64_t* GetCorrectedEncoderImage() = 0;                               // 38: first slot
  virtual IDumpTrigger* GetDumpTrigger() = 0;                                     // 39
  virtual bool IsInControlArea(uint32_t partId, double position, Core::ControlArea** out) = 0;  // 40
  virtual QbResult GetTrackInfo(uint32_t trackId, TrackSummary* out) = 0;         // 41
};

}  // namespace QbIoKyr
