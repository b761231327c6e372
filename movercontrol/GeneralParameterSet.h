// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::GeneralParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_GeneralParameterSet = QbMakeGuid("{98BEC76D-D436-4208-9F8B-486BE57865BD}");

// Placeholder: the mover controller core fills this class in.
class GeneralParameterSet final : public ObjectBase {
 public:
  GeneralParameterSet();
  ~GeneralParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
