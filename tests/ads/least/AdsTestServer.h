// An ADS server on the queued layer that serves one index group of its own
// and records the reads it is asked and the responses it sends out, and the
// way a test plays the AMS router: messages from the runtime's message
// memory, delivered to the server's port.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ads/CAdsQueuedWatchServer.h"
#include "framework/module/ModuleState.h"

namespace adstest {

using namespace QbIoKyr;

inline constexpr uint32_t kServedGroup = 0x4020;

struct ReadSeen {
  AmsAddr source;
  uint32_t invokeId;
  uint32_t indexGroup;
  uint32_t indexOffset;
  uint32_t length;
  std::thread::id thread;
};

struct ResponseSent {
  AmsAddr target;
  uint32_t invokeId;
  uint32_t result;
  uint32_t length;
  uint32_t delivery;  // what the layer answered for it
};

class TestServer : public CAdsQueuedWatchServer {
 public:
  // The group's data; reads of it answer 0 with these bytes.
  std::vector<uint8_t> served{1, 2, 3, 4, 5, 6};
  // A nested local read made from inside the indication, depth times.
  uint32_t nestDepth = 0;
  // The answer of the deepest nested read (the first to return).
  uint32_t innermostResult = kAdsOk;
  bool innermostSeen = false;

  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back({source, invokeId, indexGroup, indexOffset, length, std::this_thread::get_id()});
    }
    if (nestDepth > 0) {
      --nestDepth;
      uint8_t scratch[8];
      uint32_t got = 0;
      const uint32_t result = LocalRead(kServedGroup, 0, sizeof scratch, scratch, &got);
      if (!innermostSeen) innermostResult = result;
      innermostSeen = true;
    }
    if (indexGroup != kServedGroup) {
      CAdsQueuedWatchServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
      return;
    }
    const uint32_t size = static_cast<uint32_t>(served.size());
    if (length < size)
      AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
    else
      AdsReadRes(source, invokeId, kAdsOk, size, served.data());
  }

  std::vector<ReadSeen> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  std::vector<ResponseSent> Responses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
  }

  // Records every read response that does not complete a local request.
  uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                      const void* data) override {
    const uint32_t delivery = CAdsQueuedWatchServer::AdsReadRes(target, invokeId, result, length, data);
    if (!AmsAddr::SameNetId(target, kLocalAmsAddr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      responses_.push_back({target, invokeId, result, result == kAdsOk ? length : 0, delivery});
    }
    return delivery;
  }

 private:
  std::mutex mutex_;
  std::vector<ReadSeen> reads_;
  std::vector<ResponseSent> responses_;
};

inline constexpr AmsAddr kClient{{10, 1, 2, 3, 1, 1}, 851};

// An ADS read request from kClient as the router hands it over; null
// without the module's message memory.
inline AmsHeader* NewReadRequest(uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset, uint32_t length) {
  IAmsMessageMemory* memory = AmsMessageAllocator();
  if (!memory) return nullptr;
  auto* message = static_cast<AmsHeader*>(memory->AllocateMessage(sizeof(AmsHeader) + 12, 0));
  message->target = AmsAddr{{0, 0, 0, 0, 0, 0}, 0};
  message->source = kClient;
  message->commandId = kAdsCommandRead;
  message->stateFlags = kAmsStateAdsCommand;
  message->dataLength = 12;
  message->errorCode = 0;
  message->invokeId = invokeId;
  const uint32_t data[3] = {indexGroup, indexOffset, length};
  std::memcpy(AmsData(message), data, sizeof data);
  return message;
}

}  // namespace adstest
