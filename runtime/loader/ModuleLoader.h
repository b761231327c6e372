// Loads runtime component modules the way the runtime does: dlopen,
// DllMain(attach), DllGetQbCtrl, Init with the entry block, Attach; and back:
// Detach, Shutdown, Release, DllMain(detach), dlclose.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qb/QbInterfaces.h"
#include "server/Runtime.h"

namespace qbstandin {

struct ModuleClass {
  QbGuid clsid;
  std::string name;
};

class LoadedModule {
 public:
  const std::string& Path() const { return path_; }
  const std::string& FileName() const { return fileName_; }
  IModuleControl* Control() const { return control_; }
  bool Attached() const { return attached_; }
  // The classes the module registered at the object server during Init.
  const std::vector<ModuleClass>& Classes() const { return classes_; }
  const ModuleClass* FindClass(const std::string& nameOrSuffix) const;

 private:
  friend class ModuleLoader;
  std::string path_;
  std::string fileName_;
  void* handle_ = nullptr;
  QbDllMainFn dllMain_ = nullptr;
  IModuleControl* control_ = nullptr;
  bool attached_ = false;
  std::vector<ModuleClass> classes_;
};

class ModuleLoader {
 public:
  explicit ModuleLoader(Runtime& runtime);
  ~ModuleLoader();  // unloads what is still loaded, last first
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Answers the loaded module, or null with a message in *error.
  LoadedModule* Load(const std::string& path, std::string* error);
  // Takes every object of the module's classes still registered at the
  // server to INIT, newest first, then unloads the module.
  void Unload(LoadedModule* module);
  const std::vector<std::unique_ptr<LoadedModule>>& Modules() const { return modules_; }

 private:
  static void* LookupService(void* context, uint32_t serviceId);
  void TakeObjectsToInit(const LoadedModule& module);

  Runtime& runtime_;
  QbEntryBlock entry_{};
  QbServiceAnswer serverAnswer_{};
  std::vector<std::unique_ptr<LoadedModule>> modules_;
};

// The folder the modules were built into (QB_TEST_MODULE_DIR, else the
// compiled-in default).
std::string DefaultModuleDir();

}  // namespace qbstandin
