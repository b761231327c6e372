// The per-mover working data of a controller group: the MoverControlRecord
// through which every control stage communicates, the ControllerMoverState
// that the mover's controller owns (setpoint and actual-value rings, intake
// and switch state), the 96-byte output row, and the stage states of the
// encoder, position, velocity and feed-forward stages.
//
// All of it lives in the group's arena, sized at PREOP->SAFEOP and
// initialised by ControllerGroup::Configure; the stages run on it in the
// group's task. The ring counters are the only fields written from other
// contexts (the motion-control object's task), always atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/ServolinImages.h"
#include "movercontrol/AtomicSlot.h"
#include "movercontrol/DiscreteFilter.h"
#include "movercontrol/ParameterRecords.h"
#include "qb/QbMotion.h"

namespace QbIoKyr {
struct ProcessingUnitAccess;
namespace Core {
class MoverBase;
}  // namespace Core
}  // namespace QbIoKyr

namespace QbIoKyr::MoverControllerCore {

// Event codes the stages set in MoverControlRecord::EventCode.
namespace MoverControllerEventCode {
inline constexpr uint16_t DetectionAborted = 0x1002;
inline constexpr uint16_t DetectionNotEnabled = 0x1003;
inline constexpr uint16_t DetectionNoOppositeMovement = 0x1005;
inline constexpr uint16_t DetectionPushTimeout = 0x1006;
inline constexpr uint16_t DetectionStandstillTimeout = 0x1007;
inline constexpr uint16_t EmergencyVelocityDeviation = 0x1101;
inline constexpr uint16_t EmergencyTimeout = 0x1102;
inline constexpr uint16_t CommutationError = 0x1201;
}  // namespace MoverControllerEventCode

struct MoverControlRecord {
  ServolinInput Input;    // copied in at the start of the cycle
  ServolinOutput Output;  // written by the output stage, copied back at the end
  double TargetPosition;
  double TargetVelocity;
  double TargetAcceleration;
  double TargetJerk;
  double LastTargetPosition;
  double LastTargetVelocity;
  double LastTargetAcceleration;
  double LastTargetJerk;
  uint64_t TaskTime;
  double NormalGainWeight;
  double StandstillGainWeight;
  double FilteredPosition;
  double FilteredVelocity;
  double EncoderPosition;
  double LastEncoderPosition;
  double LastTrackPosition;
  double LastFilteredPosition;
  double ActualPosition;
  double ActualVelocity;
  double VelocityError;
  double ActualAcceleration;
  double LastSetCurrent;
  double ForceCommand;
  double LastForceCommand;
  double TrackLength;
  double LastPartLength;
  double PartLength;
  double HalfPartLength;
  double IntakeForce;
  double PulseForce;
  double ForceLimit;
  double LastForceLimit;
  double CommutationPosition;
  double VelocityCommand;
  std::atomic<double> PositionError;  // read by other tasks (the controller's GetPositionError)
  double LastPositionError;
  double SwitchWeight;
  uint32_t ParameterSetIndex;
  uint32_t PreviousParameterSetIndex;
  uint16_t StatusWord;
  uint16_t ControlWord;
  uint16_t LastControlWord;
  uint16_t OperationMode;
  uint16_t Mover1DetectionResult;
  uint16_t EventCode;
  uint16_t Status2;
  uint16_t LastStatus2;
  uint8_t EnableEdge;
  uint8_t TrackClosed;
  uint8_t SwitchOnEdge;
  uint8_t ModeChanged;
  uint8_t EventPending;
  uint8_t Mover1DetectionReport;
  uint8_t SetSwitchActive;
  uint8_t ForceLimitActive;
};
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(sizeof(ServolinInput) + sizeof(ServolinOutput) == 200);
static_assert(offsetof(MoverControlRecord, Output) == 104);
static_assert(offsetof(MoverControlRecord, TargetPosition) == 200);
static_assert(offsetof(MoverControlRecord, ParameterSetIndex) == 200 + 37 * 8);
static_assert(sizeof(MoverControlRecord) == 200 + 37 * 8 + 8 + 16 + 8);

// One setpoint of a ring (fields a form does not carry keep what the slot
// held). The sample period and the cubic coefficients travel with the entry
// they were computed for, so the intake never pairs an entry with another
// sample's coefficients; Sequence is the write count that published it.
struct SetpointEntry {
  uint32_t TimeStamp;  // ns, wrapping
  uint32_t PartKey;
  double Position;
  double Velocity;
  double Acceleration;
  double SetpointForce;
  double Jerk;
  uint16_t ControlWord;
  uint16_t RequestedMode;
  uint32_t Sequence;
  double SamplePeriod;  // s, to the entry before; 0 until measured
  uint32_t CubicCoefficientsValid;
  double JerkSixth;
  double HalfAcceleration;
  double HalfJerk;
  double CubicJerk;
};
static_assert(offsetof(SetpointEntry, Sequence) == 52);

struct ActualEntry {
  uint32_t TimeStamp;
  uint32_t StatusWord;
  double Position;  // FilteredPosition
  double Velocity;  // FilteredVelocity
  double PositionError;
  double Current;
};
static_assert(sizeof(ActualEntry) == 40);

struct ActualEntryExtended {
  uint32_t TimeStamp;
  double Position;  // EncoderPosition
  double Velocity;  // FilteredVelocity
  double PositionError;
  double Zero;
  uint32_t PartObjectId;
  uint16_t OperationMode;
  uint16_t StatusWord;
};
static_assert(sizeof(ActualEntryExtended) == 48);

// Four u32 offsets in ns (controller parameter 0x5100001).
struct TimeBase {
  uint32_t SetpointWriteOffset;
  uint32_t ActualReadOffset;
  uint32_t SetpointReadOffset;
  uint32_t ActualWriteOffset;
};
static_assert(sizeof(TimeBase) == 16);

// The identification object's per-cycle step inside the standstill blend.
class PulseHook {
 public:
  virtual void PulseStep(MoverControlRecord& record) = 0;

 protected:
  ~PulseHook() = default;
};

struct ControllerMoverState {
  ProcessingUnitAccess* UnitAccess;  // set entering OP, null outside OP
  Core::MoverBase* Mover;
  ServolinInput* InputImage;
  ServolinOutput* OutputImage;
  IBodeData* TestSink;
  std::atomic<PulseHook*> Hook;  // the pulse hook, set from the configuration context
  SwitchRamp SetSwitchRamp;
  TimeBase Time;
  // Written by the sender's task (setpoints) or the group's (actual values),
  // read by the other: slots of atomic words, published by the counters.
  AtomicSlot<SetpointEntry> SetpointRing[4];
  AtomicSlot<ActualEntry> ActualRing[4];
  AtomicSlot<ActualEntryExtended> ActualRingExtended[4];
  std::atomic<uint32_t> SetpointRingCounter;
  std::atomic<uint32_t> ActualRingCounter;
  std::atomic<uint32_t> ActualRingExtendedCounter;
  SetpointEntry CurrentSetpoint;
  uint32_t CubicCoefficientsValid;
  double JerkSixth;
  double HalfAcceleration;
  double HalfJerk;
  double Jerk;
  double LastInputPosition;
  uint16_t LastInputControlWord;
  double LastModuloLength;
  double AccumulatedPosition;
  double PositionStep;
  std::atomic<uint32_t> InterpolatorType;  // set by the cycle, read by the writers
  std::atomic<uint8_t> ExtendedFormat;
  // FilteredPosition as the last cycle left it, for a writer that starts the
  // setpoint at the actual position.
  std::atomic<double> SetpointStartPosition;
  // The sender's context only: the newest setpoint's stamp and
  // acceleration, which the next one's period and coefficients start from.
  bool SetpointCommanding;
  uint32_t LastSetpointTime;
  double LastSetpointAcceleration;
  double SamplePeriod;
  double PreviousPartLength;
  double EmergencyStep;
  double EmergencyCycles;
  double StandstillWeight;
  std::atomic<double> CoupledSign;
  std::atomic<double> SwitchTime;
  double CoupledForce;
  uint64_t StandstillCounter;
  uint64_t LastRequestedMode;
  uint32_t ActiveControlAreaId;
  std::atomic<uint16_t> AreaSelectionOff;
  uint16_t CoupledMasterSlot;
  std::atomic<uint16_t> RequestedParameterSetIndex;
  std::atomic<uint16_t> DefaultParameterSetIndex;
  std::atomic<uint16_t> AreaSetIndex;
  uint8_t ShutdownEdge;
  uint8_t Coupled;
  std::atomic<uint8_t> TestActive;
  // Stage set-ups the next cycle runs before it takes the records
  // (StageSetup bits), set from the configuration context.
  std::atomic<uint8_t> StageSetupRequest;
};

// What ControllerMoverState::StageSetupRequest asks of the next cycle.
namespace StageSetup {
inline constexpr uint8_t Encoder = 0x1;   // SelectIncrementOperation
inline constexpr uint8_t Position = 0x2;  // SetupPositionStage
inline constexpr uint8_t Both = Encoder | Position;
}  // namespace StageSetup

struct ControllerOutputRow {
  double FilteredPosition;
  double FilteredVelocity;
  double EncoderPosition;
  double PositionError;
  double VelocityError;
  double TargetPosition;
  double TargetVelocity;
  double TargetAcceleration;
  double TargetJerk;
  double SetCurrent;
  double CoupledForce;
  uint16_t ControlWord;
  uint16_t StatusWord;
  uint8_t Padding[4];
};
static_assert(sizeof(ControllerOutputRow) == 96);
static_assert(offsetof(ControllerOutputRow, ControlWord) == 88);

// --- stage states --------------------------------------------------------------------

struct EncoderStageState;
// How the encoder stage forms the position increment of a cycle.
using IncrementOperation = QbResult (*)(EncoderStageState& state, MoverControlRecord& record,
                                        const EncoderParameterRecord& parameters);

struct EncoderStageState {
  DiscreteFilter VelocityFilterState;
  DiscreteFilter PositionFilterState;
  DiscreteFilter VelocityFilter2State;
  DiscreteFilter ForceFilterState;
  DiscreteFilter ForceGainFilterState;
  IncrementOperation Increment = nullptr;
  double ForceGain = 0.0;
  double PositionIncrement = 0.0;
  double RawVelocity = 0.0;
  double ObserverForce = 0.0;
  double FilteredObserverForce = 0.0;
  double ForceDeviation = 0.0;
  double ForceCorrection = 0.0;
  double ObserverError = 0.0;
  double ObserverVelocity = 0.0;
  double ObserverPosition = 0.0;
  double ObserverAccelerationStep = 0.0;
  std::atomic<double> ExtensionPosition{0.0};  // read by the controller's parameter 0x308040B
  uint32_t MoverObjectId = 0;
  uint32_t CommutationErrorCount = 0;
};

class StandstillController {
 public:
  StandstillController() {
    BlendRamp.SetTimeConstant(0.05);
    AccelerationRamp.SetTimeConstant(0.05);
  }
  virtual ~StandstillController() = default;

  DiscreteFilter ErrorFilterState;
  FilterCoefficients ErrorFilter = PassThroughFilter();
  SwitchRamp BlendRamp;
  SwitchRamp AccelerationRamp;
  double FilteredError = 0.0;
  double Output = 0.0;
  double DerivativeTerm = 330.0;
  double ProportionalTerm = 0.0;
  double AccelerationWeight = 1.0;
  double FilterBlend = 0.0;
  double LastFilteredError = 0.0;
};

class PositionStageState {
 public:
  virtual ~PositionStageState() = default;

  double PositionOutput = 0.0;
  double PositionIntegral = 0.0;
  double LimitedPositionError = 0.0;
  uint8_t IntegratorActive = 0;
  StandstillController Standstill;
  DiscreteFilter LoopFilterState;
  double AccelerationError = 0.0;
  uint32_t StandstillPhase = 0;  // 0 normal, 1 hand-over, 2 standstill control
};

struct VelocityStageState {
  double Integral = 0.0;
  double LastVelocityError = 0.0;
  double DerivativeTerm = 0.0;
  double IntegratorInputLimit = 0.0;
  double IntegralLimit = 0.0;
};

struct FeedForwardStageState {
  DiscreteFilter DetectionFilterState;
  DiscreteFilter CommutationFilterState;
  double DetectionForceRamp = 0.0;
  double DetectionForce = 0.0;
  double DetectionMovementForward = 0.0;
  double DetectionMovementBackward = 0.0;
  double DetectionStartPosition = 0.0;
  double FrictionForce = 0.0;
  double CommutationTrack = 0.0;
  double OpenLoopPosition = 0.0;
  double OpenLoopForce = 0.0;  // no stage writes it
  double PhaseAdvance = 0.0;
  double ExtensionForce = 0.0;
  uint32_t DetectionStandstillCount = 0;
  uint32_t DetectionCycleCount = 0;
  uint32_t DetectionState = 0;  // 0 idle, 1 enabling, 2-9 steps, 10 finished
  uint32_t MoverObjectId = 0;
  uint16_t SavedOperationMode = 0;
  std::atomic<uint8_t> PulseActive{0};  // set by the identification while its pulse runs
};

// Construct the records and states in place (the group's zeroed arena) with
// their initial contents: a record all zero except ForceLimit 100.0; a mover
// state zero except its switch ramp (the ramp's defaults) and
// InterpolatorType 2; the stage states as their types construct them.
MoverControlRecord* ConstructControlRecord(void* at);
ControllerMoverState* ConstructMoverState(void* at);

}  // namespace QbIoKyr::MoverControllerCore
