// The message catalogue: every message id with its text, and the runtime
// event that stands for each id. The texts are the system's own (logs and
// tools compare them), misspellings included; they are format texts whose
// placeholders take the message's arguments in order.
//
// Id ranges:   0-44 info (severity 1)      5000-5051 warnings (severity 2)
//              9000-9077 errors, no 9038 (severity 3)   15000 debug (severity 0)
#pragma once

#include <cstdint>
#include <span>

#include "framework/util/OrderedMap.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

struct CatalogueEntry {
  uint32_t id;
  const char* text;
};

inline constexpr uint32_t kCatalogueSize = 175;

// The fixed table, in ascending id order.
std::span<const CatalogueEntry> MessageCatalogue();

// The catalogue text of an id, or null when the catalogue lacks it.
const char* CatalogueText(uint32_t id);

inline constexpr const char* kUnknownMessageText = "Unknown error message.";

// The event class of every catalogue message.
inline constexpr QbGuid kMessageEventClass = QbMakeGuid("{665BAD9E-6191-FEB1-F9FA-D5AD80AC3506}");

// Event severity of an id by its range: 1 info, 2 warning, 3 error, 0 for
// debug and for ids outside the ranges.
constexpr uint32_t MessageSeverityOfId(uint32_t id) {
  if (id <= 44) return 1;
  if (id >= 5000 && id <= 5051) return 2;
  if (id >= 9000 && id <= 9077) return 3;
  return 0;
}

// id -> catalogue text; the map holds pointers to the constant texts.
using MessageTextTable = OrderedMap<uint32_t, const char*>;

struct MessageEventEntry {
  QbGuid eventClass;
  uint32_t eventId;
  uint32_t severity;
};

// id -> runtime event. A class with event ids of its own builds a map of
// this form itself (Insert(id).node->value = entry).
using MessageEventMap = OrderedMap<uint32_t, MessageEventEntry>;

// New maps with every catalogue id, inserted in ascending order. A failed
// allocation raises QB_EXC_OUTOFMEMORY.
SharedPtr<MessageTextTable> BuildMessageTextTable();
SharedPtr<MessageEventMap> BuildMessageEventMap();

// Deep copy: `to` gets every entry of `from` (values copied; a text table
// still points at the constant texts). A failed allocation raises
// QB_EXC_OUTOFMEMORY.
template <typename Value>
void CopyMessageMap(const OrderedMap<uint32_t, Value>& from, OrderedMap<uint32_t, Value>& to) {
  for (auto it = from.begin(); !it.IsEnd(); ++it) to.Insert(it->key).node->value = it->value;
}

}  // namespace QbIoKyr
