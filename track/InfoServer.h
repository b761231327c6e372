// The runtime class "QbIoKyr!QbIoKyr::Core::InfoServer": the one object
// under which the descriptive objects of the installation (station infos)
// register, so that a tool can ask it for their object ids and then read
// each of them. Its transitions are those of the object base; nothing runs
// in the cycle and no lock is taken.
#pragma once

#include <cstdint>

#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"
#include "track/InfoProviderRegistry.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_InfoServer = QbMakeGuid("{C64A5C27-E3C9-4F5F-B4A3-F021EBB8F7B8}");

// The info server's parameters (0x3002090: the runtime context value, u16).
inline constexpr uint32_t kPidInfoContextValue = 0x03002090;
inline constexpr uint32_t kPidProviderEntryCount = 0x03080275;  // u32, cleared entries included
inline constexpr uint32_t kPidProviderIds = 0x03080276;         // u32 list, OP only

class InfoServer final : public ObjectBase {
 public:
  InfoServer();
  ~InfoServer();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();

  // The framework's identities and IInfoProviderRegistry; anything else
  // 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // What IInfoProviderRegistry answers (InfoProviderRegistry::Register and
  // Unregister).
  QbResult Register(IBaseInterface* provider) { return providers_.Register(provider); }
  QbResult Unregister(IBaseInterface* provider) { return providers_.Unregister(provider); }

  const InfoProviderRegistry& Providers() const { return providers_; }

 private:
  class RegistryInterface final : public OwnedInterface<IInfoProviderRegistry, InfoServer> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult Register(IBaseInterface* provider) override { return owner_.Register(provider); }
    QbResult Unregister(IBaseInterface* provider) override { return owner_.Unregister(provider); }
  };

  RegistryInterface registryInterface_{*this};
  uint16_t contextValue_ = 0;
  InfoProviderRegistry providers_;
};

}  // namespace QbIoKyr::Core
