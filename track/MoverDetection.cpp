#include "track/MoverDetection.h"

#include <atomic>
#include <new>
#include <typeinfo>
#include <utility>

#include "framework/sync/SharedWord.h"
#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "track/Mover.h"
#include "track/MoverIdDetection.h"
#include "track/MoverSupport.h"

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageAllDetected = 3;
inline constexpr uint32_t kMessageRedetectionTriggered = 38;
inline constexpr uint32_t kMessageInputsCheckValid = 40;
inline constexpr uint32_t kMessageTooFew = 5001;
inline constexpr uint32_t kMessageTooMany = 5002;
inline constexpr uint32_t kMessageWaitForDetection = 5012;
inline constexpr uint32_t kMessageNoIncludedTrackWarning = 5035;
inline constexpr uint32_t kMessageEnabledMovers = 9062;
inline constexpr uint32_t kMessageNotEnoughMovers = 9063;
inline constexpr uint32_t kMessageTooManyIncluded = 9064;
inline constexpr uint32_t kMessageNoIncludedTrack = 9068;
inline constexpr uint32_t kMessagePassesExhausted = 9069;
inline constexpr uint32_t kMessageArriveTrackInvalid = 9070;
inline constexpr uint32_t kRepeatedPassMessages[] = {kMessageTooFew, kMessageTooMany};
inline constexpr uint32_t kPassMessageInterval = 20000;
inline constexpr uint32_t kDetectionStatePlaced = 10;
inline constexpr uint32_t kModuleNotDone = 0xFFFFFFFF;
inline constexpr uint32_t kPassesBeforeDump = 100;
inline constexpr double kMinimumConfiguredWidth = 35.0;
inline constexpr uint32_t kMinimumRecords = 100;

// The published counters that the cycle changes atomically are read through
// the same address as the plain ones.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
uint32_t* Published(std::atomic<uint32_t>& counter) { return reinterpret_cast<uint32_t*>(&counter); }

template <typename T>
bool Contains(const SdkVector<T>& list, const T& value) {
  for (const T& entry : list)
    if (entry == value) return true;
  return false;
}

}  // namespace

MoverDetection::MoverDetection(ObjectRegistry* registry) : registry_(registry) { moduleDetections_.Reserve(10); }

MoverDetectionInterface* MoverDetection::Create(ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(MoverDetection), nullptr, 0);
  return block ? new (block) MoverDetection(registry) : nullptr;
}

void MoverDetection::Destroy(uint32_t flags) {
  this->~MoverDetection();
  if (flags & 1) QbMemFree(this);
}

// --- helpers -----------------------------------------------------------------------------

KyrConfigBlock* MoverDetection::Config() const { return registry_ ? registry_->config : nullptr; }
uint32_t MoverDetection::OperationMode() const { return Config() ? Config()->OperationMode : 0; }
bool MoverDetection::OnDemand() const { return Config() && Config()->AuxTaskPresent != 0; }

Core::MoverBase* MoverDetection::MoverAt(uint64_t row) const {
  return registry_ && row < registry_->movers.Size() ? Core::MoverBase::OfCoreView(registry_->movers[row]) : nullptr;
}

// The mover's own line writes the status word meanwhile.
bool MoverDetection::IsEnabled(const Core::MoverBase* mover) {
  ServolinInput* input = mover ? mover->Input() : nullptr;
  const uint16_t status = input ? std::atomic_ref<uint16_t>(input->Status).load(std::memory_order_relaxed) : 0;
  const uint16_t state = status & 0x6F;
  return state == 0x23 || state == 0x27;
}

TrackTopology* MoverDetection::TopologyOf(TrackTopologyInterface* view) { return TrackTopology::FromView(view); }

void MoverDetection::Advance() {
  if (state_.load() < kStatePlacement) state_.fetch_add(1);
}

// Only now may the next request be filed: one filed while the detection
// still ran would change the kind and mover it works with.
void MoverDetection::EndWith(uint32_t result) {
  result_ = result;
  state_ = kStateIdle;
  requestGate_.store(0, std::memory_order_release);
}

// --- requests ----------------------------------------------------------------------------

// The kind and mover are written before the pending count publishes them:
// the cycle, on another line, reads them as soon as it sees the count.
bool MoverDetection::FileRequest(uint32_t kind, Core::MoverBase* arriving) {
  uint8_t free = 0;
  if (!requestGate_.compare_exchange_strong(free, 1, std::memory_order_acquire)) return false;
  requestKind_ = kind;
  if (kind == kArrive) arrivingMover_ = arriving;
  pendingRequests_.fetch_add(1, std::memory_order_release);
  return true;
}

QbResult MoverDetection::RequestDetection() {
  if (state_ != kStateIdle) return QB_DEV_INVALIDSTATE;
  return FileRequest(kDetectOnIncludedTracks, nullptr) ? QB_OK : QB_DEV_INVALIDSTATE;
}

// A request already pending refuses before anything is reported.
QbResult MoverDetection::RequestRedetection() {
  if (state_ != kStateIdle || pendingRequests_.load() != 0) return QB_DEV_INVALIDSTATE;
  ReportMessage(logger_, kMessageRedetectionTriggered, MessageKind::Info);
  // All registry movers: checked one by one without a list.
  uint32_t enabled = 0;
  if (registry_)
    for (uint64_t row = 0; row < registry_->movers.Size(); ++row) enabled += IsEnabled(MoverAt(row)) ? 1 : 0;
  if (enabled != 0) {
    ReportMessage(logger_, kMessageEnabledMovers, MessageKind::Error, enabled);
    // Idle already; the gate belongs to whatever request holds it.
    result_ = kResultEnabledMovers;
    return QB_DEV_INVALIDSTATE;
  }
  // The movers are bound anew: the ids found for the old binding no longer
  // name them. Asked for before the request is filed, so that the master
  // line clears them (its NotifyClient comes first in its cycle) before the
  // cycle sees movers of the new binding.
  if (auto* ids = dynamic_cast<MoverIdDetection*>(partner_)) ids->RequestResetResults();
  return FileRequest(kFullDetection, nullptr) ? QB_OK : QB_DEV_INVALIDSTATE;
}

QbResult MoverDetection::RequestArrive(Core::MoverBase* mover) {
  if (state_ != kStateIdle || !OnDemand()) return QB_DEV_INVALIDSTATE;
  if (!mover) return QB_E_POINTER;
  // A mover that is switched on or enabled is driven where it stands: a
  // detection now would move it under its drive.
  if (IsEnabled(mover)) {
    result_ = kResultEnabledMovers;
    return QB_DEV_INVALIDSTATE;
  }
  return FileRequest(kArrive, mover) ? QB_OK : QB_DEV_INVALIDSTATE;
}

bool MoverDetection::HaveResults() {
  const uint32_t detected = moversDetected_.load();
  return OnDemand() ? detected > 0 : result_ == kResultSuccess && detected > 0;
}

// Runs in the parameter context: the start itself waits for the master
// line (NotifyClient), where it cannot meet a cycle of the same run.
void MoverDetection::ForwardArrive() {
  if (!HaveResults()) {
    ReportMessage(logger_, kMessageWaitForDetection, MessageKind::Warning);
    return;
  }
  idStartRequest_.store(1, std::memory_order_release);
}

void MoverDetection::SetTrigger(uint32_t mode) {
  moverIdMode_ = mode;
  if (state_ >= kStateIdle && partner_) partner_->SetMode(mode);
}

void MoverDetection::NotifyClient() {
  if (!partner_) return;
  // A reset and a mode change, handed over like the start, are taken first
  // and also without results: a mode change must stop a run in any case.
  if (auto* ids = dynamic_cast<MoverIdDetection*>(partner_)) ids->TakeRequests();
  // A start is taken in every mode (Standard reports that it is off).
  const bool start = idStartRequest_.exchange(0, std::memory_order_acq_rel) != 0;
  if (!HaveResults()) return;
  if (start) partner_->Start();
  if (moverIdMode_ != 0) partner_->Cycle();
}

uint32_t* MoverDetection::GetValue(DetectionValue which) {
  switch (which) {
    case DetectionValue::Detected: return &detected_;
    case DetectionValue::Expected: return &counters_.expected;
    case DetectionValue::Passes: return &counters_.passes;
    case DetectionValue::TotalPasses: return &counters_.totalPasses;
    case DetectionValue::Result: return Published(result_);
    case DetectionValue::ModuleCount: return &counters_.moduleCount;
    case DetectionValue::MoversDetected: return Published(moversDetected_);
    case DetectionValue::MoversValid: return Published(moversValid_);
  }
  return nullptr;
}

// --- set-up ------------------------------------------------------------------------------

void MoverDetection::SetLogger(ObjectLogger* logger) {
  if (!logger) {
    logger_ = &nullLogger_;
    return;
  }
  logger_ = logger;
  for (uint32_t id : kRepeatedPassMessages) logger_->SetRepeatInterval(id, kPassMessageInterval);
}

void MoverDetection::SetDetectionWindow(uint32_t moverType, double moverWidth) {
  moverType_ = moverType;
  limits_ = DetectionLimits(moverType);
  if (moverType == 0 && moverWidth >= kMinimumConfiguredWidth) {
    limits_.width = moverWidth;
    limits_.tolerance = 0.2;
    limits_.window = moverWidth + 5.0;
  }
}

void MoverDetection::Initialize() {
  if (state_ != kStateNotInitialised) return;
  if (partner_) partner_->SetMode(moverIdMode_);
  const uint64_t movers = registry_ ? registry_->movers.Size() : 0;
  const uint64_t tracks = registry_ ? registry_->tracks.Size() : 0;
  const uint64_t parts = registry_ ? registry_->parts.Size() : 0;
  const uint64_t modules = registry_ ? registry_->modules.Size() : 0;
  const uint64_t records = movers * 2 > kMinimumRecords ? movers * 2 : kMinimumRecords;
  assignment_.Reserve(movers);
  candidates_.Reserve(movers);
  for (SdkVector<DetectionRecord>* list : {&records_, &lastRecords_}) list->Reserve(records);
  for (SdkVector<double>* list : {&strengths_, &lastStrengths_}) list->Reserve(records);
  tracks_.Reserve(tracks);
  for (SdkVector<uint32_t>* list : {&trackIds_, &lastTrackIds_}) list->Reserve(tracks);
  // The parts are those of the modules: at most one per module.
  parts_.Reserve(parts > modules ? parts : modules);
  modules_.Reserve(modules);
  inputsCheck_.modules.Reserve(modules);
  result_ = kResultRunning;
  state_ = kStateCollectTracks;
}

// --- the cycle ---------------------------------------------------------------------------

void MoverDetection::Cycle() {
  if (pendingRequests_.load(std::memory_order_acquire) > 0) {
    StoreShared(detected_, uint32_t(0));
    StoreShared(counters_.passes, uint32_t(0));
    counters_.waitCount = 0;
    records_.Clear();
    lastRecords_.Clear();
    strengths_.Clear();
    lastStrengths_.Clear();
    trackIds_.Clear();
    lastTrackIds_.Clear();
    StoreShared(counters_.moduleCount, uint32_t(0));
    inputsCheckDone_ = 0;
    const uint32_t mode = OperationMode();
    state_ = requestKind_ == kFullDetection && (mode == 1 || mode == 2) ? kStatePlacement : kStateCollectTracks;
    pendingRequests_.fetch_sub(1, std::memory_order_acq_rel);
  }
  // No detection while the modules are being taught: their readings are
  // not final.
  if (registry_ && registry_->teaching && !registry_->teaching->IsReady()) return;
  RunStateHandler();
}

void MoverDetection::RunStateHandler() {
  switch (state_) {
    case kStateCollectTracks: CollectTracks(); break;
    case kStateCollectParts: CollectPartsAndModules(); break;
    case kStateCollectCandidates: CollectCandidates(); break;
    case kStateCompareCounts: CompareMoverCounts(); break;
    case kStateWaitForModules: WaitForModulesReady(); break;
    case kStateCheckInputs: CheckInputs(); break;
    case kStateStartScan: StartModuleScan(); break;
    case kStateScanModule: ScanModule(); break;
    // With a detection task the pass ends in that task's input step.
    case kStateFinishScan:
      if (!finishInInputStep_) FinishScan();
      break;
    case kStatePlacement: RunPlacement(); break;
    // States 0 and 1 do nothing.
    default: break;
  }
}

void MoverDetection::FinishIfFinalState() {
  if (state_ == kStateFinishScan) FinishScan();
}

// --- state 2: the tracks -------------------------------------------------------------------

void MoverDetection::CollectTracks() {
  result_ = kResultRunning;
  tracks_.Clear();
  trackIds_.Clear();
  if (requestKind_ == kArrive) {
    const uint32_t id = arrivingMover_ ? arrivingMover_->GetDefaultTrackId() : 0;
    TrackTopology* topology = registry_ ? TopologyOf(registry_->FindTrackById(id)) : nullptr;
    if (!topology) {
      EndWith(kResultNoTrack);
      ReportMessage(logger_, kMessageArriveTrackInvalid, MessageKind::Error, id);
      return;
    }
    tracks_.PushBack(topology);
    trackIds_.PushBack(topology->GetTrackId());
    Advance();
    return;
  }
  if (registry_) {
    for (TrackTopologyInterface* view : registry_->tracks) {
      TrackTopology* topology = TopologyOf(view);
      if (!topology || !topology->IsIncludedInDetection()) continue;
      tracks_.PushBack(topology);
      trackIds_.PushBack(topology->GetTrackId());
    }
  }
  if (!tracks_.Empty()) {
    Advance();
    return;
  }
  if (requestKind_ == kDetectOnIncludedTracks) {
    EndWith(kResultNoTrack);
    ReportMessage(logger_, kMessageNoIncludedTrack, MessageKind::Error);
    return;
  }
  const uint32_t mode = OperationMode();
  const bool report = mode == 1 || mode == 2 ? counters_.waitCount == 0 : counters_.waitCount == counters_.waitLimit;
  if (report) ReportMessage(logger_, kMessageNoIncludedTrackWarning, MessageKind::Warning);
  ++counters_.waitCount;
}

// --- state 3: parts and modules ------------------------------------------------------------

// The modules of a track lie part after part in module order, so walking
// them gives the parts in order and every part's modules behind each other.
void MoverDetection::CollectPartsAndModules() {
  parts_.Clear();
  modules_.Clear();
  for (TrackTopology* topology : tracks_) {
    const uint32_t n = topology->GetModuleCount();
    Core::Part* partOfTrack = nullptr;
    bool taking = false;
    for (uint32_t i = 0; i < n; ++i) {
      IMotorModule* module = topology->ModuleAt(i);
      if (!module) continue;
      Core::Part* part = module->GetPart();
      if (part != partOfTrack || i == 0) {
        partOfTrack = part;
        taking = !Contains(parts_, part);
        if (taking) parts_.PushBack(part);
      }
      if (taking) modules_.PushBack(module);
    }
  }
  if (!modules_.Empty()) Advance();
}

// --- state 4: the included movers already there --------------------------------------------

// The mover's own line may be tracking it right now: the module under it
// is loaded atomically, as the re-linking stores it.
bool MoverDetection::CandidatePartCollected(Core::MoverBase* mover) const {
  ModuleNeighbourhood* links = mover->Links();
  IMotorModule* module = links ? std::atomic_ref<IMotorModule*>(links->module).load(std::memory_order_relaxed) : nullptr;
  return module && Contains(parts_, module->GetPart());
}

// Included and valid, read from the flags word alone: the mover's line
// changes the position state while this runs, and its supervision keeps
// the not-valid flag in step with it in every tracking step.
bool MoverDetection::IsTrackedAndValid(Core::MoverBase* mover) {
  MoverHandle* row = mover->Row();
  if (!row) return false;
  const uint16_t flags = std::atomic_ref<uint16_t>(*row->table->Flags(*row)).load(std::memory_order_acquire);
  return (flags & MoverFlags::Included) && !(flags & MoverFlags::PositionNotValid);
}

void MoverDetection::CollectCandidates() {
  candidates_.Clear();
  if (!parts_.Empty() && registry_) {
    for (uint64_t row = 0; row < registry_->movers.Size(); ++row) {
      Core::MoverBase* mover = MoverAt(row);
      if (mover && IsTrackedAndValid(mover) && CandidatePartCollected(mover)) candidates_.PushBack(mover);
    }
  }
  Advance();
}

// --- state 5: the counts -------------------------------------------------------------------

bool MoverDetection::AbortIfMoversEnabled(const SdkVector<Core::MoverBase*>& movers) {
  uint32_t enabled = 0;
  for (Core::MoverBase* mover : movers) enabled += IsEnabled(mover) ? 1 : 0;
  if (enabled == 0) return true;
  ReportMessage(logger_, kMessageEnabledMovers, MessageKind::Error, enabled);
  EndWith(kResultEnabledMovers);
  return false;
}

// An abort ends the handler idle; only the expected count is taken.
void MoverDetection::CompareMoverCounts() {
  switch (requestKind_) {
    case kDetectOnIncludedTracks: CompareForIncludedTracks(); break;
    case kFullDetection: CompareForFullDetection(); break;
    default: CompareForArrive(); break;
  }
  StoreShared(counters_.expected, static_cast<uint32_t>(assignment_.Size()));
  if (state_ == kStateCompareCounts) Advance();
}

void MoverDetection::CompareForIncludedTracks() {
  const uint32_t total = registry_ ? static_cast<uint32_t>(registry_->movers.Size()) : 0;
  const uint32_t configured = Config() && Config()->ExpectedMoverCount != 0 ? Config()->ExpectedMoverCount : total;
  const uint32_t c = static_cast<uint32_t>(candidates_.Size());
  const uint32_t trackCount = static_cast<uint32_t>(tracks_.Size());
  if (!AbortIfMoversEnabled(candidates_)) return;
  if (configured > total) {
    EndWith(kResultNotEnoughMovers);
    return;
  }
  if (c > configured) {
    ReportMessage(logger_, kMessageTooManyIncluded, MessageKind::Error, trackCount, c, configured);
    EndWith(kResultTooManyMovers);
    return;
  }
  const uint32_t detected = moversDetected_.load();
  const uint32_t available = total > detected ? total - detected : 0;
  const uint32_t needed = configured - c;
  if (needed > available) {
    ReportMessage(logger_, kMessageNotEnoughMovers, MessageKind::Error, trackCount, available, c, configured);
    EndWith(kResultNotEnoughMovers);
    return;
  }
  SelectFreeMovers(needed);
  ReleaseMovers(candidates_);
  assignment_.InsertRange(candidates_);
}

void MoverDetection::CompareForFullDetection() {
  const uint32_t total = registry_ ? static_cast<uint32_t>(registry_->movers.Size()) : 0;
  const uint32_t configured = Config() && Config()->ExpectedMoverCount != 0 ? Config()->ExpectedMoverCount : total;
  uint32_t enabled = 0;
  for (uint64_t row = 0; row < total; ++row) enabled += IsEnabled(MoverAt(row)) ? 1 : 0;
  if (enabled != 0) {
    ReportMessage(logger_, kMessageEnabledMovers, MessageKind::Error, enabled);
    EndWith(kResultEnabledMovers);
    return;
  }
  if (configured > total) {
    EndWith(kResultNotEnoughMovers);
    return;
  }
  // All registry movers, without a list of them.
  candidates_.Clear();
  for (uint64_t row = 0; row < total; ++row)
    if (Core::MoverBase* mover = MoverAt(row)) candidates_.PushBack(mover);
  ReleaseMovers(candidates_);
  candidates_.Clear();
  SelectFreeMovers(configured);
}

void MoverDetection::CompareForArrive() {
  if (!candidates_.Empty()) {
    EndWith(kResultTooManyMovers);
    ReportMessage(logger_, kMessageTooManyIncluded, MessageKind::Error, 1u, 1u, 1u);
    return;
  }
  assignment_.Clear();
  if (arrivingMover_) assignment_.PushBack(arrivingMover_);
}

void MoverDetection::SelectFreeMovers(uint32_t n) {
  assignment_.Clear();
  if (n == 0 || !registry_) return;
  for (uint64_t row = 0; row < registry_->movers.Size() && assignment_.Size() < n; ++row) {
    Core::MoverBase* mover = MoverAt(row);
    if (!mover) continue;
    const TrackChangeMailbox* mailbox = mover->Row() ? mover->Row()->table->TrackChangeMailbox(*mover->Row()) : nullptr;
    const bool releasing = mailbox && mailbox->releaseRequest.load() != 0;
    if (!mover->IsIncluded() || releasing) assignment_.PushBack(mover);
  }
}

// The lines' tracking lowers the same counters at the same time: every
// change is an atomic subtraction. With a detection task the movers are
// the lines' to reset; each mover's own line does it at its next step.
// "Valid" is counted by the position state, as the success step counted
// it: the not-valid flag is only cleared by the mover's first supervision,
// and a mover released before it would otherwise stay counted.
void MoverDetection::ReleaseMovers(const SdkVector<Core::MoverBase*>& movers) {
  if (OnDemand()) {
    for (Core::MoverBase* mover : movers) {
      if (!mover || !mover->IsIncluded() || !mover->Row()) continue;
      uint32_t idle = 0;
      mover->Row()->table->TrackChangeMailbox(*mover->Row())->releaseRequest.compare_exchange_strong(idle, 1);
    }
    return;
  }
  uint32_t count = 0, valid = 0;
  for (Core::MoverBase* mover : movers) {
    if (!mover || !mover->IsIncluded()) continue;
    ++count;
    const MoverPositionState* placed = mover->PositionState();
    if (placed && placed->valid) ++valid;
    mover->ResetData();
  }
  moversValid_.fetch_sub(valid);
  moversDetected_.fetch_sub(count);
}

// --- states 6 and 7: modules ready, inputs -----------------------------------------------

void MoverDetection::WaitForModulesReady() {
  for (IMotorModule* module : modules_)
    if (module && !module->IsReady()) return;
  Advance();
}

void MoverDetection::CheckInputs() {
  if (!Config() || Config()->Pid3080283 == 0 || inputsCheckDone_) {
    Advance();
    return;
  }
  if (!inputsCheck_.running && !inputsCheck_.done) {
    inputsCheck_.Start(modules_);
    return;
  }
  if (inputsCheck_.running) inputsCheck_.Tick();
  if (!inputsCheck_.done) return;
  if (inputsCheck_.Evaluate(logger_)) ReportMessage(logger_, kMessageInputsCheckValid, MessageKind::Info);
  inputsCheck_.done = 0;
  inputsCheckDone_ = 1;
  Advance();
}

// --- states 8 and 9: the scan --------------------------------------------------------------

bool MoverDetection::StartTrackScan(uint32_t trackIndex) {
  currentTopology_ = tracks_[trackIndex];
  currentTopology_->ResetIterator();
  firstRecordOfTrack_ = static_cast<uint32_t>(records_.Size());
  return currentTopology_->NextModule();
}

void MoverDetection::StartModuleScan() {
  detections_ = 0;
  lastMover_ = nullptr;
  if (assignment_.Size() == 0) return;
  assignment_.ClearCursor();
  counters_.trackIndex = 0;
  records_.Clear();
  strengths_.Clear();
  if (tracks_.Empty()) {
    state_ = kStateCollectTracks;
    return;
  }
  const bool found = StartTrackScan(0);
  counters_.trackIndex = 1;
  if (found) Advance();
}

bool MoverDetection::NextScanModule() {
  if (currentTopology_->NextModule()) return true;
  while (counters_.trackIndex < tracks_.Size()) {
    const bool found = StartTrackScan(counters_.trackIndex);
    ++counters_.trackIndex;
    if (found) return true;
  }
  return false;
}

void MoverDetection::ScanModule() {
  IMotorModule* module = currentTopology_ ? currentTopology_->IteratorModule() : nullptr;
  if (module) {
    const ModuleNeighbourhood nb = currentTopology_->CurrentNeighbourhood();
    // The modules restart their evaluation whenever the pass number grows,
    // so they get the count that never restarts.
    const uint32_t n = module->DetectMover(&limits_, &nb, counters_.totalPasses);
    if (n == kModuleNotDone) return;
    MatchDetections(n);
  }
  if (!currentTopology_ || !NextScanModule()) state_ = kStateFinishScan;
}

void MoverDetection::MatchDetections(uint32_t n) {
  if (n == 0) return;
  moduleDetections_.Clear();
  currentTopology_->IteratorModule()->GetDetectionRecords(&moduleDetections_);
  for (MoverPositionState& d : moduleDetections_) MatchDetection(d);
}

void MoverDetection::AppendRecord(const MoverPositionState& d) {
  records_.PushBack(DetectionRecord{d.partPosition, d.partInfo.partObjectId, currentTopology_->GetTrackId()});
  strengths_.PushBack(d.current.score);
}

void MoverDetection::MatchDetection(MoverPositionState& d) {
  TrackTopology& topology = *currentTopology_;
  d.currentModuleIndex = topology.IteratorCounter();
  topology.UpdateFromCurrentModulePosition(&d);
  const double reach = limits_.width - limits_.tolerance;
  const double strength = d.current.score;
  const bool sameTrackAsLast = detections_ > 0 && d.trackId == lastDetection_.trackId;
  if (sameTrackAsLast && lastDetection_.trackPosition - reach <= d.trackPosition &&
      d.trackPosition <= lastDetection_.trackPosition + reach) {
    if (strength <= lastDetection_.current.score) return;
    if (lastMover_) lastMover_->PlaceOnTrack(&topology, d);
    if (!records_.Empty()) {
      records_.Back() = DetectionRecord{d.partPosition, d.partInfo.partObjectId, topology.GetTrackId()};
      strengths_.Back() = strength;
    }
    lastDetection_ = d;
    return;
  }
  // Across the wrap of a closed track: the mover the scan found first on
  // this track, seen again at the end of its last module. Its record is
  // the first of this track, not of the pass, which may have scanned
  // other tracks before.
  if (topology.IsClosed() && topology.IsIteratorAtEnd() && topology.DetectionMatchesMover(&d)) {
    Core::MoverBase* first = Core::MoverBase::FromCoreView(topology.DetectionCandidates()[0]);
    const MoverPositionState* placed = first ? first->PositionState() : nullptr;
    if (placed) {
      if (strength <= placed->current.score) return;
      first->PlaceOnTrack(&topology, d);
      lastMover_ = first;
      if (firstRecordOfTrack_ < records_.Size()) {
        records_[firstRecordOfTrack_] = DetectionRecord{d.partPosition, d.partInfo.partObjectId, topology.GetTrackId()};
        strengths_[firstRecordOfTrack_] = strength;
      }
      lastDetection_ = d;
      return;
    }
  }
  lastMover_ = nullptr;
  if (assignment_.NextInOrder()) {
    lastMover_ = assignment_.Current();
    lastMover_->PlaceOnTrack(&topology, d);
    topology.AddDetectionCandidate(lastMover_->CoreView());
  }
  AppendRecord(d);
  ++detections_;
  lastDetection_ = d;
}

// --- state 10: end of a pass ---------------------------------------------------------------

void MoverDetection::RotateClosedTrackCandidates() {
  for (TrackTopology* topology : tracks_) {
    const SdkVector<MoverInterface*>& candidates = topology->DetectionCandidates();
    const uint64_t count = candidates.Size();
    if (count < 2 || !topology->IsClosed()) continue;
    const MoverPositionState* a = candidates[0] ? candidates[0]->GetPositionState() : nullptr;
    const MoverPositionState* b = candidates[count - 1] ? candidates[count - 1]->GetPositionState() : nullptr;
    if (a && b && a->trackPosition > b->trackPosition) DetectionList::RotateStates(candidates, 0, count, count - 1);
  }
}

void MoverDetection::SwapPassLists() {
  std::swap(records_, lastRecords_);
  std::swap(strengths_, lastStrengths_);
  std::swap(trackIds_, lastTrackIds_);
  records_.Clear();
  strengths_.Clear();
  trackIds_.Clear();
}

void MoverDetection::FinishSuccess() {
  moversDetected_.fetch_add(detected_);
  moversValid_.fetch_add(detected_);
  EndWith(kResultSuccess);
  for (uint64_t k = 0; k < assignment_.Size(); ++k) {
    Core::MoverBase* mover = assignment_.At(k);
    if (!mover || !mover->Row()) continue;
    MoverTable& table = *mover->Row()->table;
    table.SetDetectionState(*mover->Row(), kDetectionStatePlaced);
    // Releasing: the mover's own line, which may run now, acquires the flag
    // before it reads the place this detection gave the mover.
    std::atomic_ref<uint16_t>(*table.Flags(*mover->Row())).fetch_or(MoverFlags::Included, std::memory_order_release);
  }
  for (IMotorModule* module : modules_)
    if (module) module->RestartCollectionRunOn();
  ReportMessage(logger_, kMessageAllDetected, MessageKind::Info);
  if (dumpTrigger_) dumpTrigger_->RequestDump(kDumpDetection);
}

void MoverDetection::FinishScan() {
  StoreShared(counters_.passes, counters_.passes + 1);
  StoreShared(counters_.totalPasses, counters_.totalPasses + 1);
  RotateClosedTrackCandidates();
  StoreShared(counters_.moduleCount, static_cast<uint32_t>(modules_.Size()));
  // The collected track ids stay for a rescan of the same tracks.
  const uint64_t trackCount = trackIds_.Size();
  SwapPassLists();
  for (uint64_t k = 0; k < trackCount; ++k) trackIds_.PushBack(lastTrackIds_[k]);
  StoreShared(detected_, uint32_t(detections_));
  if (detected_ == counters_.expected) {
    FinishSuccess();
    return;
  }
  if (requestKind_ == kFullDetection) {
    const uint32_t id = detected_ < counters_.expected ? kMessageTooFew : kMessageTooMany;
    ReportMessage(logger_, id, MessageKind::Warning, counters_.expected, detected_);
    if (!dumpRequested_ && dumpTrigger_ && counters_.passes > kPassesBeforeDump) {
      dumpTrigger_->RequestDump(kDumpDetection);
      dumpRequested_ = 1;
    }
    state_ = kStateCollectTracks;
    return;
  }
  const uint32_t allowed = Config() ? Config()->Pid30802F1 : 0;
  if (counters_.passes - 1 < allowed) {
    // Another pass over the same tracks: a re-run of this step would only
    // count the same detections again.
    state_ = kStateStartScan;
    return;
  }
  ReportMessage(logger_, kMessagePassesExhausted, MessageKind::Error, counters_.passes, detected_, counters_.expected);
  EndWith(kResultCountMismatch);
}

}  // namespace QbIoKyr
