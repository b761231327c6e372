// The feed-forward extension stage of the group cycle and the mover-1
// detection it passes on to while a detection is requested: the open-loop
// variant, the identification's pulse force, the intake force and the
// outside feed-forward object. They run in the group's task; the extension
// object is the only outside call.
#pragma once

#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"

namespace QbIoKyr::MoverControllerCore {

// Answers 0, or the extension's code when it was called.
QbResult FeedForwardExtensionStage(FeedForwardStageState& state, MoverControlRecord& record,
                                   const FeedForwardParameterRecord& p);

// The detection of the mover's orientation (the push forward and back): the
// drive enabled in force mode, pushes by a ramped, filtered force, the
// movements compared. Results 1 running, 2 failed, 3 and 4 the two
// orientations, 0 when the request is withdrawn.
QbResult Mover1Detection(FeedForwardStageState& state, MoverControlRecord& record,
                         const FeedForwardParameterRecord& p);
// The steps from state 2 on.
QbResult Mover1DetectionStep(FeedForwardStageState& state, MoverControlRecord& record,
                             const FeedForwardParameterRecord& p);

}  // namespace QbIoKyr::MoverControllerCore
