// ControllerGroup: the controller core's working memory for the movers of one
// real-time task. The manager makes one group per task; the controllers of
// the task share it.
//
// Here: the parameter records of the group. Every parameter-set index i has
// one record of each kind (filter records nF x i + k for the k-th filter set
// of index i); the parameter sets fill them from the configuration context
// through LoadRecord / StoreRecord, and the cycle takes them with
// TakeRecords at its start and reads them with RunRecord. Each record is a
// triple buffer (PublishedRecord.h), so a record rewritten in OP reaches a
// running cycle whole and neither side waits. All arrays are taken once from
// the group's arena; nothing here allocates afterwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "framework/task/TaskInfo.h"
#include "framework/util/Arena.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "movercontrol/ControllerRecords.h"
#include "movercontrol/ParameterRecords.h"
#include "movercontrol/PublishedRecord.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

class Controller;
class ControllerManager;

class ControllerGroup {
 public:
  ControllerGroup() = default;
  ~ControllerGroup();
  ControllerGroup(const ControllerGroup&) = delete;
  ControllerGroup& operator=(const ControllerGroup&) = delete;

  // --- set-up (the manager, configuration context) -----------------------------------
  // Keeps the server, a manager reference and the shared event logger.
  void Init(IObjectServer* server);
  // Finds the task of the key with its ITaskObject and ICyclicCaller and
  // reads its task info; 9029 or 9030 when it cannot.
  QbResult BindTask();
  // The next mover slot; 0xFFFF once the group is configured.
  uint16_t AddController(Controller* controller);
  // Sizes every array of the group for the controllers added, s
  // parameter-set indices and nF filter sets in one block of the arena and
  // initialises them; event 16. QB_DEV_NOMEMORY when the block cannot be
  // had (nothing for the cycle then), QB_DEV_INVALIDVALUE for nF 0,
  // QB_DEV_INVALIDSTATE when configured already.
  QbResult Configure(uint32_t parameterSetCount, uint8_t filterCount);
  // The records alone, for a group without controllers.
  QbResult ConfigureRecords(uint32_t parameterSetCount, uint8_t filterCount) {
    return Configure(parameterSetCount, filterCount);
  }
  // Registers `cyclic` at the task with the group as context, sort value 20.
  QbResult AddCallback(ICyclic* cyclic);
  QbResult RemoveCallback();
  // The logger the cycle reports mover events to (Init takes the manager's).
  void SetEventLogger(const SharedPtr<ObjectLogger>& logger) { logger_ = logger; }
  // Gives up the manager, the server, the logger and the task interfaces.
  void Release();

  uint32_t Key() const { return key_; }
  void SetKey(uint32_t key) { key_ = key; }
  bool HasTask() const { return cyclicCaller_.Interface() != nullptr; }
  QbResult BindResult() const { return bindResult_; }
  const SdkVector<Controller*>& Controllers() const { return controllers_; }
  uint16_t MoverCount() const { return moverCount_; }
  const TaskInfo& Task() const { return taskInfo_; }

  // Slot m's working data; null past the mover count.
  MoverControlRecord* Record(uint32_t m) const { return m < moverCount_ ? &records_[m] : nullptr; }
  ControllerMoverState* MoverState(uint32_t m) const { return m < moverCount_ ? &moverStates_[m] : nullptr; }
  ControllerOutputRow* OutputRow(uint32_t m) const { return m < moverCount_ ? &outputRows_[m] : nullptr; }
  EncoderStageState* EncoderState(uint32_t m) const { return m < moverCount_ ? &encoderStates_[m] : nullptr; }
  PositionStageState* PositionState(uint32_t m) const { return m < moverCount_ ? &positionStates_[m] : nullptr; }
  VelocityStageState* VelocityState(uint32_t m) const { return m < moverCount_ ? &velocityStates_[m] : nullptr; }
  FeedForwardStageState* FeedForwardState(uint32_t m) const {
    return m < moverCount_ ? &feedForwardStates_[m] : nullptr;
  }
  // Filter state k of slot m: nF x m + k.
  DiscreteFilter* FilterState(uint32_t m, uint32_t k) const {
    return (m < moverCount_ && k < filterCount_) ? &filterStates_[m * filterCount_ + k] : nullptr;
  }

  // The setpoint intake of slot m at the task time (ns): the records taken
  // last at the mover's index, the mover's rated and maximum force. 0x98110706
  // without part; 0x98110712 without mover state or records.
  QbResult TakeSetpoint(uint32_t m, uint64_t taskTime_ns);

  // The group cycle: one pass of the control chain over all slots.
  // CycleOfTask runs at the time stamp of the task's cycle (100-ns ticks
  // x 100 in ns), which the senders of setpoints stamp them with; without
  // a task or stamp, at the group's own running time. Cycle() runs at that
  // running time (advanced by the cycle time each call); Cycle(t) at task
  // time t (ns).
  QbResult CycleOfTask(ITaskCycleInfo* task);
  QbResult Cycle();
  QbResult Cycle(uint64_t taskTime_ns);
  // Odd while a cycle runs: incremented when a cycle starts and when it ends.
  uint64_t CycleSequence() const { return cycleSequence_.load(std::memory_order_seq_cst); }
  // Configuration context, after taking something the cycle may still hold
  // (a pulse hook, say) away from it: returns once no cycle that began
  // before the call is still running (at once between cycles; gives up
  // after `timeoutMs` when the task stands still inside a cycle).
  void AwaitCycleBoundary(uint32_t timeoutMs = 2000) const;
  // Asks the next cycle to set up the encoder and/or position stage
  // (StageSetup bits) of slot m, or of every slot whose mover is on
  // parameter-set index `index`, from the records it takes then. Any
  // context; the cycle runs the set-up, so no stage state is written
  // outside the group's task.
  void RequestStageSetup(uint32_t m, uint8_t what);
  void RequestStageSetupOfIndex(uint32_t index, uint8_t what);
  // The cycle's part: runs the set-ups requested since the last cycle with
  // the records taken last (TakeRecords first).
  void RunStageSetups();

  // The task's cycle time; 0 until the group is bound to its task.
  uint64_t CycleTimeNs() const { return cycleTimeNs_; }
  void SetCycleTimeNs(uint64_t ns) { cycleTimeNs_ = ns; }

  uint32_t ParameterSetCount() const { return parameterSetCount_; }
  uint8_t FilterCount() const { return filterCount_; }
  uint32_t FilterRecordCount() const { return parameterSetCount_ * filterCount_; }

  // Copies of one record; false (nothing copied) for an index past the
  // group's records. Filter records are addressed by filter record index.
  bool LoadRecord(uint32_t index, GeneralParameterRecord& out) const { return Load(general_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, EncoderParameterRecord& out) const { return Load(encoder_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, PositionParameterRecord& out) const { return Load(position_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, VelocityParameterRecord& out) const { return Load(velocity_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, FilterParameterRecord& out) const { return Load(filter_, FilterRecordCount(), index, out); }
  bool LoadRecord(uint32_t index, FeedForwardParameterRecord& out) const { return Load(feedForward_, parameterSetCount_, index, out); }

  bool StoreRecord(uint32_t index, const GeneralParameterRecord& in) { return Store(general_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const EncoderParameterRecord& in) { return Store(encoder_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const PositionParameterRecord& in) { return Store(position_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const VelocityParameterRecord& in) { return Store(velocity_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const FilterParameterRecord& in) { return Store(filter_, FilterRecordCount(), index, in); }
  bool StoreRecord(uint32_t index, const FeedForwardParameterRecord& in) { return Store(feedForward_, parameterSetCount_, index, in); }

 // --- the cycle (the group's task) ------------------------------------------------
  // Takes the last published copy of every record; then RunRecord reads it
  // until the next take. Index past the records: null.
  void TakeRecords();
  const GeneralParameterRecord* RunGeneral(uint32_t i) const { return Run(general_, parameterSetCount_, i); }
  const EncoderParameterRecord* RunEncoder(uint32_t i) const { return Run(encoder_, parameterSetCount_, i); }
  const PositionParameterRecord* RunPosition(uint32_t i) const { return Run(position_, parameterSetCount_, i); }
  const VelocityParameterRecord* RunVelocity(uint32_t i) const { return Run(velocity_, parameterSetCount_, i); }
  const FilterParameterRecord* RunFilter(uint32_t i) const { return Run(filter_, FilterRecordCount(), i); }
  const FeedForwardParameterRecord* RunFeedForward(uint32_t i) const {
    return Run(feedForward_, parameterSetCount_, i);
  }

  // The mover's records: its own while a switch blends, else those of its index
  // (null for an index past the records). Cycle context; m below the mover count.
  const GeneralParameterRecord* MoverGeneral(uint32_t m) const;
  const EncoderParameterRecord* MoverEncoder(uint32_t m) const;
  const PositionParameterRecord* MoverPosition(uint32_t m) const;
  const VelocityParameterRecord* MoverVelocity(uint32_t m) const;
  const FeedForwardParameterRecord* MoverFeedForward(uint32_t m) const;
  const FilterParameterRecord* MoverFilter(uint32_t m, uint32_t k) const;
 private:
  // The parameter-set switch of every slot: a request begins a switch from
  // idle (own copies of the new index's records), then the listed fields
  // blend from the previous index's records over the slot's switch ramp.
  QbResult RunCycle(uint64_t taskTime_ns);
  void SwitchParameterSets();
  void BeginParameterSetSwitch(uint32_t m, uint32_t r);
  void BlendParameterSets(double w, uint32_t m, uint32_t from, uint32_t to);
  // The track's length and closed flag from the unit; the parameter-set
  // index the control area at the mover's position gives (the default
  // outside any area or when the area cannot give one). Slots without unit
  // access are skipped.
  void TakeTrackLength(uint32_t m);
  void SelectAreaParameterSet(uint32_t m);
  void ReportMoverEvents();
  void PublishOutput(uint32_t m);
  const char* ControllerName(uint32_t m) const;

  template <typename R>
  static const R* Run(const PublishedRecord<R>* array, uint32_t count, uint32_t index) {
    return (array && index < count) ? &array[index].Taken() : nullptr;
  }
  template <typename R>
  static bool Load(const PublishedRecord<R>* array, uint32_t count, uint32_t index, R& out) {
    if (!array || index >= count) return false;
    out = array[index].Current();
    return true;
  }
  template <typename R>
  static bool Store(PublishedRecord<R>* array, uint32_t count, uint32_t index, const R& in) {
    if (!array || index >= count) return false;
    array[index].Publish(in);
    return true;
  }
  // Takes every array from the arena (null while it only counts).
  void TakeArrays();
  void DestroyArrays();

  // Every array from the arena (null while it only counts).
  void TakeWorkingArrays();
  void ConstructWorkingArrays();
  void DestroyWorkingArrays();

  uint32_t key_ = 0;
  InterfaceEntry<ICyclicCaller> cyclicCaller_;
  uint64_t cookie_ = 0;
  bool callbackAdded_ = false;
  InterfaceEntry<ITaskObject> taskObject_;
  InterfaceEntry<IComponentObject> taskComponent_;
  TaskInfo taskInfo_;
  QbResult bindResult_ = QB_E_POINTER;
  ControllerManager* manager_ = nullptr;
  IObjectServer* server_ = nullptr;  // the manager's, which outlives the group's use of it
  SharedPtr<ObjectLogger> logger_;
  SdkVector<Controller*> controllers_;
  uint16_t moverCount_ = 0;
  MoverControlRecord* records_ = nullptr;
  ControllerOutputRow* outputRows_ = nullptr;
  ControllerMoverState* moverStates_ = nullptr;
  PositionStageState* positionStates_ = nullptr;
  VelocityStageState* velocityStates_ = nullptr;
  EncoderStageState* encoderStates_ = nullptr;
  DiscreteFilter* filterStates_ = nullptr;
  FeedForwardStageState* feedForwardStates_ = nullptr;
  GeneralParameterRecord* ownGeneral_ = nullptr;
  PositionParameterRecord* ownPosition_ = nullptr;
  VelocityParameterRecord* ownVelocity_ = nullptr;
  EncoderParameterRecord* ownEncoder_ = nullptr;
  FilterParameterRecord* ownFilter_ = nullptr;
  FeedForwardParameterRecord* ownFeedForward_ = nullptr;

  Arena arena_;
  uint64_t cycleTimeNs_ = 0;
  uint64_t taskTimeNs_ = 0;
  std::atomic<uint64_t> cycleSequence_{0};
  uint32_t parameterSetCount_ = 0;
  uint8_t filterCount_ = 0;
  PublishedRecord<GeneralParameterRecord>* general_ = nullptr;
  PublishedRecord<EncoderParameterRecord>* encoder_ = nullptr;
  PublishedRecord<PositionParameterRecord>* position_ = nullptr;
  PublishedRecord<VelocityParameterRecord>* velocity_ = nullptr;
  PublishedRecord<FilterParameterRecord>* filter_ = nullptr;
  PublishedRecord<FeedForwardParameterRecord>* feedForward_ = nullptr;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
