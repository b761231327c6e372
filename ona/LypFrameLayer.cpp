/*
 * Builds the 8-byte frames and control words that a module puts out, and matches incoming answers
 * to the frames that asked for them. SendFrameCore writes a unit's frame into a request, which
 * PushRequest puts in a module's queue; SendFrame then merges all queued requests into one output
 * and adds an expectation for the answer. OnReceive compares each new answer with those
 * expectations by address and counter, passes a match to DispatchReceivedFrame and drops
 * expectations that are too old. Frame records and snapshots of the expectation queue go to logs
 * that other contexts copy while they are written, hence the relaxed copies.
 */
#include "ona/LypFrameLayer.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/messages/ObjectLogger.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageDebug = 15000;
// A position of exactly 125 still belongs to antenna 1, since both users test with <=.
inline constexpr float kAntennaSplit_mm = 125.0f;

// Debug traces cost the kind test only while debug messages are off.
void Trace(ObjectLogger* logger, const char* text, double a, double b, double c) {
  if (!logger || !logger->IsKindEnabled(MessageKind::Debug)) return;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageDebug, MessageKind::Debug, text, static_cast<float>(a), static_cast<float>(b),
                static_cast<float>(c));
}

// The node address of an answer header or a frame's byte 0: 15 (none) is 255.
uint8_t AnswerAddress(uint8_t header) {
  // Example: header 0x9A masked with 0x78 is 0x18, and shifted by 3 gives address 3.
  const uint8_t address = (header & 0x78) >> 3;
  return address == 15 ? kLypAnyNode : address;
}

// The destination of a frame: bits 6-3 with device type 1, else bits 5-3;
// all ones is any node.
uint8_t FrameAddress(uint8_t byte0, uint8_t deviceType) {
  // The same byte reads differently per device type: 0xB8 >> 3 is 0x17, which gives 7 and thus any
  // node with mask 7, but plain address 7 with mask 15.
  const uint8_t mask = deviceType == 1 ? 15 : 7;
  const uint8_t address = (byte0 >> 3) & mask;
  return address == mask ? kLypAnyNode : address;
}

// The high or low byte of an antenna current word: the integer part held to
// 0..255; a value that is not finite gives 0.
uint16_t CurrentByte(float value) {
  // The tests come before the cast because converting a not-a-number or an out-of-range float to
  // an integer is undefined. 12.9 gives 12.
  if (!std::isfinite(value) || value <= 0.0f) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint16_t>(value);
}

}  // namespace

// The two's complement of the byte sum, so the six bytes and the check byte add up to 0 modulo
// 256: a sum of 0x81 gives 0x7F.
uint8_t LypCheckByte(const uint8_t* frame) {
  uint8_t sum = 0;
  for (int i = 0; i < 6; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return static_cast<uint8_t>(0u - sum);
}

// Piecewise linear levels of both antennas at x, where e and m are the plateau levels. p[2] to
// p[13] must ascend, as the first bound above x picks the piece, and p[0] must be the reciprocal
// of the ramp length for the ramps to meet the plateaus. With p[0] = 0.1, p[2] = 0, p[3] = 10 and
// e = 40, x = 5 gives t = 0.5 and levels {20, 0}. A not-a-number x fails every comparison and
// gives {0, 0}.
LypAntennaLevels EvaluateAntennaProfile(const LypAntennaProfile& profile, float x, float e, float m) {
  const float* p = profile.p;
  auto t = [&](int k) { return (x - p[k]) * p[0]; };
  if (x < p[2]) return {0, 0};
  if (x < p[3]) return {t(2) * e, 0};
  if (x < p[4]) return {e, 0};
  if (x < p[5]) return {(1 - t(4)) * e + t(4) * m, 0};
  if (x < p[6]) return {m, 0};
  if (x < p[7]) return {(1 - t(6)) * m + t(6) * e, t(6) * e};
  if (x < p[8]) return {e, e};
  if (x < p[9]) return {(1 - t(8)) * e, t(8) * m + (1 - t(8)) * e};
  if (x < p[10]) return {0, m};
  if (x < p[11]) return {0, (1 - t(10)) * m + t(10) * e};
  if (x < p[12]) return {0, e};
  if (x < p[13]) return {0, (1 - t(12)) * e};
  return {0, 0};
}

// --- request queue --------------------------------------------------------------------------

bool PushRequest(LypModuleQueue& queue, const LypRequest& request) {
  std::atomic_ref<uint32_t> count(queue.count);
  // Relaxed is enough: the queue is read only after the task barrier that
  // follows every push, which orders the slot's bytes for the reader.
  if (count.load(std::memory_order_relaxed) >= queue.capacity) return false;
  const uint32_t slot = count.fetch_add(1, std::memory_order_relaxed);
  // Several tasks can pass the first test together: at count = capacity - 1 two pushers get slots
  // capacity - 1 and capacity, and the second is refused here. count then stands above capacity,
  // which is why QueuedRequests limits it.
  if (slot >= queue.capacity) return false;
  std::memcpy(&queue.entries[slot], &request, sizeof request);
  return true;
}

uint32_t QueuedRequests(const LypModuleQueue& queue) {
  const uint32_t count = LoadRelaxed(queue.count);
  return count < queue.capacity ? count : queue.capacity;
}

// --- expectations and logs ------------------------------------------------------------------

void AddExpectation(LypExpectationQueue& queue, const LypExpectation& expectation) {
  // When full, the oldest expectation at slot 0 is dropped to make room, and overflow records that
  // this happened.
  if (queue.count >= LypExpectationQueue::kSlots) {
    queue.overflow = 1;
    std::memmove(&queue.slots[0], &queue.slots[1], (LypExpectationQueue::kSlots - 1) * sizeof(LypExpectation));
    queue.slots[LypExpectationQueue::kSlots - 1] = expectation;
    queue.count = LypExpectationQueue::kSlots;
    return;
  }
  queue.slots[queue.count++] = expectation;
}

bool RemoveExpectationsThrough(LypExpectationQueue& queue, uint64_t index) {
  // Also keeps rest from wrapping below zero. Example: count 4 and index 1 give rest 2; slots
  // 0,1,2,3 become 2,3,0,1 and count becomes 2.
  if (index >= queue.count) return false;
  const uint64_t rest = queue.count - index - 1;
  // The slots behind the new count keep what was removed from them: the
  // queue log shows them with their cycle counts.
  for (uint64_t i = 0; i < rest; ++i) std::swap(queue.slots[i], queue.slots[index + 1 + i]);
  queue.count = rest;
  return true;
}

bool GetExpectation(const LypExpectationQueue& queue, uint64_t index, LypExpectation& out) {
  if (index >= queue.count) return false;
  out = queue.slots[index];
  return true;
}

LypFrameLogRecord* PushFrontRecord(LypFrameLog& log, const LypFrameLogRecord& record) {
  if (log.capacity == 0 || !log.entries) return nullptr;
  const uint64_t count = LoadRelaxed(log.count);
  // A ring: with capacity 4 and newest 3 the next slot is 0, which overwrites the oldest record
  // once the log is full. An empty log starts at slot 0 whatever newest holds.
  const uint64_t slot = count == 0 ? 0 : (LoadRelaxed(log.newest) + 1) % log.capacity;
  // Readers in the configuration context copy the log byte-wise and relaxed.
  CopyRelaxedIn(&log.entries[slot], &record, sizeof record);
  StoreRelaxed(log.newest, slot);
  StoreRelaxed(log.count, count < log.capacity ? count + 1 : log.capacity);
  // SendFrameCore keeps this pointer in the request so that SendFrame can complete the record; it
  // names that record only until the ring comes round to the slot again.
  return &log.entries[slot];
}

void LogExpectations(LypModuleInternal& module, const LypExpectationQueue& queue, LypQueueLog& log) {
  if (queue.count == 0) return;
  // One number for all records written by this call, so a reader can group them into one picture
  // of the queue.
  ++module.snapshotSequence;
  uint8_t ordinal = 0;
  for (const LypExpectation& slot : queue.slots) {
    // A cycle count of 0 marks a slot that was never filled. Slots behind queue.count that held a
    // removed expectation still pass and are logged.
    if (slot.cycleCount == 0) continue;
    LypExpectation snapshot = slot;
    snapshot.snapshotSequence = module.snapshotSequence;
    snapshot.slotOrdinal = ordinal++;
    if (log.capacity == 0 || !log.entries) continue;
    const uint64_t count = LoadRelaxed(log.count);
    // Makes room at the front: with capacity 4 and count 4, kept is 3, entries 0 to 2 move to 1 to
    // 3 and the last one falls out. The copy runs from the back so that no entry is overwritten
    // before it has moved.
    const uint64_t kept = count < log.capacity ? count : log.capacity - 1;
    for (uint64_t i = kept; i > 0; --i) CopyRelaxedIn(&log.entries[i], &log.entries[i - 1], sizeof snapshot);
    CopyRelaxedIn(&log.entries[0], &snapshot, sizeof snapshot);
    StoreRelaxed(log.count, kept + 1);
  }
}

// --- send pass ----------------------------------------------------------------------------------

void SendFrame(LypModuleInternal& module, LypModuleQueue& queue, LypExpectationQueue& expectations,
               LypQueueLog& log, const LypAntennaProfile& profile, const LypModuleContext& context) {
  if (!module.setData || !module.control) return;
  const LypSettings& s = context.settings;
  uint8_t* out = module.setData;
  uint16_t control = *module.control;
  // With the output disabled, the queued requests are ignored and no expectation is added, so no
  // answer is awaited for a frame that never went out.
  if (s.OutputEnable == 0) {
    std::memset(out, 0, 8);
    *module.control = 0;
    return;
  }
  float current1 = 0.0f, current2 = 0.0f;
  // Far below any ordinary boost and meaning that no request set one. Starting at 0 would lose
  // negative boosts in fmax; the tests against -100 below turn the marker into 0.
  float boost1 = -1000.0f, boost2 = -1000.0f;
  const LypRequest* sender = nullptr;
  const LypRequest* listener = nullptr;
  const uint32_t n = QueuedRequests(queue);
  for (uint32_t i = 0; i < n; ++i) {
    const LypRequest& r = queue.entries[i];
    const LypAntennaLevels levels = EvaluateAntennaProfile(profile, r.position_mm, s.AntennaLevelEnds, s.AntennaLevelMiddle);
    // Example: a level of 40 gives a current of 20, and a timedValue of 100 with gain 2 gives a
    // boost of 1. Over all requests the largest current and the largest boost are taken
    // separately, so they may come from different requests.
    const float boost = r.timedValue * 0.005f * s.TimedValueGain;
    if (levels.antenna1 > 0) {
      current1 = std::fmax(current1, levels.antenna1 * 0.5f);
      if (r.timedValue != 0) boost1 = std::fmax(boost1, boost);
    }
    if (levels.antenna2 > 0) {
      current2 = std::fmax(current2, levels.antenna2 * 0.5f);
      if (r.timedValue != 0) boost2 = std::fmax(boost2, boost);
    }
    // The output holds one frame, so the last queued request with the flag wins; the same goes for
    // the listener.
    if (r.flags & kLypCarriesFrame) sender = &r;
    if (r.flags & kLypExpectsAnswer) listener = &r;
  }
  const uint8_t code = s.AntennaCode & 0x0F;
  uint8_t antennaByte = 0;
  if (sender) {
    if (sender->position_mm <= kAntennaSplit_mm) {
      // control carries over from the previous cycle, so choosing one antenna must also clear the
      // other's bit. In byte 7, antenna 1 uses the low four bits and antenna 2 the high four.
      control = static_cast<uint16_t>((control | 0x0100) & ~0x0400);
      antennaByte |= code;
    } else {
      control = static_cast<uint16_t>((control & ~0x0100) | 0x0400);
      antennaByte |= static_cast<uint8_t>(code << 4);
    }
    std::memcpy(out, sender->frame, 6);
    // Covers bytes 0 to 5 and must follow their copy from the same frame. Byte 7 is not part of
    // the sum.
    out[6] = LypCheckByte(sender->frame);
  } else {
    control = static_cast<uint16_t>(control & ~0x0500);
    std::memset(out, 0, 7);
  }
  if (listener) {
    // The expected address and counter are read back from the frame itself, so they are what
    // OnReceive will find in a matching answer.
    const uint8_t byte0 = listener->frame[0];
    AddExpectation(expectations, LypExpectation{context.task->valueA, listener->frameNumber, listener->unitIndex,
                                                listener->frameType, FrameAddress(byte0, s.DeviceType),
                                                static_cast<uint8_t>(byte0 & 3), 0, 0});
    LogExpectations(module, expectations, log);
    if (listener->position_mm <= kAntennaSplit_mm) {
      control = static_cast<uint16_t>((control | 0x0200) & ~0x0800);
      antennaByte |= code;
    } else {
      control = static_cast<uint16_t>((control & ~0x0200) | 0x0800);
      antennaByte |= static_cast<uint8_t>(code << 4);
    }
  } else {
    control = static_cast<uint16_t>(control & ~0x0A00);
  }
  out[7] = sender || listener ? antennaByte : 0;
  control = static_cast<uint16_t>(current1 > 0 ? control | 0x0001 : control & ~0x0001);
  control = static_cast<uint16_t>(current2 > 0 ? control | 0x0004 : control & ~0x0004);
  const uint16_t low = CurrentByte(s.AntennaCurrentLow);
  // Bit 0x0002 is set in the cycle that writes a new set value and cleared in the next, so under
  // steady demand it alternates and the value is renewed every second cycle. Bit 0x0008 does the
  // same for antenna 2.
  if (control & 0x0002) {
    control = static_cast<uint16_t>(control & ~0x0002);
  } else if (current1 > 0) {
    control |= 0x0002;
    if (boost1 < -100.0f) boost1 = 0.0f;
    // High byte is the current plus boost, low byte the common low current: 20 + 1 with low 10
    // gives 21 << 8 | 10 = 5386.
    if (module.setValues1) *module.setValues1 = static_cast<uint16_t>(CurrentByte(current1 + boost1) << 8 | low);
  }
  if (control & 0x0008) {
    control = static_cast<uint16_t>(control & ~0x0008);
  } else if (current2 > 0) {
    control |= 0x0008;
    if (boost2 < -100.0f) boost2 = 0.0f;
    if (module.setValues2) *module.setValues2 = static_cast<uint16_t>(CurrentByte(current2 + boost2) << 8 | low);
  }
  *module.control = control;
  const uint16_t status = module.status ? *module.status : 0;
  // Completes the records that SendFrameCore began, now that the module, the control word and the
  // final bytes are known. A request that is both sender and listener is handled once.
  for (const LypRequest* r : {sender, listener != sender ? listener : nullptr}) {
    if (!r || !r->sendLog) continue;
    LypFrameLogRecord record{};
    CopyRelaxedOut(&record, r->sendLog, sizeof record);
    record.moduleIndex = module.moduleListIndex;
    record.status = status;
    record.control = control;
    std::memcpy(record.bytes, out, 8);
    CopyRelaxedIn(r->sendLog, &record, sizeof record);
  }
}

// --- receive pass ---------------------------------------------------------------------------------

void OnReceive(LypModuleInternal& module, LypExpectationQueue& expectations, LypQueueLog& log,
               const LypModuleContext& context) {
  if (!module.status || !module.actData) return;
  const uint16_t status = *module.status;
  // A change of bit 0x0008 in either direction announces a new answer, which is why lastStatus is
  // stored at the end of each pass that gets this far.
  const bool fresh = ((status ^ module.lastStatus) & 0x0008) != 0;
  const uint64_t cycle = context.task->valueA;
  bool matched = false;
  if (fresh) {
    uint8_t answer[8];
    std::memcpy(answer, module.actData, 8);
    Trace(context.logger, "Has Received", module.lypModuleIndex, static_cast<double>(cycle), answer[0]);
    const uint8_t address = AnswerAddress(answer[0]);
    const uint8_t counter = answer[0] & 3;
    for (uint64_t i = 0; i < expectations.count; ++i) {
      const LypExpectation e = expectations.slots[i];
      // An expectation for any node accepts whatever address answers; the two-bit counter has to
      // match in both cases.
      const bool addressMatches = e.address == kLypAnyNode || e.address == address;
      const bool counterMatches = e.counter == counter;
      if (addressMatches && counterMatches) {
        Trace(context.logger, "OnReceive", module.lypModuleIndex, static_cast<double>(cycle), address);
        DispatchReceivedFrame(e, module, answer, context);
        LypBaseUnitSystem* units = context.units;
        if (context.settings.FrameLogging && units && e.unitIndex < units->UnitCount()) {
          const uint16_t row = units->Node(e.unitIndex)->moverRow;
          if (row < units->RowCount()) {
            LypFrameLogRecord record{cycle, context.task->valueB, 0, 0.0f, row, module.lypModuleIndex, status,
                                     module.control ? *module.control : uint16_t{0}, {}};
            std::memcpy(record.bytes, answer, 8);
            PushFrontRecord(*units->ReceiveLog(row), record);
          }
        }
        // Older expectations go together with the matched one. This changes the slots and the
        // count, so the loop must end right after it.
        RemoveExpectationsThrough(expectations, i);
        LogExpectations(module, expectations, log);
        matched = true;
        break;
      }
      if (!addressMatches) Trace(context.logger, "Received but wrong address", address, 0, 0);
      if (!counterMatches) Trace(context.logger, "Received but wrong working counter", counter, 0, 0);
    }
    if (!matched) LogExpectations(module, expectations, log);
  }
  if (!matched) {
    // At most one expectation expires per cycle.
    if (expectations.count > 0 && cycle - expectations.slots[0].cycleCount > 3) {
      RemoveExpectationsThrough(expectations, 0);
      LogExpectations(module, expectations, log);
      Trace(context.logger, "Too Old...", module.lypModuleIndex, static_cast<double>(cycle), 0);
    }
    if (fresh) Trace(context.logger, "Received, but nothing matched...", static_cast<double>(expectations.count), 0, 0);
  }
  module.lastStatus = status;
}

// Stores the answer's data by the frame type noted when the frame was sent, as the answer bytes
// themselves are not examined for a type.
void DispatchReceivedFrame(const LypExpectation& e, LypModuleInternal& module, const uint8_t* answer,
                           const LypModuleContext& context) {
  LypBaseUnitSystem* units = context.units;
  // An answer for a unit that is not there, or has no mover row, goes nowhere.
  if (!units || e.unitIndex >= units->UnitCount()) return;
  const uint16_t row = units->Node(e.unitIndex)->moverRow;
  if (row >= units->RowCount()) return;
  LypMoverRecord& mover = *units->MoverRecord(row);
  LypNodeRecord& node = *units->NodeRecord(e.unitIndex);
  // A separate load and store, not an atomic increment: two passes that count for the same mover
  // row at once would lose a count.
  StoreRelaxed(mover.answersReceived, LoadRelaxed(mover.answersReceived) + 1);
  (void)module;
  switch (e.frameType) {
    case kLypFrameReadAddress: {
      const uint8_t address = AnswerAddress(answer[0]);
      if (context.database && row < context.database->RowCount())
        StoreRelaxed(*context.database->Entry(kLypNodeAddressKind, row).data, address);
      Trace(context.logger, "ReadAddressCallback", address, 0, 0);
      break;
    }
    case kLypFramePollData: {
      uint32_t value = 0;
      // The value starts at offset 2 of a byte array, so it is copied instead of being read
      // through a uint32_t pointer that might be misaligned.
      std::memcpy(&value, answer + 2, 4);
      StoreRelaxed(mover.pollAnswer, value);
      StoreRelaxed(mover.pollAnswerByte, answer[6]);
      break;
    }
    case kLypFrameAcyclic: {
      Trace(context.logger, "Async Callback (Status / Data)", answer[2], answer[5], answer[6]);
      StoreRelaxed(node.asyncStatus, answer[2]);
      const uint16_t kind = node.registerKind;
      // The status is already stored at this point; without a valid register kind or database row
      // only the data bytes are dropped.
      if (!context.database || kind == 0 || kind >= kLypRegisterKinds || row >= context.database->RowCount()) break;
      // The stores stay inside the entry of the current kind.
      const LypRegisterDatabase::EntryView entry = context.database->Entry(kind, row);
      const uint32_t index = node.elementIndex;
      // Each answer brings two data bytes, and only the first is used when no more than one is
      // left. With elementCount 5 the index goes 0, 2, 4 and then 5. It advances even if the bytes
      // do not fit the entry, so the transfer still comes to its end.
      if (node.elementCount < 2u + index) {
        if (index < entry.elementSize) StoreRelaxed(entry.data[index], answer[5]);
        node.elementIndex = static_cast<uint16_t>(index + 1);
      } else {
        if (index + 1 < entry.elementSize) {
          StoreRelaxed(entry.data[index], answer[5]);
          StoreRelaxed(entry.data[index + 1], answer[6]);
        }
        node.elementIndex = static_cast<uint16_t>(index + 2);
      }
      break;
    }
    case kLypFrameAsyncStatus:
      StoreRelaxed(node.asyncStatus, answer[2]);
      Trace(context.logger, "Async Status Callback", answer[2], answer[5], answer[6]);
      break;
    default:
      break;
  }
}

// --- the unit's frame -------------------------------------------------------------------------------

void SendFrameCore(LypBaseUnitSystem& units, uint32_t unitIndex, const LypSettings& settings, const TaskInfo& task,
                   uint16_t frameType, const uint8_t* payload5, uint8_t address, uint8_t asyncFlag,
                   LypRequest& requestA, ObjectLogger* logger) {
  LypNodeRecord& node = *units.NodeRecord(unitIndex);
  const uint16_t row = units.Node(unitIndex)->moverRow;
  LypMoverRecord& mover = *units.MoverRecord(row);
  // Any node, 255, becomes all ones in either width, which FrameAddress turns back into 255.
  const uint8_t field = settings.DeviceType == 1 ? (address & 15) : (address & 7);
  const uint8_t counter = node.counter & 3;
  // Wraps from 3 to 0, so the counter tells apart at most four consecutive frames of a unit.
  node.counter = static_cast<uint8_t>((counter + 1) & 3);
  // Example: address 3, asyncFlag 0 and counter 2 give 0x80 | 0x18 | 0x02 = 0x9A.
  requestA.frame[0] = static_cast<uint8_t>(0x80 | field << 3 | (asyncFlag & 1) << 2 | counter);
  std::memcpy(requestA.frame + 1, payload5, 5);
  Trace(logger, "SendFrameCore", address, frameType, counter);
  requestA.flags |= kLypCarriesFrame | kLypExpectsAnswer;
  // Read before the increment at the end, so a frame's number is the count of frames sent ahead of
  // it for this mover.
  requestA.frameNumber = LoadRelaxed(mover.framesSent);
  requestA.unitIndex = static_cast<uint16_t>(unitIndex);
  requestA.frameType = frameType;
  // Cleared first so that SendFrame writes to no earlier record when logging is off or
  // PushFrontRecord has no storage.
  requestA.sendLog = nullptr;
  if (settings.FrameLogging) {
    LypFrameLogRecord record{task.valueA, task.valueB, 0, requestA.position_mm, row, 0, 0, 0, {}};
    requestA.sendLog = PushFrontRecord(*units.SendLog(row), record);
  }
  // A wait time of 0 or less leaves a running timer as it is instead of resetting it.
  if (settings.FrameWaitTime > 0) StoreRelaxed(node.waitTimer_s, settings.FrameWaitTime);
  StoreRelaxed(mover.framesSent, LoadRelaxed(mover.framesSent) + 1);
}

}  // namespace QbIoKyr
