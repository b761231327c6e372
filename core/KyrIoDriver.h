// The runtime class "QbIoKyr!QbIoKyr::KyrIoDriver": the object the runtime
// creates first for a transport system. It has no motion logic of its own.
// Its INIT->PREOP builds the top of the object tree through the object
// server's creator (the processing unit "%s_ProcessingUnit", the default
// part "%s_DefaultPart" and the default track "%s_DefaultTrack", %s being
// the driver's name), chooses the message sink and hands the resulting
// logger to the unit; its later transitions move the three children with
// its own state. Modules whose configured parent is the driver land in the
// default part, movers in the processing unit. Parameters of the older
// driver generation are translated to the unit's ids (CompatibilityPidMap).
//
// Everything runs in the configuration context; the driver takes no part in
// the cycle and takes no lock.
#pragma once

#include <cstdint>

#include "core/IoDriverInterfaces.h"
#include "core/KyrConfigBlock.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/SharedValueTable.h"
#include "framework/io/FileAccessObject.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/OrderedMap.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");

// The old parameter ids of the driver generation before this one, each with
// the processing unit's id that now carries its meaning. 27 ids keep their
// number; 0x20, 0x201, 0x205, 0x208 and 0x202 to 0x204 are renumbered.
class CompatibilityPidMap {
 public:
  static constexpr uint32_t kEntryCount = 34;

  // Fills the 34 entries; without memory the runtime exception.
  void Build();
  // True with the unit's id in mapped when the old id is listed.
  bool Find(uint32_t oldPid, uint32_t& mapped) const;
  uint64_t Count() const { return map_.Count(); }

 private:
  OrderedMap<uint32_t, uint32_t> map_;
};

class KyrIoDriver final : public DataAreaObjectBase,
                          public IoDriverRegistration,
                          public IRuntimeNotificationSink,
                          public ProcessingUnitEntry {
 public:
  static constexpr uint32_t kLegacyTeachingCount = 20;

  KyrIoDriver();
  ~KyrIoDriver();
  // Slot 14 of the primary interface and slot 0 of ProcessingUnitEntry.
  void Destroy(uint32_t flags) override;

  // --- the reference operations, shared by every interface of the driver
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The primary interface, IAdiImage, IParameterPointer,
  // IoDriverRegistration and IRuntimeNotificationSink; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // The driver's data areas are its processing unit's.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // --- IoDriverRegistration (the driver's own OP lock in slots 16 and 17)
  QbResult Reserved3() override { return QB_E_POINTER; }
  QbResult Reserved4(void*, void*, void* third) override { return third ? QB_OK : QB_E_POINTER; }
  QbResult Reserved5() override { return QB_OK; }
  // No entry is ever added: every index answers 0x98110721.
  QbResult GetRegisteredEntry(uint32_t index, IBaseInterface** out) override;
  QbResult Reserved7() override { return QB_OK; }
  QbResult Reserved8() override { return QB_OK; }
  QbResult RegisterMover(IMover* mover) override;
  QbResult RegisterModule(IModuleHandle* module) override;
  QbResult UnregisterMover(IMover* mover) override;
  QbResult UnregisterModule(IModuleHandle* module) override;
  QbResult Reserved13() override { return QB_OK; }
  QbResult Reserved14() override { return QB_OK; }
  QbResult Reserved15() override { return QB_OK; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }
  QbResult Reserved18() override { return QB_DEV_INVALIDVALUE; }
  QbResult Reserved19() override { return QB_DEV_INVALIDVALUE; }
  QbResult Reserved20() override { return QB_OK; }

  // --- IRuntimeNotificationSink: every notification is accepted and changes nothing.
  QbResult OnRuntimeNotification(uint32_t, void*) override { return QB_OK; }

  // --- ProcessingUnitEntry: the driver's own configuration and logger.
  KyrConfigBlock* GetConfig() override { return &config_; }
  bool IsDriverOwned() override { return false; }
  ObjectLogger* GetLogger() override { return messages_.logger.Get(); }
  const char* GetName() override { return GetNamePointer(); }
  uint32_t GetObjectId() override { return ObjectId(); }
  using DataAreaObjectBase::GetObjectId;

  // The sink selection of INIT->PREOP, by the configuration's MessageSinkKind.
  void SelectMessageSink();

  const CompatibilityPidMap& CompatibilityMap() const { return compatibilityMap_; }
  ProcessingUnitEntry* Entry() { return this; }

 private:
  // Children: created in INIT and moved to PREOP by INIT->PREOP.
  QbResult CreateUnit();
  void HandLoggerToUnit();
  QbResult CreatePart();
  QbResult CreateTrack();
  QbResult ConfigureTrack();
  // Takes every child still held to INIT (track, part, unit) and lets go
  // of it, so that nothing the driver made stays registered behind it.
  void ReleaseChildren();
  // The first failure of moving unit, part and track (in this order) up to
  // state; the later children are not moved after a failure.
  QbResult MoveChildrenUp(uint32_t state);
  // Track, part and unit down to state; refusals are not examined.
  void MoveChildrenDown(uint32_t state);
  // The unit's own entry in the module-wide registry, or null.
  ProcessingUnitEntry* FindUnitEntry() const;

  // Parameter access.
  QbResult OwnWriteResult() const;
  QbResult OwnReadResult() const;
  QbResult ForwardWrite(uint32_t pid, uint32_t mappedPid, uint32_t size, const void* data);
  QbResult WriteLegacyTeachingList(uint32_t size, const void* data);
  QbResult WriteMessageSinkKind(uint32_t size, const void* data);
  QbResult WriteLegacySwitch(uint8_t& value, uint32_t size, const void* data);
  QbResult IgnoreWrite(uint32_t pid);
  QbResult ReadOwn(uint32_t pid, uint32_t& size, void* data, bool& handled);
  QbResult ReadWidenedByte(IComponentObject* source, uint32_t sourcePid, uint32_t& size, void* data);
  QbResult ReadExactU32(IComponentObject* source, uint32_t sourcePid, uint32_t& size, void* data);
  QbResult ReadMoverPositions(uint32_t& size, void* data);
  void TraceRefusedWrite(QbResult result, uint32_t pid, uint32_t mappedPid);

  CompatibilityPidMap compatibilityMap_;
  InterfaceList<IBaseInterface> entries_;
  InterfaceEntry<ProcessingUnitRegistration> unitRegistration_;
  InterfaceEntry<IComponentObject> unitObject_;
  InterfaceEntry<IPart> part_;
  InterfaceEntry<IComponentObject> partObject_;
  InterfaceEntry<ITrack> track_;
  InterfaceEntry<IComponentObject> trackObject_;
  MessageSinkMembers messages_;
  int32_t legacyTeaching_[kLegacyTeachingCount] = {};
  FileAccessObject fileAccess_;
  KyrConfigBlock config_;
  SharedPtr<SharedValueTable> sharedValues_;
  ParameterPointerAdapter<KyrIoDriver> parameterPointer_{*this};
  AdiImageAdapter<KyrIoDriver> adiImage_{*this};
  uint32_t unitId_ = 0;
  uint32_t partId_ = 0;
  uint32_t trackId_ = 0;
};

}  // namespace QbIoKyr
