// The runtime class "QbIoKyr!QbIoKyr::KyrProcessingLine": the per-task part
// of the processing core. One line exists for every task that runs modules
// or movers (and for the detection task). It holds the task's interfaces and
// values, its ranges of the module, mover, LYP base-unit and LYP module
// tables, its I/O and mover processing units (made through the Repository
// on the first module and the first mover), and the per-cycle steps that the
// processing unit calls from the task's cyclic calls.
//
// Everything but the per-cycle steps runs in the configuration context. The
// steps run only in the line's task, one at a time, and touch only the
// line's own fields and the table rows of its ranges.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingRange.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectBase.h"
#include "framework/task/TaskInfo.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrProcessingLine = QbMakeGuid("{F79ADEB6-2C2C-4527-8602-70FA06558F63}");

// The eight timing values of a line's cycle (parameter 337), in tenths of
// the task's time-stamp unit.
struct LineTiming {
  static constexpr uint32_t kInputStep = 0;
  static constexpr uint32_t kMoverStep = 1;
  static constexpr uint32_t kInputEndToOutputStep = 2;
  static constexpr uint32_t kOutputStep = 3;
  static constexpr uint32_t kInputStepToMoverStep = 4;  // barrier 1 and the master steps
  static constexpr uint32_t kSecondOutputWait = 7;      // the step-2 barrier
  static constexpr uint32_t kCount = 8;

  double values[kCount] = {};

  // The time between two u32 stamps of the task, across a wrap of the stamp.
  static double Between(uint32_t from, uint32_t to) { return static_cast<uint32_t>(to - from) / 10.0; }
};
static_assert(sizeof(LineTiming) == 64);

class KyrProcessingLine final : public ObjectBase, public ProcessingLineControl, public ProcessingLineInterface {
 public:
  static constexpr uint32_t kPidTaskObjectId = 0x03002060u;
  static constexpr uint32_t kPidMaster = 336;
  static constexpr uint32_t kPidTiming = 337;
  static constexpr uint32_t kPidCpuId = 338;
  static constexpr uint32_t kCyclicSortValue = 210;
  static constexpr uint32_t kTaskNameSize = 256;

  KyrProcessingLine();
  ~KyrProcessingLine();
  // Also the line interface's destroy slot.
  void Destroy(uint32_t flags) override;

  // --- IBaseInterface, shared by the primary interface and the control
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids and {6164AAEC} (ProcessingLineControl).
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- ProcessingLineControl
  QbResult GetLineInterface(ProcessingLineInterface** out) override;
  QbResult GetTaskObjectId(uint32_t* out) override;
  // Adds the driver at the task with this line as context and sort value 210.
  QbResult RegisterCyclicDriver(ICyclicIoDriver* driver) override;
  // Removes it and releases the task's caller; nothing without a caller.
  QbResult UnregisterCyclicDriver() override;

  // --- ProcessingLineInterface
  uint32_t GetCpuId() override { return taskInfo_.cpuId; }
  uint32_t GetCycleTimeUs() override { return taskInfo_.cycleTimeUs; }
  uint32_t GetModuleCount() override;
  uint32_t GetMoverCount() override;
  void* GetMoverRecord() override;
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  uint32_t GetLineIndex() override { return lineIndex_; }
  void SetLineIndex(uint32_t index) override { lineIndex_ = index; }
  SdkVector<uint32_t>* GetMoverRanges() override { return &moverRanges_; }
  MoverProcessingInterface* GetMoverProcessingInterface() override { return moverUnit_; }
  IoProcessingInterface* GetIoProcessingInterface() override { return ioUnit_; }
  const char* GetTaskName() override { return taskName_; }
  uint32_t GetTaskObjectId() override { return taskObjectId_; }
  void SetTaskObjectId(uint32_t taskObjectId) override { taskObjectId_ = taskObjectId; }
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  void SetRepository(RepositoryInterface* repository) override { repository_ = repository; }
  void SetAuxiliary(bool auxiliary) override { auxiliary_ = auxiliary; }
  bool IsAuxiliary() override { return auxiliary_; }
  void SetMaster(bool master) override { master_ = master; }
  bool IsMaster() override { return master_; }
  void SetBarrierCompanion(bool companion) override { barrierCompanion_ = companion; }
  bool IsBarrierCompanion() override { return barrierCompanion_; }
  bool AddModule(IMotorModule* module) override;
  bool RemoveModule(IMotorModule* module) override;
  bool AddMover(MoverInterface* mover) override;
  bool RemoveMover(MoverInterface* mover) override;
  void AttachMoverDetection(MoverDetectionInterface* detection) override;
  QbResult ConfigureIndexRanges() override;
  QbResult BindTask() override;
  void InputStep() override;
  void MoverStep() override;
  void OutputStep() override;
  void SecondOutputStep() override;
  QbResult SetPreop() override;
  QbResult SetSafeop() override;
  QbResult SetOp() override;
  void MarkInputEnd() override;
  void MarkOutputStep() override;
  void CopyTimings(double* out) override;

  // --- transitions: each unit follows the line.
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  // Takes both units to INIT before letting them go.
  QbResult SetObjStatePI() override;

  // --- for the owner and for tests
  uint16_t GetTaskOrdinal() const { return taskOrdinal_; }
  const SdkVector<ProcessingRange>& ModuleRanges() const { return moduleRanges_; }
  const SdkVector<ProcessingRange>& BaseUnitRanges() const { return baseUnitRanges_; }
  const SdkVector<ProcessingRange>& LypModuleRanges() const { return lypModuleRanges_; }
  const TaskInfo& GetTaskInfo() const { return taskInfo_; }
  MoverDetectionInterface* AttachedDetection() const { return detection_; }
  bool IsDriverRegistered() const { return driverRegistered_; }

 private:
  // One held unit: its internal interface and its runtime object.
  struct UnitBinding {
    IComponentObject* object = nullptr;
    void Release();
  };

  uint32_t Stamp();
  void Report(uint32_t id, uint32_t kind, const char* text, float a, float b, float c);
  QbResult ConfigureModuleRanges();
  QbResult ConfigureMoverRanges();
  QbResult ConfigureBaseUnitRanges();
  QbResult ConfigureLypModuleRanges();
  void ReleaseTask();
  bool CreateIoUnit();
  bool CreateMoverUnit();
  // Moves both units to state; a failing unit is reported with messageId.
  // Answers the mover unit's result when there is one, else the I/O unit's.
  QbResult MoveUnitsDown(uint32_t state, uint32_t messageId);
  QbResult MoveUnitsUp(uint32_t state, uint32_t messageId);
  QbResult MoveSelf(uint32_t state, uint32_t messageId);

  uint32_t taskObjectId_ = 0;
  char taskName_[kTaskNameSize] = {};
  IComponentObject* task_ = nullptr;
  ITaskObject* taskObject_ = nullptr;
  ICyclicIoCaller* ioCaller_ = nullptr;
  uint64_t cookie_ = 0;
  bool driverRegistered_ = false;
  TaskInfo taskInfo_;
  uint32_t lineIndex_ = 0;
  uint16_t taskOrdinal_ = kNoTaskOrdinal;
  SdkVector<ProcessingRange> moduleRanges_;
  SdkVector<ProcessingRange> moverRanges_;
  SdkVector<ProcessingRange> baseUnitRanges_;
  SdkVector<ProcessingRange> lypModuleRanges_;
  IoProcessingInterface* ioUnit_ = nullptr;
  UnitBinding ioObject_;
  MoverProcessingInterface* moverUnit_ = nullptr;
  UnitBinding moverObject_;
  ObjectRegistry* registry_ = nullptr;
  RepositoryInterface* repository_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  bool auxiliary_ = false;
  bool master_ = false;
  bool barrierCompanion_ = false;
  MoverDetectionInterface* detection_ = nullptr;
  uint32_t stepStart_ = 0;
  uint32_t stepEnd_ = 0;
  uint32_t markA_ = 0;
  uint32_t markB_ = 0;
  uint32_t inputEnd_ = 0;
  uint32_t outputEnd_ = 0;
  LineTiming timing_;
};

}  // namespace QbIoKyr
