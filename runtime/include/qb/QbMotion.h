// The runtime's motion interfaces as the component modules see them: the
// drive exchange between a motion-control object and the object that drives a
// mover (a controller of the I/O driver or a software drive), the links of
// the axis side, the extension objects that a controller's parameter sets
// bind, and the tuning client with its bode data interface.
//
// Declaration order is slot order (slot 0 first); no virtual destructor.
// Slots that nothing fixes are marked "reserved"; they are never called.
#pragma once

#include <cstdint>

#include "qb/QbGuids.h"
#include "qb/QbInterfaces.h"
#include "qb/QbTypes.h"

// {03000030}: how a motion-control object and a drive (or controller)
// exchange time-stamped records. Every operation takes the caller's task time
// stamp (low 32 bits of nanoseconds), the id of the record, the record
// itself, the calling object (may be null) and the access kind; the id fixes
// the record's layout and size, so no size travels with it.
struct IDriveExchange : IBaseInterface {
  virtual QbResult ReadData(uint32_t timeStampNs, uint32_t id, void* data, void* caller,
                            uint32_t accessKind) = 0;  // 3
  virtual QbResult WriteData(uint32_t timeStampNs, uint32_t id, void* data, void* caller,
                             uint32_t accessKind) = 0;  // 4
  virtual QbResult Execute(uint32_t timeStampNs, uint32_t id, void* data, void* caller,
                           uint32_t accessKind) = 0;  // 5
};

// {05000002}: answered by a runtime axis object. A child asks for it only to
// learn that its parent is an axis; bits 4-15 of the axis's object id are its
// axis number. No operation of its own is called.
struct ILinkedAxis : IBaseInterface {};

// {05100010}: answered by the object that drives a mover; slot 4 hands out
// that object (no reference added).
struct IDriveLink : IBaseInterface {
  virtual QbResult Reserved3() = 0;                       // 3: answers 0
  virtual QbResult GetObject(IComponentObject** out) = 0;  // 4: null out 0x80004003
};

// {E95EAB2C-D717-454D-9DD3-140039B34981}: an outside object bound to an
// encoder parameter set. Asked every cycle for the position (mm) to use
// instead of the sensed one; a negative answer keeps the sensed position.
struct IEncoderExtension : IBaseInterface {
  virtual QbResult GetPosition(uint32_t moverObjectId, uint32_t partObjectId, double actualPosition_mm,
                               double* position_mm) = 0;  // 3
};

// The motion block handed to a feed-forward extension: filtered position
// (mm), filtered velocity (mm/s), actual acceleration (mm/s²), 0.
struct FeedForwardMotion {
  double FilteredPosition;
  double FilteredVelocity;
  double ActualAcceleration;
  double Reserved;
};
static_assert(sizeof(FeedForwardMotion) == 32);

// The target block handed to a feed-forward extension: position (mm),
// velocity (mm/s), acceleration (mm/s²), jerk (mm/s³).
struct FeedForwardTarget {
  double TargetPosition;
  double TargetVelocity;
  double TargetAcceleration;
  double TargetJerk;
};
static_assert(sizeof(FeedForwardTarget) == 32);

// {F7286B61-0347-4DC0-A13E-BD08BFBE78F0}: an outside object bound to a
// feed-forward parameter set. Asked every cycle for the force command (N); a
// non-negative answer makes *force_N the force command.
struct IFeedForwardExtension : IBaseInterface {
  virtual QbResult GetForce(uint32_t moverObjectId, double forceCommand_N, uint32_t partObjectId,
                            double encoderPosition_mm, const FeedForwardMotion* motion,
                            const FeedForwardTarget* target, double* force_N) = 0;  // 3
};

// The tuning client outside the system that runs a bode plot through a
// controller's or drive's tuning interface. The tuning side hands it, slot 9,
// each value it changes for the measurement, so that the client can write it
// back afterwards with the tuning interface's set-value operation.
struct ITuningClient : IBaseInterface {
  virtual QbResult Reserved3() = 0;                                  // 3
  virtual QbResult Reserved4() = 0;                                  // 4
  virtual QbResult Reserved5() = 0;                                  // 5
  virtual QbResult Reserved6() = 0;                                  // 6
  virtual QbResult Reserved7() = 0;                                  // 7
  virtual QbResult Reserved8() = 0;                                  // 8
  virtual QbResult TakeTuningValue(uint8_t id, double value) = 0;   // 9
};

// The sample a bode data interface fills in each cycle of a bode plot:
// position (in: the filtered position; out: the set position, mm), set
// velocity (mm/s) and the excitation current or force in per mille of its
// rated value.
struct BodeSample {
  double Position;
  double Velocity;
  double Excitation;
};
static_assert(sizeof(BodeSample) == 24);

// What a bode data interface is told after each cycle of a bode plot:
// filtered position (mm), two velocities (mm/s) and the current or force in
// per mille of its rated value.
struct BodeReport {
  double FilteredPosition;
  double Velocity1;
  double Velocity2;
  double Effort;
};
static_assert(sizeof(BodeReport) == 32);

// The tuning client's data side during a bode plot (the test sink). It has
// no reference count: the client keeps it alive from the start to the end
// of the plot.
struct IBodeData {
  virtual QbResult Reserved0() = 0;                     // 0
  virtual QbResult Reserved1() = 0;                     // 1
  virtual uint16_t* GetStatusCell() = 0;                // 2: where the status word goes
  virtual QbResult Reserved3() = 0;                     // 3
  virtual QbResult TakeSample(BodeSample* sample) = 0;  // 4
  virtual QbResult Report(const BodeReport* report) = 0;  // 5
};

#include <cstddef>  // offsetof, for the converter blocks below

// {9645C292-0D9D-4D25-9D10-38759F8285E6}: the motion-control side's track
// object, to which the parts of the newer module generation belong. It
// converts a mover's position on a part into its own three values; its
// parameter 0x050300B6 (u16) reads 3 while the conversion may be used. The
// scratch block is the caller's, kMcTrackScratchSize bytes, for the object's
// own use during the call.
inline constexpr QbGuid IID_IMcTrack = QbMakeGuid("{9645C292-0D9D-4D25-9D10-38759F8285E6}");
inline constexpr uint32_t kMcTrackScratchSize = 64;
inline constexpr uint32_t kPidMcTrackConversionState = 0x050300B6;
inline constexpr uint16_t kMcTrackConversionReady = 3;
struct IMcTrack : IBaseInterface {
  virtual QbResult ConvertPosition(double position, double* value1, double* value2, double* value3,
                                   void* scratch) = 0;  // 3
};

// {A6E2BE53-03AA-4650-A26C-28EC8ED5CDB5}: the interface by which a velocity
// converter's parent, the motion object that commands the mover, is known.
// Only looked up. Its parameter 0x050300C2 is the partner's current target
// (40 bytes, ConverterPartnerTarget).
inline constexpr QbGuid IID_IConverterPartner = QbMakeGuid("{A6E2BE53-03AA-4650-A26C-28EC8ED5CDB5}");
inline constexpr uint32_t kPidConverterPartnerTarget = 0x050300C2;
#pragma pack(push, 1)
struct ConverterPartnerTarget {
  double Position;
  double Velocity;
  double Acceleration;
  double NotUsed;
  uint32_t PartKey;  // the secondary key of the target's part
  uint32_t Padding;
};
#pragma pack(pop)
static_assert(sizeof(ConverterPartnerTarget) == 40);

// The partner's two blocks that a velocity converter reaches through its data
// areas 23 and 24 (their addresses). The partner writes the input block (a
// change of CommandCounter is a new command; ControlWord is CiA 402, bit 0
// switch on) and reads the output block, which the converter writes whole
// every cycle. Bytes not named are the partner's own.
struct ConverterInputBlock {
  uint8_t PartnerOwn0[144];
  uint64_t CommandCounter;  // 144
  uint8_t PartnerOwn1[16];
  uint16_t ControlWord;     // 168
  uint8_t PartnerOwn2[6];
};
static_assert(sizeof(ConverterInputBlock) == 176 && offsetof(ConverterInputBlock, CommandCounter) == 144 &&
              offsetof(ConverterInputBlock, ControlWord) == 168);
struct ConverterOutputBlock {
  double Value1;            // 0
  double Value2;            // 8
  uint8_t Cleared0[24];     // 16-39
  double Value3;            // 40
  double Velocity1;         // 48
  double Velocity2;         // 56
  uint8_t Cleared1[32];     // 64-95
  uint64_t Time;            // 96, ns
  uint8_t NotWritten[8];
  uint16_t EventCode;       // 112
  uint16_t StatusWord;      // 114
  uint32_t ConverterId;     // 116
};
static_assert(sizeof(ConverterOutputBlock) == 120 && offsetof(ConverterOutputBlock, Value3) == 40 &&
              offsetof(ConverterOutputBlock, Time) == 96 && offsetof(ConverterOutputBlock, EventCode) == 112 &&
              offsetof(ConverterOutputBlock, ConverterId) == 116);

// {B6ED365E-9146-439A-94A0-E5D91DF00469}: the callback a call service runs
// once per trigger, outside every real-time task.
inline constexpr QbGuid IID_IEvaluationCallback = QbMakeGuid("{B6ED365E-9146-439A-94A0-E5D91DF00469}");
struct IEvaluationCallback : IBaseInterface {
  virtual QbResult Evaluate() = 0;  // 3
};

// {90E779BB-5754-4180-BAFF-14C8892E5DDE}: a runtime object that calls
// registered callbacks outside the real-time tasks. Register keeps a
// reference on the callback until Unregister; Trigger may be called from a
// task (it neither allocates nor waits) and asks for one call of the
// callback's Evaluate; the three words and the priority are passed as the
// caller gives them.
inline constexpr QbGuid IID_ICallService = QbMakeGuid("{90E779BB-5754-4180-BAFF-14C8892E5DDE}");
struct ICallService : IBaseInterface {
  virtual QbResult RegisterCallback(IEvaluationCallback* callback, uint64_t* handle) = 0;  // 3
  virtual QbResult UnregisterCallback(uint64_t handle) = 0;                               // 4
  virtual QbResult Trigger(uint64_t handle, uint32_t a, uint32_t b, uint32_t c, uint32_t priority) = 0;  // 5
};
