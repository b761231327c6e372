// The runtime class "QbServolin!CQbSvFeedForward": the drive's feed-forward (place 5).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvFeedForward = QbMakeGuid("{68AA515C-6BA6-4D3E-86A0-1A3EB553CF37}");

class CQbSvFeedForward final : public QbIoKyr::ServolinModule<CQbSvFeedForward> {
 public:
  static constexpr const char* kClassName = "CQbSvFeedForward";
  static constexpr uint32_t kRegistrySlot = 8;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvFeedForward() : ServolinModule(CLSID_CQbSvFeedForward) {}
};
