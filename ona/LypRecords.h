// The records of the LYP stack: what the LYP systems lay out once at
// start-up in their arenas and what the base-unit cycle and the frame
// layer work on. All are plain layouts, created zeroed; nothing here
// allocates.
//
// Threads: a base unit's LypNodeRecord and LypTimedValue are written by the
// configuration context (requests, through the pending counters with
// release/acquire) and by the line of the unit's task; a mover row's
// LypMoverRecord by the unit's line, the module lines' receive passes and
// DispatchCommand (sequence counter, atomic). Fields that the configuration
// context reads while the cycle writes them go through the relaxed
// accessors at the end, so a reader may see a value half-replaced but
// never races.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/sync/SpinLock.h"
#include "modules/LypModuleRecord.h"

namespace QbIoKyr {

class LypBaseUnitSystem;

// --- frame layer ------------------------------------------------------------------------

// A 40-byte frame-log record. Send log: cycle count, time stamp, 0, the
// unit's position on its module, mover row, module-list index, "LypStatus",
// "LypControl", the 8 output bytes. Receive log: cycle count, time stamp,
// 8 zero bytes, mover row, LYP module index, "LypStatus", "LypControl", the
// 8 input bytes.
struct LypFrameLogRecord {
  uint64_t cycleCount;
  uint64_t timeStamp;
  uint32_t zero;
  float position_mm;
  uint16_t moverRow;
  uint16_t moduleIndex;
  uint16_t status;
  uint16_t control;
  uint8_t bytes[8];
};
static_assert(sizeof(LypFrameLogRecord) == 40 && offsetof(LypFrameLogRecord, moverRow) == 24 &&
              offsetof(LypFrameLogRecord, bytes) == 32);

// A ring of the last `capacity` records: `newest` is the slot of the newest
// one, and reads answer from there backwards, newest first. A record stays
// in its slot until `capacity` more have been pushed, so the send-log
// record a request points to is still there in its send pass.
struct LypFrameLog {
  LypFrameLogRecord* entries;
  uint64_t capacity;
  uint64_t count;
  uint64_t newest;
};
// Copies the count records newest first (count x 40 bytes), relaxed.
void CopyFrameLogNewestFirst(const LypFrameLog& log, void* to, uint64_t count);

// What a base unit puts into a module's request queue.
struct LypRequest {
  LypFrameLogRecord* sendLog;  // the send-log record of this frame, or null
  uint64_t frameNumber;        // the unit's count of frames sent before this one
  float position_mm;           // on this module, from its start
  float timedValue;            // boost request; 0 = none
  uint16_t unitIndex;
  uint16_t frameType;
  uint8_t flags;               // kLypCarriesFrame, kLypExpectsAnswer
  uint8_t zero;
  uint8_t frame[6];
  uint8_t spare[4];
};
static_assert(sizeof(LypRequest) == 40 && offsetof(LypRequest, frameNumber) == 8 &&
              offsetof(LypRequest, position_mm) == 16 && offsetof(LypRequest, unitIndex) == 24 &&
              offsetof(LypRequest, flags) == 28 && offsetof(LypRequest, frame) == 30);
static_assert(sizeof(LypRequest) == kLypValueRecordSize);

inline constexpr uint8_t kLypCarriesFrame = 0x02;
inline constexpr uint8_t kLypExpectsAnswer = 0x04;

// Frame types, remembered with the expectation.
inline constexpr uint16_t kLypFrameReadAddress = 1;
inline constexpr uint16_t kLypFramePollData = 2;
inline constexpr uint16_t kLypFrameAcyclic = 3;
inline constexpr uint16_t kLypFrameAsyncStatus = 4;

// One module's request queue: pushers reserve a slot by the atomic count,
// readers take min(count, capacity) entries.
struct LypModuleQueue {
  uint32_t capacity;
  uint32_t count;  // atomic
  LypRequest* entries;
};

struct LypExpectation {
  uint64_t cycleCount;
  uint64_t frameNumber;
  uint16_t unitIndex;
  uint16_t frameType;
  uint8_t address;   // 255 = any
  uint8_t counter;   // 0-3
  uint8_t snapshotSequence;
  uint8_t slotOrdinal;
};
static_assert(sizeof(LypExpectation) == 24 && offsetof(LypExpectation, address) == 20);
static_assert(sizeof(LypExpectation) == kLypLogRecordSize);

// Oldest first.
struct LypExpectationQueue {
  static constexpr uint32_t kSlots = 4;
  LypExpectation slots[kSlots];
  uint64_t count;
  uint8_t overflow;  // set once an expectation was dropped; never cleared
};

// Newest first.
struct LypQueueLog {
  LypExpectation* entries;
  uint64_t capacity;
  uint64_t count;
};

// p0 = 1/b, p1 = -1/b, then the twelve interval bounds over a module of
// length L with overlap a and ramp length b, in mm.
struct LypAntennaProfile {
  float p[14];
  static LypAntennaProfile Build(float length_mm, float overlap_mm, float ramp_mm);
};
static_assert(sizeof(LypAntennaProfile) == 56);

// One of the two antennas of a LYP module: start and end in mm from the
// module start.
struct LypAntenna {
  uint32_t index;  // 2 x LYP module index + 0 or 1
  uint32_t lypModuleIndex;
  float start_mm;
  float end_mm;
};
static_assert(sizeof(LypAntenna) == 16);

struct LypBlockGroupEntry {
  uint32_t runningNumber;  // counts LYP modules over all parts
  uint32_t antenna;        // 0 or 1
};
static_assert(sizeof(LypBlockGroupEntry) == 8);

struct LypBlockGroup {
  void* owner;
  uint64_t groupIndex;
  LypBlockGroupEntry* entries;
  uint64_t count;
  SpinLock lock;
};

// --- base units ---------------------------------------------------------------------------

inline constexpr uint16_t kLypNoIndex = 0xFFFF;

// A base unit's handle: its index among the units and its mover row.
struct LypNode {
  LypBaseUnitSystem* system;
  uint16_t unitIndex;
  uint16_t moverRow;
};

// One per unit. The element index is 16 bits wide: kinds 21 and 25 of
// device type 1 have 256 elements.
struct LypNodeRecord {
  uint16_t statusWord;
  uint8_t nearbyCount;
  uint8_t cyclicAction;           // 0 none, 1 read address, 2 read data, 3 send data
  uint8_t requestedCyclicAction;
  uint8_t acyclicState;           // 0 idle, 1 device info, 2 read register, 3 write register
  uint8_t requestedAcyclicAction;
  uint8_t counter;                // rolling frame counter 0-3
  uint8_t blockIndex;             // device-info block 0-4
  uint16_t elementIndex;
  uint16_t priority;
  uint16_t registerKind;
  uint16_t startAddress;
  uint16_t elementCount;
  uint16_t option1;
  uint16_t option2;
  uint8_t asyncStatus;
  uint8_t countdown;
  uint8_t framesSent;
  uint8_t mode;
  uint8_t repeatCount;
  uint32_t pending;               // atomic
  float waitTimer_s;
  uint8_t readDataMode;
  uint8_t readDataCount;
  uint8_t sendDataMode;
  uint8_t sendDataCount;          // starts at 1
  uint8_t sendDataPayload[5];
  uint8_t sendDataSpare;
  uint8_t writeData[256];
  uint64_t modeOneMarks[2];
};
static_assert(offsetof(LypNodeRecord, elementIndex) == 10 && offsetof(LypNodeRecord, pending) == 32 &&
              offsetof(LypNodeRecord, writeData) == 50 && sizeof(LypNodeRecord) == 328);

// One per mover row.
struct LypMoverRecord {
  uint8_t cyclicPayload[5];
  uint32_t pollAnswer;
  uint8_t pollAnswerByte;
  uint64_t framesSent;
  uint64_t answersReceived;
  uint32_t sequenceCounter;  // atomic
  uint32_t lastSequence;
  uint16_t priority;
};
static_assert(offsetof(LypMoverRecord, pollAnswer) == 8 && offsetof(LypMoverRecord, framesSent) == 16 &&
              offsetof(LypMoverRecord, sequenceCounter) == 32 && sizeof(LypMoverRecord) == 48);

// One per unit: a value that holds for a duration.
struct LypTimedValue {
  uint32_t pending;  // atomic
  float requestedValue;
  float requestedDuration_s;
  float activeValue;
  float durationCopy_s;
  float remaining_s;
};
static_assert(sizeof(LypTimedValue) == 24);

// --- command system -----------------------------------------------------------------------

// An 8-byte queue item, stored and read as one u64.
struct alignas(8) LypQueueItem {
  uint16_t command;
  uint8_t priority;
  uint8_t bufferSlot;  // low 8 bits of the buffer's slot
  uint32_t sequence;
};
static_assert(sizeof(LypQueueItem) == 8);

inline constexpr uint32_t kLypCommandBufferSize = 64;
inline constexpr uint32_t kLypCommandPayloadOffset = 36;
inline constexpr uint32_t kLypCommandLengthOffset = 32;
inline constexpr uint32_t kLypCommandPayloadMax = kLypCommandBufferSize - kLypCommandPayloadOffset;  // 28
inline constexpr uint32_t kLypLargeBufferSize = 256;

struct LypFramePool {
  uint32_t bufferSize;
  uint32_t bufferCount;
  uint8_t* storage;
  uint8_t* inUse;  // one byte per slot
  SpinLock lock;
};

struct LypCommandQueue {
  LypQueueItem* items;
  uint64_t capacity;
  uint64_t count;
  SpinLock lock;
};

// What DispatchCommand takes.
struct LypCommandRequest {
  const void* payload;
  uint16_t payloadLength;
  uint16_t command;
  uint8_t flags;  // bit 1: queue A, else queue B
  uint8_t priority;
};

// --- relaxed access of shared words ------------------------------------------------------

template <typename T>
inline T LoadRelaxed(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void StoreRelaxed(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// Byte-wise copies between memory the cycle writes and a reader's buffer.
void CopyRelaxedOut(void* to, const void* from, uint64_t size);
void CopyRelaxedIn(void* to, const void* from, uint64_t size);

}  // namespace QbIoKyr
