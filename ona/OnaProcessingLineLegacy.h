// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLineLegacy".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaProcessingLineLegacy = QbMakeGuid("{1E214A28-1E7A-43BD-893F-3FC40F01A6C0}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class OnaProcessingLineLegacy final : public ObjectBase {
 public:
  OnaProcessingLineLegacy();
  ~OnaProcessingLineLegacy();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
