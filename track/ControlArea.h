// The runtime class "QbIoKyr!QbIoKyr::Core::ControlArea".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_ControlArea = QbMakeGuid("{142A3233-DEDF-4E68-BCE7-AA35792CB14F}");

// Placeholder: the track model fills this class in.
class ControlArea final : public ObjectBase {
 public:
  ControlArea();
  ~ControlArea();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
