// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLine".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaProcessingLine = QbMakeGuid("{B9E4770F-897A-494D-9B93-5C7A4422EE85}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class OnaProcessingLine final : public ObjectBase {
 public:
  OnaProcessingLine();
  ~OnaProcessingLine();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
