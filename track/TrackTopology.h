// The flattened view of one track that movers, mover detection and the
// module hand-over read: the track's parts in track order, all their modules
// in track order, and one segment per module that places the module on the
// track and within its part. It converts positions between module, part and
// track coordinates, wraps them on a closed track, names a module's
// neighbours and walks the modules for mover detection.
//
// Each KyrTrack owns one and fills it once per start (BuildTopology); the
// processing unit files it under the track's id. The vectors and maps are
// written only in the configuration context and read without locks by all
// processing lines afterwards; the iterator and the detection candidates
// belong to mover detection on the master line. Modules and parts are
// referenced, not owned: the owning track empties the topology when it
// leaves PREOP for INIT, after which the runtime may destroy them.
//
// All lengths and positions are millimetres. Lookups and conversions never
// allocate and never read outside the segment vector: unknown ids give the
// module count, indices at or past the count give null or the count.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SdkString.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

namespace Core {
class Part;
}  // namespace Core

struct OnaTarget;

// One configured part of a track: the part's object id and its polarity,
// which is stored and reported but does not change positions.
struct PartConfig {
  uint32_t ObjectId;
  uint32_t Polarity;
};
static_assert(sizeof(PartConfig) == 8);

// Where one module lies: its zero point on the track and within its part,
// its length, the zero point of its part on the track, and the part.
struct TrackSegment {
  double moduleTrackStart;
  double moduleStartInPart;
  double moduleLength;
  double partStartOnTrack;
  PartInfo partInfo;
};
static_assert(sizeof(TrackSegment) == 48);

// The converter mover detection hands to UpdateAcrossHandOver: given the
// module before a boundary and the module after it, with the mover's
// position on each, one position in the first module's coordinates.
// One position in the first module's coordinates from the readings of the
// two modules either side of a boundary: positionBefore is the reading of
// the module before it, afterOnBefore the reading of the module after it
// taken into the first module's coordinates through both modules' track
// starts (so that a gap or an offset between them shifts nothing).
struct HandOverBlender {
  virtual void Destroy(uint32_t flags) = 0;                                        // 0
  virtual double Blend(IMotorModule* before, double positionBefore, IMotorModule* after,
                       double afterOnBefore) = 0;                                  // 1
};

class TrackTopology final : public TrackTopologyInterface {
 public:
  // How far a detection may lie from the first candidate's position and
  // still be that mover seen again across the wrap.
  static constexpr double kDetectionTolerance = 26.5;
  static constexpr uint32_t kNoModuleDelivered = 0xFFFFFFFF;

  // The track model's topology behind a registry's or a row's view of a
  // track; null for a view of another kind. Every track a unit registers is
  // a KyrTrack's topology: the comparison of the dynamic type is one load,
  // cheap enough for every mover's step.
  static TrackTopology* FromView(TrackTopologyInterface* view) {
    return view && typeid(*view) == typeid(TrackTopology) ? static_cast<TrackTopology*>(view) : nullptr;
  }

  TrackTopology() = default;
  TrackTopology(const TrackTopology&) = delete;
  TrackTopology& operator=(const TrackTopology&) = delete;
  ~TrackTopology() = default;

  // --- TrackTopologyInterface
  uint32_t GetTrackId() override { return trackId_; }
  double GetOffset() override { return offset_; }
  double GetLength() override { return length_; }
  uint32_t GetPolarity() override { return polarity_; }
  bool IsClosed() override { return closed_ != 0; }
  // Grows the candidates' room to capacity (keeping them) and keeps the
  // value as the detection value.
  void ReserveDetectionCandidates(uint32_t capacity, uint32_t value) override;
  uint32_t GetModuleCount() override { return ModuleCount(); }
  IMotorModule* ModuleAt(uint32_t index) override;
  // i - 1, wrapping to n - 1 on a closed track; n where there is none.
  uint32_t PreviousModuleIndex(uint32_t index) override;
  // i + 1, wrapping to 0 on a closed track; n where there is none.
  uint32_t NextModuleIndex(uint32_t index) override;

  // --- the owning track's side (configuration context)
  void SetTrackId(uint32_t trackId) { trackId_ = trackId; }
  void SetName(const char* name);
  const char* Name() const { return name_.CStr(); }
  // The track object's parent, which the dump names.
  void SetParentId(uint32_t parentId) { parentId_ = parentId; }
  uint32_t ParentId() const { return parentId_; }
  // The storage of the track's parameters.
  uint8_t& ClosedFlag() { return closed_; }
  uint8_t& IncludedInDetectionFlag() { return includedInDetection_; }
  uint32_t& PolarityValue() { return polarity_; }
  double& OffsetValue() { return offset_; }
  // What a pointer to the track's length parameter reads; only a build or
  // ClearPlacement changes it.
  double* LengthField() { return &length_; }
  bool IsIncludedInDetection() const { return includedInDetection_ != 0; }
  // Appends one entry to the copy of the track's part list (no checks).
  void AddPartConfig(const PartConfig& entry) { partConfigs_.PushBack(entry); }
  void ClearPartConfigs() { partConfigs_.Clear(); }
  const SdkVector<PartConfig>& PartConfigs() const { return partConfigs_; }

  // Appends the part with all its modules behind the parts already added.
  // A null part, one already added or one without modules: 0x98110700 and
  // nothing changes.
  QbResult AddPart(Core::Part* part);
  // Empties what the last start placed (parts, modules, segments, maps,
  // length, iterator, candidates); the configuration and the copy of the
  // part list stay for the next start.
  void ClearPlacement();

  void AddDetectionCandidate(MoverInterface* mover);
  const SdkVector<MoverInterface*>& DetectionCandidates() const { return candidates_; }
  uint32_t DetectionValue() const { return detectionValue_; }

  // --- counts and records
  uint32_t ModuleCount() const { return static_cast<uint32_t>(modules_.Size()); }
  uint32_t PartCount() const { return static_cast<uint32_t>(parts_.Size()); }
  double Length() const { return length_; }
  double HalfLength() const { return halfLength_; }
  bool Closed() const { return closed_ != 0; }
  Core::Part* PartAt(uint32_t index) const { return index < parts_.Size() ? parts_[index].part : nullptr; }
  // Null for an index at or past the module count.
  const TrackSegment* SegmentAt(uint32_t index) const { return index < segments_.Size() ? &segments_[index] : nullptr; }

  // --- conversions. An index at or past the module count leaves the
  // position as given.
  // Open track: x. Closed: one correction by the whole length.
  double Wrap(double x) const;
  double ModuleToTrackPosition(uint32_t index, double p) const;
  double PartToTrackPosition(uint32_t index, double p) const;
  // On a closed track the shorter way round: within half a length before
  // the module's start or behind its end.
  double TrackToModulePosition(uint32_t index, double t) const;
  // The track position of a position within a part, extrapolated from the
  // module it lies on (or the last one before it); 0.0 when the part is not
  // on the track, the position lies before its first module or beyond the
  // part's length.
  double PartPositionToTrackPosition(uint32_t partId, double p) const;
  // The position within the part of a position p on the module at index,
  // stepping at most once onto the next or previous module when p lies
  // beyond the module; index then names that module.
  double StepAcrossModules(const TrackSegment& segment, double p, uint32_t& index) const;

  // --- lookups
  // The module whose zero point is the last at or before t; the module
  // count off the track, 0 with fewer than two modules.
  uint32_t ModuleIndexAt(double t) const;
  uint32_t ModuleIndexById(uint32_t moduleId) const;
  IMotorModule* ModuleById(uint32_t moduleId) const;
  ModuleNeighbourhood Neighbourhood(uint32_t index);
  // The neighbourhood of the module the iterator delivered last.
  ModuleNeighbourhood CurrentNeighbourhood() { return Neighbourhood(iteratorCounter_); }
  double PartStartById(uint32_t partId) const;
  bool ContainsPart(uint32_t partId) const;

  // --- iteration over all modules (mover detection, master line)
  // Also empties the detection candidates.
  void ResetIterator();
  // Delivers the next module as IteratorModule; false past the last one.
  bool NextModule();
  bool IsIteratorAtEnd() const;
  // Track index of the module delivered last; kNoModuleDelivered after a reset.
  uint32_t IteratorCounter() const { return iteratorCounter_; }
  IMotorModule* IteratorModule() const { return iteratorModule_; }
  Core::Part* IteratorPart() const { return iteratorPart_; }

  // --- position states. A null state is left alone (and answered false).
  // p on the state's current module: track position, part position and
  // part; a mover that left the current module either moves on to the
  // neighbour that took it over or, with none, is lost (not valid).
  void UpdateFromModulePosition(MoverPositionState* state, double p);
  void UpdateFromCurrentModulePosition(MoverPositionState* state);
  // Blends the two readings of a pending hand-over into one position on the
  // current module, then updates the state from it.
  void UpdateAcrossHandOver(MoverPositionState* state, HandOverBlender* blender);
  // Re-bases the state on the module of that id on this track; false (and
  // the state untouched) when the track has no such module.
  bool CanPlaceMover(MoverPositionState* state, uint32_t moduleId);
  // True when the detection lies within the tolerance of the first
  // detection candidate, the wrap of a closed track included.
  bool DetectionMatchesMover(const MoverPositionState* detection) const;

  // --- targets of the newer generation's movers (mover system cycle).
  // The track position of the target: the weighted mean of its active
  // modules' converted positions taken onto the track (unwrapped against
  // the first module on a closed track). A module's weight rises from 0 at
  // its extended range's ends over a ramp of 25 mm x GetScaling with the
  // slope 0.04 x GetInverseScaling, so that it reaches 1. With all weights 0
  // the last module's position, 0 for a target without modules.
  float TargetTrackPosition(const OnaTarget& target) const;
  // Takes the target onto this track: its track id, its track position (a
  // target without modules moves its part position by its last change),
  // part position, part and part info from the segment that holds it.
  void UpdateTargetPosition(OnaTarget& target) const;
  // Re-bases the target from this topology onto another: true when every
  // active module is on the new track (indices, neighbours and position
  // then the new track's); false leaves every index as it was.
  bool MoveTargetToTrack(TrackTopology& newTopology, OnaTarget& target) const;

 private:
  // One added part: its modules are [firstModule, firstModule + moduleCount).
  struct PlacedPart {
    Core::Part* part;
    uint32_t firstModule;
    uint32_t moduleCount;
  };

  bool HasPart(const Core::Part* part) const;
  void AppendModules(Core::Part* part, const PartInfo& info, double partStart, double extension);
  // The neighbour that takes a mover over that left module index at p.
  uint32_t NeighbourLeftTowards(uint32_t index, double p);

  uint32_t trackId_ = 0;
  SdkString name_;
  uint32_t parentId_ = 0;
  uint8_t closed_ = 0;
  uint8_t includedInDetection_ = 0;
  uint32_t polarity_ = 1;
  double length_ = 0.0;
  double halfLength_ = 0.0;
  double offset_ = 0.0;
  SdkVector<PartConfig> partConfigs_;
  SdkVector<IMotorModule*> modules_;
  OrderedMap<uint32_t, IMotorModule*> idToModule_;
  OrderedMap<uint32_t, uint32_t> idToIndex_;
  SdkVector<TrackSegment> segments_;
  SdkVector<PlacedPart> parts_;
  uint32_t iteratorPartIndex_ = 0;
  uint32_t iteratorModuleIndex_ = 0;
  uint32_t iteratorCounter_ = kNoModuleDelivered;
  Core::Part* iteratorPart_ = nullptr;
  IMotorModule* iteratorModule_ = nullptr;
  SdkVector<MoverInterface*> candidates_;
  uint32_t detectionValue_ = 1;
};

}  // namespace QbIoKyr
