#include "signals/TeachingProcedure.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/StreamWriter.h"
#include "signals/TeachingFileFormat.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageStarted = 9;
constexpr uint32_t kMessageStopped = 10;
constexpr uint32_t kMessageLoaded = 12;
constexpr uint32_t kMessageCheckPassed = 36;
constexpr uint32_t kMessageLoadedWithWarnings = 43;
constexpr uint32_t kMessageCheckWarningsIgnored = 44;
constexpr uint32_t kMessageTeachingMissing = 5047;
constexpr uint32_t kMessageSaveFailed = 9009;
constexpr uint32_t kMessageInvalidSelection = 9020;
constexpr uint32_t kMessageNotLoadedErrors = 9057;
constexpr uint32_t kMessageNotLoadedWarnings = 9058;
constexpr uint32_t kMessageModeNotSupported = 9059;
constexpr uint32_t kMessageCheckFailed = 9061;

constexpr uint32_t kMaxNumber = 0xFFFFFFFFu;

const char* ModeName(uint32_t mode) {
  static const char* const kNames[] = {"NotSet", "Movement", "Standstill"};
  return mode < 3 ? kNames[mode] : kNames[0];
}

const char* NameOf(IMotorModule& module) {
  const char* name = module.GetObjectName();
  return name ? name : "";
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The unit reads these fields through plain pointers; the procedure's own
// accesses from its different contexts go through atomic references.
template <typename T>
T LoadField(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void StoreField(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace

// --- TeachIdTable

TeachIdTable::TeachIdTable() {
  ids_.Reserve(kReservedIds);
  spare_.Reserve(kReservedIds);
}

void TeachIdTable::SetRange(uint32_t first, uint32_t last, bool boundsCheck) {
  idRange_[0] = first;
  idRange_[1] = last;
  boundsCheck_ = boundsCheck;
}

bool TeachIdTable::Parse(const void* request) {
  ids_.Clear();
  error_ = false;
  rangePending_ = false;
  previous_ = 0;
  ClearMarks();

  const uint8_t* bytes = static_cast<const uint8_t*>(request);
  const uint32_t option = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                          uint32_t(bytes[3]) << 24;
  const uint8_t* text = bytes + 4;
  uint32_t i = 0;
  while (i < kSelectionSize && text[i] != 0) {
    const uint8_t c = text[i];
    if (!IsDigit(c)) {
      if (c == '-') rangePending_ = true;
      ++i;
      continue;
    }
    uint32_t number = 0;
    for (; i < kSelectionSize && IsDigit(text[i]); ++i) {
      const uint32_t digit = uint32_t(text[i] - '0');
      number = number > (kMaxNumber - digit) / 10 ? kMaxNumber : number * 10 + digit;
    }
    TakeNumber(number);
  }

  if (error_) return false;
  if (option == 0) Complement();
  return true;
}

void TeachIdTable::TakeNumber(uint32_t number) {
  if (rangePending_) {
    TakeRange(uint64_t(previous_) + 1, number);
    rangePending_ = false;
  } else if (Allowed(number)) {
    TakeOnce(number);
  } else if (boundsCheck_) {
    error_ = true;
  }
  previous_ = number;
}

void TeachIdTable::TakeRange(uint64_t from, uint32_t to) {
  if (to < from) return;
  // Both ends decide at once: a range reaching outside the allowed numbers
  // is refused without walking it, so a range up to 4294967295 costs no
  // more than any other.
  if (boundsCheck_ && (!Allowed(from) || !Allowed(to))) {
    error_ = true;
    return;
  }
  const uint64_t low = std::max<uint64_t>(from, FirstId());
  const uint64_t high = std::min<uint64_t>(to, LastId());
  for (uint64_t k = low; k <= high; ++k) TakeOnce(uint32_t(k));
}

void TeachIdTable::ClearMarks() {
  spare_.Clear();
  if (LastId() < FirstId()) return;
  spare_.Resize(uint64_t(LastId()) - FirstId() + 1, 0);
}

void TeachIdTable::TakeOnce(uint32_t id) {
  // Only allowed numbers get here, so the mark is in the table.
  uint32_t& mark = spare_[uint64_t(id) - FirstId()];
  if (mark != 0) return;
  mark = 1;
  ids_.PushBack(id);
}

void TeachIdTable::Complement() {
  ClearMarks();
  for (uint32_t id : ids_) {
    if (Allowed(id)) spare_[uint64_t(id) - FirstId()] = 1;
  }
  ids_.Clear();
  for (uint64_t k = 0; k < spare_.Size(); ++k) {
    if (spare_[k] == 0) ids_.PushBack(uint32_t(FirstId() + k));
  }
}

// --- TeachingProcedure: construction and binding

TeachingProcedure::TeachingProcedure(TeachingDataFileInterface* file, ObjectRegistry* registry)
    : registry_(registry), file_(file) {}

TeachingProcedureInterface* TeachingProcedure::Create(TeachingDataFileInterface* file, ObjectRegistry* registry) {
  void* block = QbMemAllocate(sizeof(TeachingProcedure), nullptr, 0);
  if (!block) return nullptr;
  try {
    return new (block) TeachingProcedure(file, registry);
  } catch (const RuntimeException&) {
    // The id lists could not be reserved.
    QbMemFree(block);
    return nullptr;
  }
}

void TeachingProcedure::Destroy(uint32_t flags) {
  this->~TeachingProcedure();
  if (flags & 1) QbMemFree(this);
}

QbResult TeachingProcedure::Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) {
  if (!registry || !files) return QB_DEV_INVALIDSTATE;
  logger_ = logger ? logger : &nullLogger_;
  registry_ = registry;
  // Every start-up passes the gate anew: a gate opened by an earlier
  // start-up must not let this one go on after its teaching failed, and a
  // save or a request of an earlier start-up belongs to the modules it had.
  StoreField(ready_, uint8_t{0});
  StoreField(saveFlag_, uint8_t{0});
  requestCounter_.store(kSlotFree, std::memory_order_release);
  const QbResult result = file_ ? file_->Init(registry, files, logger_) : QB_OK;
  ids_.SetRange(1, ModuleCount(), true);
  ReserveRoomForSavedTeaching();
  StoreField(state_, kStateWaitingForModules);
  return result;
}

void TeachingProcedure::MarkReady() { StoreField(ready_, uint8_t{1}); }

bool TeachingProcedure::IsReady() { return !TeachingEnabled() || LoadField(ready_) != 0; }

bool TeachingProcedure::AllModulesHaveDefaults() { return DefaultCount() == ModuleCount(); }

void TeachingProcedure::SetStateForTest(uint32_t state) { StoreField(state_, state); }

// --- requests (parameter-write context)

QbResult TeachingProcedure::Write(uint32_t size, const void* request, uint32_t mode) {
  if (LoadField(state_) != kStateIdle) return QB_DEV_INVALIDSTATE;
  if (!TeachingEnabled()) return QB_DEV_INVALIDSTATE;
  // Claiming the slot before anything is parsed keeps a second write out
  // of the id list while this one fills it.
  uint32_t expected = kSlotFree;
  if (!requestCounter_.compare_exchange_strong(expected, kSlotClaimed, std::memory_order_acq_rel)) {
    return QB_DEV_BUSY;
  }
  // The cycle publishes a run's state before it frees the slot, so a write
  // that claimed the slot freed by a run that just started sees that run
  // here and leaves the run's list alone.
  if (LoadField(state_) != kStateIdle) {
    requestCounter_.store(kSlotFree, std::memory_order_release);
    return QB_DEV_INVALIDSTATE;
  }
  const QbResult result = CheckAndAccept(size, request, mode);
  requestCounter_.store(QbSucceeded(result) ? kSlotWaiting : kSlotFree, std::memory_order_release);
  return result;
}

QbResult TeachingProcedure::CheckAndAccept(uint32_t size, const void* request, uint32_t mode) {
  if (size != kRequestSize) return QB_DEV_SIZE;
  if (!request) return QB_E_POINTER;
  if (!ids_.Parse(request)) {
    ReportMessage(logger_, kMessageInvalidSelection, MessageKind::Error);
    return QB_DEV_INVALIDVALUE;
  }
  if (!SupportedBySelection(mode)) return QB_DEV_NOTSUPPORTED;
  if (!ReserveSavedTeaching()) return QB_E_OUTOFMEMORY;
  StoreField(saveFlag_, uint8_t{1});
  mode_.store(mode, std::memory_order_relaxed);
  limit_.store(mode == kStandstill ? timeOut_ : kNoLimit, std::memory_order_relaxed);
  return QB_OK;
}

bool TeachingProcedure::SupportedBySelection(uint32_t mode) {
  for (uint32_t number : ids_.Ids()) {
    IMotorModule* module = ModuleNumbered(number);
    if (module && module->SupportsTeachingMode(mode)) continue;
    ReportMessage(logger_, kMessageModeNotSupported, MessageKind::Error, ModeName(mode),
                  module ? NameOf(*module) : "", Hex{module ? module->GetObjectId() : 0u});
    return false;
  }
  return true;
}

QbResult TeachingProcedure::Stop() {
  if (LoadField(state_) != kStateRunning || Mode() != kMovement) return QB_DEV_INVALIDSTATE;
  limit_.store(CycleCounter(), std::memory_order_relaxed);
  return QB_OK;
}

QbResult TeachingProcedure::RequestSave() {
  if (!file_ || !file_->IsLoaded() || file_->IsLoadedComplete()) return QB_DEV_INVALIDSTATE;
  StoreField(saveFlag_, uint8_t{1});
  return QB_OK;
}

// --- the cycle (master line)

void TeachingProcedure::RunCycle() { StoreField(state_, Cycle(LoadField(state_))); }

uint32_t TeachingProcedure::Cycle(uint32_t state) {
  if (!registry_) return state;
  switch (state) {
    case kStateIdle: return StartRequestedRun();
    case kStateWaitingForModules: return WaitForModules();
    case kStateDecision: return Decide();
    case kStateApply: return ReportResult();
    case kStateCheck: return CheckPlausibility();
    case kStateRunning: return ContinueRun();
    default: return state;
  }
}

uint32_t TeachingProcedure::WaitForModules() {
  uint32_t defaults = 0;
  for (IMotorModule* module : registry_->modules) {
    if (!module) continue;
    if (!module->IsReady() || !module->IsModuleDataReceived()) return kStateWaitingForModules;
    if (module->IsRevision18OrLater()) ++defaults;
  }
  defaultCount_.store(defaults, std::memory_order_relaxed);
  return kStateDecision;
}

uint32_t TeachingProcedure::Decide() {
  if (!TeachingEnabled()) return kStateIdle;
  if (!file_ || !file_->IsLoaded()) {
    const uint32_t modules = ModuleCount();
    const uint32_t defaults = DefaultCount();
    if (defaults == modules) {
      StoreField(ready_, uint8_t{1});
      ReportMessage(logger_, kMessageLoaded, MessageKind::Info, "Default");
    } else {
      ReportMessage(logger_, kMessageTeachingMissing, MessageKind::Warning, modules - defaults);
    }
    return kStateIdle;
  }
  // A digest that does not match was reported by the file.
  return file_->VerifyDigest() ? kStateApply : kStateIdle;
}

uint32_t TeachingProcedure::ReportResult() {
  if (!file_) return kStateIdle;
  const char* name = FileName();
  if (QbFailed(file_->Apply())) {
    ReportMessage(logger_, kMessageNotLoadedErrors, MessageKind::Error, name, 1u);
    return kStateIdle;
  }
  const uint32_t errors = file_->ErrorCount();
  if (errors != 0) {
    ReportMessage(logger_, kMessageNotLoadedErrors, MessageKind::Error, name, errors);
    return kStateIdle;
  }
  const uint32_t warnings = file_->WarningCount();
  if (warnings != 0 && AbortOnWarnings()) {
    ReportMessage(logger_, kMessageNotLoadedWarnings, MessageKind::Error, name, warnings);
    return kStateIdle;
  }
  if (warnings != 0) {
    ReportMessage(logger_, kMessageLoadedWithWarnings, MessageKind::Info, name, warnings);
  } else {
    ReportMessage(logger_, kMessageLoaded, MessageKind::Info, name);
  }
  ComputeFileDigest();
  return kStateCheck;
}

uint32_t TeachingProcedure::CheckPlausibility() {
  uint32_t tested = 0;
  uint32_t failed = 0;
  uint32_t missing = 0;
  for (IMotorModule* module : registry_->modules) {
    if (!module) continue;
    if (module->IsTeachingValid()) {
      ++tested;
      // A failing module reports its own reason (5005, 5008 or 5030).
      if (!module->SelectTeachingRange()) ++failed;
    } else if (!module->IsRevision18OrLater()) {
      ++missing;
    }
  }
  bool passed = true;
  if (failed != 0) {
    if (AbortOnWarnings()) {
      ReportMessage(logger_, kMessageCheckFailed, MessageKind::Error, failed, tested);
      passed = false;
    } else {
      ReportMessage(logger_, kMessageCheckWarningsIgnored, MessageKind::Info, tested, failed);
    }
  } else {
    ReportMessage(logger_, kMessageCheckPassed, MessageKind::Info);
  }
  if (missing != 0) ReportMessage(logger_, kMessageTeachingMissing, MessageKind::Warning, missing);
  StoreField(ready_, uint8_t(passed && missing == 0 ? 1 : 0));
  return kStateIdle;
}

uint32_t TeachingProcedure::StartRequestedRun() {
  // The acquire pairs with the write's release: the list, the mode and the
  // limit it filled are visible from here on.
  if (requestCounter_.load(std::memory_order_acquire) != kSlotWaiting) return kStateIdle;
  cycleCounter_.store(0, std::memory_order_relaxed);
  SaveTeachingBeforeRun();
  const SdkVector<uint32_t>& ids = ids_.Ids();
  for (uint32_t number : ids) {
    if (IMotorModule* module = ModuleNumbered(number)) module->StartTeaching();
  }
  // The run's state goes out before the slot is free again (see Write).
  StoreField(state_, kStateRunning);
  requestCounter_.fetch_sub(1, std::memory_order_acq_rel);
  ReportMessage(logger_, kMessageStarted, MessageKind::Info, uint32_t(ids.Size()));
  return kStateRunning;
}

uint32_t TeachingProcedure::ContinueRun() {
  const uint32_t cycles = cycleCounter_.load(std::memory_order_relaxed) + 1;
  cycleCounter_.store(cycles, std::memory_order_relaxed);
  if (cycles < limit_.load(std::memory_order_relaxed)) return kStateRunning;
  FinishRun();
  ComputeFileDigest();
  return kStateCheck;
}

void TeachingProcedure::FinishRun() {
  const SdkVector<uint32_t>& ids = ids_.Ids();
  for (uint32_t number : ids) {
    if (IMotorModule* module = ModuleNumbered(number)) module->FinishTeaching();
  }
  ReportMessage(logger_, kMessageStopped, MessageKind::Info, uint32_t(ids.Size()));
  limit_.store(0, std::memory_order_relaxed);
}

// --- leaving OP (transition context, no cycle runs)

QbResult TeachingProcedure::SaveIfRequested() {
  const uint32_t state = LoadField(state_);
  if (state == kStateRunning) {
    AbortRun();
    return QB_DEV_ERROR;
  }
  if (LoadField(saveFlag_) == 0) return QB_OK;
  if (state == kStateWaitingForModules || state == kStateDecision || state == kStateApply) {
    // The file's records have not reached the modules yet: what they hold
    // now would replace the file's data.
    ReportMessage(logger_, kMessageSaveFailed, MessageKind::Error, FileName());
    return QB_DEV_ERROR;
  }
  const QbResult result = file_ ? file_->Save() : QB_DEV_INVALIDSTATE;
  if (QbSucceeded(result)) StoreField(saveFlag_, uint8_t{0});
  return result;
}

// Room for the teaching data of every module as far as the modules know its
// size now, so that a request's write does not allocate as a rule.
void TeachingProcedure::ReserveRoomForSavedTeaching() {
  uint64_t total = 0;
  for (IMotorModule* module : registry_->modules) total += module ? module->GetTeachingDataSize() : 0;
  try {
    saved_.Reserve(registry_->modules.Size());
    savedData_.Reserve(total);
  } catch (const RuntimeException&) {
    // A request's write asks again.
  }
}

bool TeachingProcedure::ReserveSavedTeaching() {
  const SdkVector<uint32_t>& ids = ids_.Ids();
  uint64_t total = 0;
  try {
    saved_.Clear();
    saved_.Resize(ids.Size(), SavedTeaching{});
    for (uint64_t k = 0; k < ids.Size(); ++k) {
      IMotorModule* module = ModuleNumbered(ids[k]);
      const uint32_t room = module ? module->GetTeachingDataSize() : 0;
      saved_[k].offset = total;
      saved_[k].room = room;
      total += room;
    }
    savedData_.Clear();
    savedData_.Resize(total, 0);
  } catch (const RuntimeException&) {
    saved_.Clear();
    return false;
  }
  return true;
}

void TeachingProcedure::SaveTeachingBeforeRun() {
  const SdkVector<uint32_t>& ids = ids_.Ids();
  for (uint64_t k = 0; k < ids.Size() && k < saved_.Size(); ++k) {
    SavedTeaching& saved = saved_[k];
    IMotorModule* module = ModuleNumbered(ids[k]);
    saved.valid = module && module->IsTeachingValid();
    saved.size = 0;
    if (!saved.valid || saved.room == 0) continue;
    StreamWriter writer(savedData_.Data() + saved.offset, saved.room);
    module->ExportTeachingData(&writer);
    saved.size = writer.IsComplete() ? uint32_t(writer.GetPosition()) : 0;
  }
}

void TeachingProcedure::AbortRun() {
  // The modules must not stay in their teaching state, and what they
  // collected so far is not a teaching to keep: each module goes back to
  // what it used before the run, and nothing is saved.
  const SdkVector<uint32_t>& ids = ids_.Ids();
  for (uint64_t k = 0; k < ids.Size(); ++k) {
    IMotorModule* module = ModuleNumbered(ids[k]);
    if (!module) continue;
    module->FinishTeaching();
    const SavedTeaching* saved = k < saved_.Size() ? &saved_[k] : nullptr;
    if (saved && saved->valid && saved->size != 0) {
      module->SetTeachingData(TeachingRecord::kKindPlain, savedData_.Data() + saved->offset, saved->size);
    } else {
      module->ResetTeachingData();
    }
  }
  ReportMessage(logger_, kMessageStopped, MessageKind::Info, uint32_t(ids.Size()));
  limit_.store(0, std::memory_order_relaxed);
  StoreField(saveFlag_, uint8_t{0});
  ReportMessage(logger_, kMessageSaveFailed, MessageKind::Error, FileName());
  StoreField(state_, kStateIdle);
}

// --- configuration and modules

const KyrConfigBlock* TeachingProcedure::Config() const { return registry_ ? registry_->config : nullptr; }

bool TeachingProcedure::TeachingEnabled() const {
  const KyrConfigBlock* config = Config();
  return config && config->TeachingEnabled;
}

bool TeachingProcedure::AbortOnWarnings() const {
  const KyrConfigBlock* config = Config();
  return !config || config->IsAbortOnTeachingWarningsEnabled;
}

uint32_t TeachingProcedure::ModuleCount() const {
  return registry_ ? uint32_t(std::min<uint64_t>(registry_->modules.Size(), kMaxNumber)) : 0;
}

IMotorModule* TeachingProcedure::ModuleNumbered(uint32_t number) const {
  return number != 0 && registry_ ? registry_->ModuleAt(uint64_t(number) - 1) : nullptr;
}

// --- the teaching data file

const char* TeachingProcedure::FileName() {
  const char* name = file_ ? file_->GetFileName() : nullptr;
  return name ? name : "";
}

void TeachingProcedure::ComputeFileDigest() {
  if (file_) file_->ComputeDigest();
}

}  // namespace QbIoKyr
