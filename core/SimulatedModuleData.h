// What the simulation engine hands the processing core at the end of each
// of its steps, so that the simulated modules' data of kind 45 lands where
// the modules read it: the engine's data source, and the byte block the
// step produced. The simulation implements the source and the view; the
// core only copies.
//
// Declaration order is slot order (slot 0 first); no virtual destructor.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// The data kind whose values the simulation's step produces.
inline constexpr uint16_t kSimulatedDataKind = 45;

// A source's current information record; kind 2 is the one that gets the copy.
struct SimulatedDataInfo {
  uint32_t kind;
};

// The data that belongs to an information record, by data kind.
struct SimulatedDataView {
  virtual uint32_t GetKindSize(uint16_t kind) = 0;  // 0: bytes of the kind's data
  virtual uint8_t* GetKindData(uint16_t kind) = 0;  // 1: null without any
};

struct SimulatedDataSource {
  virtual const SimulatedDataInfo* GetCurrentInfo() = 0;                   // 0: null without one
  virtual SimulatedDataView* GetView(const SimulatedDataInfo* info) = 0;  // 1: null without one
};

// The engine's record of one step.
struct SimulatedDataCopy {
  SimulatedDataSource* source;
  const void* block;
  uint32_t length;
};

inline constexpr uint32_t kSimulatedDataCopyKind = 2;

// Copies the block over the view's data of kind 45 when the source's current
// record is of kind 2 and the view's size of that kind equals the block's
// length; otherwise nothing happens. A null record, source, view or block
// copies nothing. Runs in the master line's output call; allocates nothing.
void CopySimulatedModuleData(const SimulatedDataCopy* record);

}  // namespace QbIoKyr
