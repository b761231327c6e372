#include "ads/CAdsQueuedWatchServer.h"

#include <cstring>
#include <new>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint32_t kGroupHandleByName = 0xF003;
constexpr uint32_t kGroupValueByName = 0xF004;
constexpr uint32_t kGroupValueByHandle = 0xF005;
constexpr uint32_t kGroupValueMasked = 0xF018;
constexpr uint32_t kGroupSumRead = 0xF080;
constexpr uint32_t kGroupSumWrite = 0xF081;
constexpr uint32_t kGroupSumReadWrite = 0xF082;
constexpr uint32_t kGroupSumReadLengths = 0xF083;
constexpr uint32_t kGroupSumReadPacked = 0xF084;

bool IsValueRead(uint32_t group) { return group == kGroupValueByHandle; }
bool IsValueWrite(uint32_t group) { return group == kGroupValueByHandle || group == kGroupValueMasked; }
bool IsValueReadWrite(uint32_t group) {
  return group == kGroupValueByHandle || group == kGroupHandleByName || group == kGroupValueByName;
}

// Whether the n sub-request headers of a sum (headerBytes each, their group
// first) lie in its write data and each names a group allowed.
bool SubRequestsIn(const uint8_t* headers, uint32_t writeLength, uint32_t n, uint32_t headerBytes,
                   bool (*allowed)(uint32_t)) {
  if (uint64_t(n) * headerBytes > writeLength) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!allowed(Load32(headers + uint64_t(i) * headerBytes))) return false;
  return true;
}

// Whether handling a request leaves everything the notification run reads
// as it is: reads and writes of values by handle, reads by name (whose
// entries, if any, take the notification lock themselves), device info and
// state, and sums of only those. Anything else (responses too: pool blocks
// and the back-off come as confirmations) is taken to change it.
bool LeavesNotificationsAlone(const AmsHeader& message) {
  if ((message.stateFlags & kAmsStateResponse) || !(message.stateFlags & kAmsStateAdsCommand) ||
      message.errorCode != 0)
    return false;
  const uint8_t* data = AmsData(&message);
  const uint32_t length = message.dataLength;
  switch (message.commandId) {
    case kAdsCommandReadDeviceInfo:
    case kAdsCommandReadState:
      return true;
    case kAdsCommandRead:
      return length >= 12 && IsValueRead(Load32(data));
    case kAdsCommandWrite:
      return length >= 12 && IsValueWrite(Load32(data));
    case kAdsCommandReadWrite: {
      if (length < 16) return false;
      const uint32_t group = Load32(data), n = Load32(data + 4), writeLength = Load32(data + 12);
      if (uint64_t(writeLength) + 16 > length) return false;
      const uint8_t* headers = data + 16;
      switch (group) {
        case kGroupHandleByName:
        case kGroupValueByName:
          return true;
        case kGroupSumRead:
        case kGroupSumReadLengths:
        case kGroupSumReadPacked:
          return SubRequestsIn(headers, writeLength, n, 12, IsValueRead);
        case kGroupSumWrite:
          return SubRequestsIn(headers, writeLength, n, 12, IsValueWrite);
        case kGroupSumReadWrite:
          return SubRequestsIn(headers, writeLength, n, 16, IsValueReadWrite);
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

CAdsQueuedWatchServer::CAdsQueuedWatchServer() {
  void* block = QbMemAllocate(sizeof(AdsRequestRing), nullptr, 0);
  if (block) ring_ = new (block) AdsRequestRing();
}

CAdsQueuedWatchServer::~CAdsQueuedWatchServer() {
  // The clients' note buffers are the port's messages: freed while the
  // port still holds the router.
  CAdsWatchServerR0::ShutdownWatchClients();
  // No delivery runs into a layer that is going: the router waits for the
  // running ones when the port unregisters.
  port_.Release();
  if (ring_) {
    FreeQueued();
    ring_->~AdsRequestRing();
    QbMemFree(ring_);
    ring_ = nullptr;
  }
  ReleaseRealtime();
}

void CAdsQueuedWatchServer::FreeQueued() {
  if (!ring_) return;
  while (AmsHeader* message = ring_->Pop()) port_.FreeMessage(message);
}

void CAdsQueuedWatchServer::ReleaseRealtime() {
  if (IRealtimeSystem* held = realtime_.exchange(nullptr, std::memory_order_acq_rel)) held->Release();
}

QbResult CAdsQueuedWatchServer::ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA,
                                            bool lookupOnly) {
  QbResult r = CAdsPortWatchServer::ConnectPort(server, portNumber, parameterA, lookupOnly);
  if (QbSucceeded(r)) {
    ReleaseRealtime();
    void* found = nullptr;
    r = server->GetObjectInterface(realtimeObjectId_, IID_IRealtimeSystem, &found);
    if (QbSucceeded(r) && found) {
      realtime_.store(static_cast<IRealtimeSystem*>(found), std::memory_order_release);
      return r;
    }
    if (QbSucceeded(r)) r = QB_E_NOINTERFACE;
  }
  ReleaseRealtime();
  port_.Release();
  return r;
}

void CAdsQueuedWatchServer::DisconnectPort() {
  ReleaseRealtime();
  port_.Release();
  FreeQueued();
}

bool CAdsQueuedWatchServer::ArrivesInRealtime() {
  // Messages arrive on the router's thread while the port may be connected
  // or disconnected: the pointer is read once.
  IRealtimeSystem* realtime = realtime_.load(std::memory_order_acquire);
  uint32_t inRealtime = 0;
  return realtime && QbSucceeded(realtime->IsRealtimeContext(&inRealtime)) && inRealtime != 0;
}

void CAdsQueuedWatchServer::OnAmsMessage(AmsHeader* message) {
  if (!message) return;
  if (!ArrivesInRealtime()) {
    // An arrival on the thread of a run beside a request (the run sent a
    // packet whose answer comes back at once) must not wait for that
    // request: it is handled at once if it can be, else queued.
    if (sideRunThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      std::unique_lock<std::recursive_mutex> lock(requestLock_, std::try_to_lock);
      if (lock.owns_lock()) {
        HandleUnderRequestLock(message);
        return;
      }
    } else {
      std::lock_guard<std::recursive_mutex> lock(requestLock_);
      HandleUnderRequestLock(message);
      return;
    }
  }
  if (!ring_ || !ring_->Push(message)) AnswerQueueFull(message);
}

bool CAdsQueuedWatchServer::IsPlainRequest(const AmsHeader& message) const {
  if (LeavesNotificationsAlone(message)) return true;
  return !(message.stateFlags & kAmsStateResponse) && (message.stateFlags & kAmsStateAdsCommand) &&
         message.errorCode == 0 && message.commandId == kAdsCommandRead && message.dataLength >= 12 &&
         OwnReadLeavesNotificationsAlone(Load32(AmsData(&message)));
}

void CAdsQueuedWatchServer::HandleUnderRequestLock(AmsHeader* message) {
  if (!IsPlainRequest(*message)) {
    std::lock_guard<std::recursive_mutex> lock(notificationLock_);
    HandleAmsMessage(message);
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  // Inside another such request on this thread the outer one keeps what
  // it took.
  if (plainRequestThread_.load(std::memory_order_relaxed) == self) {
    HandleAmsMessage(message);
    return;
  }
  plainRequestThread_.store(self, std::memory_order_relaxed);
  plainRequestChanged_ = false;
  HandleAmsMessage(message);
  plainRequestThread_.store(std::thread::id(), std::memory_order_relaxed);
  if (plainRequestChanged_) {
    plainRequestChanged_ = false;
    notificationLock_.unlock();
  }
}

void CAdsQueuedWatchServer::EnterPoolChange() {
  // Only a request that leaves the run alone lacks the lock; it may wait
  // here for a run in progress (which never waits for a request).
  if (plainRequestThread_.load(std::memory_order_relaxed) != std::this_thread::get_id() || plainRequestChanged_)
    return;
  notificationLock_.lock();
  plainRequestChanged_ = true;
}

uint32_t CAdsQueuedWatchServer::ShutdownWatchClients() {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  std::lock_guard<std::recursive_mutex> change(notificationLock_);
  return CAdsWatchServerR0::ShutdownWatchClients();
}

uint32_t CAdsQueuedWatchServer::PerformSymbolOnlineChange(const void* add, const void* remove) {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  std::lock_guard<std::recursive_mutex> change(notificationLock_);
  return CAdsPortWatchServer::PerformSymbolOnlineChange(add, remove);
}

uint32_t CAdsQueuedWatchServer::AddSymbolBlock(const void* block) {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  std::lock_guard<std::recursive_mutex> change(notificationLock_);
  return CAdsPortWatchServer::AddSymbolBlock(block);
}

void CAdsQueuedWatchServer::ResetSymbolTable() {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  std::lock_guard<std::recursive_mutex> change(notificationLock_);
  CAdsPortWatchServer::ResetSymbolTable();
}

uint32_t CAdsQueuedWatchServer::ProcessQueuedRequests() {
  // Tried only, each: the cycle never waits.
  std::unique_lock<std::recursive_mutex> requests(requestLock_, std::try_to_lock);
  std::unique_lock<std::recursive_mutex> changes(notificationLock_, std::try_to_lock);
  if (!requests.owns_lock() || !changes.owns_lock()) deferredDrains_.fetch_add(1, std::memory_order_relaxed);
  if (!changes.owns_lock()) {
    deferredRuns_.fetch_add(1, std::memory_order_relaxed);
    return kAdsOk;
  }
  if (requests.owns_lock()) {
    // The queued requests are handled as their kind asks, holding both.
    if (ring_) {
      while (AmsHeader* message = ring_->Pop()) HandleAmsMessage(message);
    }
  } else if (WatchEntryHolds() != 0) {
    // A watch that goes would give its entry back to the pools, which the
    // request being handled may be reading.
    deferredRuns_.fetch_add(1, std::memory_order_relaxed);
    return kAdsOk;
  }
  // No watch is sampled from a table that is being installed (a run from
  // inside the install, on its own thread).
  if (SymbolTables().Busy()) return kAdsErrorBusy;
  if (requests.owns_lock()) return RunNotifications(0, 0);
  // Beside a request: an answer coming back on this thread is not to wait.
  sideRunThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const uint32_t result = RunNotifications(0, 0);
  sideRunThread_.store(std::thread::id(), std::memory_order_relaxed);
  return result;
}

uint32_t CAdsQueuedWatchServer::RunNotifications(uint32_t taskIndex, uint64_t time) {
  return RunNotificationCycle(time, taskIndex);
}

void CAdsQueuedWatchServer::AnswerQueueFull(AmsHeader* message) {
  if (message->errorCode != 0) {
    port_.FreeMessage(message);
    return;
  }
  if ((message->stateFlags & kAmsStateAdsCommand) != 0 && message->dataLength < sizeof(uint32_t)) {
    AmsHeader* answer = port_.AllocMessage(static_cast<uint32_t>(sizeof(AmsHeader) + sizeof(uint32_t)));
    if (answer) {
      answer->target = message->source;
      answer->source = message->target;
      answer->commandId = message->commandId;
      answer->stateFlags = static_cast<uint16_t>(message->stateFlags | kAmsStateResponse);
      answer->dataLength = sizeof(uint32_t);
      answer->errorCode = kAmsErrorQueueFull;
      answer->invokeId = message->invokeId;
      std::memset(AmsData(answer), 0, sizeof(uint32_t));
    }
    port_.FreeMessage(message);
    if (answer && !port_.Send(answer)) port_.FreeMessage(answer);
    return;
  }
  // The message becomes its own answer, its data unchanged.
  AmsPortBase::TurnIntoResponse(message);
  message->errorCode = kAmsErrorQueueFull;
  if (!port_.Send(message)) port_.FreeMessage(message);
}

}  // namespace QbIoKyr
