// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::PositionControllerParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_PositionControllerParameterSet =
    QbMakeGuid("{57584E44-D085-4D23-86E4-3BE2859F4EC5}");

// Placeholder: the mover controller core fills this class in.
class PositionControllerParameterSet final : public ObjectBase {
 public:
  PositionControllerParameterSet();
  ~PositionControllerParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
