// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FeedForwardParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_FeedForwardParameterSet = QbMakeGuid("{7E8B155E-1E66-48E1-9D28-0607FA48FC11}");

// Placeholder: the mover controller core fills this class in.
class FeedForwardParameterSet final : public ObjectBase {
 public:
  FeedForwardParameterSet();
  ~FeedForwardParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
