// A configured list of fixed-size entries whose length the first write of
// at least one entry fixes: every later write must carry exactly that many
// entries and overwrites them. A write that breaks the rule stores nothing
// and says so, so that a configuration error never passes as success.
//
// Written in the parameter context only; the storage is allocated once, at
// the first non-empty write, and freed with the list.
#pragma once

#include <cstdint>
#include <cstring>

#include "qb/QbOsSys.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

template <uint32_t EntrySize>
class FixedCountList {
 public:
  FixedCountList() = default;
  FixedCountList(const FixedCountList&) = delete;
  FixedCountList& operator=(const FixedCountList&) = delete;
  ~FixedCountList() {
    if (data_) QbMemFree(data_);
  }

  uint32_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  uint32_t SizeInBytes() const { return count_ * EntrySize; }

  // Entry i as a value of the entry's size; i below Count().
  template <typename T>
  T Entry(uint32_t i) const {
    static_assert(sizeof(T) == EntrySize);
    T value;
    std::memcpy(&value, data_ + uint64_t(i) * EntrySize, EntrySize);
    return value;
  }

  // A size that is not a whole number of entries, or another number of
  // entries than the first write fixed: QB_DEV_SIZE. No memory for the
  // first write: QB_DEV_NOMEMORY. An empty write to an empty list changes
  // nothing and succeeds.
  QbResult Assign(uint32_t size, const void* data) {
    if (size % EntrySize != 0) return QB_DEV_SIZE;
    if (size > 0 && !data) return QB_E_POINTER;
    const uint32_t count = size / EntrySize;
    if (!data_ && count > 0) {
      data_ = static_cast<uint8_t*>(QbMemAllocate(size, nullptr, 0));
      if (!data_) return QB_DEV_NOMEMORY;
      count_ = count;
    }
    if (count != count_) return QB_DEV_SIZE;
    if (size > 0) std::memcpy(data_, data, size);
    return QB_OK;
  }

  // All entries. Nothing written yet: QB_DEV_INVALIDVALUE; a buffer too
  // small: the size needed and QB_DEV_SIZE.
  QbResult Read(uint32_t& size, void* out) const {
    if (count_ == 0) return QB_DEV_INVALIDVALUE;
    const uint32_t needed = SizeInBytes();
    if (size < needed) {
      size = needed;
      return QB_DEV_SIZE;
    }
    if (!out) return QB_E_POINTER;
    std::memcpy(out, data_, needed);
    size = needed;
    return QB_OK;
  }

 private:
  uint8_t* data_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace QbIoKyr
