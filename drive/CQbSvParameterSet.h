// The runtime class "QbServolin!CQbSvParameterSet".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvParameterSet = QbMakeGuid("{DE76A257-37DA-4FAC-AB95-04C8A92873CB}");

// Placeholder: the software drive module fills this class in.
class CQbSvParameterSet final : public QbIoKyr::ObjectBase {
 public:
  CQbSvParameterSet();
  ~CQbSvParameterSet();
  void Destroy(uint32_t flags) override;
};
