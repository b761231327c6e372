// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaPart".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaPart = QbMakeGuid("{46246B03-1D83-42F3-841A-5A74A94B96C2}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class OnaPart final : public ObjectBase {
 public:
  OnaPart();
  ~OnaPart();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
