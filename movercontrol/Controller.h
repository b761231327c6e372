// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_Controller = QbMakeGuid("{168BD96C-155E-4474-9DAD-83ECB801D40D}");

// Placeholder: the mover controller core fills this class in.
class Controller final : public ObjectBase {
 public:
  Controller();
  ~Controller();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
