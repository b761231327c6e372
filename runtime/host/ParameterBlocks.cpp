/*
 * Turns configured values into the bytes an object reads: plain bytes pass through, references
 * become ids through the caller's idOf, and the init list packs such values behind one header.
 */
#include "host/ParameterBlocks.h"

#include <algorithm>
#include <cstring>

namespace qbstandin {

namespace {

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> ParameterBytes(const ConfigValue& value, const ReferenceIds& idOf) {
  if (value.type == ValueType::U32s) {
    std::vector<uint8_t> bytes(4 * value.words.size());
    for (size_t i = 0; i < value.words.size(); ++i) {
      const ConfigWord& word = value.words[i];
      PutU32(bytes, 4 * i, word.object ? idOf(*word.object) : word.number);
    }
    return bytes;
  }
  if (value.type != ValueType::Task && value.type != ValueType::Object) return value.bytes;
  std::vector<uint8_t> bytes(4);
  PutU32(bytes, 0, idOf(value.reference));
  return bytes;
}

std::vector<uint32_t> BuildInitParameterList(const std::vector<ParameterWrite>& entries, const ReferenceIds& idOf) {
  std::vector<uint8_t> bytes(12, 0);
  for (const ParameterWrite& entry : entries) {
    const std::vector<uint8_t> data = ParameterBytes(entry.value, idOf);
    const size_t at = bytes.size();
    // The data is padded to whole words: 5 bytes take (5 + 3) & ~3 = 8, so the entry adds 20 bytes
    // to the list, while its length word still says 5.
    bytes.resize(at + 12 + ((data.size() + 3) & ~size_t(3)), 0);
    PutU32(bytes, at, entry.selector);
    PutU32(bytes, at + 4, entry.pid);
    PutU32(bytes, at + 8, uint32_t(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + ptrdiff_t(at + 12));
  }
  // The total size is known only once the entries are in; the header's 12 bytes were set aside at
  // the start.
  PutU32(bytes, 0, uint32_t(bytes.size()));
  bytes[4] = uint8_t(entries.size());
  bytes[5] = uint8_t(entries.size() >> 8);
  std::vector<uint32_t> words(bytes.size() / 4);  // word-aligned, as the runtime's blocks are
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

}  // namespace qbstandin
