// The runtime class "QbServolin!CQbSvPositionControl": the drive's position control (place 2).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// Turns the position error into the velocity command: a proportional
// controller on a first-order filtered error with gains blended by the
// drive's weights, a velocity feed-forward, an in-position integrator at
// standstill and, as type 4, a standstill control that hands the loop to a
// settling element once the set velocity is near zero.
//
// Parameters and hand-overs run in the configuration context and derive
// while the cycle may run: every field they share with the cycle is a
// relaxed atomic of its own.
#pragma once

#include <cstdint>

#include "drive/ControlElements.h"
#include "drive/RelaxedValue.h"
#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvPositionControl = QbMakeGuid("{1A7898EF-F86A-4B73-8DF4-2E8199B711BA}");

namespace QbIoKyr {

inline constexpr uint32_t kPidPositionControlType = 0x05100120u;
inline constexpr uint32_t kPidPositionKp = 0x05100121u;
inline constexpr uint32_t kPidPositionKpStandstill = 0x05100122u;
inline constexpr uint32_t kPidPositionKpArea = 0x05100123u;
inline constexpr uint32_t kPidPositionKpStandstillArea = 0x05100124u;
inline constexpr uint32_t kPidPositionKpFfv = 0x05100125u;
inline constexpr uint32_t kPidPosLoopFilter = 0x05100126u;
inline constexpr uint32_t kPidPosLoopFilterArea = 0x05100127u;
inline constexpr uint32_t kPidInpositionTn = 0x0510013Au;
inline constexpr uint32_t kPidStandstillKp = 0x05100180u;
inline constexpr uint32_t kPidStandstillKd = 0x05100181u;
inline constexpr uint32_t kPidStandstillM = 0x05100182u;
inline constexpr uint32_t kPidSwitchingBoundary = 0x05100183u;

// A first-order low-pass y = b·x − a·y₁ for the corner frequency f (Hz) at
// the cycle time ts (s); f = 0 passes the input (a = 0, b = 1).
struct ErrorFilterPair {
  double A;
  double B;
};
ErrorFilterPair DesignErrorFilter(double frequency, double ts);

}  // namespace QbIoKyr

class CQbSvPositionControl final : public QbIoKyr::ServolinModule<CQbSvPositionControl> {
 public:
  static constexpr const char* kClassName = "CQbSvPositionControl";
  static constexpr uint32_t kRegistrySlot = 4;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvPositionControl() : ServolinModule(CLSID_CQbSvPositionControl) {}

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  void OnHandOver(uint32_t id);
  QbResult OnEnterOp();
  QbResult ExecuteStep(QbIoKyr::DriveDataBlock* b);

  // --- what tests look at
  uint32_t StandstillState() const { return standstillState_.Load(); }
  bool StandstillControl() const { return standstillControl_.Load() != 0; }
  bool ResetFlag() const { return resetFlag_.Load() != 0; }
  QbIoKyr::ErrorFilterPair NormalFilter() const { return {normalA_.Load(), normalB_.Load()}; }
  QbIoKyr::ErrorFilterPair AreaFilter() const { return {areaA_.Load(), areaB_.Load()}; }
  const QbIoKyr::WeightedPiElement& Pi() const { return pi_; }
  const QbIoKyr::SettlingElement& Settling() const { return settling_; }

 private:
  // Parameters as written, in id order of the table above.
  enum Field : uint32_t { Kp, KpStandstill, KpArea, KpStandstillArea, KpFfv, Filter, FilterArea, Tn,
                          SettleKp, SettleKd, SettleM, Boundary, FieldCount };

  bool InOp() const { return State() == QB_STATE_OP; }
  void Derive();
  void ResetLoop(QbIoKyr::DriveDataBlock& b);

  QbIoKyr::Relaxed<uint32_t> type_ = 0;
  QbIoKyr::Relaxed<double> values_[FieldCount] = {};

  // The active settings.
  QbIoKyr::Relaxed<uint32_t> activeType_ = 0;
  QbIoKyr::Relaxed<double> activeKpFfv_ = 0.0;
  QbIoKyr::Relaxed<double> normalA_ = 0.0, normalB_ = 1.0;
  QbIoKyr::Relaxed<double> areaA_ = 0.0, areaB_ = 1.0;
  QbIoKyr::Relaxed<double> boundary_ = 0.0;
  QbIoKyr::Relaxed<uint32_t> standstillControl_ = 0;
  QbIoKyr::Relaxed<uint32_t> standstillState_ = 0;
  QbIoKyr::Relaxed<uint32_t> resetFlag_ = 0;

  QbIoKyr::WeightedPiElement pi_;
  QbIoKyr::SettlingElement settling_;
};
