// Builds init-parameter lists as the runtime hands them over, for tests:
// {u32 total bytes, u16 count, 6 bytes}, then the entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace objtest {

class InitListBuilder {
 public:
  InitListBuilder() : bytes_(12, 0) {}

  InitListBuilder& Add(uint32_t pid, const void* data, uint32_t length, uint32_t selector = 0) {
    PutU32(selector);
    PutU32(pid);
    PutU32(length);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
    while (bytes_.size() % 4) bytes_.push_back(0xEE);  // fill, never read
    ++count_;
    uint16_t count = count_;
    std::memcpy(bytes_.data() + 4, &count, 2);
    const uint32_t total = static_cast<uint32_t>(bytes_.size());  // read by the stand-in's own objects
    std::memcpy(bytes_.data(), &total, 4);
    return *this;
  }
  InitListBuilder& AddU32(uint32_t pid, uint32_t value, uint32_t selector = 0) {
    return Add(pid, &value, 4, selector);
  }
  InitListBuilder& AddF64(uint32_t pid, double value, uint32_t selector = 0) {
    return Add(pid, &value, 8, selector);
  }
  InitListBuilder& AddBytes(uint32_t pid, std::initializer_list<uint8_t> data, uint32_t selector = 0) {
    std::vector<uint8_t> copy(data);
    return Add(pid, copy.data(), static_cast<uint32_t>(copy.size()), selector);
  }

  const void* Data() const { return bytes_.data(); }

 private:
  void PutU32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes_.insert(bytes_.end(), b, b + 4);
  }

  std::vector<uint8_t> bytes_;
  uint16_t count_ = 0;
};

}  // namespace objtest
