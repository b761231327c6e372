// What the processing lines (the Kyr line and the Ona lines) share for
// their task binding and their ranges: interfaces held in plain pointers,
// taken by query and let go once, and the rows of one task picked out of a
// table's task ranges. Start-up and shut-down only; nothing here runs in
// the cycle.
#pragma once

#include <cstdint>

#include "core/ProcessingRange.h"
#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// Empties the slot before the release, so that a call back into the
// holder during Release finds nothing held.
template <typename I>
void ReleaseInterface(I*& iface) {
  I* held = iface;
  iface = nullptr;
  if (held) held->Release();
}

// The interface of the object (a reference the caller holds), null when
// the object is null or does not answer it.
template <typename I>
I* QueryOf(IBaseInterface* object, const QbGuid& iid) {
  void* out = nullptr;
  if (!object || QbFailed(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<I*>(out);
}

// Appends the ranges of the pairs that belong to the task, in pair order;
// answers how many were appended.
inline uint32_t CollectRangesOfTask(const SdkVector<TaskRange>& pairs, uint32_t taskObjectId,
                                    SdkVector<ProcessingRange>& out) {
  uint32_t added = 0;
  for (const TaskRange& pair : pairs) {
    if (pair.taskObjectId != taskObjectId) continue;
    out.PushBack(pair.range);
    ++added;
  }
  return added;
}

}  // namespace QbIoKyr
