// The processing unit's cycle: the input and output calls that every line's
// task makes with its line as context, the barriers between them, the
// system-wide steps of the master line, the dump and the per-line timing.
//
// Every task calls at the same time; the barriers are the only
// synchronisation. Whatever makes a line take or skip a barrier must read
// the same on every line in that cycle:
// - the window compares the cycle's time stamp, which is the same on every
//   task, with times the master line and OP->SAFEOP write well ahead of it;
// - the start-up counter and the stop notification change at any time, so
//   the master line samples them before barrier 1 and every line branches
//   on what it published for that pass (slots alternate by the pass's
//   parity, so the master's next sample never overwrites a slot a slow
//   line has still to read).
// Nothing here allocates, locks or blocks apart from the barrier waits.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/KyrProcessingUnit.h"
#include "framework/sync/SharedWord.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/SimulatedModuleIo.h"
#include "framework/text/DateTime.h"
#include "framework/text/Format.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageWritingDump = 19;
constexpr uint32_t kMessageEnableTimeSet = 29;
constexpr uint32_t kMessageDisableTimeElapsed = 30;
constexpr uint32_t kMessageDumpFallback = 42;
constexpr uint32_t kMessageDumpBufferTooSmall = 5041;
constexpr uint32_t kMessageDumpNotWritten = 9054;

constexpr uint32_t kWindowOpensAfterCycles = 20;
constexpr uint32_t kDumpHoldOffCycles = 4000;
constexpr uint32_t kDumpFallbackMode = 1;
constexpr uint32_t kDetectionSucceeded = 2;
// The teaching procedure's state while a teaching run is under way.
constexpr uint32_t kTeachingRunning = 7;
// "%sQbIoKyr.%s.%04d%02d%02d-%02d%02d%02d.%02i.dump" with the target
// directory, the safe name and the time, built in two steps so that a long
// object name is cut and date, number and extension stay.
constexpr char kDumpNamePrefix[] = "QbIoKyr.";
constexpr char kDumpNameTail[] = ".%04d%02d%02d-%02d%02d%02d.%02i.dump";
// Characters of a dump file name, its terminator included.
constexpr uint32_t kDumpFileNameLimit = 260;

template <typename T>
void Publish(T& place, T value) {
  std::atomic_ref<T>(place).store(value, std::memory_order_relaxed);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool KeptInFileName(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == ' ' || c == '+' || c == '-' || c == '.' || c == '\\' || c == '_';
}

}  // namespace

// --- helpers ----------------------------------------------------------------------------------------

KyrProcessingUnit::LineCycleState* KyrProcessingUnit::StateOf(ProcessingLineInterface* line) {
  const uint32_t index = line->GetLineIndex();
  return index < lineStates_.Size() ? &lineStates_[index] : nullptr;
}

// The auxiliary line of auxiliary-task mode runs the detection alone and
// takes no part in step 2; as the only line (the master) it takes its part.
bool KyrProcessingUnit::SkipsStep2(ProcessingLineInterface* line) const {
  return config_.AuxTaskMode == 1 && line->IsAuxiliary() && !line->IsMaster();
}

void KyrProcessingUnit::WaitStep2(ProcessingLineInterface* line) {
  if (step2Barrier_ && !SkipsStep2(line)) step2Barrier_->Wait();
}

void KyrProcessingUnit::OpenWindow(ITaskCycleInfo* task, int64_t stamp) {
  if (enableTimeSet_.load(std::memory_order_relaxed) || !windowArmed_.load(std::memory_order_acquire)) return;
  if (stamp >= enableTime_.load(std::memory_order_relaxed)) return;
  uint32_t cycleTicks = 0;
  task->GetCycleTimeTicks(&cycleTicks);
  enableTime_.store(stamp + int64_t{kWindowOpensAfterCycles} * cycleTicks, std::memory_order_release);
  enableTimeSet_.store(true, std::memory_order_release);
  ReportMessage(logger_, kMessageEnableTimeSet, MessageKind::Info);
}

bool KyrProcessingUnit::WindowClosed(int64_t stamp, bool reportDisable) {
  if (stamp < enableTime_.load(std::memory_order_acquire)) return true;
  if (stamp <= disableTime_.load(std::memory_order_acquire)) return false;
  if (reportDisable && !message30Sent_.exchange(true)) ReportMessage(logger_, kMessageDisableTimeElapsed, MessageKind::Info);
  return true;
}

// --- input call -------------------------------------------------------------------------------------

QbResult KyrProcessingUnit::InputCycle(ITaskCycleInfo* task, uint64_t, uint64_t, void* context) {
  if (!context || !task) return QB_OK;
  auto* line = static_cast<ProcessingLineInterface*>(context);
  LineCycleState* state = StateOf(line);
  if (!state) return QB_OK;
  int64_t stamp = 0;
  task->GetTimeStamp(&stamp);
  const bool master = line->IsMaster();
  if (master) OpenWindow(task, stamp);
  if (WindowClosed(stamp, true)) return QB_OK;
  // The stop gate: what the master published in the pass before.
  if (state->stopped) return QB_OK;

  const uint32_t slot = static_cast<uint32_t>(state->passes & 1);
  if (master) {
    if (counter_) {
      uint64_t count = 0;
      if (realtime_) realtime_->GetCount(&count);
      counter_->SetValue(count);
      counter_->Advance();
    }
    if (detection_) detection_->NotifyClient();
    publishedStartUp_[slot].store(startUpCounter_.load(), std::memory_order_release);
    publishedStop_[slot].store(notificationCount_.load() != 0 ? 1 : 0, std::memory_order_release);
  }
  line->InputStep();
  step1Barrier_->Wait();

  const uint32_t startUp = publishedStartUp_[slot].load(std::memory_order_acquire);
  state->stopped = publishedStop_[slot].load(std::memory_order_acquire);
  ++state->passes;
  if (master) RunMasterInputSteps();
  // Each line refreshes the status records of its own rows, which only its
  // own mover step writes.
  MoverTable& movers = repository_.MoverRows();
  if (config_.TableStatusRecordsEnabled && movers.HasRecord48()) {
    if (SdkVector<ProcessingRange>* ranges = line->GetMoverRanges()) movers.UpdateStatusRecords(*ranges);
  }

  if (startUp != 0) {
    line->MoverStep();
    if (SkipsStep2(line) || !config_.PartResetEnabled) {
      line->MarkInputEnd();
      return QB_OK;
    }
    if (master) {
      for (PartInterface* part : Registry().parts) {
        if (!part) continue;
        part->StepResetRequest();
        part->UpdateState();
      }
    }
    WaitStep2(line);
  } else {
    if (master) RunDetectionPhase();
    WaitStep2(line);
  }
  line->MarkInputEnd();
  return QB_OK;
}

void KyrProcessingUnit::RunMasterInputSteps() {
  if (teaching_) teaching_->RunCycle();
  if (ModulePositionTablesInterface* tables = repository_.PositionTables()) tables->CombineTaskStates();
  // The newer generation's drive states of every line, after all input passes.
  if (config_.OnaEnabled) {
    if (OnaDriveSystemInterface* drive = repository_.DriveSystem()) drive->UpdateState();
  }
  // Hardware mode: the rows grouped by EtherCAT device, once every line's
  // I/O unit has its modules ready (each says so before barrier 1).
  if (config_.OperationMode == 0 && !modulesGrouped_) modulesGrouped_ = repository_.Modules().GroupByNetIdOnce();
}

void KyrProcessingUnit::RunDetectionPhase() {
  if (!detection_) return;
  detection_->Cycle();
  if (DetectionSucceeded()) startUpCounter_.fetch_add(1);
}

bool KyrProcessingUnit::DetectionSucceeded() {
  // The newer generation's movers are placed by their mover system: once it
  // is set up the start-up goes on.
  if (config_.OnaEnabled) {
    OnaMoverSystemInterface* system = repository_.MoverSystem();
    if (system && system->IsReady()) return true;
  }
  const uint32_t detected = *detection_->GetValue(DetectionValue::MoversDetected);
  if (config_.AuxTaskPresent) return detected != 0;
  return *detection_->GetValue(DetectionValue::Result) == kDetectionSucceeded && detected > 0;
}

// --- output call ------------------------------------------------------------------------------------

QbResult KyrProcessingUnit::OutputCycle(ITaskCycleInfo* task, uint64_t, uint64_t, void* context) {
  if (!task) return QB_OK;
  int64_t stamp = 0;
  task->GetTimeStamp(&stamp);
  if (WindowClosed(stamp, false)) return QB_OK;
  if (!context) {
    // The barrier companion's registration: the companion line's second wait.
    if (companionLine_) WaitStep2(companionLine_);
    return QB_OK;
  }
  auto* line = static_cast<ProcessingLineInterface*>(context);
  if (!StateOf(line)) return QB_OK;
  if (SkipsStep2(line)) {
    line->MarkInputEnd();
    return QB_OK;
  }
  line->OutputStep();
  line->MarkOutputStep();
  WaitStep2(line);
  line->SecondOutputStep();
  if (parameters_.barrierCompanionTaskOid != 0 && !line->IsBarrierCompanion()) WaitStep2(line);
  if (line->IsMaster()) RunMasterOutputSteps();
  StoreTimings(line);
  return QB_OK;
}

void KyrProcessingUnit::RunMasterOutputSteps() {
  ObjectRegistry& registry = Registry();
  if (config_.OperationMode == 2 && registry.simulation) {
    registry.simulation->Cycle();
    if (registry.simulatedIo) registry.simulatedIo->Update(registry.moduleTable);
  }
  repository_.MoverRows().ReportDriveErrors(logger_);
  RewriteStatusWords();
  HandleDumpRequest();
  fileAccess_.Step();
  ProcessQueuedRequests();
}

void KyrProcessingUnit::RewriteStatusWords() {
  uint32_t allFound = 0, passCount = 0, compareCount = 0;
  if (detection_) {
    // With an auxiliary detection task these counters change while the
    // master line reads them: every access is atomic.
    const uint32_t detected = LoadShared(*detection_->GetValue(DetectionValue::MoversDetected));
    const uint32_t valid = LoadShared(*detection_->GetValue(DetectionValue::MoversValid));
    allFound = detected != 0 && detected == valid ? 1 : 0;
    StoreShared(*detection_->GetAllValidFlag(), static_cast<uint8_t>(allFound));
    passCount = LoadShared(*detection_->GetValue(DetectionValue::Detected));
    compareCount = LoadShared(*detection_->GetValue(DetectionValue::Expected));
  }
  const bool idle = !config_.TeachingEnabled || !teaching_ || *teaching_->GetState() != kTeachingRunning;
  Publish(statusWords_[0], allFound);
  Publish(statusWords_[1], idle ? 1u : 0u);
  Publish(statusWords_[2], passCount);
  Publish(statusWords_[3], compareCount);
}

// A dump goes out in the first cycle after a request; requests of the next
// 4000 cycles are absorbed. While an earlier file job still writes, the
// dump waits: its buffer is the one that job reads.
void KyrProcessingUnit::HandleDumpRequest() {
  if (!dumpRequest_.load(std::memory_order_acquire)) return;
  if (dumpHoldOff_ == 0) {
    if (fileAccess_.IsActive()) return;
    WriteDumpFile();
    dumpHoldOff_ = 1;
  } else if (dumpHoldOff_ < kDumpHoldOffCycles) {
    ++dumpHoldOff_;
  } else {
    dumpHoldOff_ = 0;
    dumpRequest_.store(0, std::memory_order_release);
  }
}

void KyrProcessingUnit::WriteDumpFile() {
  if (!dumpWriter_ || fileAccess_.IsActive()) return;
  ProcessingUnitAccess* access = this;
  dumpWriter_->WriteDump(access);
  if (!dumpWriter_->IsComplete()) {
    ReportMessage(logger_, kMessageDumpBufferTooSmall, MessageKind::Warning);
    if (config_.DumpWriterFallbackMode != kDumpFallbackMode) {
      ReportMessage(logger_, kMessageDumpNotWritten, MessageKind::Error);
      return;
    }
    ReportMessage(logger_, kMessageDumpFallback, MessageKind::Info);
    dumpWriter_->Resize(0);
    dumpWriter_->WriteDump(access);
  }
  uint64_t ticks = 0;
  if (!realtime_ || QbFailed(realtime_->GetSystemTime(&ticks))) OsQuerySystemTime(&ticks);
  CalendarTime time{};
  DateTime::TicksToCalendar(ticks, time);
  char safeName[kDumpFileNameLimit];
  MakeSafeFileName(GetNamePointer(), safeName, sizeof safeName);
  char tail[64];
  const int32_t tailLength = FormatBounded(tail, sizeof tail, kDumpNameTail, int32_t{time.year}, int32_t{time.month},
                                           int32_t{time.day}, int32_t{time.hour}, int32_t{time.minute},
                                           int32_t{time.second}, static_cast<int32_t>(dumpCounter_ + 1));
  const uint64_t fixed = strnlen(targetDirectory_, sizeof targetDirectory_) + (sizeof kDumpNamePrefix - 1) +
                         static_cast<uint64_t>(tailLength) + 1;
  // A target directory that leaves no room for the rest starts no file.
  if (tailLength < 0 || fixed > kDumpFileNameLimit) return;
  safeName[std::min<uint64_t>(std::strlen(safeName), kDumpFileNameLimit - fixed)] = '\0';
  ++dumpCounter_;
  static_assert(sizeof dumpFileName_ >= kDumpFileNameLimit);
  FormatBounded(dumpFileName_, kDumpFileNameLimit, "%.259s%s%s%s", targetDirectory_, kDumpNamePrefix, safeName, tail);
  ReportMessage(logger_, kMessageWritingDump, MessageKind::Info, static_cast<const char*>(dumpFileName_));
  fileAccess_.Start(dumpFileName_, dumpWriter_->GetBuffer(), dumpWriter_->GetSize());
}

void KyrProcessingUnit::MakeSafeFileName(const char* name, char* out, uint32_t size) {
  if (!out || size == 0) return;
  std::memset(out, 0, size);
  if (!name) return;
  uint32_t in = 0, at = 0;
  if (name[0] != '\0' && name[1] == ':' && size > 2) {
    const bool drive = IsAsciiLetter(name[0]);
    out[0] = drive ? name[0] : '_';
    out[1] = drive ? ':' : '_';
    in = at = 2;
  }
  for (; name[in] != '\0' && at + 1 < size; ++in, ++at) out[at] = KeptInFileName(name[in]) ? name[in] : '_';
}

void KyrProcessingUnit::StoreTimings(ProcessingLineInterface* line) {
  const uint32_t index = line->GetLineIndex();
  if (index >= kLineTimingLines) return;
  double timing[8];
  line->CopyTimings(timing);
  for (uint32_t k = 0; k < 5; ++k) Publish(lineTimings_[k][index], timing[k]);
  Publish(lineTimings_[5][index], timing[6]);
  Publish(lineTimings_[6][index], timing[7]);
}

}  // namespace QbIoKyr
