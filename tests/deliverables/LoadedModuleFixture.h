// A stand-in runtime with one module file loaded through the loader, and the
// ways a test reaches the module's classes: the class factory registered at
// the object server and the object creator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "loader/ModuleLoader.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace deliverabletest {

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

inline std::string ModulePath(const char* file) { return qbstandin::DefaultModuleDir() + "/" + file; }

class LoadedModule {
 public:
  explicit LoadedModule(const char* file) : file_(file) {}
  ~LoadedModule() { Unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Loads the file; the live blocks before the load are kept for the check
  // after unloading.
  void Load() {
    blocksBeforeLoad_ = LiveBlocks();
    std::string error;
    module_ = loader_.Load(ModulePath(file_), &error);
    ASSERT_NE(module_, nullptr) << error;
  }
  void Unload() {
    if (module_) loader_.Unload(module_);
    module_ = nullptr;
  }
  int64_t BlocksBeforeLoad() const { return blocksBeforeLoad_; }

  qbstandin::LoadedModule* Module() const { return module_; }
  IModuleControl* Control() const { return module_->Control(); }
  IClassFactory* Factory(const QbGuid& clsid) { return runtime.server.FindFactory(clsid); }

  // Through the class factory, as the runtime's creator does; null on failure.
  IComponentObject* Create(const QbGuid& clsid, QbResult* result = nullptr,
                           const QbGuid& iid = IID_IComponentObject) {
    IClassFactory* factory = Factory(clsid);
    if (!factory) {
      if (result) *result = QB_DEV_UNKNOWNCLASS;
      return nullptr;
    }
    void* out = nullptr;
    QbResult r = factory->CreateInstance(clsid, iid, &out);
    if (result) *result = r;
    return static_cast<IComponentObject*>(out);
  }

  qbstandin::Runtime runtime;

 private:
  const char* file_;
  qbstandin::ModuleLoader loader_{runtime};
  qbstandin::LoadedModule* module_ = nullptr;
  int64_t blocksBeforeLoad_ = 0;
};

}  // namespace deliverabletest
