/*
 * Answers interface queries for the runtime system and event logger objects, passes memory calls
 * on to the Qb allocator or the router, and turns reported events into records. An event enters
 * through ReportEvent, which copies the source name, type codes and data out of the caller's
 * objects. DecodeEventData then turns the bytes into text, and the finished record goes to the
 * events list. A refused event returns before that last step and leaves no record.
 */
#include "server/RuntimeObjects.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qb/AllocationCounter.h"
#include "qb/QbOsSys.h"
#include "server/TextAppend.h"

namespace qbstandin {

namespace {

// Decodes an event argument list by its type codes.
std::vector<std::string> DecodeEventData(const std::vector<uint16_t>& codes,
                                         const std::vector<uint8_t>& data) {
  std::vector<std::string> out;
  size_t pos = 0;
  char buffer[64];
  // Values lie packed one behind the other and pos marks the next one. For the codes INT32 and
  // TEXT with 7 in four bytes followed by 'a', 'b', 0, pos goes from 0 to 4 to 7 and the result is
  // "7" and "ab".
  for (uint16_t code : codes) {
    switch (code) {
      case QB_EVARG_INT32:
      case QB_EVARG_UINT32: {
        // Too few bytes left: the values decoded so far are returned, so the result can be shorter
        // than the code list.
        if (pos + 4 > data.size()) return out;
        uint32_t v;
        // Copied bytewise because a value that follows a text can start at an unaligned offset.
        std::memcpy(&v, data.data() + pos, 4);
        pos += 4;
        if (code == QB_EVARG_INT32)
          std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(v));
        else
          std::snprintf(buffer, sizeof buffer, "%u", v);
        out.emplace_back(buffer);
        break;
      }
      case QB_EVARG_FLOAT64: {
        if (pos + 8 > data.size()) return out;
        double v;
        std::memcpy(&v, data.data() + pos, 8);
        pos += 8;
        out.push_back(FloatArgumentText(v));
        break;
      }
      case QB_EVARG_TEXT: {
        size_t end = pos;
        while (end < data.size() && data[end] != 0) ++end;
        if (end >= data.size()) return out;  // unterminated: stop decoding
        out.emplace_back(reinterpret_cast<const char*>(data.data() + pos), end - pos);
        // Steps over the terminating zero as well, so an empty text gives an empty entry and still
        // advances by one byte.
        pos = end + 1;
        break;
      }
      default:
        return out;  // unknown code: the rest cannot be placed
    }
  }
  return out;
}

}  // namespace

// --- RuntimeSystemObject -----------------------------------------------------------

QbResult RuntimeSystemObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer<IComponentObject>(this, out);
  if (iid == IID_IRuntimeSystem) return Answer<IRuntimeSystem>(this, out);
  // The form is an upper limit: at 4, a query for form 5 ends in QB_E_NOINTERFACE, while 4 and 2
  // both get the same facet.
  if ((iid == IID_ISystemService5 && systemServiceForm >= 5) ||
      (iid == IID_ISystemService4 && systemServiceForm >= 4) ||
      (iid == IID_ISystemService2 && systemServiceForm >= 2))
    return Answer<ISystemService2>(&systemService_, out);
  if (iid == IID_IAmsMessageMemory && offerMessageMemory)
    return Answer<IAmsMessageMemory>(&messageMemory_, out);
  return QB_E_NOINTERFACE;
}


void* RuntimeSystemObject::Allocate(size_t size) { return QbMemAllocate(size, nullptr, 0); }
void* RuntimeSystemObject::Reallocate(void* pointer, size_t size) {
  return QbMemReallocate(pointer, size, nullptr, 0);
}
void RuntimeSystemObject::Free(void* pointer) { QbMemFree(pointer); }

void* RuntimeSystemObject::SystemService::AllocatePacket(uint32_t size) {
  return QbMemAllocate(size, nullptr, 0);
}
void RuntimeSystemObject::SystemService::FreePacket(void* block) { QbMemFree(block); }
// The router's message memory, so that its capacity checks hold for blocks
// from either way in.
void* RuntimeSystemObject::MessageMemory::AllocateMessage(uint32_t size, uint16_t) {
  return owner()->router.AllocMessage(size);
}
void RuntimeSystemObject::MessageMemory::FreeMessage(void* message, uint16_t) {
  owner()->router.FreeMessage(message);
}

// --- EventLoggerObject --------------------------------------------------------------

QbResult EventLoggerObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer<IComponentObject>(this, out);
  if (iid == IID_IRuntimeEventLogger) return Answer<IRuntimeEventLogger>(this, out);
  return QB_E_NOINTERFACE;
}


QbResult EventLoggerObject::ReportEvent(const QbGuid* eventClass, uint32_t id,
                                        uint16_t severity, IEventSource* source, uint32_t,
                                        IEventArgumentList* arguments) {
  AllocationPause pause;  // the record's allocations are the stand-in's
  EventRecord record{eventClass ? *eventClass : QbGuid{}, id, severity, {}, {}, {}, {}};
  if (source) {
    uint32_t fields = 0, size = 0;
    const QbEventField* table = nullptr;
    const void* data = nullptr;
    // A source that fails one of these checks leaves the name empty, and the event is still
    // recorded.
    if (QbSucceeded(source->GetFieldCount(&fields)) && QbSucceeded(source->GetFieldTable(&table)) &&
        QbSucceeded(source->GetDataSize(&size)) && QbSucceeded(source->GetData(&data)) && data &&
        fields > 0 && table && table[0].type == 4 && size > 0) {
      const char* text = static_cast<const char*>(data);
      // The length is bounded by the data size, so a name without a terminating zero is not read
      // past its end.
      record.sourceName.assign(text, strnlen(text, size));
    }
  }
  if (arguments) {
    // A list beyond the event's limits is refused, not cut: a test must see it.
    uint32_t count = 0, size = 0;
    if (QbFailed(arguments->GetArgumentCount(&count)) || QbFailed(arguments->GetDataSize(&size)))
      return QB_E_FAIL;
    if (count > QB_EVARG_MAX_COUNT || size > QB_EVARG_MAX_BYTES) return QB_DEV_SIZE;
    // Both vectors get their full size first because the getters write straight into them; at size
    // 0 the getter is skipped.
    record.typeCodes.resize(count);
    if (count) arguments->GetTypeCodes(record.typeCodes.data());
    record.data.resize(size);
    if (size) arguments->GetData(record.data.data());
    record.arguments = DecodeEventData(record.typeCodes, record.data);
  }
  events.Add(std::move(record));
  return QB_OK;
}

}  // namespace qbstandin
