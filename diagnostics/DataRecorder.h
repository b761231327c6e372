// The runtime class "QbIoKyr!DataRecorder": copies configured byte ranges of
// other objects' data areas into a cycle buffer once per cycle of a chosen
// task and, a configured number of cycles after a trigger, writes the whole
// buffer as a record file ("c:\QbIoKyr.<name>.<date>-<time>.<n>.record").
//
// Nothing else in the system calls it: it is configured by parameters and
// init lists, driven by its state transitions, and registered at its task's
// ICyclicIoCaller with sort value 10, whose output call is CycleUpdate.
//
// Contexts: transitions, parameters, AddSection and SetLogger run in the
// configuration context; CycleUpdate in the registered task. Trigger may come
// from any context: the trigger flag is an atomic byte taken by the cycle,
// and the file job's active mark is mirrored into an atomic byte for it. The
// cycle allocates nothing, takes no lock and looks nothing up; the buffer,
// the ranges and their links are made before OP. Data area 1 (RecorderTiming)
// is read by other objects while the cycle writes it; a pointer into it
// holds an OP lock on the recorder.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/ProcessImageRegistry.h"
#include "diagnostics/RecordBuffer.h"
#include "diagnostics/RecorderInterfaces.h"
#include "framework/io/FileAccessObject.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "qb/QbTasks.h"

inline constexpr QbGuid CLSID_DataRecorder = QbMakeGuid("{BA24FD15-E17D-4BB2-8557-951D93F40330}");

// Data area 1 of the recorder: durations of the recording step in µs.
struct RecorderTiming {
  double lastUs;
  double minimumUs;
  double maximumUs;
};
static_assert(sizeof(RecorderTiming) == 24);

namespace DataRecorderPid {
inline constexpr uint32_t Sections = 0x10001;
inline constexpr uint32_t StatisticsValid = 0x10002;
inline constexpr uint32_t BufferSize = 0x10003;
inline constexpr uint32_t SlotsFilled = 0x10004;
inline constexpr uint32_t Trigger = 0x10005;
inline constexpr uint32_t FileSettingA = 0x10006;
inline constexpr uint32_t FileSettingB = 0x10007;
inline constexpr uint32_t BytesPerCycle = 0x10008;
inline constexpr uint32_t RingMode = 0x10009;
inline constexpr uint32_t CyclesRecorded = 0x10010;
inline constexpr uint32_t PostTriggerCycles = 0x10011;
inline constexpr uint32_t TraceLevel = 0x3002103;
inline constexpr uint32_t TaskObjectId = 0x3002060;
}  // namespace DataRecorderPid

class DataRecorder final : public QbIoKyr::DataAreaObjectBase,
                           public ICyclicIoDriver,
                           public QbIoKyr::IDataRecorder {
 public:
  static constexpr uint32_t kFileNameSize = 100;
  static constexpr uint32_t kDefaultPostTriggerCycles = 20;
  static constexpr uint64_t kDefaultBufferSize = 1000000;
  static constexpr uint32_t kSortValue = 10;
  static constexpr uint32_t kSectionTraceLevel = 3;
  static constexpr uint32_t kMessageRecordWritten = 33;

  DataRecorder();
  ~DataRecorder();
  void Destroy(uint32_t flags) override;

  // --- shared by every interface
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The primary ids, IAdiImage, IParameterPointer, ICyclicIoDriver and
  // IDataRecorder; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // Area 1 only: the 24 bytes of RecorderTiming.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // --- ICyclicIoDriver
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }
  QbResult OutputCycle(ITaskCycleInfo* task, uint64_t, uint64_t, void*) override { return CycleUpdate(task); }

  // --- IDataRecorder
  QbResult AddSection(QbIoKyr::RecordSection section) override;
  QbResult Reserved4() override { return QB_OK; }
  // 0x98110708 while a record file is being written; else the next cycle
  // takes the trigger.
  QbResult Trigger() override;
  QbResult SetLogger(QbIoKyr::ObjectLogger* logger) override;

  // One cycle in the registered task: record, time, trigger, file job.
  QbResult CycleUpdate(ITaskCycleInfo* task);

  const QbIoKyr::RecordBuffer& Buffer() const { return buffer_; }
  const char* FileName() const { return fileName_; }
  uint32_t RunningNumber() const { return runningNumber_; }
  const RecorderTiming& Timing() const { return timing_; }
  bool IsWritingFile() const { return jobActive_.load(std::memory_order_acquire) != 0; }
  const QbIoKyr::ProcessImageRegistry& Registry() const { return registry_; }
  QbIoKyr::FileAccessObject& FileAccess() { return fileAccess_; }

 private:
  QbResult WriteSections(uint32_t size, const void* data);
  QbResult ReadSections(uint32_t& size, void* data) const;
  // SAFEOP->OP after the links are started: arm, file object, task.
  QbResult EnterOp(IObjectServer* server);
  void WriteRecordFile();
  uint32_t TimeStamp();
  QbIoKyr::ObjectLogger* Logger() const;
  void ReleaseTaskInterfaces();

  QbIoKyr::ObjectLogger* logger_ = nullptr;
  QbIoKyr::FileAccessObject fileAccess_;
  uint32_t fileSettingA_ = QbIoKyr::FileAccessObject::kSettingA;
  uint32_t fileSettingB_ = QbIoKyr::FileAccessObject::kSettingB;
  uint32_t postTriggerCycles_ = kDefaultPostTriggerCycles;
  uint32_t postTriggerCounter_ = 0;
  // Written by Trigger in any context, taken by the cycle; the exchange that
  // takes it needs no ordering beyond the byte itself.
  std::atomic<uint8_t> triggerPending_{0};
  uint8_t postTriggerPhase_ = 0;
  char fileName_[kFileNameSize] = {};
  uint32_t runningNumber_ = 0;
  uint32_t traceLevel_ = 0;
  QbIoKyr::RecordSection* sections_ = nullptr;
  uint32_t sectionCount_ = 0;
  QbIoKyr::ProcessImageRegistry registry_;
  QbIoKyr::RecordBuffer buffer_;
  ICyclicIoCaller* cyclicCaller_ = nullptr;
  uint32_t taskObjectId_ = 0;
  uint64_t cookie_ = 0;
  // Written by parameter 0x10002 and by the cycle; relaxed: only the byte.
  std::atomic<uint8_t> statisticsValid_{0};
  uint8_t ringMode_ = 0;
  RecorderTiming timing_{};
  uint64_t bufferSize_ = kDefaultBufferSize;

  // The task's time stamps (slot 13), looked up at SAFEOP->OP.
  ITaskObject* taskObject_ = nullptr;
  // The file job's active mark for Trigger: the cycle stores it after every
  // start and step (release), Trigger loads it (acquire).
  std::atomic<uint8_t> jobActive_{0};
  // Message 33 goes here when no logger was handed in.
  QbIoKyr::ObjectLoggerMembers ownLogger_;
  QbIoKyr::ParameterPointerAdapter<DataRecorder> parameterPointer_{*this};
  QbIoKyr::AdiImageAdapter<DataRecorder> adiImage_{*this};
};
