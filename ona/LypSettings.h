// The LYP settings of one processing unit, kept by its LYP controller and
// pointed to by the unit's registry. Fields in their fixed order with the
// controller's defaults.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct LypSettings {
  uint8_t DeviceType = 0;              // 0x308038B
  uint8_t AntennaCode = 0;             // 0x308050A
  uint8_t BlockSize = 4;               // 0x308050C
  uint8_t Value52A = 100;              // 0x308052A
  uint8_t Value52B = 100;              // 0x308052B
  uint8_t FrameLogging = 0;            // 0x3080504
  uint8_t ModuleQueueLogs = 0;         // 0x308051A
  uint32_t CommandQueueA = 8;          // 0x308051E
  uint32_t CommandQueueB = 8;          // 0x308051F
  uint32_t FrameBuffersPerMover = 4;   // 0x308052C
  uint32_t ReceiveLogDepth = 0;        // 0x3080501
  uint32_t SendLogDepth = 0;           // 0x3080500
  uint32_t QueueLogDepth = 0;          // 0x308051B
  float FrameWaitTime = 0.0f;          // 0x3080508
  uint8_t OutputEnable = 0;            // 0x308035B
  float AntennaCurrentLow = 0.0f;      // 0x308035C
  float AntennaLevelMiddle = 0.0f;     // 0x308035D
  float AntennaLevelEnds = 0.0f;       // 0x308035E
  uint32_t Value35F = 0;               // 0x308035F
  float TimedValueGain = 0.0f;         // 0x3080362
  float AntennaOverlap = 0.0f;         // 0x3080363
  float AntennaRamp = 0.0f;            // 0x3080364
  float NeighbourReach = 0.0f;         // 0x3080365
  uint32_t Value360 = 0;               // 0x3080360
};

}  // namespace QbIoKyr
