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

void CopyRelaxedOut(void* to, const void* from, uint64_t size) {
  auto* out = static_cast<uint8_t*>(to);
  auto* in = static_cast<uint8_t*>(const_cast<void*>(from));
  for (uint64_t i = 0; i < size; ++i) out[i] = std::atomic_ref<uint8_t>(in[i]).load(std::memory_order_relaxed);
}

void CopyRelaxedIn(void* to, const void* from, uint64_t size) {
  auto* out = static_cast<uint8_t*>(to);
  auto* in = static_cast<const uint8_t*>(from);
  for (uint64_t i = 0; i < size; ++i) std::atomic_ref<uint8_t>(out[i]).store(in[i], std::memory_order_relaxed);
}

}  // namespace QbIoKyr
