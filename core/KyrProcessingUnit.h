// The runtime class "QbIoKyr!QbIoKyr::KyrProcessingUnit".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrProcessingUnit = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");

// Placeholder: the processing core fills this class in.
class KyrProcessingUnit final : public ObjectBase {
 public:
  KyrProcessingUnit();
  ~KyrProcessingUnit();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr
