/*
 * Builds control records and mover states in memory the caller supplies, zeroing each object first
 * so the few non-zero start values survive.
 */
#include "movercontrol/ControllerRecords.h"

#include <new>

namespace QbIoKyr::MoverControllerCore {

MoverControlRecord* ConstructControlRecord(void* at) {
  auto* record = ::new (at) MoverControlRecord{};
  record->ForceLimit = 100.0;
  return record;
}

ControllerMoverState* ConstructMoverState(void* at) {
  auto* state = ::new (at) ControllerMoverState{};
  ::new (&state->SetSwitchRamp) SwitchRamp();
  state->InterpolatorType = 2;
  return state;
}

}  // namespace QbIoKyr::MoverControllerCore
