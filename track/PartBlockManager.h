// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::PartBlockManager": the one
// object that knows all part blocks. Blocks register with it in their
// INIT->PREOP; in its PREOP->SAFEOP it collects the parts of every
// processing unit and lets each registered block resolve its parts against
// them, after which tools read the block and part id lists.
//
// Nothing runs in the cycle; no lock is taken.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/SdkVector.h"
#include "track/InfoProviderRegistry.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_PartBlockManager = QbMakeGuid("{2D652D89-A751-4A5D-8427-61242B9C1414}");

// The manager's parameters (0x3002090 as the block's).
inline constexpr uint32_t kPidPartBlockEntryCount = 0x03080309;  // u32, cleared entries included
inline constexpr uint32_t kPidPartBlockIds = 0x0308030A;         // u32 list, once the parts are resolved
inline constexpr uint32_t kPidLayoutRecords = 0x0308030E;        // 24-byte records
inline constexpr uint32_t kPidCollectedPartCount = 0x03080203;   // u32
inline constexpr uint32_t kPidCollectedPartIds = 0x03080224;     // u32 list, once the parts are resolved

// The one id that the manager's enumeration yields.
inline constexpr uint32_t kEnumeratedId = 0x03081001;

// Written by tools and answered as it came.
struct LayoutRecord {
  uint8_t bytes[24];
};
static_assert(sizeof(LayoutRecord) == 24);

class PartBlockManager final : public ObjectBase {
 public:
  PartBlockManager();
  ~PartBlockManager();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();

  // The framework's identities, IPartBlockRegistry and IIdEnumerator;
  // anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // What IPartBlockRegistry answers (InfoProviderRegistry::Register and
  // Unregister).
  QbResult Register(IBaseInterface* provider) { return blocks_.Register(provider); }
  QbResult Unregister(IBaseInterface* provider) { return blocks_.Unregister(provider); }

  // What IIdEnumerator answers: a cookie of 0 yields kEnumeratedId and
  // becomes 1; any other cookie answers 1.
  QbResult EnumerateIds(uint32_t* cookie, uint32_t* id);

  // Collects the parts anew and resolves every registered block; the first
  // block that fails ends the transition.
  QbResult SetObjStatePS(const void* initList) override;

  bool PartsResolved() const { return partsResolved_ != 0; }
  // The object ids of the parts collected at the last PREOP->SAFEOP.
  const SdkVector<uint32_t>& PartIds() const { return partIds_; }
  const InfoProviderRegistry& Blocks() const { return blocks_; }

 private:
  class RegistryInterface final : public OwnedInterface<IPartBlockRegistry, PartBlockManager> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult Register(IBaseInterface* provider) override { return owner_.Register(provider); }
    QbResult Unregister(IBaseInterface* provider) override { return owner_.Unregister(provider); }
  };
  class EnumeratorInterface final : public OwnedInterface<IIdEnumerator, PartBlockManager> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult EnumerateIds(uint32_t* cookie, uint32_t* id) override { return owner_.EnumerateIds(cookie, id); }
  };

  void CollectParts(SdkVector<PartInterface*>& parts);
  QbResult ResolveBlocks(const SdkVector<PartInterface*>& parts);
  QbResult ReadPartIds(uint32_t& size, void* data) const;
  QbResult WriteLayoutRecords(uint32_t size, const void* data);

  RegistryInterface registryInterface_{*this};
  EnumeratorInterface enumeratorInterface_{*this};
  uint16_t contextValue_ = 0;
  uint8_t partsResolved_ = 0;
  InfoProviderRegistry blocks_;
  // Only the ids are kept: a part may be destroyed while the manager stays
  // in SAFEOP or OP, and the list read must not reach it.
  SdkVector<uint32_t> partIds_;
  SdkVector<LayoutRecord> layoutRecords_;
};

}  // namespace QbIoKyr::Core::QbCom
