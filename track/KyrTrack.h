// The runtime class "QbIoKyr!QbIoKyr::Core::KyrTrack": a track, the ordered
// list of the parts that movers run along, turned once per start into the
// TrackTopology that the processing core, the movers and mover detection
// read.
//
// The configuration gives the parts (PartConfigs, INIT only), whether the
// track is closed and whether mover detection includes it. The track
// registers with its processing unit in INIT->PREOP, which files its
// topology under the track's id; the first of its own PREOP->SAFEOP and the
// unit's start-up steps builds the topology, the other gets the stored
// build status. PREOP->INIT empties the topology again (the runtime may
// destroy the parts and modules it points to after that) so that the next
// start builds it anew.
//
// Everything is written in the configuration context; in OP the topology is
// read without locks and the track does nothing cyclic.
#pragma once

#include <cstdint>

#include "core/ProcessingUnitInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "track/TrackInterfaces.h"
#include "track/TrackTopology.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_KyrTrack = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");

// The track's parameters.
inline constexpr uint32_t kPidTrackTaskObjectId = 0x03002060;          // u32
inline constexpr uint32_t kPidTrackPolarity = 0x03080201;              // u32, stored only
inline constexpr uint32_t kPidTrackOffset = 0x03080202;                // f64, stored only
inline constexpr uint32_t kPidTrackPartCount = 0x03080203;             // u32, read only
inline constexpr uint32_t kPidTrackPartConfigs = 0x03080204;           // PartConfig list, INIT only
inline constexpr uint32_t kPidTrackPlacements = 0x03080205;            // PartPlacement list, read in OP
inline constexpr uint32_t kPidTrackLength = 0x03080206;                // f64, read only
inline constexpr uint32_t kPidTrackModuleCount = 0x03080207;           // u32, read only
inline constexpr uint32_t kPidTrackIsClosed = 0x0308021D;              // u8
inline constexpr uint32_t kPidTrackIsIncludedInDetection = 0x03080226;  // u8

// The build status of a topology not built yet in this start.
inline constexpr QbResult kTopologyNotBuilt = 515;

// Where BuildTopology placed one part: starts follow each other by the
// parts' lengths.
struct PartPlacement {
  uint32_t ObjectId;
  uint32_t Polarity;
  double StartOnTrack;
  double PartLength;
};
static_assert(sizeof(PartPlacement) == 24);

class KyrTrack final : public ObjectBase, public ITrack {
 public:
  KyrTrack();
  ~KyrTrack();
  void Destroy(uint32_t flags) override;

  // --- the primary interface's own operations, slots 31 and 32
  // The track has no data areas.
  virtual QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                      uint32_t flags);                     // 31
  virtual QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out);  // 32

  // --- the reference operations, shared by all interfaces
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The framework's identities, ITrack and the parameter-pointer interface;
  // anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- ITrack
  QbResult GetTopology(TrackTopologyInterface** out) override;
  // Places the configured parts once per start: the first failing part
  // (no part of that id, or one the topology refuses) ends the build with
  // message 9046, and its code is answered again by every later call.
  QbResult BuildTopology() override;
  QbResult SetMessageLogger(ObjectLogger* logger) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStatePI() override;

  TrackTopology& Topology() { return topology_; }
  const SdkVector<PartPlacement>& Placements() const { return placements_; }
  QbResult BuildStatus() const { return buildStatus_; }
  // The unit's logger once the unit has handed it over, else the track's own.
  ObjectLogger* MessageLogger();

 private:
  // Refreshed whenever a pointer to one of its values is handed out; the
  // counts stand in 8 bytes each.
  struct ParameterMirror {
    uint64_t moduleCount;
    uint64_t partCount;
  };

  QbResult WritePartConfigs(uint32_t size, const void* data);
  QbResult ReadPartConfigs(uint32_t& size, void* data);
  QbResult ReadPlacements(uint32_t& size, void* data);
  QbResult RegisterAtParent();
  // One configured part onto the topology; the first failing step's code.
  QbResult PlacePart(const PartConfig& config, double& start);

  ParameterPointerAdapter<KyrTrack> parameterPointer_{*this};
  ObjectLoggerMembers ownLogging_;
  ObjectLogger* messageLogger_ = nullptr;
  uint32_t taskObjectId_ = 0;
  ParameterMirror mirror_{};
  // The configured parts; the first write fixes their number.
  SdkVector<PartConfig> partConfigs_;
  bool partConfigsWritten_ = false;
  SdkVector<PartPlacement> placements_;
  QbResult buildStatus_ = kTopologyNotBuilt;
  TrackTopology topology_;
  InterfaceEntry<ProcessingUnitRegistration> parent_;
};

}  // namespace QbIoKyr::Core
