/*
 * Runs the detection that gives each collected mover an id, by triggering movers in waves and
 * reading the plate each client reports. Start collects tracks and movers and builds the waves;
 * Cycle then advances by one step per call through triggering, answers and pauses, lets the
 * strategy of the current mode evaluate the ids, and walks the finishing steps that signal the
 * outcome in the Status2 words. Initialize has to come first, because the collecting fills its
 * lists only up to the capacity reserved there. Settings are refused during a run, while mode
 * changes and resets become requests once TakeRequests has been called.
 */
#include "track/MoverIdDetection.h"

#include <new>

#include "core/MoverRecords.h"
#include "core/MoverTable.h"
#include "framework/sync/SharedWord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ServolinImages.h"
#include "core/TrackModelInterfaces.h"
#include "qb/QbOsSys.h"
#include "track/DetectionList.h"
#include "track/IdDetectionClient.h"
#include "track/Mover.h"
#include "track/Status2Word.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

// The id detection needs of a track only its id and the movers' positions
// on it, so a track of another kind takes part; the track model's own
// tracks take part when they are included in detection.
bool IsDetectionTrack(TrackTopologyInterface* view) {
  const TrackTopology* own = TrackTopology::FromView(view);
  return view && (!own || own->IsIncludedInDetection());
}

inline constexpr uint32_t kMessageModeActivated = 24;
inline constexpr uint32_t kMessageTriggered = 25;
inline constexpr uint32_t kMessageAlreadyStarted = 5011;
inline constexpr uint32_t kMessageWaitForDetection = 5012;
inline constexpr uint32_t kMessageWaitingForStart = 5013;
inline constexpr uint32_t kMessagePacksOutOfRange = 5014;
inline constexpr uint32_t kMessagePacksWhileRunning = 5015;
inline constexpr uint32_t kMessageInPackOutOfRange = 5016;
inline constexpr uint32_t kMessageInPackWhileRunning = 5017;
inline constexpr uint32_t kMessageGapOutOfRange = 5018;
inline constexpr uint32_t kMessageGapWhileRunning = 5019;
inline constexpr uint32_t kMessageAssignmentWhileRunning = 5020;
inline constexpr uint32_t kMessageGeneralError = 9012;
inline constexpr uint32_t kMessageNotResponding = 9013;
inline constexpr uint32_t kMessageEnabledBeforeDetection = 9016;
inline constexpr uint32_t kMessageInterruptedByMode = 9017;
inline constexpr uint32_t kMessageNoTrack = 9018;

// Status2 bits of the hand-shake.
inline constexpr uint16_t kDetectionPulse = 0x0001;
inline constexpr uint16_t kRequest = 0x0002;
inline constexpr uint16_t kIsMover1 = 0x0004;
inline constexpr uint16_t kBehindFirst = 0x0008;
inline constexpr uint16_t kAheadOfFirst = 0x0010;

// Status words of a drive that is switched on or enabled, and the fault the
// mover is forced into.
inline constexpr uint16_t kStateMask = 0x6F;
// Compared after masking with 0x6F, so bit 4 and bits 7 and up do not matter: 0x0637 masked gives
// 0x27 and counts as enabled.
inline constexpr uint16_t kSwitchedOn = 0x23;
inline constexpr uint16_t kEnabled = 0x27;
// Clears bits 0, 1, 2 and 6 and leaves the others as they were. With the fault bit added, 0x0637
// becomes 0x0638, which the mask reduces to 0x28, so the forced word matches neither state above.
inline constexpr uint16_t kKeepOnFault = 0xFFB8;
inline constexpr uint16_t kFault = 0x08;

// The first cycle of a run's trigger counter, relative to the pack delay:
// the first mover is triggered 41 cycles after the start.
inline constexpr int32_t kFirstTriggerLead = 40;

const char* ModeName(uint32_t mode) {
  switch (mode) {
    case MoverIdDetection::kStandard: return "Standard";
    case MoverIdDetection::kMover1: return "Mover1";
    case MoverIdDetection::kMultipleMover1: return "MultipleMover1";
    // Affects the message text only; ActivateMode still selects the standard strategy for such a
    // number.
    default: return "Invalid MoverIdDetectionMode";
  }
}

const char* NameOf(Core::MoverBase* mover) {
  const char* name = mover ? mover->GetNamePointer() : nullptr;
  return name ? name : "";
}

// Null when the mover has no table row or its companion is of another class. TriggerNext passes
// over such a mover, and CollectAnswer then ends the run as failed because of it.
IdDetectionClient* ClientOf(Core::MoverBase* mover) {
  MoverHandle* row = mover ? mover->Row() : nullptr;
  return row ? dynamic_cast<IdDetectionClient*>(*row->table->Companion(*row)) : nullptr;
}

MoverIdDiagData* DiagOf(Core::MoverBase* mover) {
  MoverHandle* row = mover ? mover->Row() : nullptr;
  return row ? row->table->IdDetectionRecord(*row) : nullptr;
}

}  // namespace

// Activating a mode here makes strategy_ point to a strategy from the start; SetLogger and Start
// use it without a null test.
MoverIdDetection::MoverIdDetection(ObjectRegistry* registry) : registry_(registry) { ActivateMode(kStandard); }

MoverIdDetectionInterface* MoverIdDetection::Create(ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(MoverIdDetection), nullptr, 0);
  return block ? new (block) MoverIdDetection(registry) : nullptr;
}

void MoverIdDetection::Destroy(uint32_t flags) {
  this->~MoverIdDetection();
  // Bit 0 of the flags decides whether the block taken in Create is given back; without it only
  // the destructor runs.
  if (flags & 1) QbMemFree(this);
}

// --- settings (parameter context) ------------------------------------------------------

void MoverIdDetection::SetDelay(std::atomic<uint32_t>& cycles, double seconds, double low, uint32_t outOfRange,
                                uint32_t whileRunning) {
  // The waves compare their counters with these delays for equality. A delay lowered from 50 to 20
  // cycles while a counter stands at 30 would be stepped past, and the run would hang in that
  // pause.
  if (IsRunning()) {
    ReportMessage(logger_, whileRunning, MessageKind::Warning);
    return;
  }
  // Written so that NaN fails the range check as well.
  if (!(seconds >= low && seconds <= 1.0)) {
    ReportMessage(logger_, outOfRange, MessageKind::Warning);
    return;
  }
  // The fraction of a cycle is cut off, not rounded. The range check has already excluded NaN and
  // negative values, whose conversion to an unsigned number would be undefined.
  cycles.store(static_cast<uint32_t>(seconds * kCyclesPerSecond), std::memory_order_relaxed);
}

void MoverIdDetection::SetDelayBetweenMoversInPack(double seconds) {
  // Report sites: listed in ReportSites.h.
  SetDelay(delayBetweenMoversInPack_, seconds, 0.005, kMessageInPackOutOfRange, kMessageInPackWhileRunning);
}

void MoverIdDetection::SetDelayBetweenMoverPacks(double seconds) {
  // Report sites: listed in ReportSites.h.
  SetDelay(delayBetweenMoverPacks_, seconds, 0.001, kMessagePacksOutOfRange, kMessagePacksWhileRunning);
}

void MoverIdDetection::SetGapToDefineMoverPack(double millimetres) {
  if (IsRunning()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageGapWhileRunning, MessageKind::Warning);
    return;
  }
  if (!(millimetres >= 49.0 && millimetres <= 1000.0)) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageGapOutOfRange, MessageKind::Warning);
    return;
  }
  gapToDefineMoverPack_.store(millimetres, std::memory_order_relaxed);
}

double* MoverIdDetection::GetGapToDefineMoverPack() { return Published(gapToDefineMoverPack_); }

void MoverIdDetection::SetMoverIdPositionAssignment(uint32_t assignment) {
  if (IsRunning()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageAssignmentWhileRunning, MessageKind::Warning);
    return;
  }
  positionAssignment_.store(assignment, std::memory_order_relaxed);
}

void MoverIdDetection::SetExpectedIds(const ExpectedMoverId* ids, uint32_t count) {
  expectedIds_.Clear();
  expectedIds_.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) expectedIds_.PushBack(ids[i]);
  // Three indices are in play: the writer's, the published one and the run's, and each exchange
  // swaps one for another, so both sides never hold the same copy. With written 0, published 1 and
  // run 2, publishing leaves 0 published as fresh and gives 1 to the writer; the run then takes 0
  // and leaves 2 behind.
  SdkVector<ExpectedMoverId>& copy = expectedCopies_[writtenCopy_];
  copy.Clear();
  copy.Reserve(count);
  for (const ExpectedMoverId& id : expectedIds_) copy.PushBack(id);
  // Release: the entries before the index; the copy handed back is the one
  // the master line gave up (or an older one), which it no longer reads.
  writtenCopy_ = publishedCopy_.exchange(uint8_t(writtenCopy_ | kFreshCopy), std::memory_order_acq_rel) & 3;
}

const SdkVector<ExpectedMoverId>& MoverIdDetection::RunExpectedIds() {
  // The fresh flag has to be tested first: without it a second call would swap the current list
  // for the older one just given up. The relaxed load is only a peek, as the exchange does the
  // acquiring.
  if (publishedCopy_.load(std::memory_order_relaxed) & kFreshCopy)
    runCopy_ = publishedCopy_.exchange(runCopy_, std::memory_order_acq_rel) & 3;
  return expectedCopies_[runCopy_];
}

uint8_t* MoverIdDetection::GetFlag(MoverIdFlag which) {
  switch (which) {
    case MoverIdFlag::Successful: return &successful_;
    case MoverIdFlag::Failed: return &failed_;
    case MoverIdFlag::Running: return Published(running_);
  }
  return nullptr;
}

void MoverIdDetection::SetLogger(ObjectLogger* logger) {
  logger_ = logger ? logger : &nullLogger_;
  // The active strategy keeps its own logger pointer and must be told of the change; the other
  // strategies receive the current one in Attach when their mode is activated.
  strategy_->SetLogger(logger_);
}

void MoverIdDetection::SetMode(uint32_t mode) {
  // Until the line has called TakeRequests once, nobody would pick up a request, so the change is
  // made directly in the caller's context. RequestResetResults follows the same rule.
  if (!LineTakesRequests()) {
    ChangeMode(mode);
    return;
  }
  // The latest request wins; the master line reads the mode after the flag.
  requestedMode_.store(mode, std::memory_order_relaxed);
  modeRequest_.store(1, std::memory_order_release);
}

void MoverIdDetection::RequestResetResults() {
  if (!LineTakesRequests()) {
    ResetResults();
    return;
  }
  resetRequest_.store(1, std::memory_order_release);
}

void MoverIdDetection::TakeRequests() {
  lineTakesRequests_.store(1, std::memory_order_release);
  // The two flags do not record which request came first, so a pending reset runs before a pending
  // mode change whatever their order of arrival. Several resets filed between two calls merge into
  // one.
  if (resetRequest_.exchange(0, std::memory_order_acquire) != 0) ResetResults();
  if (modeRequest_.exchange(0, std::memory_order_acquire) != 0)
    ChangeMode(requestedMode_.load(std::memory_order_relaxed));
}

void MoverIdDetection::ChangeMode(uint32_t mode) {
  // Setting the mode already active does not interrupt a run.
  if (mode == ModeValue()) return;
  if (IsRunning()) {
    // Stopped before the strategy is swapped, since a new strategy must not go on with
    // half-collected answers. Neither the successful nor the failed flag is set by this, so an
    // interrupted run reads as neither and asks for no dump.
    Stop();
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageInterruptedByMode, MessageKind::Error);
  }
  ActivateMode(mode);
}

void MoverIdDetection::ActivateMode(uint32_t mode) {
  mode_.store(mode, std::memory_order_relaxed);
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageModeActivated, MessageKind::Info, ModeName(mode));
  switch (mode) {
    case kMover1: strategy_ = &mover1_; break;
    case kMultipleMover1: strategy_ = &multipleMover1_; break;
    default: strategy_ = &standard_; break;
  }
  strategy_->Attach(this, logger_);
}

void MoverIdDetection::Initialize() {
  const uint64_t movers = registry_ ? registry_->movers.Size() : 0;
  const uint64_t tracks = registry_ ? registry_->tracks.Size() : 0;
  movers_.Reserve(movers);
  clients_.Reserve(movers);
  tracks_.Reserve(tracks);
  waveOf_.Reserve(movers);
  waveEntries_.Reserve(movers);
  // A mover opens at most one new wave, so there are at most as many waves as movers; the extra
  // entry holds the closing end index.
  waveStart_.Reserve(movers + 1);
  if (registry_) {
    for (MoverInterface* view : registry_->movers) {
      MoverIdDiagData* diag = DiagOf(Core::MoverBase::FromCoreView(view));
      if (!diag) continue;
      diag->Control2Buffer.Resize(sampleSettings_.controlRingSize);
      diag->Status2Buffer.Resize(sampleSettings_.controlRingSize);
      diag->CurrentBuffer.Resize(sampleSettings_.currentRingSize);
      diag->PositionBuffer.Resize(sampleSettings_.currentRingSize);
    }
  }
  initialized_ = 1;
}

// --- collecting and the waves ----------------------------------------------------------

void MoverIdDetection::Collect() {
  tracks_.Clear();
  movers_.Clear();
  clients_.Clear();
  if (!registry_) return;
  // The capacity tests here and below keep PushBack from growing the lists, which matters because
  // WaitForStart collects anew in every cycle before the first start.
  for (TrackTopologyInterface* topology : registry_->tracks)
    if (IsDetectionTrack(topology) && tracks_.Size() < tracks_.Capacity())
      tracks_.PushBack(topology);
  for (MoverInterface* view : registry_->movers) {
    Core::MoverBase* mover = Core::MoverBase::FromCoreView(view);
    if (!mover || !mover->Row() || movers_.Size() == movers_.Capacity()) continue;
    const uint32_t trackId = mover->GetCurrentTrackId();
    for (TrackTopologyInterface* topology : tracks_) {
      if (topology->GetTrackId() != trackId) continue;
      movers_.PushBack(mover);
      // A null client is stored too: clients_ and movers_ share one index, and leaving it out
      // would pair later movers with the wrong client.
      clients_.PushBack(ClientOf(mover));
      break;
    }
  }
}

// A mover's wave is its place within its pack, so close neighbours are measured in different waves
// while separate packs are measured together. With a gap of 100 on an open track, positions 0, 60,
// 120, 400 and 460 get the waves 0, 1, 2, 0 and 1. A new pack begins where a mover stands more
// than the gap ahead of its predecessor in the list, or on another track.
void MoverIdDetection::BuildWaves() {
  const uint32_t n = static_cast<uint32_t>(movers_.Size());
  waveOf_.Clear();
  waveEntries_.Clear();
  waveStart_.Clear();
  waveCount_ = 0;
  // Without movers there is nothing to measure: no wave at all.
  if (n != 0) {
    const double gap = GapToDefineMoverPack() + gapAddition_;
    waveOf_.PushBack(0);
    waveCount_ = 1;
    uint32_t k = 0;
    for (uint32_t i = 1; i < n; ++i) {
      Core::MoverBase* mover = movers_[i];
      Core::MoverBase* previous = movers_[i - 1];
      const uint32_t trackId = mover->GetCurrentTrackId();
      const double position = LoadShared(mover->Input()->ActPosition);
      TrackTopologyInterface* track = nullptr;
      for (TrackTopologyInterface* t : tracks_)
        if (t->GetTrackId() == trackId) track = t;
      // On a closed track the end of the list may be near its beginning. With length 1000, gap
      // 100, this mover at 970 and the track's first one at 20, the distance over the wrap is 1000
      // - 970 + 20 = 50, so the mover must not share wave 0 with the first one.
      if (track && track->IsClosed()) {
        Core::MoverBase* first = mover;
        for (Core::MoverBase* m : movers_) {
          if (m->GetCurrentTrackId() != trackId) continue;
          first = m;
          break;
        }
        // Across the wrap the mover stands close to the first one, so it
        // closes the loop onto the first pack: a wave of its own.
        if (track->GetLength() - position + LoadShared(first->Input()->ActPosition) < gap) {
          waveOf_.PushBack(waveCount_++);
          continue;
        }
      }
      if (LoadShared(previous->Input()->ActPosition) + gap < position || previous->GetCurrentTrackId() != trackId) {
        waveOf_.PushBack(0);
        k = 0;
        continue;
      }
      ++k;
      // k was below waveCount_ before the increment, so it can exceed the known waves by one at
      // most and the wave numbers stay without holes.
      if (k == waveCount_) ++waveCount_;
      waveOf_.PushBack(k);
    }
  }
  // Sorts the mover indices by wave into one flat list. For the waves 0, 1, 2, 0, 1 the entries
  // become 0, 3, 1, 4, 2 and the starts 0, 2, 4, closed by 5, so wave w reaches from its start to
  // the start of w + 1.
  for (uint32_t w = 0; w < waveCount_; ++w) {
    waveStart_.PushBack(static_cast<uint32_t>(waveEntries_.Size()));
    for (uint32_t i = 0; i < n; ++i)
      if (waveOf_[i] == w) waveEntries_.PushBack(i);
  }
  waveStart_.PushBack(n);
}

void MoverIdDetection::CollectAndBuildWaves() {
  Collect();
  BuildWaves();
}

// --- start, reset, store -----------------------------------------------------------------

void MoverIdDetection::Start() {
  // Tested before anything is collected: the running waves index the lists.
  if (IsRunning()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageAlreadyStarted, MessageKind::Warning);
    return;
  }
  Collect();
  // Prepare runs on the freshly collected lists. A refusal ends the start before Begin, so Reset
  // does not clear the previous results.
  if (!strategy_->Prepare()) return;
  // Only missing tracks are refused. Without movers the run starts with no wave, and the first
  // StepWaves goes straight to the evaluation.
  if (tracks_.Empty()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageNoTrack, MessageKind::Error);
    return;
  }
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageTriggered, MessageKind::Info);
  Begin();
}

void MoverIdDetection::Begin() {
  if (generated_) {
    Generate();
    return;
  }
  OsQuerySystemTime(&startTime_);
  // Reset also clears running_ and puts result_ back to never started, so both must be set after
  // it; otherwise Cycle would go on waiting for a start.
  Reset(movers_);
  running_.store(1, std::memory_order_relaxed);
  result_ = kWaves;
  BuildWaves();
}

void MoverIdDetection::Generate() {
  // Generation needs no waves: results are stored for the movers behind the registry's companions
  // and evaluated within this one call. running_ is not set, and the ended result leaves Cycle
  // nothing to do.
  strategy_->SetGenerationSettings(registry_ ? registry_->noise : nullptr);
  if (registry_) {
    for (MoverCompanion* client : registry_->companions) {
      Core::MoverBase* mover = client ? Core::MoverBase::FromCoreView(client->GetMover()) : nullptr;
      if (!mover) continue;
      generationMover_ = mover;
      Store(mover, strategy_->GenerateResult());
    }
  }
  generationMover_ = nullptr;
  const bool valid = strategy_->Evaluate();
  evaluation_ = valid ? 1 : 0;
  successful_ = valid ? 1 : 0;
  // A failed generation reads as failed, not as neither.
  failed_ = valid ? 0 : 1;
  result_ = kEnded;
}

void MoverIdDetection::ResetMover(Core::MoverBase* mover) {
  if (!mover) return;
  if (IdDetectionClient* client = ClientOf(mover)) client->ClearForRun();
  mover->SetDetectedId(kIdNone);
  mover->SetMover1(false);
}

void MoverIdDetection::Reset(const SdkVector<Core::MoverBase*>& movers) {
  evaluation_ = 0;
  failed_ = 0;
  running_.store(0, std::memory_order_relaxed);
  successful_ = 0;
  // Starts 40 below the delay, so TriggerNext counts 40 calls and fires on the 41st. The counter
  // is signed because the start may be negative: a delay of 20 cycles gives -20.
  triggerCounter_ = static_cast<int32_t>(DelayBetweenMoverPacksCycles()) - kFirstTriggerLead;
  wave_ = positionInWave_ = waveDelayCounter_ = waitCounter_ = 0;
  result_ = kNeverStarted;
  sampleCounter_.store(0, std::memory_order_relaxed);
  finishingStep_ = 0;
  waveTriggered_ = 0;
  for (Core::MoverBase* mover : movers) ResetMover(mover);
}

void MoverIdDetection::ResetResults() {
  if (!registry_) return;
  // The reset of a run without touching where the run stands.
  const uint32_t result = result_;
  const uint8_t running = running_.load(std::memory_order_relaxed);
  evaluation_ = failed_ = successful_ = 0;
  for (MoverInterface* view : registry_->movers) ResetMover(Core::MoverBase::FromCoreView(view));
  result_ = result;
  running_.store(running, std::memory_order_relaxed);
}

void MoverIdDetection::Store(Core::MoverBase* mover, uint32_t id) {
  mover->SetDetectedId(id);
  // The diagnosis record keeps the low 12 bits only, while the mover keeps the whole id.
  if (MoverIdDiagData* diag = DiagOf(mover)) diag->Id = id & 0xFFF;
}

void MoverIdDetection::Stop() {
  for (Core::MoverBase* mover : movers_) ClearStatus2(*mover->Input());
  running_.store(0, std::memory_order_relaxed);
  result_ = kEnded;
  if (failed_ && dumpTrigger_) dumpTrigger_->RequestDump(kDumpReason);
}

void MoverIdDetection::Fail() {
  // Set before Stop, which asks for a dump only when it finds this flag set.
  failed_ = 1;
  Stop();
}

// --- the cycle ---------------------------------------------------------------------------

void MoverIdDetection::RecordSamples(Core::MoverBase* mover) {
  if (!IsRunning()) return;
  MoverIdDiagData* diag = DiagOf(mover);
  if (!diag) return;
  // One count serves all four records, so samples taken in the same call carry the same stamp and
  // can be lined up.
  const uint32_t t = sampleCounter_.load(std::memory_order_relaxed);
  ServolinInput& input = *mover->Input();
  const ServolinOutput& output = *mover->Output();
  diag->Control2Buffer.Record({t, output.Control2}, 0);
  diag->Status2Buffer.Record({t, LoadStatus2(input)}, 0);
  diag->CurrentBuffer.Record({t, static_cast<float>(output.SetCurrent)}, sampleSettings_.currentThreshold);
  diag->PositionBuffer.Record({t, static_cast<float>(LoadShared(input.ActPosition))}, sampleSettings_.positionThreshold);
}

// The mover's own line writes its status word meanwhile: the change is a
// compare-exchange so that neither side's update is lost.
bool MoverIdDetection::ForceFaultIfSwitchedOn(uint16_t& statusWord) {
  std::atomic_ref<uint16_t> status(statusWord);
  uint16_t old = status.load(std::memory_order_relaxed);
  for (;;) {
    const uint16_t state = old & kStateMask;
    if (state != kSwitchedOn && state != kEnabled) return false;
    const auto faulted = uint16_t((old & kKeepOnFault) | kFault);
    // On failure old holds the newly read word and the state is tested again, so a drive that was
    // switched off in the meantime is not forced into a fault. The weak form may also fail without
    // a change, which the loop absorbs.
    if (status.compare_exchange_weak(old, faulted, std::memory_order_relaxed)) return true;
  }
}

void MoverIdDetection::WaitForStart() {
  Collect();
  for (uint32_t i = 0; i < movers_.Size(); ++i) {
    IdDetectionClient* client = ClientAt(i);
    // A mover whose client has already finished a detection may be switched on before the start;
    // the others are forced into a fault.
    if (client && client->Done()) continue;
    if (!ForceFaultIfSwitchedOn(movers_[i]->Input()->Status)) continue;
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageEnabledBeforeDetection, MessageKind::Error, NameOf(movers_[i]));
  }
  // Tested for equality, so the warning appears once when the limit is reached and not again in
  // each following cycle.
  if (++waitCounter_ == waitLimit_) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageWaitingForStart, MessageKind::Warning);
  }
}

void MoverIdDetection::Cycle() {
  const bool running = IsRunning();
  if (!running && result_ == kNeverStarted) {
    WaitForStart();
    return;
  }
  if (running) sampleCounter_.fetch_add(1, std::memory_order_relaxed);
  if (result_ == kFinishing) {
    if (StepFinishing()) Stop();
    return;
  }
  if (result_ == kWaves) StepWaves();
}

void MoverIdDetection::StepWaves() {
  // A wave passes through three phases: all its triggers, then all its answers, then the pause
  // before the next wave. waveTriggered_, positionInWave_ and waveDelayCounter_ together tell the
  // phase, and past the last wave the strategy judges the collected ids.
  if (wave_ >= waveCount_) {
    const bool valid = strategy_->Evaluate();
    evaluation_ = valid ? 1 : 0;
    if (valid) {
      result_ = kFinishing;
    } else {
      Fail();
    }
    return;
  }
  const uint32_t size = WaveSize(wave_);
  if (!waveTriggered_) {
    TriggerNext(size);
  } else if (positionInWave_ < size) {
    CollectAnswer();
  } else if (waveDelayCounter_ == DelayBetweenMoversInPackCycles()) {
    NextWave();
  } else {
    ++waveDelayCounter_;
  }
}

void MoverIdDetection::TriggerNext(uint32_t waveSize) {
  // After the last trigger one more call is spent here, rewinding the position so that the answers
  // are collected from the wave's first mover again.
  if (positionInWave_ >= waveSize) {
    positionInWave_ = 0;
    waveTriggered_ = 1;
    return;
  }
  // The counter restarts at 0 with each trigger and must reach the delay before the next one, so
  // with a delay of 10 cycles two triggers lie 11 calls apart.
  if (triggerCounter_ != static_cast<int32_t>(DelayBetweenMoverPacksCycles())) {
    ++triggerCounter_;
    return;
  }
  triggerCounter_ = 0;
  if (IdDetectionClient* client = ClientAt(WaveEntry(wave_, positionInWave_))) client->RaiseTrigger();
  ++positionInWave_;
}

void MoverIdDetection::CollectAnswer() {
  const uint32_t index = WaveEntry(wave_, positionInWave_);
  Core::MoverBase* mover = movers_[index];
  IdDetectionClient* client = ClientAt(index);
  const uint32_t number = index + 1;
  // Tested again in every cycle of the wait, so a mover that faults or loses its position while
  // its answer is pending fails the whole run instead of blocking it.
  if (!client || mover->IsDriveFault() || mover->IsFlagActive() || !mover->IsPositionValid()) {
    // Report sites: listed in ReportSites.h.
    ReportMessage(logger_, kMessageWaitForDetection, MessageKind::Warning);
    ReportMessage(logger_, kMessageGeneralError, MessageKind::Error, NameOf(mover), number);
    Fail();
    return;
  }
  client->SetActive();
  // Leaves positionInWave_ as it is, so the next cycle asks the same mover again; answers are
  // taken in trigger order even if a later mover finishes sooner.
  if (!client->Done()) return;
  if (client->Failed()) {
    // Report sites: listed in ReportSites.h.
    if (client->NoAnswer()) {
      ReportMessage(logger_, kMessageNotResponding, MessageKind::Error, number, NameOf(mover));
    } else {
      ReportMessage(logger_, kMessageGeneralError, MessageKind::Error, NameOf(mover), number);
    }
    Fail();
    return;
  }
  Store(mover, strategy_->MapResult(client->PlateFound()));
  // With the stop option set, a result that is already decided skips the remaining waves and the
  // evaluation and goes directly to the finishing steps.
  if (stopAtResult_.load(std::memory_order_relaxed) != 0 && strategy_->EarlyResult()) {
    if (ModeValue() == kMultipleMover1) GiveUnmeasuredTheOtherId();
    result_ = kFinishing;
  }
  ++positionInWave_;
}

// "-" in either notation, as the result was counted: the unmeasured movers
// are the ones without the first id.
void MoverIdDetection::GiveUnmeasuredTheOtherId() {
  for (Core::MoverBase* mover : movers_)
    if (mover->GetDetectedId() == kIdNone) Store(mover, kIdOther);
}

void MoverIdDetection::NextWave() {
  ++wave_;
  waveDelayCounter_ = 0;
  positionInWave_ = 0;
  waveTriggered_ = 0;
  // Its first mover is triggered in the next cycle.
  triggerCounter_ = static_cast<int32_t>(DelayBetweenMoverPacksCycles());
}

// --- finishing ---------------------------------------------------------------------------

bool MoverIdDetection::StepFinishing() {
  // The numbered cases act on even steps, and the odd ones only let a cycle pass, so a change to
  // the status words stands for at least two cycles before the next. The pulse raised in step 6 is
  // taken back in step 10, four cycles later, and the position marks of step 8 fall inside it.
  switch (finishingStep_) {
    case 2:
      for (Core::MoverBase* mover : movers_) ClearStatus2Bits(*mover->Input(), kRequest);
      break;
    case 4:
      if (ModeValue() == kMover1) RotateToMover1();
      break;
    case 6:
      for (Core::MoverBase* mover : movers_) SetStatus2Bits(*mover->Input(), kDetectionPulse);
      break;
    case 8:
      if (ModeValue() == kMover1 && positionAssignment_.load(std::memory_order_relaxed) == 1) MarkPositions();
      break;
    case 10:
      for (Core::MoverBase* mover : movers_) ClearStatus2Bits(*mover->Input(), kDetectionPulse);
      break;
    case 12:
      for (Core::MoverBase* mover : movers_) ChangeStatus2Bits(*mover->Input(), kIsMover1, mover->IsMover1());
      break;
    case kLastFinishingStep:
      // The step is not advanced here; the true answer makes Cycle call Stop, and Reset sets the
      // step back to 0 for the next run.
      successful_ = 1;
      return true;
    default:
      break;
  }
  ++finishingStep_;
  return false;
}

void MoverIdDetection::RotateToMover1() {
  const uint64_t n = movers_.Size();
  for (uint64_t k = 0; k < n; ++k) {
    if (movers_[k]->GetDetectedId() != kIdMover1) continue;
    // The first collected mover already holds the id, so nothing has to move. If no mover holds
    // it, the loop ends without a change as well.
    if (k == 0) return;
    // The places and ids move, the objects stay: the first collected mover
    // now stands where Mover 1 stood.
    DetectionList::RotateStates(movers_, 0, n, k);
    // The rotation changes the ids held by the movers but not their diagnosis records, which would
    // otherwise still show the ids from before it.
    for (Core::MoverBase* mover : movers_)
      if (MoverIdDiagData* diag = DiagOf(mover)) diag->Id = mover->GetDetectedId() & 0xFFF;
    return;
  }
}

void MoverIdDetection::MarkPositions() {
  if (movers_.Empty()) return;
  Core::MoverBase* first = movers_[0];
  // Step 4 has already done its rotation, so the reference is the position the first collected
  // mover has after it.
  const double reference = first->PositionState()->trackPosition;
  const uint32_t trackId = first->GetCurrentTrackId();
  for (Core::MoverBase* mover : movers_) {
    // Positions on different tracks cannot be compared, so movers elsewhere get no mark.
    if (mover->GetCurrentTrackId() != trackId) continue;
    const double position = mover->PositionState()->trackPosition;
    // The comparisons are strict, so the reference mover marks nothing on itself. With sort order
    // 1 and the reference at 500, a mover at 300 gets the bit and one at 700 gets none; with sort
    // order 2 it is the one at 700 that gets the other bit.
    if (sortOrder_ == 1 && reference > position) SetStatus2Bits(*mover->Input(), kBehindFirst);
    if (sortOrder_ == 2 && reference < position) SetStatus2Bits(*mover->Input(), kAheadOfFirst);
  }
}

}  // namespace QbIoKyr
