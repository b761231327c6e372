// The two images through which a mover is driven: ServolinInput (actual
// values, written by the mover every cycle) and ServolinOutput (set values
// and control words, written by the controller core or the software drive).
//
// Both are a fixed interface format, little-endian, shared with the software
// drive, which maps them by offset as data areas 1 and 2 of the mover: the
// layout below is checked field by field and must not change. Positions are
// in millimetres. Fields the mover does not write carry the controller's and
// the drive's own values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

struct ServolinInput {
  double ActPosition;    // within the mover's part
  double ActAmplitude;   // first module-side value of the position state
  double ActVelocity;
  double ActCurrent;
  double ActPosition2;   // on the neighbour module that also sees the mover
  double ActAmplitude2;  // second module-side value
  double ActVoltage;
  double dReserve1;
  double ActTrackPosition;
  uint32_t ActTrackObjectId;
  uint32_t reserve2;
  double ActPartLength;
  uint32_t ActPartObjectId;
  uint8_t ActPartIsClosed;
  uint8_t bReserve1;
  uint8_t bReserve2;
  uint8_t bReserve3;
  uint16_t Status;   // drive status word
  uint16_t Status2;  // bit 0 fresh detection, bit 1 mover-ID hand-shake
  uint16_t reserve5; // low 16 bits of the index of the module under the mover
  int16_t reserve6;  // low 16 bits of the index of the neighbour module
};

static_assert(sizeof(ServolinInput) == 104);
static_assert(offsetof(ServolinInput, ActPosition) == 0);
static_assert(offsetof(ServolinInput, ActAmplitude) == 8);
static_assert(offsetof(ServolinInput, ActVelocity) == 16);
static_assert(offsetof(ServolinInput, ActCurrent) == 24);
static_assert(offsetof(ServolinInput, ActPosition2) == 32);
static_assert(offsetof(ServolinInput, ActAmplitude2) == 40);
static_assert(offsetof(ServolinInput, ActVoltage) == 48);
static_assert(offsetof(ServolinInput, dReserve1) == 56);
static_assert(offsetof(ServolinInput, ActTrackPosition) == 64);
static_assert(offsetof(ServolinInput, ActTrackObjectId) == 72);
static_assert(offsetof(ServolinInput, reserve2) == 76);
static_assert(offsetof(ServolinInput, ActPartLength) == 80);
static_assert(offsetof(ServolinInput, ActPartObjectId) == 88);
static_assert(offsetof(ServolinInput, ActPartIsClosed) == 92);
static_assert(offsetof(ServolinInput, bReserve1) == 93);
static_assert(offsetof(ServolinInput, bReserve2) == 94);
static_assert(offsetof(ServolinInput, bReserve3) == 95);
static_assert(offsetof(ServolinInput, Status) == 96);
static_assert(offsetof(ServolinInput, Status2) == 98);
static_assert(offsetof(ServolinInput, reserve5) == 100);
static_assert(offsetof(ServolinInput, reserve6) == 102);

struct ServolinOutput {
  double SetPosition;
  double SetVelocity;
  double SetVelocityLimit;
  double SetCurrent;      // queued at the modules under the mover
  double SetCurrentD;
  double SetCurrentLimit;
  double SetComPosition;  // commutation set position within the mover's part
  double SetVoltageQ;
  double SetVoltageD;
  double SetMultiplex1;
  double SetMultiplex2;
  uint16_t Control;   // drive control word
  uint16_t Control2;  // mover-ID detection answer
  uint16_t SetOperationMode;
  int16_t SetMultiplex3;
};

static_assert(sizeof(ServolinOutput) == 96);
static_assert(offsetof(ServolinOutput, SetPosition) == 0);
static_assert(offsetof(ServolinOutput, SetVelocity) == 8);
static_assert(offsetof(ServolinOutput, SetVelocityLimit) == 16);
static_assert(offsetof(ServolinOutput, SetCurrent) == 24);
static_assert(offsetof(ServolinOutput, SetCurrentD) == 32);
static_assert(offsetof(ServolinOutput, SetCurrentLimit) == 40);
static_assert(offsetof(ServolinOutput, SetComPosition) == 48);
static_assert(offsetof(ServolinOutput, SetVoltageQ) == 56);
static_assert(offsetof(ServolinOutput, SetVoltageD) == 64);
static_assert(offsetof(ServolinOutput, SetMultiplex1) == 72);
static_assert(offsetof(ServolinOutput, SetMultiplex2) == 80);
static_assert(offsetof(ServolinOutput, Control) == 88);
static_assert(offsetof(ServolinOutput, Control2) == 90);
static_assert(offsetof(ServolinOutput, SetOperationMode) == 92);
static_assert(offsetof(ServolinOutput, SetMultiplex3) == 94);

}  // namespace QbIoKyr
