// The runtime class "QbIoKyr!QbIoKyr::KyrProcessingLine".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrProcessingLine = QbMakeGuid("{F79ADEB6-2C2C-4527-8602-70FA06558F63}");

// Placeholder: the processing core fills this class in.
class KyrProcessingLine final : public ObjectBase {
 public:
  KyrProcessingLine();
  ~KyrProcessingLine();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr
