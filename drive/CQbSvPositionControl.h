// The runtime class "QbServolin!CQbSvPositionControl": the drive's position control (place 2).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvPositionControl = QbMakeGuid("{1A7898EF-F86A-4B73-8DF4-2E8199B711BA}");

class CQbSvPositionControl final : public QbIoKyr::ServolinModule<CQbSvPositionControl> {
 public:
  static constexpr const char* kClassName = "CQbSvPositionControl";
  static constexpr uint32_t kRegistrySlot = 4;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvPositionControl() : ServolinModule(CLSID_CQbSvPositionControl) {}
};
