// The runtime class "QbServolin!CQbSvEncoder": the drive's encoder evaluation (place 1).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvEncoder = QbMakeGuid("{8D695A14-7DB9-4D35-A64A-30D334B5E2D3}");

class CQbSvEncoder final : public QbIoKyr::ServolinModule<CQbSvEncoder> {
 public:
  static constexpr const char* kClassName = "CQbSvEncoder";
  static constexpr uint32_t kRegistrySlot = 6;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvEncoder() : ServolinModule(CLSID_CQbSvEncoder) {}
};
