// The standard family's mover hand-over.
#include "core/ModuleTable.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HandOver.h"
#include "signals/SensorStep.h"

namespace QbIoKyr {

// Refines the rough position in currentHandOver in place, then compares it with the two hand-over
// limits. The code is set by position alone, even where no neighbour exists; the neighbour index
// then keeps its old value.
void EncoderEvaluation::HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) {
  if (!module || !state) return;
  PositionReading& own = state->currentHandOver;
  if (!EvaluatePosition(&own)) {
    state->valid = 0;
    return;
  }
  TrackTopologyInterface* view = topology;
  const double p = own.position;
  uint32_t code = kHandOverOnModule;
  if (p < LowerHandOverPosition(module)) {
    code = kHandOverBelow;
    const Neighbour previous = PreviousNeighbour(view, state->currentModuleIndex);
    if (previous.module) {
      state->neighbourModuleIndex = previous.index;
      // Positions count from each module's own start: 5 mm here is 245 mm on a previous module 240
      // mm long.
      previous.module->HandInMover(p + previous.module->GetLength(), state);
    }
  } else if (p > UpperHandOverPosition(module)) {
    code = kHandOverAbove;
    const Neighbour next = NextNeighbour(view, state->currentModuleIndex);
    if (next.module) {
      state->neighbourModuleIndex = next.index;
      // Going up, this module's own length is taken off: 238 mm of 240 becomes -2 mm on the next.
      next.module->HandInMover(p - module->GetLength(), state);
    }
  }
  const bool scaled = ModuleStatusWordOf(module) & ModuleStatus::ScoreScaling;
  state->moduleValueA = scaled ? ScaledScore(own) : own.score;
  state->moduleSideCount = code;
}

void EncoderEvaluation::EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) {
  if (!state) return;
  PositionReading& neighbour = state->neighbourHandOver;
  if (EvaluatePosition(&neighbour)) {
    state->handOverPending = 1;
  } else {
    neighbour = {0.0, 0.0};
  }
  // With scaling on, moduleValueB is left untouched here.
  if (!(ModuleStatusWordOf(module) & ModuleStatus::ScoreScaling)) state->moduleValueB = neighbour.score;
}

}  // namespace QbIoKyr
