// AdsRequestRing: the messages of real-time callers waiting for the cycle's
// ProcessQueuedRequests, kCapacity of them in arrival order. Push and Pop
// each hold the ring's lock for one entry; nothing allocates after
// construction.
#pragma once

#include <cstdint>

#include "ads/AdsLock.h"
#include "ads/AmsPort.h"

namespace QbIoKyr {

class AdsRequestRing {
 public:
  static constexpr uint32_t kCapacity = 100;

  AdsRequestRing() { lock_.Init(); }
  ~AdsRequestRing() { lock_.Delete(); }
  AdsRequestRing(const AdsRequestRing&) = delete;
  AdsRequestRing& operator=(const AdsRequestRing&) = delete;

  // False when the ring is full; the message stays the caller's.
  bool Push(AmsHeader* message) {
    AdsLockScope scope(lock_);
    if (count_ >= capacity_) return false;
    entries_[write_] = message;
    write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
    ++count_;
    return true;
  }
  // The oldest message, taken out; null when the ring is empty.
  AmsHeader* Pop() {
    AdsLockScope scope(lock_);
    if (count_ == 0) return nullptr;
    AmsHeader* message = entries_[read_];
    entries_[read_] = nullptr;
    read_ = read_ + 1 == capacity_ ? 0 : read_ + 1;
    --count_;
    return message;
  }
  uint32_t Count() {
    AdsLockScope scope(lock_);
    return count_;
  }

 private:
  AdsLock lock_;
  AmsHeader* entries_[kCapacity] = {};
  uint32_t capacity_ = kCapacity;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t count_ = 0;
};

}  // namespace QbIoKyr
