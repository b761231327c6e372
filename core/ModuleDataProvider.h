// ModuleDataProvider: reads the CoE data of an I/O processing unit's
// modules from their drive terminals into the modules' data records, one
// ADS read at a time, while the line's task runs ("COE module controller" in
// the unit's messages). Three phases:
//   0. every module's terminal is asked which CoE objects it has
//      (index group 0xF3FC), which marks the request kinds it supports;
//   1. every module reads each supported kind of the first list once, and
//      is then told that its module data is in (SetModuleDataReceived);
//   2. the kinds of the second list are read again and again, module after
//      module, for as long as the unit runs.
// Each read goes through the provider's own AdsRequestQueue and is answered
// in a later cycle; nothing waits. A read that fails leaves the module's
// data as it was and the provider moves on.
//
// ModuleDataCallback builds the reads for one module and remembers what is
// in flight; the unit owns one and puts it into every module's record.
//
// Concurrency: Init runs in the configuration context; Cycle and the
// completions in the line's task. Nothing in Cycle allocates: the request
// slot and the read buffer are the provider's own.
#pragma once

#include <cstdint>

#include "core/DataKinds.h"
#include "core/ModuleDataRecord.h"
#include "framework/ethercat/AdsRequestQueue.h"
#include "framework/io/MemoryReader.h"
#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

struct IMotorModule;
struct IoProcessingInterface;
class ModuleDataProvider;

// Request kinds to read, in order.
struct RequestKindList {
  uint16_t kinds[kRequestKindCount] = {};
  uint32_t count = 0;
};

class ModuleDataCallback {
 public:
  // Every module-data and object-list read asks for this many bytes.
  static constexpr uint32_t kReadLength = 1024;

  ModuleDataCallback() = default;
  ModuleDataCallback(const ModuleDataCallback&) = delete;
  ModuleDataCallback& operator=(const ModuleDataCallback&) = delete;

  virtual ~ModuleDataCallback() = default;
  // Queues the read of the table's object from the module's drive terminal
  // (index group 0xF302; the whole object when it has several entries).
  // False when the provider does not take it.
  virtual bool RequestKind(DataDescriptorTable* table, ModuleDataProvider* provider, IMotorModule* module);
  // Queues the read of the terminal's object list (index group 0xF3FC).
  virtual bool RequestPresence(ModuleDataProvider* provider, IMotorModule* module);

  uint32_t ReadLength() const { return readLength_; }
  // What the read in flight is for; the table is null for an object list.
  DataDescriptorTable* Table() const { return table_; }
  IMotorModule* Module() const { return module_; }

 private:
  // False when the module gives no terminal address.
  bool Prepare(AdsReadRequest& request, IMotorModule* module, uint32_t indexGroup, uint32_t indexOffset,
               AdsCompletion completion);

  uint32_t readLength_ = kReadLength;
  DataDescriptorTable* table_ = nullptr;
  IMotorModule* module_ = nullptr;
};

class ModuleDataProvider {
 public:
  static constexpr uint32_t kPhaseObjectLists = 0;
  static constexpr uint32_t kPhaseFirstList = 1;
  static constexpr uint32_t kPhaseSecondList = 2;

  ModuleDataProvider() = default;
  ModuleDataProvider(const ModuleDataProvider&) = delete;
  ModuleDataProvider& operator=(const ModuleDataProvider&) = delete;

  virtual ~ModuleDataProvider() = default;
  virtual AdsReadRequest& GetRequestSlot() { return slot_; }
  // Prepares the request slot as the request is (target, index group and
  // offset, length, completion, context) and queues the slot. False, with
  // nothing changed, while the slot is still queued.
  virtual bool QueueRequest(const AdsReadRequest& request);
  // Keeps the server, takes the unit's module list, and attaches the queue
  // to the ADS interface of the unit's task. A failure to get a port is
  // traced through the server; every failure is answered.
  virtual QbResult Init(IObjectServer* server, uint32_t serverContext, IoProcessingInterface* unit);
  // One step, after the modules' sensor step of the unit's input call.
  virtual void Cycle();

  // False, leaving the list as it was, for more kinds than a record has or
  // a kind outside 0 to 13.
  bool SetFirstList(const uint16_t* kinds, uint32_t count);
  bool SetSecondList(const uint16_t* kinds, uint32_t count);

  uint32_t Phase() const { return phase_; }
  uint32_t ModuleIndex() const { return moduleIndex_; }
  uint32_t KindIndex() const { return kindIndex_; }
  bool IsPending() const { return pending_; }
  uint32_t TaskObjectId() const { return taskObjectId_; }
  AdsRequestQueue& Queue() { return queue_; }

  // Completions of the two reads; the queue's owner is the provider and the
  // request's context the callback that made it.
  static void OnObjectListAnswer(AdsRequestQueue& queue, AdsRequest& request, QbResult result);
  static void OnDataAnswer(AdsRequestQueue& queue, AdsRequest& request, QbResult result);

  // Stores one entry's value from the answer at `destination`, which has
  // room for one item of the entry's kind. Reads nothing beyond the answer
  // and writes nothing beyond the item: an entry whose value does not lie
  // wholly in the answer, or whose stored type is wider than the item,
  // stores nothing (a text is copied as far as the answer holds it). True
  // when a value was stored.
  static bool DecodeEntry(MemoryReader& answer, const DataDescriptorEntry& entry, void* destination);

  // Converts the value to the entry's stored type, multiplies it by the
  // entry's factor when the entry says so, and stores it at destination.
  // Integers truncate to the stored width and become floats by value;
  // floats saturate at an integer type's limits, NaN giving 0. A stored type
  // outside 1 to 10 stores nothing.
  static void ConvertValue(int8_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(uint8_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(int16_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(uint16_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(int32_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(uint32_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(int64_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(uint64_t value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(float value, const DataDescriptorEntry& entry, void* destination);
  static void ConvertValue(double value, const DataDescriptorEntry& entry, void* destination);

 private:
  IMotorModule* CurrentModule() const;
  uint32_t ModuleCount() const;
  void StepObjectLists(IMotorModule* module);
  // One step over a list of kinds; true when the current module is done.
  bool StepKinds(IMotorModule* module, const RequestKindList& list);
  void NextModule();
  static bool SetList(RequestKindList& list, const uint16_t* kinds, uint32_t count);

  IObjectServer* server_ = nullptr;
  uint32_t serverContext_ = 0;
  IoProcessingInterface* unit_ = nullptr;
  uint32_t taskObjectId_ = 0;
  SdkVector<IMotorModule*>* modules_ = nullptr;
  AdsRequestQueue queue_;
  AdsReadRequest slot_;
  uint32_t phase_ = kPhaseObjectLists;
  uint32_t moduleIndex_ = 0;
  uint32_t kindIndex_ = 0;
  bool pending_ = false;
  RequestKindList firstList_;
  RequestKindList secondList_;
};

}  // namespace QbIoKyr
