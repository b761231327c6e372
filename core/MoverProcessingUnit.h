// The runtime class "QbIoKyr!QbIoKyr::Core::MoverProcessingUnit".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_MoverProcessingUnit = QbMakeGuid("{DF63BF97-2AD0-4074-80B2-6C4BF4FB988D}");

// Placeholder: the processing core fills this class in.
class MoverProcessingUnit final : public ObjectBase {
 public:
  MoverProcessingUnit();
  ~MoverProcessingUnit();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
