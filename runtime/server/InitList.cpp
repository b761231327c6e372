#include "server/InitList.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbstandin {

// The list: {u32 total bytes, u16 count, 6 bytes}, then per entry
// {u32 selector, u32 pid, u32 size, data padded to 4 bytes}.
QbResult ApplyInitParameterList(IComponentObject& object, const void* initList) {
  if (!initList) return QB_OK;
  const uint8_t* bytes = static_cast<const uint8_t*>(initList);
  uint32_t total = 0;
  uint16_t count = 0;
  std::memcpy(&total, bytes, 4);
  std::memcpy(&count, bytes + 4, 2);
  if (total < 12) return QB_DEV_INVALIDCONFIG;
  size_t at = 12;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + 12 > total) return QB_DEV_INVALIDCONFIG;
    uint32_t selector = 0, pid = 0, size = 0;
    std::memcpy(&selector, bytes + at, 4);
    std::memcpy(&pid, bytes + at + 4, 4);
    std::memcpy(&size, bytes + at + 8, 4);
    const size_t padded = (size_t(size) + 3) & ~size_t(3);
    if (at + 12 + padded > total) return QB_DEV_INVALIDCONFIG;
    const QbResult r = object.SetObjPara(pid, size, bytes + at + 12, selector);
    if (QbFailed(r)) return r;
    at += 12 + padded;
  }
  return QB_OK;
}

}  // namespace qbstandin
