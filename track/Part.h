// The runtime class "QbIoKyr!QbIoKyr::Core::Part".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Part = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");

// Placeholder: the track model fills this class in.
class Part final : public ObjectBase {
 public:
  Part();
  ~Part();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
