// The runtime class "QbServolin!CQbSvVelocityControl".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvVelocityControl = QbMakeGuid("{CCE414CE-CCCB-4126-B90C-5D2688AF5025}");

// Placeholder: the software drive module fills this class in.
class CQbSvVelocityControl final : public QbIoKyr::ObjectBase {
 public:
  CQbSvVelocityControl();
  ~CQbSvVelocityControl();
  void Destroy(uint32_t flags) override;
};
