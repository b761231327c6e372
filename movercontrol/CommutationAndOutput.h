// The last two stages of the group cycle on one mover: the commutation
// position and the output (force limit, output copy, set current with its
// rate limit, actual values, the test sink's report, end-of-cycle copies).
// They run in the group's task; nothing here allocates, locks or waits.
#pragma once

#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"

namespace QbIoKyr::MoverControllerCore {

QbResult CommutationStage(FeedForwardStageState& state, MoverControlRecord& record,
                          const FeedForwardParameterRecord& p);

// What the output needs of the mover: its force constant (N/A) and rated
// force (N).
struct OutputMoverValues {
  double ForceConstant;
  double RatedForce;
};

QbResult OutputStage(ControllerMoverState& state, MoverControlRecord& record, const GeneralParameterRecord& g,
                     const OutputMoverValues& mover);

}  // namespace QbIoKyr::MoverControllerCore
