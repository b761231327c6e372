// The runtime class "QbIoKyr!QbIoKyr::Core::Mover".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Mover = QbMakeGuid("{0DA6877C-6A68-48EE-8003-C0A2209CEB78}");

// Placeholder: the track model fills this class in.
class Mover final : public ObjectBase {
 public:
  Mover();
  ~Mover();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
