// Interim module entry used until the framework's module control object
// exists: a module control that offers no classes. Replaced by the
// framework's ModuleControl.
#pragma once

#include <atomic>

#include "qb/QbInterfaces.h"

namespace interim {

// A control object with a plain reference count: it starts at 1, the reference that belongs to
// whoever called DllGetQbCtrl, and deletes itself when the last one goes.
class EmptyModuleControl final : public IModuleControl {
 public:
  QbResult QueryInterface(const QbGuid&, void** out) override {
    // Even a request for its own interface is refused, and the pointer is cleared first so that a
    // caller ignoring the result finds null.
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    // The new count is kept in a local because count_ no longer exists once the object has deleted
    // itself.
    uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }
  QbResult Init(const QbEntryBlock*) override { return QB_OK; }
  QbResult Shutdown() override { return QB_OK; }
  QbResult Attach(void*) override { return 1; }
  QbResult Detach() override { return QB_OK; }
  QbResult Reserved7() override { return QB_OK; }
  QbResult Reserved8() override { return QB_OK; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }

 private:
  uint32_t count_ = 1;
};

}  // namespace interim

// Expand it once per module file, at global scope: it defines two exported C functions, and a
// second expansion would define them twice.
#define QB_INTERIM_ENTRY                                                              \
  extern "C" __attribute__((visibility("default"))) int DllMain(void*, uint32_t, void*) { \
    return 1;                                                                         \
  }                                                                                   \
  extern "C" __attribute__((visibility("default"))) QbResult DllGetQbCtrl(IModuleControl** out) { \
    if (!out) return QB_E_POINTER;                                                    \
    *out = new interim::EmptyModuleControl();                                         \
    return QB_OK;                                                                     \
  }
