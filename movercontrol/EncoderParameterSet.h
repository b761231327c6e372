// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::EncoderParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_EncoderParameterSet = QbMakeGuid("{2A657C12-787C-40C0-8E6C-D68FB6D58760}");

// Placeholder: the mover controller core fills this class in.
class EncoderParameterSet final : public ObjectBase {
 public:
  EncoderParameterSet();
  ~EncoderParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
