// The runtime class "QbIoKyr!QbIoKyr::KConverterCore::KConverter".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::KConverterCore {

inline constexpr QbGuid CLSID_KConverter = QbMakeGuid("{6062013C-3891-4684-B42A-D35750682B9C}");

// Placeholder: the mover controller core fills this class in.
class KConverter final : public ObjectBase {
 public:
  KConverter();
  ~KConverter();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::KConverterCore
