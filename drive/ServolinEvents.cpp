/*
 * Expands the severity ranges into a map with one entry per event id, and finds an event's kind
 * and argument types by a linear search of the table.
 */
#include "drive/ServolinEvents.h"

namespace QbIoKyr {

SharedPtr<MessageEventMap> BuildServolinEventMap() {
  SharedPtr<MessageEventMap> map = MakeShared<MessageEventMap>();
  for (const ServolinEventRange& range : kServolinEventRanges)
    for (uint32_t id = range.first; id <= range.last; ++id)
      map->Insert(id).node->value = MessageEventEntry{kServolinEventClass, id, range.severity};
  return map;
}

const ServolinEvent* FindServolinEvent(uint32_t id) {
  for (const ServolinEvent& e : kServolinEvents)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace QbIoKyr
