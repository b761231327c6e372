// The runtime class "QbServolin!CQbSvTuningAssist".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbSvTuningAssist = QbMakeGuid("{32A62D3B-9C78-4CFC-8DE5-A2AB37595D8D}");

// Placeholder: the software drive module fills this class in.
class CQbSvTuningAssist final : public QbIoKyr::ObjectBase {
 public:
  CQbSvTuningAssist();
  ~CQbSvTuningAssist();
  void Destroy(uint32_t flags) override;
};
