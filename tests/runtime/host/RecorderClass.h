// A component class of the tests' own, "HostTest!Recorder", registered at
// the object server like a module's class. Each object writes what the
// runtime does to it into a shared journal: its transitions, the entries of
// its init-parameter list, parameter writes and cycle calls.
//
// Init parameters it takes:
//   pid 1 (u32)   a transition to refuse: from-state << 8 | to-state
//   pid 2 (task)  the task whose cycles call it from SAFEOP->OP on
//   pid 3 (u32)   nonzero: in OP its symbols are published at that task
//                 ("<name>.Calls" UDINT, ".Pair" ARRAY [0..1] OF INT,
//                 ".Quarter" LREAL, ".Raw" ST_Unknown, ".Gone" UDINT of a
//                 parameter it does not know)
// Parameter writes: pid 0x10 reports server-log message 78 with the value;
// any other pid is refused. Each cycle call reports message 77 with the
// number of calls before it.
// Parameter reads (n: the cycle calls so far): 0x20 u32 n; 0x21 i16 -n, 7;
// 0x22 f64 n/4, u32 10n; 0x23 points at its own f64 1.5 instead of filling
// the buffer; 0x24 answers only 2 bytes, u16 3; any other pid is refused.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbGuids.h"
#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"
#include "server/TextAppend.h"

namespace qbtest {

inline constexpr QbGuid kRecorderClass = QbMakeGuid("{3B0E5C71-8D24-4F6A-B1C9-0A7E2D4F6B81}");
inline constexpr char kRecorderClassName[] = "HostTest!HostTest::Recorder";
inline constexpr QbResult kRefused = QB_DEV_INVALIDCONFIG;

class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Recorder final : public IComponentObject, public ICyclic {
 public:
  explicit Recorder(Journal& journal) : journal_(journal) {}

  uint32_t AddRef() override { return ++refs_; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject) {
      *out = static_cast<IComponentObject*>(this);
    } else if (iid == IID_ICyclic) {
      *out = static_cast<ICyclic*>(this);
    } else {
      return QB_DEV_NOIFACE;
    }
    AddRef();
    return QB_OK;
  }
  uint32_t Release() override {
    const uint32_t n = --refs_;
    if (n == 0) Destroy(1);
    return n;
  }
  QbResult GetClassId(QbGuid* out) override { return *out = kRecorderClass, QB_OK; }
  QbResult GetObjectId(uint32_t* out) override { return *out = id_, QB_OK; }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    if (!buffer || size == 0) return QB_E_POINTER;
    std::strncpy(buffer, name_.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t id) override { return id_ = id, QB_OK; }
  QbResult SetObjectName(const char* name) override { return name_ = name ? name : "", QB_OK; }
  QbResult GetParentId(uint32_t* out) override { return *out = parent_, QB_OK; }
  QbResult SetParentId(uint32_t id) override { return parent_ = id, QB_OK; }
  QbResult GetObjState(uint32_t* out) override { return *out = state_, QB_OK; }

  QbResult SetObjState(uint32_t target, IObjectServer* server, const void* list) override {
    if (target == state_) return QB_OK;
    std::string line;
    qbstandin::AppendF(line, "%s %s->%s", name_.c_str(), Name(state_), Name(target));
    journal_.Add(line);
    if (refuse_ == (state_ << 8 | target)) return kRefused;
    if (state_ == QB_STATE_INIT) {
      server_ = server;
      qbstandin::AppendF(line = "", "%s parent 0x%08X", name_.c_str(), parent_);
      journal_.Add(line);
      ReadInitList(list);
      if (refuse_ == (QB_STATE_INIT << 8 | QB_STATE_PREOP)) return kRefused;
      server_->AddObject(id_, static_cast<IComponentObject*>(this));
    }
    if (target == QB_STATE_OP && task_) {
      ICyclicCaller* caller = nullptr;
      if (QbSucceeded(server_->GetObjectInterface(task_, IID_ICyclicCaller, reinterpret_cast<void**>(&caller)))) {
        caller->AddModule(this, nullptr, 0, &cookie_);
        caller_ = caller;
      }
      if (publish_) PublishSymbols();
    }
    if (state_ == QB_STATE_OP && caller_) {
      caller_->RemoveModule(cookie_);
      caller_->Release();
      caller_ = nullptr;
    }
    if (state_ == QB_STATE_OP && symbols_) {
      symbols_->RemoveSymbolBlock(block_.data());
      symbols_->Release();
      symbols_ = nullptr;
    }
    if (target == QB_STATE_INIT) server_->RemoveObject(id_);
    state_ = target;
    return QB_OK;
  }

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t) override {
    const uint32_t n = calls_.load(std::memory_order_relaxed);
    uint8_t bytes[12] = {};
    uint32_t length = 0;
    if (pid == 0x20) {
      length = Put(bytes, 0, n);
    } else if (pid == 0x21) {
      const int16_t pair[2] = {int16_t(-int32_t(n)), 7};
      length = Put(bytes, 0, pair);
    } else if (pid == 0x22) {
      Put(bytes, 0, n / 4.0);
      length = 8 + Put(bytes, 8, 10 * n);
    } else if (pid == 0x23) {
      data = &own_;
      size = sizeof own_;
      return QB_OK;
    } else if (pid == 0x24) {
      length = Put(bytes, 0, uint16_t(3));
    } else {
      return QB_DEV_UNKNOWNPARA;
    }
    size = std::min(size, length);
    std::memcpy(data, bytes, size);
    return QB_OK;
  }
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    std::string line;
    qbstandin::AppendF(line, "%s write 0x%X selector %u: %s", name_.c_str(), pid, selector, Hex(data, size).c_str());
    journal_.Add(line);
    if (pid != 0x10 || size != 4) return QB_DEV_UNKNOWNPARA;
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    Log(78, value);
    return QB_OK;
  }

  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    const uint32_t n = calls_.load(std::memory_order_relaxed);
    std::string line;
    qbstandin::AppendF(line, "%s call %u", name_.c_str(), n);
    journal_.Add(line);
    Log(77, n);
    calls_.store(n + 1, std::memory_order_relaxed);
    return QB_OK;
  }

  void Destroy(uint32_t flags) override {
    if (flags & 1) delete this;
  }

 private:
  static const char* Name(uint32_t state) {
    switch (state) {
      case QB_STATE_INIT: return "INIT";
      case QB_STATE_PREOP: return "PREOP";
      case QB_STATE_SAFEOP: return "SAFEOP";
      case QB_STATE_OP: return "OP";
    }
    return "?";
  }

  static std::string Hex(const void* data, uint32_t size) {
    std::string text;
    for (uint32_t i = 0; i < size; ++i) qbstandin::AppendF(text, "%02X", static_cast<const uint8_t*>(data)[i]);
    return text;
  }

  template <typename T>
  static uint32_t Put(uint8_t* bytes, uint32_t at, const T& value) {
    std::memcpy(bytes + at, &value, sizeof value);
    return uint32_t(sizeof value);
  }

  // A symbol block as the task's registry takes it: count and byte size of
  // the entries, 24 bytes of header in all; per entry its length, index
  // group and offset, size, data type, flags, the lengths of name, type and
  // comment, then the three texts each with its NUL.
  void PublishSymbols() {
    struct Symbol {
      const char* suffix;
      const char* type;
      uint32_t pid, size;
    };
    const Symbol symbols[] = {{".Calls", "UDINT", 0x20, 4},
                              {".Pair", "ARRAY [0..1] OF INT", 0x21, 4},
                              {".Quarter", "LREAL", 0x22, 8},
                              {".Raw", "ST_Unknown", 0x20, 4},
                              {".Gone", "UDINT", 0x99, 4}};
    block_.assign(24, 0);
    for (const Symbol& symbol : symbols) {
      const std::string name = name_ + symbol.suffix;
      const std::string type = symbol.type;
      const uint32_t length = uint32_t(30 + name.size() + 1 + type.size() + 1 + 1);
      const size_t at = block_.size();
      block_.resize(at + length, 0);
      Put(block_.data(), uint32_t(at), length);
      Put(block_.data(), uint32_t(at + 4), id_);
      Put(block_.data(), uint32_t(at + 8), symbol.pid);
      Put(block_.data(), uint32_t(at + 12), symbol.size);
      Put(block_.data(), uint32_t(at + 24), uint16_t(name.size()));
      Put(block_.data(), uint32_t(at + 26), uint16_t(type.size()));
      std::memcpy(block_.data() + at + 30, name.c_str(), name.size() + 1);
      std::memcpy(block_.data() + at + 30 + name.size() + 1, type.c_str(), type.size() + 1);
    }
    Put(block_.data(), 0, uint32_t(std::size(symbols)));
    Put(block_.data(), 4, uint32_t(block_.size() - 24));
    if (QbSucceeded(server_->GetObjectInterface(task_, IID_ITaskSymbolRegistry, reinterpret_cast<void**>(&symbols_))) &&
        QbFailed(symbols_->AddSymbolBlock(block_.data()))) {
      symbols_->Release();
      symbols_ = nullptr;
    }
  }

  static uint32_t U32(const uint8_t* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, 4);
    return value;
  }

  // Header: u16 count at byte 4; entries from byte 12: selector, pid,
  // length, data padded to 4 bytes.
  void ReadInitList(const void* list) {
    if (!list) return;
    const auto* bytes = static_cast<const uint8_t*>(list);
    uint16_t count = 0;
    std::memcpy(&count, bytes + 4, 2);
    const uint8_t* entry = bytes + 12;
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t selector = U32(entry), pid = U32(entry + 4), length = U32(entry + 8);
      std::string line;
      qbstandin::AppendF(line, "%s init 0x%X selector %u: %s", name_.c_str(), pid, selector,
                         Hex(entry + 12, length).c_str());
      journal_.Add(line);
      if (pid == 1 && length == 4) refuse_ = U32(entry + 12);
      if (pid == 2 && length == 4) task_ = U32(entry + 12);
      if (pid == 3 && length == 4) publish_ = U32(entry + 12) != 0;
      entry += 12 + ((length + 3) & ~3u);
    }
  }

  void Log(uint32_t id, uint32_t value) {
    IServerLogger* log = nullptr;
    if (QbFailed(server_->QueryInterface(IID_IServerLogger, reinterpret_cast<void**>(&log)))) return;
    LogArgs(log, id, "%u", value);
    log->Release();
  }
  void LogArgs(IServerLogger* log, uint32_t id, const char* types, ...) {
    va_list args;
    va_start(args, types);
    log->LogMessageArgs(0x11, this, id, types, args, 0);
    va_end(args);
  }

  Journal& journal_;
  std::atomic<uint32_t> refs_{0};
  uint32_t id_ = 0, parent_ = 0, state_ = QB_STATE_INIT;
  std::string name_;
  IObjectServer* server_ = nullptr;
  uint32_t refuse_ = 0, task_ = 0;
  // Counted by its task's thread, read by the host's between cycles (the
  // harness orders the two; atomic so that the reads need no such proof).
  std::atomic<uint32_t> calls_{0};
  bool publish_ = false;
  double own_ = 1.5;
  std::vector<uint8_t> block_;
  ITaskSymbolRegistry* symbols_ = nullptr;
  ICyclicCaller* caller_ = nullptr;
  uint64_t cookie_ = 0;
};

class RecorderFactory final : public IClassFactory {
 public:
  explicit RecorderFactory(Journal& journal) : journal_(journal) {}
  uint32_t AddRef() override { return ++refs_; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (out) *out = nullptr;
    if (iid != IID_IBaseInterface && iid != IID_IClassFactory) return QB_DEV_NOIFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return QB_OK;
  }
  uint32_t Release() override { return --refs_; }
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    if (clsid != kRecorderClass) return QB_DEV_UNKNOWNCLASS;
    auto* object = new Recorder(journal_);
    const QbResult r = object->QueryInterface(iid, out);
    if (QbFailed(r)) object->Destroy(1);
    return r;
  }
  QbResult EnumClassId(uint32_t* index, QbGuid* clsid) override {
    if (*index > 0) return QB_S_IGNORED;
    *clsid = kRecorderClass;
    ++*index;
    return QB_OK;
  }
  QbResult GetClassName(const QbGuid& clsid, const char** name) override {
    if (clsid != kRecorderClass) return QB_DEV_UNKNOWNCLASS;
    *name = kRecorderClassName;
    return QB_OK;
  }

 private:
  Journal& journal_;
  std::atomic<uint32_t> refs_{0};
};

}  // namespace qbtest
