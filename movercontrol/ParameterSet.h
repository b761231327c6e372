// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ParameterSet = QbMakeGuid("{B055B40D-DEC1-4D72-961C-D151E31A9BA5}");

// Placeholder: the mover controller core fills this class in.
class ParameterSet final : public ObjectBase {
 public:
  ParameterSet();
  ~ParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
