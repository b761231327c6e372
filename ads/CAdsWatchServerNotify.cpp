// The device-notification part of CAdsWatchServerR0: the add and delete
// requests, the notification run of the cycle, the back-off of refused
// notifications and the flush after a full download.
//
// Adds, deletes, the back-off and the flush run in the request context;
// the queued layer handles them (and everything else that changes what the
// run reads) under its notification lock, and the cycle runs the
// notifications only while it holds that lock (taken with a try-lock), so
// the run never meets a client, watch array or note buffer that a request
// is changing or freeing. The run itself takes no further lock of its own
// and allocates only the fresh note buffer after each packet it sends.
#include <cstring>

#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kGroupValueByHandle = 0xF005;
constexpr uint32_t kGroupInstance = 0xF008;
constexpr uint32_t kDynamicHandleBit = 0x800000;
constexpr uint32_t kHandleIndexMask = 0xFFFFFF;
// A factor of the back-off above this removes the client.
constexpr uint32_t kMaxDelayFactor = 1000;

// The list slot of a transmission mode, in 64 bits: a task index field of
// 0xFFFFFFFF must not wrap to slot 0.
uint64_t SlotOfMode(const AdsNotificationAttributes& a) {
  if (a.transMode == kAdsTransEveryRun || a.transMode == kAdsTransOnChangeEveryRun) return uint64_t(a.cycleTime) + 1;
  if (a.transMode >= kAdsTransCyclicSlotFirst && a.transMode <= kAdsTransCyclicSlotLast) return a.transMode - 15;
  return 1;
}

}  // namespace

void CAdsWatchServerR0::GetSystemTime(uint64_t* time) {
  if (time) OsQuerySystemTime(time);
}

uint32_t CAdsWatchServerR0::SendAmsPacket(AmsHeader* message) {
  if (message) FreePacket(message);
  return kAdsErrorInvalidState;
}

AmsAddr* CAdsWatchServerR0::GetAmsAddress(AmsAddr* out) {
  if (out) out->Clear();
  return out;
}

// --- add and delete -----------------------------------------------------------------

void CAdsWatchServerR0::OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                                   uint32_t indexOffset, const AdsNotificationAttrib& attributes) {
  uint32_t handle = 0;
  uint32_t result = kAdsOk;
  if (indexGroup == kGroupValueByHandle) {
    const SymbolData* data = symbolTables_.Installed();
    if (!data) {
      result = kAdsErrorSymbolNotFound;
    } else if ((indexOffset >> 24) != symbolTables_.InstanceByte()) {
      result = kAdsErrorInvalidHandleInstance;
    } else if (indexOffset & kDynamicHandleBit) {
      AdsDynSymbolArrayEntry* entry = DynEntryByHandle(indexOffset, data);
      if (!entry || entry->refCnt == 0)
        result = kAdsErrorInvalidOffset;
      else if (!entry->pSym)
        result = kAdsErrorSymbolVanished;
      else
        result = AddNotification(source, invokeId, indexGroup, indexOffset, attributes, &handle, entry->handle);
    } else if ((indexOffset & kHandleIndexMask) >= symbolTables_.StaticSymbolCount()) {
      result = kAdsErrorInvalidOffset;
    } else {
      result = AddNotification(source, invokeId, indexGroup, indexOffset, attributes, &handle, 0);
    }
  } else if (indexGroup == kGroupInstance) {
    result = AddNotification(source, invokeId, indexGroup, indexOffset, attributes, &handle, 0);
  } else {
    CAdsDeviceBase::OnAdsAddDeviceNotification(source, invokeId, indexGroup, indexOffset, attributes);
    return;
  }
  AdsAddDeviceNotificationRes(source, invokeId, result, handle);
}

void CAdsWatchServerR0::OnAdsDelDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle) {
  AdsDelDeviceNotificationRes(source, invokeId, DeleteNotification(source, invokeId, handle));
}

namespace {

// The client address a request acts for: the sender's, or for a sum
// command's sub-request (marker sender, which only the server's own
// dispatch can carry) the address stored with its pending request.
bool ClientAddressOf(AdsHandleTable& pending, const AmsAddr& source, uint32_t invokeId, AmsAddr* client) {
  if (!AmsAddr::SameNetId(source, kLocalAmsAddr)) {
    *client = source;
    return true;
  }
  AdsHandleValue value{};
  if (!pending.Find(invokeId, &value) || !value.client) return false;
  *client = *value.client;
  return true;
}

}  // namespace

uint32_t CAdsWatchServerR0::AddNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                            uint32_t indexOffset, const AdsNotificationAttrib& attributes,
                                            uint32_t* handle, uint32_t dynEntryHandle) {
  // 1.
  AmsAddr address;
  if (!ClientAddressOf(pendingRequests_, source, invokeId, &address)) return kAdsErrorNotificationClientUnknown;
  // 2.
  if (handle) *handle = 0;
  if (!watchClientLists_) return kAdsErrorNotificationsNotReady;
  // 3.
  const AdsNotificationAttributes a = ReadNotificationAttributes(attributes);
  const uint64_t slot = SlotOfMode(a);
  if (slot >= watchClientListCount_) return kAdsErrorInvalidParameter;
  CAdsWatchClientList* list = watchClientLists_[slot];
  if (!list) return kAdsErrorNotificationsNotReady;
  // 4. Every note buffer is one message: a length beyond that cannot be
  // sampled ever.
  if (a.length > kMaxWatchSize) return kAdsErrorInvalidWatchSize;
  CAdsWatchClient* client = list->Find(address, clientKey_);
  if (!client) {
    uint64_t payload = a.length > minAdsWatchSize_ ? a.length : minAdsWatchSize_;
    if (payload > kMaxWatchSize) payload = kMaxWatchSize;
    client = new CAdsWatchClient(address, clientKey_, this);
    if (!client) return kAdsErrorOutOfMemory;
    if (!client->CreateNoteBuffer(payload) || !AddWatchClient(uint32_t(slot), client)) {
      delete client;
      return kAdsErrorOutOfMemory;
    }
  } else if (a.length == 0) {
    return kAdsErrorInvalidWatchSize;
  } else if (a.length > client->WatchSize() && !client->GrowNoteBuffer(a.length)) {
    return kAdsErrorInvalidWatchSize;
  }
  // 5.
  const uint32_t drawn = nextNotificationHandle_++;
  if (handle) *handle = drawn;
  // 0 is no handle, and 0xFFFFFFFF marks a free record.
  if (drawn == 0 || drawn == kFreeWatchHandle) return kAdsErrorNoMoreHandles;
  // 6.
  uint32_t mode = defaultNotificationMode_;
  if (!notificationModes_.Get(address, &mode)) mode = defaultNotificationMode_;
  client->SetNotificationMode(mode);
  // 7.
  return client->AddWatch(drawn, invokeId, indexGroup, indexOffset, attributes, dynEntryHandle);
}

uint32_t CAdsWatchServerR0::DeleteNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle) {
  AmsAddr address;
  if (!ClientAddressOf(pendingRequests_, source, invokeId, &address)) return kAdsErrorNotificationClientUnknown;
  if (!watchClientLists_) return kAdsErrorNotificationsNotReady;
  for (uint32_t slot = 0; slot < watchClientListCount_; ++slot) {
    CAdsWatchClientList* list = watchClientLists_[slot];
    CAdsWatchClient* client = list ? list->Find(address, clientKey_) : nullptr;
    if (!client) continue;
    const uint32_t r = client->DeleteWatch(handle);
    if (r == kWatchNoSuchHandle) continue;
    if (r == kWatchRemovedLast) {
      RemoveWatchClient(slot, client);
      delete client;
    }
    return kAdsOk;
  }
  return kAdsErrorInvalidNotificationHandle;
}

// --- the run, the back-off and the flush ----------------------------------------------

uint32_t CAdsWatchServerR0::RunNotificationCycle(uint64_t time, uint32_t taskIndex) {
  if (symbolTables_.Busy()) return kAdsErrorBusy;
  if (!watchClientLists_) return kAdsErrorNotificationsNotReady;
  const uint64_t slot = uint64_t(taskIndex) + 1;
  if (slot >= watchClientListCount_) return kAdsErrorInvalidParameter;
  CAdsWatchClientList* list = watchClientLists_[slot];
  if (!list || !watchClientLists_[0]) return kAdsErrorNotificationsNotReady;
  const int32_t count = list->Count();
  if (count == 0) return kAdsOk;
  if (time == 0) GetSystemTime(&time);
  for (int32_t k = 0; k < count; ++k)
    if (CAdsWatchClient* client = list->At(k)) client->SendNotifications(time);
  return kAdsOk;
}

void CAdsWatchServerR0::OnAdsDeviceNotificationCon(const AmsAddr& source, uint32_t, uint32_t errorCode, uint32_t,
                                                   const void*) {
  if (errorCode == 0 || !watchClientLists_) return;
  for (uint32_t slot = 0; slot < watchClientListCount_; ++slot) {
    CAdsWatchClientList* list = watchClientLists_[slot];
    CAdsWatchClient* client = list ? list->Find(source, clientKey_) : nullptr;
    if (!client) continue;
    if (errorCode == kAdsNotificationBackOff) {
      const int32_t blamed = client->IndexToSend();
      if (blamed < 0 || blamed >= client->Watches().Count()) return;
      if (client->Watches().At(blamed).AddDelayFactor(1) <= kMaxDelayFactor) return;
    }
    RemoveWatchClient(slot, client);
    delete client;
    return;
  }
}

void CAdsWatchServerR0::FlushClientsAfterDownload() {
  if (!symbolTables_.Installed() || symbolTables_.Busy()) return;
  CAdsWatchClientList* list = WatchClientList(1);
  if (!list) return;
  uint64_t now = 0;
  GetSystemTime(&now);
  for (int32_t k = 0; k < list->Count(); ++k)
    if (CAdsWatchClient* client = list->At(k)) client->SendNotifications(now, true);
}

}  // namespace QbIoKyr
