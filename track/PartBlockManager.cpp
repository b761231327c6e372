#include "track/PartBlockManager.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& PartBlockManager::ModuleInstance() { return g_instance; }

PartBlockManager::PartBlockManager() : ObjectBase(CLSID_PartBlockManager) {}

PartBlockManager::~PartBlockManager() { g_instance.Clear(this); }

void PartBlockManager::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
