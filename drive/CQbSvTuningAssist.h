// The runtime class "QbServolin!CQbSvTuningAssist": the drive's tuning assistant (place 6).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvTuningAssist = QbMakeGuid("{32A62D3B-9C78-4CFC-8DE5-A2AB37595D8D}");

class CQbSvTuningAssist final : public QbIoKyr::ServolinModule<CQbSvTuningAssist> {
 public:
  static constexpr const char* kClassName = "CQbSvTuningAssist";
  static constexpr uint32_t kRegistrySlot = 9;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvTuningAssist() : ServolinModule(CLSID_CQbSvTuningAssist) {}
};
