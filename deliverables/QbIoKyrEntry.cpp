// Entry points of the module file QbIoKyr.qmx.
#include "deliverables/QbIoKyrModule.h"
#include "framework/module/ModuleEntry.h"

// The reason is passed on unexamined together with the initialiser table, so the choice of what to
// run lies with RunModuleDllMain.
extern "C" QB_MODULE_EXPORT int DllMain(void*, uint32_t reason, void*) {
  return QbIoKyr::RunModuleDllMain(reason, QbIoKyr::QbIoKyrInitialisers());
}

extern "C" QB_MODULE_EXPORT QbResult DllGetQbCtrl(IModuleControl** out) {
  return QbIoKyr::CreateModuleControl<QbIoKyr::QbIoKyrModuleControl>(out);
}
