// ADS requests from a real-time task: AdsRequestQueue sends the requests of
// one owner one at a time through the task's ADS interface and collects the
// answers by polling, one step per cycle, so no cycle ever waits for an
// answer.
//
// A request goes through three states: to be sent (0), sent (2) and
// finished (1). The request at the head of the queue is the only one in
// flight: Cycle sends it, or fetches its answer, and takes it out once it
// has finished. A completion may queue the next request at the front, or
// Reset its own request so that it is sent again in a later cycle.
//
// No request waits forever. A send that fails finishes the request at once
// with the send's result (the ADS layer never answers it); a read longer
// than the read buffer is refused without being sent; and a request that
// has been at the head for the queue's cycle limit finishes with
// QB_DEV_PENDING, whatever state it is in.
//
// An answer does not say which request it belongs to, so the queue keeps
// track of the one request it has sent and not yet had answered, wherever
// that request stands in the queue: a request put at the front meanwhile
// waits until that answer has been fetched. A request given up after it
// was sent, destroyed, or prepared anew while in flight leaves its answer
// owed: before the next request is sent, that late answer is fetched and
// dropped, so it is never taken for the next request's answer. Only an
// answer lost on the way could hold the queue forever, so the queue waits
// for a late answer at most another cycle limit, and sends nothing
// meanwhile.
//
// An answer whose reported length exceeds what was asked finishes the read
// with QB_DEV_SIZE, so completions never look beyond the bytes that the
// buffer really holds.
#pragma once

#include <cstdint>

#include "framework/ethercat/LinkedFifo.h"
#include "framework/task/AmsAddr.h"
#include "qb/QbEtherCat.h"

namespace QbIoKyr {

class AdsRequestQueue;
class AdsRequest;

// Called once when a request has its answer (or has failed), with the
// request's answer result.
using AdsCompletion = void (*)(AdsRequestQueue& queue, AdsRequest& request, QbResult result);

inline constexpr uint32_t kAdsRequestToSend = 0;
inline constexpr uint32_t kAdsRequestFinished = 1;
inline constexpr uint32_t kAdsRequestSent = 2;

// The record both request kinds share. The fields are the owner's to set
// (through Prepare) while the request is not queued.
class AdsRequest {
 public:
  AdsRequest() = default;
  // A copy of a request in flight would look like it: requests are not
  // copied.
  AdsRequest(const AdsRequest&) = delete;
  AdsRequest& operator=(const AdsRequest&) = delete;

  virtual uint32_t GetState() const { return state; }
  virtual uint32_t Reserved() const { return 0; }
  virtual bool IsDone() const { return state == kAdsRequestFinished; }
  // Stores the outcome, calls the completion and finishes the request
  // unless the completion has reset it.
  virtual void Complete(AdsRequestQueue& queue, QbResult result, uint32_t length) = 0;
  // Sends the request; the state becomes sent.
  virtual void Issue(AdsRequestQueue& queue) = 0;
  // Sends the request again; a request still waiting for its answer leaves
  // that answer owed to its queue.
  virtual void Reset();
  // A request destroyed while in flight leaves its answer owed to its queue.
  virtual ~AdsRequest();

  // Readies the request for sending: state to be sent, both results
  // pending, no data, a fresh cycle count. A request still waiting for its
  // answer leaves that answer owed to its queue.
  void Prepare(const AmsAddr& target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
               AdsCompletion completion, void* context);
  bool IsQueued() const { return link_.IsLinked(); }
  // Sent and waiting for its answer.
  bool IsInFlight() const { return inFlightAt_ != nullptr; }
  // The length the request asks for (length holds the bytes received once a
  // read has completed).
  uint32_t RequestedLength() const { return requestedLength_; }

  AmsAddr target{};
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t state = kAdsRequestToSend;
  QbResult sendResult = QB_DEV_PENDING;
  QbResult answerResult = QB_DEV_PENDING;
  void* context = nullptr;
  uint32_t length = 0;
  AdsCompletion completion = nullptr;
  void* data = nullptr;

 protected:
  // Finishes a request that was not sent (refused, no ADS interface, failed
  // send): it completes at once with the result as its answer.
  void CompleteUnsent(AdsRequestQueue& queue, QbResult result);

  uint32_t requestedLength_ = 0;

 private:
  friend class AdsRequestQueue;
  void LeaveFlight();

  ListLink<AdsRequest> link_;
  uint32_t cyclesAtHead_ = 0;
  AdsRequestQueue* inFlightAt_ = nullptr;  // the queue whose answer it waits for
};

// Reads into the queue's read buffer, which it borrows while in flight.
class AdsReadRequest final : public AdsRequest {
 public:
  void Complete(AdsRequestQueue& queue, QbResult result, uint32_t length) override;
  void Issue(AdsRequestQueue& queue) override;
};

// Writes its own payload: SetPayload after Prepare; the payload must stay
// valid until the request has finished.
class AdsWriteRequest final : public AdsRequest {
 public:
  void SetPayload(void* payload) { data = payload; }
  void Complete(AdsRequestQueue& queue, QbResult result, uint32_t length) override;
  void Issue(AdsRequestQueue& queue) override;
};

struct AdsTarget {
  ITaskAds* ads;
  uint16_t port;
  uint8_t requestNumber;
};

class AdsRequestQueue {
 public:
  static constexpr uint32_t kReadBufferSize = 10000;
  // 10 s at the designed 250 µs cycle: longer than any CoE access or
  // module detection takes on a healthy device.
  static constexpr uint32_t kDefaultCycleLimit = 40000;
  // Sending and fetching take one cycle each.
  static constexpr uint32_t kMinimumCycleLimit = 2;

  AdsRequestQueue();
  AdsRequestQueue(const AdsRequestQueue&) = delete;
  AdsRequestQueue& operator=(const AdsRequestQueue&) = delete;

  // Takes every request out of the queue and gives the interface back.
  virtual ~AdsRequestQueue();
  virtual void* GetOwner() const { return owner_; }
  virtual void SetOwner(void* owner) { owner_ = owner; }
  // The read buffer when size fits it, else null.
  virtual void* AcquireBuffer(uint32_t size);
  virtual void ReleaseBuffer(void* buffer);
  // The interface, the port and the next request number (the counter is
  // increased first).
  virtual AdsTarget NextTarget();
  // A request that is already queued stays where it is.
  virtual void Enqueue(AdsRequest& request);
  virtual void EnqueueFront(AdsRequest& request);
  virtual void Cycle();

  // Configuration context: asks the interface for a port and, when it has
  // one, holds the interface with a reference of its own. Answers the port
  // request's result.
  QbResult Attach(ITaskAds* ads);
  void Detach();
  bool IsAttached() const { return ads_ != nullptr; }
  uint16_t Port() const { return port_; }
  uint8_t RequestCounter() const { return requestCounter_; }

  // Cycles a request may spend at the head of the queue; at least
  // kMinimumCycleLimit.
  void SetCycleLimit(uint32_t cycles);
  uint32_t CycleLimit() const { return cycleLimit_; }
  bool Empty() const { return queue_.Empty(); }
  // The request sent and not yet answered, null when none.
  const AdsRequest* InFlight() const { return inFlight_; }
  // An answer of a request that is no longer waiting for it is still to be
  // fetched and dropped.
  bool IsLateAnswerOwed() const { return lateAnswerOwed_; }

  // The result of an ADS answer code: 0 for 0, else 0x98110000 + code for
  // every 16-bit code.
  static QbResult AnswerResult(uint32_t code);

 private:
  friend class AdsRequest;
  void Send(AdsRequest& request);
  void FetchAnswer(AdsRequest& request);
  void GiveUp(AdsRequest& request);
  // The request no longer waits for its answer, which is still owed.
  void Abandon(AdsRequest& request);
  void EndFlight();
  // One cycle of waiting for an owed answer; false once that answer is
  // dropped or no longer waited for.
  bool WaitForLateAnswer();

  ITaskAds* ads_ = nullptr;
  uint16_t port_ = 0;
  uint8_t requestCounter_ = 0;
  void* owner_ = nullptr;
  uint32_t cycleLimit_ = kDefaultCycleLimit;
  AdsRequest* inFlight_ = nullptr;
  bool lateAnswerOwed_ = false;
  uint32_t lateAnswerCycles_ = 0;
  LinkedFifo<AdsRequest> queue_;
  alignas(8) uint8_t readBuffer_[kReadBufferSize] = {};
};

}  // namespace QbIoKyr
