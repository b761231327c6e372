// State 11 of mover detection: without module sensors (operating modes 1
// and 2) the movers are placed instead of detected. Each pass gives the
// movers of the assignment list positions on the parts (evenly spaced,
// randomly spaced, or as configured on the movers), binds them to the
// included tracks there and counts them like detections. Runs on the
// detection's line; nothing allocates (the pass lists are reserved).
#include <atomic>

#include "framework/sync/SharedWord.h"
#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "track/MoverDetection.h"
#include "track/Mover.h"
#include "track/PlacementCursor.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageAllDetected = 3;
inline constexpr uint32_t kMessageTooFew = 5001;
inline constexpr uint32_t kMessageTooMany = 5002;
inline constexpr uint32_t kDetectionStatePlaced = 10;
inline constexpr uint32_t kEvenPlacement = 0;
inline constexpr uint32_t kRandomPlacement = 2;
// Placed movers are as certain as a detection can be.
inline constexpr double kPlacedStrength = 1.0;

// The track position of a position within a part, when it lies on one of
// the part's modules: from the first module's start to the last module's
// end, a gap between two modules counting to the module before it. A
// position in the part's extensions, beyond its length or on a part the
// track does not hold has none: a mover there would otherwise stand
// somewhere else on the track, on another part.
bool TrackPositionOnModules(const TrackTopology& topology, uint32_t partId, double p, double& x) {
  const TrackSegment* found = nullptr;
  const TrackSegment* last = nullptr;
  for (uint32_t k = 0; k < topology.ModuleCount(); ++k) {
    const TrackSegment* segment = topology.SegmentAt(k);
    if (segment->partInfo.partObjectId != partId) continue;
    if (segment->moduleStartInPart <= p) found = segment;
    last = segment;
  }
  if (!found || p > last->moduleStartInPart + last->moduleLength) return false;
  x = p - found->moduleStartInPart + found->moduleTrackStart;
  return true;
}

}  // namespace

NoiseRecord* MoverDetection::Noise() const { return registry_ ? registry_->noise : nullptr; }

// A release is a line's to perform only while its mover is included. A
// request can outlive that: one raised while the line was already resetting
// the mover (it saw the request, then cleared the included flag), or one
// left on a mover that was reset here directly. Nobody would take such a
// request, and it would release the mover again right after its placement:
// it is dropped, and only releases of included movers count as pending.
bool MoverDetection::ReleasesPending() {
  if (!registry_) return false;
  bool pending = false;
  for (uint64_t row = 0; row < registry_->movers.Size(); ++row) {
    Core::MoverBase* mover = MoverAt(row);
    MoverHandle* handle = mover ? mover->Row() : nullptr;
    if (!handle) continue;
    std::atomic<uint32_t>& request = handle->table->TrackChangeMailbox(*handle)->releaseRequest;
    uint32_t raised = request.load(std::memory_order_acquire);
    if (raised == 0) continue;
    if (mover->IsIncluded()) {
      pending = true;
    } else {
      request.compare_exchange_strong(raised, 0, std::memory_order_acq_rel);
    }
  }
  return pending;
}

void MoverDetection::ReleaseAllMovers() {
  candidates_.Clear();
  if (registry_)
    for (uint64_t row = 0; row < registry_->movers.Size(); ++row)
      if (Core::MoverBase* mover = MoverAt(row)) candidates_.PushBack(mover);
  ReleaseMovers(candidates_);
  candidates_.Clear();
}

void MoverDetection::RunPlacement() {
  ReleaseAllMovers();
  CompareMoverCounts();
  // An abort of the counts step stands: placing and counting the movers
  // after it would report the aborted detection as a success.
  if (state_ != kStatePlacement) return;
  // With a detection task the movers' own lines reset them; placing a mover
  // before its line has done so would have the reset undo the placement.
  if (ReleasesPending()) return;
  PlaceMovers();
  FinishPass();
}

// --- positions ---------------------------------------------------------------------------

void MoverDetection::GivePositions(PlacementCursor& cursor) {
  assignment_.ClearCursor();
  while (assignment_.NextInOrder()) {
    Core::MoverBase* mover = assignment_.Current();
    const PlacementPosition next = cursor.Next();
    if (!mover) continue;
    mover->SetConfiguredPartId(next.partId);
    mover->SetConfiguredPartPosition(next.position);
  }
}

void MoverDetection::GivePositions(const SdkVector<DetectionRecord>& positions) {
  assignment_.ClearCursor();
  for (uint64_t k = 0; k < positions.Size() && assignment_.NextInOrder(); ++k) {
    Core::MoverBase* mover = assignment_.Current();
    if (!mover) continue;
    mover->SetConfiguredPartId(positions[k].partObjectId);
    mover->SetConfiguredPartPosition(positions[k].positionOnPart);
  }
}

void MoverDetection::PlaceMovers() {
  CollectTracks();
  CollectPartsAndModules();
  detections_ = 0;
  records_.Clear();
  strengths_.Clear();
  NoiseRecord* noise = Noise();
  // Only the movers that are to be placed get positions: with a configured
  // count below the registry's the others would take positions and be
  // counted too, and no pass could match.
  if (noise && registry_ && assignment_.Size() > 0) {
    if (noise->PlacementMode == kEvenPlacement) {
      PlacementCursor cursor(registry_->parts, noise);
      GivePositions(cursor);
    } else if (noise->PlacementMode == kRandomPlacement) {
      PlaceRandomly();
    }
  }
  PlaceOnCollectedTracks();
}

// The positions wait in the pass's record list, which is reserved for
// twice the movers and empty until the movers are placed below: they go to
// the movers only when the cursor gave every one of them a position.
void MoverDetection::PlaceRandomly() {
  NoiseRecord* noise = Noise();
  const uint64_t n = assignment_.Size();
  if (!noise || !registry_ || n == 0) return;
  NoiseRecord saved;
  saved.Assign(*noise);
  double total = 0.0;
  for (PartInterface* part : registry_->parts) total += PlacementCursor::LengthOf(part);
  const double s = total / static_cast<double>(n + 2) * 0.95;
  double first = noise->Generator.NextInRange(0.1, 1.81) * s;
  if (limits_.window > first) first += limits_.window;
  noise->Spacing = s;
  noise->StartPosition = first;
  noise->SpacingNoise = noise->Generator.NextInRange(0.05, 0.51) * s;
  noise->PlacementNoiseEnabled = 1;
  PlacementCursor cursor(registry_->parts, noise);
  records_.Clear();
  for (uint64_t k = 0; k < n; ++k) {
    const PlacementPosition next = cursor.Next();
    records_.PushBack(DetectionRecord{next.position, next.partId, 0});
  }
  if (!cursor.Done()) GivePositions(records_);
  records_.Clear();
  noise->Assign(saved);
}

// --- placing -----------------------------------------------------------------------------

void MoverDetection::PlaceOnCollectedTracks() {
  counters_.trackIndex = 0;
  for (TrackTopology* topology : tracks_) {
    currentTopology_ = topology;
    ++counters_.trackIndex;
    if (!topology) continue;
    topology->ResetIterator();
    for (uint64_t k = 0; k < assignment_.Size(); ++k) {
      Core::MoverBase* mover = assignment_.At(k);
      if (!mover) continue;
      const uint32_t partId = mover->GetConfiguredPartId();
      double x = 0.0;
      if (!topology->ContainsPart(partId)) continue;
      if (!TrackPositionOnModules(*topology, partId, mover->GetConfiguredPartPosition(), x)) continue;
      PlaceAtTrackPosition(mover, x);
    }
  }
}

void MoverDetection::PlaceAtTrackPosition(Core::MoverBase* mover, double trackPosition) {
  TrackTopology* topology = currentTopology_;
  if (!mover || !topology) return;
  const uint32_t k = topology->ModuleIndexAt(trackPosition);
  const double p = topology->TrackToModulePosition(k, trackPosition);
  MoverPositionState state;
  state.current = {p, kPlacedStrength};
  state.currentHandOver = {p, kPlacedStrength};
  state.currentModuleIndex = k;
  state.valid = 1;
  topology->UpdateFromCurrentModulePosition(&state);
  mover->PlaceOnTrack(currentTopology_, state);
  records_.PushBack(DetectionRecord{state.partPosition, state.partInfo.partObjectId, topology->GetTrackId()});
  strengths_.PushBack(kPlacedStrength);
  ++detections_;
}

// --- end of the pass ---------------------------------------------------------------------

// The lines' tracking steps change the counters meanwhile (releases): both
// change only atomically here.
void MoverDetection::FinishPass() {
  StoreShared(counters_.passes, counters_.passes + 1);
  StoreShared(counters_.totalPasses, counters_.totalPasses + 1);
  SwapPassLists();
  StoreShared(detected_, uint32_t(detections_));
  moversValid_.store(detections_);
  if (detected_ != counters_.expected) {
    result_ = kResultCountMismatch;
    const uint32_t id = detected_ < counters_.expected ? kMessageTooFew : kMessageTooMany;
    ReportMessage(logger_, id, MessageKind::Warning, counters_.expected, detected_);
    return;
  }
  EndWith(kResultSuccess);
  for (uint64_t k = 0; k < assignment_.Size(); ++k) {
    Core::MoverBase* mover = assignment_.At(k);
    if (!mover || !mover->Row()) continue;
    mover->Row()->table->SetDetectionState(*mover->Row(), kDetectionStatePlaced);
    // Set last: the flag (a releasing change) hands the placed row to the
    // mover's line, whose tracking reads it only once it sees the flag.
    mover->SetFlagIncluded(true);
  }
  moversDetected_.fetch_add(detected_);
  ReportMessage(logger_, kMessageAllDetected, MessageKind::Info);
}

}  // namespace QbIoKyr
