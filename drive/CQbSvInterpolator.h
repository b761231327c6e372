// The runtime class "QbServolin!CQbSvInterpolator": the drive's interpolator between the NC set points and the drive cycle (place 0).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvInterpolator = QbMakeGuid("{13ED0DF8-3244-45E9-B3BA-89C339E4DFF3}");

class CQbSvInterpolator final : public QbIoKyr::ServolinModule<CQbSvInterpolator> {
 public:
  static constexpr const char* kClassName = "CQbSvInterpolator";
  static constexpr uint32_t kRegistrySlot = 3;
  static constexpr bool kTracesTransitions = false;
  static constexpr bool kHasTaskId = false;
  static constexpr bool kAnswersCyclic = false;
  static constexpr int32_t kInitialTraceLevel = 4;

  CQbSvInterpolator() : ServolinModule(CLSID_CQbSvInterpolator) {}

  // The set-value and actual-value exchange with the NC and the drive comes
  // with the interpolator's own parameters and rings; until then nothing is
  // exchanged.
  QbResult ReadDataOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
  QbResult WriteDataOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
  QbResult ExecuteOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
};
