// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::LypController".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_LypController = QbMakeGuid("{84D25779-3B1F-4388-8FF9-DD7741B13FB1}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class LypController final : public ObjectBase {
 public:
  LypController();
  ~LypController();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
