// What the ADS benchmarks build their tables from: a server whose groups
// 0x4020 (byte offsets) and 0x4021 (bit offsets) lie in a 4 KiB block, and
// the symbol entries of a download (the 30 fixed bytes, then name, type and
// an empty comment, each ended by a zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ads/CAdsQueuedWatchServer.h"

namespace adsbench {

using namespace QbIoKyr;

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

class BlockServer : public CAdsQueuedWatchServer {
 public:
  uint8_t block[4096] = {};
  void* AddressOfIndex(uint32_t group, uint32_t offset, uint32_t* length, uint32_t* flags) override {
    *flags = 0;
    const uint64_t byte = group == 0x4021 ? offset / 8 : offset;
    if ((group != 0x4020 && group != 0x4021) || byte + *length > sizeof block) return nullptr;
    return block + byte;
  }
};

// A DINT-typed symbol entry (data type 3) appended to b.
inline void AddSymbol(std::vector<uint8_t>& b, const std::string& name, uint32_t group, uint32_t offset,
                      uint32_t size, uint16_t flags = 0) {
  const size_t at = b.size();
  b.resize(at + 30);
  Put32(b, at + 4, group);
  Put32(b, at + 8, offset);
  Put32(b, at + 12, size);
  Put32(b, at + 16, 3);
  Put16(b, at + 20, flags);
  Put16(b, at + 24, uint16_t(name.size()));
  Put16(b, at + 26, 4);
  for (const std::string& text : {name, std::string("DINT"), std::string()}) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  Put32(b, at, uint32_t(b.size() - at));
}

// The 24-byte download header for that many symbol entries, then the
// entries.
inline std::vector<uint8_t> SymbolDownload(uint32_t count, const std::vector<uint8_t>& symbols) {
  std::vector<uint8_t> request(24, 0);
  Put32(request, 0, count);
  Put32(request, 4, uint32_t(symbols.size()));
  request.insert(request.end(), symbols.begin(), symbols.end());
  return request;
}

}  // namespace adsbench
