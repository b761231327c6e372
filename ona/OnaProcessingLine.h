// The runtime classes "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLine" and
// (ona/OnaProcessingLineLegacy.h) its legacy twin: the processing line of a
// task that runs the newer generation's modules or movers. The processing
// core makes one per such task instead of a KyrProcessingLine and calls its
// ProcessingLineInterface steps from the task's input and output calls; the
// line runs the Ona drive system's passes over the table rows of its
// ranges and owns no I/O or mover processing unit (modules and movers
// handed to it one by one are refused).
//
// Per cycle, in the line's task (no lock, no allocation):
//   input step: the task values refreshed, then (OnaProcessingLine only in
//     operating mode 0, the legacy line always) the line's request queues
//     emptied and its modules' status words decoded; the master line then
//     runs the mover system's cycle, once per cycle for every line, before
//     barrier 1;
//   output step: the drive system's mover pass over the line's mover rows;
//   second output step (after barrier 2; OnaProcessingLine only in mode 0,
//     the legacy line always): the line's modules driven from the queues.
// Its ICyclic (sort value 10) is registered at the task with the unit's
// driver; it runs nothing itself (see OnaProcessingLineCommon::CycleUpdate).
// Configuration, task binding and the transitions run in the configuration
// context.
#pragma once

#include <cstdint>

#include "core/ProcessImageRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingRange.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/task/TaskInfo.h"
#include "framework/util/SdkVector.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {
class OnaCommutation;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaProcessingLine = QbMakeGuid("{B9E4770F-897A-494D-9B93-5C7A4422EE85}");

// What both Ona lines share; they differ only in their class id, in the
// drive and mover systems they use and in the operating modes their drive
// passes run in.
class OnaProcessingLineCommon : public DataAreaObjectBase,
                                public ILineTaskBinding,
                                public ICyclic,
                                public ProcessingLineInterface {
 public:
  static constexpr uint32_t kIoDriverSortValue = 210;
  static constexpr uint32_t kCyclicSortValue = 10;
  static constexpr uint32_t kTaskNameSize = 256;

  OnaProcessingLineCommon(const OnaProcessingLineCommon&) = delete;
  OnaProcessingLineCommon& operator=(const OnaProcessingLineCommon&) = delete;

  // --- IBaseInterface, shared by every interface of the line
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids, IAdiImage, IParameterPointer, ILineTaskBinding and
  // ICyclic; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // The line has no data areas.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override;

  // --- ILineTaskBinding
  QbResult GetLineInterface(ProcessingLineInterface** out) override;
  QbResult GetTaskObjectId(uint32_t* out) override;
  // Without a bound task 0x98110712. The driver at the task's I/O caller
  // (this line's ProcessingLineInterface as context, sort value 210), then
  // the line's ICyclic at its cyclic caller (sort value 10). While
  // registered, a second registration is refused (0x98110712).
  QbResult RegisterCyclicDriver(ICyclicIoDriver* driver) override;
  // Both registrations removed and both callers released; the result of the
  // last removal (0 when nothing was held).
  QbResult UnregisterCyclicDriver() override;

  // --- ICyclic: answers 0. The mover system's cycle runs in the master
  // line's input step instead: there, barrier 1 orders it before every
  // line's output step, which reads the targets it writes (the task runs
  // its cyclic modules after its input calls, in parallel with the other
  // tasks' output calls).
  QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override;

  // --- ProcessingLineInterface
  void Destroy(uint32_t flags) override = 0;
  uint32_t GetCpuId() override { return taskInfo_.cpuId; }
  uint32_t GetCycleTimeUs() override { return taskInfo_.cycleTimeUs; }
  uint32_t GetModuleCount() override { return 0; }
  uint32_t GetMoverCount() override { return 0; }
  void* GetMoverRecord() override { return nullptr; }
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  uint32_t GetLineIndex() override { return lineIndex_; }
  void SetLineIndex(uint32_t index) override { lineIndex_ = index; }
  SdkVector<uint32_t>* GetMoverRanges() override { return &moverRanges_; }
  MoverProcessingInterface* GetMoverProcessingInterface() override { return nullptr; }
  IoProcessingInterface* GetIoProcessingInterface() override { return nullptr; }
  const char* GetTaskName() override { return taskName_; }
  uint32_t GetTaskObjectId() override { return taskObjectId_; }
  void SetTaskObjectId(uint32_t taskObjectId) override { taskObjectId_ = taskObjectId; }
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  void SetRepository(RepositoryInterface*) override {}
  void SetAuxiliary(bool on) override { flag1_ = on ? 1 : 0; }
  bool IsAuxiliary() override { return flag1_ != 0; }
  void SetMaster(bool on) override { flag2_ = on ? 1 : 0; }
  bool IsMaster() override { return flag2_ != 0; }
  void SetBarrierCompanion(bool on) override { flag3_ = on ? 1 : 0; }
  bool IsBarrierCompanion() override { return flag3_ != 0; }
  bool AddModule(IMotorModule*) override { return false; }
  bool RemoveModule(IMotorModule*) override { return false; }
  bool AddMover(MoverInterface*) override { return false; }
  bool RemoveMover(MoverInterface*) override { return false; }
  void AttachMoverDetection(MoverDetectionInterface*) override {}
  // The module and mover ranges of the line's task from the two tables,
  // each reported as message 15000; a failure leaves the line unconfigured.
  QbResult ConfigureIndexRanges() override;
  // The task's object, name and real-time interfaces and its values
  // (9041 when the task cannot be found, 9042 without its interfaces).
  QbResult BindTask() override;
  void InputStep() override;
  // Nothing: the movers' work is in the output step.
  void MoverStep() override {}
  void OutputStep() override;
  void SecondOutputStep() override;
  QbResult SetPreop() override;
  QbResult SetSafeop() override;
  QbResult SetOp() override;
  void MarkInputEnd() override {}
  void MarkOutputStep() override {}
  // The Ona lines keep no timings: eight zeros.
  void CopyTimings(double* out) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  // Needs configured ranges (else 0x98110712): the modules of the ranges
  // register their data areas, then the image providers are built.
  QbResult SetObjStatePS(const void* initList) override;
  // The images started and counted, the required data pointers checked
  // (OnaProcessingLine in mode 0), the modules' drive terminals linked and
  // identities applied from their own configuration.
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;

  // --- for the owner and for tests
  bool IsLegacy() const { return legacy_; }
  bool RangesConfigured() const { return rangesConfigured_ != 0; }
  const SdkVector<ProcessingRange>& ModuleRanges() const { return moduleRanges_; }
  const TaskInfo& GetTaskInfo() const { return taskInfo_; }
  ProcessImageRegistry& ImageRegistry() { return imageRegistry_; }
  uint64_t CyclicCookie() const { return cyclicCookie_; }
  uint64_t IoCookie() const { return ioCookie_; }
  // The drive system the passes use: the line's own variant, else the one
  // the registry holds (a mover-only line of a legacy system).
  OnaCommutation* DriveSystem() const;

 protected:
  OnaProcessingLineCommon(const QbGuid& classId, bool legacy);
  ~OnaProcessingLineCommon();

 private:
  uint32_t OperationMode() const;
  // Whether the input and second output passes run in the current mode.
  bool RunsDrivePasses() const { return legacy_ || OperationMode() == 0; }
  void Debug(const char* text, uint32_t count = 0);
  void ReleaseTask();
  QbResult MoveSelf(uint32_t state, uint32_t messageId);
  IMotorModule* ModuleOfRow(uint32_t row) const;
  template <typename Visit>
  void ForEachModule(Visit visit) const;

  // Fields in the order the line lays them out.
  ICyclicCaller* cyclicCaller_ = nullptr;
  uint64_t cyclicCookie_ = 0;
  ICyclicIoCaller* ioCaller_ = nullptr;
  uint64_t ioCookie_ = 0;
  ITaskObject* taskObject_ = nullptr;
  IComponentObject* task_ = nullptr;
  ObjectLogger* logger_;
  ObjectRegistry* registry_ = nullptr;
  uint32_t taskObjectId_ = 0;
  uint32_t lineIndex_ = 0;
  uint8_t rangesConfigured_ = 0;
  uint8_t flag1_ = 0;
  uint8_t flag2_ = 0;
  uint8_t flag3_ = 0;
  TaskInfo taskInfo_;
  char taskName_[kTaskNameSize] = {};
  SdkVector<ProcessingRange> moduleRanges_;
  SdkVector<ProcessingRange> moverRanges_;
  ProcessImageRegistry imageRegistry_;

  NullObjectLogger nullLogger_;
  ParameterPointerAdapter<OnaProcessingLineCommon> parameterPointer_{*this};
  AdiImageAdapter<OnaProcessingLineCommon> adiImage_{*this};
  const bool legacy_;
};

class OnaProcessingLine final : public OnaProcessingLineCommon {
 public:
  OnaProcessingLine();
  ~OnaProcessingLine();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
