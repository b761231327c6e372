// The runtime class "QbServolin!CQbSvFilter".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvFilter = QbMakeGuid("{3B51FB30-AC26-40E9-AFB9-E5ADED4491AC}");

// Placeholder: the software drive module fills this class in.
class CQbSvFilter final : public QbIoKyr::ObjectBase {
 public:
  CQbSvFilter();
  ~CQbSvFilter();
  void Destroy(uint32_t flags) override;
};
