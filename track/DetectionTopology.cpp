/*
 * Turns a mover's reading on one module into its place on the track and within its part. Both
 * update functions choose a position on the current module and pass it to one shared routine,
 * which adds the lengths of the modules before it, wraps the sum on a closed track and writes the
 * result into the caller's MoverPositionState. A position beyond the module's ends then either
 * commits the step to the neighbour or clears the valid flag. Nothing is cached here, so module
 * lengths are read anew on each call.
 */
#include "track/DetectionTopology.h"

#include <cmath>

#include "modules/ModuleInterfaces.h"
#include "track/HandOverBlender.h"
#include "track/Part.h"
#include "track/TrackTopology.h"

namespace QbIoKyr::DetectionTopology {

namespace {


// An empty module slot counts as length 0, so it adds nothing to the sums built on this.
double LengthOf(TrackTopologyInterface& t, uint32_t index) {
  IMotorModule* module = t.ModuleAt(index);
  return module ? module->GetLength() : 0.0;
}

// The modules lie end to end in track order; a part's modules follow each
// other.
double ModuleStart(TrackTopologyInterface& t, uint32_t index) {
  double start = 0.0;
  for (uint32_t k = 0; k < index; ++k) start += LengthOf(t, k);
  return start;
}

// A configured length of 0 or less falls back to the sum of all module lengths.
double TrackLength(TrackTopologyInterface& t) {
  const double configured = t.GetLength();
  return configured > 0.0 ? configured : ModuleStart(t, t.GetModuleCount());
}

void PlaceInPart(TrackTopologyInterface& t, uint32_t index, double p, MoverPositionState& s) {
  IMotorModule* module = t.ModuleAt(index);
  Core::Part* part = module ? module->GetPart() : nullptr;
  double before = 0.0;
  for (uint32_t k = index; k > 0; --k) {
    IMotorModule* previous = t.ModuleAt(k - 1);
    if (!previous || previous->GetPart() != part) break;
    before += previous->GetLength();
  }
  double length = before;
  for (uint32_t k = index; k < t.GetModuleCount(); ++k) {
    IMotorModule* m = t.ModuleAt(k);
    if (!m || m->GetPart() != part) break;
    length += m->GetLength();
  }
  s.partPosition = before + p;
  s.partModuleIndex = index;
  s.partInfo.isClosed = 0;
  s.partInfo.partObjectId = part ? part->ObjectId() : 0;
  s.partInfo.partLength = length;
}

void UpdateFromModulePosition(TrackTopologyInterface& t, MoverPositionState& s, double p) {
  const uint32_t n = t.GetModuleCount();
  const uint32_t i = s.currentModuleIndex;
  if (i >= n) {
    s.valid = 0;
    return;
  }
  const double length = TrackLength(t);
  double x = ModuleStart(t, i) + p;
  if (t.IsClosed() && length > 0.0) {
    // One correction suffices while x is less than a track length out of range: with length 4, a
    // module start of 3 and p = 1.2, x goes from 4.2 to 0.2.
    if (x >= length) x -= length;
    if (x < 0.0) x += length;
  } else if (x < 0.0 || x > length) {
    s.valid = 0;
  }
  s.SetTrackId(t.GetTrackId());
  s.UpdatePosition(x);
  PlaceInPart(t, i, p, s);
  const double moduleLength = LengthOf(t, i);
  // The upper end is exclusive: p equal to the module length already counts as having left it.
  if (p >= 0.0 && p < moduleLength) return;
  // The mover left its module: it goes on with the neighbour's reading when
  // that neighbour lies on the side it left by.
  const uint32_t taker = p < 0.0 ? t.PreviousModuleIndex(i) : t.NextModuleIndex(i);
  if (s.valid && taker < n && s.neighbourModuleIndex == taker) {
    s.CommitStep();
  } else {
    s.valid = 0;
  }
}

}  // namespace

// Every registry track of a unit is a KyrTrack's topology, which carries
// the track's detection flag; another view of a track has no such flag and
// takes part.
bool IsIncluded(TrackTopologyInterface* topology) {
  if (!topology) return false;
  TrackTopology* own = dynamic_cast<TrackTopology*>(topology);
  return !own || own->IsIncludedInDetection();
}

TrackTopology* OwnTopology(TrackTopologyInterface* topology) { return dynamic_cast<TrackTopology*>(topology); }

void UpdateFromCurrentModulePosition(TrackTopologyInterface* topology, MoverPositionState* state) {
  if (!topology || !state) return;
  UpdateFromModulePosition(*topology, *state, state->current.position);
}

void UpdateAcrossHandOver(TrackTopologyInterface* topology, MoverPositionState* state,
                          ModuleHandOverBlender* blender) {
  if (!topology || !state) return;
  TrackTopologyInterface& t = *topology;
  double p = state->current.position;
  const uint32_t n = t.GetModuleCount();
  const uint32_t c = state->currentModuleIndex;
  const uint32_t o = state->neighbourModuleIndex;
  if (state->handOverPending && blender && c < n && o < n) {
    if (t.NextModuleIndex(c) == o) {
      p = blender->Blend(t.ModuleAt(c), state->current.position, t.ModuleAt(o), state->neighbour.position);
    } else {
      // Blend takes the earlier module first and answers in its coordinates, hence the
      // subtraction: 1.02 on a neighbour of length 1.0 becomes 0.02 here, while 0.97 becomes -0.03
      // and leads to the previous module.
      const double onNeighbour =
          blender->Blend(t.ModuleAt(o), state->neighbour.position, t.ModuleAt(c), state->current.position);
      p = onNeighbour - LengthOf(t, o);
    }
  }
  // Cleared even when no blend took place.
  state->handOverPending = 0;
  UpdateFromModulePosition(t, *state, p);
}

double Distance(TrackTopologyInterface* topology, double a, double b) {
  double d = std::fabs(a - b);
  if (topology && topology->IsClosed()) {
    const double length = TrackLength(*topology);
    // On a closed track of length 10, positions 9.5 and 0.5 are 1 apart, not 9.
    if (length > 0.0 && d > 0.5 * length) d = length - d;
  }
  return d;
}

}  // namespace QbIoKyr::DetectionTopology
