// Stages of the group cycle around the loops, each over one mover's state,
// record and parameter record: the standstill blend with the emergency stop,
// the feed-forward and the free filter stage. They run in the group's task;
// nothing here allocates, locks or waits.
#pragma once

#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"

namespace QbIoKyr::MoverControllerCore {

// The weights of the normal and standstill gains by the target velocity's
// standstill (|v| <= 0.01) and the general record's mode and counts; runs
// the emergency stop first when it is enabled and the pulse hook last.
QbResult StandstillBlend(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g);

// A jerk-limited stop of the setpoint while a shutdown edge or an event code
// is present; 0x1101 for a velocity deviation above 250, 0x1102 after the
// timeout.
QbResult EmergencyStop(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g);

// Acceleration feed-forward, friction offset and compensation. In the force
// modes (10, 11) the force command is set for every type: the acceleration
// product for types 1 and 3, 0 for the others (a force mode without
// acceleration feed-forward would otherwise filter last cycle's force and
// add the intake force again every cycle).
QbResult FeedForwardStage(FeedForwardStageState& state, MoverControlRecord& record,
                          const FeedForwardParameterRecord& p);

// One free filter on the force command; reset on an enable or switch-on edge.
QbResult FilterStage(DiscreteFilter& filter, MoverControlRecord& record, const FilterParameterRecord& p);

}  // namespace QbIoKyr::MoverControllerCore
