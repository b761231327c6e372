/*
 * Controls the velocity with proportional, integral and derivative parts, blended from four gain
 * sets by weights in the drive data block. Parameter writes are checked and stored in values_ and
 * switches_; Derive turns them, with the limits and cycle time of record_, into the gains the
 * cycle uses. It runs on entering OP, on hand-overs and on changed values in OP, and it clears the
 * integrator each time. ExecuteStep then limits the command, integrates the error, decides whether
 * to empty the integrator and writes the limited current command.
 */
#include "drive/CQbSvVelocityControl.h"

#include <cmath>
#include <iterator>

using namespace QbIoKyr;

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr uint32_t kEventIntegerRange = 5001;
constexpr uint32_t kEventFloatRange = 5003;
constexpr uint32_t kEventLowerBound = 5004;
constexpr double kWeightFull = 0.9999;
constexpr double kMoveVelocity = 0.01;
constexpr double kDerivativeLimit = 1.0;
constexpr uint32_t kControlWordErrorReset = 0x80;

// Event also picks the argument types in CheckDouble. The integer event casts High to uint32_t,
// which suits 2 and 10 but would turn 0.25 into 0, so fractional bounds need the float event.
struct DoubleParameter {
  uint32_t Pid;
  const char* Name;
  double High;  // the low bound is 0; MaxVelocity has none above
  uint32_t Event;
};

// In the order of CQbSvVelocityControl::Field.
constexpr DoubleParameter kDoubles[] = {
    {kPidVelocityKp, "VelocityControl Kp", 2, kEventIntegerRange},
    {kPidVelocityKpStandstill, "VelocityControl Kp_standstill", 2, kEventIntegerRange},
    {kPidVelocityKpArea, "VelocityControl Kp_area", 2, kEventIntegerRange},
    {kPidVelocityKpAreaStandstill, "VelocityControl Kp_area_standstill", 2, kEventIntegerRange},
    {kPidVelocityTn, "VelocityControl Tn", 10, kEventIntegerRange},
    {kPidVelocityTnStandstill, "VelocityControl Tn_standstill", 10, kEventIntegerRange},
    {kPidVelocityTnArea, "VelocityControl Tn_area", 10, kEventIntegerRange},
    {kPidVelocityTnAreaStandstill, "VelocityControl Tn_area_standstill", 10, kEventIntegerRange},
    {kPidMaxVelocity, "VelocityControl MaxVelocity", INFINITY, kEventLowerBound},
    {kPidVelocityKd, "VelocityControl Kd", 0.25, kEventFloatRange},
    {kPidVelocityKdStandstill, "VelocityControl Kd_standstill", 0.25, kEventFloatRange},
    {kPidVelocityKdArea, "VelocityControl Kd_area", 0.25, kEventFloatRange},
    {kPidVelocityKdAreaStandstill, "VelocityControl Kd_area_standstill", 0.25, kEventFloatRange},
};

// The position is also the index into switches_ and activeSwitches_, and ExecuteStep tests these
// by number.
constexpr uint32_t kSwitchPids[3] = {kPidEmptyOnMoveStart, kPidEmptyOnLimitDefault, kPidEmptyOnErrorSign};

// The index found is used directly on values_, so a row moved in kDoubles would read and write
// another parameter.
int FieldOf(uint32_t pid) {
  for (int i = 0; i < int(std::size(kDoubles)); ++i)
    if (kDoubles[i].Pid == pid) return i;
  return -1;
}

int SwitchOf(uint32_t pid) {
  for (int i = 0; i < 3; ++i)
    if (kSwitchPids[i] == pid) return i;
  return -1;
}

// Expects limit >= 0. A limit of 0 forces the result to zero, which is how a zero integrator or
// step limit switches integration off; NaN in x passes through.
double Limit(double x, double limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

}  // namespace

VelocityGains QbIoKyr::DeriveVelocityGains(uint32_t type, const double kp[4], const double tn[4], const double kd[4],
                                           double g, uint32_t n, double imax) {
  VelocityGains out{};
  // The cycle time is in the gain, so the cycle step just sums errors. With kp[0] = 2, g = 1, n =
  // 250000 ns and t = 0.01 s, Ki is 500000 / 10000000 = 0.05. A time of 0 means no integral part.
  auto ki = [&](double t) { return t == 0.0 ? 0.0 : kp[0] * g * double(n) / (t * 1e9); };
  // Dividing by the cycle time lets the cycle step use the plain error difference: k = 0.25 at
  // 250000 ns gives 1.0.
  auto kdOf = [&](double k) { return n == 0 ? 0.0 : k * 0.001 * 1e9 / double(n); };
  // Which parameter each set takes, by type.
  int kpOf[4], tnOf[4];
  // Type 1 uses parameter 0 for all sets; type 2 uses 0 for normal and area and 1 for both
  // standstill sets; type 3 gives each set its own. Other types map to -1 and leave every gain 0.
  // Kd follows the Tn mapping.
  switch (type) {
    case 1: kpOf[0] = kpOf[1] = kpOf[2] = kpOf[3] = 0; tnOf[0] = tnOf[1] = tnOf[2] = tnOf[3] = 0; break;
    case 2: kpOf[0] = kpOf[2] = 0; kpOf[1] = kpOf[3] = 1; tnOf[0] = tnOf[2] = 0; tnOf[1] = tnOf[3] = 1; break;
    case 3: for (int s = 0; s < 4; ++s) kpOf[s] = tnOf[s] = s; break;
    default: for (int s = 0; s < 4; ++s) kpOf[s] = tnOf[s] = -1; break;
  }
  for (int s = 0; s < 4; ++s) {
    if (kpOf[s] < 0) continue;
    out.Kp[s] = kp[kpOf[s]] * g;
    out.Ki[s] = ki(tn[tnOf[s]]);
    out.Kd[s] = kdOf(kd[tnOf[s]]);
  }
  double k = 0.0;
  if (tn[0] != 0.0 && type != 0)
    k = out.Ki[0];
  else if (tn[1] != 0.0 && type == 2)
    k = out.Ki[1];
  else if (tn[2] != 0.0)
    k = out.Ki[2];
  else if (tn[3] != 0.0)
    k = out.Ki[3];
  // Caps the error sum where its share of the current reaches imax: with imax = 10 and Ki = 0.05
  // the limit is 200.
  out.IntegratorLimit = k == 0.0 ? 0.0 : imax / k;
  // The error whose proportional share alone reaches imax: 10 / (1 * 2) = 5. Larger errors add no
  // more than this per cycle.
  out.ErrorStepLimit = (g == 0.0 || kp[0] == 0.0) ? 0.0 : imax / (g * kp[0]);
  return out;
}

// --- parameters --------------------------------------------------------------------------

QbResult CQbSvVelocityControl::CheckDouble(int field, double value) {
  const DoubleParameter& p = kDoubles[field];
  // The isfinite test matters for MaxVelocity, whose High is INFINITY and would let infinity
  // through.
  if (value >= 0.0 && value <= p.High && std::isfinite(value)) return QB_OK;  // NaN and infinity fail
  if (p.Event == kEventLowerBound)
    ReportMessage(reporter_.Get(), p.Event, MessageKind::Warning, driveName_, GetNamePointer(), p.Name, uint32_t{0});
  else if (p.Event == kEventFloatRange)
    ReportMessage(reporter_.Get(), p.Event, MessageKind::Warning, driveName_, GetNamePointer(), p.Name, 0.0, p.High);
  else
    ReportMessage(reporter_.Get(), p.Event, MessageKind::Warning, driveName_, GetNamePointer(), p.Name, uint32_t{0},
                  uint32_t(p.High));
  return kValueRefused;
}

QbResult CQbSvVelocityControl::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  if (pid == kPidVelocityGroup) {
    const VelocityControlGroup g{type_.Load(),          0u,
                                 values_[Kp0].Load(),   values_[Kp1].Load(),
                                 values_[Kp2].Load(),   values_[Tn0].Load(),
                                 values_[Tn2].Load(),   values_[MaxVel].Load()};
    return ReadParameterValue(g, size, data);
  }
  if (pid == kPidVelocityControlType) return ReadParameterValue(type_.Load(), size, data);
  if (const int s = SwitchOf(pid); s >= 0) return ReadParameterValue(switches_[s].Load(), size, data);
  const int i = FieldOf(pid);
  if (i < 0) return QB_DEV_UNKNOWNPARA;
  return ReadParameterValue(values_[i].Load(), size, data);
}

QbResult CQbSvVelocityControl::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  const bool inOp = InOp();
  QbResult r = QB_OK;
  auto checkType = [&](uint32_t t) {
    if (t <= 3) return QbResult(QB_OK);
    ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                  "VelocityControl Type", uint32_t{0}, uint32_t{3});
    return kValueRefused;
  };
  if (pid == kPidVelocityGroup) {
    VelocityControlGroup g{};
    if (QbFailed(r = WriteParameterValue(g, size, data))) return r;
    // Every field as its single id; one refused stores nothing.
    if ((r = checkType(g.Type)) != QB_OK) return r;
    const struct {
      int field;
      double value;
    } fields[] = {{Kp0, g.Kp}, {Kp1, g.KpStandstill}, {Kp2, g.KpArea}, {Tn0, g.Tn}, {Tn2, g.TnArea},
                  {MaxVel, g.MaxVelocity}};
    for (const auto& f : fields)
      if ((r = CheckDouble(f.field, f.value)) != QB_OK) return r;
    // Listed in Field order. The group lacks some sets: the area standstill Kp takes KpStandstill,
    // both standstill Tn values take Tn, and the Kd values stay as stored.
    const double next[FieldCount] = {g.Kp,    g.KpStandstill, g.KpArea, g.KpStandstill, g.Tn,
                                     g.Tn,    g.TnArea,       g.Tn,     g.MaxVelocity,  values_[Kd0].Load(),
                                     values_[Kd1].Load(), values_[Kd2].Load(), values_[Kd3].Load()};
    // Derive clears the integrator, so it must not run when a client writes the same values again
    // during control.
    bool changed = g.Type != type_.Load();
    for (uint32_t i = 0; i < FieldCount; ++i) changed |= next[i] != values_[i].Load();
    type_ = g.Type;
    for (uint32_t i = 0; i < FieldCount; ++i) values_[i] = next[i];
    if (inOp && changed) Derive();
    return QB_OK;
  }
  if (pid == kPidVelocityControlType) {
    uint32_t u = 0;
    if (QbFailed(r = WriteParameterValue(u, size, data))) return r;
    if ((r = checkType(u)) != QB_OK) return r;
    const bool changed = u != type_.Load();
    type_ = u;
    if (inOp && changed) Derive();
    return QB_OK;
  }
  // Any value is accepted and read back as written; Derive reduces it to 0 or 1.
  if (const int s = SwitchOf(pid); s >= 0) {
    uint32_t u = 0;
    if (QbFailed(r = WriteParameterValue(u, size, data))) return r;
    const bool changed = u != switches_[s].Load();
    switches_[s] = u;
    if (inOp && changed) Derive();
    return QB_OK;
  }
  const int i = FieldOf(pid);
  if (i < 0) return QB_DEV_UNKNOWNPARA;
  double f = 0.0;
  if (QbFailed(r = WriteParameterValue(f, size, data))) return r;
  if ((r = CheckDouble(i, f)) != QB_OK) return r;
  const bool changed = f != values_[i].Load();
  values_[i] = f;
  if (inOp && changed) Derive();
  return QB_OK;
}

// --- hand-overs and derivation -----------------------------------------------------------

void CQbSvVelocityControl::OnHandOver(uint32_t id) {
  if (id == kExchangeRecompute) {
    // Must be set before Derive reads it. From then on all ki_ are 0, and the current has no
    // integral part.
    resetFlag_ = 1;  // stays set for the life of the object
    Derive();
  } else if (id == kExchangeParameterRecord) {
    Derive();
  }
}

QbResult CQbSvVelocityControl::OnEnterOp() {
  Derive();
  return QB_OK;
}

QbResult CQbSvVelocityControl::DeriveGains() {
  Derive();
  return QB_OK;
}

void CQbSvVelocityControl::Derive() {
  double kp[4], tn[4], kd[4];
  for (int s = 0; s < 4; ++s) {
    // Relies on the four indices of each kind being consecutive.
    kp[s] = values_[Kp0 + s].Load();
    tn[s] = values_[Tn0 + s].Load();
    kd[s] = values_[Kd0 + s].Load();
  }
  const double imax = record_.CurrentLimit;
  const VelocityGains g =
      DeriveVelocityGains(type_.Load(), kp, tn, kd, record_.GainScale, record_.CycleTimeNs, imax);
  bool derivative = false;
  const bool reset = resetFlag_.Load() != 0;
  for (int s = 0; s < 4; ++s) {
    kp_[s] = g.Kp[s];
    ki_[s] = reset ? 0.0 : g.Ki[s];
    kd_[s] = g.Kd[s];
    derivative |= g.Kd[s] != 0.0;
  }
  integratorLimit_ = g.IntegratorLimit;
  errorStepLimit_ = g.ErrorStepLimit;
  velocityLimit_ = values_[MaxVel].Load();
  currentLimit_ = imax;
  // The integrator holds summed errors, not current, so an old sum would be multiplied by the new
  // Ki.
  integrator_ = 0.0;
  for (int s = 0; s < 3; ++s) activeSwitches_[s] = switches_[s].Load() != 0 ? 1u : 0u;
  derivativeOn_ = derivative ? 1u : 0u;
}

// --- cycle step --------------------------------------------------------------------------

QbResult CQbSvVelocityControl::ExecuteStep(DriveDataBlock* bp) {
  if (bp == nullptr) return QB_E_POINTER;
  DriveDataBlock& b = *bp;
  double integrator = integrator_.Load();
  // 1.
  if (b.SwitchOnEdge != 0 || b.ModeChangeFlag != 0 || b.TelegramCurrentLimit == 0.0 ||
      ((b.ControlWord & kControlWordErrorReset) != 0 && b.ErrorFlags != 0)) {
    // Comes before the mode check, so it also clears in modes this controller does not serve. In
    // modes 8 and 9 the rest of the step then works towards velocity 0.
    integrator = 0.0;
    b.VelocityCommand = 0.0;
  }
  // 2.
  if (b.OperationMode != 8 && b.OperationMode != 9) {
    // In other modes the current command is left untouched, and the sum is kept unless step 1
    // cleared it.
    integrator_ = integrator;
    return QB_OK;
  }
  // 3.
  const double vmax = velocityLimit_.Load();
  const double command = Limit(b.VelocityCommand, vmax);
  if (command != b.VelocityCommand) b.StatusWord |= kStatusVelocityLimited;
  b.VelocityCommand = command;
  // 4.
  const double e1 = command - b.VelocityEstimate1;
  const double e2 = command - b.VelocityEstimate2;
  b.VelocityError = e2;
  // 5.
  integrator = Limit(integrator + Limit(e1, errorStepLimit_.Load()), integratorLimit_.Load());
  // 6. Weights of the sets normal, standstill, area, area standstill.
  const double w[4] = {b.VelocityWeights[1], b.VelocityWeights[3], b.VelocityWeights[0], b.VelocityWeights[2]};
  double ki[4], kp[4], kd[4];
  for (int s = 0; s < 4; ++s) {
    ki[s] = ki_[s].Load();
    kp[s] = kp_[s].Load();
    kd[s] = kd_[s].Load();
  }
  bool empty = false;
  // A set at full weight with Ki = 0 makes the sum useless now, yet it would keep growing and act
  // once another set blends in. The next line covers normal and area sharing the weight, such as
  // 0.4 and 0.6.
  for (int s = 0; s < 4; ++s) empty |= w[s] >= kWeightFull && ki[s] == 0.0;
  empty |= w[2] + w[0] >= kWeightFull && ki[2] == 0.0 && ki[0] == 0.0;
  const double v = std::fabs(b.SetVelocity), vPrev = std::fabs(b.PreviousSetVelocity);
  // Fires in the cycle where a move starts, for example when the set velocity goes from 0.004 to
  // 0.02, in either direction.
  empty |= activeSwitches_[0].Load() != 0 && v > kMoveVelocity && vPrev < kMoveVelocity;
  empty |= activeSwitches_[1].Load() != 0 && b.TelegramCurrentLimit != b.PreviousTelegramCurrentLimit &&
           b.TelegramCurrentLimit == kDefaultTelegramCurrentLimit;
  // With a limit other than the default active, the sum is dropped when the position error takes a
  // new sign. Leaving 0 counts, arriving at exactly 0 does not.
  const double pe = b.FilteredPositionError, pePrev = b.PreviousFilteredPositionError;
  empty |= activeSwitches_[2].Load() != 0 && b.TelegramCurrentLimit != kDefaultTelegramCurrentLimit &&
           ((pe > 0.0 && pePrev <= 0.0) || (pe < 0.0 && pePrev >= 0.0));
  if (empty) integrator = 0.0;
  // 7.
  integrator_ = integrator;
  b.VelocityIntegrator = integrator;
  // 8.
  double current = 0.0;
  // With weight 1, ki = 0.05, a sum of 20, kp = 2 and e2 = 0.5 the current is 1 + 1 = 2. At
  // partial weights each set adds its share.
  for (int s = 0; s < 4; ++s)
    if (w[s] != 0.0) current += (ki[s] * integrator + kp[s] * e2) * w[s];
  // 9.
  if (derivativeOn_.Load() != 0) {
    double d = 0.0;
    for (int s = 0; s < 4; ++s)
      if (w[s] != 0.0) d += (e2 - b.PreviousVelocityError) * kd[s] * w[s];
    // Limited on its own first, so a jump in the error moves the current by at most 1.0; the last
    // step then limits the total.
    current += Limit(d, kDerivativeLimit);
  }
  // 10.
  b.CurrentCommand = Limit(current, currentLimit_.Load());
  return QB_OK;
}
