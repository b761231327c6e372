/*
 * Builds the event map from a table of inclusive id ranges with one severity each; 14 to 22 gives
 * nine entries, the four ranges 75, and each id maps to itself.
 */
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore {

SharedPtr<MessageEventMap> BuildControllerCoreEventMap() {
  SharedPtr<MessageEventMap> map = MakeShared<MessageEventMap>();
  struct Range {
    uint32_t first, last, severity;
  };
  constexpr Range kRanges[] = {{14, 22, 1}, {5031, 5065, 2}, {9017, 9046, 3}, {15001, 15001, 0}};
  for (const Range& range : kRanges)
    for (uint32_t id = range.first; id <= range.last; ++id)
      map->Insert(id).node->value = MessageEventEntry{kControllerCoreEventClass, id, range.severity};
  return map;
}

}  // namespace QbIoKyr::MoverControllerCore
