// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom", the
// force-pulse identification object. Its C++ name differs from the factory
// name because MoverControllerCore::QbCom is the namespace of the other
// controller classes.
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore {

inline constexpr QbGuid CLSID_ForcePulseIdentification = QbMakeGuid("{1522C133-64A8-4559-A6A5-DFE986444982}");

// Placeholder: the mover controller core fills this class in.
class ForcePulseIdentification final : public ObjectBase {
 public:
  ForcePulseIdentification();
  ~ForcePulseIdentification();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore
