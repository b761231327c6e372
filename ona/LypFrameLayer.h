// The LYP frame layer: the frame and its check byte, the module request
// queues, the send pass with antenna selection and antenna currents, the
// receive pass that matches answers against pending expectations, the
// dispatch of answers by frame type, and the frame and queue logs.
//
// Runs in the cycle: a module's queue is emptied in its line's input step,
// filled by base units of any line in the output step (atomic slot
// reservation, each pusher writes only its own slot) and read by the send
// pass of the module's own line after barrier 2. The expectation queue, the
// queue log, the module's process data and its LypModuleInternal record are
// touched only by the module's own line. Nothing here allocates or locks.
#pragma once

#include <cstdint>

#include "framework/task/TaskInfo.h"
#include "ona/LypRecords.h"
#include "ona/LypSettings.h"

namespace QbIoKyr {

class LypBaseUnitSystem;
class LypModuleSystem;
class LypRegisterDatabase;
class ObjectLogger;

// Bytes 0-6 sum to 0 modulo 256.
uint8_t LypCheckByte(const uint8_t* frame6);

struct LypAntennaLevels {
  float antenna1;
  float antenna2;
};
// The levels of both antennas for a unit at x mm on the module, by the
// profile's intervals; e = level at the ends, m = in the middle.
LypAntennaLevels EvaluateAntennaProfile(const LypAntennaProfile& profile, float x, float e, float m);

// Drops the request when the queue is full (also when concurrent pushers
// took the last slots); true when it was stored.
bool PushRequest(LypModuleQueue& queue, const LypRequest& request);
// Entries a reader may use: min(count, capacity).
uint32_t QueuedRequests(const LypModuleQueue& queue);

// A fifth expectation drops the oldest and sets the overflow flag.
void AddExpectation(LypExpectationQueue& queue, const LypExpectation& expectation);
// Removes entries 0..index; false when index is not below the count.
bool RemoveExpectationsThrough(LypExpectationQueue& queue, uint64_t index);
bool GetExpectation(const LypExpectationQueue& queue, uint64_t index, LypExpectation& out);

// The new front record of a newest-first log (null with capacity 0).
LypFrameLogRecord* PushFrontRecord(LypFrameLog& log, const LypFrameLogRecord& record);

// What one pass of a line works with.
struct LypModuleContext {
  LypSettings settings;
  const TaskInfo* task;
  LypBaseUnitSystem* units;          // null without a base-unit system
  LypRegisterDatabase* database;     // null without a database
  ObjectLogger* logger;
};

// Snapshots of the expectations to the module's queue log.
void LogExpectations(LypModuleInternal& module, const LypExpectationQueue& queue, LypQueueLog& log);

// The send pass of one module.
void SendFrame(LypModuleInternal& module, LypModuleQueue& queue, LypExpectationQueue& expectations,
               LypQueueLog& log, const LypAntennaProfile& profile, const LypModuleContext& context);
// The receive pass of one module.
void OnReceive(LypModuleInternal& module, LypExpectationQueue& expectations, LypQueueLog& log,
               const LypModuleContext& context);

// The answer of the unit of the expectation, by its frame type.
void DispatchReceivedFrame(const LypExpectation& expectation, LypModuleInternal& module, const uint8_t* answer8,
                           const LypModuleContext& context);

// Builds a unit's frame into request A (the unit's row in the base-unit
// system): address width by device type, the unit's rolling counter, the
// send-log record, the wait timer and the frame count.
void SendFrameCore(LypBaseUnitSystem& units, uint32_t unitIndex, const LypSettings& settings, const TaskInfo& task,
                   uint16_t frameType, const uint8_t* payload5, uint8_t address, uint8_t asyncFlag,
                   LypRequest& requestA, ObjectLogger* logger);

}  // namespace QbIoKyr
