/*
 * Drives a mover with two opposite force pulses, records its motion and derives a filter design, a
 * velocity bandwidth, friction and mass from it. Parameter writes bind a controller and a
 * parameter container and start the test; PulseStep then advances it by one sample per controller
 * cycle and triggers the call service at the end. Evaluate runs after that, outside PulseStep, and
 * Apply copies the results into the container. The atomic state_ hands the samples and schedule
 * from one context to the next, so each side writes its data before it stores the new state.
 */
#include "movercontrol/ForcePulseIdentification.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterSet.h"
#include "track/Mover.h"

namespace QbIoKyr::MoverControllerCore {

namespace {

constexpr uint32_t kEventFilterGroups = 20;    // name, u32 groups
constexpr uint32_t kEventFilterCase = 21;      // name, u32 case
constexpr uint32_t kEventPulseTime = 5032;     // name, "pulse time", f32 0.01, f32 0.025
constexpr uint32_t kEventWeakResponse = 5055;  // name
constexpr uint32_t kEventNoDesign = 5056;      // name
constexpr uint32_t kEventTooManyGroups = 5057;  // name
constexpr uint32_t kEventNoGroup = 5058;       // name
constexpr uint32_t kEventGroupPastEnd = 5059;  // name
constexpr uint32_t kEventPoleTooLow = 5060;    // f32 f1
constexpr uint32_t kEventZeroTooHigh = 5061;   // f32 f2
constexpr uint32_t kEventLowPassRefused = 5062;  // f32 f
constexpr uint32_t kEventFriction = 5063;      // name, u32 detail
constexpr uint32_t kEventNoContainer = 5064;   // name
constexpr uint32_t kEventContainerNotFound = 9027;  // name, u32 id
constexpr uint32_t kEventBindRefused = 9040;   // name, u32 state
constexpr uint32_t kEventNoController = 9041;  // name, u32 id
constexpr uint32_t kEventStartRefused = 9042;  // name
constexpr uint32_t kEventNoCallServiceId = 9043;  // name
constexpr uint32_t kEventNoCallService = 9044;    // name, u32 id, u32 code

// The limits are float values widened to double, so they lie just outside the decimal figures:
// about 0.00999999978 and 0.02500000037. A client that writes 0.01 or 0.025, as float or as
// double, is therefore accepted.
constexpr double kPulseTimeLow = static_cast<double>(0.01f);
constexpr double kPulseTimeHigh = static_cast<double>(0.025f);

// Clears the pointer before the release, so code that runs inside Release already finds the member
// null, and a second call does nothing.
template <typename I>
void ReleaseHeld(I*& held) {
  if (held) {
    I* old = held;
    held = nullptr;
    old->Release();
  }
}

// Negative values and NaN fail the comparison and give 0, so they never reach the conversion to
// unsigned.
uint32_t Floor(double v) { return v > 0.0 ? static_cast<uint32_t>(std::floor(v)) : 0; }

}  // namespace

// --- schedule -------------------------------------------------------------------------

bool ComputeIdentificationSchedule(uint32_t cycleNs, double pulseTime, IdentificationSchedule& out) {
  // A refused input leaves the schedule in its initial form; Start recognises that by RecordCount
  // 0.
  out = IdentificationSchedule{};
  if (cycleNs == 0 || !std::isfinite(pulseTime)) return false;
  const double f = 1e9 / cycleNs;
  const double P = pulseTime;
  // The pause grows with the pulse to 12.5 times its length, 0.125 s for a pulse of 0.01 s. It
  // must not be shorter than the 0.125 s analysis window, or the window of the first response
  // would reach into the second pulse.
  const double pause = P * 0.125 / static_cast<double>(0.01f);
  IdentificationSchedule s;
  // Sample indices, each built on the one before. For 250000 ns and a pulse of 0.02 s, f is 4000
  // and the pause 0.25 s: PulseEnd 80, SecondPulseStart 1080, SecondPulseEnd 1160, RecordCount
  // 1660, TestEnd 2160. WindowLength is 500, so the recording ends together with the second
  // analysis window while the test still waits out the full pause.
  s.PulseEnd = Floor(f * P);
  s.SecondPulseStart = Floor(pause * f + s.PulseEnd);
  s.SecondPulseEnd = Floor(P * f + s.SecondPulseStart);
  s.RecordCount = Floor(f * 0.125 + s.SecondPulseEnd);
  s.TestEnd = Floor(pause * f + s.SecondPulseEnd);
  s.WindowLength = Floor(f * 0.125);
  s.PulseCycles = Floor(P * f);
  s.SettleCycles = Floor(f * 0.00075);
  s.DecayCycles = Floor(f * 0.04);
  // The recording holds samples 0 ... 4903, the tables N rows of 1000.
  if (s.RecordCount >= kIdentSampleCount || s.WindowLength > kIdentTableRows) return false;
  out = s;
  return true;
}

// --- peak analysis ----------------------------------------------------------------------

namespace {

// Writes directly into the caller's design and bandwidth. Both attempts clear them first, so a
// refused frequency leaves zeros and not the result of an earlier test.
struct Designer {
  FilterDesignInput& design;
  double& bandwidth;
  ObjectLogger* logger;

  void Clear() {
    design = FilterDesignInput{0.0, 0.0, 0.0, 0.0, 0};
    bandwidth = 0.0;
  }
  bool LowPass(double f) {
    Clear();
    // The two limits admit f from about 96.1 to 488.75 Hz. For f = 200 the low-pass lies at 160 Hz
    // with damping 0.8, and the bandwidth becomes 0.333 * 200 + 40 = 106.6.
    const double b = 0.333 * f + 40.0;
    if (b >= 72.0 && 0.8 * f <= 391.0) {
      design = FilterDesignInput{0.8 * f, 0.8, 0.0, 0.0, 4};
      bandwidth = b;
      return true;
    }
    ReportMessage(logger, kEventLowPassRefused, MessageKind::Warning, static_cast<float>(f));
    return false;
  }
  bool PoleZero(double f1, double f2) {
    Clear();
    const double b = 0.333 * f1 + 40.0;
    if (b >= 72.0 && 0.8 * f1 <= 391.0) {
      // Limits f2 to 480.8 Hz. The bin grid has steps of 10 Hz, so a group ending at 480 Hz still
      // passes (600) and one ending at 490 Hz does not (612.5).
      if (1.25 * f2 > 601.0) {
        ReportMessage(logger, kEventZeroTooHigh, MessageKind::Warning, static_cast<float>(f2));
        return false;
      }
      // The poles go below the resonance range and the more weakly damped zeros above it. With f1
      // = 200 and f2 = 300 they lie at 160 Hz and 375 Hz.
      design = FilterDesignInput{0.8 * f1, 0.6, 1.25 * f2, 0.3, 7};
      bandwidth = b;
      return true;
    }
    ReportMessage(logger, kEventPoleTooLow, MessageKind::Warning, static_cast<float>(f1));
    return false;
  }
};

}  // namespace

// Works in three passes over the spectrum A: measure its strength, join neighbouring strong bins
// into groups, then let the first group that qualifies choose the filter. Bin k stands for (k + 6)
// * 10 Hz. Records in groups count from 1, and record 0 stays empty. A refusal reports the reason,
// clears the design and returns with found not set.
PeakAnalysisResult AnalysePeaks(const double* A, PeakGroup* groups, FilterDesignInput& design, double& bandwidth,
                                ObjectLogger* logger, const char* name) {
  PeakAnalysisResult result;
  Designer d{design, bandwidth, logger};
  for (uint32_t i = 0; i < kIdentGroups; ++i) groups[i] = PeakGroup{};
  // first is the event that names the reason; 0 means that no further reason is reported here, as
  // after a refusal that Designer has already reported.
  auto noDesign = [&](uint32_t first) {
    if (first) ReportMessage(logger, first, MessageKind::Warning, name);
    ReportMessage(logger, kEventNoDesign, MessageKind::Warning, name);
    d.Clear();
    return result;
  };
  // 1. Strength of the response.
  double S = 0.0, M = A[0];
  uint32_t kMax = 0;
  for (uint32_t k = 0; k < kIdentBins; ++k) {
    S += A[k];
    // The strict comparison keeps the first of several equal maxima, and kMax decides the Kind of
    // each group below.
    if (A[k] > M) {
      M = A[k];
      kMax = k;
    }
  }
  if (S <= 300.0 || M <= 60.0) return noDesign(kEventWeakResponse);
  // 2. Groups of neighbouring strong bins.
  uint32_t g = 0;
  bool open = false;
  for (uint32_t k = 0; k < kIdentBins; ++k) {
    const double a = A[k];
    if (!open) {
      // Opening takes a higher level than staying open, so a ripple does not split one resonance.
      // With M = 400 a group opens above 168 and lasts down to 140; with M = 1000 it opens above
      // 220 and lasts down to 180. The test a == M is exact because M was copied from this array,
      // and it gives a weak maximum of, say, 100 a group too.
      if ((a > 0.42 * M && a > 120.0) || a > 220.0 || a == M) {
        // Checked before g advances, so the write below stays within the kIdentGroups records.
        if (g + 1 >= kIdentGroups) return noDesign(kEventTooManyGroups);
        ++g;
        // Kind is provisional: 2 when the group starts at or below the maximum, 3 when it starts
        // above it. Whether a group of Kind 2 really reaches the maximum is known only when it
        // closes.
        groups[g] = PeakGroup{k <= kMax ? 2u : 3u, 1, (k + 6) * 10.0, 0.0, a, a};
        open = true;
      }
    } else if (a >= 0.35 * M || a >= 180.0) {
      PeakGroup& group = groups[g];
      ++group.Count;
      group.SumAmplitude += a;
      group.MaxAmplitude = std::max(group.MaxAmplitude, a);
    } else {
      PeakGroup& group = groups[g];
      // Bin k is already outside the group, so the end is the frequency of bin k - 1. A group of
      // bins 4 to 6 closes at k = 7 with start 100 Hz and end 120 Hz.
      group.EndFrequency = (k + 5) * 10.0;
      // The last bin lies below the maximum, so the whole group does and becomes Kind 1. After
      // this, 1 means below the main peak, 2 holding it and 3 above it. k - 1 cannot wrap, since a
      // group opens at bin 0 at the earliest and closes later.
      if (k - 1 < kMax) group.Kind = 1;
      open = false;
    }
  }
  // The last bin was still strong, so the group reaches the upper end of the spectrum. Its Kind
  // needs no correction: a group that started at or below the maximum and runs to the last bin
  // contains it.
  if (open) groups[g].EndFrequency = 600.0;
  result.groups = g;
  // 3.
  ReportMessage(logger, kEventFilterGroups, MessageKind::Info, name, g);
  if (g == 0) return noDesign(kEventNoGroup);
  // 4. The first decision ends the analysis. Past the records: empty.
  const PeakGroup empty{};
  // The decisions look up to two groups ahead. Records after the last group were reset at the
  // start, and an index past the array gets the empty record, so the look-ahead needs no checks of
  // its own.
  auto at = [&](uint32_t i) -> const PeakGroup& { return i < kIdentGroups ? groups[i] : empty; };
  for (uint32_t i = 1; i <= g; ++i) {
    const PeakGroup& group = groups[i];
    const double fs = group.StartFrequency, fe = group.EndFrequency;
    bool decided = false, ok = false;
    uint32_t c = 0;
    // A group below the main peak counts only with a summed amplitude of at least 220; a weaker
    // one is passed over and the next group decides.
    if (group.Kind == 1 && group.SumAmplitude >= 220.0) {
      decided = true;
      const PeakGroup& next = at(i + 1);
      // The main peak follows directly and nothing comes after it, so both groups may fit under
      // one pole-zero filter.
      if (next.Kind == 2 && at(i + 2).Kind == 0) {
        // Zeros at 1.25 times 490 Hz or more would exceed the limit in PoleZero, so a low-pass at
        // the lower group covers both.
        if (next.EndFrequency >= 490.0) {
          // The 0.8 separates distant from close groups. With fs = 200 and a main peak starting at
          // 300, 200 < 240 gives the low-pass of case 3. With a start of 240, 200 is not below
          // 192, and case 2 spans both groups with one pole-zero filter.
          c = 1, ok = d.LowPass(fs);
        } else if (fs < 0.8 * next.StartFrequency) {
          c = 3, ok = d.LowPass(fs);
        } else {
          c = 2, ok = d.PoleZero(fs, next.EndFrequency);
        }
      } else {
        c = 4, ok = d.LowPass(fs);
      }
    } else if (group.Kind == 2) {
      decided = true;
      const PeakGroup& next = at(i + 1);
      const PeakGroup& after = at(i + 2);
      // A main peak this high does not raise the filter any further: the low-pass is designed for
      // 420 Hz, which puts it at 336 Hz with a bandwidth of 179.86.
      if (fs >= 420.0) {
        c = 5, ok = d.LowPass(420.0);
      } else if (fe >= 490.0) {
        c = 6, ok = d.LowPass(fs);
      } else if (i + 1 > 13) {
        return noDesign(kEventGroupPastEnd);
      } else if (next.Kind == 3 && next.StartFrequency >= 420.0) {
        c = 7, ok = d.PoleZero(fs, fe);
      } else if (after.Kind == 3 && after.StartFrequency <= 420.0) {
        c = 8, ok = d.LowPass(fs);
      } else if (next.Kind == 3) {
        // One neighbour above the main peak. If it ends within 1.25 times the end of the main
        // group, the filter is widened over both: for fe = 300 that is up to 375 Hz. Further away
        // it forces a low-pass when its sum is at least 150, and is ignored when it is weaker.
        if (next.EndFrequency <= 1.25 * fe) {
          c = 9, ok = d.PoleZero(fs, next.EndFrequency);
        } else if (next.SumAmplitude >= 150.0) {
          c = 10, ok = d.LowPass(fs);
        } else {
          c = 0, ok = d.PoleZero(fs, fe);
        }
      } else {
        c = 0, ok = d.PoleZero(fs, fe);
      }
    }
    if (!decided) continue;
    // Designer has already reported which limit failed. Later groups are not tried in its place.
    if (!ok) return noDesign(0);
    ReportMessage(logger, kEventFilterCase, MessageKind::Info, name, c);
    result.found = true;
    result.caseNumber = c;
    return result;
  }
  return noDesign(0);
}

// --- friction -------------------------------------------------------------------------

uint32_t EstimateFriction(const IdentificationSample* x, const IdentificationSchedule& schedule, double f,
                          double forceConstant, double pulseForce, double& friction, ObjectLogger* logger,
                          const char* name) {
  // Returns before friction is touched and without an event, unlike the failures below.
  if (forceConstant == 0.0) return 8;
  // A fallback that depends on the force constant alone. It is stored first, so the caller keeps
  // it when one of the checks below fails.
  friction = 1.1 / forceConstant;
  auto fail = [&](uint32_t detail) {
    ReportMessage(logger, kEventFriction, MessageKind::Warning, name, detail);
    return detail;
  };
  // 64-bit indices, so the sums cannot wrap before the range test. At 4000 Hz with a pulse of 0.01
  // s, p = 40, a = 160 and s = 3 give e = 363, the last position read.
  const uint64_t p = schedule.PulseEnd, a = schedule.DecayCycles, s = schedule.SettleCycles;
  const uint64_t e = p + s + 2 * a;
  if (e >= kIdentSampleCount) return fail(1);
  if (s == 0) return fail(3);
  auto X = [&](uint64_t i) { return x[i].Position; };
  // The mover must still coast forward at 10 position units per second at the end of the decay
  // span, otherwise the curve also contains standstill. With f = 4000 and s = 3 that means at
  // least 0.0075 units between samples 360 and 363. The negated form also refuses NaN.
  if (!((f / s) * (X(e) - X(p + 2 * a)) >= 10.0)) return fail(2);
  if (p == 0) return fail(4);
  // Acceleration from rest, 2x / t^2 scaled by 0.001, averaged over two spans of the pulse, one of
  // them s cycles later. With p = 40, f = 4000 and 2 units travelled in each, the result is 40.
  const double ap = 0.5 * 0.002 * f / p * ((X(p + s) - X(s + 1)) + (X(p) - X(1))) * f / p;
  if (a == 0) return fail(6);
  const double g = f / a;
  // The negative second difference of three positions a cycles apart is the deceleration while
  // coasting. Positions 0, 10 and 18 with g = 25 give 2 * 0.001 * 625 = 1.25. d2 repeats this s
  // cycles later, and the mean of both reduces the influence of noise.
  const double d1 = (2 * X(p + a) - (X(p + 2 * a) + X(p))) * 0.001 * g * g;
  const double d2 = (2 * X(p + s + a) - (X(e) + X(p + s))) * 0.001 * g * g;
  if (!(d1 > 0.0) && !(d2 > 0.0)) return fail(5);
  if (ap == 0.0) return fail(7);
  const double dd = (d1 + d2) / 2;
  // During the pulse the force accelerates the mass and overcomes friction; while coasting
  // friction alone slows it. Mass is therefore force / (dd + ap), and friction is mass times dd. A
  // pulse force of 30 with dd = 1.25 and ap = 40 gives about 0.91.
  friction = pulseForce / (dd + ap) * dd;
  return 0;
}

// --- the object -----------------------------------------------------------------------

ForcePulseIdentification::ForcePulseIdentification() : DataAreaObjectBase(CLSID_ForcePulseIdentification) {}

ForcePulseIdentification::~ForcePulseIdentification() { ReleaseAll(); }

void ForcePulseIdentification::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult ForcePulseIdentification::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IForcePulseIdentification) return AnswerInterface(&kind_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&pointer_, out);
  if (iid == IID_IEvaluationCallback) return AnswerInterface(&callback_, out);
  return QB_DEV_NOIFACE;
}

QbResult ForcePulseIdentification::Kind::GetObject(ForcePulseIdentification** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

bool ForcePulseIdentification::TestRunning() const {
  // One load for both comparisons, so a state change in between cannot mix two values.
  const uint32_t s = state_.load(std::memory_order_acquire);
  return (s >= IdentState::StartRequested && s <= 9) || s > IdentState::Finished;
}

// --- parameters ---------------------------------------------------------------------------

QbResult ForcePulseIdentification::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
  switch (pid) {
    case kPidIdentState: {
      // The acquire load pairs with the release stores in Evaluate: a client that reads Finished
      // here finds the results already written.
      const uint32_t s = state_.load(std::memory_order_acquire);
      return ReadParameterValue(s, size, data);
    }
    case kPidIdentController:
      return ReadParameterValue(controllerId_, size, data);
    case kPidIdentParameterSet:
      return ReadParameterValue(parameterSetId_, size, data);
    case kPidIdentMass:
      return ReadParameterValue(mass_, size, data);
    case kPidIdentBandwidth:
      return ReadParameterValue(bandwidth_, size, data);
    case kPidIdentFriction:
      return ReadParameterValue(friction_, size, data);
    case kPidIdentPulseTime:
      return ReadParameterValue(pulseTime_, size, data);
    case kPidIdentFilterResult:
      return ReadParameterValue(design_, size, data);
    case kPidIdentCallService:
      return ReadParameterValue(callServiceId_, size, data);
    default:
      return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
  }
}

// Hands out addresses of the live members, so values read through them can change while a test is
// evaluated. The call service id is not offered here.
QbResult ForcePulseIdentification::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  switch (pid) {
    case kPidIdentState:
      return ParameterStoragePointer(&state_, sizeof state_, size, out);
    case kPidIdentController:
      return ParameterStoragePointer(&controllerId_, sizeof controllerId_, size, out);
    case kPidIdentParameterSet:
      return ParameterStoragePointer(&parameterSetId_, sizeof parameterSetId_, size, out);
    case kPidIdentMass:
      return ParameterStoragePointer(&mass_, sizeof mass_, size, out);
    case kPidIdentBandwidth:
      return ParameterStoragePointer(&bandwidth_, sizeof bandwidth_, size, out);
    case kPidIdentFriction:
      return ParameterStoragePointer(&friction_, sizeof friction_, size, out);
    case kPidIdentPulseTime:
      return ParameterStoragePointer(&pulseTime_, sizeof pulseTime_, size, out);
    case kPidIdentFilterResult:
      return ParameterStoragePointer(&design_, sizeof design_, size, out);
    default:
      return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
  }
}

QbResult ForcePulseIdentification::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                                      uint32_t flags) {
  if (area != 1) return QB_DEV_NODATAAREA;
  return DataAreaPointer(spectrum_, sizeof spectrum_, offset, size, out, flags);
}

QbResult ForcePulseIdentification::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
  switch (pid) {
    case kPidIdentController: {
      // Read into a local first, so a write that cannot be converted leaves the present binding
      // alone.
      uint32_t id = 0;
      const QbResult r = WriteParameterValue(id, size, data);
      return QbFailed(r) ? r : BindController(id);
    }
    case kPidIdentParameterSet: {
      uint32_t id = 0;
      const QbResult r = WriteParameterValue(id, size, data);
      return QbFailed(r) ? r : BindContainer(id);
    }
    // Start and apply act as commands: the written data and its size are not looked at.
    case kPidIdentStart:
      return Start();
    case kPidIdentApply:
      return Apply();
    case kPidIdentPulseTime:
      return WritePulseTime(size, data);
    case kPidIdentCallService: {
      // SetObjStateIP looks the service up by this id, so a later change would not reach the
      // service already in use.
      if (ObjectBase::State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(callServiceId_, size, data);
    }
    case kPidIdentState:
    case kPidIdentMass:
    case kPidIdentBandwidth:
    case kPidIdentFriction:
    case kPidIdentFilterResult:
      return QB_DEV_UNKNOWNPARA;  // read only
    default:
      return UnknownParameterWrite(pid);
  }
}

QbResult ForcePulseIdentification::WritePulseTime(uint32_t size, const void* data) {
  double value = 0.0;
  const QbResult r = WriteParameterValue(value, size, data);
  if (QbFailed(r)) return r;
  // Written as a negated range so that NaN is refused as well.
  if (!(value >= kPulseTimeLow && value <= kPulseTimeHigh)) {
    ReportMessage(logger_.Get(), kEventPulseTime, MessageKind::Warning, GetNamePointer(), "pulse time", 0.01f,
                  0.025f);
    return QbCom::kRefusedValue;
  }
  const bool changed = value != pulseTime_;
  pulseTime_ = value;
  // While a test runs the schedule and the tables are in use: the start
  // of the next test recomputes them.
  if (changed && ObjectBase::State() == QB_STATE_OP && !TestRunning()) RecomputeSchedule();
  return QB_OK;
}

QbResult ForcePulseIdentification::BindController(uint32_t id) {
  const uint32_t s = state_.load(std::memory_order_acquire);
  if (TestRunning()) {
    ReportMessage(logger_.Get(), kEventBindRefused, MessageKind::Error, GetNamePointer(), s);
    return QB_DEV_INVALIDSTATE;
  }
  if (id == 0) {
    Unhook();
    controllerId_ = 0;
    return QB_OK;
  }
  void* found = nullptr;
  QbResult r = ObjectServer() ? ObjectServer()->GetObjectInterface(id, IID_IMoverController, &found) : QB_E_POINTER;
  MoverControllerInterface* view = nullptr;
  if (QbSucceeded(r) && found) r = static_cast<IMoverController*>(found)->GetObject(&view);
  if (QbFailed(r) || !found || !view) {
    // GetObjectInterface may have delivered a reference even though GetObject failed. It is given
    // back, and the previous controller stays bound.
    if (found) static_cast<IMoverController*>(found)->Release();
    ReportMessage(logger_.Get(), kEventNoController, MessageKind::Error, GetNamePointer(), id);
    return QB_DEV_INVALIDVALUE;
  }
  // The controller left behind calls this object no more.
  Unhook();
  // This reference keeps the controller alive for as long as controller_ and the hook refer to it;
  // Unhook releases it last.
  controllerInterface_ = static_cast<IMoverController*>(found);
  auto* controller = static_cast<QbCom::Controller*>(view);
  // Stored before the hook is set, because PulseStep returns without effect when it finds no
  // controller.
  controller_.store(controller, std::memory_order_release);
  controller->SetPulseHook(this);
  controllerId_ = id;
  // The cycle time comes from the controller's group. Before OP this step is left to
  // SetObjStateSO.
  if (ObjectBase::State() == QB_STATE_OP) RecomputeSchedule();
  return QB_OK;
}

void ForcePulseIdentification::Unhook() {
  // The order matters: first PulseStep loses its controller, then the hook goes, then a cycle
  // still under way is waited for. Only after that is PulseActive cleared, so a late step cannot
  // set it again, and the reference is dropped when no cycle uses the controller any more.
  QbCom::Controller* controller = controller_.exchange(nullptr, std::memory_order_seq_cst);
  if (controller) {
    controller->SetPulseHook(nullptr);
    // A cycle that took the hook before may still be in the pulse step.
    if (QbCom::ControllerGroup* group = controller->Group().Get()) group->AwaitCycleBoundary();
    if (FeedForwardStageState* ff = controller->Group() ? controller->Group()->FeedForwardState(controller->MoverSlot())
                                                         : nullptr)
      ff->PulseActive.store(0, std::memory_order_release);
  }
  ReleaseHeld(controllerInterface_);
}

QbResult ForcePulseIdentification::BindContainer(uint32_t id) {
  if (id == 0) {
    ReleaseHeld(containerInterface_);
    container_ = nullptr;
    parameterSetId_ = 0;
    return QB_OK;
  }
  void* found = nullptr;
  QbResult r = ObjectServer() ? ObjectServer()->GetObjectInterface(id, IID_IParameterSet, &found) : QB_E_POINTER;
  QbCom::ParameterSet* set = nullptr;
  if (QbSucceeded(r) && found) r = static_cast<IParameterSet*>(found)->GetObject(&set);
  if (QbFailed(r) || !found || !set) {
    if (found) static_cast<IParameterSet*>(found)->Release();
    ReportMessage(logger_.Get(), kEventContainerNotFound, MessageKind::Error, GetNamePointer(), id);
    return QB_DEV_INVALIDVALUE;
  }
  // The new reference is already held at this point, so binding the same container again cannot
  // release its last reference.
  ReleaseHeld(containerInterface_);
  containerInterface_ = static_cast<IParameterSet*>(found);
  container_ = set;
  parameterSetId_ = id;
  return QB_OK;
}

QbResult ForcePulseIdentification::Start() {
  if (TestRunning()) {
    ReportMessage(logger_.Get(), kEventStartRefused, MessageKind::Error, GetNamePointer());
    return QB_DEV_INVALIDSTATE;
  }
  // Outside OP the write is accepted without effect and no test begins.
  if (ObjectBase::State() != QB_STATE_OP) return QB_OK;
  // A pulse time written during the last test takes effect here.
  RecomputeSchedule();
  // An empty schedule means that the cycle time or pulse time did not give a usable recording, or
  // that the controller has no group.
  if (schedule_.RecordCount == 0 || !controller_.load(std::memory_order_acquire)) {
    ReportMessage(logger_.Get(), kEventStartRefused, MessageKind::Error, GetNamePointer());
    return QB_DEV_INVALIDVALUE;
  }
  // The release store publishes the schedule and tables to the next PulseStep, so it has to come
  // after RecomputeSchedule.
  state_.store(IdentState::StartRequested, std::memory_order_release);
  return QB_OK;
}

QbResult ForcePulseIdentification::Apply() {
  if (ObjectBase::State() != QB_STATE_OP) return QB_OK;
  if (!container_) {
    ReportMessage(logger_.Get(), kEventNoContainer, MessageKind::Warning, GetNamePointer());
    return QB_DEV_INVALIDVALUE;
  }
  auto write = [](QbCom::MemberParameterSet* set, uint32_t pid, double value) {
    // Written through SetObjPara like a client's value. The result is dropped, so a refused value
    // does not hold up the ones after it.
    if (set) static_cast<IComponentObject*>(static_cast<ObjectBase*>(set))->SetObjPara(pid, sizeof value, &value, 0);
  };
  write(container_->FeedForward(), QbCom::kPidKpAccFFT, mass_);
  write(container_->FeedForward(), QbCom::kPidFrictionCompensation, friction_);
  write(container_->Encoder(), QbCom::kPidVelocityFilterBandwidth, bandwidth_);
  // Only the first filter of the container receives the design. AssignDesign takes the five values
  // together, so no record is computed from a mix of old and new ones.
  if (!container_->Filters().Empty() && container_->Filters()[0]) container_->Filters()[0]->AssignDesign(design_);
  return QB_OK;
}

// Derives everything that depends on the cycle time: schedule, scale, evaluation filter, sine and
// cosine tables and window. It runs outside the cycle and must not run during a test, which reads
// the same members. Without a controller the old values stay.
void ForcePulseIdentification::RecomputeSchedule() {
  QbCom::Controller* controller = controller_.load(std::memory_order_acquire);
  const QbCom::ControllerGroup* group = controller ? controller->Group().Get() : nullptr;
  if (!controller) return;
  // Without a group the cycle time is 0, which the schedule computation refuses, and Start then
  // refuses too.
  cycleNs_ = group ? group->Task().cycleTimeUs * 1000u : 0u;
  if (!ComputeIdentificationSchedule(cycleNs_, pulseTime_, schedule_)) {
    cycleFrequency_ = 0.0;
    scale_ = 0.0;
    return;
  }
  const double f = 1e9 / cycleNs_;
  cycleFrequency_ = f;
  const uint32_t N = schedule_.WindowLength;
  scale_ = N ? 1.0 / (static_cast<double>(N) * kIdentBins) : 0.0;
  // A first-order low-pass at 50 Hz that follows the slow trend of the acceleration. At 4000 Hz
  // its pole is exp(-0.0785), about 0.924, so B0 is about 0.076.
  DesignDiscreteFilter(evaluationFilter_, FilterDesignInput{50.0, 0.0, 0.0, 0.0, 1}, 1.0 / f);
  for (uint32_t i = 0; i < N; ++i)
    for (uint32_t k = 0; k < kIdentBins; ++k) {
      // The phase of bin k at row i. Bin 4 is 100 Hz, and row 10 at 250000 ns is 2.5 ms, a quarter
      // turn with sine 1. The leading factor 2.0 keeps the product in floating point, so it cannot
      // overflow as an integer.
      const double angle = i * 2.0 * std::numbers::pi * (k + 6) * 10.0 * cycleNs_ / 1e9;
      sine_[i][k] = std::sin(angle);
      cosine_[i][k] = std::cos(angle);
    }
  // Rows of each flank, about 30 at 4000 Hz. The window rises from 0, stays at 1 and falls again
  // at the end, so that the cut edges of the recording do not spread into the bins.
  const double r = f * static_cast<double>(0.0075f);
  for (uint32_t i = 0; i < N; ++i) {
    if (i < r)
      window_[i] = 0.5 - 0.5 * std::cos(i * std::numbers::pi / r);
    else if (i >= N - r)
      window_[i] = 0.5 * std::cos((i - (N - r)) * std::numbers::pi / r) + 0.5;
    else
      window_[i] = 1.0;
  }
}

// --- the cycle --------------------------------------------------------------------------

void ForcePulseIdentification::PulseStep(MoverControlRecord& record) {
  // Called through the controller's hook with the mover's cycle record. It handles one state per
  // call and ignores states outside the pulse phase, so the hook can stay set between tests.
  const uint32_t state = state_.load(std::memory_order_acquire);
  if (state < IdentState::StartRequested || state > IdentState::PulseFinished) return;
  QbCom::Controller* controller = controller_.load(std::memory_order_acquire);
  if (!controller) return;
  QbCom::ControllerGroup* group = controller->Group().Get();
  FeedForwardStageState* ff = group ? group->FeedForwardState(controller->MoverSlot()) : nullptr;
  const double f = cycleFrequency_;
  const IdentificationSchedule& s = schedule_;
  switch (state) {
    case IdentState::StartRequested: {
      if (ff) ff->PulseActive.store(1, std::memory_order_relaxed);
      Core::MoverBase* mover = controller->Mover();
      // Without a mover both values are 0: the test then runs without force, and EstimateFriction
      // returns 8 for the zero constant.
      forceConstant_ = mover ? mover->GetTypeFactor() : 0.0;
      testPulseForce_ = (mover ? mover->GetDriveLinkValueA() : 0.0) * pulseForceFactor_;
      // Sample 0 is the motion before the pulse acts. Its acceleration is 0 because there is no
      // earlier velocity to compare with.
      samples_[0] = {record.EncoderPosition, (record.EncoderPosition - record.LastEncoderPosition) * f, 0.0, 0.0};
      // Kept until the end of the test, where the default branch restores it.
      savedOperationMode_ = record.OperationMode;
      record.OperationMode = 10;
      record.ModeChanged = 1;
      record.PulseForce = testPulseForce_;
      sampleIndex_ = 1;
      state_.store(IdentState::PulseRunning, std::memory_order_release);
      return;
    }
    case IdentState::PulseRunning: {
      const uint32_t i = sampleIndex_;
      // Recording ends before the test when the pause is longer than the window. The schedule
      // keeps RecordCount below the array size, and with it this index.
      if (i <= s.RecordCount) {
        const double v = (record.EncoderPosition - record.LastEncoderPosition) * f;
        samples_[i] = {record.EncoderPosition, v, (v - samples_[i - 1].Velocity) * f, 0.0};
      }
      // With the 0.01 s pulse at 4000 Hz the force acts up to sample 40, rests to 540, acts
      // reversed to 580 and rests to 1080; sample 1081 ends the test.
      if (i <= s.PulseEnd) {
        record.PulseForce = testPulseForce_;
      } else if (i <= s.SecondPulseStart) {
        record.PulseForce = 0.0;
      } else if (i <= s.SecondPulseEnd) {
        // The second pulse has the same length, the opposite direction and two thirds of the
        // force: 30 becomes -19.998.
        record.PulseForce = testPulseForce_ * -0.6666;
      } else if (i <= s.TestEnd) {
        record.PulseForce = 0.0;
      } else {
        record.PulseForce = 0.0;
        // The mode is restored one cycle later, in the default branch, after this cycle has
        // written a force of 0.
        state_.store(IdentState::PulseFinished, std::memory_order_release);
        return;
      }
      sampleIndex_ = i + 1;
      return;
    }
    default: {  // 4
      record.OperationMode = savedOperationMode_;
      record.ModeChanged = 1;
      record.PulseForce = 0.0;
      if (ff) ff->PulseActive.store(0, std::memory_order_relaxed);
      // State 5 before the trigger: the service may call Evaluate at once,
      // and the evaluation runs only in state 5 (the release store also
      // publishes the samples). A trigger that fails leaves no evaluation
      // to wait for.
      state_.store(IdentState::FirstResponse, std::memory_order_release);
      const QbResult r = callService_ ? callService_->Trigger(callHandle_, 0, 0, 0, 100) : QB_E_POINTER;
      if (QbFailed(r)) state_.store(IdentState::Failed, std::memory_order_release);
      return;
    }
  }
}

// --- evaluation ---------------------------------------------------------------------------

double ForcePulseIdentification::SpectralStep(uint32_t start, double* amplitudes) {
  const uint32_t n = schedule_.WindowLength;
  // A window that is empty or would read past the samples yields an all-zero spectrum and the
  // total 0.
  if (n == 0 || start + n > kIdentSampleCount) {
    for (uint32_t k = 0; k < kIdentBins; ++k) amplitudes[k] = 0.0;
    return 0.0;
  }
  const IdentificationSample* a = samples_ + start;
  const FilterCoefficients& c = evaluationFilter_;
  // Forward low-pass from a reset filter, then the same first-order pass
  // backwards (zero phase overall). Every value the pass reads is formed
  // here: the backward pass starts from this channel's last forward value.
  evaluationFilterState_.Reset();
  forward_[0] = 0.0;
  for (uint32_t i = 1; i < n; ++i) forward_[i] = evaluationFilterState_.Step(a[i].Acceleration, &c);
  backward_[n] = forward_[n - 1];
  // Runs from n - 1 down to 0 with the same coefficients; the delay of the forward pass is
  // cancelled by this one.
  for (uint32_t i = n; i-- > 0;) backward_[i] = c.B0 * forward_[i] - c.A1 * backward_[i + 1];
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    // What the smoothed trend does not explain: the vibration that the spectrum is to show.
    residual_[i] = a[i].Acceleration - backward_[i];
    sum += residual_[i];
  }
  const uint32_t divisor = n > schedule_.PulseCycles ? n - schedule_.PulseCycles : 0;
  const double mean = divisor ? sum / divisor : sum;
  for (uint32_t i = 0; i < n; ++i) residual_[i] -= mean;
  double total = 0.0;
  for (uint32_t k = 0; k < kIdentBins; ++k) {
    double S = 0.0, C = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      // The window is applied to the residual after its offset is removed, otherwise the offset
      // would take on the shape of the window and leak into the lower bins.
      const double xw = residual_[i] * window_[i];
      S += sine_[i][k] * xw;
      C += cosine_[i][k] * xw;
    }
    // The sum of the absolute parts stands in for the root of the squares. Depending on phase it
    // is 1 to 1.41 times as large, and the thresholds in AnalysePeaks apply to this measure.
    amplitudes[k] = (std::fabs(S) + std::fabs(C)) * scale_;
    total += amplitudes[k];
  }
  return total;
}

QbResult ForcePulseIdentification::Evaluate() {
  // Only the evaluation of a finished pulse: the samples are whole.
  if (state_.load(std::memory_order_acquire) != IdentState::FirstResponse) return QB_DEV_INVALIDSTATE;
  const IdentificationSchedule& s = schedule_;
  const char* name = GetNamePointer();
  ObjectLogger* logger = logger_.Get();
  // 1. The first response, after the pulse.
  const uint32_t t1 = s.PulseEnd;
  startIndex_[0] = 0;
  startIndex_[1] = t1;
  if (t1 != 0) {
    double sum = 0.0;
    for (uint32_t i = 1; i < t1; ++i) sum += samples_[i].Acceleration;
    pulseAcceleration_ = sum / t1;
  }
  firstTotal_ = SpectralStep(t1, amplitudes_);
  // Copied because amplitudes_ is overwritten by the second response, which is then added to this
  // copy.
  for (uint32_t k = 0; k < kIdentBins; ++k) spectrum_[k] = amplitudes_[k];
  // 2. The second response, scaled to the first.
  state_.store(IdentState::SecondResponse, std::memory_order_release);
  startIndex_[1] = s.SecondPulseEnd;
  const double second = SpectralStep(s.SecondPulseEnd, amplitudes_);
  // Brings the second response to the same total as the first, so the weaker pulse counts equally.
  // Totals of 600 and 400 give r = 1.5. A total of 0 leaves the factor at 1.
  const double r = second != 0.0 ? firstTotal_ / second : 1.0;
  for (uint32_t k = 0; k < kIdentBins; ++k) spectrum_[k] += r * amplitudes_[k];
  // 3. Peaks.
  state_.store(IdentState::PeakAnalysis, std::memory_order_release);
  if (!AnalysePeaks(spectrum_, groups_, design_, bandwidth_, logger, name).found) {
    state_.store(IdentState::Failed, std::memory_order_release);
    // QB_OK means that the evaluation ran; whether it found anything shows in the state. Friction
    // and mass are not touched on this path.
    return QB_OK;
  }
  // 4. Friction.
  state_.store(IdentState::FrictionEstimate, std::memory_order_release);
  // Design and bandwidth are already set when this fails, and friction_ may hold the fallback
  // value.
  if (EstimateFriction(samples_, s, cycleFrequency_, forceConstant_, testPulseForce_, friction_, logger, name) != 0) {
    state_.store(IdentState::FrictionFailed, std::memory_order_release);
    return QB_OK;
  }
  // 5. Mass.
  if (pulseAcceleration_ == 0.0) {
    mass_ = 0.0;
    state_.store(IdentState::Failed, std::memory_order_release);
    return QB_OK;
  }
  // For a pulse force of 30 and a mean acceleration of 5000 this gives 19.98 / 5 = 3.996. A result
  // above 30 is replaced by 0.
  double m = testPulseForce_ * 0.666 / (pulseAcceleration_ * 0.001);
  if (m > 30.0) m = 0.0;
  mass_ = m;
  state_.store(IdentState::Finished, std::memory_order_release);
  return QB_OK;
}

// --- transitions ------------------------------------------------------------------------

void ForcePulseIdentification::DropManager() {
  if (manager_) {
    QbCom::ControllerManager* manager = manager_;
    manager_ = nullptr;
    manager->Release();
  }
}

QbResult ForcePulseIdentification::SetObjStateIP(IObjectServer* server, const void* initList) {
  // A manager still held from an earlier attempt is released before the member is overwritten. The
  // logger is fetched ahead of the base transition, so the failures below can be reported.
  DropManager();
  manager_ = QbCom::ControllerManager::GetInstance(false);
  logger_ = manager_ ? manager_->GetEventLogger(server) : SharedPtr<ObjectLogger>();
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbSucceeded(r)) {
    if (callServiceId_ == 0) {
      ReportMessage(logger_.Get(), kEventNoCallServiceId, MessageKind::Error, GetNamePointer());
      r = QB_DEV_NODATAAREA;
    } else {
      void* found = nullptr;
      r = server ? server->GetObjectInterface(callServiceId_, IID_ICallService, &found) : QB_E_POINTER;
      // Success without an interface is turned into a failure, so the pointer is never used when
      // null.
      if (QbSucceeded(r) && !found) r = QB_E_POINTER;
      if (QbFailed(r)) {
        ReportMessage(logger_.Get(), kEventNoCallService, MessageKind::Error, GetNamePointer(), callServiceId_,
                      static_cast<uint32_t>(r));
      } else {
        callService_ = static_cast<ICallService*>(found);
        r = callService_->RegisterCallback(&callback_, &callHandle_);
        // Remembered separately, because the service can be held while its registration failed;
        // ReleaseAll then must not unregister.
        callbackRegistered_ = QbSucceeded(r);
      }
    }
  }
  // A failed transition keeps nothing: service, logger and manager are given back, and so are a
  // controller and container bound earlier.
  if (QbFailed(r)) ReleaseAll();
  return r;
}

QbResult ForcePulseIdentification::SetObjStateSO() {
  // A controller bound before OP gets its schedule here. An unusable schedule does not fail the
  // transition; Start refuses instead.
  RecomputeSchedule();
  return QB_OK;
}

QbResult ForcePulseIdentification::SetObjStatePI() {
  ReleaseAll();
  return DataAreaObjectBase::SetObjStatePI();
}

void ForcePulseIdentification::ReleaseAll() {
  // Comes first because PulseStep triggers the call service: once the hook is gone and the cycle
  // has passed, the service can be released. The callback is unregistered while the service is
  // still held. Destructor, failed start-up and shutdown share this path, and a repeated call
  // finds the pointers null.
  Unhook();
  ReleaseHeld(containerInterface_);
  container_ = nullptr;
  if (callService_ && callbackRegistered_) callService_->UnregisterCallback(callHandle_);
  callbackRegistered_ = false;
  callHandle_ = 0;
  ReleaseHeld(callService_);
  logger_.Release();
  DropManager();
}

}  // namespace QbIoKyr::MoverControllerCore
