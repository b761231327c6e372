/*
 * Runs a current-pulse test on the drive and turns the recording into controller proposals. A
 * write of Tuning Process goes through BuildPulseSchedule, which hands the start to ExecuteStep;
 * the cycle step then records samples up to state 4. From there parameter reads do the work:
 * Tuning Process computes the spectrum, the filter proposal analyses it, the friction identifies
 * the mass. The later stages check published_, which a successful stage leaves alone, so a client
 * must read Tuning Process again between them. processState_ is the working state shared with the
 * cycle.
 */
#include "drive/CQbSvTuningAssist.h"

#include <cmath>
#include <cstring>

using namespace QbIoKyr;

namespace {

constexpr QbResult kValueRefused = 0x706;
constexpr uint32_t kEventIntegerRange = 5001;
constexpr uint32_t kEventFloatRange = 5003;
constexpr double kShortestPulse = 0.01, kLongestPulse = 0.025;  // s
// One above the smallest int32_t, so -2147483648 is the single value refused; the upper end needs
// no test because int32_t cannot exceed it.
constexpr int32_t kReservedLow = -2147483647, kReservedHigh = 2147483647;
constexpr double kLargestProposal1 = 30.0;

// Info events of the identification, one float value each.
constexpr uint32_t kEventPulseAcceleration = 5;
constexpr uint32_t kEventScaling = 6;
constexpr uint32_t kEventMass = 7;
constexpr uint32_t kEventFrictionCurrent = 8;
constexpr uint32_t kEventPeakIndex = 9;
constexpr uint32_t kEventPeakAmplitude = 10;
constexpr uint32_t kEventSpectrumSum = 11;
constexpr uint32_t kEventPulseTime = 12;

// The two states in which the cycle step writes store_; published_ can lag behind, so the working
// state has to be tested.
bool Recording(uint32_t state) { return state == kTuningStart || state == kTuningRunning; }

}  // namespace

// --- data area 1 and the empty slots ---------------------------------------------------

QbResult CQbSvTuningAssist::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                               uint32_t flags) {
  if (area != 1) return QB_DEV_NODATAAREA;
  return DataAreaPointer(spectrum_, kSpectrumAreaSize, offset, size, out, flags);
}

QbResult CQbSvTuningAssist::Reserved33() { return QB_OK; }
QbResult CQbSvTuningAssist::Reserved41() { return QB_OK; }

// Compares raw bytes, so a -0.0 counts as not zero. The sizeof terms cover everything only while
// the members are true arrays and not pointers.
bool CQbSvTuningAssist::ArraysAreZero() const {
  auto zero = [](const void* p, size_t n) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
      if (bytes[i]) return false;
    return true;
  };
  return zero(store_, sizeof store_) && zero(sine_, sizeof sine_) && zero(cosine_, sizeof cosine_) &&
         zero(window_, sizeof window_) && zero(work_, sizeof work_) && zero(sineSums_, sizeof sineSums_) &&
         zero(cosineSums_, sizeof cosineSums_) && zero(amplitudes_, sizeof amplitudes_) &&
         zero(spectrum_, sizeof spectrum_);
}

// --- pulse schedule and tables ------------------------------------------------------

// Rebuilds the schedule from the parameters and the record's cycle time; the
// process state becomes the published one. A start whose test would not fit
// the fixed arrays (a cycle below 125 us, or a recording longer than the
// store) is refused: the process and the parameter stay 0.
QbResult CQbSvTuningAssist::BuildPulseSchedule() {
  // Zero means not set yet, since a write accepts only 0.01 to 0.025. The default must be in place
  // before the schedule is computed from it.
  if (pulseTime_ == 0.0) pulseTime_ = kDefaultPulseTime;  // written back into the parameter
  schedule_ = MakePulseSchedule(record_.CycleTimeNs, type_, reserved1_, pulseTime_);
  scaling_ = record_.Motor.Scaling;
  measureAmplitude_ = (type_ == 1 || type_ == 3) ? 1u : 0u;
  // The cycle step gets its own copy of each value because schedule_ is a plain struct. The copies
  // must stay ahead of the release store below, or a cycle could see state 1 with the limits of
  // the previous test.
  c1_ = schedule_.C1;
  c3_ = schedule_.C3;
  c4_ = schedule_.C4;
  c5_ = schedule_.C5;
  c6_ = schedule_.C6;
  amplitude_ = schedule_.Amplitude;
  fc_ = schedule_.CycleFrequency;
  QbResult r = QB_OK;
  // The working state is taken from published_, not kept, so a rebuild after a changed type or
  // pulse time also puts the process back to the state last published.
  uint32_t next = published_.load(std::memory_order_relaxed);
  if (next == kTuningStart && !Fits()) {
    published_.store(kTuningIdle, std::memory_order_relaxed);
    next = kTuningIdle;
    r = QB_DEV_INVALIDVALUE;
  }
  // Release: a cycle that sees state 1 sees the schedule's values.
  processState_.store(next, std::memory_order_release);
  return r;
}

QbResult CQbSvTuningAssist::BuildTables() {
  const uint32_t w = schedule_.W;
  // On refusal the old tables and their marks stay. tablesWindow_ then differs from the schedule's
  // W, and RunSpectrumStep refuses too instead of mixing sizes.
  if (w > kTuningWindowSamples) return QB_DEV_INVALIDVALUE;  // a cycle below 125 us: no tables
  BuildCorrelationTables(schedule_.CycleTimeNs, w, sine_, cosine_, window_);
  tablesCycleNs_ = schedule_.CycleTimeNs;
  tablesWindow_ = w;
  return QB_OK;
}

// --- hand-over and transitions ------------------------------------------------------

void CQbSvTuningAssist::OnHandOver(uint32_t id) {
  if (id != kExchangeParameterRecord) return;
  // The schedule comes first, because BuildTables takes the cycle time and window length from it.
  // The same cycle time handed over again builds no new tables.
  BuildPulseSchedule();
  if (record_.CycleTimeNs != 0 && record_.CycleTimeNs != tablesCycleNs_) BuildTables();
}

QbResult CQbSvTuningAssist::OnEnterOp() {
  BuildPulseSchedule();  // a refused start leaves the process at 0; the transition goes on
  return QB_OK;
}

// --- cycle step -----------------------------------------------------------------------

QbResult CQbSvTuningAssist::ExecuteStep(DriveDataBlock* b) {
  if (!b) return QB_E_POINTER;
  const uint32_t state = processState_.load(std::memory_order_acquire);
  const bool amplitude = measureAmplitude_.Load() != 0;
  // The previous value comes from the block, not from store_, so even sample 0 gets a velocity: a
  // change of 0.001 at fc = 4000 gives 4.
  const double x = amplitude ? b->ActualAmplitude : b->ActualPosition;
  const double previous = amplitude ? b->PreviousActualAmplitude : b->PreviousActualPosition;
  const double fc = fc_.Load();
  switch (state) {
    case kTuningStart: {
      store_[0] = TuningSample{x, (x - previous) * fc, 0.0};
      b->OperationMode = kTorqueMode;
      // CQbSvVelocityControl clears its integrator on this flag, so no sum from before the test is
      // left over.
      b->ModeChangeFlag = 1;
      b->TelegramCurrent = amplitude_.Load();
      k_ = 1;
      uint32_t expected = kTuningStart;  // a stop written meanwhile wins
      processState_.compare_exchange_strong(expected, kTuningRunning, std::memory_order_release,
                                            std::memory_order_relaxed);
      break;
    }
    case kTuningRunning: {
      const uint32_t k = k_.Load();
      // The store bound holds even when the schedule was rebuilt during the test.
      if (k <= c5_.Load() && k < kTuningStoreSamples) {
        const double v = (x - previous) * fc;
        store_[k] = TuningSample{x, v, (v - store_[k - 1].Velocity) * fc};
      }
      const double a = amplitude_.Load();
      // The step number walks through rising limits. With c1 = 4, c3 = 8 and c4 = 12, steps 1 to 4
      // carry the pulse, 5 to 8 no current, 9 to 12 the counter-pulse, and later steps none. The
      // chain relies on c1 <= c3 <= c4; recording ends separately, at c5.
      if (k <= c1_.Load()) {
        b->TelegramCurrent = a;
      } else if (k <= c3_.Load()) {
        b->TelegramCurrent = 0.0;
      } else if (k <= c4_.Load()) {
        b->TelegramCurrent = a * kCounterPulseFactor;
      } else {
        b->TelegramCurrent = 0.0;
        if (k > c6_.Load()) {
          // Release: the evaluation reads the samples after its acquire of 4.
          uint32_t expected = kTuningRunning;
          // A stop or rebuild may have changed the state since it was loaded above. A plain store
          // would overwrite that with 4 and send a stopped test to evaluation.
          processState_.compare_exchange_strong(expected, kTuningRecorded, std::memory_order_release,
                                                std::memory_order_relaxed);
        }
      }
      k_ = k + 1;
      break;
    }
    case kTuningRecorded:
      // Holds the drive in torque mode without current until a read of Tuning Process moves the
      // state on.
      b->OperationMode = kTorqueMode;
      b->TelegramCurrent = 0.0;
      break;
    default:
      k_ = 0;
      break;
  }
  return QB_OK;
}

// --- evaluation -----------------------------------------------------------------------

QbResult CQbSvTuningAssist::RunSpectrumStep(uint32_t processState) {
  const PulseSchedule& s = schedule_;
  const bool first = processState == kTuningFirstWindow;
  if (!first && processState != kTuningSecondWindow) return QB_DEV_INVALIDVALUE;
  // The recording and the tables must match the schedule (a cycle time
  // changed since the start leaves them apart).
  const uint32_t start = first ? s.C1 : s.C4;
  // The sum is formed in 64 bits so that a large start cannot wrap around and pass the bound. An
  // empty window, W = 0, needs no matching tables.
  if (!Fits() || uint64_t(start) + s.W > kTuningStoreSamples ||
      (s.W != 0 && (tablesCycleNs_ != s.CycleTimeNs || tablesWindow_ != s.W)))
    return QB_DEV_INVALIDVALUE;
  if (first && s.P != 0) meanPulseAcceleration_ = QbIoKyr::MeanPulseAcceleration(store_, s.P);
  const double total =
      SpectrumStep(store_, start, s, sine_, cosine_, window_, SpectrumArrays{work_, sineSums_, cosineSums_, amplitudes_});
  if (first) {
    firstSum_ = total;
    // Copies as many amplitudes as spectrum_ holds, so amplitudes_ must be at least that long.
    std::memcpy(spectrum_, amplitudes_, sizeof spectrum_);
  } else {
    secondSum_ = total;
    // Brings the second window to the weight of the first before adding. Sums of 6 and 3 give a
    // ratio of 2, so the second window's amplitudes count double.
    if (total != 0.0) ratio_ = firstSum_ / total;
    for (uint32_t j = 0; j < kSpectrumEntries; ++j) spectrum_[j] += ratio_ * amplitudes_[j];
  }
  return QB_OK;
}

QbResult CQbSvTuningAssist::RunResonanceAnalysis() {
  const bool ok = AnalyseResonance(spectrum_, analysis_);
  peakIndex_ = analysis_.PeakIndex;
  peakAmplitude_ = analysis_.Max;
  spectrumTotal_ = analysis_.Total;
  proposal_ = analysis_.Proposal;
  bandwidth_ = analysis_.Bandwidth;
  ReportAnalysisEvents();
  return ok ? QB_OK : QB_DEV_ERROR;
}

QbResult CQbSvTuningAssist::ProposeLowPass(double x) {
  ResonanceReport report{};
  const bool ok = QbIoKyr::ProposeLowPass(x, report);
  proposal_ = report.Proposal;
  bandwidth_ = report.Bandwidth;
  if (!ok) ReportMessage(reporter_.Get(), kEventLowPassRefused, MessageKind::Warning, GetNamePointer(), x);
  return ok ? QB_OK : QB_DEV_ERROR;
}

QbResult CQbSvTuningAssist::ProposeTwoPass(double x, double y) {
  ResonanceReport report{};
  const bool ok = QbIoKyr::ProposeTwoPass(x, y, report);
  proposal_ = report.Proposal;
  bandwidth_ = report.Bandwidth;
  if (!ok && report.EventCount)
    ReportMessage(reporter_.Get(), report.Events[0].Id, MessageKind::Warning, GetNamePointer(),
                  report.Events[0].Value);
  return ok ? QB_OK : QB_DEV_ERROR;
}

void CQbSvTuningAssist::ReportAnalysisEvents() {
  for (uint32_t i = 0; i < analysis_.EventCount; ++i) {
    const ResonanceEvent& e = analysis_.Events[i];
    // The id settles the message arguments: count and code go out as integers, refused filters
    // with their double value, the rest with names only. The range test relies on the refusal ids
    // being consecutive.
    if (e.Id == kEventRegionCount || e.Id == kEventDecisionCode)
      ReportMessage(reporter_.Get(), e.Id, MessageKind::Info, driveName_, GetNamePointer(), uint32_t(e.Value));
    else if (e.Id >= kEventLowPassRefused && e.Id <= kEventTwoPassHighRefused)
      ReportMessage(reporter_.Get(), e.Id, MessageKind::Warning, GetNamePointer(), e.Value);
    else
      ReportMessage(reporter_.Get(), e.Id, MessageKind::Warning, driveName_, GetNamePointer());
  }
}

QbResult CQbSvTuningAssist::RunMassIdentification() {
  identification_ = IdentifyMass(store_, schedule_, scaling_);
  ReportIdentification(identification_);
  return identification_.CodeCount == 0 ? QB_OK : QB_DEV_ERROR;
}

void CQbSvTuningAssist::ReportIdentification(const MassIdentification& m) {
  ObjectLogger* rep = reporter_.Get();
  for (uint32_t i = 0; i < m.CodeCount; ++i)
    ReportMessage(rep, kEventIdentificationFailed, MessageKind::Warning, driveName_, GetNamePointer(), m.Codes[i]);
  // Any code means failure, so no results are reported. The peak and spectrum values below come
  // from the last RunResonanceAnalysis, not from m.
  if (m.CodeCount) return;
  const struct {
    uint32_t id;
    double value;
  } results[] = {
      {kEventPulseAcceleration, m.PulseAcceleration}, {kEventScaling, scaling_},
      {kEventMass, m.Mass},                           {kEventFrictionCurrent, m.FrictionCurrent},
      {kEventPeakIndex, peakIndex_ * 10.0},           {kEventPeakAmplitude, peakAmplitude_},
      {kEventSpectrumSum, spectrumTotal_},            {kEventPulseTime, schedule_.PulseTime},
  };
  for (const auto& r : results) ReportMessage(rep, r.id, MessageKind::Info, GetNamePointer(), r.value);
}

// --- parameters -----------------------------------------------------------------------

QbResult CQbSvTuningAssist::ReadTuningProcess(uint32_t& size, void* data) {
  // A wrong size only gets the needed one back; no evaluation starts on a read that cannot deliver
  // its result.
  if (size != 4) {
    size = 4;
    return QB_DEV_SIZE;
  }
  QbResult r = QB_OK;
  // The read itself does the work: from state 4 it computes window 5, then 6, and ends in 7 or, if
  // either is refused, in 2. The order matters because the second window is scaled by the first
  // one's sum and added to its spectrum.
  if (processState_.load(std::memory_order_acquire) == kTuningRecorded) {
    // The cycle no longer writes the samples (acquire above).
    processState_.store(kTuningFirstWindow, std::memory_order_relaxed);
    r = RunSpectrumStep(kTuningFirstWindow);
    if (QbSucceeded(r)) {
      processState_.store(kTuningSecondWindow, std::memory_order_relaxed);
      r = RunSpectrumStep(kTuningSecondWindow);
    }
    processState_.store(QbSucceeded(r) ? kTuningEvaluated : kTuningProposalFailed, std::memory_order_relaxed);
  }
  const uint32_t state = processState_.load(std::memory_order_acquire);
  published_.store(state, std::memory_order_relaxed);
  std::memcpy(data, &state, 4);
  return r;
}

QbResult CQbSvTuningAssist::ReadFilterProposal(uint32_t& size, void* data) {
  if (size != sizeof filterProposal_) {
    size = sizeof filterProposal_;
    return QB_DEV_SIZE;
  }
  // Needs state 7 published. Success moves only the working state to 8, so another read before the
  // next read of Tuning Process analyses the same spectrum again.
  if (published_.load(std::memory_order_relaxed) == kTuningEvaluated && InOp() &&
      !Recording(processState_.load(std::memory_order_acquire))) {
    if (QbSucceeded(RunResonanceAnalysis())) {
      filterProposal_ = proposal_;
      processState_.store(kTuningFilterProposed, std::memory_order_relaxed);
    } else {
      processState_.store(kTuningProposalFailed, std::memory_order_relaxed);
      // Failure is published at once, which keeps further reads from trying again. The caller
      // still gets QB_OK, with a default block.
      published_.store(kTuningProposalFailed, std::memory_order_relaxed);
      proposal_ = FilterSettingsBlock{};
      filterProposal_ = FilterSettingsBlock{};
    }
  }
  std::memcpy(data, &filterProposal_, sizeof filterProposal_);
  return QB_OK;
}

QbResult CQbSvTuningAssist::ReadFriction(uint32_t& size, void* data) {
  if (size != 8) {
    size = 8;
    return QB_DEV_SIZE;
  }
  // Needs state 8 published, so the filter proposal comes first. The working state is tested as
  // well because IdentifyMass reads store_, which the cycle writes in states 1 and 3. Otherwise
  // the stored friction is returned.
  if (published_.load(std::memory_order_relaxed) == kTuningFilterProposed && InOp() &&
      !Recording(processState_.load(std::memory_order_acquire))) {
    if (QbSucceeded(RunMassIdentification())) {
      friction_ = identification_.FrictionCurrent;
      processState_.store(kTuningIdentified, std::memory_order_relaxed);
    } else {
      friction_ = 0.0;
      processState_.store(kTuningIdentificationFailed, std::memory_order_relaxed);
    }
  }
  std::memcpy(data, &friction_, 8);
  return QB_OK;
}

QbResult CQbSvTuningAssist::ReadProposal1(uint32_t& size, void* data) {
  if (size != 8) {
    size = 8;
    return QB_DEV_SIZE;
  }
  double answer = 0.0;
  // Passes for 8, 9 and 10, so a failed identification does not block the proposal. Earlier states
  // answer 0 and leave proposal1_ as it was.
  if (published_.load(std::memory_order_relaxed) > kTuningEvaluated && InOp()) {
    const double c = record_.Motor.Constant;
    if (meanPulseAcceleration_ != 0.0 && c != 0.0) {
      // With amplitude 2, scaling 1, constant 10 and mean acceleration 20 this is 1332 / 200 =
      // 6.66. At acceleration 4 it is 33.3, above 30, and the answer becomes 0, not 30. NaN also
      // ends as 0.
      const double p = (schedule_.Amplitude * 0.666 * scaling_ * 1000.0) / (c * meanPulseAcceleration_);
      answer = p <= kLargestProposal1 ? p : 0.0;
    }
    proposal1_ = answer;
  }
  std::memcpy(data, &answer, 8);
  return QB_OK;
}

QbResult CQbSvTuningAssist::ReadProposal2(uint32_t& size, void* data) {
  if (size != 8) {
    size = 8;
    return QB_DEV_SIZE;
  }
  double answer = 0.0;
  if (published_.load(std::memory_order_relaxed) > kTuningEvaluated && InOp()) {
    answer = bandwidth_;
    proposal2_ = answer;
  }
  std::memcpy(data, &answer, 8);
  return QB_OK;
}

QbResult CQbSvTuningAssist::ReadOwnParameter(uint32_t pid, uint32_t& size, void* data) {
  switch (pid) {
    case kPidTuningType: return ReadParameterValue(type_, size, data);
    case kPidTuningProcess: return ReadTuningProcess(size, data);
    case kPidTuningReserved1: return ReadParameterValue(reserved1_, size, data);
    case kPidTuningReserved2: return ReadParameterValue(reserved2_, size, data);
    case kPidCurrentPulseTime: return ReadParameterValue(pulseTime_, size, data);
    case kPidTuningProposal1: return ReadProposal1(size, data);
    case kPidTuningProposal2: return ReadProposal2(size, data);
    case kPidTuningFilterProposal: return ReadFilterProposal(size, data);
    case kPidTuningFriction: return ReadFriction(size, data);
    default: return QB_DEV_UNKNOWNPARA;
  }
}

QbResult CQbSvTuningAssist::WriteOwnParameter(uint32_t pid, uint32_t size, const void* data) {
  switch (pid) {
    case kPidTuningType:
    case kPidTuningProcess: {
      uint32_t u = 0;
      const QbResult r = WriteParameterValue(u, size, data);
      if (QbFailed(r)) return r;
      const bool process = pid == kPidTuningProcess;
      const uint32_t high = process ? 1 : 4;
      if (u > high) {
        ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      process ? "Tuning Process" : "Tuning Type", uint32_t{0}, high);
        return kValueRefused;
      }
      // published_ must be set before the call, which copies it into the working state. There is
      // no test for a change: writing 1 again restarts the test, and a start that does not fit
      // returns its error to the writer.
      if (process) {
        // In any object state, at once: outside OP the process is stopped.
        published_.store(InOp() ? u : 0u, std::memory_order_relaxed);
        return BuildPulseSchedule();
      }
      const bool changed = u != type_;
      type_ = u;
      if (InOp() && changed) BuildPulseSchedule();
      return QB_OK;
    }
    case kPidTuningReserved1:
    case kPidTuningReserved2: {
      int32_t v = 0;
      const QbResult r = WriteParameterValue(v, size, data);
      if (QbFailed(r)) return r;
      const bool first = pid == kPidTuningReserved1;
      if (v < kReservedLow) {
        ReportMessage(reporter_.Get(), kEventIntegerRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      first ? "Reserved1" : "Reserved2", uint32_t(kReservedLow), uint32_t(kReservedHigh));
        return kValueRefused;
      }
      int32_t& stored = first ? reserved1_ : reserved2_;
      const bool changed = v != stored;
      stored = v;
      if (InOp() && changed) BuildPulseSchedule();
      return QB_OK;
    }
    case kPidCurrentPulseTime: {
      double t = 0.0;
      const QbResult r = WriteParameterValue(t, size, data);
      if (QbFailed(r)) return r;
      if (!(t >= kShortestPulse && t <= kLongestPulse)) {  // NaN fails both
        ReportMessage(reporter_.Get(), kEventFloatRange, MessageKind::Warning, driveName_, GetNamePointer(),
                      "current pulse time", kShortestPulse, kLongestPulse);
        return kValueRefused;
      }
      const bool changed = t != pulseTime_;
      pulseTime_ = t;
      if (InOp() && changed) BuildPulseSchedule();
      return QB_OK;
    }
    case kPidTuningProposal1: return WriteParameterValue(proposal1_, size, data);
    case kPidTuningProposal2: return WriteParameterValue(proposal2_, size, data);
    case kPidTuningFilterProposal: return WriteParameterValue(filterProposal_, size, data);
    case kPidTuningFriction: return WriteParameterValue(friction_, size, data);
    default: return QB_DEV_UNKNOWNPARA;
  }
}
