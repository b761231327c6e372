// The target of a mover on the newer module generation: the modules it
// covers (its active modules, consecutive on the track and wrapping on a
// closed one), the modules just outside them, and its position on the
// track and on its part.
//
// One record per such mover, held by the newer generation's mover system.
// It stands here because the track topology and the mover base work on it
// too. The layout is read field by field by the mover system and the dump
// writer, so order and widths are fixed (checked below); the operations on
// a target belong to the code that keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/TrackRecords.h"

namespace QbIoKyr {

struct IMotorModule;

namespace Core {
class MoverBase;
class Part;
}  // namespace Core

struct OnaTarget {
  static constexpr uint32_t kMaxModules = 7;
  // The largest f32: a module position that has no reading yet.
  static constexpr float kNoReading = 3.4028235e38f;

  struct ModulePosition {
    float converted = kNoReading;  // the position on the module as converted
    float reading = 0.0f;          // the module's reading; kNoReading until it has one
    float third = 0.0f;
  };

  uint8_t moduleCount = 0;  // active modules, 0 to kMaxModules
  uint8_t present = 0;      // on the track; 0 makes the mover lost
  uint8_t positionChangeValid = 0;
  float partPosition = 0.0f;
  float trackPosition = 0.0f;
  float positionChange = 0.0f;
  float lastJitter = 0.0f;
  uint32_t trackId = 0;
  // Topology indices of the modules just outside the active ones:
  // 0xFFFFFFFF when cleared, the module count where the track has none.
  uint32_t leftNeighbourIndex = 0xFFFFFFFF;
  uint32_t rightNeighbourIndex = 0xFFFFFFFF;
  IMotorModule* leftNeighbour = nullptr;
  IMotorModule* rightNeighbour = nullptr;
  Core::MoverBase* mover = nullptr;  // the owning mover, set when it is placed
  Core::Part* part = nullptr;        // part of the module holding the track position
  PartInfo partInfo;
  uint32_t moduleIndices[kMaxModules] = {};
  IMotorModule* modules[kMaxModules] = {};
  ModulePosition modulePositions[kMaxModules] = {};
};

static_assert(offsetof(OnaTarget, partPosition) == 4);
static_assert(offsetof(OnaTarget, trackPosition) == 8);
static_assert(offsetof(OnaTarget, trackId) == 20);
static_assert(offsetof(OnaTarget, leftNeighbour) == 32);
static_assert(offsetof(OnaTarget, mover) == 48);
static_assert(offsetof(OnaTarget, partInfo) == 64);
static_assert(offsetof(OnaTarget, moduleIndices) == 80);
static_assert(offsetof(OnaTarget, modules) == 112);
static_assert(offsetof(OnaTarget, modulePositions) == 168);
static_assert(sizeof(OnaTarget::ModulePosition) == 12);

}  // namespace QbIoKyr
