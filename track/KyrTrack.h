// The runtime class "QbIoKyr!QbIoKyr::Core::KyrTrack".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_KyrTrack = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");

// Placeholder: the track model fills this class in.
class KyrTrack final : public ObjectBase {
 public:
  KyrTrack();
  ~KyrTrack();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
