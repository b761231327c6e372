// The runtime class "QbServolin!CQbSvFeedForward": the drive's feed-forward (place 5).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// Last module of the drive's control chain. It finishes the current command
// and the commutation position the drive writes to the mover's output image:
// acceleration and velocity feed-forward and friction compensation, the
// telegram's additive or replacing current, an open-loop move with a fixed
// current, the filtered and advanced commutation position, a commutation
// shift with a stepped current boost while decelerating, and the limits of
// the current command (telegram limit, rate of change, weighted maximum).
// It also hosts the mover-1 detection: on request of QbIoKyr (bit 1 of
// status word 2) it takes over the enable sequence, drives one positive and
// one negative current ramp and reports in which direction the mover moved.
//
// The maths are free functions over plain records (parameters, settings,
// state, the drive data block). The object keeps the parameters as written
// and the derived settings as relaxed words, so a derivation in the
// configuration context may run beside the cycle; the cycle takes one copy
// of the settings per step. The commutation filter state, the open-loop
// position and the detection's state are the cycle's alone. Nothing here
// allocates or locks in the cycle.
#pragma once

#include <cstdint>

#include "drive/RelaxedValue.h"
#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvFeedForward = QbMakeGuid("{68AA515C-6BA6-4D3E-86A0-1A3EB553CF37}");

namespace QbIoKyr {

inline constexpr uint32_t kPidFeedForwardGroup = 0x0510010Cu;
inline constexpr uint32_t kPidAreaCurrentLimit = 0x0510010Fu;
inline constexpr uint32_t kPidFeedForwardType = 0x05100132u;
inline constexpr uint32_t kPidKpAccFFT = 0x05100133u;
inline constexpr uint32_t kPidKpVeloFFT = 0x05100134u;
inline constexpr uint32_t kPidOpenLoopMoveCurrent = 0x05100135u;
inline constexpr uint32_t kPidPhaseAngleAdvance = 0x05100136u;
inline constexpr uint32_t kPidPhaseAdvanceVelocity = 0x05100137u;
inline constexpr uint32_t kPidCommutationFilter = 0x05100138u;
inline constexpr uint32_t kPidKpAccFFTArea = 0x0510014Cu;
inline constexpr uint32_t kPidFrictionCompensation = 0x0510014Du;
inline constexpr uint32_t kPidFrictionCompensationArea = 0x0510014Eu;
inline constexpr uint32_t kPidDiDtPositionMode = 0x0510014Fu;
inline constexpr uint32_t kPidDecelerationShift = 0x0510015Bu;
inline constexpr uint32_t kPidFeedForwardAfterLimits = 0x05100160u;

inline constexpr uint32_t kPidMover1MinMovement = 0x05100150u;
inline constexpr uint32_t kPidMover1CurrentRamp = 0x05100151u;
inline constexpr uint32_t kPidMover1MaxCurrent = 0x05100152u;
inline constexpr uint32_t kPidMover1StandstillVelocity = 0x05100153u;
inline constexpr uint32_t kPidMover1StandstillTime = 0x05100154u;
inline constexpr uint32_t kPidMover1Timeout = 0x05100155u;
inline constexpr uint32_t kPidMover1Filter = 0x05100156u;
inline constexpr uint32_t kPidMover1Result = 0x05100157u;
inline constexpr uint32_t kPidMover1ReportSuccess = 0x05100159u;

// Status bit of the drive data block set by every limit that cuts the current command.
inline constexpr uint32_t kStatusCurrentLimited = 0x800;
// Bit of status word 2 with which QbIoKyr asks for the mover-1 detection.
inline constexpr uint32_t kStatus2Mover1Request = 0x2;
// Bit of the error flags the detection sets on a failure.
inline constexpr uint32_t kErrorFlagMover1 = 0x4;

// Events of the mover-1 detection; the drive's name is the only argument.
inline constexpr uint32_t kEventMover1Found = 4;
inline constexpr uint32_t kEventMover1AlreadyEnabled = 5015;
inline constexpr uint32_t kEventMover1NotEnabled = 5016;
inline constexpr uint32_t kEventMover1Inconsistent = 5017;
inline constexpr uint32_t kEventMover1Timeout = 5018;
inline constexpr uint32_t kEventMover1TimeoutEnabling = 5019;
inline constexpr uint32_t kEventMover1TimeoutStandstill = 5020;
inline constexpr uint32_t kEventMover1TimeoutPulse = 5021;

// The group 0x510010C.
struct FeedForwardGroup {
  uint32_t Type;
  uint32_t Padding;
  double KpAccFFT;
  double KpVeloFFT;
  double Spare[3];  // stored and read back; nothing computes with them
  double OpenLoopMoveCurrent;
  double PhaseAngleAdvance;
  double PhaseAdvanceVelocity;
  double CommutationFilter;
};
static_assert(sizeof(FeedForwardGroup) == 80);

// The feed-forward's parameters as written.
struct FeedForwardParameters {
  uint32_t Type = 0;              // 0 none, 1 one gain set, 2 open-loop move, 3 area gains, 4 none
  uint32_t DecelerationShift = 0; // 0x510015B: nonzero switches the deceleration shift on
  double KpAccFFT = 0.0;
  double KpAccFFTArea = 0.0;
  double KpVeloFFT = 0.0;
  double Friction = 0.0;          // A
  double FrictionArea = 0.0;      // A
  double OpenLoopMoveCurrent = 0.0;  // A
  double PhaseAngleAdvance = 0.0;    // degrees
  double PhaseAdvanceVelocity = 0.0;
  double CommutationFilter = 0.0;    // Hz, 0: none
  double AreaCurrentLimit = 0.0;     // A, 0: the drive's maximum
  double DiDt = 0.0;                 // A per cycle in operation mode 8
  uint32_t AfterLimits = 0;          // 0x5100160: the feed-forward step after the limits
  uint32_t Padding = 0;
};

// The mover-1 detection's parameters as written.
struct Mover1Parameters {
  double MinMovement = 0.0;         // movement that ends a current pulse
  double CurrentRamp = 0.0;         // A/s
  double MaxCurrent = 0.0;          // A
  double StandstillVelocity = 0.0;  // below it the mover stands
  double StandstillTime = 0.0;      // s
  double Timeout = 0.0;             // s
  double Filter = 0.0;              // Hz of the two first-order filters of the ramp current
  uint32_t ReportSuccess = 0;       // 0x5100159: report a found direction with event 4
  uint32_t Padding = 0;
};

// What the derivation builds from the parameters and the drive parameter record.
struct FeedForwardSettings {
  uint32_t Type = 0;
  uint32_t DecelerationShift = 0;  // 1: on
  double FilterA = 0.0, FilterB = 1.0;  // commutation filter; a = 0 is off
  double AdvancePerVelocity = 0.0, MaxAdvance = 0.0;
  double Ka = 0.0, KaArea = 0.0, Kv = 0.0;
  double Friction = 0.0, FrictionArea = 0.0, FrictionScale = 0.0;
  double OpenLoopCurrent = 0.0, Ts = 0.0;  // Ts in s
  double MaxCurrent = 0.0, AreaMaxCurrent = 0.0;
  double DiDtLimit = 0.0;
  double K1 = 0.0, K2 = 0.0, K3 = 0.0;  // deceleration-shift coefficients
  uint32_t AfterLimits = 0;
  uint32_t Padding = 0;
};

struct Mover1Settings {
  double RampStep = 0.0;  // A per cycle
  uint32_t TimeoutCycles = 0;
  uint32_t StandstillCycles = 0;
  double FilterA = 0.0, FilterB = 1.0;
  double MinMovement = 0.0, MaxCurrent = 0.0, StandstillVelocity = 0.0;
  uint32_t ReportSuccess = 0;
  uint32_t Padding = 0;
};

// The first-order filter pair of a corner frequency f (Hz) at a cycle of n
// ns: y = b x - a y_prev with a = -e, b = 1 - e, e = exp(-2 pi f n / 1e9);
// f = 0 gives a = 0, b = 1 (no filter).
void FirstOrderPair(double f, uint32_t n, double& a, double& b);

// Derivation steps 1-6 over the parameters and the record's G, N,
// MaxCurrentOutput and motor data.
FeedForwardSettings DeriveFeedForward(const FeedForwardParameters& p, const DriveParameterRecord& record);
// Derivation step 7: the detection's ramp step, cycle counts and filter pair.
Mover1Settings DeriveMover1Detection(const Mover1Parameters& p, uint32_t cycleTimeNs);

// The feed-forward step: acceleration share, velocity gain, friction, the
// additional NC value and the telegram current.
void FeedForwardStep(const FeedForwardSettings& s, DriveDataBlock& b);
// The deceleration shift step: shifts the commutation position while the
// mover decelerates and boosts the current command by the size of the shift.
void DecelerationShiftStep(const FeedForwardSettings& s, DriveDataBlock& b);

// What happened in one detection step: up to two events to report.
struct Mover1Report {
  uint32_t Events[2] = {0, 0};
  uint32_t Kinds[2] = {0, 0};
  uint32_t Count = 0;
  bool Ran = false;  // the detection stepped in this cycle
  void Add(uint32_t id, uint32_t kind) {
    if (Count < 2) {
      Events[Count] = id;
      Kinds[Count] = kind;
      ++Count;
    }
  }
};

// The mover-1 detection's state and its step.
struct Mover1Detection {
  uint32_t State = 0;  // 0-10
  uint32_t SavedMode = 0;
  uint32_t TimeoutCounter = 0;
  uint32_t StandstillCounter = 0;
  double StartPosition = 0.0;
  double FirstMovement = 0.0, SecondMovement = 0.0;
  double Ramp = 0.0, Filter1 = 0.0, Filter2 = 0.0;

  // One step on the block; the events to report go into the report. The
  // result (second control word, low 3 bits) is b.SecondControlWord & 7.
  void Step(const Mover1Settings& s, DriveDataBlock& b, Mover1Report& report);

 private:
  void Fail(DriveDataBlock& b, Mover1Report& report, uint32_t event);
  void Restore(DriveDataBlock& b) const;
  void ClearRamp(DriveDataBlock& b);
  void Pulse(const Mover1Settings& s, DriveDataBlock& b, double direction, double& movement, uint32_t next);
  bool RampDown(const Mover1Settings& s, DriveDataBlock& b);
  bool StoodStill(const Mover1Settings& s, const DriveDataBlock& b);
};

// The state the cycle step carries from one cycle to the next.
struct FeedForwardState {
  double FilterState = 0.0;
  double OpenLoopPosition = 0.0;
};

// The cycle step 1-11 on the block (the detection's step where it runs).
void FeedForwardCycle(const FeedForwardSettings& s, const Mover1Settings& m, FeedForwardState& state,
                      Mover1Detection& detection, DriveDataBlock& b, Mover1Report& report);

}  // namespace QbIoKyr

class CQbSvFeedForward final : public QbIoKyr::ServolinModule<CQbSvFeedForward> {
 public:
  static constexpr const char* kClassName = "CQbSvFeedForward";
  static constexpr uint32_t kRegistrySlot = 8;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvFeedForward() : ServolinModule(CLSID_CQbSvFeedForward) {}

  // --- the class's own slots behind 32
  virtual QbResult Reserved();                                        // 33, answers 0
  virtual QbResult Derive();                                          // 34
  virtual QbResult DetectMover1(QbIoKyr::DriveDataBlock* b);          // 35 the mover-1 detection step
  virtual QbResult ShiftCommutation(QbIoKyr::DriveDataBlock* b);      // 36 the deceleration shift step
  virtual QbResult AddFeedForward(QbIoKyr::DriveDataBlock* b);        // 37 the feed-forward step

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  void OnHandOver(uint32_t id);
  QbResult OnEnterOp();
  QbResult ExecuteStep(QbIoKyr::DriveDataBlock* b);

  // --- what tests look at
  QbIoKyr::FeedForwardSettings Settings() const { return settings_.Load(); }
  QbIoKyr::Mover1Settings DetectionSettings() const { return mover1Settings_.Load(); }
  const QbIoKyr::Mover1Detection& Detection() const { return detection_; }
  const QbIoKyr::FeedForwardState& CycleState() const { return state_; }

 private:
  bool InOp() const { return State() == QB_STATE_OP; }
  void ReportEvents(const QbIoKyr::Mover1Report& report);

  QbIoKyr::RelaxedRecord<QbIoKyr::FeedForwardParameters> parameters_;
  QbIoKyr::RelaxedRecord<QbIoKyr::Mover1Parameters> mover1Parameters_;
  QbIoKyr::Relaxed<double> spare_[3] = {};
  QbIoKyr::RelaxedRecord<QbIoKyr::FeedForwardSettings> settings_;
  QbIoKyr::RelaxedRecord<QbIoKyr::Mover1Settings> mover1Settings_;
  QbIoKyr::Relaxed<uint32_t> result_ = 0;  // 0x5100157

  // The cycle's own.
  QbIoKyr::FeedForwardState state_;
  QbIoKyr::Mover1Detection detection_;
};
