// CAdsQueuedWatchServer: the layer the processing unit derives its ADS
// server from. Messages that arrive in a real-time context are queued in a
// ring of kRingCapacity entries and handled by ProcessQueuedRequests, which
// the master line's output call runs once per cycle; messages from any
// other context are handled at once.
//
// The layer is built before the unit's members and goes after them, so the
// unit's read indication never runs on a half-built or half-destroyed unit.
#pragma once

#include <cstdint>

#include "ads/CAdsPortWatchServer.h"
#include "framework/sync/SpinLock.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

class CAdsQueuedWatchServer : public CAdsPortWatchServer {
 public:
  static constexpr uint32_t kRingCapacity = 100;

  CAdsQueuedWatchServer();
  ~CAdsQueuedWatchServer() override;

  // Opens the AMS port (AmsPort::Register) and takes the real-time system's
  // interface, whose look-up result is the answer; on failure both are given
  // back.
  QbResult ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly);
  // Gives the real-time system's interface back and closes the port.
  void DisconnectPort();

  // Handles the requests queued when the call starts, in arrival order;
  // what arrives meanwhile waits for the next call. Answers 0.
  QbResult ProcessQueuedRequests();

  void OnAmsMessage(AmsHeader* message) override;

  uint32_t QueuedCount();
  bool IsConnected() const { return realtime_ != nullptr; }

 private:
  struct RequestRing {
    SpinLock lock;
    uint32_t head;
    uint32_t count;
    AmsHeader* entries[kRingCapacity];
  };

  bool ArrivesInRealtime();
  bool Push(AmsHeader* message);
  AmsHeader* Pop();
  // A real-time arrival that found the ring full.
  void AnswerQueueFull(AmsHeader* message);
  void ReleaseRealtime();

  IRealtimeSystem* realtime_ = nullptr;
  uint32_t realtimeObjectId_ = QB_OID_REALTIME_SYSTEM;
  // Null when it could not be had: every real-time arrival then meets a
  // full ring.
  RequestRing* ring_ = nullptr;
};

}  // namespace QbIoKyr
