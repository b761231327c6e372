/*
 * Fills, clears and compares ADS addresses. SameNetId and NetIdLess look at the same six bytes, so
 * for two addresses exactly one of equal, less or greater holds, and the port plays no part in it.
 */
#include "framework/task/AmsAddr.h"

#include <cstring>

namespace QbIoKyr {

void AmsAddr::Build(const void* source, uint16_t amsPort) {
  if (source)
    std::memcpy(netId, source, sizeof netId);
  else
    std::memset(netId, 0, sizeof netId);
  port = amsPort;
}

void AmsAddr::Clear() {
  std::memset(netId, 0, sizeof netId);
  port = 0;
}

bool AmsAddr::SameAddress(const AmsAddr& a, const AmsAddr& b) {
  return SameNetId(a, b) && a.port == b.port;
}

bool AmsAddr::SameNetId(const AmsAddr& a, const AmsAddr& b) {
  return std::memcmp(a.netId, b.netId, sizeof a.netId) == 0;
}

bool AmsAddr::NetIdLess(const AmsAddr& a, const AmsAddr& b) {
  return std::memcmp(a.netId, b.netId, sizeof a.netId) < 0;
}

}  // namespace QbIoKyr
