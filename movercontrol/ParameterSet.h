// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet":
// the parameter-set container. It bundles one member set of each single kind
// (general, encoder, position, velocity, feed-forward) and one or more filter
// sets into the unit a mover uses at a time; the controller manager gives it
// a parameter-set index, and it fills the records of that index in every
// controller group.
//
// Members find it from their side (their parent id is the container, they
// register in their own INIT->PREOP) or it finds them by the ids of its
// parameters (ResolveMemberSets, at the manager's start). It holds one
// reference on every registered member until PREOP->INIT forgets them, so a
// member the runtime releases meanwhile cannot leave it calling freed memory.
//
// Everything here runs in the configuration context.
#pragma once

#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "movercontrol/ControllerInterfaces.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ParameterSet = QbMakeGuid("{B055B40D-DEC1-4D72-961C-D151E31A9BA5}");

inline constexpr uint32_t kPidGeneralSetId = 0x3080412;
inline constexpr uint32_t kPidEncoderSetId = 0x3080413;
inline constexpr uint32_t kPidPositionSetId = 0x3080414;
inline constexpr uint32_t kPidVelocitySetId = 0x3080415;
inline constexpr uint32_t kPidFilterSetIds = 0x3080416;
inline constexpr uint32_t kPidFeedForwardSetId = 0x3080417;
inline constexpr uint32_t kPidFilterSetCount = 0x3080418;

class ControllerManager;

class ParameterSet final : public ObjectBase, public IParameterSet {
 public:
  ParameterSet();
  ~ParameterSet();
  void Destroy(uint32_t flags) override;

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The three runtime ids and IParameterSet; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // --- IParameterSet
  QbResult GetObject(ParameterSet** out) override;
  QbResult RegisterFeedForwardParameterSet(IFeedForwardParameterSet* set) override;
  QbResult AddFilterParameterSet(IFilterParameterSet* set) override;
  QbResult RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) override;
  QbResult RegisterPositionControllerParameterSet(IPositionControllerParameterSet* set) override;
  QbResult RegisterEncoderParameterSet(IEncoderParameterSet* set) override;
  QbResult RegisterGeneralParameterSet(IGeneralParameterSet* set) override;
  // The unregistrations do nothing: PREOP->INIT forgets every member.
  QbResult UnregisterFeedForwardParameterSet(IFeedForwardParameterSet* set) override;
  QbResult RemoveFilterParameterSet(IFilterParameterSet* set) override;
  QbResult UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) override;
  QbResult UnregisterPositionControllerParameterSet(IPositionControllerParameterSet* set) override;
  QbResult UnregisterEncoderParameterSet(IEncoderParameterSet* set) override;
  QbResult UnregisterGeneralParameterSet(IGeneralParameterSet* set) override;

  // The filter id list: its length is fixed by the first assignment of at
  // least 4 bytes; a size not a multiple of 4, or another length, 0x98110705.
  QbResult AssignIdList(uint32_t size, const void* data);
  // Registers the members named by id that have not registered themselves;
  // 9046 and 0x80004003 for the first kind left without member.
  QbResult ResolveMemberSets();
  // Fills the records at the container's indices in every group of the
  // manager from the members' current values.
  void ApplyToGroups();

  uint16_t ParameterSetIndex() const { return parameterSetIndex_; }
  uint16_t FirstFilterRecordIndex() const { return firstFilterRecordIndex_; }
  void SetIndices(uint16_t parameterSetIndex, uint16_t firstFilterRecordIndex) {
    parameterSetIndex_ = parameterSetIndex;
    firstFilterRecordIndex_ = firstFilterRecordIndex;
  }

  GeneralParameterSet* General() const { return general_; }
  EncoderParameterSet* Encoder() const { return encoder_; }
  PositionControllerParameterSet* Position() const { return position_; }
  VelocityControllerParameterSet* Velocity() const { return velocity_; }
  FeedForwardParameterSet* FeedForward() const { return feedForward_; }
  const SdkVector<FilterParameterSet*>& Filters() const { return filters_; }

 private:
  template <typename Set, typename Kind>
  QbResult RegisterSingle(Set*& slot, uint32_t& id, Kind* kind);
  template <typename Set, typename Kind>
  QbResult ResolveSingle(Set*& slot, uint32_t id, const QbGuid& kindId, const char* text,
                         QbResult (ParameterSet::*registration)(Kind*));
  void ForgetMembers();
  void DropManager();

  // Member ids (parameters; a registration overwrites its kind's id).
  uint32_t generalId_ = 0;
  uint32_t encoderId_ = 0;
  uint32_t positionId_ = 0;
  uint32_t velocityId_ = 0;
  uint32_t feedForwardId_ = 0;
  SdkVector<uint32_t> filterIdList_;  // 0x3080416; length fixed by the first assignment
  bool filterIdListAssigned_ = false;
  SdkVector<uint32_t> registeredFilterIds_;
  SdkVector<FilterParameterSet*> filters_;  // one reference each
  // One reference each, until PREOP->INIT.
  GeneralParameterSet* general_ = nullptr;
  EncoderParameterSet* encoder_ = nullptr;
  PositionControllerParameterSet* position_ = nullptr;
  VelocityControllerParameterSet* velocity_ = nullptr;
  FeedForwardParameterSet* feedForward_ = nullptr;
  ControllerManager* manager_ = nullptr;
  SharedPtr<ObjectLogger> logger_;
  uint16_t parameterSetIndex_ = 0;
  uint16_t firstFilterRecordIndex_ = 0;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
