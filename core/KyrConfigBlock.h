// The configuration of one processing unit. Every subsystem reads it
// through the pointer that the unit hands out; the unit's parameter code
// writes it, and the start-up step that learns the master line's cycle time
// updates the three cycle values together. The I/O driver keeps a copy of
// its own with the same defaults.
//
// A plain record: the field order is the record's layout (the dump writer
// and the start-up steps copy it whole), so fields are never reordered.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace QbIoKyr {

// Settings of the newer generation's commutation; its objects receive the
// address of the record. Two bytes of padding follow Setting3.
struct CommutationRecord {
  uint16_t Setting1 = 3;       // 0x308034F, not read
  uint16_t Setting2 = 4;       // 0x3080352, phase count
  uint16_t Setting3 = 6;       // 0x3080353, coil-group count
  float Setting4 = 32.0f;      // 0x3080350, not read
  float Setting5 = 48.0f;      // 0x3080351, coil pitch (mm)
  float Setting6 = 0.0f;       // 0x3080354, position offset; the Ona mover system reads it as an f32
  float Setting7 = 0.0f;       // 0x3080355, current limit: 0 holds every current to 0
  float Setting8 = 3.0f;       // 0x3080356, current scale
  float Setting9 = 0.0f;       // 0x3080357, angle offset
};
static_assert(sizeof(CommutationRecord) == 32);

inline constexpr uint32_t kDefaultCycleTimeUs = 250;

class KyrConfigBlock {
 public:
  uint32_t AuxTaskMode = 0;                  // 0x30802B3
  uint32_t MagnetPlateType = 0;              // 0x91: selects the coil-current pattern
  uint32_t MoverType = 1;                    // 0x90: the mover kind
  uint32_t MessageSinkKind = 1;              // 0x3080292
  uint32_t MoverSortOrder = 1;               // 0x48
  uint32_t OperationMode = 0;                // 0x308022C: 0 hardware, 1 no module I/O, 2 simulation
  uint32_t CorrectionCurveMode = 1;          // 0x47: 0 to 3
  uint32_t Pid308028C = 3;                   // stored only
  uint32_t DumpWriterFallbackMode = 0;       // 0x30802B2
  uint32_t TeachingAssignmentMode = 0;       // 0x30802E0: 0 by identity, 1 by order
  uint32_t ExpectedMoverCount = 0;           // 0x30802B4: 0 takes the detected number
  uint32_t Pid30802F1 = 0;                   // read by the mover detection at the end of a pass
  uint32_t DetectionTimeLimit = 10;          // 0x3080293, seconds
  uint32_t TeachingFileNumber = 0;           // 0x308022A
  uint8_t DebugMessagesEnabled = 0;          // 0x3080377
  uint8_t CyclicModuleDataRefresh = 1;       // 0x30802CB
  uint8_t OnaEnabled = 0;                    // 0x3080349
  uint8_t OnaLegacy = 0;                     // 0x308036E
  uint8_t IsAbortOnTeachingWarningsEnabled = 1;  // 0x57
  uint8_t DumpEnabled = 0;                   // 0x49
  uint8_t DumpReason1 = 0;                   // 0x3080333
  uint8_t DumpReason2 = 0;                   // 0x3080334
  uint8_t DumpReason3 = 0;                   // 0x3080335
  uint8_t DumpReason5 = 0;                   // 0x3080337
  uint8_t DumpReason4 = 0;                   // 0x3080336
  uint8_t AuxTaskPresent = 0;                // set at INIT->PREOP when an auxiliary task is configured
  uint8_t Pid30802B1 = 0;                    // stored only
  uint8_t CycleTimeWarningOff = 0;           // 0x46
  uint8_t SecondCorrectionCurves = 0;        // 0x3080399
  uint8_t LegacySwitch95 = 1;                // the I/O driver's old id 0x95
  uint8_t LegacySwitch96 = 1;                // the I/O driver's old id 0x96
  uint8_t Pid3080283 = 0;                    // read by the mover detection's cycle
  uint8_t LegacySwitch77 = 1;                // the I/O driver's old id 0x77
  uint8_t Pid97 = 0;                         // 0x97 (151): frozen mover as error; to the mover detection
  uint8_t PartResetEnabled = 0;              // 0x3080284
  uint8_t Pid92 = 0;                         // stored only
  uint8_t LegacySwitch52 = 1;                // the I/O driver's old id 0x52
  uint8_t TableStatusRecordsEnabled = 0;     // 0x308033D
  uint8_t TeachingDigestCheck = 0;           // 0x55
  uint8_t TeachingEnabled = 1;               // 0x30802E3
  uint8_t NoIoRequested = 0;                 // 0x3002108
  float LegacyCommutationValue1 = 0.0f;      // 0x308034D
  float LegacyCommutationValue2 = 0.0f;      // 0x308034E
  float StartupReportPeriod = 5.0f;          // 0x30802F2, seconds
  double MoverWidth = 0.0;                   // 0x308027A, mm
  uint8_t TeachingDigest[16] = {};           // 0x54
  CommutationRecord Commutation;             // 0x308034F ... 0x3080357
  uint32_t CycleTime = kDefaultCycleTimeUs;  // us
  float CyclesPerSecond = 1000000.0f / kDefaultCycleTimeUs;
  uint32_t StartupReportCycles = 20000;      // trunc(CyclesPerSecond x StartupReportPeriod)

  // The start-up step's update when the master line's cycle time differs
  // from the stored one. A cycle time of 0 has no rate and is ignored.
  void SetCycleTime(uint32_t cycleTimeUs) {
    if (cycleTimeUs == 0 || cycleTimeUs == CycleTime) return;
    CycleTime = cycleTimeUs;
    CyclesPerSecond = static_cast<float>(1000000.0 / cycleTimeUs);
    StartupReportCycles = ReportCycles(CyclesPerSecond, StartupReportPeriod);
  }

  // Whether a period gives a cycle count that a u32 holds at this rate
  // (the conversion of anything else is undefined).
  bool AcceptsStartupReportPeriod(float seconds) const {
    return IsRepresentablePeriod(CyclesPerSecond, seconds);
  }

  // Stores an accepted period and its cycle count.
  void SetStartupReportPeriod(float seconds) {
    StartupReportPeriod = seconds;
    StartupReportCycles = ReportCycles(CyclesPerSecond, seconds);
  }

  static bool IsRepresentablePeriod(float cyclesPerSecond, float seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0f) return false;
    const float cycles = cyclesPerSecond * seconds;
    return std::isfinite(cycles) && cycles < 4294967296.0f;
  }

  // trunc(rate x period); a product beyond a u32 (a faster cycle than the
  // period was checked at) holds at the largest count instead of wrapping.
  static uint32_t ReportCycles(float cyclesPerSecond, float seconds) {
    if (!IsRepresentablePeriod(cyclesPerSecond, seconds)) {
      return std::isfinite(seconds) && seconds > 0.0f ? std::numeric_limits<uint32_t>::max() : 0u;
    }
    return static_cast<uint32_t>(cyclesPerSecond * seconds);
  }
};

}  // namespace QbIoKyr
