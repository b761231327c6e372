/*
 * Records data in step with a task and saves the buffer after a trigger. Parameters mostly fill
 * members; PREOP to SAFEOP turns them into buffer layout and memory, SAFEOP to OP resolves the
 * links and registers with the task, and from then on CycleUpdate does the work. Trigger and the
 * cycle meet through two atomic bytes, one asking for a file and one telling that a file job is
 * running. The way down leaves the task, drops the links, then ends the file job.
 */
#include "diagnostics/DataRecorder.h"

#include <cstring>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/InitParameterList.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/object/ObjectTracer.h"
#include "framework/text/DateTime.h"
#include "qb/QbGuids.h"
#include "qb/QbOsSys.h"

using namespace QbIoKyr;

namespace {

constexpr uint64_t kLargestBufferSize = 0xFFFFFFFFull;  // the write job takes a u32 length

template <typename T>
QbResult ReadExactly(const T& value, uint32_t& size, void* data) {
  // The read-outs of the buffer answer only an exact size and leave the
  // caller's size as it was.
  if (size != sizeof(T)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  std::memcpy(data, &value, sizeof(T));
  return QB_OK;
}

}  // namespace

DataRecorder::DataRecorder() : DataAreaObjectBase(CLSID_DataRecorder) {}

DataRecorder::~DataRecorder() {
  ReleaseTaskInterfaces();
  if (sections_) QbMemFree(sections_);
  sections_ = nullptr;
  ownLogger_.logger = {};
  ownLogger_.eventLogger.Reset();
  ownLogger_.counter = {};
}

void DataRecorder::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// Each pointer is cleared after its release, so the destructor, EnterOp and SetObjStatePI may call
// this repeatedly without giving a reference back twice.
void DataRecorder::ReleaseTaskInterfaces() {
  if (cyclicCaller_) cyclicCaller_->Release();
  cyclicCaller_ = nullptr;
  if (taskObject_) taskObject_->Release();
  taskObject_ = nullptr;
}

QbResult DataRecorder::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ICyclicIoDriver) return AnswerInterface(static_cast<ICyclicIoDriver*>(this), out);
  if (iid == IID_IDataRecorder) return AnswerInterface(static_cast<IDataRecorder*>(this), out);
  return QB_DEV_NOIFACE;
}

// --- parameters ----------------------------------------------------------------------------

QbResult DataRecorder::WriteSections(uint32_t size, const void* data) {
  if (size % sizeof(RecordSection) != 0) return QB_DEV_SIZE;
  const uint32_t count = size / sizeof(RecordSection);
  if (count != 0 && !data) return QB_E_POINTER;
  // The first non-empty write allocates the list and fixes its length; later writes may change the
  // entries but not their number. After a write of three sections, one of two is refused with
  // QB_DEV_SIZE, and so is an empty one.
  if (!sections_) {
    if (count == 0) return QB_OK;
    auto* made = static_cast<RecordSection*>(QbMemAllocate(size, __FILE__, __LINE__));
    if (!made) return QB_DEV_NOMEMORY;
    sections_ = made;
    sectionCount_ = count;
  } else if (count != sectionCount_) {
    return QB_DEV_SIZE;
  }
  std::memcpy(sections_, data, size);
  return QB_OK;
}

QbResult DataRecorder::ReadSections(uint32_t& size, void* data) const {
  if (!sections_) return QB_DEV_INVALIDVALUE;
  const uint32_t needed = sectionCount_ * static_cast<uint32_t>(sizeof(RecordSection));
  return ReadParameterValue(sections_, needed, size, data);
}

QbResult DataRecorder::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case DataRecorderPid::Sections:
      return WriteSections(size, data);
    case DataRecorderPid::StatisticsValid: {
      uint8_t value = 0;
      const QbResult r = WriteParameterValue(value, size, data);
      if (QbSucceeded(r)) statisticsValid_.store(value, std::memory_order_relaxed);
      return r;
    }
    case DataRecorderPid::BufferSize: {
      if (size != sizeof(uint64_t)) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      uint64_t value = 0;
      std::memcpy(&value, data, sizeof value);
      // WriteRecordFile narrows the buffer size to 32 bits for the file job. A size of 4294967296
      // would arrive there as 0, so it is refused here.
      if (value > kLargestBufferSize) return QB_DEV_INVALIDVALUE;
      bufferSize_ = value;
      return QB_OK;
    }
    case DataRecorderPid::Trigger:
      // A trigger that did not happen is not answered as done.
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return Trigger();
    case DataRecorderPid::FileSettingA:
      return WriteParameterValue(fileSettingA_, size, data);
    case DataRecorderPid::FileSettingB:
      return WriteParameterValue(fileSettingB_, size, data);
    case DataRecorderPid::RingMode:
      return WriteParameterValue(ringMode_, size, data);
    case DataRecorderPid::PostTriggerCycles:
      return WriteParameterValue(postTriggerCycles_, size, data);
    case DataRecorderPid::TraceLevel:
      return WriteParameterValue(traceLevel_, size, data);
    case DataRecorderPid::TaskObjectId:
      return WriteParameterValue(taskObjectId_, size, data);
    default:
      break;
  }
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  return UnknownParameterWrite(pid);
}

QbResult DataRecorder::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case DataRecorderPid::Sections:
      return ReadSections(size, data);
    case DataRecorderPid::StatisticsValid: {
      const uint8_t value = statisticsValid_.load(std::memory_order_relaxed);
      return ReadParameterValue(value, size, data);
    }
    case DataRecorderPid::BufferSize:
      return ReadParameterValue(bufferSize_, size, data);
    case DataRecorderPid::SlotsFilled:
      return ReadExactly(buffer_.Filled(), size, data);
    case DataRecorderPid::FileSettingA:
      return ReadParameterValue(fileSettingA_, size, data);
    case DataRecorderPid::FileSettingB:
      return ReadParameterValue(fileSettingB_, size, data);
    case DataRecorderPid::BytesPerCycle:
      return ReadExactly(buffer_.BytesPerCycle(), size, data);
    case DataRecorderPid::RingMode:
      return ReadParameterValue(ringMode_, size, data);
    case DataRecorderPid::CyclesRecorded:
      return ReadExactly(buffer_.Recorded(), size, data);
    case DataRecorderPid::PostTriggerCycles:
      return ReadParameterValue(postTriggerCycles_, size, data);
    case DataRecorderPid::TraceLevel:
      return ReadParameterValue(traceLevel_, size, data);
    case DataRecorderPid::TaskObjectId:
      return ReadParameterValue(taskObjectId_, size, data);
    default:
      break;
  }
  // Data-area ids and the version parameters; anything else is unknown
  // (also the trigger, which has nothing to read).
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult DataRecorder::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                          uint32_t flags) {
  if (area != 1) return QB_DEV_NODATAAREA;
  return DataAreaPointer(&timing_, sizeof timing_, offset, size, out, flags);
}

// --- IDataRecorder -------------------------------------------------------------------------

QbResult DataRecorder::AddSection(RecordSection section) {
  if (traceLevel_ >= kSectionTraceLevel) {
    if (IObjectServer* server = ObjectServer()) {
      server->Trace(ObjectTracer::TraceCode(kSectionTraceLevel),
                    "%s: Section (start address = %u , size = %u, adi = %u) of image %X will be recorded.",
                    GetNamePointer(), section.start, section.size, section.area, section.imageId);
    }
  }
  buffer_.AddSection(section);
  return QB_OK;
}

QbResult DataRecorder::Trigger() {
  // The acquire pairs with the release stores of the cycle and of SetObjStateSP. The mark covers
  // the file job but not the countdown before it, so a trigger during the countdown is accepted
  // and starts the count again.
  if (jobActive_.load(std::memory_order_acquire)) return QB_DEV_BUSY;
  triggerPending_.store(1, std::memory_order_relaxed);
  return QB_OK;
}

// The pointer is kept without taking a reference, so the logger must outlive its use here; a null
// pointer brings the recorder's own logger back.
QbResult DataRecorder::SetLogger(ObjectLogger* logger) {
  logger_ = logger;
  return QB_OK;
}

ObjectLogger* DataRecorder::Logger() const { return logger_ ? logger_ : ownLogger_.logger.Get(); }

// --- transitions ---------------------------------------------------------------------------

QbResult DataRecorder::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  // The recorder's own logger over the runtime event logger, for message 33
  // when nobody hands one in.
  SetUpObjectLogger(ownLogger_, ObjectServer(), static_cast<IComponentObject*>(this));
  return r;
}

QbResult DataRecorder::SetObjStatePS(const void* initList) {
  IObjectServer* server = ObjectServer();
  // The init list goes first because the steps below read the members it can set: sections, buffer
  // size, ring mode and file settings.
  const QbResult result = ApplyInitParameterList(*this, initList, server, GetNamePointer(), ObjectId());
  if (QbFailed(result)) return result;

  for (uint32_t i = 0; i < sectionCount_; ++i) AddSection(sections_[i]);

  buffer_.SetBufferSize(bufferSize_);
  buffer_.SetRingMode(ringMode_ != 0);
  if (!buffer_.AllocateBuffer()) return QB_DEV_NOMEMORY;

  fileAccess_.SetSettingA(fileSettingA_);
  fileAccess_.SetSettingB(fileSettingB_);
  fileAccess_.SetContextTaskId(taskObjectId_);
  fileAccess_.SetObjState(QB_STATE_SAFEOP, server, nullptr);
  return result;
}

QbResult DataRecorder::SetObjStateSO() {
  IObjectServer* server = ObjectServer();
  // The layout is fixed at the first bind: a later SAFEOP->OP binds the
  // same links again, each range once.
  buffer_.BindSections(registry_);
  registry_.SetObjectServer(server);
  // An image that cannot be resolved leaves its links without a pointer,
  // which the arming below refuses.
  registry_.BuildProviders();
  registry_.NotifyStarted();
  const QbResult r = EnterOp(server);
  // A refused OP gives back the pointers it took: each holds its image's
  // object in OP.
  if (QbFailed(r)) registry_.NotifyStopped();
  return r;
}

// What can be refused without touching the task is checked first. Registration with the task comes
// last, since cycles may start as soon as it succeeds, and they use the armed buffer, the file
// object and the task's clock.
QbResult DataRecorder::EnterOp(IObjectServer* server) {
  if (!buffer_.Arm()) return QB_DEV_INVALIDOID;
  if (QbFailed(fileAccess_.SetObjState(QB_STATE_OP, server, nullptr))) return QB_DEV_INVALIDOID;
  if (taskObjectId_ == 0) return QB_DEV_INVALIDOID;
  if (!server) return QB_E_POINTER;

  // SetObjStateOS keeps the interfaces, so a second SAFEOP to OP still holds those of the first;
  // they are released before the pointers are overwritten.
  ReleaseTaskInterfaces();
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(taskObjectId_, IID_ICyclicIoCaller, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_NOINTERFACE;
  cyclicCaller_ = static_cast<ICyclicIoCaller*>(found);
  // The task's own clock for the step durations; without it the system's
  // tick count serves.
  found = nullptr;
  if (QbSucceeded(server->GetObjectInterface(taskObjectId_, IID_ITaskObject, &found)) && found)
    taskObject_ = static_cast<ITaskObject*>(found);

  r = cyclicCaller_->AddIoDriver(static_cast<ICyclicIoDriver*>(this), nullptr, kSortValue, &cookie_);
  if (QbFailed(r)) ReleaseTaskInterfaces();
  return r;
}

QbResult DataRecorder::SetObjStateOS() {
  // The driver leaves the task before the links are stopped, because CycleUpdate records through
  // them.
  if (cyclicCaller_) cyclicCaller_->RemoveIoDriver(cookie_);
  registry_.NotifyStopped();
  return QB_OK;
}

QbResult DataRecorder::SetObjStateSP() {
  // The file object goes with it: a job still active ends, so that the next
  // PREOP->SAFEOP may replace the buffer and the file object gets the
  // settings of then.
  fileAccess_.SetObjState(QB_STATE_PREOP, ObjectServer(), nullptr);
  // No cycle runs in this state to refresh the mark. Left at 1, it would make Trigger answer busy
  // in the next OP until its first cycle had passed.
  jobActive_.store(fileAccess_.IsActive() ? 1 : 0, std::memory_order_release);
  return QB_OK;
}

QbResult DataRecorder::SetObjStatePI() {
  fileAccess_.SetObjState(QB_STATE_INIT, ObjectServer(), nullptr);
  ReleaseTaskInterfaces();
  return RunDefaultPreopToInit();
}

// --- the cycle -------------------------------------------------------------------------------

uint32_t DataRecorder::TimeStamp() {
  uint32_t stamp = 0;
  if (taskObject_ && QbSucceeded(taskObject_->GetTimeStamp32(&stamp))) return stamp;
  return static_cast<uint32_t>(OsQueryTickCount100Ns());
}

// The order matters: the cycle's data is recorded before the trigger is looked at, so a file
// started in this cycle already contains it, and the file job is stepped last, so a job started
// here gets its first step at once.
QbResult DataRecorder::CycleUpdate(ITaskCycleInfo*) {
  const uint32_t before = TimeStamp();
  buffer_.Record();
  const uint32_t after = TimeStamp();
  // Stamps count in 100 ns units, so ten make a microsecond. The unsigned subtraction survives one
  // wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks, or 3.2 µs.
  const double duration = static_cast<double>(after - before) / 10.0;
  timing_.lastUs = duration;
  // With no valid statistics the current duration becomes both extremes; the zeros the fields
  // start with would otherwise stay the minimum for good.
  if (statisticsValid_.load(std::memory_order_relaxed) == 0) {
    timing_.minimumUs = duration;
    timing_.maximumUs = duration;
    statisticsValid_.store(1, std::memory_order_relaxed);
  } else {
    if (duration > timing_.maximumUs) timing_.maximumUs = duration;
    if (duration < timing_.minimumUs) timing_.minimumUs = duration;
  }

  // The exchange reads and clears the mark in one step, so a trigger arriving meanwhile is either
  // taken now or left for the next cycle.
  if (triggerPending_.exchange(0, std::memory_order_relaxed)) {
    postTriggerCounter_ = 0;
    postTriggerPhase_ = 1;
  }
  if (postTriggerPhase_) {
    // With the default of 20, the triggering cycle compares 0 and counts to 1, and the cycle 20
    // later compares 20 and starts the file, with 20 cycles recorded after the triggering one.
    // With 0 the file is started in the triggering cycle itself.
    if (postTriggerCounter_ >= postTriggerCycles_) {
      postTriggerPhase_ = 0;
      WriteRecordFile();
    }
    ++postTriggerCounter_;
  }

  fileAccess_.Step();
  const bool active = fileAccess_.IsActive();
  // Runs in each cycle without an active job, so recording goes on after a job ends and also when
  // Start did not get one going.
  if (!active) buffer_.Resume();
  jobActive_.store(active ? 1 : 0, std::memory_order_release);
  return QB_OK;
}

void DataRecorder::WriteRecordFile() {
  // The file job may go on reading the buffer over later cycles, so its contents must stand still
  // until CycleUpdate resumes it.
  buffer_.Freeze();
  uint64_t ticks = 0;
  OsQuerySystemTime(&ticks);
  CalendarTime time{};
  DateTime::TicksToCalendar(ticks, time);
  // Counted up before use, so the first file carries number 1 and two files within one second
  // still get different numbers.
  ++runningNumber_;
  FormatRecordFileName(fileName_, sizeof fileName_, GetNamePointer(), time.year, time.month, time.day, time.hour,
                       time.minute, time.second, runningNumber_);
  ReportMessage(Logger(), kMessageRecordWritten, MessageKind::Info, static_cast<const char*>(fileName_));
  // The whole buffer is handed over, filled or not. The name lies in a member, which stays valid
  // after this method returns.
  fileAccess_.Start(fileName_, buffer_.Data(), static_cast<uint32_t>(buffer_.BufferSize()));
  jobActive_.store(fileAccess_.IsActive() ? 1 : 0, std::memory_order_release);
}
