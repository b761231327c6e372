// The runtime class "QbServolin!CQbSvFeedForward".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvFeedForward = QbMakeGuid("{68AA515C-6BA6-4D3E-86A0-1A3EB553CF37}");

// Placeholder: the software drive module fills this class in.
class CQbSvFeedForward final : public QbIoKyr::ObjectBase {
 public:
  CQbSvFeedForward();
  ~CQbSvFeedForward();
  void Destroy(uint32_t flags) override;
};
