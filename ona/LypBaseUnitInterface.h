// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::LypBaseUnitInterface".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_LypBaseUnitInterface = QbMakeGuid("{80D6DF92-7251-471B-9FEB-3B65F93AEB84}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class LypBaseUnitInterface final : public ObjectBase {
 public:
  LypBaseUnitInterface();
  ~LypBaseUnitInterface();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
