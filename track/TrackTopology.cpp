#include "track/TrackTopology.h"

#include <algorithm>

#include "framework/util/RuntimeException.h"
#include "modules/ModuleInterfaces.h"
#include "track/OnaTarget.h"
#include "track/Part.h"

namespace QbIoKyr {

void TrackTopology::SetName(const char* name) { name_.Assign(name ? name : ""); }

void TrackTopology::ReserveDetectionCandidates(uint32_t capacity, uint32_t value) {
  if (capacity > candidates_.Capacity()) candidates_.Reserve(capacity);
  detectionValue_ = value;
}

void TrackTopology::AddDetectionCandidate(MoverInterface* mover) { candidates_.PushBack(mover); }

// --- building ----------------------------------------------------------------------------------

bool TrackTopology::HasPart(const Core::Part* part) const {
  for (const PlacedPart& placed : parts_)
    if (placed.part == part) return true;
  return false;
}

QbResult TrackTopology::AddPart(Core::Part* part) {
  if (!part || HasPart(part) || part->Modules().Empty()) return QB_DEV_ERROR;
  const SdkVector<IMotorModule*>& modules = part->Modules();
  const uint64_t modulesBefore = modules_.Size();
  const uint64_t partsBefore = parts_.Size();
  const double lengthBefore = length_;
  try {
    // Room first, so that only the maps can still fail half-way.
    modules_.Reserve(modulesBefore + modules.Size());
    segments_.Reserve(modulesBefore + modules.Size());
    parts_.PushBack(PlacedPart{part, static_cast<uint32_t>(modulesBefore), static_cast<uint32_t>(modules.Size())});
    const double partStart = length_;
    const double startExtension = static_cast<double>(part->StartExtension());
    length_ += startExtension;
    AppendModules(part, part->GetPartInfo(), partStart, startExtension);
  } catch (const RuntimeException&) {
    // Out of memory at start-up: the part is not placed. A map entry
    // already made names an index past the module count, which every
    // lookup answers as unknown.
    modules_.Resize(modulesBefore);
    segments_.Resize(modulesBefore);
    parts_.Resize(partsBefore);
    length_ = lengthBefore;
    return QB_DEV_NOMEMORY;
  }
  length_ += static_cast<double>(part->EndExtension());
  halfLength_ = length_ * 0.5;
  return QB_OK;
}

void TrackTopology::AppendModules(Core::Part* part, const PartInfo& info, double partStart, double extension) {
  double inPart = extension;
  for (IMotorModule* module : part->Modules()) {
    const double offset = module ? module->GetColumn16() : 0.0;
    const double length = module ? module->GetLength() : 0.0;
    inPart += offset;
    const double trackStart = length_ + offset;
    const uint32_t index = static_cast<uint32_t>(modules_.Size());
    modules_.PushBack(module);
    segments_.PushBack(TrackSegment{trackStart, inPart, length, partStart, info});
    if (module) {
      // A second module with the same id replaces the first in both maps.
      const uint32_t id = module->GetObjectId();
      idToModule_.Insert(id).node->value = module;
      idToIndex_.Insert(id).node->value = index;
    }
    inPart += length;
    length_ += offset + length;
  }
}

void TrackTopology::ClearPlacement() {
  modules_.Clear();
  segments_.Clear();
  parts_.Clear();
  idToModule_.Clear();
  idToIndex_.Clear();
  length_ = 0.0;
  halfLength_ = 0.0;
  ResetIterator();
  iteratorModule_ = nullptr;
}

// --- conversions ---------------------------------------------------------------------------------

double TrackTopology::Wrap(double x) const {
  if (!Closed()) return x;
  if (x > length_) return x - length_;
  if (x < 0.0) return x + length_;
  return x;
}

double TrackTopology::ModuleToTrackPosition(uint32_t index, double p) const {
  const TrackSegment* segment = SegmentAt(index);
  return segment ? Wrap(p + segment->moduleTrackStart) : p;
}

double TrackTopology::PartToTrackPosition(uint32_t index, double p) const {
  const TrackSegment* segment = SegmentAt(index);
  return segment ? Wrap(p + segment->partStartOnTrack) : p;
}

double TrackTopology::TrackToModulePosition(uint32_t index, double t) const {
  const TrackSegment* segment = SegmentAt(index);
  if (!segment) return t;
  const double d = t - segment->moduleTrackStart;
  if (!Closed()) return d;
  if (d < -halfLength_) return d + length_;
  if (d - segment->moduleLength > halfLength_) return d - length_;
  return d;
}

double TrackTopology::PartPositionToTrackPosition(uint32_t partId, double p) const {
  const TrackSegment* candidate = nullptr;
  for (const TrackSegment& segment : segments_) {
    if (segment.partInfo.partObjectId != partId) continue;
    if (p > segment.partInfo.partLength) break;
    if (p > segment.moduleStartInPart) {
      candidate = &segment;
    } else if (segment.moduleStartInPart > p) {
      break;
    }
  }
  if (!candidate) return 0.0;
  return p - candidate->moduleStartInPart + candidate->moduleTrackStart;
}

// The step goes through the track position, so that the gap between two
// modules (their offsets, the extensions between two parts) keeps the part
// position continuous: where the modules abut this is p - length of the
// module + start of the next within its part, or length of the previous +
// p + its start.
double TrackTopology::StepAcrossModules(const TrackSegment& segment, double p, uint32_t& index) const {
  const uint32_t n = ModuleCount();
  if (index >= n) return p + segment.moduleStartInPart;
  const double length = segments_[index].moduleLength;
  uint32_t next = n;
  if (p > length) {
    next = index < n - 1 ? index + 1 : (Closed() ? 0 : n);
  } else if (p < 0.0) {
    next = index > 0 ? index - 1 : (Closed() ? n - 1 : n);
  }
  if (next >= n) return p + segment.moduleStartInPart;
  const double onNext = TrackToModulePosition(next, ModuleToTrackPosition(index, p));
  index = next;
  return onNext + segments_[next].moduleStartInPart;
}

// --- lookups ---------------------------------------------------------------------------------------

IMotorModule* TrackTopology::ModuleAt(uint32_t index) { return index < modules_.Size() ? modules_[index] : nullptr; }

uint32_t TrackTopology::PreviousModuleIndex(uint32_t index) {
  const uint32_t n = ModuleCount();
  if (index >= n) return n;
  if (index > 0) return index - 1;
  return Closed() ? n - 1 : n;
}

uint32_t TrackTopology::NextModuleIndex(uint32_t index) {
  const uint32_t n = ModuleCount();
  if (index >= n) return n;
  if (index < n - 1) return index + 1;
  return Closed() ? 0 : n;
}

// Module track starts never decrease along the vector, so the module at t is
// found by binary search: the last start at or before t, looked for from
// index 1 on (a position in the first part's start extension belongs to
// module 0).
uint32_t TrackTopology::ModuleIndexAt(double t) const {
  const uint32_t n = ModuleCount();
  // Written so that a NaN position is off the track too.
  if (!(t >= 0.0 && t <= length_)) return n;
  if (n < 2) return 0;
  const TrackSegment* first = segments_.Data() + 1;
  const TrackSegment* last = segments_.Data() + n;
  const TrackSegment* above =
      std::upper_bound(first, last, t, [](double x, const TrackSegment& s) { return x < s.moduleTrackStart; });
  return above == first ? 0 : static_cast<uint32_t>(above - segments_.Data() - 1);
}

uint32_t TrackTopology::ModuleIndexById(uint32_t moduleId) const {
  const auto found = idToIndex_.Find(moduleId);
  const uint32_t n = ModuleCount();
  if (found.IsEnd() || found->value >= n) return n;
  return found->value;
}

IMotorModule* TrackTopology::ModuleById(uint32_t moduleId) const {
  const uint32_t index = ModuleIndexById(moduleId);
  return index < modules_.Size() ? modules_[index] : nullptr;
}

ModuleNeighbourhood TrackTopology::Neighbourhood(uint32_t index) {
  ModuleNeighbourhood record;
  record.index = index;
  record.previousIndex = PreviousModuleIndex(index);
  record.nextIndex = NextModuleIndex(index);
  record.module = ModuleAt(index);
  record.previousModule = ModuleAt(record.previousIndex);
  record.nextModule = ModuleAt(record.nextIndex);
  return record;
}

double TrackTopology::PartStartById(uint32_t partId) const {
  for (const TrackSegment& segment : segments_)
    if (segment.partInfo.partObjectId == partId) return segment.partStartOnTrack;
  return 0.0;
}

bool TrackTopology::ContainsPart(uint32_t partId) const {
  for (const PlacedPart& placed : parts_)
    if (placed.part && placed.part->ObjectId() == partId) return true;
  return false;
}

// --- iteration -------------------------------------------------------------------------------------

void TrackTopology::ResetIterator() {
  iteratorCounter_ = kNoModuleDelivered;
  iteratorPartIndex_ = 0;
  iteratorPart_ = nullptr;
  candidates_.Resize(0);
}

// Walks the parts as they were placed, over the topology's own module
// vector: a part whose module list changed since cannot lead it past it.
bool TrackTopology::NextModule() {
  ++iteratorCounter_;
  iteratorModule_ = nullptr;
  if (!iteratorPart_) {
    if (iteratorPartIndex_ >= parts_.Size() || !parts_[iteratorPartIndex_].part) return false;
    iteratorPart_ = parts_[iteratorPartIndex_].part;
    iteratorModuleIndex_ = 0;
  }
  // Past the last part the walk stays ended.
  if (iteratorPartIndex_ >= parts_.Size()) return false;
  if (iteratorModuleIndex_ >= parts_[iteratorPartIndex_].moduleCount) {
    ++iteratorPartIndex_;
    if (iteratorPartIndex_ >= parts_.Size()) return false;
    iteratorPart_ = parts_[iteratorPartIndex_].part;
    iteratorModuleIndex_ = 0;
    if (parts_[iteratorPartIndex_].moduleCount == 0) return false;
  }
  const PlacedPart& placed = parts_[iteratorPartIndex_];
  iteratorModule_ = modules_[placed.firstModule + iteratorModuleIndex_];
  ++iteratorModuleIndex_;
  return true;
}

bool TrackTopology::IsIteratorAtEnd() const {
  if (parts_.Empty() || !iteratorPart_) return false;
  const PlacedPart& last = parts_[parts_.Size() - 1];
  if (iteratorPart_ != last.part || last.moduleCount == 0) return false;
  return iteratorModule_ == modules_[last.firstModule + last.moduleCount - 1];
}

// --- position states --------------------------------------------------------------------------------

uint32_t TrackTopology::NeighbourLeftTowards(uint32_t index, double p) {
  return p > segments_[index].moduleLength * 0.5 ? NextModuleIndex(index) : PreviousModuleIndex(index);
}

void TrackTopology::UpdateFromModulePosition(MoverPositionState* state, double p) {
  if (!state) return;
  const uint32_t n = ModuleCount();
  const uint32_t i = state->currentModuleIndex;
  if (i >= n) {
    // No module of this track: nothing to place the mover on.
    state->valid = 0;
    return;
  }
  const double t = ModuleToTrackPosition(i, p);
  if (t < 0.0 || t > length_) state->valid = 0;
  state->SetTrackId(trackId_);
  state->UpdatePosition(t);
  uint32_t k = i;
  state->partPosition = StepAcrossModules(segments_[i], p, k);
  state->partModuleIndex = k;
  state->partInfo = segments_[k].partInfo;
  IMotorModule* module = modules_[i];
  if (module && module->IsPositionOnModule(p)) return;
  // The mover left its module: it goes on with the neighbour's reading only
  // when it is still on the track and the neighbour is the module on the
  // side it left by. At an open end, or with a neighbour reading of another
  // module, it is lost rather than given an index past the modules.
  const uint32_t taker = NeighbourLeftTowards(i, p);
  if (state->valid && taker < n && state->neighbourModuleIndex == taker) {
    state->CommitStep();
  } else {
    state->valid = 0;
  }
}

void TrackTopology::UpdateFromCurrentModulePosition(MoverPositionState* state) {
  if (!state) return;
  UpdateFromModulePosition(state, state->current.position);
}

// The blended position is taken to the current module through the track
// position, so that a gap between the two modules does not shift it.
void TrackTopology::UpdateAcrossHandOver(MoverPositionState* state, HandOverBlender* blender) {
  if (!state) return;
  double p = state->current.position;
  const uint32_t n = ModuleCount();
  const uint32_t c = state->currentModuleIndex;
  const uint32_t o = state->neighbourModuleIndex;
  if (state->handOverPending && blender && c < n && o < n) {
    const bool neighbourFollows = o == c + 1 || (Closed() && c == n - 1 && o == 0);
    // Each reading goes into the other module's coordinates through the
    // track positions of both modules' starts, as a step across them does.
    if (neighbourFollows) {
      const double neighbourOnCurrent = TrackToModulePosition(c, ModuleToTrackPosition(o, state->neighbour.position));
      p = blender->Blend(modules_[c], state->current.position, modules_[o], neighbourOnCurrent);
    } else {
      const double currentOnNeighbour = TrackToModulePosition(o, ModuleToTrackPosition(c, state->current.position));
      const double onNeighbour =
          blender->Blend(modules_[o], state->neighbour.position, modules_[c], currentOnNeighbour);
      p = TrackToModulePosition(c, ModuleToTrackPosition(o, onNeighbour));
    }
  }
  state->handOverPending = 0;
  UpdateFromModulePosition(state, p);
}

bool TrackTopology::CanPlaceMover(MoverPositionState* state, uint32_t moduleId) {
  if (!state) return false;
  const uint32_t k = ModuleIndexById(moduleId);
  if (k >= ModuleCount()) return false;
  state->currentModuleIndex = k;
  UpdateFromModulePosition(state, state->current.position);
  return true;
}

bool TrackTopology::DetectionMatchesMover(const MoverPositionState* detection) const {
  if (!detection || candidates_.Empty() || detection->trackId != trackId_) return false;
  MoverInterface* first = candidates_[0];
  const MoverPositionState* s = first ? first->GetPositionState() : nullptr;
  if (!s) return false;
  const uint32_t n = ModuleCount();
  if (Closed() && n >= 4 && s->currentModuleIndex == 0 && detection->currentModuleIndex == n - 1) {
    double v = detection->trackPosition - segments_[0].moduleTrackStart;
    if (v < -halfLength_) {
      v += length_;
    } else if (v - segments_[0].moduleLength > halfLength_) {
      v -= length_;
    }
    return s->current.position - kDetectionTolerance <= v && v <= s->current.position + kDetectionTolerance;
  }
  return s->trackPosition - kDetectionTolerance <= detection->trackPosition &&
         detection->trackPosition <= s->trackPosition + kDetectionTolerance;
}

// --- targets of the newer generation's movers ------------------------------------------

// All in f32 as the modules' positions are, but for the seam correction of
// the result. A module index the topology does not hold is left out.
float TrackTopology::TargetTrackPosition(const OnaTarget& target) const {
  const uint32_t n = ModuleCount();
  const float length = static_cast<float>(length_);
  const float half = static_cast<float>(halfLength_);
  float wsum = 0.0f;
  float psum = 0.0f;
  float p = 0.0f;
  float reference = 0.0f;
  bool first = true;
  const uint32_t count = target.moduleCount < OnaTarget::kMaxModules ? target.moduleCount : OnaTarget::kMaxModules;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t j = target.moduleIndices[i];
    if (j >= n || !modules_[j]) continue;
    IMotorModule& m = *modules_[j];
    const float x = target.modulePositions[i].converted;
    p = static_cast<float>(segments_[j].moduleTrackStart) + x;
    if (first) {
      reference = p;
      first = false;
    }
    const float d = p - reference;
    if (d > half) {
      p -= length;
    } else if (-half > d) {
      p += length;
    }
    // The ramp over which the weight rises to 1 and its slope (ramp x slope = 1).
    const float ramp = static_cast<float>(m.GetScaling() * 25.0);
    const float slope = static_cast<float>(m.GetInverseScaling() * 0.04);
    const float lo = static_cast<float>(-m.GetLowerMargin());
    const float hi = static_cast<float>(m.GetUpperMargin() + m.GetLength());
    float w = 1.0f;
    if (x < lo || x > hi) {
      w = 0.0f;
    } else if (x <= lo + ramp) {
      w = (x - lo) * slope;
    } else if (x >= hi - ramp) {
      w = (hi - x) * slope;
    }
    wsum += w;
    psum += w * p;
  }
  double result = wsum != 0.0f ? static_cast<double>(psum / wsum) : static_cast<double>(p);
  if (Closed()) {
    if (result > length_) {
      result -= length_;
    } else if (result < 0.0) {
      result += length_;
    }
  }
  return static_cast<float>(result);
}

void TrackTopology::UpdateTargetPosition(OnaTarget& target) const {
  target.SetTrackId(trackId_);
  if (target.moduleCount == 0) {
    target.partPosition += target.positionChange;
    return;
  }
  const float x = TargetTrackPosition(target);
  target.UpdatePosition(x);
  const uint32_t n = ModuleCount();
  const double t = x;
  auto holds = [&](uint32_t k) {
    if (k >= n) return false;
    const TrackSegment& s = segments_[k];
    return s.partStartOnTrack <= t && t <= s.partStartOnTrack + s.partInfo.partLength;
  };
  uint32_t k = n;
  if (holds(target.rightNeighbourIndex)) {
    k = target.rightNeighbourIndex;
  } else if (holds(target.leftNeighbourIndex)) {
    k = target.leftNeighbourIndex;
  } else {
    for (uint32_t i = 0; i < target.moduleCount && i < OnaTarget::kMaxModules && k == n; ++i)
      if (holds(target.moduleIndices[i])) k = target.moduleIndices[i];
  }
  if (k == n) k = target.LastModuleIndex();
  // Indices come from this topology; one that does not leaves the part as it was.
  if (k >= n) return;
  target.partPosition = static_cast<float>(t - segments_[k].partStartOnTrack);
  target.part = modules_[k] ? modules_[k]->GetPart() : nullptr;
  target.partInfo = segments_[k].partInfo;
}

bool TrackTopology::MoveTargetToTrack(TrackTopology& newTopology, OnaTarget& target) const {
  const uint32_t count = target.moduleCount < OnaTarget::kMaxModules ? target.moduleCount : OnaTarget::kMaxModules;
  uint32_t previous[OnaTarget::kMaxModules];
  for (uint32_t i = 0; i < count; ++i) {
    previous[i] = target.moduleIndices[i];
    IMotorModule* module = target.modules[i];
    const uint32_t k = module ? newTopology.ModuleIndexById(module->GetObjectId()) : newTopology.ModuleCount();
    if (k >= newTopology.ModuleCount()) {
      // The target stays on this track with the indices it had.
      for (uint32_t j = 0; j < i; ++j) target.moduleIndices[j] = previous[j];
      return false;
    }
    target.moduleIndices[i] = k;
  }
  target.ResolveNeighbours(newTopology);
  newTopology.UpdateTargetPosition(target);
  return true;
}

}  // namespace QbIoKyr
