// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaMoverLegacy".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaMoverLegacy = QbMakeGuid("{520E1322-F200-4A2E-8453-01166D0316C3}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class OnaMoverLegacy final : public ObjectBase {
 public:
  OnaMoverLegacy();
  ~OnaMoverLegacy();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
