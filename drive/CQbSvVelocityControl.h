// The runtime class "QbServolin!CQbSvVelocityControl": the drive's velocity control (place 3).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvVelocityControl = QbMakeGuid("{CCE414CE-CCCB-4126-B90C-5D2688AF5025}");

class CQbSvVelocityControl final : public QbIoKyr::ServolinModule<CQbSvVelocityControl> {
 public:
  static constexpr const char* kClassName = "CQbSvVelocityControl";
  static constexpr uint32_t kRegistrySlot = 5;
  static constexpr bool kTracesTransitions = false;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvVelocityControl() : ServolinModule(CLSID_CQbSvVelocityControl) {}
};
