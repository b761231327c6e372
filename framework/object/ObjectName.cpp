#include "framework/object/ObjectName.h"

#include <cstring>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

ObjectName::~ObjectName() { Free(); }

void ObjectName::Free() {
  if (owned_) QbMemFree(const_cast<char*>(text_));
  owned_ = false;
}

QbResult ObjectName::Assign(const char* text) {
  if (!text) text = "";
  // The copy is made before the old text is freed, so that a caller may pass
  // the object's own name pointer.
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(QbMemAllocate(length + 1, nullptr, 0));
  if (copy) std::memcpy(copy, text, length + 1);
  Free();
  text_ = copy;
  owned_ = copy != nullptr;
  return copy ? QB_OK : QB_E_OUTOFMEMORY;
}

void ObjectName::CopyTo(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return;
  size_t places = size - 1;
  size_t length = 0;
  while (text_ && length < places && text_[length] != '\0') ++length;
  if (length) std::memcpy(buffer, text_, length);
  std::memset(buffer + length, 0, size - length);
}

}  // namespace QbIoKyr
