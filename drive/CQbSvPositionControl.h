// The runtime class "QbServolin!CQbSvPositionControl".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvPositionControl = QbMakeGuid("{1A7898EF-F86A-4B73-8DF4-2E8199B711BA}");

// Placeholder: the software drive module fills this class in.
class CQbSvPositionControl final : public QbIoKyr::ObjectBase {
 public:
  CQbSvPositionControl();
  ~CQbSvPositionControl();
  void Destroy(uint32_t flags) override;
};
