// The three message sinks, each over a runtime service:
//   EventLogger               id, type string and raw arguments to the
//                             runtime's server log, which formats them itself;
//   StandardMessageInterface  the catalogue text, filled with the arguments,
//                             to the object server's trace;
//   Qb3EventLogger            a runtime event: event class and severity from
//                             the event map, the reporting object as source,
//                             the arguments as a typed argument list.
// A sink lives inside its SinkLogger (ObjectLogger.h). It holds one
// reference of its own on each runtime service it is given and releases them
// when it goes; it reads the object's name once, when it is made.
//
// The reporting object is held without a reference: the logger belongs to
// that object (or to an owner the object outlives, which hands it on as a
// plain pointer), so the object outlives its sink. A reference would keep an
// object that holds a logger over itself alive for ever.
//
// The report path allocates nothing and takes no lock: texts are formatted
// into stack buffers, the argument list lives on the stack, the tables and
// the name are only read after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/MessageObject.h"
#include "framework/util/InterfaceList.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// Trace level of a message kind: 0x11 info, 0x12 warning, 0x14 error, 0x10
// debug, 0 for any other kind.
uint32_t TraceLevelOfKind(uint32_t kind);

inline constexpr uint32_t kSinkObjectNameSize = 256;

class EventLogger : public MessageSink {
 public:
  EventLogger(IServerLogger* serverLogger, IComponentObject* object);
  EventLogger(const EventLogger&) = delete;
  EventLogger& operator=(const EventLogger&) = delete;

  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override;
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override;

  IComponentObject* ReportingObject() const { return object_; }

 protected:
  ~EventLogger() = default;

 private:
  InterfaceEntry<IServerLogger> serverLogger_;
  IComponentObject* object_;  // no reference: see above
};

// Trace lines are "<object name>: <catalogue text>". Only the catalogue text
// is formatted with the arguments; the name is copied as it is, so a '%' in
// it stays a '%'. The finished line goes to the trace as literal text.
//
// A known id whose catalogue text does not fit the message's type string
// (MessageTypeCheck.h) is not formatted: its line is traced with the text's
// placeholders left as they are, and Output answers QB_DEV_INVALIDVALUE. An
// id the catalogue lacks is traced as "<name>: Unknown error message.".
// Lines longer than their buffer are cut (and terminated).
class StandardMessageInterface : public MessageSink {
 public:
  static constexpr size_t kLineSize = 512;
  static constexpr size_t kTextSize = 520;

  StandardMessageInterface(IObjectServer* server, IComponentObject* object, const MessageTextTable& table);
  StandardMessageInterface(const StandardMessageInterface&) = delete;
  StandardMessageInterface& operator=(const StandardMessageInterface&) = delete;

  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override;
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override;

  // The unformatted line of an id: "<name>: <text>", or the unknown-message
  // text in place of a text the catalogue lacks.
  void LookupText(uint32_t id, char (&line)[kLineSize]) const;
  const char* ObjectName() const { return name_; }
  IComponentObject* ReportingObject() const { return object_; }

 protected:
  ~StandardMessageInterface() = default;

 private:
  const char* FindText(uint32_t id) const;
  QbResult TraceLine(uint32_t kind, const char* line);

  InterfaceEntry<IObjectServer> server_;
  IComponentObject* object_;  // no reference: see above
  char name_[kSinkObjectNameSize] = {};
  MessageTextTable table_;
};

// Describes the reporting object to the runtime event logger: one text field
// holding the object's name with its NUL. Reference counted for the runtime,
// but it belongs to its sink and is never freed by its count.
class EventSource final : public IEventSource {
 public:
  EventSource() = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  uint32_t AddRef() override;
  // Answers {00000001} and the event source id with itself.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  QbResult GetFieldCount(uint32_t* count) override;
  QbResult GetFieldTable(const QbEventField** fields) override;
  QbResult GetDataSize(uint32_t* size) override;
  QbResult GetData(const void** data) override;
  void Destroy() override {}

  // Sets the described name (cut to 255 characters).
  void Describe(const char* name);

 private:
  std::atomic<uint32_t> refs_{0};
  uint32_t fieldCount_ = 1;
  uint32_t dataSize_ = 0;
  QbEventField fields_[1] = {};
  char data_[kSinkObjectNameSize] = {};
};

// The typed arguments of one event, built on the stack for one call: at most
// QB_EVARG_MAX_COUNT arguments in QB_EVARG_MAX_BYTES bytes. Integers take 4
// bytes, floats 8, a text its length and its NUL; a null text goes in as
// "(null)". A text that does not fit is cut to what fits, less the bytes
// the caller keeps free for the arguments behind it, so that each of those
// keeps its own slot. A number that does not fit, or an argument beyond the
// count, is left out (the Add answers false).
class EventArgumentList final : public IEventArgumentList {
 public:
  EventArgumentList() = default;
  EventArgumentList(const EventArgumentList&) = delete;
  EventArgumentList& operator=(const EventArgumentList&) = delete;

  bool AddInt32(int32_t value);
  bool AddUInt32(uint32_t value);
  bool AddFloat64(double value);
  // keepFree: bytes that stay free behind the text for later arguments.
  bool AddText(const char* text, uint32_t keepFree = 0);

  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;  // never answers
  uint32_t Release() override;
  QbResult GetArgumentCount(uint32_t* count) override;
  QbResult Reserved4() override { return QB_OK; }
  QbResult Reserved5() override { return QB_OK; }
  QbResult Reserved6() override { return QB_OK; }
  QbResult GetTypeCodes(uint16_t* codes) override;
  QbResult GetDataSize(uint32_t* size) override;
  QbResult GetData(void* data) override;
  void Destroy() override {}

 private:
  bool Add(uint16_t code, const void* bytes, uint32_t size);

  std::atomic<uint32_t> refs_{0};
  uint8_t data_[QB_EVARG_MAX_BYTES];
  uint16_t codes_[QB_EVARG_MAX_COUNT] = {};
  uint32_t count_ = 0;
  uint32_t dataSize_ = 0;
};

// The kind does not enter the event: the severity comes from the event map
// alone. An id the map lacks goes out with an all-zero event class and
// severity 0. Without an event logger every report is dropped and answered
// QB_DEV_NOTSUPPORTED.
class Qb3EventLogger : public MessageSink {
 public:
  Qb3EventLogger(IComponentObject* object, IRuntimeEventLogger* eventLogger, const MessageEventMap& map);
  Qb3EventLogger(const Qb3EventLogger&) = delete;
  Qb3EventLogger& operator=(const Qb3EventLogger&) = delete;

  // Walks the type string: 'd' signed, 'u' unsigned, 'f' a double, 's' a
  // text, 'X' an unsigned shown as upper-case hex text; every other
  // character takes no argument. A text is cut so that the arguments behind
  // it still fit: every argument of the first ten keeps its slot.
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override;
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override;

  IEventSource* Source() { return &source_; }
  IComponentObject* ReportingObject() const { return object_; }

 protected:
  ~Qb3EventLogger() = default;

 private:
  QbResult Raise(uint32_t id, IEventArgumentList* arguments);

  IComponentObject* object_;  // no reference: see above
  char name_[kSinkObjectNameSize] = {};
  EventSource source_;
  InterfaceEntry<IRuntimeEventLogger> eventLogger_;
  MessageEventMap map_;
};

}  // namespace QbIoKyr
