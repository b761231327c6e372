#include "ads/CAdsQueuedWatchServer.h"

#include <cstring>
#include <new>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

CAdsQueuedWatchServer::CAdsQueuedWatchServer() {
  void* block = QbMemAllocate(sizeof(RequestRing), nullptr, 0);
  if (!block) return;
  ring_ = new (block) RequestRing{};
  ring_->lock.Init();
}

CAdsQueuedWatchServer::~CAdsQueuedWatchServer() {
  if (ring_) {
    while (AmsHeader* message = Pop()) port_.FreeMessage(message);
    ring_->lock.Delete();
    ring_->~RequestRing();
    QbMemFree(ring_);
    ring_ = nullptr;
  }
  ReleaseRealtime();
}

void CAdsQueuedWatchServer::ReleaseRealtime() {
  if (IRealtimeSystem* held = realtime_) {
    realtime_ = nullptr;
    held->Release();
  }
}

QbResult CAdsQueuedWatchServer::ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA,
                                            bool lookupOnly) {
  QbResult r = port_.Register(server, portNumber, parameterA, lookupOnly);
  if (QbSucceeded(r)) {
    ReleaseRealtime();
    void* found = nullptr;
    r = server->GetObjectInterface(realtimeObjectId_, IID_IRealtimeSystem, &found);
    if (QbSucceeded(r)) {
      realtime_ = static_cast<IRealtimeSystem*>(found);
      return r;
    }
  }
  ReleaseRealtime();
  port_.Release();
  return r;
}

void CAdsQueuedWatchServer::DisconnectPort() {
  ReleaseRealtime();
  port_.Release();
}

bool CAdsQueuedWatchServer::ArrivesInRealtime() {
  uint32_t inRealtime = 0;
  return realtime_ && QbSucceeded(realtime_->IsRealtimeContext(&inRealtime)) && inRealtime != 0;
}

void CAdsQueuedWatchServer::OnAmsMessage(AmsHeader* message) {
  if (!message) return;
  if (!ArrivesInRealtime()) {
    HandleAmsMessage(message);
    return;
  }
  if (!Push(message)) AnswerQueueFull(message);
}

bool CAdsQueuedWatchServer::Push(AmsHeader* message) {
  if (!ring_) return false;
  SpinLockScope lock(ring_->lock);
  if (ring_->count == kRingCapacity) return false;
  ring_->entries[(ring_->head + ring_->count) % kRingCapacity] = message;
  ++ring_->count;
  return true;
}

AmsHeader* CAdsQueuedWatchServer::Pop() {
  if (!ring_) return nullptr;
  SpinLockScope lock(ring_->lock);
  if (ring_->count == 0) return nullptr;
  AmsHeader* message = ring_->entries[ring_->head];
  ring_->head = (ring_->head + 1) % kRingCapacity;
  --ring_->count;
  return message;
}

uint32_t CAdsQueuedWatchServer::QueuedCount() {
  if (!ring_) return 0;
  SpinLockScope lock(ring_->lock);
  return ring_->count;
}

QbResult CAdsQueuedWatchServer::ProcessQueuedRequests() {
  for (uint32_t pending = QueuedCount(); pending != 0; --pending) {
    AmsHeader* message = Pop();
    if (!message) break;
    HandleAmsMessage(message);
  }
  return QB_OK;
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
  // The message becomes its own answer.
  const AmsAddr target = message->target;
  message->target = message->source;
  message->source = target;
  message->stateFlags = static_cast<uint16_t>(message->stateFlags | kAmsStateResponse);
  message->errorCode = kAmsErrorQueueFull;
  if (!port_.Send(message)) port_.FreeMessage(message);
}

}  // namespace QbIoKyr
