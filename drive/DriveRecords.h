// Records of the drive object: its links to the mover images and to the NC
// telegram, and the drive parameter record it hands to its modules (id
// 0x5100204). Plain layouts; field order and widths fixed by the asserts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/ServolinInterfaces.h"

namespace QbIoKyr {

// Parameters 1 and 2: the mover image an image link maps.
struct ImageLink {
  uint32_t ObjectId;
  uint32_t Area;
  uint32_t Offset;
  uint32_t Reserved;
};
static_assert(sizeof(ImageLink) == 16);

// An entry of the telegram link list (0x3000029): the first is the command
// telegram (area 2 of the NC-side object), the second the status telegram
// (area 3).
struct TelegramLink {
  uint32_t ObjectId;
  uint32_t Reserved;
  uint32_t Offset;
  uint32_t Size;
};
static_assert(sizeof(TelegramLink) == 16);

// An area record {enable (1 = on), unused, start, end, ramp length}; also an
// entry of the area list 0x5100119.
struct DriveAreaRecord {
  uint32_t Enable;
  uint32_t Reserved;
  double Start;
  double End;
  double RampLength;
};
static_assert(sizeof(DriveAreaRecord) == 32);

// The two-area block 0x5100107.
struct TwoAreaBlock {
  uint32_t Enable;
  uint32_t Reserved;
  double Start1, End1, Ramp1;
  double Start2, End2, Ramp2;
};
static_assert(sizeof(TwoAreaBlock) == 56);

// Position scaling 0x5100110.
struct PositionScaling {
  uint32_t Direction;  // 1 negates the scale
  uint32_t Reserved;
  double Scale;
  double Offset;
};
static_assert(sizeof(PositionScaling) == 24);

// Load measurement 0x5100112.
struct LoadMeasurementRecord {
  uint32_t Start;        // 1 starts a measurement
  uint32_t WindowStart;  // B, a position
  uint32_t Counter;
  uint32_t Reserved;
  double AmplitudeRipple;
  double ErrorRippleTimesTen;
  double MeanAmplitude;
};
static_assert(sizeof(LoadMeasurementRecord) == 40);

inline constexpr double kDefaultGainScale = 0.3141592653589793;  // π / 10

// The drive parameter record.
struct DriveParameterRecord {
  double GainScale = kDefaultGainScale;  // G, 0x5100102
  double SecondValue = 0.0;              // 0x5100102
  double HardwareModulo = 0.0;           // 0x5100102, 0x5100113
  uint32_t OperationMode = 0;            // 0x5100103, 0x5100114
  uint32_t StandstillSwitchMode = 0;     // 0x5100103, 0x510015A
  double MaxCurrentOutput = 0.0;         // A; 0x5100103, 0x5100116
  double EmergencyRamp = 0.0;            // 0x5100103, 0x5100117
  double EmergencyTimeout = 0.0;         // s; 0x5100103, 0x5100118
  MotorData Motor = {};                  // 0x5100104
  uint8_t Value5100105[24] = {};
  TwoAreaBlock TwoAreas = {};            // 0x5100107
  DriveAreaRecord Areas[32] = {};        // built by ApplyParameters
  PositionScaling Scaling = {};          // 0x5100110
  LoadMeasurementRecord Load = {};       // 0x5100112
  uint32_t CycleTimeNs = 0;              // read from the task at SAFEOP->OP
  uint32_t CycleTimeReserved = 0;
  uint32_t MotorTableSwitch = 0;         // 0x5100165
  uint32_t CurrentSignSwitch = 0;        // 0x5100244
  double StandstillSwitchTime = 0.0;     // s; 0x510010E
  double ExternalDriveScaling = 0.0;     // 0x5100111
  double CurrentLimit = 0.0;             // Imax, ApplyParameters' copy of MaxCurrentOutput
};
static_assert(offsetof(DriveParameterRecord, OperationMode) == 24);
static_assert(offsetof(DriveParameterRecord, MaxCurrentOutput) == 32);
static_assert(offsetof(DriveParameterRecord, Motor) == 56);
static_assert(offsetof(DriveParameterRecord, TwoAreas) == 152);
static_assert(offsetof(DriveParameterRecord, Areas) == 208);
static_assert(offsetof(DriveParameterRecord, Scaling) == 1232);
static_assert(offsetof(DriveParameterRecord, Load) == 1256);
static_assert(offsetof(DriveParameterRecord, CycleTimeNs) == 1296);
static_assert(offsetof(DriveParameterRecord, MotorTableSwitch) == 1304);
static_assert(offsetof(DriveParameterRecord, StandstillSwitchTime) == 1312);
static_assert(sizeof(DriveParameterRecord) == 1336);

// Ids of the hand-overs through IDriveExchange::WriteData.
inline constexpr uint32_t kExchangeParameterRecord = 0x05100204u;
inline constexpr uint32_t kExchangeContext = 0x05100205u;
inline constexpr uint32_t kExchangeRecompute = 0x05101000u;

// The monitor record (data area 1), 168 bytes.
inline constexpr uint32_t kMonitorRecordSize = 168;
inline constexpr uint32_t kCommandTelegramSize = 16;
inline constexpr uint32_t kStatusTelegramSize = 32;

}  // namespace QbIoKyr
