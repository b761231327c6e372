// The stand-in runtime's host program: loads the modules, lists their
// classes and drives an object of a chosen class through its states.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/Harness.h"
#include "loader/ModuleLoader.h"
#include "server/Runtime.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: qbhost [--module-dir DIR] [--module FILE]... [--create CLASS]\n"
               "              [--realtime CYCLES] [--tasks N] [--verbose]\n"
               "  Loads QbIoKyr.qmx and QbServolin.qmx (or the given modules), lists their\n"
               "  classes and, with --create, takes one object of CLASS (full name, class\n"
               "  name without module and namespaces, or {class id}) INIT->OP->INIT.\n"
               "  --realtime runs CYCLES cycles of N tasks (default 1) on 250 us absolute\n"
               "  deadlines and reports overruns.\n");
}

std::string GuidText(const QbGuid& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

const char* StateName(uint32_t state) {
  switch (state) {
    case QB_STATE_INIT: return "INIT";
    case QB_STATE_PREOP: return "PREOP";
    case QB_STATE_SAFEOP: return "SAFEOP";
    case QB_STATE_OP: return "OP";
    default: return "?";
  }
}

int DriveObject(qbstandin::Runtime& runtime, const qbstandin::ModuleClass& cls) {
  IObjectCreator* creator = nullptr;
  if (QbFailed(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)))) {
    std::fprintf(stderr, "qbhost: the object server offers no object creator\n");
    return 4;
  }
  IComponentObject* object = nullptr;
  QbResult r = creator->Create(cls.clsid, IID_IComponentObject, reinterpret_cast<void**>(&object),
                               QB_OID_ASSIGN, 0, "HostObject", QB_STATE_INIT, nullptr);
  creator->Release();
  if (QbFailed(r) || !object) {
    std::fprintf(stderr, "qbhost: creating %s failed with 0x%08X\n", cls.name.c_str(), uint32_t(r));
    return 4;
  }
  int exitCode = 0;
  for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_INIT}) {
    r = object->SetObjState(target, &runtime.server, nullptr);
    uint32_t state = 0;
    object->GetObjState(&state);
    std::printf("  -> %-6s result 0x%08X, state %s\n", StateName(target), uint32_t(r), StateName(state));
    if (QbFailed(r)) {
      exitCode = 4;
      break;
    }
  }
  if (exitCode != 0) object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  object->Release();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::string moduleDir = qbstandin::DefaultModuleDir();
  std::vector<std::string> modules;
  std::string createName;
  bool verbose = false;
  uint64_t realtimeCycles = 0;
  uint32_t realtimeTasks = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--module-dir") {
      const char* v = next();
      if (!v) return Usage(), 1;
      moduleDir = v;
    } else if (arg == "--module") {
      const char* v = next();
      if (!v) return Usage(), 1;
      modules.emplace_back(v);
    } else if (arg == "--create") {
      const char* v = next();
      if (!v) return Usage(), 1;
      createName = v;
    } else if (arg == "--realtime" || arg == "--tasks") {
      const char* v = next();
      char* end = nullptr;
      unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
      if (!v || *end != '\0' || n == 0 || (arg == "--tasks" && n > 32)) {
        std::fprintf(stderr, "qbhost: %s needs a positive number%s\n", arg.c_str(),
                     arg == "--tasks" ? " up to 32" : "");
        return 1;
      }
      if (arg == "--realtime")
        realtimeCycles = n;
      else
        realtimeTasks = static_cast<uint32_t>(n);
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "qbhost: unknown argument '%s'\n", arg.c_str());
      Usage();
      return 1;
    }
  }
  if (modules.empty()) modules = {"QbIoKyr.qmx", "QbServolin.qmx"};

  qbstandin::Runtime runtime;
  runtime.server.SetEcho(verbose);
  qbstandin::ModuleLoader loader(runtime);
  for (const std::string& name : modules) {
    std::string path = name.find('/') == std::string::npos ? moduleDir + "/" + name : name;
    std::string error;
    qbstandin::LoadedModule* module = loader.Load(path, &error);
    if (!module) {
      std::fprintf(stderr, "qbhost: %s\n", error.c_str());
      return 2;
    }
    std::printf("%s: %zu classes%s\n", module->FileName().c_str(), module->Classes().size(),
                module->Attached() ? "" : " (not attached)");
    for (const auto& c : module->Classes())
      std::printf("  %s %s\n", GuidText(c.clsid).c_str(), c.name.c_str());
  }

  int exitCode = 0;
  if (!createName.empty()) {
    const qbstandin::ModuleClass* found = nullptr;
    for (const auto& module : loader.Modules()) {
      for (const auto& c : module->Classes())
        if (GuidText(c.clsid) == createName) found = &c;
      if (!found) found = module->FindClass(createName);
      if (found) break;
    }
    if (!found) {
      std::fprintf(stderr, "qbhost: no loaded module has a class '%s'\n", createName.c_str());
      exitCode = 3;
    } else {
      std::printf("%s:\n", found->name.c_str());
      exitCode = DriveObject(runtime, *found);
    }
  }
  if (exitCode == 0 && realtimeCycles > 0 &&
      qbstandin::RunRealtimeSession(runtime, realtimeTasks, realtimeCycles, stdout) != 0)
    exitCode = 5;
  return exitCode;
}
