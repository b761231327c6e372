#include "loader/ModuleLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qbstandin {

const ModuleClass* LoadedModule::FindClass(const std::string& name) const {
  for (const auto& c : classes_)
    if (c.name == name) return &c;
  // Accept the name without "Module!" and without namespaces.
  for (const auto& c : classes_) {
    const std::string& n = c.name;
    if (n.size() > name.size() && n.compare(n.size() - name.size(), name.size(), name) == 0) {
      char before = n[n.size() - name.size() - 1];
      if (before == '!' || before == ':') return &c;
    }
  }
  return nullptr;
}

ModuleLoader::ModuleLoader(Runtime& runtime) : runtime_(runtime) {
  serverAnswer_.service = static_cast<IObjectServer*>(&runtime_.server);
  entry_.context = this;
  entry_.lookup = &ModuleLoader::LookupService;
}

ModuleLoader::~ModuleLoader() {
  while (!modules_.empty()) Unload(modules_.back().get());
}

void* ModuleLoader::LookupService(void* context, uint32_t serviceId) {
  auto* self = static_cast<ModuleLoader*>(context);
  if (serviceId == QB_SERVICE_OBJECT_SERVER) return &self->serverAnswer_;
  return nullptr;
}

LoadedModule* ModuleLoader::Load(const std::string& path, std::string* error) {
  auto fail = [&](std::string message) -> LoadedModule* {
    if (error) *error = std::move(message);
    return nullptr;
  };
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail("cannot load module '" + path + "': " + (why ? why : "unknown error"));
  }
  // A second load of a loaded file would run its initialisers again over
  // live module state.
  for (const auto& loaded : modules_) {
    if (loaded->handle_ != handle) continue;
    dlclose(handle);
    return fail("module '" + path + "' is already loaded as '" + loaded->path_ + "'");
  }
  auto dllMain = reinterpret_cast<QbDllMainFn>(dlsym(handle, "DllMain"));
  auto getCtrl = reinterpret_cast<QbDllGetQbCtrlFn>(dlsym(handle, "DllGetQbCtrl"));
  if (!dllMain || !getCtrl) {
    dlclose(handle);
    return fail("'" + path + "' is not a runtime component module (DllMain or DllGetQbCtrl missing)");
  }
  dllMain(handle, QB_DLL_PROCESS_ATTACH, nullptr);
  IModuleControl* control = nullptr;
  QbResult r = getCtrl(&control);
  if (QbFailed(r) || !control) {
    dllMain(handle, QB_DLL_PROCESS_DETACH, nullptr);
    dlclose(handle);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(r));
    return fail("DllGetQbCtrl of '" + path + "' failed with " + code);
  }

  auto module = std::make_unique<LoadedModule>();
  module->path_ = path;
  module->fileName_ = path.substr(path.find_last_of('/') + 1);
  module->handle_ = handle;
  module->dllMain_ = dllMain;
  module->control_ = control;

  const std::vector<QbGuid> before = runtime_.server.RegisteredClasses();
  control->Init(&entry_);
  for (const QbGuid& clsid : runtime_.server.RegisteredClasses()) {
    if (std::find(before.begin(), before.end(), clsid) != before.end()) continue;
    ModuleClass c{clsid, {}};
    const char* name = nullptr;
    if (IClassFactory* factory = runtime_.server.FindFactory(clsid);
        factory && QbSucceeded(factory->GetClassName(clsid, &name)) && name)
      c.name = name;
    module->classes_.push_back(std::move(c));
  }
  module->attached_ = control->Attach(nullptr) == 0;
  modules_.push_back(std::move(module));
  return modules_.back().get();
}

void ModuleLoader::Unload(LoadedModule* module) {
  auto it = std::find_if(modules_.begin(), modules_.end(),
                         [&](const auto& m) { return m.get() == module; });
  if (it == modules_.end()) return;
  IModuleControl* control = module->control_;
  control->Detach();
  control->Shutdown();
  control->Release();
  module->dllMain_(module->handle_, QB_DLL_PROCESS_DETACH, nullptr);
  dlclose(module->handle_);
  modules_.erase(it);
}

std::string DefaultModuleDir() {
  if (const char* dir = std::getenv("QB_TEST_MODULE_DIR"); dir && *dir) return dir;
#ifdef QB_MODULE_DIR
  return QB_MODULE_DIR;
#else
  return ".";
#endif
}

}  // namespace qbstandin
