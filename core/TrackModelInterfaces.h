// The processing core's view of the track model's objects: what the core
// calls on a part, a track's topology and a mover. The track model's classes
// implement these; the registry's lists and the processing unit's access
// interface hand them out.
//
// Declaration order is slot order (slot 0 first); callers use the slots by
// number, so operations are only ever appended. No virtual destructor: the
// objects are runtime objects that end through their own Destroy.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
struct IMotorModule;
struct MoverHandle;
struct MoverPositionState;
struct PartRecord;
struct StateCounter8;
struct IModuleHandle;
struct IControlArea;
struct OnaTarget;
template <typename T>
class SdkVector;

// What a part's dump record carries, read in place from the part.
struct PartDumpValues {
  uint32_t objectId = 0;
  uint32_t parentId = 0;
  const char* name = "";
  const SdkVector<IMotorModule*>* modules = nullptr;  // in the part's order
  uint32_t taskObjectId = 0;
  uint32_t globalNumber = 0;
  uint8_t isClosed = 0;
  double length = 0.0;
  int32_t moduleSide = 0;
  float origin[3] = {};  // X, Y, Alpha
  float startExtension = 0.0f;
  float endExtension = 0.0f;
  const uint32_t* motionTrackId = nullptr;  // the newer generation's motion-control track, or none
};

struct PartInterface {
  // The part's object id, under which the registry files it.
  virtual uint32_t GetPartId() = 0;                         // 0
  // A second key under which the registry also files the part; null or 0
  // when the part has none.
  virtual const uint32_t* GetSecondaryKey() = 0;            // 1
  // The part's 1-based place in its processing unit's part list.
  virtual void SetGlobalNumber(uint32_t number) = 0;        // 2
  virtual uint32_t GetGlobalNumber() = 0;                   // 3
  // Start-up: the part copies the 12 bytes of its parameter 0x3080260 into
  // the record and from then on keeps that parameter there.
  virtual void BindRecord(PartRecord* record) = 0;          // 4
  // The sink the part reports through, its owning unit's; null clears the
  // owner link.
  virtual void SetMessageLogger(ObjectLogger* logger) = 0;  // 5
  // The registry of the unit the part is registered with.
  virtual void SetRegistry(ObjectRegistry* registry) = 0;   // 6
  // Start-up: a record in which the modules of the part on one processing
  // line count their drive states; the part sums and clears its records on
  // the master line. A null record is ignored.
  virtual void AddStateSource(StateCounter8* record) = 0;   // 7
  // Room before the first and behind the last module, in millimetres.
  virtual float GetStartGap() = 0;                          // 8
  virtual float GetEndGap() = 0;                            // 9
  // Start-up: orders the part's modules by their order keys, ascending.
  virtual void SortModules() = 0;                           // 10
  // True when the sorted order keys follow each other without a gap.
  virtual bool CheckModuleOrder() = 0;                      // 11
  // Master line, each cycle while per-part updates are on: the part's reset
  // request, then its state from its modules' state counts.
  virtual void StepResetRequest() = 0;                      // 12
  virtual void UpdateState() = 0;                           // 13
  // The dump's values of the part; false (and nothing written) for a view
  // that has no part object behind it.
  virtual bool GetDumpValues(PartDumpValues& out) {         // 14
    (void)out;
    return false;
  }
  // Start-up of the newer generation: the part numbers its modules
  // (position indices in its own order). 0x80004001 for a part that does
  // not.
  virtual QbResult AssignModuleIndices() { return QB_E_NOTIMPL; }  // 15
};

struct TrackTopologyInterface {
  virtual uint32_t GetTrackId() = 0;                        // 0
  // What the processing unit's track summary reports: the offset and the
  // polarity (stored, not interpreted), the length and the closed flag.
  virtual double GetOffset() = 0;                           // 1
  virtual double GetLength() = 0;                           // 2
  virtual uint32_t GetPolarity() = 0;                       // 3
  virtual bool IsClosed() = 0;                              // 4
  // Start-up only: room for capacity detection candidates (entries kept)
  // and the value the detection works with.
  virtual void ReserveDetectionCandidates(uint32_t capacity, uint32_t value) = 0;  // 5
  // What the module hand-over walks: the modules in track order and the
  // neighbours' indices, with wrap on a closed track and the module count
  // where there is no neighbour.
  virtual uint32_t GetModuleCount() = 0;                    // 6
  virtual IMotorModule* ModuleAt(uint32_t index) = 0;       // 7: null at or past the count
  virtual uint32_t PreviousModuleIndex(uint32_t index) = 0; // 8
  virtual uint32_t NextModuleIndex(uint32_t index) = 0;     // 9
};

struct MoverInterface {
  // From the mover's table row once it is bound, else from its settings.
  virtual uint32_t GetTaskObjectId() = 0;                   // 0
  // The id that mover-ID detection found for the mover (a character code).
  virtual uint32_t GetDetectedId() = 0;                     // 1
  // Called once per start-up by the mover table: the mover copies its
  // settings into the row, keeps the handle and from then on lives in it.
  virtual void BindRow(MoverHandle* handle) = 0;            // 2
  virtual uint32_t GetObjectId() = 0;                       // 3
  // ActPosition of the row's ServolinInput: the key by which a module keeps
  // the movers over it in order.
  virtual double GetActPosition() = 0;                      // 4
  // The mover's position state in its table row; null until the row is
  // bound. Mover detection compares detections with it.
  virtual MoverPositionState* GetPositionState() = 0;       // 5
  // What the dump names the mover by.
  virtual uint32_t GetParentId() = 0;                       // 6
  virtual const char* GetName() = 0;                        // 7: never null
  // The newer generation's target modules of the mover; null for others.
  virtual OnaTarget* GetOnaTarget() = 0;                    // 8
};

inline constexpr QbGuid IID_IPart = QbMakeGuid("{BC6B0AA8-7346-4F3C-AC0D-C72FE320011A}");

// A part: an ordered chain of motor modules with its control areas. The
// track model implements it; modules register with it and take their part
// link from it, so it stands here, below both.
struct IPart : IBaseInterface {
  virtual QbResult GetObject(PartInterface** out) = 0;                           // 3
  virtual QbResult GetModule(uint32_t index, IModuleHandle** out) = 0;           // 4: adds a reference
  virtual QbResult GetModuleCount(uint32_t* out) = 0;                            // 5
  // 1 with a null out when no area contains the position.
  virtual QbResult FindControlArea(double position, IControlArea** out) = 0;     // 6
  virtual QbResult AddControlArea(IControlArea* area) = 0;                       // 7
  virtual QbResult AddModule(IModuleHandle* module) = 0;                         // 8
  virtual QbResult RemoveControlArea(IControlArea* area) = 0;                    // 9
  virtual QbResult RemoveModule(IModuleHandle* module) = 0;                      // 10
};

}  // namespace QbIoKyr
