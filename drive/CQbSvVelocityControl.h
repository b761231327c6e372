// The runtime class "QbServolin!CQbSvVelocityControl": the drive's velocity control (place 3).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// Turns the velocity command into the current command: a PI law whose gains
// are blended over the drive's four weights, an optional derivative part,
// the rules that empty the integrator, and limits on velocity and current.
// Gains derive from the gain scale, the cycle time and the current limit of
// the drive's parameter record. Fields shared between the configuration
// context and the cycle are relaxed atomics of their own.
#pragma once

#include <cstdint>

#include "drive/RelaxedValue.h"
#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvVelocityControl = QbMakeGuid("{CCE414CE-CCCB-4126-B90C-5D2688AF5025}");

namespace QbIoKyr {

inline constexpr uint32_t kPidVelocityGroup = 0x05100108u;
inline constexpr uint32_t kPidVelocityControlType = 0x05100128u;
inline constexpr uint32_t kPidVelocityKp = 0x05100129u;
inline constexpr uint32_t kPidVelocityKpStandstill = 0x0510012Au;
inline constexpr uint32_t kPidVelocityKpArea = 0x0510012Bu;
inline constexpr uint32_t kPidVelocityKpAreaStandstill = 0x0510012Cu;
inline constexpr uint32_t kPidVelocityTn = 0x0510012Du;
inline constexpr uint32_t kPidVelocityTnStandstill = 0x0510012Eu;
inline constexpr uint32_t kPidVelocityTnArea = 0x0510012Fu;
inline constexpr uint32_t kPidVelocityTnAreaStandstill = 0x05100130u;
inline constexpr uint32_t kPidMaxVelocity = 0x05100131u;
inline constexpr uint32_t kPidVelocityKd = 0x0510015Cu;
inline constexpr uint32_t kPidVelocityKdStandstill = 0x0510015Du;
inline constexpr uint32_t kPidVelocityKdArea = 0x0510015Eu;
inline constexpr uint32_t kPidVelocityKdAreaStandstill = 0x0510015Fu;
inline constexpr uint32_t kPidEmptyOnMoveStart = 0x05100161u;
inline constexpr uint32_t kPidEmptyOnLimitDefault = 0x05100163u;
inline constexpr uint32_t kPidEmptyOnErrorSign = 0x05100164u;

// The telegram's current limit when it asks for no limit of its own.
inline constexpr double kDefaultTelegramCurrentLimit = 13.0;
// Status bit set when the velocity command had to be limited.
inline constexpr uint32_t kStatusVelocityLimited = 0x800;

// The group 0x5100108.
struct VelocityControlGroup {
  uint32_t Type;
  uint32_t Padding;
  double Kp, KpStandstill, KpArea, Tn, TnArea, MaxVelocity;
};
static_assert(sizeof(VelocityControlGroup) == 56);

// Gains of the four weight sets, in the order normal, standstill, area,
// area standstill.
struct VelocityGains {
  double Kp[4];
  double Ki[4];
  double Kd[4];
  double IntegratorLimit;
  double ErrorStepLimit;
};

// The gains of the parameters (type; Kp, Tn and Kd in set order) with the
// gain scale g, the cycle time n (ns) and the current limit imax.
VelocityGains DeriveVelocityGains(uint32_t type, const double kp[4], const double tn[4], const double kd[4], double g,
                                  uint32_t n, double imax);

}  // namespace QbIoKyr

class CQbSvVelocityControl final : public QbIoKyr::ServolinModule<CQbSvVelocityControl> {
 public:
  static constexpr const char* kClassName = "CQbSvVelocityControl";
  static constexpr uint32_t kRegistrySlot = 5;
  static constexpr bool kTracesTransitions = false;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvVelocityControl() : ServolinModule(CLSID_CQbSvVelocityControl) {}

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  void OnHandOver(uint32_t id);
  QbResult OnEnterOp();
  QbResult ExecuteStep(QbIoKyr::DriveDataBlock* b);

  // --- the class's own slots of the main interface (after 32)
  // 33: empty, answers 0.
  virtual QbResult Reserved33() { return QB_OK; }
  // 34: derives the gains, limits and switches from the parameters and the
  // record copy (what SAFEOP->OP, the hand-overs and a changed value in OP
  // run); configuration context. Answers 0.
  virtual QbResult DeriveGains();

  // --- what tests look at
  double Kp(int set) const { return kp_[set].Load(); }
  double Ki(int set) const { return ki_[set].Load(); }
  double Kd(int set) const { return kd_[set].Load(); }
  double IntegratorLimit() const { return integratorLimit_.Load(); }
  double ErrorStepLimit() const { return errorStepLimit_.Load(); }
  double Integrator() const { return integrator_.Load(); }

 private:
  // Parameters as written: the double ids in table order.
  enum Field : uint32_t { Kp0, Kp1, Kp2, Kp3, Tn0, Tn1, Tn2, Tn3, MaxVel, Kd0, Kd1, Kd2, Kd3, FieldCount };

  bool InOp() const { return State() == QB_STATE_OP; }
  QbResult CheckDouble(int field, double value);
  void Derive();

  QbIoKyr::Relaxed<uint32_t> type_ = 0;
  QbIoKyr::Relaxed<double> values_[FieldCount] = {};
  QbIoKyr::Relaxed<uint32_t> switches_[3] = {0, 0, 0};
  QbIoKyr::Relaxed<uint32_t> resetFlag_ = 0;

  // Derived.
  QbIoKyr::Relaxed<uint32_t> activeSwitches_[3] = {0, 0, 0};
  QbIoKyr::Relaxed<uint32_t> derivativeOn_ = 0;
  QbIoKyr::Relaxed<double> kp_[4] = {}, ki_[4] = {}, kd_[4] = {};
  QbIoKyr::Relaxed<double> integratorLimit_ = 0.0, errorStepLimit_ = 0.0;
  QbIoKyr::Relaxed<double> velocityLimit_ = 0.0, currentLimit_ = 0.0;
  QbIoKyr::Relaxed<double> integrator_ = 0.0;
};
