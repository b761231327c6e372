// The object name of a component object: an owned copy of the text in memory
// of the runtime allocator.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

class ObjectName {
 public:
  ObjectName() = default;
  ~ObjectName();
  ObjectName(const ObjectName&) = delete;
  ObjectName& operator=(const ObjectName&) = delete;

  // "" until a name is set; null after an allocation for a new name failed.
  const char* Text() const { return text_; }

  // Replaces the name with a copy of text (null counts as ""). On a failed
  // allocation the object is left without a name and the answer is
  // QB_E_OUTOFMEMORY.
  QbResult Assign(const char* text);

  // Copies at most size - 1 characters, fills the rest with NULs and always
  // ends with one; a null buffer or size 0 copies nothing.
  void CopyTo(char* buffer, uint32_t size) const;

 private:
  void Free();

  const char* text_ = "";
  bool owned_ = false;
};

}  // namespace QbIoKyr
