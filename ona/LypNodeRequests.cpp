/*
 * Takes commands for single units from callers, parks them in the unit's node record and turns
 * them into frames cycle by cycle. A caller checks that the record is free, writes the request
 * fields and raises the pending counter. The cycle sees the counter, moves the request into its
 * running state, clears it and lowers the counter again. From then on a cyclic and an acyclic
 * state machine, one step each per cycle, build frames into one shared request slot as arbitration
 * allows. A timed value is handed to the cycle by the same counter scheme.
 */
#include "ona/LypNodeRequests.h"

#include <atomic>
#include <cstring>

#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"

namespace QbIoKyr {

namespace {

inline constexpr uint8_t kActionReadAddress = 1;
inline constexpr uint8_t kActionReadData = 2;
inline constexpr uint8_t kActionSendData = 3;
// These codes double as the running acyclicState, where 0 means idle; TakeOver accepts them by
// range, so they must stay contiguous.
inline constexpr uint8_t kAcyclicDeviceInfo = 1;
inline constexpr uint8_t kAcyclicReadRegister = 2;
inline constexpr uint8_t kAcyclicWriteRegister = 3;

bool Pending(const LypNodeRecord& node) {
  // atomic_ref needs a non-const object, hence the cast; the record is only loaded here. The
  // acquire pairs with the release that ends TakeOver, so a caller who sees 0 also sees the old
  // request cleared.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(node.pending)).load(std::memory_order_acquire) != 0;
}

// The fields are written before: the cycle reads them after its acquire.
void Raise(LypNodeRecord& node) { std::atomic_ref<uint32_t>(node.pending).fetch_add(1, std::memory_order_release); }

// A cyclic request is blocked only by one not yet taken over and may replace a running cyclic
// action. An acyclic request also needs both state machines idle.
bool Busy(const LypNodeRecord& node, bool acyclic) {
  if (Pending(node)) return true;
  return acyclic && (LoadRelaxed(node.cyclicAction) != 0 || LoadRelaxed(node.acyclicState) != 0);
}

// The request bytes may be unaligned for a uint16_t, so they are copied; the value is read in host
// byte order.
uint16_t U16(const uint8_t* at) {
  uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}

// Every check comes before the first store, so a refused request leaves the node unchanged. The
// kind bound protects the table lookup; kind 0 passes it, and the cycle then ends the action
// without a frame. Writing the live registerKind, startAddress and elementCount is possible
// because Busy has ruled out a running acyclic action.
QbResult RegisterRequest(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request, uint8_t action) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, true)) return QB_DEV_BUSY;
  const uint16_t kind = U16(request), option1 = U16(request + 2), option2 = U16(request + 4);
  if (kind >= kLypRegisterKinds) return QB_DEV_INVALIDVALUE;
  if (option1 != 0 && option2 != 0) return QB_E_NOTIMPL;
  const uint8_t device = LypSettingsOf(units.Registry()).DeviceType == 1 ? 1 : 0;
  const uint32_t packed = kLypRegisterTable[kind].address[device];
  StoreRelaxed(node.registerKind, kind);
  StoreRelaxed(node.option1, option1);
  StoreRelaxed(node.option2, option2);
  StoreRelaxed(node.startAddress, LypKindStart(packed));
  StoreRelaxed(node.elementCount, LypKindCount(packed));
  // Copies 256 bytes whatever the element count, so a write request must supply that many after
  // its header.
  if (action == kAcyclicWriteRegister) CopyRelaxedIn(node.writeData, request + kLypRegisterRequestSize, 256);
  StoreRelaxed(node.requestedAcyclicAction, action);
  Raise(node);
  return QB_OK;
}

}  // namespace

namespace LypNodeRequests {

QbResult ReadAddress(LypBaseUnitSystem& units, uint32_t unit) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, false)) return QB_DEV_BUSY;
  StoreRelaxed(node.requestedCyclicAction, kActionReadAddress);
  Raise(node);
  return QB_OK;
}

// Replaces a running cyclic action when taken over. Mode 0 with count 0 thus ends an endless poll
// without another frame, once the wait timer has run out.
QbResult ReadData(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, false)) return QB_DEV_BUSY;
  StoreRelaxed(node.readDataMode, request[0]);
  StoreRelaxed(node.readDataCount, request[1]);
  StoreRelaxed(node.requestedCyclicAction, kActionReadData);
  Raise(node);
  return QB_OK;
}

// Reads eight request bytes: mode, count, five payload bytes and a spare one.
QbResult SendData(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, false)) return QB_DEV_BUSY;
  StoreRelaxed(node.sendDataMode, request[0]);
  StoreRelaxed(node.sendDataCount, request[1]);
  CopyRelaxedIn(node.sendDataPayload, request + 2, 5);
  StoreRelaxed(node.sendDataSpare, request[7]);
  StoreRelaxed(node.requestedCyclicAction, kActionSendData);
  Raise(node);
  return QB_OK;
}

QbResult DeviceInfo(LypBaseUnitSystem& units, uint32_t unit) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, true)) return QB_DEV_BUSY;
  StoreRelaxed(node.requestedAcyclicAction, kAcyclicDeviceInfo);
  Raise(node);
  return QB_OK;
}

QbResult ReadRegister(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request) {
  return RegisterRequest(units, unit, request, kAcyclicReadRegister);
}

QbResult WriteRegister(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request) {
  return RegisterRequest(units, unit, request, kAcyclicWriteRegister);
}

}  // namespace LypNodeRequests

// Returns the value to apply in this cycle, or 0 when none is active. A cycle that is only partly
// covered still gets the full value: 2.5 ms at a 1 ms cycle yields it three times. A duration of
// zero or less yields 0 at once.
float StepTimedValue(LypTimedValue& timed, float cycleTime_s) {
  std::atomic_ref<uint32_t> pending(timed.pending);
  if (pending.load(std::memory_order_acquire) != 0) {
    StoreRelaxed(timed.activeValue, LoadRelaxed(timed.requestedValue));
    StoreRelaxed(timed.durationCopy_s, LoadRelaxed(timed.requestedDuration_s));
    StoreRelaxed(timed.remaining_s, LoadRelaxed(timed.requestedDuration_s));
    pending.fetch_sub(1, std::memory_order_release);
  }
  const float remaining = LoadRelaxed(timed.remaining_s);
  if (remaining <= 0.0f) return 0.0f;
  const float value = LoadRelaxed(timed.activeValue);
  const float left = remaining - cycleTime_s;
  if (left < 0.0f) {
    StoreRelaxed(timed.activeValue, 0.0f);
    StoreRelaxed(timed.remaining_s, 0.0f);
  } else {
    StoreRelaxed(timed.remaining_s, left);
  }
  return value;
}

// Units tied for the highest priority may all send. The test is for equality, so ownPriority must
// itself be in the list: with 3, 7 and 5 nearby only 7 passes, and with an empty list only 0 does.
bool MaySend(uint16_t ownPriority, const uint16_t* nearbyPriorities, uint32_t nearbyCount) {
  uint16_t highest = 0;
  for (uint32_t i = 0; i < nearbyCount; ++i)
    if (nearbyPriorities[i] > highest) highest = nearbyPriorities[i];
  return ownPriority == highest;
}

}  // namespace QbIoKyr

#include "framework/messages/ObjectLogger.h"
#include "framework/task/TaskInfo.h"
#include "ona/LypFrameLayer.h"

namespace QbIoKyr {

namespace {

inline constexpr uint8_t kCountdownCycles = 5;

void Trace(ObjectLogger* logger, const char* text, double a, double b, double c) {
  if (!logger || !logger->IsKindEnabled(MessageKind::Debug)) return;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, 15000, MessageKind::Debug, text, static_cast<float>(a), static_cast<float>(b),
                static_cast<float>(c));
}

// Selects a register block for the device type and restarts at its first element, so address,
// count and index always change together.
void SetKind(LypNodeRecord& node, uint16_t kind, uint8_t deviceType) {
  const uint32_t packed = kLypRegisterTable[kind].address[deviceType == 1 ? 1 : 0];
  StoreRelaxed(node.registerKind, kind);
  StoreRelaxed(node.startAddress, LypKindStart(packed));
  StoreRelaxed(node.elementCount, LypKindCount(packed));
  node.elementIndex = 0;
}

// The unit's cycle context for its frames.
struct Sender {
  // Holds references to the caller's objects, so a Sender must not outlive the pass that built it.
  LypBaseUnitSystem& units;
  uint32_t unit;
  const LypSettings& settings;
  const TaskInfo& task;
  LypRequest& requestA;
  ObjectLogger* logger;
  uint8_t nodeAddress;

  void Send(uint16_t type, const uint8_t* payload, uint8_t address, uint8_t async) {
    SendFrameCore(units, unit, settings, task, type, payload, address, async, requestA, logger);
  }
  void Poll(const LypMoverRecord& mover) {
    uint8_t payload[5];
    CopyRelaxedOut(payload, mover.cyclicPayload, 5);
    Send(kLypFramePollData, payload, nodeAddress, 0);
  }
};

void TakeOver(LypNodeRecord& node, LypMoverRecord& mover, uint8_t deviceType) {
  std::atomic_ref<uint32_t> pending(node.pending);
  if (pending.load(std::memory_order_acquire) == 0) return;
  switch (LoadRelaxed(node.requestedCyclicAction)) {
    case kActionReadAddress:
      StoreRelaxed(node.cyclicAction, kActionReadAddress);
      break;
    case kActionReadData:
      node.mode = LoadRelaxed(node.readDataMode);
      node.repeatCount = LoadRelaxed(node.readDataCount);
      node.framesSent = 0;
      StoreRelaxed(node.cyclicAction, kActionReadData);
      break;
    case kActionSendData: {
      node.mode = LoadRelaxed(node.sendDataMode);
      node.repeatCount = LoadRelaxed(node.sendDataCount);
      node.framesSent = 0;
      uint8_t payload[5];
      CopyRelaxedOut(payload, node.sendDataPayload, 5);
      // The payload goes into the mover record, so later polls and address reads send these bytes
      // too, until another SendData replaces them.
      CopyRelaxedIn(mover.cyclicPayload, payload, 5);
      StoreRelaxed(node.cyclicAction, kActionSendData);
      break;
    }
    default:
      break;
  }
  StoreRelaxed(node.requestedCyclicAction, uint8_t{0});
  const uint8_t acyclic = LoadRelaxed(node.requestedAcyclicAction);
  if (acyclic == kAcyclicDeviceInfo) {
    // Device info gets its register kind here; for register reads and writes the caller has
    // already stored it.
    node.blockIndex = 0;
    SetKind(node, kLypDeviceInfoKinds[0], deviceType);
  }
  if (acyclic >= kAcyclicDeviceInfo && acyclic <= kAcyclicWriteRegister) {
    node.countdown = 0;
    node.elementIndex = 0;
    StoreRelaxed(node.acyclicState, acyclic);
  }
  StoreRelaxed(node.requestedAcyclicAction, uint8_t{0});
  // Must come last: once the counter is 0 a caller may store a new request, which the clearing
  // above would otherwise wipe out.
  pending.fetch_sub(1, std::memory_order_release);
}

// Losing arbitration leaves the countdown at 0, so the read is tried again next cycle. The address
// goes out low byte first: 0x0123 becomes 0x23, 0x01.
void AcyclicRead(LypNodeRecord& node, Sender& sender, bool maySend) {
  if (!maySend) return;
  const uint16_t address = static_cast<uint16_t>(LoadRelaxed(node.startAddress) + node.elementIndex);
  const uint8_t payload[5] = {0x21, uint8_t(address & 0xFF), uint8_t(address >> 8), 0, 0};
  sender.Send(kLypFrameAcyclic, payload, sender.nodeAddress, 1);
  node.countdown = kCountdownCycles;
}

// After a frame the countdown of 5 skips five cycles, and the sixth acts again. Sending does not
// advance elementIndex, so the same element is requested again as long as the index stays
// unchanged.
void AcyclicStep(LypNodeRecord& node, Sender& sender, bool maySend) {
  if (node.countdown != 0) {
    --node.countdown;
    return;
  }
  const uint16_t kind = LoadRelaxed(node.registerKind);
  const uint16_t count = LoadRelaxed(node.elementCount);
  switch (LoadRelaxed(node.acyclicState)) {
    case kAcyclicDeviceInfo:
      if (node.elementIndex >= count) {
        ++node.blockIndex;
        if (node.blockIndex >= 5) {
          StoreRelaxed(node.acyclicState, uint8_t{0});
          return;
        }
        // The local count still belongs to the finished block, but the read below uses only the
        // start address and index renewed here.
        SetKind(node, kLypDeviceInfoKinds[node.blockIndex], sender.settings.DeviceType);
      }
      AcyclicRead(node, sender, maySend);
      break;
    case kAcyclicReadRegister:
      if (kind == 0 || node.elementIndex >= count) {
        StoreRelaxed(node.acyclicState, uint8_t{0});
        return;
      }
      AcyclicRead(node, sender, maySend);
      break;
    case kAcyclicWriteRegister: {
      if (kind == 0) {
        StoreRelaxed(node.acyclicState, uint8_t{0});
        return;
      }
      // Checked before the end test, so while this bit is set the status frame is sent instead of
      // data and the write cannot finish.
      if (LoadRelaxed(node.asyncStatus) & 0x01) {
        if (!maySend) return;
        const uint8_t payload[5] = {0x08, 0, 0, 0, 0};
        sender.Send(kLypFrameAsyncStatus, payload, sender.nodeAddress, 1);
        node.countdown = kCountdownCycles;
        return;
      }
      if (node.elementIndex >= count) {
        StoreRelaxed(node.acyclicState, uint8_t{0});
        return;
      }
      if (!maySend) return;
      const uint32_t index = node.elementIndex;
      // Cannot wrap, because index is below count here. Two bytes go out per frame: with count 5,
      // index 0 sends bytes 0 and 1 with 0x22, while index 4 sends one byte with 0x02 and a zero
      // filler. Positions past the 256-byte buffer are sent as 0.
      const uint32_t remaining = count - index;
      const uint16_t address = static_cast<uint16_t>(LoadRelaxed(node.startAddress) + index);
      const uint8_t first = index < 256 ? LoadRelaxed(node.writeData[index]) : 0;
      const uint8_t second = remaining < 2 || index + 1 >= 256 ? 0 : LoadRelaxed(node.writeData[index + 1]);
      const uint8_t opcode = remaining < 2 ? 0x02 : 0x22;
      const uint8_t payload[5] = {opcode, uint8_t(address & 0xFF), uint8_t(address >> 8), first, second};
      sender.Send(kLypFrameAcyclic, payload, sender.nodeAddress, 1);
      Trace(sender.logger, "SendFrameAcyclicWrite (register type / 2 byte address)", kind, payload[1], payload[2]);
      Trace(sender.logger, "SendFrameAcyclicWrite (control / 2 byte data)", opcode, first, second);
      node.countdown = kCountdownCycles;
      break;
    }
    default:
      break;
  }
}

// True when the wait timer still runs this cycle.
bool Waiting(LypNodeRecord& node, const TaskInfo& task) {
  // The cycle in which the timer runs out no longer counts as waiting: 2.5 ms at a 1 ms cycle
  // blocks two cycles and lets the third send.
  float timer = LoadRelaxed(node.waitTimer_s);
  if (timer <= 0.0f) return false;
  timer -= static_cast<float>(task.cycleTimeUs) * 1e-6f;
  StoreRelaxed(node.waitTimer_s, timer);
  return timer > 0.0f;
}

// An address read ignores the wait timer, goes to any node and ends after its one frame. Data
// actions first wait for the timer, then follow their mode; a mode unknown for the action ends it.
void CyclicStep(LypNodeRecord& node, LypMoverRecord& mover, Sender& sender, bool maySend) {
  const uint8_t action = LoadRelaxed(node.cyclicAction);
  if (action == kActionReadAddress) {
    if (!maySend) return;
    uint8_t payload[5];
    CopyRelaxedOut(payload, mover.cyclicPayload, 5);
    sender.Send(kLypFrameReadAddress, payload, kLypAnyNode, 0);
    StoreRelaxed(node.cyclicAction, uint8_t{0});
    return;
  }
  if (action != kActionReadData && action != kActionSendData) return;
  if (Waiting(node, sender.task)) return;
  const uint8_t mode = node.mode;
  // The endless mode is numbered differently per action: 1 for reading, 2 for sending, where 1
  // means a single frame.
  const bool endless = (action == kActionReadData && mode == 1) || (action == kActionSendData && mode == 2);
  if (mode == 0) {
    if (node.framesSent >= node.repeatCount) {
      StoreRelaxed(node.cyclicAction, uint8_t{0});
      return;
    }
    if (!maySend) return;
    sender.Poll(mover);
    ++node.framesSent;
    // If a wait is running after the last frame, the action stays active until it has elapsed and
    // the count check above ends it; acyclic requests are refused until then.
    if (node.framesSent >= node.repeatCount && LoadRelaxed(node.waitTimer_s) <= 0.0f)
      StoreRelaxed(node.cyclicAction, uint8_t{0});
  } else if (endless) {
    if (maySend) sender.Poll(mover);
  } else if (action == kActionSendData && mode == 1) {
    // One frame at once, whatever the arbitration; the next pass ends it.
    if (node.framesSent == 0) {
      sender.Poll(mover);
      node.framesSent = 1;
    } else {
      StoreRelaxed(node.cyclicAction, uint8_t{0});
    }
  } else {
    StoreRelaxed(node.cyclicAction, uint8_t{0});
  }
}

}  // namespace

// Runs the unit's whole step for one cycle, cyclic actions included. Taking over first lets a new
// request act in the same cycle.
void SendFrameAcyclicWrite(LypBaseUnitSystem& units, uint32_t unit, const LypSettings& settings,
                           const TaskInfo& task, bool maySend, LypRequest& requestA,
                           const LypRegisterDatabase* database, ObjectLogger* logger) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  const uint16_t row = units.Node(unit)->moverRow;
  // Without a valid mover row nothing is taken over, so a raised request stays pending and further
  // ones are answered with QB_DEV_BUSY.
  if (row >= units.RowCount()) return;
  LypMoverRecord& mover = *units.MoverRecord(row);
  // Frames go to any node unless the database holds an address for this row.
  uint8_t nodeAddress = kLypAnyNode;
  if (database && database->IsInitialized() && row < database->RowCount())
    nodeAddress = LoadRelaxed(*database->Entry(kLypNodeAddressKind, row).data);
  Sender sender{units, unit, settings, task, requestA, logger, nodeAddress};
  TakeOver(node, mover, settings.DeviceType);
  AcyclicStep(node, sender, maySend);
  CyclicStep(node, mover, sender, maySend);
}

}  // namespace QbIoKyr
