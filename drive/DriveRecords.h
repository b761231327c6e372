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

namespace QbIoKyr {

// The drive data block (id 0x5100203): the per-cycle record every module's
// Execute receives. The drive writes it in its task; modules read and write
// it in the same task. Fields in the order the modules rely on.
struct DriveDataBlock {
  double SetPosition, PreviousSetPosition;
  double SetVelocity, PreviousSetVelocity;
  double SetAcceleration;
  double InterpolatorLastValue;
  double VelocityCommand;
  double CurrentCommand;
  double Unused64;
  double TelegramCurrentLimit, PreviousTelegramCurrentLimit;
  double TelegramCurrent;
  double AdditionalNcValue;
  double ActualPosition, ActualPositionCopy, PreviousActualPosition;
  double TrackPosition, PreviousTrackPosition;
  double CommutationPosition, PreviousCommutationPosition;
  double FilteredPosition, ControlPosition, PreviousFilteredPosition;
  double FilteredPositionError, PreviousFilteredPositionError, PositionError;
  double VelocityEstimate1, VelocityEstimate2;
  double VelocityError, PreviousVelocityError;
  double AccelerationEstimate;
  double AccelerationDifference;
  double AfterAccelerationDifference, Unused256, PreviousCurrentCommand;
  double Unused272[4];
  double ActualAmplitude, PreviousActualAmplitude;
  double AccelerationFeedForwardShare, AfterFeedForwardShare;
  double LoadSumCurrent, LoadSumPositionError;
  double AdditionalValueCopy;
  double VelocityIntegrator;
  double PositionWeights[4];  // normal, standstill, area, area standstill
  double VelocityWeights[4];  // area, normal, area standstill, standstill
  double AreaWeight, StandstillWeight;
  double PartLength, PreviousPartLength;
  double PreviousModuloLength, ModuloLength, HalfModuloLength;
  double TrackLength;
  uint32_t TimeStamp;  // low 32 bits of the task's time stamp in ns
  uint32_t CycleTimeNs;
  uint32_t ControlWord, PreviousControlWord;
  uint32_t SwitchOnEdge, EnableEdge, DisableEdge;
  uint32_t OperationMode, LastNcMode;
  uint32_t AdditionalWord;
  uint32_t ModeChangeFlag;
  uint32_t StatusWord;
  uint32_t StatusWord2, PreviousStatusWord2;
  uint32_t MonitorWord;
  uint32_t ErrorFlags;
  uint32_t EmergencyRampActive;
  uint32_t StandstillCounter;
  uint32_t PreviousMode;
  uint32_t SecondControlWord;
  uint32_t PartObjectId;
  uint32_t ControlAreaObjectId;
  uint16_t TelegramControlWord;
  uint8_t PartClosed, TrackFlag;
};
static_assert(offsetof(DriveDataBlock, CurrentCommand) == 56 && offsetof(DriveDataBlock, ActualPosition) == 104);
static_assert(offsetof(DriveDataBlock, FilteredPosition) == 160 && offsetof(DriveDataBlock, VelocityEstimate1) == 208);
static_assert(offsetof(DriveDataBlock, AfterAccelerationDifference) == 256);
static_assert(offsetof(DriveDataBlock, ActualAmplitude) == 312 && offsetof(DriveDataBlock, PositionWeights) == 376);
static_assert(offsetof(DriveDataBlock, AreaWeight) == 440 && offsetof(DriveDataBlock, TrackLength) == 496);
static_assert(offsetof(DriveDataBlock, TimeStamp) == 504 && offsetof(DriveDataBlock, ControlWord) == 512);
static_assert(offsetof(DriveDataBlock, StatusWord) == 548 && offsetof(DriveDataBlock, ErrorFlags) == 564);
static_assert(offsetof(DriveDataBlock, ControlAreaObjectId) == 588);
static_assert(offsetof(DriveDataBlock, TelegramControlWord) == 592 && offsetof(DriveDataBlock, TrackFlag) == 595);
static_assert(sizeof(DriveDataBlock) == 600);

// The command telegram (16 bytes, little-endian).
struct CommandTelegram {
  uint16_t ControlWord;   // low byte: requested mode; bits 8-12: limit, absolute, additive, relative, replacing
  int16_t CurrentLimit;
  int16_t Current;
  uint16_t Unused6;
  int32_t Position;
  uint32_t Unused12;
};
static_assert(sizeof(CommandTelegram) == 16 && offsetof(CommandTelegram, Position) == 8);

// The status telegram (32 bytes).
struct StatusTelegram {
  int16_t Current;
  int16_t Power;
  uint32_t Unused4;
  int32_t Position;
  int32_t FilteredPositionError;
  double PositionError;
  double ActualAmplitude;
};
static_assert(sizeof(StatusTelegram) == 32 && offsetof(StatusTelegram, PositionError) == 16);

// The monitor record, data area 1 (168 bytes).
struct MonitorRecord {
  double FilteredPosition;
  double VelocityEstimate1;
  double AfterAccelerationDifference;
  double ActualPosition;
  double CommutationPosition;
  double FilteredPositionError;
  double VelocityError;
  double VelocityCommand;
  double SetPosition;
  double SetVelocity;
  double SetAcceleration;
  double InterpolatorLastValue;
  double CurrentCommand;  // 0 while disabled or with error flags
  double AccelerationFeedForwardShare;
  double AfterFeedForwardShare;
  double LoadSumCurrent;
  double LoadSumPositionError;
  double AdditionalValueCopy;
  double VelocityIntegrator;
  uint32_t ControlWord;
  uint32_t StatusWord;
  uint32_t ErrorFlags;
  uint32_t MonitorWord;
};
static_assert(sizeof(MonitorRecord) == kMonitorRecordSize && offsetof(MonitorRecord, ControlWord) == 152);

// An entry of the sample ring (parameter 0x50300AF).
struct SampleEntry {
  uint64_t TimeStamp;  // ns, full 64 bits
  double ActualPosition;
  double VelocityEstimate1;
  double Zero;
  double Force;  // scaling value × current command; 0 while disabled or with error flags
  uint32_t PartObjectId;
  uint32_t Unwritten;
};
static_assert(sizeof(SampleEntry) == 48);

// The set-point record the interpolator's ReadData fills (id 0x5100208).
struct SetPointRecord {
  uint32_t OperationMode;
  uint32_t ControlWord;
  uint32_t AdditionalWord;
  uint32_t Reserved;
  double SetPosition;
  double SetVelocity;
  double SetAcceleration;
  double AdditionalValue;
  double AdditionalSetValue;
};
static_assert(sizeof(SetPointRecord) == 56);

// The actual values handed to the interpolator's WriteData (id 0x5100209).
struct ActualValueRecord {
  uint32_t PartObjectId;
  uint32_t OperationMode;
  uint32_t Zero;
  uint32_t StatusWord;
  double ActualPosition;
  double VelocityEstimate1;
  double FilteredPositionError;
  double Force;
  double FilteredPosition;
  double CurrentCommand;
  double Zero1, Zero2;
};
static_assert(sizeof(ActualValueRecord) == 80);

inline constexpr uint32_t kExchangeDataBlock = 0x05100203u;
inline constexpr uint32_t kExchangeSetPoint = 0x05100208u;
inline constexpr uint32_t kExchangeActualValues = 0x05100209u;

}  // namespace QbIoKyr
