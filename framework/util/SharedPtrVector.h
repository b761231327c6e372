// A vector of shared pointers. Moving the elements to a grown block hands
// their object and block pointers over without touching the counts.
#pragma once

#include <cstdint>
#include <new>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

template <typename T>
class SharedPtrVector : public SdkVector<SharedPtr<T>> {
 public:
  // Writes n copies of value into raw storage, each adding a use; answers
  // the end of the filled storage.
  static SharedPtr<T>* FillConstruct(SharedPtr<T>* storage, uint64_t n, const SharedPtr<T>& value) {
    for (uint64_t i = 0; i < n; ++i) ::new (static_cast<void*>(storage + i)) SharedPtr<T>(value);
    return storage + n;
  }

  // Grows with copies of value, or shrinks, releasing from the last down.
  void ResizeFill(uint64_t n, const SharedPtr<T>& value) { this->Resize(n, value); }

  // Releases every element and frees the block.
  void Destroy() { this->DestroyAll(); }
};

}  // namespace QbIoKyr
