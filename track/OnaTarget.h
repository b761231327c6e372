// The target of a mover on the newer module generation: the modules it
// covers (its active modules, consecutive on the track and wrapping on a
// closed one), the modules just outside them, and its position on the
// track and on its part.
//
// One record per such mover, held by the newer generation's mover system.
// It stands here because the track topology and the mover base work on it
// too. The layout is read field by field by the mover system and the dump
// writer, so order and widths are fixed (checked below).
//
// The operations keep the active modules consecutive and the neighbours
// just outside them; they take the topology through the core's view
// (ModuleAt, PreviousModuleIndex, NextModuleIndex and the track id). A
// target never holds more than kMaxModules modules: an insertion into a full
// target, at a position above 6 or beyond the count, is ignored. They run in
// the mover system's cycle and allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/TrackRecords.h"


namespace QbIoKyr {

struct IMotorModule;
struct TrackTopologyInterface;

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

  // No active module, both neighbours none (0xFFFFFFFF, null); the flags
  // and the positions stay as they are.
  void Clear();
  // Module i with position p becomes the only active module, its topology
  // neighbours the neighbours; the target takes the track id and is present.
  void ResetToModule(uint32_t index, float position, TrackTopologyInterface& topology);
  // Entry k := {index, module, p, no reading, 0}, the entries from k on
  // moved up by one; only for k below 7, not above the count, with room.
  void InsertModule(IMotorModule* module, uint32_t index, uint32_t k, float position);
  // The left (right) neighbour becomes the first (last) active module with
  // position p, and its own left (right) neighbour the new neighbour. An
  // empty target becomes present.
  void PrependLeftNeighbour(TrackTopologyInterface& topology, float position);
  void AppendRightNeighbour(TrackTopologyInterface& topology, float position);
  // For k below the count: the entries after k move down by one.
  void RemoveModuleAt(uint32_t k);
  // The first (last) active module becomes the left (right) neighbour and
  // leaves the target; a target left empty is present only with the flag.
  void RemoveFirstModule(bool stayPresent);
  void RemoveLastModule(bool stayPresent);
  void SetLeftNeighbour(uint32_t index, TrackTopologyInterface& topology);
  void SetRightNeighbour(uint32_t index, TrackTopologyInterface& topology);
  // The neighbours of the first and (with at least one module) the last
  // active module by the topology.
  void ResolveNeighbours(TrackTopologyInterface& topology);
  // Of entry 0 (whatever it holds when empty).
  IMotorModule* FirstModule() const { return modules[0]; }
  uint32_t FirstModuleIndex() const { return moduleIndices[0]; }
  // Of the last entry: null and 0xFFFFFFFF when empty.
  IMotorModule* LastModule() const { return moduleCount ? modules[moduleCount - 1] : nullptr; }
  uint32_t LastModuleIndex() const { return moduleCount ? moduleIndices[moduleCount - 1] : 0xFFFFFFFF; }
  // A new id clears the position change and its validity.
  void SetTrackId(uint32_t id);
  // The first position after a new track only sets it; later ones also
  // keep the change from the previous one.
  void UpdatePosition(float trackPosition);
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
