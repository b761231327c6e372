// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"
#include "movercontrol/ControllerInterfaces.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ParameterSet = QbMakeGuid("{B055B40D-DEC1-4D72-961C-D151E31A9BA5}");

// Placeholder: the mover controller core fills this class in. So far the
// container answers IParameterSet with its object, so that the control
// areas that name it resolve; its member operations answer 0x80004001.
class ParameterSet final : public ObjectBase, public IParameterSet {
 public:
  ParameterSet();
  ~ParameterSet();
  void Destroy(uint32_t flags) override;

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The framework's identities and IParameterSet; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // --- IParameterSet
  QbResult GetObject(ParameterSet** out) override;
  QbResult RegisterFeedForwardParameterSet(IFeedForwardParameterSet* set) override;
  QbResult AddFilterParameterSet(IFilterParameterSet* set) override;
  QbResult RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) override;
  QbResult RegisterPositionControllerParameterSet(IPositionControllerParameterSet* set) override;
  QbResult RegisterEncoderParameterSet(IEncoderParameterSet* set) override;
  QbResult RegisterGeneralParameterSet(IGeneralParameterSet* set) override;
  QbResult UnregisterFeedForwardParameterSet(IFeedForwardParameterSet* set) override;
  QbResult RemoveFilterParameterSet(IFilterParameterSet* set) override;
  QbResult UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) override;
  QbResult UnregisterPositionControllerParameterSet(IPositionControllerParameterSet* set) override;
  QbResult UnregisterEncoderParameterSet(IEncoderParameterSet* set) override;
  QbResult UnregisterGeneralParameterSet(IGeneralParameterSet* set) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
