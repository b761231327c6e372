// The runtime class "QbIoKyr!QbIoKyr::Core::StationInfo".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_StationInfo = QbMakeGuid("{21393816-31C8-4469-A831-2CFE338CA04E}");

// Placeholder: the track model fills this class in.
class StationInfo final : public ObjectBase {
 public:
  StationInfo();
  ~StationInfo();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
