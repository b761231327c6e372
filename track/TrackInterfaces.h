// Interfaces of the track model: parts, tracks, movers, control areas, part
// blocks and the info server. IPart stands with the processing core's views
// (core/TrackModelInterfaces.h), as the motor modules below the track model
// register through it too.
//
// Each interface hands out its internal object through GetObject (or
// GetOwner) without adding a reference; the processing core and the other
// subsystems work on those objects. Parts, tracks and movers hand out the
// processing core's view of them (core/TrackModelInterfaces.h), which their
// internal objects implement. Declaration order is slot order (slot 0
// first); no virtual destructor.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;
struct PartInterface;
struct TrackTopologyInterface;
struct MoverInterface;

namespace Core {
class Part;
class MoverBase;
class ControlArea;
namespace QbCom {
class PartBlock;
}  // namespace QbCom
}  // namespace Core

struct IModuleHandle;
struct IControlArea;

inline constexpr QbGuid IID_ITrack = QbMakeGuid("{83DD471A-4667-4E19-B04C-1844ED0B0D31}");
inline constexpr QbGuid IID_IMover = QbMakeGuid("{4BC4DABB-09B3-4A22-9E37-65ED6818A460}");
inline constexpr QbGuid IID_IControlArea = QbMakeGuid("{2317C2EE-D83C-42DB-9B3A-00FE2248FB62}");
inline constexpr QbGuid IID_IPartBlock = QbMakeGuid("{9E05A4EB-A874-4256-8ECA-818ED8F00AEE}");
inline constexpr QbGuid IID_IPartBlockRegistry = QbMakeGuid("{D1ED30D2-1F8C-4C58-9431-826E31F26416}");
inline constexpr QbGuid IID_IIdEnumerator = QbRuntimeGuid(0x00000038);
inline constexpr QbGuid IID_IInfoProviderRegistry = QbMakeGuid("{3CFD1EFA-B1EB-4ADF-B577-2DA8F486A456}");
inline constexpr QbGuid IID_IStationInfo = QbMakeGuid("{4F1B1E88-9B30-4C64-87C4-D0C709A37ECF}");

struct ITrack : IBaseInterface {
  virtual QbResult GetTopology(TrackTopologyInterface** out) = 0;  // 3
  // Builds the topology once; later calls answer the stored result.
  virtual QbResult BuildTopology() = 0;                           // 4
  virtual QbResult SetMessageLogger(ObjectLogger* logger) = 0;    // 5
};

struct IMover : IBaseInterface {
  virtual QbResult GetOwner(MoverInterface** out) = 0;           // 3
  virtual QbResult GetActPosition(double* out) = 0;               // 4
  virtual QbResult GetTaskObjectId(uint32_t* out) = 0;            // 5
  // Keep the mover in OP while a user works with it.
  virtual QbResult TryUse() = 0;                                  // 6
  virtual QbResult EndUse() = 0;                                  // 7
  virtual QbResult AttachClient(IBaseInterface* client) = 0;      // 8: one client at a time
  virtual QbResult DetachClient(IBaseInterface* client) = 0;      // 9
  virtual QbResult Reserved10() = 0;                              // 10: answers 0
};

struct IControlArea : IBaseInterface {
  virtual QbResult GetObject(Core::ControlArea** out) = 0;                    // 3
  // Trapezoid weight of the area at the position: 0 outside, 1 in the middle.
  virtual QbResult GetWeight(double position, double* out) = 0;               // 4
  virtual QbResult GetResidualWeight(double position, double* out) = 0;       // 5: 1 - weight
};

// What a part block registers with the part block manager.
struct IPartBlock : IBaseInterface {
  virtual QbResult GetObject(Core::QbCom::PartBlock** out) = 0;  // 3
};

// The part block manager's registry of part blocks.
struct IPartBlockRegistry : IBaseInterface {
  virtual QbResult Register(IBaseInterface* provider) = 0;     // 3
  virtual QbResult Unregister(IBaseInterface* provider) = 0;   // 4
};

// The part block manager's id enumeration: a cookie of 0 yields the one id.
struct IIdEnumerator : IBaseInterface {
  virtual QbResult EnumerateIds(uint32_t* cookie, uint32_t* id) = 0;  // 3
};

// The info server's registry of descriptive objects (station infos).
struct IInfoProviderRegistry : IBaseInterface {
  virtual QbResult Register(IBaseInterface* provider) = 0;     // 3
  virtual QbResult Unregister(IBaseInterface* provider) = 0;   // 4
};

// What a station info registers with the info server; it has nothing beyond
// the reference operations.
struct IStationInfo : IBaseInterface {};

}  // namespace QbIoKyr
