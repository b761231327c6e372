// The stand-in's AMS router: the IAmsRouter side of the runtime system object
// 0x01000000. It registers ports, owns message memory, and delivers each
// message it is sent to the target port's callback in the sender's context,
// holding no lock while it calls (a port answers from inside its callback).
//
// Local NetId: configurable, 127.0.0.1.1.1 by default; 127.0.0.1.1.1 is
// always local as well. On it the router serves two ports of its own:
//   port 1    the memory service: an ADS Read of index group 4 with index
//             offset n and length 12 hands out a block of n bytes, answered
//             {0, 16, {u64 address, u32 n, u32 0}}; an ADS Write of group 4
//             with the 8-byte address gives it back;
//   port 100  the log sink: ADS DeviceNotification requests {u32 length,
//             log record}, decoded and kept (LogRecords()).
// Messages to other NetIds go to the remote routes (the TCP front); a request
// to an unknown port or NetId gets one response carrying AMS error 7 or 6.
// Answers the router makes itself are queued and delivered by the router's
// own delivery thread (a non-real-time caller, started with the first such
// answer), never re-entering the sender's call.
// Unexpected responses are dropped.
//
// Message memory: every block carries its capacity in front of it; a block
// is known to the router from allocation until freed, so a send whose header
// claims more data than its block holds, or of a block the router never
// handed out, is refused. The router's own allocations are the platform's,
// not the modules': they are left out of the allocation counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "qb/QbAms.h"
#include "qb/QbTypes.h"
#include "server/Records.h"

namespace qbstandin {

// One log record the sink on port 100 received, decoded by re-reading its
// format.
struct AdsLogEntry {
  uint32_t level;
  uint64_t time;            // 100-ns system time of the record
  std::string deviceName;
  std::string format;
  std::vector<std::string> arguments;  // one text per entry behind the format
  std::string text;         // the format with its arguments put in
};

// Where messages to NetIds that are not local go.
class AmsRemoteRoute {
 public:
  // True when the route reaches netId.
  virtual bool Reaches(const uint8_t netId[6]) = 0;
  // Takes the message (and frees it through the router) when the route
  // still reaches its target NetId: true. False leaves it to the caller.
  virtual bool Forward(QbAmsHeader* message) = 0;

 protected:
  ~AmsRemoteRoute() = default;
};

class AmsRouter {
 public:
  static constexpr uint16_t kDefaultFirstFreePort = 30000;
  static constexpr uint32_t kMaxMessageBytes = 256u << 20;
  static constexpr uint32_t kMaxServiceBlockBytes = 256u << 20;
  static constexpr uint8_t kLoopbackNetId[6] = {127, 0, 0, 1, 1, 1};

  AmsRouter();
  ~AmsRouter();
  AmsRouter(const AmsRouter&) = delete;
  AmsRouter& operator=(const AmsRouter&) = delete;

  // --- IAmsRouter -------------------------------------------------------------
  uint32_t RegisterPort(const void* registration);
  QbResult UnregisterPort(uint16_t port);
  QbResult SendMessage(void* message);
  void* AllocMessage(uint32_t size);
  void FreeMessage(void* message);
  uint16_t FreePortNumber();
  // Writes the local NetId into the first 6 bytes; the port bytes stay.
  QbResult GetLocalAmsAddr(void* address);

  // --- stand-in side -------------------------------------------------------
  void SetLocalNetId(const uint8_t netId[6]);
  void LocalNetId(uint8_t out[6]) const;
  // The first number FreePortNumber hands out (the next free one from there).
  void SetFirstFreePort(uint16_t port);
  bool IsRegistered(uint16_t port) const;
  std::vector<uint16_t> RegisteredPorts() const;
  // "a.b.c.d.e.f"
  static std::string NetIdText(const uint8_t netId[6]);
  void AddRoute(AmsRemoteRoute* route);
  void RemoveRoute(AmsRemoteRoute* route);

  // Capacity of a block the router handed out (header included); 0 when the
  // pointer is not such a block.
  uint32_t CapacityOf(const void* message) const;
  size_t LiveMessages() const;
  size_t ServiceBlocks() const;
  // Messages dropped: responses nobody waits for, malformed log records,
  // refused sends.
  uint64_t DroppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

  RecordList<AdsLogEntry>& LogRecords() { return logRecords_; }
  // Waits until every answer the router made is delivered; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // Decodes one log record (the bytes behind the u32 length); false when it
  // is malformed. Public for tests of the decoding.
  static bool DecodeLogRecord(const uint8_t* record, uint32_t length, AdsLogEntry& out);

 private:
  struct Port {
    uint16_t number;
    void* owner;
    QbAmsDeliverFn deliver;
    uint32_t inFlight = 0;  // deliveries running, under mutex_
  };

  bool IsLocal(const uint8_t netId[6]) const;
  // Routes one message the router owns.
  void Route(QbAmsHeader* message);
  void DeliverToPort(QbAmsHeader* message);
  // A request the router cannot deliver: answered once with error, a
  // response dropped.
  void Undeliverable(QbAmsHeader* message, uint32_t error);
  void ServeMemory(QbAmsHeader* request);
  void ServeLog(QbAmsHeader* message);
  // A response to request from the router's own port, data bytes copied
  // behind it; queued for delivery after the sender's call.
  void AnswerFromService(const QbAmsHeader& request, const void* data, uint32_t length);
  void Defer(QbAmsHeader* message);
  void DeliverDeferred();
  void Drop(QbAmsHeader* message);

  mutable std::mutex mutex_;
  std::condition_variable portIdle_;
  std::map<uint16_t, std::shared_ptr<Port>> ports_;
  std::mutex routesMutex_;  // held while a route forwards, so a route leaves only between forwards
  std::vector<AmsRemoteRoute*> routes_;
  uint8_t localNetId_[6] = {127, 0, 0, 1, 1, 1};
  uint16_t firstFreePort_ = kDefaultFirstFreePort;

  mutable std::mutex memoryMutex_;
  std::unordered_set<const void*> liveBlocks_;  // message blocks handed out (their message pointers)
  std::map<uint64_t, uint32_t> serviceBlocks_;  // memory service: address -> bytes

  std::mutex deferMutex_;
  std::condition_variable deferWake_;
  std::condition_variable deferIdle_;
  std::deque<QbAmsHeader*> deferred_;
  uint32_t delivering_ = 0;
  bool stopping_ = false;
  std::thread worker_;

  std::atomic<uint64_t> dropped_{0};
  RecordList<AdsLogEntry> logRecords_;
};

}  // namespace qbstandin
