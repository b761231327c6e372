// The processing core's view of a track's topology (the flattened module
// list of one track).
//
// The track model's topology implements it; the object registry files
// topologies by track id under it, the mover table keeps it in each mover's
// row, and the module hand-over walks neighbours through it. Slot order is
// declaration order; no virtual destructor (a topology lives and dies with
// its track).
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct IMotorModule;

struct TrackTopologyView {
  virtual uint32_t GetTrackId() = 0;  // 0: object id of the owning track
  // What the processing unit's track summary reports: the offset and the
  // polarity (stored, not interpreted), the length and the closed flag.
  virtual double GetOffset() = 0;     // 1
  virtual double GetLength() = 0;     // 2
  virtual uint32_t GetPolarity() = 0; // 3
  virtual bool IsClosed() = 0;        // 4
  // Start-up only: room for capacity detection candidates (entries kept) and
  // the value the detection works with.
  virtual void ReserveDetectionCandidates(uint32_t capacity, uint32_t value) = 0;  // 5
  virtual uint32_t GetModuleCount() = 0;                 // 6
  virtual IMotorModule* ModuleAt(uint32_t index) = 0;    // 7: null at or past the count
  // The neighbours' indices with wrap on a closed track; the module count
  // where there is none.
  virtual uint32_t PreviousModuleIndex(uint32_t index) = 0;  // 8
  virtual uint32_t NextModuleIndex(uint32_t index) = 0;      // 9
};

}  // namespace QbIoKyr
