// Records of a mover's place on a track, kept in its MoverTable row and
// filled by the track topology, the module hand-over and mover detection.
//
// They are plain layouts: the module side, the movers, the Ona code and the
// dump writer all read them field by field, so order, widths and the values
// a new record carries are fixed (checked below). Only MoverPositionState
// has operations of its own, the few steps every writer of a state shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

// The part a position lies on; built by the part and copied whole into
// segments, position states and Ona targets.
struct PartInfo {
  uint8_t isClosed = 0;
  uint32_t partObjectId = 0;
  double partLength = 0.0;
};
static_assert(sizeof(PartInfo) == 16);
static_assert(offsetof(PartInfo, partObjectId) == 4 && offsetof(PartInfo, partLength) == 8);

// A module of a track with its two neighbours. A new record names no module
// and carries all bits set in its index words, which is also what a mover row
// holds before the mover is linked to a module.
struct ModuleNeighbourhood {
  IMotorModule* module = nullptr;          // the module at the index
  IMotorModule* previousModule = nullptr;  // null when its index is not below the module count
  IMotorModule* nextModule = nullptr;
  // Spare for the mover: the neighbour module it reaches into, and a module
  // whose drive fault it remembers.
  IMotorModule* reachedModule = nullptr;
  IMotorModule* faultyModule = nullptr;
  uint32_t rowIndex = 0xFFFFFFFF;  // the mover's row once the mover is linked
  uint32_t index = 0xFFFFFFFF;
  uint32_t previousIndex = 0xFFFFFFFF;
  uint32_t nextIndex = 0xFFFFFFFF;
  uint32_t spareIndex = 0xFFFFFFFF;
  uint32_t reserved = 0;
};
static_assert(sizeof(ModuleNeighbourhood) == 64);
static_assert(offsetof(ModuleNeighbourhood, reachedModule) == 24);
static_assert(offsetof(ModuleNeighbourhood, rowIndex) == 40);
static_assert(offsetof(ModuleNeighbourhood, nextIndex) == 52);
static_assert(offsetof(ModuleNeighbourhood, spareIndex) == 56);

// The position of one mover on one track. A new state is zero but for the
// two module-side values (-1.0) and the module-side count (1).
struct MoverPositionState {
  PositionReading current{};            // on the current module
  PositionReading neighbour{};          // on the neighbour module that also sees the mover
  PositionReading currentHandOver{};    // the current reading as the hand-over handles it
  PositionReading neighbourHandOver{};
  double moduleValueA = -1.0;  // written by the module side
  double moduleValueB = -1.0;
  double positionChange = 0.0;  // track position minus the previous track position
  double partPosition = 0.0;    // within the part of the module at partModuleIndex
  double jitter = 0.0;          // kept by mover detection for the next cycle
  double trackPosition = 0.0;
  uint32_t trackId = 0;
  uint64_t mover = 0;  // the mover placed with this state (its address), 0 until placed
  PartInfo partInfo;   // part of the module at partModuleIndex
  uint32_t currentModuleIndex = 0;
  uint32_t neighbourModuleIndex = 0;
  uint32_t partModuleIndex = 0;
  uint32_t moduleSideWord = 0;
  uint32_t moduleSideCount = 1;
  uint8_t valid = 0;            // committed and inside the track
  uint8_t handOverPending = 0;  // both readings present, to be blended
  uint8_t changeValid = 0;      // positionChange holds a real difference
  uint8_t flag = 0;             // the module side's own

  void SetFlag(uint8_t value) { flag = value; }
  uint8_t GetFlag() const { return flag; }

  // A new track invalidates the change: positions of two tracks do not
  // subtract.
  void SetTrackId(uint32_t id) {
    if (id == trackId) return;
    trackId = id;
    positionChange = 0.0;
    changeValid = 0;
  }

  // The first position after the change was invalidated only sets the
  // reference; later ones also yield the change.
  void UpdatePosition(double position) {
    if (changeValid) positionChange = position - trackPosition;
    trackPosition = position;
    changeValid = 1;
  }

  // The neighbour module's reading becomes the current one.
  void CommitStep() {
    current = neighbour;
    currentHandOver = neighbourHandOver;
    currentModuleIndex = neighbourModuleIndex;
    valid = 1;
  }
};
static_assert(sizeof(MoverPositionState) == 168);
static_assert(offsetof(MoverPositionState, moduleValueA) == 64);
static_assert(offsetof(MoverPositionState, trackPosition) == 104);
static_assert(offsetof(MoverPositionState, trackId) == 112);
static_assert(offsetof(MoverPositionState, mover) == 120);
static_assert(offsetof(MoverPositionState, partInfo) == 128);
static_assert(offsetof(MoverPositionState, currentModuleIndex) == 144);
static_assert(offsetof(MoverPositionState, moduleSideCount) == 160);
static_assert(offsetof(MoverPositionState, valid) == 164);
static_assert(offsetof(MoverPositionState, flag) == 167);

}  // namespace QbIoKyr
