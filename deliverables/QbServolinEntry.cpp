// Entry points of the module file QbServolin.qmx.
#include "deliverables/QbServolinModule.h"
#include "framework/module/ModuleEntry.h"

// Every load reason is passed on unfiltered; the shared routine decides when the initialisers run.
extern "C" QB_MODULE_EXPORT int DllMain(void*, uint32_t reason, void*) {
  return QbIoKyr::RunModuleDllMain(reason, QbIoKyr::QbServolinInitialisers());
}

// Only the template argument is particular to this module.
extern "C" QB_MODULE_EXPORT QbResult DllGetQbCtrl(IModuleControl** out) {
  return QbIoKyr::CreateModuleControl<QbIoKyr::QbServolinModuleControl>(out);
}
