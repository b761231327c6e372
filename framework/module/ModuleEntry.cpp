#include "framework/module/ModuleEntry.h"

namespace QbIoKyr {

void RunModuleLoad(const StaticInitialiserTable& initialisers) {
  ModuleStaticObjects().Clear();
  for (uint32_t i = 0; i < initialisers.count; ++i) {
    const StaticInitialiserStep& step = initialisers.steps[i];
    if (!step.run) continue;
    try {
      step.run();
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

int RunModuleDllMain(uint32_t reason, const StaticInitialiserTable& initialisers) {
  if (reason == QB_DLL_PROCESS_ATTACH) RunModuleLoad(initialisers);
  if (reason == QB_DLL_PROCESS_DETACH) RunModuleUnload();
  return 1;
}

}  // namespace QbIoKyr
