// The runtime class "QbServolin!CQbSvInterpolator".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvInterpolator = QbMakeGuid("{13ED0DF8-3244-45E9-B3BA-89C339E4DFF3}");

// Placeholder: the software drive module fills this class in.
class CQbSvInterpolator final : public QbIoKyr::ObjectBase {
 public:
  CQbSvInterpolator();
  ~CQbSvInterpolator();
  void Destroy(uint32_t flags) override;
};
