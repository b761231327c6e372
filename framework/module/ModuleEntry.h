// The module entry points as a module file implements them:
//
//   extern "C" QB_MODULE_EXPORT int DllMain(void*, uint32_t reason, void*) {
//     return QbIoKyr::RunModuleDllMain(reason, MyModuleInitialisers());
//   }
//   extern "C" QB_MODULE_EXPORT QbResult DllGetQbCtrl(IModuleControl** out) {
//     return QbIoKyr::CreateModuleControl<MyModuleControl>(out);
//   }
//
// ModuleControlHolder is what DllGetQbCtrl hands out: its IModuleControl
// interface, its IModuleControlInfo interface right behind it, the module
// control object and a plain reference count. The runtime calls it from its
// loader and configuration context one call at a time.
#pragma once

#include <cstdint>
#include <new>

#include "framework/module/ModuleControl.h"
#include "framework/module/StaticObjectRegistry.h"
#include "qb/QbInterfaces.h"
#include "qb/QbOsSys.h"

#define QB_MODULE_EXPORT __attribute__((visibility("default")))

namespace QbIoKyr {

// Loading: clears the static destructor registry, then runs the module's
// initialisers in table order. Unloading: runs every registered destructor,
// last first. Every reason answers 1.
int RunModuleDllMain(uint32_t reason, const StaticInitialiserTable& initialisers);

// The two halves of RunModuleDllMain.
void RunModuleLoad(const StaticInitialiserTable& initialisers);
void RunModuleUnload();

template <typename TControl>
class ModuleControlHolder final : public IModuleControl, public IModuleControlInfo {
 public:
  ModuleControlHolder() { ::new (static_cast<void*>(controlStorage_)) TControl(); }
  ModuleControlHolder(const ModuleControlHolder&) = delete;
  ModuleControlHolder& operator=(const ModuleControlHolder&) = delete;

  TControl& Control() { return *std::launder(reinterpret_cast<TControl*>(controlStorage_)); }

  // Both interfaces: no id is answered, not even {00000001}.
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    if (count_ == 0) return 0;
    const uint32_t count = --count_;
    if (count == 0) {
      Control().Destroy(0);
      this->~ModuleControlHolder();
      QbMemFree(this);
    }
    return count;
  }

  // IModuleControl
  QbResult Init(const QbEntryBlock* entry) override {
    try {
      Control().Init(entry);
    } catch (...) {
      // Init failures are not the runtime's business; the module is left
      // with whatever it had set up.
    }
    return QB_OK;
  }
  QbResult Shutdown() override {
    try {
      Control().Shutdown();
    } catch (...) {
    }
    return QB_OK;
  }
  QbResult Attach(void* argument) override {
    uint32_t status = 2;
    try {
      Control().Attach(argument, &status);
    } catch (...) {
      status = 2;
    }
    return status == 0 ? QB_OK : QB_S_IGNORED;
  }
  QbResult Detach() override {
    try {
      Control().Detach();
    } catch (...) {
    }
    return QB_OK;
  }
  QbResult Reserved7() override { return QB_OK; }
  QbResult Reserved8() override { return QB_OK; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }

  // IModuleControlInfo
  QbResult GetInterfaceVersion(void*, uint32_t* version) override {
    return Control().GetInterfaceVersion(version);
  }

 private:
  ~ModuleControlHolder() = default;

  alignas(TControl) unsigned char controlStorage_[sizeof(TControl)];
  uint32_t count_ = 1;
};

// DllGetQbCtrl: a new holder with count 1 and its module control object.
// A null out pointer: QB_E_POINTER; no memory for the holder:
// QB_E_OUTOFMEMORY and *out null.
template <typename TControl>
QbResult CreateModuleControl(IModuleControl** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  void* block = QbMemAllocate(sizeof(ModuleControlHolder<TControl>), nullptr, 0);
  if (!block) return QB_E_OUTOFMEMORY;
  try {
    *out = ::new (block) ModuleControlHolder<TControl>();
  } catch (...) {
    QbMemFree(block);
    return QB_E_OUTOFMEMORY;
  }
  return QB_OK;
}

}  // namespace QbIoKyr
