/*
 * Answers parameter and data-area requests from plain addresses and sizes, keeping no state of its
 * own. Each access function checks the requested size first, then hands out a pointer or copies
 * the value. In the pointer and read functions size works both ways: the request comes in, the
 * granted or needed size goes out.
 */
#include "framework/object/ObjectParameters.h"

namespace QbIoKyr {

QbResult DataAreaPointer(void* base, uint32_t areaSize, uint32_t offset, uint32_t& size,
                         void** out, uint32_t flags) {
  if (size == 0) {
    // An offset equal to areaSize passes this query and yields size 0, though a pointer request
    // there is refused below.
    if (out || offset > areaSize) return QB_DEV_NODATAAREA;
    size = areaSize - offset;
    return QB_OK;
  }
  if (!out || !base) return QB_E_POINTER;
  if (offset >= areaSize) return QB_DEV_INVALIDVALUE;
  // offset < areaSize here, so the room behind it cannot wrap; offset + size
  // could, for sizes near 2^32.
  uint32_t room = areaSize - offset;
  // With areaSize 100, offset 96 and size 8 the room is 4: the clip flag cuts size to 4, without
  // it the answer is QB_DEV_SIZE.
  if (size > room) {
    if (!(flags & kAreaClipFlag)) return QB_DEV_SIZE;
    size = room;
  }
  *out = static_cast<uint8_t*>(base) + offset;
  return QB_OK;
}

QbResult ParameterStoragePointer(void* storage, uint32_t storageSize, uint32_t& size, void** out) {
  if (size == 0) {
    if (out) return QB_DEV_NODATAAREA;
    size = storageSize;
    return QB_OK;
  }
  if (!out || !storage) return QB_E_POINTER;
  if (size > storageSize) return QB_DEV_SIZE;
  *out = storage;
  return QB_OK;
}

QbResult ReadParameterValue(const void* value, uint32_t valueSize, uint32_t& size, void* data) {
  // Tested before data, so a caller may pass size 0 and null data to learn the size.
  if (size < valueSize) {
    size = valueSize;
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, value, valueSize);
  size = valueSize;
  return QB_OK;
}

QbResult ReadParameterText(const char* text, uint32_t fieldSize, uint32_t& size, void* data) {
  if (!text || fieldSize == 0) {
    text = "";
    fieldSize = 1;
  }
  // fieldSize is at least 1 here, so the subtraction cannot wrap.
  const size_t length = strnlen(text, fieldSize - 1);
  const size_t needed = length + 1;
  if (size < needed) {
    size = static_cast<uint32_t>(needed);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, text, length);
  static_cast<char*>(data)[length] = '\0';
  return QB_OK;
}

QbResult WriteParameterValue(void* storage, uint32_t storageSize, uint32_t size, const void* data) {
  if (size != storageSize) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  std::memcpy(storage, data, storageSize);
  return QB_OK;
}

QbResult GetParameterOfClassWithout(uint32_t pid, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  return QB_DEV_UNKNOWNPARA;
}

QbResult SetParameterOfClassWithout(uint32_t pid, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  return MayIgnorePid(pid) ? QB_S_IGNORED : QB_DEV_UNKNOWNPARA;
}

}  // namespace QbIoKyr
