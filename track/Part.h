// The runtime class "QbIoKyr!QbIoKyr::Core::Part": a part, one ordered
// chain of motor modules that a track places after its other parts.
//
// So far the part keeps the modules that register with it (through IPart,
// reference-counted, in registration order), registers itself with its
// processing unit in INIT->PREOP and answers the processing core's view of
// a part (PartInterface) and its module count and module ids, keeps the
// control areas configured under it and finds the one at a position, and
// keeps the part block it has been resolved into (PartBlockMember). The
// part's length, extensions, module sorting and order check, state and reset
// come with the rest of the track model.
#pragma once

#include <cstdint>

#include "core/ProcessingUnitInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"
#include "track/PartBlock.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr {
struct StateCounter8;
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Part = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");

// The part's parameters.
inline constexpr uint32_t kPidPartModuleCount = 0x03080207;      // u32, read only
inline constexpr uint32_t kPidPartModuleObjectIds = 0x03080208;  // u32 list, read in OP only
inline constexpr uint32_t kPidPartOriginTransform = 0x03080260;  // 12 bytes

class Part final : public ObjectBase, public IPart, public PartInterface, public QbCom::PartBlockMember {
 public:
  Part();
  ~Part();
  void Destroy(uint32_t flags) override;

  // The view the module file installs for IMotorModule::GetPart's answers.
  static PartInterface* ViewOf(Part* part) { return part; }

  // --- the reference operations, shared by both interfaces
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The primary interface and IPart; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- IPart
  QbResult GetObject(PartInterface** out) override;
  // The module of list entry `index`, with a reference added; an entry
  // whose module was removed answers null.
  QbResult GetModule(uint32_t index, IModuleHandle** out) override;
  // The number of list entries, removed modules' entries included.
  QbResult GetModuleCount(uint32_t* out) override;
  // The first area, in registration order, whose stretch contains the
  // position, with a reference added; 1 and null when none does,
  // 0x98110712 when an area could not be examined.
  QbResult FindControlArea(double position, IControlArea** out) override;
  QbResult AddControlArea(IControlArea* area) override;
  // Appends the module with a reference of its own; a module already
  // listed is not listed twice.
  QbResult AddModule(IModuleHandle* module) override;
  // Releases the first entry of the area or module (by identity) and
  // leaves the entry empty, so later entries keep their index; 0x9811070C
  // when it is not listed.
  QbResult RemoveControlArea(IControlArea* area) override;
  QbResult RemoveModule(IModuleHandle* module) override;

  // --- PartInterface
  uint32_t GetPartId() override { return ObjectId(); }
  // The part is filed under its object id only.
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t number) override { globalNumber_ = number; }
  uint32_t GetGlobalNumber() override { return globalNumber_; }
  void BindRecord(PartRecord* record) override;
  // The unit's logger while the part is registered with it, null after.
  void SetMessageLogger(ObjectLogger* logger) override { messageLogger_ = logger; }
  // Through the unit's registry the part reaches its configuration.
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  // The I/O processing units hand the part their state records at
  // start-up; written in the configuration context only.
  void AddStateSource(StateCounter8* record) override;
  const SdkVector<StateCounter8*>& StateSources() const { return stateSources_; }
  // The part's extensions come with the rest of the track model; until then
  // a part has no room before or behind its modules.
  float GetStartGap() override { return 0.0f; }
  float GetEndGap() override { return 0.0f; }
  // The module list by order key, ascending, in a stable order; entries of
  // removed modules go last.
  void SortModules() override;
  // True when the listed modules' order keys follow each other without a gap.
  bool CheckModuleOrder() override;
  // The part's reset request and its state from the state records belong to
  // the rest of the track model; until then neither changes anything.
  void StepResetRequest() override {}
  void UpdateState() override {}

  // --- PartBlockMember: the block the part was resolved into, null until then.
  QbCom::PartBlock* GetPartBlock() override { return partBlock_; }
  void SetPartBlock(QbCom::PartBlock* block) override { partBlock_ = block; }

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  ObjectLogger* OwnLogger() { return ownLogging_.logger.Get(); }
  // The unit's logger once the unit has handed it over, else the part's own.
  ObjectLogger* MessageLogger() { return messageLogger_ ? messageLogger_ : OwnLogger(); }
  ObjectRegistry* Registry() const { return registry_; }

 private:
  QbResult ReadModuleObjectIds(uint32_t& size, void* data);
  uint8_t* OriginTransform();
  // The order key of a list entry; entries without a module sort last.
  static uint64_t OrderKeyOf(const InterfaceEntry<IModuleHandle>& entry);
  // The list index of the entry of that object, or the list size.
  template <typename I>
  static uint64_t FindEntry(InterfaceList<I>& list, I* object);

  InterfaceEntry<ProcessingUnitRegistration> parent_;
  InterfaceList<IModuleHandle> modules_;
  InterfaceList<IControlArea> controlAreas_;
  ObjectLoggerMembers ownLogging_;
  ObjectLogger* messageLogger_ = nullptr;
  ObjectRegistry* registry_ = nullptr;
  uint32_t globalNumber_ = 0;
  uint8_t originTransform_[12] = {};
  // Once bound, the part keeps its 12-byte parameter in the unit's record.
  PartRecord* record_ = nullptr;
  QbCom::PartBlock* partBlock_ = nullptr;
  SdkVector<StateCounter8*> stateSources_;
};

}  // namespace QbIoKyr::Core
