#include "signals/DriveStatus.h"

#include "core/ProcessingUnitInterfaces.h"

namespace QbIoKyr {

namespace {

struct StatusPattern {
  uint16_t mask;
  uint16_t value;
  uint32_t state;
};

// Tested in this order; the first match decides.
constexpr StatusPattern kStatusPatterns[] = {
    {0x4F, 0x00, 3},  // not ready to switch on
    {0x4F, 0x40, 4},  // switch on disabled
    {0x6F, 0x21, 5},  // ready to switch on
    {0x6F, 0x23, 6},  // switched on
    {0x6F, 0x27, 7},  // operation enabled
    {0x4F, 0x0F, 1},  // fault reaction active
    {0x4F, 0x08, 2},  // fault
};

constexpr uint16_t kControlWords[kDriveCommandCount] = {
    0x0000,  // disable voltage
    0x0080,  // fault reset
    0x0002,  // quick stop
    0x0006,  // shutdown
    0x0007,  // switch on
    0x000F,  // enable operation
};

}  // namespace

uint32_t DecodeDriveState(uint16_t status) {
  for (const StatusPattern& p : kStatusPatterns)
    if ((status & p.mask) == p.value) return p.state;
  return 0;
}

uint16_t ControlWordOf(uint32_t commandIndex) {
  return commandIndex < kDriveCommandCount ? kControlWords[commandIndex] : kControlWords[0];
}

bool TrackStatusWord(uint16_t status, uint16_t& lastStatus, uint16_t& stabilityCount) {
  if (status != lastStatus) {
    lastStatus = status;
    stabilityCount = 0;
    return false;
  }
  // A wrapping count would make a word that has stood for 65536 cycles look
  // freshly changed and hold back its edges for a few cycles.
  if (stabilityCount != UINT16_MAX) ++stabilityCount;
  return stabilityCount > kStatusStableAfter;
}

void HandleStatusEdges(uint16_t status, uint8_t& faultLatched, uint8_t& warningLatched, IDumpTrigger* dumpTrigger) {
  const bool fault = (status & kStatusFaultBit) != 0;
  const bool warning = (status & kStatusWarningBit) != 0;
  if (fault && !faultLatched) {
    faultLatched = 1;
    if (dumpTrigger) dumpTrigger->RequestDump(kDumpReasonDriveFault);
  } else if (warning && !warningLatched) {
    warningLatched = 1;
    if (dumpTrigger) dumpTrigger->RequestDump(kDumpReasonDriveWarning);
  } else if (faultLatched && !fault) {
    faultLatched = 0;
  } else if (warningLatched && !warning) {
    warningLatched = 0;
  }
}

}  // namespace QbIoKyr
