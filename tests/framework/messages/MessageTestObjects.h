// Component objects and a capturing sink for the message and binding tests.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectMemory.h"

namespace msgtest {

using namespace QbIoKyr;

inline constexpr QbGuid kNamedObjectClass = QbMakeGuid("{3C1F6A52-8E0B-4D7A-9B21-6F4E8D2C1A07}");
// Answered only by registrars: the interface a child binds to.
inline constexpr QbGuid IID_ITestRegistrar = QbMakeGuid("{A7D04E19-5C3B-4F82-8E6A-1B9C2D3E4F50}");

struct ITestRegistrar : IBaseInterface {
  virtual QbResult RegisterChild(IBaseInterface* child) = 0;  // 3
};

// A named object of a given version; a registrar also answers
// ITestRegistrar and records the children that register.
class NamedObject final : public DataAreaObjectBase {
 public:
  NamedObject(const char* name, const ObjectVersion& version, bool registrar);

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  uint32_t RefCount() const { return refCount_.load(); }

  QbResult registrationResult = QB_OK;
  std::vector<IBaseInterface*> registered;

 private:
  struct Registrar final : ITestRegistrar {
    NamedObject& owner;
    explicit Registrar(NamedObject& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult RegisterChild(IBaseInterface* child) override;
  } registrar_{*this};
  bool isRegistrar_;
};

struct ReleaseObject {
  void operator()(NamedObject* object) const { object->Release(); }
};
using NamedObjectPtr = std::unique_ptr<NamedObject, ReleaseObject>;

// A new object with one reference, held by the pointer.
NamedObjectPtr MakeNamedObject(const char* name, const ObjectVersion& version = kModuleVersion,
                               bool registrar = false);

// What a sink was handed.
struct Captured {
  uint32_t kind;
  uint32_t id;
  bool noArgs;
  std::string types;
  std::vector<std::string> arguments;  // by the type string; %f as "%.17g"
  std::vector<double> floats;
  std::vector<const void*> texts;      // the text pointers as passed
};

class CapturingSink : public MessageSink {
 public:
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override;
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override;

  std::vector<Captured> captured;
  QbResult result = QB_OK;

 protected:
  ~CapturingSink() = default;
};

using CapturingLogger = SinkLogger<CapturingSink>;

// A sink that only counts, safe to report to from several threads.
class CountingSink : public MessageSink {
 public:
  QbResult Output(uint32_t, uint32_t, const char*, ...) override {
    count.fetch_add(1, std::memory_order_relaxed);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t, uint32_t) override {
    count.fetch_add(1, std::memory_order_relaxed);
    return QB_OK;
  }
  std::atomic<uint64_t> count{0};

 protected:
  ~CountingSink() = default;
};

using CountingLogger = SinkLogger<CountingSink>;

// Advances counter until it reads value (never backwards).
inline void AdvanceTo(MessageCounter& counter, uint64_t value) {
  while (counter.GetCount() < value) counter.Advance();
}

}  // namespace msgtest
