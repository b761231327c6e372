// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::VelocityControllerParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_VelocityControllerParameterSet =
    QbMakeGuid("{E9D8B517-6857-41D8-A4A3-60C89603D74A}");

// Placeholder: the mover controller core fills this class in.
class VelocityControllerParameterSet final : public ObjectBase {
 public:
  VelocityControllerParameterSet();
  ~VelocityControllerParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
