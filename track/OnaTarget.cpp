/*
 * Keeps a mover's covered modules as a gapless run in three parallel arrays, with one neighbour on
 * each side. Movement along the track shifts that run: a neighbour is taken in at one end, and a
 * module dropped at the other end becomes the neighbour there. With modules 4 and 5 active between
 * 3 and 6, removing the first leaves 5 active between 4 and 6. Each insertion or removal moves all
 * three arrays together, so an entry's index, pointer and position belong to the same module.
 */
#include "track/OnaTarget.h"

#include "core/TrackModelInterfaces.h"

namespace QbIoKyr {

namespace {
constexpr uint32_t kNone = 0xFFFFFFFF;
}  // namespace

void OnaTarget::Clear() {
  moduleCount = 0;
  leftNeighbourIndex = kNone;
  rightNeighbourIndex = kNone;
  leftNeighbour = nullptr;
  rightNeighbour = nullptr;
}

void OnaTarget::ResetToModule(uint32_t index, float position, TrackTopologyInterface& topology) {
  // Emptying first makes room, so the insertion at entry 0 cannot be refused even if the target
  // was full.
  Clear();
  InsertModule(topology.ModuleAt(index), index, 0, position);
  SetLeftNeighbour(topology.PreviousModuleIndex(index), topology);
  SetRightNeighbour(topology.NextModuleIndex(index), topology);
  trackId = topology.GetTrackId();
  present = 1;
}

void OnaTarget::InsertModule(IMotorModule* module, uint32_t index, uint32_t k, float position) {
  if (k >= kMaxModules || k > moduleCount || moduleCount >= kMaxModules) return;
  // Runs from the top down so that no entry is overwritten before it has moved: with three modules
  // and k = 1, entry 2 goes to 3, then 1 to 2.
  for (uint32_t i = moduleCount; i > k; --i) {
    moduleIndices[i] = moduleIndices[i - 1];
    modules[i] = modules[i - 1];
    modulePositions[i] = modulePositions[i - 1];
  }
  moduleIndices[k] = index;
  modules[k] = module;
  modulePositions[k] = ModulePosition{position, kNoReading, 0.0f};
  ++moduleCount;
}

// A full target takes nothing in, and where the track has no neighbour
// there is nothing to take: the target never names a module both as active
// and as neighbour, nor an active module that does not exist.
void OnaTarget::PrependLeftNeighbour(TrackTopologyInterface& topology, float position) {
  if (moduleCount >= kMaxModules || !leftNeighbour) return;
  if (moduleCount == 0) present = 1;
  InsertModule(leftNeighbour, leftNeighbourIndex, 0, position);
  // Must follow the insertion, which still needs the old neighbour; the lookup also starts from
  // the old index.
  SetLeftNeighbour(topology.PreviousModuleIndex(leftNeighbourIndex), topology);
}

void OnaTarget::AppendRightNeighbour(TrackTopologyInterface& topology, float position) {
  if (moduleCount >= kMaxModules || !rightNeighbour) return;
  if (moduleCount == 0) present = 1;
  InsertModule(rightNeighbour, rightNeighbourIndex, moduleCount, position);
  SetRightNeighbour(topology.NextModuleIndex(rightNeighbourIndex), topology);
}

void OnaTarget::RemoveModuleAt(uint32_t k) {
  if (k >= moduleCount) return;
  for (uint32_t i = k; i + 1 < moduleCount; ++i) {
    moduleIndices[i] = moduleIndices[i + 1];
    modules[i] = modules[i + 1];
    modulePositions[i] = modulePositions[i + 1];
  }
  --moduleCount;
  // The freed entry reads as one that never held a module.
  modulePositions[moduleCount] = ModulePosition{};
}

void OnaTarget::RemoveFirstModule(bool stayPresent) {
  if (moduleCount == 0) return;
  // Copied before the removal, which overwrites entry 0 with the next module.
  leftNeighbourIndex = moduleIndices[0];
  leftNeighbour = modules[0];
  RemoveModuleAt(0);
  if (moduleCount == 0) present = stayPresent ? 1 : 0;
}

void OnaTarget::RemoveLastModule(bool stayPresent) {
  if (moduleCount == 0) return;
  rightNeighbourIndex = moduleIndices[moduleCount - 1];
  rightNeighbour = modules[moduleCount - 1];
  RemoveModuleAt(moduleCount - 1);
  if (moduleCount == 0) present = stayPresent ? 1 : 0;
}

void OnaTarget::SetLeftNeighbour(uint32_t index, TrackTopologyInterface& topology) {
  leftNeighbourIndex = index;
  leftNeighbour = topology.ModuleAt(index);
}

void OnaTarget::SetRightNeighbour(uint32_t index, TrackTopologyInterface& topology) {
  rightNeighbourIndex = index;
  rightNeighbour = topology.ModuleAt(index);
}

void OnaTarget::ResolveNeighbours(TrackTopologyInterface& topology) {
  SetLeftNeighbour(topology.PreviousModuleIndex(FirstModuleIndex()), topology);
  if (moduleCount > 0) SetRightNeighbour(topology.NextModuleIndex(LastModuleIndex()), topology);
}

void OnaTarget::SetTrackId(uint32_t id) {
  if (id == trackId) return;
  trackId = id;
  positionChange = 0.0f;
  positionChangeValid = 0;
}

void OnaTarget::UpdatePosition(float position) {
  // Taken before the old position is overwritten: 10.0 followed by 12.5 gives a change of 2.5.
  if (positionChangeValid) positionChange = position - trackPosition;
  trackPosition = position;
  positionChangeValid = 1;
}

}  // namespace QbIoKyr
