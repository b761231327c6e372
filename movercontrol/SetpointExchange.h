// The exchange between a mover's controller and the motion-control object
// that sends it setpoints: the records of the drive exchange, the writers of
// the setpoint ring, the actual-value rings and their readers.
//
// The writers of setpoints and the readers of actual values run in the
// sender's task, the actual-value writer in the group's task; each ring has
// one writer, which fills entry (counter + 1) mod 4 and then increments the
// counter (release), and readers that take entry counter mod 4 (acquire).
// A writer stores only the words of the entry that it changes, so fields a
// form does not carry keep what the slot held. Nothing here allocates,
// locks or waits. Times are the low 32 bits of nanosecond task times,
// compared with wrapping arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movercontrol/ControllerRecords.h"

namespace QbIoKyr::MoverControllerCore {

// Drive exchange ids and access kinds.
inline constexpr uint32_t kIdDriveSetpoint = 0x5100201;      // write, kind 0
inline constexpr uint32_t kIdDriveActualValues = 0x5100202;  // read, kind 1
inline constexpr uint32_t kIdExtendedSetpoint = 0x5100206;   // write, kind 4
inline constexpr uint32_t kIdExtendedActualValues = 0x5100207;  // read, kind 5

#pragma pack(push, 1)
struct DriveSetpoint {
  uint8_t NotRead0[8];
  uint16_t ControlWord;
  uint8_t NotRead1[6];
  double Position;
  double Velocity;
  double Acceleration;
  double Jerk;
};
struct ExtendedSetpoint {
  uint32_t NotRead0;
  uint16_t RequestedMode;
  uint8_t NotRead1[10];
  uint16_t ControlWord;
  uint8_t NotRead2[2];
  uint32_t PartKey;
  double Position;
  double Velocity;
  double Acceleration;
  double SetpointForce;
  double ModuloLength;
};
struct DriveActualValues {
  uint8_t NotWritten0[8];
  uint32_t StatusWord;
  uint8_t NotWritten1[4];
  double Position;
  double Velocity;
  double PositionError;
  double Current;
};
struct ExtendedActualValues {
  uint32_t PartObjectId;
  uint16_t OperationMode;
  uint8_t NotWritten0[6];
  uint16_t StatusWord;
  uint8_t NotWritten1[2];
  double Position;
  double Velocity;
  double PositionError;
  double Zero;
};
#pragma pack(pop)
static_assert(sizeof(DriveSetpoint) == 48 && offsetof(DriveSetpoint, ControlWord) == 8 &&
              offsetof(DriveSetpoint, Position) == 16);
static_assert(sizeof(ExtendedSetpoint) == 64 && offsetof(ExtendedSetpoint, RequestedMode) == 4 &&
              offsetof(ExtendedSetpoint, ControlWord) == 16 && offsetof(ExtendedSetpoint, PartKey) == 20 &&
              offsetof(ExtendedSetpoint, ModuloLength) == 56);
static_assert(sizeof(DriveActualValues) == 48 && offsetof(DriveActualValues, StatusWord) == 8 &&
              offsetof(DriveActualValues, Position) == 16);
static_assert(sizeof(ExtendedActualValues) == 48 && offsetof(ExtendedActualValues, StatusWord) == 12 &&
              offsetof(ExtendedActualValues, Position) == 16);

// CiA 402 commands of a control word.
constexpr bool IsEnableOperation(uint16_t c) { return (c & 0x9F) == 0x0F || (c & 0x9F) == 0x1F; }
constexpr bool IsSwitchOn(uint16_t c) { return (c & 0x8F) == 0x07; }
constexpr bool IsShutdown(uint16_t c) { return (c & 0x87) == 0x06; }

// The coefficients of a cubic through a new entry (acceleration in mm/s²)
// from the entry before, over the new entry's sample period in s: valid 3,
// or all 0 for a period within 2e-12 s.
struct CubicCoefficients {
  uint32_t Valid = 0;
  double JerkSixth = 0.0;
  double HalfAcceleration = 0.0;  // of the entry before
  double HalfJerk = 0.0;
  double Jerk = 0.0;
};
CubicCoefficients ComputeCubicCoefficients(double acceleration, double olderAcceleration, double samplePeriod);

// Each answers 0, or 0x98110706 for a sample with a non-finite value (the
// ring is left as it was).
QbResult PushDriveSetpoint(ControllerMoverState& state, uint32_t time, const DriveSetpoint& sample);
QbResult PushExtendedSetpoint(ControllerMoverState& state, uint32_t time, const ExtendedSetpoint& sample);

// The newest whole setpoint; false before the first one.
bool TakeNewestSetpoint(const ControllerMoverState& state, SetpointEntry& out);
// After reading the words of the entry that write k published, with
// counter = the count k read before: whether no later write can have
// stored into its slot yet, i.e. fewer than `writes` writes have been
// published since (3 for the newest entry k, 2 for the one before it, k - 1).
bool SetpointWordsAreWholeSince(const ControllerMoverState& state, uint32_t counter, uint32_t writes);

// The group's actual values of this cycle into the ring of the form in use.
void PushActualValues(ControllerMoverState& state, uint32_t time, const MoverControlRecord& record);
void ReadDriveActualValues(ControllerMoverState& state, uint32_t time, DriveActualValues& out);
void ReadNewestActualValues(ControllerMoverState& state, uint32_t time, ExtendedActualValues& out);

}  // namespace QbIoKyr::MoverControllerCore
