#include "ona/LypRecords.h"

namespace QbIoKyr {

LypAntennaProfile LypAntennaProfile::Build(float L, float a, float b) {
  LypAntennaProfile profile{};
  // With b = 0 every ramp interval is empty and t is never used.
  profile.p[0] = b != 0.0f ? 1.0f / b : 0.0f;
  profile.p[1] = b != 0.0f ? -1.0f / b : 0.0f;
  profile.p[2] = -(a + b);
  profile.p[3] = -a;
  profile.p[4] = a;
  profile.p[5] = a + b;
  profile.p[6] = L / 2 - a - b;
  profile.p[7] = L / 2 - a;
  profile.p[8] = L / 2 + a;
  profile.p[9] = L / 2 + a + b;
  profile.p[10] = L - a - b;
  profile.p[11] = L - a;
  profile.p[12] = L + a;
  profile.p[13] = L + a + b;
  return profile;
}

// The shared side is read or written with relaxed atomics, in 8-byte words
// where it is aligned to them, else byte by byte; the private side is
// plain memory.
void CopyRelaxedOut(void* to, const void* from, uint64_t size) {
  auto* out = static_cast<uint8_t*>(to);
  auto* in = static_cast<uint8_t*>(const_cast<void*>(from));
  uint64_t i = 0;
  if (reinterpret_cast<uintptr_t>(in) % alignof(uint64_t) == 0) {
    for (; i + 8 <= size; i += 8) {
      const uint64_t word =
          std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(in + i)).load(std::memory_order_relaxed);
      std::memcpy(out + i, &word, 8);
    }
  }
  for (; i < size; ++i) out[i] = std::atomic_ref<uint8_t>(in[i]).load(std::memory_order_relaxed);
}

void CopyRelaxedIn(void* to, const void* from, uint64_t size) {
  auto* out = static_cast<uint8_t*>(to);
  auto* in = static_cast<const uint8_t*>(from);
  uint64_t i = 0;
  if (reinterpret_cast<uintptr_t>(out) % alignof(uint64_t) == 0) {
    for (; i + 8 <= size; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, in + i, 8);
      std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(out + i)).store(word, std::memory_order_relaxed);
    }
  }
  for (; i < size; ++i) std::atomic_ref<uint8_t>(out[i]).store(in[i], std::memory_order_relaxed);
}

void CopyFrameLogNewestFirst(const LypFrameLog& log, void* to, uint64_t count) {
  auto* out = static_cast<uint8_t*>(to);
  const uint64_t newest = LoadRelaxed(log.newest);
  for (uint64_t i = 0; i < count && i < log.capacity; ++i) {
    const uint64_t slot = (newest + log.capacity - i) % log.capacity;
    CopyRelaxedOut(out + i * sizeof(LypFrameLogRecord), &log.entries[slot], sizeof(LypFrameLogRecord));
  }
}

}  // namespace QbIoKyr
