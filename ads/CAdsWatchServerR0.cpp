#include "ads/CAdsWatchServerR0.h"

#include <cstring>

namespace QbIoKyr {

CAdsWatchServerR0::CAdsWatchServerR0() { localLock_.Init(); }

CAdsWatchServerR0::~CAdsWatchServerR0() { localLock_.Delete(); }

void CAdsWatchServerR0::OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t,
                                  uint32_t length) {
  uint8_t answer[1];
  uint32_t answered = 0, result = 0;
  if (symbolTables_.ServeRead(indexGroup, length < sizeof answer ? length : sizeof answer, answer, &answered,
                              &result)) {
    AdsReadRes(source, invokeId, result, answered, answer);
    return;
  }
  AdsReadRes(source, invokeId, kAdsErrorNotSupported, 0, nullptr);
}

uint32_t CAdsWatchServerR0::AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data) {
  if (result != kAdsOk) length = 0;
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  if (AmsAddr::SameNetId(target, kLocalAmsAddr)) return CompleteLocalRequest(invokeId, result, length, data);
  return SendReadResponse(target, invokeId, result, length, data);
}

uint32_t CAdsWatchServerR0::SendReadResponse(const AmsAddr&, uint32_t, uint32_t, uint32_t, const void*) {
  return kAdsErrorNotSupported;
}

CAdsWatchServerR0::LocalRequest* CAdsWatchServerR0::FindPending(uint32_t invokeId) {
  for (LocalRequest& request : localRequests_)
    if (request.pending && request.invokeId == invokeId) return &request;
  return nullptr;
}

uint32_t CAdsWatchServerR0::LocalRead(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data,
                                      uint32_t* readLength) {
  if (readLength) *readLength = 0;
  if (length != 0 && !data) return kAdsErrorNotAllowed;
  // Invoke id 0 would never be told apart from an unused record.
  uint32_t invokeId = invokeCounter_.fetch_add(1) + 1;
  if (invokeId == 0) invokeId = invokeCounter_.fetch_add(1) + 1;
  {
    SpinLockScope lock(localLock_);
    LocalRequest* slot = nullptr;
    for (LocalRequest& request : localRequests_) {
      if (!request.pending) {
        slot = &request;
        break;
      }
    }
    if (!slot) return kAdsErrorBusy;
    *slot = {true, invokeId, kAdsErrorNotAllowed, length, data};
  }
  OnAdsRead(kLocalAmsAddr, invokeId, indexGroup, indexOffset, length);
  SpinLockScope lock(localLock_);
  LocalRequest* request = FindPending(invokeId);
  const uint32_t result = request->result;
  if (readLength && result == kAdsOk) *readLength = request->length;
  request->pending = false;
  return result;
}

uint32_t CAdsWatchServerR0::CompleteLocalRequest(uint32_t invokeId, uint32_t result, uint32_t length,
                                                 const void* data) {
  SpinLockScope lock(localLock_);
  LocalRequest* request = FindPending(invokeId);
  if (!request) return kAdsErrorNoPendingRequest;
  if (result != kAdsOk) {
    request->result = result;
    request->length = 0;
    return kAdsOk;
  }
  if (length > request->length) return kAdsErrorInvalidSize;
  if (length != 0) std::memcpy(request->data, data, length);
  request->result = kAdsOk;
  request->length = length;
  return kAdsOk;
}

}  // namespace QbIoKyr
