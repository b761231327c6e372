// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::PartBlock".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_PartBlock = QbMakeGuid("{66627DDE-79ED-4B6A-8D11-2BBF61F90CCB}");

// Placeholder: the track model fills this class in.
class PartBlock final : public ObjectBase {
 public:
  PartBlock();
  ~PartBlock();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
