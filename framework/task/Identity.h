// Text form and comparison of the 16-byte identities of EtherCAT terminals,
// handled as four u32 (vendor, product code, revision, serial).
#pragma once

#include <cstdint>

namespace QbIoKyr {

inline constexpr uint32_t kIdentityTextSize = 64;

// Clears the 64 bytes at buffer and writes "%u.%u.%u.%u" into them.
void FormatIdentity(char* buffer, const void* identity);

// True when any of the four u32 differ.
bool IdentityDiffers(const void* a, const void* b);

}  // namespace QbIoKyr
