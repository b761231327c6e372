// CAdsQueuedWatchServer: the layer the processing unit derives its ADS
// server from. Messages that arrive in a real-time context are queued in an
// AdsRequestRing and handled by ProcessQueuedRequests, which the master
// line's output call runs once per cycle, followed by the notification run
// of task index 0; messages from any other context are handled at once.
//
// One request lock serialises the handling of requests: a non-real-time
// arrival is handled holding it (and may wait for it); the cycle only tries
// it, and while a non-real-time request holds it the ring and the
// notification run wait for the next cycle (counted in DeferredRuns), so
// the cycle never blocks. The lock is recursive: a request handled on a
// thread may lead to another arrival on that thread.
//
// The layer is built before the unit's members and goes after them, so the
// unit's read indication never runs on a half-built or half-destroyed unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ads/AdsRequestRing.h"
#include "ads/CAdsPortWatchServer.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

class CAdsQueuedWatchServer : public CAdsPortWatchServer {
 public:
  static constexpr uint32_t kRingCapacity = AdsRequestRing::kCapacity;
  static constexpr uint32_t kRealtimeObjectId = 0x02000000;

  CAdsQueuedWatchServer();
  ~CAdsQueuedWatchServer() override;

  // Opens the AMS port (AmsPort::Register) and takes the real-time system's
  // interface, whose look-up result is the answer; on failure both are given
  // back.
  QbResult ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly) override;
  // Gives the real-time system's interface back, closes the port and frees
  // every message still queued.
  void DisconnectPort() override;

  // Handles every queued request, one ring entry per lock hold, then the
  // notification run of task index 0, whose result it answers. While the
  // request lock is held elsewhere nothing is done (a deferred run): 0.
  uint32_t ProcessQueuedRequests();
  // Frees the lists and the installed table under the request lock, so a
  // response handled meanwhile (a pool block) never meets a freed table.
  uint32_t ShutdownWatchClients() override;
  // The owner's online changes hold the request lock too: the cycle
  // defers its run while a table is exchanged.
  uint32_t PerformSymbolOnlineChange(const void* add, const void* remove) override;
  uint32_t AddSymbolBlock(const void* block) override;
  void ResetSymbolTable() override;

  void OnAmsMessage(AmsHeader* message) override;

  // The notification run of a task index (RunNotificationCycle).
  virtual uint32_t RunNotifications(uint32_t taskIndex, uint64_t time);

  uint32_t QueuedCount() { return ring_ ? ring_->Count() : 0; }
  uint64_t DeferredRuns() const { return deferredRuns_.load(std::memory_order_relaxed); }
  bool IsConnected() const { return realtime_.load(std::memory_order_acquire) != nullptr; }

 protected:
  // The lock non-real-time handling holds; tests hold it to see a deferred run.
  std::recursive_mutex& RequestLock() { return requestLock_; }

 private:
  bool ArrivesInRealtime();
  // A real-time arrival that found the ring full.
  void AnswerQueueFull(AmsHeader* message);
  void ReleaseRealtime();
  void FreeQueued();

  std::atomic<IRealtimeSystem*> realtime_{nullptr};
  uint32_t realtimeObjectId_ = kRealtimeObjectId;
  // Null when it could not be had: every real-time arrival then meets a
  // full ring.
  AdsRequestRing* ring_ = nullptr;
  std::recursive_mutex requestLock_;
  std::atomic<uint64_t> deferredRuns_{0};
};

}  // namespace QbIoKyr
