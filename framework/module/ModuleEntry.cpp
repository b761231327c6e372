#include "framework/module/ModuleEntry.h"

namespace QbIoKyr {

void RunModuleLoad(const StaticInitialiserStep* steps, uint32_t count) {
  StaticObjectRegistry& registry = ModuleStaticObjects();
  registry.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (!steps[i].run) continue;
    try {
      steps[i].run();
    } catch (...) {
      // Nothing may leave DllMain. A step that could not build its object
      // registered no destructor for it; the next steps still run.
    }
  }
}

void RunModuleUnload() {
  try {
    ModuleStaticObjects().RunAll();
  } catch (...) {
  }
}

int RunModuleDllMain(uint32_t reason, const StaticInitialiserStep* steps, uint32_t count) {
  if (reason == QB_DLL_PROCESS_ATTACH) RunModuleLoad(steps, count);
  if (reason == QB_DLL_PROCESS_DETACH) RunModuleUnload();
  return 1;
}

}  // namespace QbIoKyr
