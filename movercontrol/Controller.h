// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"
#include "track/MoverControllerInterface.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_Controller = QbMakeGuid("{168BD96C-155E-4474-9DAD-83ECB801D40D}");

// Placeholder: the mover controller core fills this class in. So far a
// controller answers IMoverController, so that a mover configured with it
// finds it and attaches itself; it keeps nothing of the mover and has no
// event code.
class Controller final : public ObjectBase, public MoverControllerInterface {
 public:
  Controller();
  ~Controller();
  void Destroy(uint32_t flags) override;

  // The primary interface and IMoverController; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // --- MoverControllerInterface
  QbResult AttachMover(IMover* mover, uint32_t value) override;
  uint16_t GetEventCode() override;

 private:
  class MoverControllerImpl final : public OwnedInterface<IMoverController, Controller> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(MoverControllerInterface** out) override;
  };

  MoverControllerImpl moverController_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
