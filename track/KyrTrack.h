// The runtime class "QbIoKyr!QbIoKyr::Core::KyrTrack": a track, the ordered
// list of the parts that movers run along, turned into the TrackTopology
// that the processing core and the movers read.
//
// So far the track keeps its configuration (the closed and detection flags
// and the part list), registers with its processing unit in INIT->PREOP and
// hands out a topology that holds its id and settings; placing the parts
// and their modules on the track (building the topology) comes with the
// rest of the track model, and BuildTopology answers 0 until then.
#pragma once

#include <cstdint>

#include "core/ProcessingUnitInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "track/TrackInterfaces.h"
#include "track/TrackTopology.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_KyrTrack = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");

// The track's parameters.
inline constexpr uint32_t kPidTrackIsClosed = 0x0308021D;              // u8
inline constexpr uint32_t kPidTrackIsIncludedInDetection = 0x03080226;  // u8
inline constexpr uint32_t kPidTrackPartConfigs = 0x03080204;           // PartConfig list, INIT only

class KyrTrack final : public ObjectBase, public ITrack {
 public:
  KyrTrack();
  ~KyrTrack();
  void Destroy(uint32_t flags) override;

  // --- the reference operations, shared by both interfaces
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The primary interface and ITrack; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- ITrack
  QbResult GetTopology(TrackTopologyInterface** out) override;
  QbResult BuildTopology() override;
  QbResult SetMessageLogger(ObjectLogger* logger) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStatePI() override;

  TrackTopology& Topology() { return topology_; }
  // The unit's logger once the unit has handed it over, else the track's own.
  ObjectLogger* MessageLogger();

 private:
  QbResult WritePartConfigs(uint32_t size, const void* data);
  QbResult ReadPartConfigs(uint32_t& size, void* data);
  QbResult RegisterAtParent();

  ObjectLoggerMembers ownLogging_;
  ObjectLogger* messageLogger_ = nullptr;
  // The configured parts; the first write fixes their number.
  SdkVector<PartConfig> partConfigs_;
  bool partConfigsWritten_ = false;
  TrackTopology topology_;
  InterfaceEntry<ProcessingUnitRegistration> parent_;
};

}  // namespace QbIoKyr::Core
