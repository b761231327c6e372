#include "ads/CAdsQueuedWatchServer.h"

#include <cstring>
#include <new>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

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
    std::lock_guard<std::recursive_mutex> lock(requestLock_);
    HandleAmsMessage(message);
    return;
  }
  if (!ring_ || !ring_->Push(message)) AnswerQueueFull(message);
}

uint32_t CAdsQueuedWatchServer::ShutdownWatchClients() {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  return CAdsWatchServerR0::ShutdownWatchClients();
}

uint32_t CAdsQueuedWatchServer::PerformSymbolOnlineChange(const void* add, const void* remove) {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  return CAdsPortWatchServer::PerformSymbolOnlineChange(add, remove);
}

uint32_t CAdsQueuedWatchServer::AddSymbolBlock(const void* block) {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  return CAdsPortWatchServer::AddSymbolBlock(block);
}

void CAdsQueuedWatchServer::ResetSymbolTable() {
  std::lock_guard<std::recursive_mutex> lock(requestLock_);
  CAdsPortWatchServer::ResetSymbolTable();
}

uint32_t CAdsQueuedWatchServer::ProcessQueuedRequests() {
  std::unique_lock<std::recursive_mutex> lock(requestLock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    deferredRuns_.fetch_add(1, std::memory_order_relaxed);
    return kAdsOk;
  }
  if (ring_) {
    while (AmsHeader* message = ring_->Pop()) HandleAmsMessage(message);
  }
  // No watch is sampled from a table that is being installed (a run from
  // inside the install, on its own thread).
  if (SymbolTables().Busy()) return kAdsErrorBusy;
  // Time 0: the current system time.
  return RunNotifications(0, 0);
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
