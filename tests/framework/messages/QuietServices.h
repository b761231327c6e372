// Runtime services that keep only fixed-size records, so that a report can
// be followed to the runtime call without the stand-in's own recording
// showing up in an allocation count. Used by the allocation tests and the
// message benchmarks.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "qb/QbGuids.h"
#include "qb/QbInterfaces.h"

namespace msgtest {

// Stands in for three runtime services, counting calls and overwriting a record of the last one in
// plain members, so recording takes no heap memory. QuietObjectServer is the way in: it hands out
// the server logger through QueryInterface and the event logger through a lookup by object id, and
// keeps trace lines itself. AddRef and Release only count and never delete, so whoever owns the
// three objects must keep them alive while they are in use. The records are not guarded, so
// reports should come from one task at a time.
class QuietServerLogger final : public IServerLogger {
 public:
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return --refs; }
  QbResult LogText(uint32_t, const char*) override { return QB_OK; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  // A plain text message has no argument list, so 0 is recorded and replaces the first argument of
  // an earlier entry.
  QbResult LogMessage(uint32_t level, IComponentObject*, uint32_t id, const char*) override {
    return Record(level, id, 0);
  }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult LogMessageArgs(uint32_t level, IComponentObject*, uint32_t id, const char* types, va_list args,
                          uint32_t) override {
    // Reads the first argument as a 32-bit value, as a server log would.
    va_list copy;
    // Reading from a copy leaves the caller's list at its position, so the caller can still go
    // through it from the start.
    va_copy(copy, args);
    // Reads a value only when the type string begins with %u, since taking an argument as the
    // wrong type is undefined. A string of "%u%s" records the first number, "%s%u" records 0. The
    // tests run left to right, so a null or empty string is never read past its end.
    const uint32_t first = types && types[0] == '%' && types[1] == 'u' ? va_arg(copy, uint32_t) : 0;
    va_end(copy);
    return Record(level, id, first);
  }

  std::atomic<uint32_t> refs{0};
  uint64_t entries = 0;
  uint32_t lastLevel = 0;
  uint32_t lastId = 0;
  uint32_t lastFirstArgument = 0;

 private:
  QbResult Record(uint32_t level, uint32_t id, uint32_t first) {
    ++entries;
    lastLevel = level;
    lastId = id;
    lastFirstArgument = first;
    return QB_OK;
  }
};

class QuietEventLogger final : public IRuntimeEventLogger {
 public:
  uint32_t AddRef() override { return ++refs; }
  // A refused interface leaves null in the caller's pointer, and a granted one carries a reference
  // that the caller must release.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid != IID_IBaseInterface && iid != IID_IRuntimeEventLogger) return QB_E_NOINTERFACE;
    AddRef();
    *out = static_cast<IRuntimeEventLogger*>(this);
    return QB_OK;
  }
  uint32_t Release() override { return --refs; }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult ReportEvent(const QbGuid*, uint32_t id, uint16_t severity, IEventSource*, uint32_t,
                       IEventArgumentList* arguments) override {
    ++events;
    lastId = id;
    lastSeverity = severity;
    // Cleared first, so that an event without arguments does not show the numbers of the event
    // before it.
    lastCount = 0;
    lastDataSize = 0;
    if (arguments) {
      arguments->GetArgumentCount(&lastCount);
      arguments->GetDataSize(&lastDataSize);
      // Copies only data that fits as a whole. The size is recorded either way, so when
      // lastDataSize exceeds the buffer, lastData still holds the bytes of an earlier event.
      if (lastDataSize <= sizeof lastData) arguments->GetData(lastData);
    }
    return QB_OK;
  }

  std::atomic<uint32_t> refs{0};
  uint64_t events = 0;
  uint32_t lastId = 0;
  uint16_t lastSeverity = 0;
  uint32_t lastCount = 0;
  uint32_t lastDataSize = 0;
  uint8_t lastData[QB_EVARG_MAX_BYTES] = {};
};

// An object server that answers IServerLogger (when it has one), looks up
// only the event logger (object 0x01000070, when it has one) and keeps the
// last trace line. A trace whose format is not the literal "%s" is counted
// apart and not formatted.
class QuietObjectServer final : public IObjectServer {
 public:
  // Neither pointer is owned. Leaving one null takes that service away: the query for a server
  // logger then answers QB_E_NOINTERFACE, the lookup of the event logger QB_DEV_INVALIDOID.
  QuietServerLogger* serverLogger = nullptr;
  QuietEventLogger* eventLogger = nullptr;

  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IObjectServer) {
      AddRef();
      *out = static_cast<IObjectServer*>(this);
      return QB_OK;
    }
    if (iid == IID_IServerLogger && serverLogger) {
      // The reference goes to the logger and not to this server, because the caller will release
      // through the pointer it receives.
      serverLogger->AddRef();
      *out = static_cast<IServerLogger*>(serverLogger);
      return QB_OK;
    }
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return --refs; }
  QbResult RegisterClass(const QbGuid&, IClassFactory*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterClass(const QbGuid&) override { return QB_E_NOTIMPL; }
  QbResult CreateServiceObject(const QbGuid&, const QbGuid&, void**) override { return QB_E_NOTIMPL; }
  QbResult AddObject(uint32_t, IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult AssignObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult HasObject(uint32_t) override { return QB_DEV_INVALIDOID; }
  QbResult GetObjectCount(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectInterface(uint32_t objectId, const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // Any other id is unknown here, and out is already null at this point.
    if (objectId != QB_OID_EVENT_LOGGER || !eventLogger) return QB_DEV_INVALIDOID;
    return eventLogger->QueryInterface(iid, out);
  }
  QbResult FindObjectByName(const char*, uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectName(uint32_t, char*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult GetObjectParentId(uint32_t, uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult RemoveObject(uint32_t) override { return QB_E_NOTIMPL; }
  QbResult GetTargetPath(char*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult Trace(uint32_t level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    // Goes through TraceV, so that both ways of tracing are judged and counted by the same rule.
    const QbResult r = TraceV(level, format, args);
    va_end(args);
    return r;
  }
  QbResult TraceText(uint32_t level, const char* text) override { return Keep(level, text); }
  QbResult TraceV(uint32_t level, const char* format, va_list args) override {
    // Only the exact format "%s" counts as literal text. A call with "%s: %u" raises
    // formattedTraces and keeps the format string itself as the last trace, its arguments unread.
    if (!format || std::strcmp(format, "%s") != 0) {
      ++formattedTraces;
      return Keep(level, format ? format : "");
    }
    va_list copy;
    va_copy(copy, args);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    return Keep(level, text ? text : "(null)");
  }

  std::atomic<uint32_t> refs{0};
  uint64_t traces = 0;
  uint64_t formattedTraces = 0;
  uint32_t lastLevel = 0;
  char lastTrace[1024] = {};

 private:
  // Counts every trace, the formatted ones included. At most 1023 characters are copied, so the
  // final byte keeps its initial zero and the line stays terminated. strncpy fills the rest with
  // zeros, so a short line leaves nothing of a longer one before it.
  QbResult Keep(uint32_t level, const char* text) {
    ++traces;
    lastLevel = level;
    std::strncpy(lastTrace, text, sizeof lastTrace - 1);
    return QB_OK;
  }
};

}  // namespace msgtest
