// The CiA 402 handling both drive links share: the status word decoded into
// a drive state once it has settled, the fault and warning edges with their
// dump requests, and the six control words of the drive commands.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct IDumpTrigger;

// Status bits the drive links watch for edges.
inline constexpr uint16_t kStatusFaultBit = 0x0008;
inline constexpr uint16_t kStatusWarningBit = 0x0080;
// Dump reasons of the edges.
inline constexpr uint32_t kDumpReasonDriveWarning = 4;
inline constexpr uint32_t kDumpReasonDriveFault = 5;
// The status word of operation enabled, and its drive state.
inline constexpr uint16_t kDriveStatusOperationEnabled = 0x0027;
inline constexpr uint32_t kDriveStateOperationEnabled = 7;
// A status word decodes once it has stayed the same for more than this
// many calls after a change.
inline constexpr uint16_t kStatusStableAfter = 5;
inline constexpr uint16_t kStatusSettledCount = kStatusStableAfter + 1;
// Drive command indices 0-5 have a control word.
inline constexpr uint32_t kDriveCommandCount = 6;

// Decodes a CiA 402 status word into drive state 0-7 (0 for any word the
// table does not know, quick stop active included).
uint32_t DecodeDriveState(uint16_t status);

// The control word of a drive command index 0-5; disable voltage (0x0000)
// for any other index.
uint16_t ControlWordOf(uint32_t commandIndex);

// Tracks one status word: a changed word is stored and restarts the count;
// an unchanged one raises it (held at its top, so a word that stays for
// ever stays settled). True when the word has settled.
bool TrackStatusWord(uint16_t status, uint16_t& lastStatus, uint16_t& stabilityCount);

// At most one edge per call, in this order: the fault bit rising (dump
// reason 5), the warning bit rising (reason 4), the fault bit falling, the
// warning bit falling. dumpTrigger may be null.
void HandleStatusEdges(uint16_t status, uint8_t& faultLatched, uint8_t& warningLatched, IDumpTrigger* dumpTrigger);

}  // namespace QbIoKyr
