#include "framework/ethercat/AdsRequestQueue.h"

#include <algorithm>
#include <cstring>

namespace QbIoKyr {

namespace {

QbAmsAddr ToRuntimeAddress(const AmsAddr& address) {
  QbAmsAddr out;
  std::memcpy(&out, &address, sizeof out);
  return out;
}

}  // namespace

// --- AdsRequest ----------------------------------------------------------------

AdsRequest::~AdsRequest() { LeaveFlight(); }

void AdsRequest::Reset() {
  LeaveFlight();
  state = kAdsRequestToSend;
}

void AdsRequest::LeaveFlight() {
  if (inFlightAt_) inFlightAt_->Abandon(*this);
}

void AdsRequest::Prepare(const AmsAddr& requestTarget, uint32_t group, uint32_t offset,
                         uint32_t requestLength, AdsCompletion requestCompletion, void* requestContext) {
  LeaveFlight();
  target = requestTarget;
  indexGroup = group;
  indexOffset = offset;
  state = kAdsRequestToSend;
  sendResult = QB_DEV_PENDING;
  answerResult = QB_DEV_PENDING;
  context = requestContext;
  length = requestLength;
  requestedLength_ = requestLength;
  completion = requestCompletion;
  data = nullptr;
  cyclesAtHead_ = 0;
}

void AdsRequest::CompleteUnsent(AdsRequestQueue& queue, QbResult result) {
  sendResult = result;
  state = kAdsRequestSent;
  Complete(queue, result, 0);
}

// --- AdsReadRequest ------------------------------------------------------------

void AdsReadRequest::Issue(AdsRequestQueue& queue) {
  length = requestedLength_;
  data = queue.AcquireBuffer(requestedLength_);
  // Without a buffer the read has nowhere to put its answer: it is refused
  // rather than handed to the ADS layer.
  if (!data) return CompleteUnsent(queue, QB_DEV_SIZE);
  const AdsTarget next = queue.NextTarget();
  if (!next.ads) return CompleteUnsent(queue, QB_DEV_NOTBOUND);
  const QbAmsAddr address = ToRuntimeAddress(target);
  sendResult = next.ads->AdsRead(next.port, next.requestNumber, address, indexGroup, indexOffset,
                                 requestedLength_, data);
  state = kAdsRequestSent;
  if (QbFailed(sendResult)) Complete(queue, sendResult, 0);
}

void AdsReadRequest::Complete(AdsRequestQueue& queue, QbResult result, uint32_t received) {
  // The buffer holds at most what was asked for, whatever the answer says.
  if (QbSucceeded(result) && received > requestedLength_) result = QB_DEV_SIZE;
  answerResult = result;
  length = std::min(received, requestedLength_);
  if (completion) completion(queue, *this, result);
  queue.ReleaseBuffer(data);
  data = nullptr;
  if (state == kAdsRequestSent) state = kAdsRequestFinished;
}

// --- AdsWriteRequest -----------------------------------------------------------

void AdsWriteRequest::Issue(AdsRequestQueue& queue) {
  const AdsTarget next = queue.NextTarget();
  if (!next.ads) return CompleteUnsent(queue, QB_DEV_NOTBOUND);
  const QbAmsAddr address = ToRuntimeAddress(target);
  sendResult = next.ads->AdsWrite(next.port, next.requestNumber, address, indexGroup, indexOffset,
                                  requestedLength_, data);
  state = kAdsRequestSent;
  if (QbFailed(sendResult)) Complete(queue, sendResult, 0);
}

void AdsWriteRequest::Complete(AdsRequestQueue& queue, QbResult result, uint32_t) {
  answerResult = result;
  if (completion) completion(queue, *this, result);
  if (state == kAdsRequestSent) state = kAdsRequestFinished;
}

// --- AdsRequestQueue -----------------------------------------------------------

AdsRequestQueue::AdsRequestQueue() = default;

AdsRequestQueue::~AdsRequestQueue() {
  queue_.Clear();
  Detach();
}

void* AdsRequestQueue::AcquireBuffer(uint32_t size) {
  return size <= kReadBufferSize ? readBuffer_ : nullptr;
}

// One request in flight at a time: the buffer is never shared, and there is
// nothing to hand back.
void AdsRequestQueue::ReleaseBuffer(void*) {}

AdsTarget AdsRequestQueue::NextTarget() {
  ++requestCounter_;
  return AdsTarget{ads_, port_, requestCounter_};
}

void AdsRequestQueue::Enqueue(AdsRequest& request) { queue_.PushBack(request, request.link_); }

void AdsRequestQueue::EnqueueFront(AdsRequest& request) { queue_.PushFront(request, request.link_); }

void AdsRequestQueue::Cycle() {
  if (lateAnswerOwed_ && WaitForLateAnswer()) return;
  // The request in flight is served first, even when another one has been
  // put at the front meanwhile: the next answer is its answer.
  AdsRequest* request = inFlight_ ? inFlight_ : queue_.Front();
  if (!request) return;
  ++request->cyclesAtHead_;
  if (request->state == kAdsRequestToSend)
    Send(*request);
  else if (request->state == kAdsRequestSent)
    FetchAnswer(*request);
  if (!request->IsDone() && request->cyclesAtHead_ >= cycleLimit_) GiveUp(*request);
  if (request->IsDone()) request->link_.Unlink();
}

void AdsRequestQueue::Send(AdsRequest& request) {
  request.Issue(*this);
  // Still sent after Issue: handed to the ADS layer, which owes an answer.
  if (request.state != kAdsRequestSent) return;
  inFlight_ = &request;
  request.inFlightAt_ = this;
}

void AdsRequestQueue::FetchAnswer(AdsRequest& request) {
  uint32_t code = 0;
  uint32_t received = 0;
  if (!ads_ || QbFailed(ads_->FetchAnswer(port_, &code, &received))) return;
  if (&request == inFlight_) EndFlight();
  request.Complete(*this, AnswerResult(code), received);
  ads_->ReleaseAnswer(port_);
}

// The request has had its time. It finishes even when its completion
// resets it, so a device that keeps answering "not yet" cannot hold the
// queue either.
void AdsRequestQueue::GiveUp(AdsRequest& request) {
  if (&request == inFlight_) Abandon(request);
  request.state = kAdsRequestSent;
  request.Complete(*this, QB_DEV_PENDING, 0);
  request.state = kAdsRequestFinished;
}

void AdsRequestQueue::Abandon(AdsRequest& request) {
  if (&request != inFlight_) return;
  EndFlight();
  lateAnswerOwed_ = true;
  lateAnswerCycles_ = 0;
}

void AdsRequestQueue::EndFlight() {
  if (!inFlight_) return;
  inFlight_->inFlightAt_ = nullptr;
  inFlight_ = nullptr;
}

bool AdsRequestQueue::WaitForLateAnswer() {
  uint32_t code = 0;
  uint32_t received = 0;
  if (ads_ && QbSucceeded(ads_->FetchAnswer(port_, &code, &received))) {
    ads_->ReleaseAnswer(port_);
    lateAnswerOwed_ = false;
    return true;  // the next request goes out in the next cycle
  }
  // An answer lost on the way would hold the queue forever.
  if (++lateAnswerCycles_ >= cycleLimit_) lateAnswerOwed_ = false;
  return lateAnswerOwed_;
}

QbResult AdsRequestQueue::Attach(ITaskAds* ads) {
  Detach();
  if (!ads) return QB_E_POINTER;
  uint16_t port = 0;
  const QbResult result = ads->GetAdsPort(&port);
  if (QbFailed(result)) return result;
  ads->AddRef();
  ads_ = ads;
  port_ = port;
  return result;
}

// An answer owed on the interface given back can no longer be fetched.
void AdsRequestQueue::Detach() {
  EndFlight();
  if (ads_) ads_->Release();
  ads_ = nullptr;
  port_ = 0;
  lateAnswerOwed_ = false;
}

void AdsRequestQueue::SetCycleLimit(uint32_t cycles) { cycleLimit_ = std::max(cycles, kMinimumCycleLimit); }

QbResult AdsRequestQueue::AnswerResult(uint32_t code) {
  if (code == 0) return QB_OK;
  return QbCode((~code ^ 0x67EEFFFFu) | 0x18110000u);
}

}  // namespace QbIoKyr
