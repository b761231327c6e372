/*
 * Turns a numbered message into a server log entry, a trace line or a runtime event. The type
 * string tells each sink what the variadic arguments are: the server log gets both passed on, the
 * trace sink checks the string against the catalogue text before formatting, and the event sink
 * walks it letter by letter to pack an argument list. The trace and event sinks read the object's
 * name and copy their table once, at construction, so later changes to either do not reach them. A
 * sink without its target interface answers QB_DEV_NOTSUPPORTED.
 */
#include "framework/messages/MessageSinks.h"

#include <cstdarg>
#include <cstring>

#include "framework/messages/MessageTypeCheck.h"
#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {

// Reported, with severity 0, for an id that the event map lacks.
constexpr QbGuid kNoEventClass{};
constexpr uint32_t kSourceTextField = 4;  // field type of a NUL-terminated text
constexpr char kNullText[] = "(null)";

// The object's name into a 256-byte field; empty without an object.
void ReadObjectName(IComponentObject* object, char (&name)[kSinkObjectNameSize]) {
  // Terminated before the call, so a name that is not delivered reads as empty, and again at the
  // last byte afterwards, in case the name fills the field.
  name[0] = '\0';
  if (object) object->GetObjectName(name, kSinkObjectNameSize);
  name[kSinkObjectNameSize - 1] = '\0';
}

// Copies text into buffer[at..size-1], cut to fit and terminated; answers
// the new end.
size_t AppendText(char* buffer, size_t size, size_t at, const char* text) {
  // One byte is kept for the NUL: with size 256 and at 250, at most 5 characters go in and the NUL
  // lands on byte 255. The answer is then at most size - 1, so calls can be chained. at must be
  // below size.
  const size_t room = at < size ? size - 1 - at : 0;
  const size_t length = strnlen(text, room);
  std::memcpy(buffer + at, text, length);
  buffer[at + length] = '\0';
  return at + length;
}

}  // namespace

uint32_t TraceLevelOfKind(uint32_t kind) {
  switch (kind) {
    case MessageKind::Info:
      return 0x11;
    case MessageKind::Warning:
      return 0x12;
    case MessageKind::Error:
      return 0x14;
    case MessageKind::Debug:
      return 0x10;
    default:
      return 0;
  }
}

// --- EventLogger ---------------------------------------------------------------------

EventLogger::EventLogger(IServerLogger* serverLogger, IComponentObject* object)
    : serverLogger_(serverLogger, 0), object_(object) {}

QbResult EventLogger::Output(uint32_t kind, uint32_t id, const char* types, ...) {
  if (!serverLogger_.Interface()) return QB_DEV_NOTSUPPORTED;
  va_list args;
  va_start(args, types);
  // The result is held in a local because va_end has to run before the function returns.
  const QbResult r =
      serverLogger_->LogMessageArgs(TraceLevelOfKind(kind), object_, id, types, args, 0);
  va_end(args);
  return r;
}

QbResult EventLogger::OutputNoArgs(uint32_t kind, uint32_t id) {
  if (!serverLogger_.Interface()) return QB_DEV_NOTSUPPORTED;
  return serverLogger_->LogMessage(TraceLevelOfKind(kind), object_, id, "");
}

// --- StandardMessageInterface ------------------------------------------------------------

StandardMessageInterface::StandardMessageInterface(IObjectServer* server, IComponentObject* object,
                                                   const MessageTextTable& table)
    : server_(server, 0), object_(object) {
  ReadObjectName(object, name_);
  CopyMessageMap(table, table_);
}

const char* StandardMessageInterface::FindText(uint32_t id) const {
  auto found = table_.Find(id);
  return found.IsEnd() ? nullptr : found->value;
}

void StandardMessageInterface::LookupText(uint32_t id, char (&line)[kLineSize]) const {
  const char* text = FindText(id);
  // The text goes in as an argument, not as the format, so its placeholders appear unfilled and no
  // missing argument is read.
  FormatBounded(line, kLineSize, "%s: %s", name_, text ? text : kUnknownMessageText);
}

QbResult StandardMessageInterface::TraceLine(uint32_t kind, const char* line) {
  if (!server_.Interface()) return QB_DEV_NOTSUPPORTED;
  // The finished line may contain percent signs from a name or an argument; passing it through
  // "%s" keeps Trace from reading them as placeholders.
  return server_->Trace(TraceLevelOfKind(kind), "%s", line);
}

QbResult StandardMessageInterface::Output(uint32_t kind, uint32_t id, const char* types, ...) {
  const char* text = FindText(id);
  // An id without a text still leaves a line with the object's name, but its arguments are dropped
  // and the answer is that of the trace.
  if (!text) {
    char line[kLineSize];
    LookupText(id, line);
    return TraceLine(kind, line);
  }
  if (!MessageTypesFitText(text, types)) {
    // Formatting would read arguments the caller never passed.
    char line[kLineSize];
    LookupText(id, line);
    const QbResult r = TraceLine(kind, line);
    // The unfilled text has been traced by now. A trace failure takes precedence; otherwise the
    // caller learns that the types did not fit.
    return QbFailed(r) ? r : QB_DEV_INVALIDVALUE;
  }
  char line[kTextSize];
  // The prefix is laid down first and the text is formatted behind it: for the name "Axis1", at
  // becomes 5, then 7, and formatting starts at line[7] with 7 bytes less room.
  size_t at = AppendText(line, sizeof line, 0, name_);
  at = AppendText(line, sizeof line, at, ": ");
  va_list args;
  va_start(args, types);
  const int32_t formatted = FormatBoundedV(line + at, sizeof line - at, text, args);
  va_end(args);
  // A formatting error goes back to the caller and nothing is traced.
  if (formatted < 0) return formatted;
  return TraceLine(kind, line);
}

QbResult StandardMessageInterface::OutputNoArgs(uint32_t kind, uint32_t id) {
  char line[kLineSize];
  LookupText(id, line);
  return TraceLine(kind, line);
}

// --- EventSource ----------------------------------------------------------------------

void EventSource::Describe(const char* name) {
  const size_t length = AppendText(data_, sizeof data_, 0, name ? name : "");
  // The size includes the NUL: "Axis1" gives 6, and an empty or null name gives 1.
  dataSize_ = static_cast<uint32_t>(length + 1);
  fields_[0] = QbEventField{kSourceTextField, 0, dataSize_};
}

// The count does not govern the lifetime: reaching zero frees nothing, since the source is a
// member of its Qb3EventLogger and ends with it.
uint32_t EventSource::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
uint32_t EventSource::Release() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

QbResult EventSource::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid != IID_IBaseInterface && iid != IID_IEventSource) return QB_DEV_NOIFACE;
  AddRef();
  *out = static_cast<IEventSource*>(this);
  return QB_OK;
}

QbResult EventSource::GetFieldCount(uint32_t* count) {
  if (!count) return QB_E_POINTER;
  *count = fieldCount_;
  return QB_OK;
}

QbResult EventSource::GetFieldTable(const QbEventField** fields) {
  if (!fields) return QB_E_POINTER;
  *fields = fields_;
  return QB_OK;
}

QbResult EventSource::GetDataSize(uint32_t* size) {
  if (!size) return QB_E_POINTER;
  // Fields of type 0 add nothing to the total, whatever their size says.
  uint32_t total = 0;
  for (uint32_t i = 0; i < fieldCount_; ++i)
    if (fields_[i].type != 0) total += fields_[i].size;
  *size = total;
  return QB_OK;
}

QbResult EventSource::GetData(const void** data) {
  if (!data) return QB_E_POINTER;
  *data = data_;
  return QB_OK;
}

// --- EventArgumentList -------------------------------------------------------------------

bool EventArgumentList::Add(uint16_t code, const void* bytes, uint32_t size) {
  // Compared by subtraction, which cannot wrap because dataSize_ never exceeds the maximum. A
  // refused value leaves the list unchanged; numbers go in whole or not at all.
  if (count_ >= QB_EVARG_MAX_COUNT || size > QB_EVARG_MAX_BYTES - dataSize_) return false;
  std::memcpy(data_ + dataSize_, bytes, size);
  dataSize_ += size;
  codes_[count_++] = code;
  return true;
}

bool EventArgumentList::AddInt32(int32_t value) { return Add(QB_EVARG_INT32, &value, sizeof value); }
bool EventArgumentList::AddUInt32(uint32_t value) { return Add(QB_EVARG_UINT32, &value, sizeof value); }
bool EventArgumentList::AddFloat64(double value) { return Add(QB_EVARG_FLOAT64, &value, sizeof value); }

// A text that is too long is cut, not refused. With 20 bytes free and keepFree 8, at most 11
// characters and the NUL go in, leaving the 8 bytes for later arguments.
bool EventArgumentList::AddText(const char* text, uint32_t keepFree) {
  if (!text) text = kNullText;
  const uint32_t free = QB_EVARG_MAX_BYTES - dataSize_;
  // This test also keeps the subtraction below from wrapping, as free is at least keepFree + 1
  // once it passes.
  if (count_ >= QB_EVARG_MAX_COUNT || keepFree >= free) return false;  // not even its NUL fits
  // Measured only as far as it can go in.
  const uint32_t length = static_cast<uint32_t>(strnlen(text, free - keepFree - 1));
  std::memcpy(data_ + dataSize_, text, length);
  data_[dataSize_ + length] = 0;
  dataSize_ += length + 1;
  codes_[count_++] = QB_EVARG_TEXT;
  return true;
}

// As with the event source, releasing frees nothing: Output keeps the list on its stack, so a
// reference does not extend its life past that call.
uint32_t EventArgumentList::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
uint32_t EventArgumentList::Release() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

QbResult EventArgumentList::QueryInterface(const QbGuid&, void** out) {
  if (out) *out = nullptr;
  return QB_E_NOINTERFACE;
}

QbResult EventArgumentList::GetArgumentCount(uint32_t* count) {
  if (!count) return QB_E_POINTER;
  *count = count_;
  return QB_OK;
}

QbResult EventArgumentList::GetTypeCodes(uint16_t* codes) {
  if (!codes) return QB_E_POINTER;
  // Copies without a size check; the caller's array needs room for as many codes as
  // GetArgumentCount answers. GetData likewise needs GetDataSize bytes.
  std::memcpy(codes, codes_, count_ * sizeof codes_[0]);
  return QB_OK;
}

QbResult EventArgumentList::GetDataSize(uint32_t* size) {
  if (!size) return QB_E_POINTER;
  *size = dataSize_;
  return QB_OK;
}

QbResult EventArgumentList::GetData(void* data) {
  if (!data) return QB_E_POINTER;
  std::memcpy(data, data_, dataSize_);
  return QB_OK;
}

// --- Qb3EventLogger ---------------------------------------------------------------------

namespace {

// The bytes an argument of a type letter needs at least: a number its size,
// a text (also the hexadecimal one) its NUL; 0 for a letter that takes no
// argument.
uint32_t LeastBytesOf(char type) {
  switch (type) {
    case 'd':
    case 'u':
      return 4;
    case 'f':
      return 8;
    case 's':
    case 'X':
      return 1;
    default:
      return 0;
  }
}

// For each of the first ten arguments of a type string, the bytes that the
// arguments behind it need at least: what a text must leave free so that
// none of them loses its slot.
struct RoomBehind {
  explicit RoomBehind(const char* types) {
    uint32_t least[QB_EVARG_MAX_COUNT] = {};
    uint32_t count = 0;
    // The percent signs need 0 bytes and are skipped here, so least[] has one entry per argument.
    for (const char* p = types; *p != '\0' && count < QB_EVARG_MAX_COUNT; ++p)
      if (const uint32_t bytes = LeastBytesOf(*p)) least[count++] = bytes;
    uint32_t sum = 0;
    // Runs from the back so that each entry gets the sum of those after it: "%s%d%f" needs 1, 4
    // and 8 bytes, which gives 12, 8 and 0. The first text must thus leave 12 bytes free.
    for (uint32_t i = count; i-- > 0;) {
      bytes[i] = sum;
      sum += least[i];
    }
  }
  // Arguments past the table get 0, which does no harm as the list refuses them by count.
  uint32_t Behind(uint32_t index) const { return index < QB_EVARG_MAX_COUNT ? bytes[index] : 0; }

  uint32_t bytes[QB_EVARG_MAX_COUNT] = {};
};

}  // namespace

Qb3EventLogger::Qb3EventLogger(IComponentObject* object, IRuntimeEventLogger* eventLogger,
                               const MessageEventMap& map)
    : object_(object), eventLogger_(eventLogger, QB_OID_EVENT_LOGGER) {
  ReadObjectName(object, name_);
  source_.Describe(name_);
  CopyMessageMap(map, map_);
}

QbResult Qb3EventLogger::Raise(uint32_t id, IEventArgumentList* arguments) {
  // Output has checked this already, but OutputNoArgs comes here directly.
  if (!eventLogger_.Interface()) return QB_DEV_NOTSUPPORTED;
  const QbGuid* eventClass = &kNoEventClass;
  uint16_t severity = 0;
  auto found = map_.Find(id);
  if (!found.IsEnd()) {
    eventClass = &found->value.eventClass;
    severity = static_cast<uint16_t>(found->value.severity);
  }
  return eventLogger_->ReportEvent(eventClass, id, severity, &source_, 0, arguments);
}

// The message's kind is ignored: the severity of a runtime event comes from the map entry of its
// id.
QbResult Qb3EventLogger::Output(uint32_t, uint32_t id, const char* types, ...) {
  if (!eventLogger_.Interface()) return QB_DEV_NOTSUPPORTED;
  EventArgumentList arguments;
  if (!types) types = "";
  const RoomBehind room(types);
  uint32_t index = 0;  // of the argument taken next
  va_list args;
  va_start(args, types);
  for (const char* p = types; *p != '\0'; ++p) {
    switch (*p) {
      case 'd':
        arguments.AddInt32(va_arg(args, int32_t));
        break;
      case 'u':
        arguments.AddUInt32(va_arg(args, uint32_t));
        break;
      case 'f':
        arguments.AddFloat64(va_arg(args, double));
        break;
      case 's':
        arguments.AddText(va_arg(args, const char*), room.Behind(index));
        break;
      case 'X': {
        // Eight digits and the NUL are the most a 32-bit value needs. The number travels as text,
        // so 0x1A2B arrives as "1A2B".
        char hex[12];
        FormatBounded(hex, sizeof hex, "%X", va_arg(args, uint32_t));
        arguments.AddText(hex, room.Behind(index));
        break;
      }
      default:
        // Continues the for loop, not just the switch, so a percent sign does not advance index.
        continue;
    }
    // Counts arguments taken, including those the list refused, so that index stays in step with
    // the entries of room.
    ++index;
  }
  va_end(args);
  return Raise(id, &arguments);
}

QbResult Qb3EventLogger::OutputNoArgs(uint32_t, uint32_t id) { return Raise(id, nullptr); }

}  // namespace QbIoKyr
