// A minimal runtime component module for the loader and object-server tests:
// one class, "QbTestModule!TestObject", with a plain state machine and two
// parameters. It reports through the runtime services it is handed, so tests
// see traces, server-log entries and events arrive.
//
// Built again with QB_TEST_MODULE_REFUSES_ATTACH (DllMain answers 0 to the
// attach) or QB_TEST_MODULE_INIT_FAILS (Init registers its class, then fails)
// for the loader's failure paths; those variants tell through the debug
// print which DllMain calls they saw.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "qb/QbInterfaces.h"
#include "qb/QbOsSys.h"

namespace {

// DllGetQbCtrl hands out a Control, whose Init looks up the object server through the entry block
// and registers g_factory for kTestClass; the factory then makes TestObject instances on request.
// An object enters the server with AddObject when SetObjState takes it out of QB_STATE_INIT and is
// removed on the way back, and it keeps its server pointer between those two steps. Writing
// kPidReport to an object in that time sends a trace, a log entry and an event through the server.
// Shutdown takes back the class registration and the server reference; the control's own Release
// does neither.
constexpr QbGuid kTestClass = QbMakeGuid("{6A7C3D10-1E2F-4A5B-9C8D-7E6F5A4B3C2D}");
constexpr const char* kTestClassName = "QbTestModule!TestObject";
constexpr uint32_t kPidValue = 0x100;   // u32 value
constexpr uint32_t kPidReport = 0x101;  // write: report through the runtime services

// The count starts at 0, so a new object belongs to nobody until QueryInterface or AddRef takes
// the first reference.
class TestObject final : public IComponentObject {
 public:
  TestObject() = default;
  ~TestObject() = default;

  uint32_t AddRef() override { return ++refs_; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // The three accepted ids share one IComponentObject pointer, and success takes a reference
    // that the caller must release.
    if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject) {
      AddRef();
      *out = static_cast<IComponentObject*>(this);
      return QB_OK;
    }
    return QB_DEV_NOIFACE;
  }
  uint32_t Release() override {
    // The result is kept in a local because Destroy(1) frees the object, and refs_ with it, before
    // the return.
    uint32_t n = --refs_;
    if (n == 0) Destroy(1);
    return n;
  }
  QbResult GetClassId(QbGuid* out) override {
    if (out) *out = kTestClass;
    return QB_OK;
  }
  QbResult GetObjectId(uint32_t* out) override {
    if (out) *out = objectId_;
    return QB_OK;
  }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    // A size of 0 has to leave here, since size - 1 below would wrap to a huge length.
    if (!buffer || size == 0) return QB_OK;
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand:
    // "Motor" with size 4 gives "Mot".
    std::strncpy(buffer, name_, size - 1);
    buffer[size - 1] = '\0';
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t id) override {
    objectId_ = id;
    return QB_OK;
  }
  QbResult SetObjectName(const char* name) override {
    // Copies at most 63 characters, so the last byte of name_ keeps its initial 0 and the name
    // stays terminated. A shorter name is padded with zeros, which wipes the rest of a longer
    // earlier one.
    std::strncpy(name_, name ? name : "", sizeof name_ - 1);
    return QB_OK;
  }
  // Asking for the current state succeeds without doing anything. OP can be entered from SAFEOP
  // alone and left to SAFEOP alone; other changes pass, such as INIT straight to SAFEOP. The
  // server argument is used just when leaving INIT.
  QbResult SetObjState(uint32_t state, IObjectServer* server, const void*) override {
    if (state == state_) return QB_OK;
    if (state == QB_STATE_OP && state_ != QB_STATE_SAFEOP) return QB_DEV_INVALIDSTATE;
    if (state_ == QB_STATE_OP && state != QB_STATE_SAFEOP) return QB_DEV_INVALIDSTATE;
    if (state_ == QB_STATE_INIT) {
      if (!server) return QB_E_POINTER;
      // The object needs its own reference because Report and the way back to INIT use server_
      // after this call has returned.
      server->AddRef();
      server_ = server;
      QbResult r = server_->AddObject(objectId_, static_cast<IComponentObject*>(this));
      // state_ has not changed yet, so giving the reference back leaves the object in INIT as
      // before and the call can be repeated.
      if (QbFailed(r)) {
        server_->Release();
        server_ = nullptr;
        return r;
      }
    }
    if (state == QB_STATE_INIT && server_) {
      // The object is removed under its present id, so objectId_ must still be the one given to
      // AddObject. The server is released afterwards because this call needs it.
      server_->RemoveObject(objectId_);
      server_->Release();
      server_ = nullptr;
    }
    state_ = state;
    return QB_OK;
  }
  QbResult GetObjState(uint32_t* out) override {
    if (out) *out = state_;
    return QB_OK;
  }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (pid != kPidValue) return QB_DEV_UNKNOWNPARA;
    // size goes in as the room in data and comes out as the size needed. A caller can pass 0 to
    // learn that it is 4; data is not touched in that case.
    if (size < 4) {
      size = 4;
      return QB_DEV_SIZE;
    }
    std::memcpy(data, &value_, 4);
    size = 4;
    return QB_OK;
  }
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (pid == kPidValue) {
      if (size != 4) return QB_DEV_SIZE;
      std::memcpy(&value_, data, 4);
      return QB_OK;
    }
    // Size and data are ignored here, so a report can be asked for with no data at all.
    if (pid == kPidReport) return Report();
    return QB_DEV_UNKNOWNPARA;
  }
  QbResult GetParentId(uint32_t* out) override {
    if (out) *out = parentId_;
    return QB_OK;
  }
  QbResult SetParentId(uint32_t id) override {
    parentId_ = id;
    return QB_OK;
  }
  // The destructor is called by hand so that bit 0 of flags can decide about the memory: 1 frees
  // it, 0 leaves it to the caller. Nothing may use the object afterwards.
  void Destroy(uint32_t flags) override {
    if (server_) server_->Release();
    this->~TestObject();
    if (flags & 1) ::operator delete(this);
  }

 private:
  // One trace, one server-log entry and one runtime event.
  QbResult Report() {
    // Without a server the object is still in INIT, or back in it, and has nowhere to report to.
    if (!server_) return QB_DEV_INVALIDSTATE;
    server_->Trace(0x11, "%s: value %u", name_, value_);
    IServerLogger* log = nullptr;
    // The server log comes from the server itself, the event logger from an object id. A service
    // that isn't there is skipped, and the report still ends with QB_OK.
    if (QbSucceeded(server_->QueryInterface(IID_IServerLogger, reinterpret_cast<void**>(&log)))) {
      LogArgs(log, 0x12, 5001u, "%u%u", 5u, value_);
      log->Release();
    }
    IRuntimeEventLogger* events = nullptr;
    if (QbSucceeded(server_->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger,
                                                reinterpret_cast<void**>(&events)))) {
      // Both helpers live on the stack and their Release frees nothing, so the pointers given to
      // ReportEvent are good for the length of that call only.
      EventSource source(name_);
      ArgumentList arguments(value_);
      events->ReportEvent(&kTestClass, 42, 1, &source, 0, &arguments);
      events->Release();
    }
    return QB_OK;
  }
  // LogMessageArgs takes a va_list, which this wrapper builds from plain arguments. The types
  // string must match the arguments in number and kind; "%u%u" stands for the two unsigned values
  // passed above.
  QbResult LogArgs(IServerLogger* log, uint32_t level, uint32_t id, const char* types, ...) {
    va_list args;
    va_start(args, types);
    QbResult r = log->LogMessageArgs(level, this, id, types, args, 0);
    va_end(args);
    return r;
  }

  struct EventSource final : IEventSource {
    explicit EventSource(const char* name) {
      const size_t length = std::min(std::strlen(name), sizeof text - 1);
      std::memcpy(text, name, length);
      text[length] = '\0';
      // The field size counts the terminator: the name "Motor" gives 6.
      field = QbEventField{4, 0, static_cast<uint32_t>(std::strlen(text) + 1)};
    }
    uint32_t AddRef() override { return 1; }
    QbResult QueryInterface(const QbGuid&, void** out) override {
      *out = nullptr;
      return QB_E_NOINTERFACE;
    }
    uint32_t Release() override { return 1; }
    // The comma operator stores the value first and then returns QB_OK; the getters below do the
    // same.
    QbResult GetFieldCount(uint32_t* n) override { return *n = 1, QB_OK; }
    QbResult GetFieldTable(const QbEventField** f) override { return *f = &field, QB_OK; }
    QbResult GetDataSize(uint32_t* n) override { return *n = field.size, QB_OK; }
    QbResult GetData(const void** d) override { return *d = text, QB_OK; }
    void Destroy() override {}
    QbEventField field{};
    char text[64] = {};
  };
  // Describes two arguments, a text and a u32. The count of 2, the order of the type codes, the
  // size of 8 and the bytes written by GetData have to be changed together.
  struct ArgumentList final : IEventArgumentList {
    explicit ArgumentList(uint32_t v) : value(v) {}
    uint32_t AddRef() override { return 1; }
    QbResult QueryInterface(const QbGuid&, void** out) override {
      *out = nullptr;
      return QB_E_NOINTERFACE;
    }
    uint32_t Release() override { return 1; }
    QbResult GetArgumentCount(uint32_t* n) override { return *n = 2, QB_OK; }
    QbResult Reserved4() override { return QB_OK; }
    QbResult Reserved5() override { return QB_OK; }
    QbResult Reserved6() override { return QB_OK; }
    QbResult GetTypeCodes(uint16_t* codes) override {
      codes[0] = QB_EVARG_TEXT;
      codes[1] = QB_EVARG_UINT32;
      return QB_OK;
    }
    QbResult GetDataSize(uint32_t* n) override { return *n = 8, QB_OK; }
    QbResult GetData(void* data) override {
      // Four bytes take in the terminator of "abc", which puts the value at offset 4 and fills the
      // 8 bytes announced.
      std::memcpy(data, "abc", 4);
      std::memcpy(static_cast<char*>(data) + 4, &value, 4);
      return QB_OK;
    }
    void Destroy() override {}
    uint32_t value;
  };

  std::atomic<uint32_t> refs_{0};
  uint32_t objectId_ = 0, parentId_ = 0, state_ = QB_STATE_INIT, value_ = 0;
  char name_[64] = {};
  IObjectServer* server_ = nullptr;
};

class Factory final : public IClassFactory {
 public:
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IClassFactory) {
      AddRef();
      *out = this;
      return QB_OK;
    }
    return QB_DEV_NOIFACE;
  }
  // The factory is a static object, so reaching 0 frees nothing.
  uint32_t Release() override { return --refs; }
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (clsid != kTestClass) return QB_DEV_UNKNOWNCLASS;
    auto* object = new (std::nothrow) TestObject();
    if (!object) return QB_DEV_NOMEMORY;
    QbResult r = object->QueryInterface(iid, out);
    // A failed QueryInterface took no reference, so the count is still 0. Release would wrap it to
    // 4294967295 and free nothing, hence the direct Destroy.
    if (QbFailed(r)) object->Destroy(1);
    return r;
  }
  QbResult EnumClassId(uint32_t* index, QbGuid* clsid) override {
    if (!index || !clsid) return QB_E_POINTER;
    // The index is the caller's cursor: 0 yields the class and moves on to 1, and the next call
    // ends the listing with QB_S_IGNORED.
    if (*index > 0) return QB_S_IGNORED;
    *clsid = kTestClass;
    ++*index;
    return QB_OK;
  }
  QbResult GetClassName(const QbGuid& clsid, const char** name) override {
    if (!name) return QB_E_POINTER;
    if (clsid != kTestClass) return QB_DEV_UNKNOWNCLASS;
    *name = kTestClassName;
    return QB_OK;
  }
  std::atomic<uint32_t> refs{0};
};

Factory g_factory;

// The count starts at 1, unlike that of TestObject, so whoever receives the new control owns that
// reference without an AddRef.
class Control final : public IModuleControl {
 public:
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }
  QbResult Init(const QbEntryBlock* entry) override {
    auto* answer = static_cast<QbServiceAnswer*>(entry->lookup(entry->context, QB_SERVICE_OBJECT_SERVER));
    // A missing server is no error here; server_ stays null, and Attach shows it by answering 1
    // instead of 0.
    if (!answer || !answer->service) return QB_OK;
    if (QbFailed(answer->service->QueryInterface(IID_IObjectServer, reinterpret_cast<void**>(&server_))))
      return QB_OK;
    server_->RegisterClass(kTestClass, &g_factory);
#ifdef QB_TEST_MODULE_INIT_FAILS
    // The class is registered and server_ is held by now, so Shutdown is still needed after this
    // failure.
    return QB_E_FAIL;
#else
    return QB_OK;
#endif
  }
  QbResult Shutdown() override {
    // Clearing server_ makes a second Shutdown do nothing, as does one after an Init that found no
    // server.
    if (server_) {
      server_->UnregisterClass(kTestClass);
      server_->Release();
      server_ = nullptr;
    }
    return QB_OK;
  }
  QbResult Attach(void*) override { return server_ ? 0 : 1; }
  QbResult Detach() override { return QB_OK; }
  QbResult Reserved7() override { return QB_OK; }
  QbResult Reserved8() override { return QB_OK; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }

 private:
  uint32_t count_ = 1;
  IObjectServer* server_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int DllMain(void*, uint32_t reason, void*) {
#if defined(QB_TEST_MODULE_REFUSES_ATTACH) || defined(QB_TEST_MODULE_INIT_FAILS)
  // Printed before the refusal below, so that a refused attach is seen too. Any reason other than
  // attach prints as detach.
  DebugPrintStringT(reason == QB_DLL_PROCESS_ATTACH ? "QbTestModule: attach\n" : "QbTestModule: detach\n");
#endif
#ifdef QB_TEST_MODULE_REFUSES_ATTACH
  if (reason == QB_DLL_PROCESS_ATTACH) return 0;
#endif
  (void)reason;
  return 1;
}

extern "C" __attribute__((visibility("default"))) QbResult DllGetQbCtrl(IModuleControl** out) {
  if (!out) return QB_E_POINTER;
  *out = new (std::nothrow) Control();
  return *out ? QB_OK : QB_E_OUTOFMEMORY;
}
