// The cascade of the mover controller, each stage over one mover's stage
// state, control record and parameter record: the encoder stage (actual
// position, filtered position, velocity, acceleration, commutation-error
// supervision), the position stage with the standstill controller, and the
// velocity stage with its blended normal and standstill gains. They run in
// the group's task; nothing here allocates, locks or waits. The encoder
// extension is the only outside call.
#pragma once

#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"

namespace QbIoKyr::MoverControllerCore {

// The encoder stage; answers 0 or the answer of the increment operation.
QbResult EncoderStage(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p);

// The increment operation for the record's position feedback mode: 0 and 2
// FirstTrackIncrement, 1 RawIncrement, 4 FirstCentredIncrement, others none.
void SelectIncrementOperation(EncoderStageState& state, const EncoderParameterRecord& p);

// The increment operations; each first one hands over to RawIncrement.
QbResult RawIncrement(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p);
QbResult FirstTrackIncrement(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p);
QbResult FirstCentredIncrement(EncoderStageState& state, MoverControlRecord& record,
                               const EncoderParameterRecord& p);
// The mover was placed anew: restart the positions from the sensed one.
QbResult ResetPosition(EncoderStageState& state, MoverControlRecord& record, const EncoderParameterRecord& p);

QbResult PositionStage(PositionStageState& state, MoverControlRecord& record, const PositionParameterRecord& p);
// After a new position record: integrator and standstill controller by the
// control type (type 4 keeps its standstill filter and values).
void SetupPositionStage(PositionStageState& state, const PositionParameterRecord& p);

// Position controller (P with standstill blend, integrator limited to +-25).
double PositionControl(PositionStageState& state, const MoverControlRecord& record, double error,
                       const PositionParameterRecord& p);
// One step of the incremental standstill controller; answers its output.
double StandstillStep(StandstillController& s, double error, double accelerationError,
                      const PositionParameterRecord& p);
void ResetStandstillController(StandstillController& s);
void ClearStandstillController(StandstillController& s);
void DesignStandstillFilter(StandstillController& s, const PositionParameterRecord& p);
void ResetPositionIntegrator(PositionStageState& state);

QbResult VelocityStage(VelocityStageState& state, MoverControlRecord& record, const VelocityParameterRecord& p);

}  // namespace QbIoKyr::MoverControllerCore
