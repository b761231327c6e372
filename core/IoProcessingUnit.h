// The runtime class "QbIoKyr!QbIoKyr::Core::IoProcessingUnit".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_IoProcessingUnit = QbMakeGuid("{3947F3DB-EF45-4B43-8C7D-94F8BB3E861E}");

// Placeholder: the processing core fills this class in.
class IoProcessingUnit final : public ObjectBase {
 public:
  IoProcessingUnit();
  ~IoProcessingUnit();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
