// The runtime class "QbServolin!CQbSvEncoder".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvEncoder = QbMakeGuid("{8D695A14-7DB9-4D35-A64A-30D334B5E2D3}");

// Placeholder: the software drive module fills this class in.
class CQbSvEncoder final : public QbIoKyr::ObjectBase {
 public:
  CQbSvEncoder();
  ~CQbSvEncoder();
  void Destroy(uint32_t flags) override;
};
