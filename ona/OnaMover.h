// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaMover".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaMover = QbMakeGuid("{9B4B27F5-4E94-4A23-93DB-68F1C8ABB7D3}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class OnaMover final : public ObjectBase {
 public:
  OnaMover();
  ~OnaMover();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
