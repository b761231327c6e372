#include "loader/ModuleLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qbstandin {

namespace {

std::string Hex(QbResult result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
  return code;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, off_t(offset));
    if (n <= 0) return false;
    out += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The system loader maps a module's load segments straight from the file; a
// segment that reaches past the end of a truncated file faults (SIGBUS) the
// moment the loader touches it, so such files are refused before.
template <typename Header, typename ProgramHeader>
bool CheckLoadSegments(int fd, uint64_t fileSize, std::string* why) {
  Header header;
  if (!ReadAt(fd, 0, &header, sizeof header)) {
    *why = "the file is truncated (no complete ELF header)";
    return false;
  }
  if (header.e_phnum == 0) return true;
  if (header.e_phentsize != sizeof(ProgramHeader)) {
    *why = "the ELF header has an unexpected program header size";
    return false;
  }
  const uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(ProgramHeader);
  if (!Within(header.e_phoff, tableSize, fileSize)) {
    *why = "the file is truncated (program headers beyond its end)";
    return false;
  }
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment;
    if (!ReadAt(fd, header.e_phoff + uint64_t(i) * sizeof segment, &segment, sizeof segment)) {
      *why = "the file cannot be read";
      return false;
    }
    if (segment.p_type != PT_LOAD) continue;
    if (!Within(segment.p_offset, segment.p_filesz, fileSize)) {
      *why = "the file is truncated (load segment " + std::to_string(i) + " ends at byte " +
             std::to_string(uint64_t(segment.p_offset) + uint64_t(segment.p_filesz)) + ", the file has " +
             std::to_string(fileSize) + ")";
      return false;
    }
  }
  return true;
}

// False, with the reason, when the file is an ELF file that the system
// loader could not map safely. Anything else is left to the system loader
// and its own message.
bool CheckModuleFile(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  bool fine = true;
  struct stat status{};
  unsigned char ident[EI_NIDENT] = {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *why = "not a regular file";
    fine = false;
  } else if (ReadAt(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    const uint64_t size = uint64_t(status.st_size);
    if (ident[EI_CLASS] == ELFCLASS64)
      fine = CheckLoadSegments<Elf64_Ehdr, Elf64_Phdr>(fd, size, why);
    else if (ident[EI_CLASS] == ELFCLASS32)
      fine = CheckLoadSegments<Elf32_Ehdr, Elf32_Phdr>(fd, size, why);
  }
  ::close(fd);
  return fine;
}

}  // namespace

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
  std::string unsafe;
  if (!CheckModuleFile(path, &unsafe)) return fail("cannot load module '" + path + "': " + unsafe);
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
  // A module that refuses the attach has not set itself up: it gets no
  // detach.
  if (dllMain(handle, QB_DLL_PROCESS_ATTACH, nullptr) == 0) {
    dlclose(handle);
    return fail("DllMain of '" + path + "' refused the attach; the module is unloaded");
  }
  IModuleControl* control = nullptr;
  QbResult r = getCtrl(&control);
  if (QbFailed(r) || !control) {
    dllMain(handle, QB_DLL_PROCESS_DETACH, nullptr);
    dlclose(handle);
    return fail("DllGetQbCtrl of '" + path + "' failed with " + Hex(r));
  }

  auto module = std::make_unique<LoadedModule>();
  module->path_ = path;
  module->fileName_ = path.substr(path.find_last_of('/') + 1);
  module->handle_ = handle;
  module->dllMain_ = dllMain;
  module->control_ = control;

  const std::vector<QbGuid> before = runtime_.server.RegisteredClasses();
  r = control->Init(&entry_);
  if (QbFailed(r)) {
    // Shutdown takes back what Init set up before it failed, so nothing at
    // the server points into the module once it is unloaded.
    control->Shutdown();
    control->Release();
    dllMain(handle, QB_DLL_PROCESS_DETACH, nullptr);
    dlclose(handle);
    return fail("Init of module '" + path + "' failed with " + Hex(r) + "; the module is unloaded");
  }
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
  TakeObjectsToInit(*module);
  IModuleControl* control = module->control_;
  control->Detach();
  control->Shutdown();
  control->Release();
  module->dllMain_(module->handle_, QB_DLL_PROCESS_DETACH, nullptr);
  dlclose(module->handle_);
  modules_.erase(it);
}

// What the runtime does before it unloads a module: every object of the
// module's classes that is still registered goes to INIT (through SAFEOP
// when it is in OP), the one registered last first, so that no object of the
// module outlives its code.
void ModuleLoader::TakeObjectsToInit(const LoadedModule& module) {
  for (uint32_t id : runtime_.server.ObjectIdsNewestFirst()) {
    void* found = nullptr;
    if (QbFailed(runtime_.server.GetObjectInterface(id, IID_IComponentObject, &found)) || !found) continue;
    auto* object = static_cast<IComponentObject*>(found);
    QbGuid clsid{};
    const bool ours = QbSucceeded(object->GetClassId(&clsid)) &&
                      std::any_of(module.classes_.begin(), module.classes_.end(),
                                  [&](const ModuleClass& c) { return c.clsid == clsid; });
    uint32_t state = QB_STATE_INIT;
    if (ours && QbSucceeded(object->GetObjState(&state)) && state != QB_STATE_INIT) {
      if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime_.server, nullptr);
      object->SetObjState(QB_STATE_INIT, &runtime_.server, nullptr);
    }
    object->Release();
  }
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
