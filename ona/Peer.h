// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::Peer".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_Peer = QbMakeGuid("{32F3C497-9139-439A-8275-151D1815FD59}");

// Placeholder: the newer module generation and its LYP communication fills this class in.
class Peer final : public ObjectBase {
 public:
  Peer();
  ~Peer();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
