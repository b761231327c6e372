// The setpoint intake of the group cycle: takes the newest setpoint of a
// mover's ring, extrapolates it to the task time, and derives the targets,
// the mode of operation, the control-word edges and the fault status that
// the later stages use. Runs in the group's task on one mover's state and
// record; nothing here allocates, locks or waits.
#pragma once

#include <cstdint>

#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"

namespace QbIoKyr::MoverControllerCore {

// What the intake needs of the mover beyond its record.
struct IntakeMoverValues {
  double RatedForce;    // N (the drive link value B)
  double MaximumForce;  // N (the drive link value A)
};

// One intake step for the task time (ns); answers 0, or 0x98110706 when the
// mover is on no part (the steps after the extrapolation are skipped then).
QbResult TakeSetpoint(ControllerMoverState& state, uint64_t taskTime_ns, MoverControlRecord& record,
                      const GeneralParameterRecord& general, const IntakeMoverValues& mover);

}  // namespace QbIoKyr::MoverControllerCore
