// CAdsQueuedWatchServer: the layer the processing unit derives its ADS
// server from. Messages that arrive in a real-time context are queued in an
// AdsRequestRing and handled by ProcessQueuedRequests, which the master
// line's output call runs once per cycle, followed by the notification run
// of task index 0; messages from any other context are handled at once.
//
// Two locks, always taken in this order, and the cycle only tries either:
// - The request lock serialises the handling of requests: a non-real-time
//   arrival is handled holding it (and may wait for it). While it is held
//   elsewhere the cycle leaves the ring for the next cycle (DeferredDrains).
// - The notification lock is held by whatever changes what the notification
//   run reads: adds and deletes of watches and clients (and the note
//   buffers they grow), the back-off, table installs, downloads, online
//   changes and resets, the dynamic pools and their growth. While it is held
//   elsewhere the run waits for the next cycle (DeferredRuns). Requests that
//   leave the run alone (reads and writes of values by handle, reads by
//   name, sums of those) are handled without it, so they never defer the
//   run; should one of them take an entry from the pools (a read by the
//   name of a member) it takes the lock there, for the rest of its request.
// The run itself gives entries back to the pools only when a watch that
// holds one goes, so while any watch holds one a run beside a request is
// deferred as well. Both locks are recursive: a request handled on a
// thread may lead to another arrival on that thread. The cycle never blocks.
//
// The layer is built before the unit's members and goes after them, so the
// unit's read indication never runs on a half-built or half-destroyed unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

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

  // Handles every queued request (unless the request lock is held
  // elsewhere), then the notification run of task index 0, whose result it
  // answers. A run deferred (the notification lock held elsewhere, or held
  // entries beside a request) answers 0.
  uint32_t ProcessQueuedRequests();
  // Frees the lists and the installed table under both locks, so a
  // response handled meanwhile (a pool block) never meets a freed table.
  uint32_t ShutdownWatchClients() override;
  // The owner's online changes hold both locks too: the cycle defers its
  // run while a table is exchanged.
  uint32_t PerformSymbolOnlineChange(const void* add, const void* remove) override;
  uint32_t AddSymbolBlock(const void* block) override;
  void ResetSymbolTable() override;

  void OnAmsMessage(AmsHeader* message) override;

  // The notification run of a task index (RunNotificationCycle).
  virtual uint32_t RunNotifications(uint32_t taskIndex, uint64_t time);

  uint32_t QueuedCount() { return ring_ ? ring_->Count() : 0; }
  uint64_t DeferredRuns() const { return deferredRuns_.load(std::memory_order_relaxed); }
  uint64_t DeferredDrains() const { return deferredDrains_.load(std::memory_order_relaxed); }
  bool IsConnected() const { return realtime_.load(std::memory_order_acquire) != nullptr; }

 protected:
  // The lock non-real-time handling holds; tests hold it to see a deferred drain.
  std::recursive_mutex& RequestLock() { return requestLock_; }
  // The lock of whatever changes what the run reads; tests hold it to see a
  // deferred run.
  std::recursive_mutex& NotificationLock() { return notificationLock_; }
  // A request that leaves the run alone takes the notification lock when
  // it first takes an entry from the pools.
  void EnterPoolChange() override;
  // Whether a plain read of a derived server's own index group leaves
  // everything the notification run reads as it is (none here: this layer
  // cannot know what another group's handler does).
  virtual bool OwnReadLeavesNotificationsAlone(uint32_t indexGroup) const {
    (void)indexGroup;
    return false;
  }

 private:
  // Handles a non-real-time arrival under the request lock: holding the
  // notification lock too unless it leaves the run alone.
  void HandleUnderRequestLock(AmsHeader* message);
  // Whether a request leaves the run alone (it then holds only the request lock).
  bool IsPlainRequest(const AmsHeader& message) const;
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
  std::recursive_mutex notificationLock_;
  // The thread handling a request that leaves the run alone (none: no such
  // request); whether it took the notification lock since (its own).
  std::atomic<std::thread::id> plainRequestThread_{};
  bool plainRequestChanged_ = false;
  // The thread of a notification run beside a request (none: no such run).
  std::atomic<std::thread::id> sideRunThread_{};
  std::atomic<uint64_t> deferredRuns_{0};
  std::atomic<uint64_t> deferredDrains_{0};
};

}  // namespace QbIoKyr
