/*
 * Puts a provider registry behind the object's interface and parameter calls. Providers come in
 * through the interface that QueryInterface hands out for IID_IInfoProviderRegistry, and
 * GetObjPara gives back their entry count and object ids. The context value is the one parameter
 * handled here that can be written; it is stored and read back and steers nothing else in this
 * class.
 */
#include "track/InfoServer.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

namespace {

constinit ModuleSingleton g_instance;

}  // namespace

ModuleSingleton& InfoServer::ModuleInstance() { return g_instance; }

InfoServer::InfoServer() : ObjectBase(CLSID_InfoServer) {}

// Takes this object out of the module's singleton, which must not go on naming it once it is
// destroyed.
InfoServer::~InfoServer() { g_instance.Clear(this); }

void InfoServer::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult InfoServer::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IInfoProviderRegistry) return AnswerInterface(&registryInterface_, out);
  return QB_DEV_NOIFACE;
}

QbResult InfoServer::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidInfoContextValue:
      return ReadParameterValue(contextValue_, size, data);
    case kPidProviderEntryCount: {
      // The size must be exactly 4: a larger buffer is turned away too, with size set to 4.
      if (size != sizeof(uint32_t)) {
        size = sizeof(uint32_t);
        return QB_DEV_SIZE;
      }
      const uint32_t count = providers_.EntryCount();
      return ReadParameterValue(count, size, data);
    }
    case kPidProviderIds:
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return providers_.ReadObjectIds(size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult InfoServer::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidInfoContextValue) return WriteParameterValue(contextValue_, size, data);
  return UnknownParameterWrite(pid);
}

}  // namespace QbIoKyr::Core
