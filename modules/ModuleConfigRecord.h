// ModuleConfigRecord: the values of a motor module that its parameters set
// before the module has its row in the module table. The module owns it
// from construction until it receives its row; then every field moves into
// its column (the flag byte into status bit 0x40) and the record is freed.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class ModuleConfigRecord {
 public:
  // Scaling and its inverse start at 1.0, everything else at 0.
  ModuleConfigRecord() = default;

  // Nonzero sets status bit 0x40 (parameter 0x308033C).
  uint8_t groupStartFlag = 0;
  uint16_t pid3002090 = 0;          // column 1
  uint32_t positionIndex = 0;       // column 8, parameter 6
  uint32_t taskOrdinal = 0;         // column 9
  uint32_t driveObjectId = 0;       // column 10, parameter 9
  uint32_t encoderObjectId = 0;     // column 11, parameter 10
  uint32_t lypTerminalObjectId = 0; // column 12, parameter 0x308000A (codes 16 and 17)
  uint32_t taskObjectId = 0;        // column 13, parameter 0x3002060
  double pid308028B = 0.0;          // column 16
  double offset = 0.0;              // column 17, parameter 7
  double scaling = 1.0;             // column 18, parameter 8
  double inverseScaling = 1.0;      // column 19: 1.0 / scaling, 0.0 for a scaling of 0
};

}  // namespace QbIoKyr
