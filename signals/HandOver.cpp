/*
 * Answers what a hand-over between adjacent modules asks: which module lies beside an index, where
 * one module's coordinates pass into the next's, and which table row belongs to a mover. Rows come
 * through one installed function pointer shared by the tasks; until it is set, no row is found.
 * Fit probes are filled from such a row.
 */
#include "signals/HandOver.h"

#include <atomic>

#include "core/MoverRecords.h"
#include "core/ServolinImages.h"
#include "signals/HallFitModel.h"

namespace QbIoKyr {

namespace {

// Written at module start and stop, read by the movers' tasks in OP only.
std::atomic<MoverRowLookup> g_moverRowLookup{nullptr};

Neighbour NeighbourAt(TrackTopologyInterface* topology, uint32_t index) {
  if (index >= topology->GetModuleCount()) return {index, nullptr};
  return {index, topology->ModuleAt(index)};
}

// The request history's entry four cycles before its last one.
const SetValueHistory::Entry& EntryFourBack(const SetValueHistory& history) {
  // Adding n before taking 4 keeps the unsigned index from wrapping below zero: with n at 16 and
  // writeIndex 2, (2 + 16 - 4) % 16 gives 14.
  constexpr uint32_t n = SetValueHistory::kEntryCount;
  return history.entries[(history.writeIndex % n + n - 4) % n];
}

}  // namespace

// Index 0 in the result without a topology can also be a real module's, so callers must test the
// module pointer.
Neighbour PreviousNeighbour(TrackTopologyInterface* topology, uint32_t index) {
  if (!topology) return {0, nullptr};
  return NeighbourAt(topology, topology->PreviousModuleIndex(index));
}

Neighbour NextNeighbour(TrackTopologyInterface* topology, uint32_t index) {
  if (!topology) return {0, nullptr};
  return NeighbourAt(topology, topology->NextModuleIndex(index));
}

double LowerHandOverPosition(IMotorModule* module) { return module->GetLowerMargin(); }

double UpperHandOverPosition(IMotorModule* module) { return module->GetLength() - module->GetUpperMargin(); }

double HallExtent(IMotorModule* module) { return module->GetLength() + module->GetColumn16() + module->GetOffset(); }

uint32_t EvaluationKindOf(IMotorModule* module) {
  ISensorEvaluation* evaluation = module ? module->GetEvaluation() : nullptr;
  return evaluation ? evaluation->GetKind() : 0;
}

void InstallMoverRowLookup(MoverRowLookup lookup) { g_moverRowLookup.store(lookup, std::memory_order_release); }

const MoverHandle* MoverRowOf(const MoverPositionState& state) {
  // Loaded once, so the pointer tested is the one called even if another is installed meanwhile.
  const MoverRowLookup lookup = g_moverRowLookup.load(std::memory_order_acquire);
  if (state.mover == 0 || !lookup) return nullptr;
  const MoverHandle* row = lookup(state.mover);
  return row && row->table && row->row < row->table->RowCount() ? row : nullptr;
}

// The position is left at 0.0 for the caller to set. Without a row, the motion values stay as the
// empty probe has them.
FitProbe FitProbe::FromMover(const MoverPositionState& state, PositionReading* pair, double shift) {
  FitProbe probe{};
  probe.reading = pair;
  probe.shift = shift;
  probe.position = 0.0;
  probe.mirrored = state.GetFlag();
  if (const MoverHandle* row = MoverRowOf(state)) {
    MoverTable& table = *row->table;
    const SetValueHistory::Entry& entry = EntryFourBack(*table.SecondPositionState(*row));
    // Offset and load come from the same older history entry, while the speed below is the current
    // output.
    probe.offset = entry.positionError;
    probe.load = entry.setCurrent;
    probe.speed = table.ServolinOutput(*row)->SetVelocity;
    probe.reversed = (*table.Flags(*row) & MoverFlags::Mover1) ? 1 : 0;
  }
  return probe;
}

}  // namespace QbIoKyr
