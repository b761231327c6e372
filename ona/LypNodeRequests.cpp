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
inline constexpr uint8_t kAcyclicDeviceInfo = 1;
inline constexpr uint8_t kAcyclicReadRegister = 2;
inline constexpr uint8_t kAcyclicWriteRegister = 3;

bool Pending(const LypNodeRecord& node) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(node.pending)).load(std::memory_order_acquire) != 0;
}

// The fields are written before: the cycle reads them after its acquire.
void Raise(LypNodeRecord& node) { std::atomic_ref<uint32_t>(node.pending).fetch_add(1, std::memory_order_release); }

bool Busy(const LypNodeRecord& node, bool acyclic) {
  if (Pending(node)) return true;
  return acyclic && (LoadRelaxed(node.cyclicAction) != 0 || LoadRelaxed(node.acyclicState) != 0);
}

uint16_t U16(const uint8_t* at) {
  uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}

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

QbResult ReadData(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request) {
  LypNodeRecord& node = *units.NodeRecord(unit);
  if (Busy(node, false)) return QB_DEV_BUSY;
  StoreRelaxed(node.readDataMode, request[0]);
  StoreRelaxed(node.readDataCount, request[1]);
  StoreRelaxed(node.requestedCyclicAction, kActionReadData);
  Raise(node);
  return QB_OK;
}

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

bool MaySend(uint16_t ownPriority, const uint16_t* nearbyPriorities, uint32_t nearbyCount) {
  uint16_t highest = 0;
  for (uint32_t i = 0; i < nearbyCount; ++i)
    if (nearbyPriorities[i] > highest) highest = nearbyPriorities[i];
  return ownPriority == highest;
}

}  // namespace QbIoKyr
