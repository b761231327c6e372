// The runtime class "QbIoKyr!QbIoKyr::KyrProcessingUnit": the object that
// owns the whole motion system of one I/O driver. It holds the Repository
// with every registered part, track, mover, LYP controller and further
// child, hands its access interface to every object of the system, keeps
// the data areas other objects read (status words, the shared values, the
// line timings, the corrected encoder image), and is the system's ADS server:
// it answers its own index groups and leaves the others to the watch-server
// layer it stands on.
//
// By id it answers IComponentObject, IAdiImage, IParameterPointer,
// ICyclicIoDriver, IRuntimeNotificationSink, ProcessingUnitRegistration,
// ControlAreaLookup and TrackInfoLookup; ProcessingUnitEntry,
// ProcessingUnitAccess and IDumpTrigger are handed out as pointers only.
//
// Registrations, access operations, parameter and ADS reads run in the
// configuration or ADS arrival context. The cycle writes the data areas
// while other objects read them without a lock (IAdiImage holds the unit in
// OP while a pointer is out); the counters shared with the cycle are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "ads/CAdsQueuedWatchServer.h"
#include "core/KyrConfigBlock.h"
#include "core/NeighbourInterfaces.h"
#include "core/NeighbourViews.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitParameters.h"
#include "core/Repository.h"
#include "core/SharedValueTable.h"
#include "framework/io/FileAccessObject.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/task/BarrierBinding.h"
#include "framework/util/SdkVector.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrProcessingUnit = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");

// The unit's data areas.
inline constexpr uint32_t kStatusWordArea = 0;
inline constexpr uint32_t kSharedValueArea = 17;
inline constexpr uint32_t kLineTimingArea = 19;
inline constexpr uint32_t kCorrectedEncoderArea = 20;
inline constexpr uint32_t kSharedValueCount = 10;
inline constexpr uint32_t kStatusWordCount = 4;
inline constexpr uint32_t kLineTimingArrays = 7;
inline constexpr uint32_t kLineTimingLines = 16;

// The ADS index groups the unit serves itself.
inline constexpr uint32_t kAdsGroupModuleData = 1;
inline constexpr uint32_t kAdsGroupModuleItemCounts = 2;
inline constexpr uint32_t kAdsGroupMoverImages = 3;
inline constexpr uint32_t kAdsGroupReserved = 4;
inline constexpr uint32_t kAdsGroupLypRegisters = 5;

class KyrProcessingUnit final : public DataAreaObjectBase,
                                public ICyclicIoDriver,
                                public IRuntimeNotificationSink,
                                public ProcessingUnitRegistration,
                                public ControlAreaLookup,
                                public TrackInfoLookup,
                                public ProcessingUnitEntry,
                                public ProcessingUnitAccess,
                                public IDumpTrigger,
                                public CAdsQueuedWatchServer {
 public:
  KyrProcessingUnit();
  ~KyrProcessingUnit() override;

  // --- IComponentObject and the object base ------------------------------------
  uint32_t AddRef() override;
  // The primary ids and the seven interfaces above; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  // Slot 14 of the primary interface, and slot 0 of the three internal
  // interfaces.
  void Destroy(uint32_t flags) override;
  using DataAreaObjectBase::GetObjectId;
  using DataAreaObjectBase::GetParentId;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  // Areas 0, 17, 19 and 20 (GetDataArea); bit 0 of flags clips.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  // INIT->PREOP: the object base's work, the no-I/O switch, the Repository's
  // logging, the unit's copies of its sink and counter, and the auxiliary
  // task's line with the mover detection.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  // PREOP->SAFEOP: the whole start-up sequence (KyrProcessingUnitStartUp.cpp).
  // A failed attempt gives back what it took, and the next one starts from
  // empty lists, ranges and image registries.
  QbResult SetObjStatePS(const void* initList) override;
  // SAFEOP->OP: lines to OP, their tasks into the barriers, the unit's
  // driver at every line's task; the window opens once all of it stands.
  // While in OP removals wait, so that no cycle meets a released object.
  QbResult SetObjStateSO() override;
  // OP->SAFEOP: closes the window, waits until every task has seen it
  // closed, and unhooks the lines.
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  // PREOP->INIT: the Repository's Clear, then the object base's work.
  QbResult SetObjStatePI() override;

  // --- ICyclicIoDriver (KyrProcessingUnitCycle.cpp): called in every line's
  // task with the line as context, and with no context in the barrier
  // companion's task. Both always answer 0.
  QbResult InputCycle(ITaskCycleInfo* task, uint64_t value1, uint64_t value2, void* context) override;
  QbResult OutputCycle(ITaskCycleInfo* task, uint64_t value1, uint64_t value2, void* context) override;

  // --- IRuntimeNotificationSink
  QbResult OnRuntimeNotification(uint32_t notificationId, void* data) override;

  // --- ProcessingUnitRegistration
  QbResult GetAccess(ProcessingUnitAccess** out) override;
  bool IsStartUpPending() override;
  QbResult RegisterLypController(IBaseInterface* controller) override;
  QbResult AddOnaMover(IBaseInterface* mover) override;
  QbResult Reserved7() override;
  QbResult AddTrack(ITrack* track) override;
  QbResult RegisterChild(IBaseInterface* child) override;
  QbResult AddPart(IPart* part) override;
  QbResult AddMover(IMover* mover) override;
  QbResult UnregisterLypController(IBaseInterface* controller) override;
  QbResult RemoveOnaMover(IBaseInterface* mover) override;
  QbResult Reserved14() override;
  QbResult RemoveTrack(ITrack* track) override;
  QbResult UnregisterChild(IBaseInterface* child) override;
  QbResult RemovePart(IPart* part) override;
  QbResult RemoveMover(IMover* mover) override;
  QbResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** out, uint32_t clip) override;

  // --- ControlAreaLookup and TrackInfoLookup (also ProcessingUnitAccess 41)
  QbResult FindControlArea(uint32_t partId, double position, IControlArea** out) override;
  QbResult GetTrackInfo(uint32_t trackId, TrackSummary* out) override;

  // --- ProcessingUnitEntry and ProcessingUnitAccess
  KyrConfigBlock* GetConfig() override { return &config_; }
  bool IsDriverOwned() override { return driverOwned_; }
  ObjectLogger* GetLogger() override { return logger_; }
  const char* GetName() override { return GetNamePointer(); }
  uint32_t GetObjectId() override { return ObjectId(); }

  ModuleDataStore* GetModuleDataStore() override { return &repository_.DataStore(); }
  RepositoryObjectTable* GetObjectTable() override { return &repository_.ObjectTable(); }
  const KyrConfigBlock* GetConfigConst() override { return &config_; }
  NoiseRecord* GetNoiseRecord() override { return &repository_.Noise(); }
  MoverDetectionInterface* GetMoverDetection() override { return repository_.GetMoverDetection(); }
  SignalChainCacheInterface* GetSignalChainCache() override { return repository_.SignalChains(); }
  uint32_t GetParentId() override { return parentId_; }
  uint32_t Reserved10() override { return 0; }
  uint32_t GetMagnetPlateType() override { return config_.MagnetPlateType; }
  // The I/O driver hands the unit its own sink before INIT->PREOP.
  void SetLogger(ObjectLogger* logger) override;
  MoverIdDetectionInterface* GetMoverIdDetection() override { return repository_.GetMoverIdDetection(); }
  // The list writers: the count of the entries written, then for each entry
  // whose object answers IComponentObject its object id.
  void WriteMoverIds(StreamWriter* stream) override;
  SdkVector<IMotorModule*>* GetModuleList() override { return &Registry().modules; }
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return &Registry().movers; }
  MoverTable* GetMoverTable() override { return &repository_.MoverRows(); }
  uint32_t GetMoverType() override { return config_.MoverType; }
  ObjectRegistry* GetRegistry() override { return &Registry(); }
  uint32_t GetOperationMode() override { return config_.OperationMode; }
  // 0 to 2; 1 and 2 then set up the simulation and finish the start-up of
  // that mode. Above 2: 0x98110706, nothing changed.
  QbResult SetOperationMode(uint32_t mode) override;
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return &Registry().lines; }
  void WritePartIds(StreamWriter* stream) override;
  SdkVector<PartInterface*>* GetRegistryPartList() override { return &Registry().parts; }
  uint32_t GetMoverSortOrder() override { return config_.MoverSortOrder; }
  // The count of the lines, then each line's task object id.
  void WriteLineTaskIds(StreamWriter* stream) override;
  uint32_t GetTeachingFileNumber() override { return config_.TeachingFileNumber; }
  TrackTopologyInterface* FindTrack(uint32_t trackId) override { return Registry().FindTrackById(trackId); }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return &Registry().tracks; }
  void WriteTrackIds(StreamWriter* stream) override;
  void SetDriverOwned(bool owned) override { driverOwned_ = owned; }
  void ResizeCorrectedEncoderImage(uint32_t slots) override;
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return &correctedEncoderImage_; }
  uint32_t GetCorrectedEncoderImageSize() override;
  uint64_t* GetCorrectedEncoderImage() override { return correctedEncoderImage_.Data(); }
  IDumpTrigger* GetDumpTrigger() override { return this; }
  bool IsInControlArea(uint32_t partId, double position, Core::ControlArea** out) override;

  // --- IDumpTrigger: reasons 1 to 5; any other is ignored.
  void RequestDump(uint32_t reason) override;

  // --- the watch-server layer's read: groups 1 to 5, the rest to the layer.
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override;
  // Reads of groups 1 to 5 copy the unit's own data only: they leave the
  // notification run alone.
  bool OwnReadLeavesNotificationsAlone(uint32_t indexGroup) const override;

  // The registry line of the task, created when there is none; null when
  // it cannot be had.
  ProcessingLineInterface* FindProcessingLine(uint32_t taskObjectId);

  // --- for the start-up, the cycle and tests.
  Repository& Repo() { return repository_; }
  ObjectRegistry& Registry() { return repository_.Registry(); }
  NoiseRecord& Noise() { return repository_.Noise(); }
  ProcessingUnitParameters& Parameters() { return parameters_; }
  const SharedPtr<MessageCounter>& Counter() const { return counter_; }
  uint32_t StartUpCount() const { return startUpCounter_.load(); }
  uint32_t NotificationCount() const { return notificationCount_.load(); }
  bool IsDumpRequested() const { return dumpRequest_.load() != 0; }
  uint32_t* StatusWords() { return statusWords_; }
  double* LineTimings(uint32_t array) { return lineTimings_[array]; }
  DumpWriterInterface* DumpWriter() const { return dumpWriter_; }
  // The members the start-up, the stop and the cycle work with.
  BarrierBinding& Barrier1() { return barrier1_; }
  BarrierBinding& Barrier2() { return barrier2_; }
  BarrierBinding* Step1Barrier() const { return step1Barrier_; }
  BarrierBinding* Step2Barrier() const { return step2Barrier_; }
  uint32_t Barrier1Tasks() const { return barrier1Tasks_; }
  uint32_t Barrier2Tasks() const { return barrier2Tasks_; }
  FileAccessObject& FileAccess() { return fileAccess_; }
  const char* DumpFileName() const { return dumpFileName_; }
  uint32_t DumpCounter() const { return dumpCounter_; }
  const char* TargetDirectory() const { return targetDirectory_; }
  int64_t EnableTime() const { return enableTime_.load(std::memory_order_acquire); }
  int64_t DisableTime() const { return disableTime_.load(std::memory_order_acquire); }
  bool IsEnableTimeSet() const { return enableTimeSet_.load(std::memory_order_acquire); }
  bool WasMessage30Sent() const { return message30Sent_.load(std::memory_order_acquire); }
  uint32_t DumpHoldOff() const { return dumpHoldOff_; }
  bool HasCompanionRegistration() const { return companionCookie_ != 0; }
  IRealtimeSystem* Realtime() const { return realtime_; }

  // The dump of the output cycle (also for tests): the snapshot into the dump
  // writer's buffer, the file name, message 19 and the file job.
  void WriteDumpFile();
  // The unit's name made safe for a file name (out holds 260 bytes).
  static void MakeSafeFileName(const char* name, char* out, uint32_t size);

 private:
  // The unit's answers to the parameter table's Repository-backed ids.
  class ParameterSource final : public UnitParameterSource {
   public:
    explicit ParameterSource(KyrProcessingUnit& unit) : unit_(unit) {}
    uint32_t GetCount(UnitList list) override;
    void WriteIds(UnitList list, StreamWriter& out) override;
    void WriteDetectedMoverIds(StreamWriter& out) override;
    void* GetRecordTable(uint32_t* count) override;
    void* GetPartRecords(uint32_t* count) override;
    uint32_t GetMoverSystemValue() override;
    uint32_t* GetMoverSystemValuePointer() override;
    uint32_t GetLypControllerValue() override;
    uint16_t GetAmsPort() override;

   private:
    KyrProcessingUnit& unit_;
  };

  // Where an ADS read finds its data: null with a result of "no data".
  struct AdsData {
    const void* data;
    uint64_t size;
  };

  // What one line's cycle keeps between its calls, written only by that
  // line's task: the barrier-1 passes it counted and the values the master
  // published for the pass it last made.
  // Padded to a cache line of its own, so that lines do not share one.
  struct LineCycleState {
    uint64_t passes = 0;
    uint8_t stopped = 0;
    uint8_t padding[55] = {};
  };

  void TakeNeighbours();
  // --- start-up (KyrProcessingUnitStartUp.cpp)
  QbResult RunStartUp(const void* initList);
  QbResult SubscribeNotifications();
  void ReportCounts();
  QbResult AssignPartModules();
  QbResult ConfigureOnaParts();
  QbResult RunSystemSteps();
  QbResult RunLypSteps();
  void SetDetectionTimeOut();
  QbResult CheckTasks();
  QbResult CheckCycleTimeRange();
  QbResult CheckCycleTimesEqual();
  QbResult CheckCpus();
  // The master (context) task's cycle time in 100 ns; 0 when it cannot be read.
  uint32_t MasterCycleIn100ns(IObjectServer* server) const;
  QbResult CheckContextTask();
  QbResult CheckAuxiliaryLine();
  QbResult TakeRealtimeSystem();
  QbResult BindBarriers();
  void FinishStartUpMembers();
  // Gives back what the start-up took (SAFEOP->PREOP, and a failed start-up).
  void ReleaseStartUp();
  void ReleaseCompanionCaller();
  void ReleaseNotifications();
  // --- SAFEOP->OP and back
  QbResult HookUpLines();
  QbResult AddTasksToBarriers();
  QbResult RegisterAtTasks();
  QbResult RegisterCompanion();
  void UnhookLines();
  void CloseWindow();
  ProcessingLineInterface* AuxiliaryLine();
  uint32_t HookedLineCount() const { return static_cast<uint32_t>(lineStates_.Size()); }
  // --- the cycle (KyrProcessingUnitCycle.cpp)
  LineCycleState* StateOf(ProcessingLineInterface* line);
  bool SkipsStep2(ProcessingLineInterface* line) const;
  void WaitStep2(ProcessingLineInterface* line);
  void OpenWindow(ITaskCycleInfo* task, int64_t stamp);
  bool WindowClosed(int64_t stamp, bool reportDisable);
  void RunMasterInputSteps();
  void RunDetectionPhase();
  bool DetectionSucceeded();
  void RunMasterOutputSteps();
  void RewriteStatusWords();
  void HandleDumpRequest();
  void StoreTimings(ProcessingLineInterface* line);
  // Repository::Clear and the unit's copies of what it released.
  void ForgetRepositoryState();
  ProcessingUnitRegistration* RegistrationInterface() { return this; }
  void ReportRegistrationFailure(const char* what, QbResult code);
  AdsData ReadModuleData(uint32_t indexOffset);
  AdsData ReadModuleItemCounts(uint32_t indexOffset);
  AdsData ReadMoverImages(uint32_t indexOffset);
  AdsData ReadLypRegisters(uint32_t indexOffset);
  // Counts and ids of a Repository list: entries whose object answers
  // IComponentObject only.
  template <typename I>
  static uint32_t CountIdentified(InterfaceList<I>& list);
  template <typename I>
  static void WriteIdentified(InterfaceList<I>& list, StreamWriter& out);

  AdiImageAdapter<KyrProcessingUnit> adiImage_{*this};
  ParameterPointerAdapter<KyrProcessingUnit> parameterPointer_{*this};
  KyrConfigBlock config_;
  Repository repository_;
  ParameterSource parameterSource_{*this};
  ProcessingUnitParameters parameters_;
  BarrierBinding barrier1_;
  BarrierBinding barrier2_;
  // Null as the step-2 barrier means no wait: auxiliary-task mode with the
  // auxiliary line outside a barrier 2 that is not bound.
  BarrierBinding* step1Barrier_ = &barrier1_;
  BarrierBinding* step2Barrier_ = &barrier1_;
  uint32_t barrier1Tasks_ = 0;
  uint32_t barrier2Tasks_ = 0;
  bool barrier1Joined_ = false;
  bool barrier2Joined_ = false;
  FileAccessObject fileAccess_;
  DumpWriterInterface* dumpWriter_ = nullptr;
  char dumpFileName_[520] = {};
  uint32_t dumpCounter_ = 0;
  uint32_t dumpHoldOff_ = 0;
  char targetDirectory_[260] = {};
  IRealtimeSystem* realtime_ = nullptr;
  IRuntimeNotificationService* notifications_ = nullptr;
  bool subscribed_ = false;
  ICyclicIoCaller* companionCaller_ = nullptr;
  uint64_t companionCookie_ = 0;
  ProcessingLineInterface* companionLine_ = nullptr;
  MoverDetectionInterface* detection_ = nullptr;
  TeachingProcedureInterface* teaching_ = nullptr;
  // The window: the master line opens it once SO armed it; OS closes it.
  std::atomic<int64_t> enableTime_{0};
  std::atomic<int64_t> disableTime_{0};
  std::atomic<bool> windowArmed_{false};
  std::atomic<uint32_t> startUpCounter_{0};
  std::atomic<uint8_t> dumpRequest_{0};
  std::atomic<bool> enableTimeSet_{false};
  std::atomic<bool> message30Sent_{false};
  // What the master samples before barrier 1, by the parity of the pass, so
  // that every line branches on the same values in that pass.
  std::atomic<uint32_t> publishedStartUp_[2] = {};
  std::atomic<uint8_t> publishedStop_[2] = {};
  SdkVector<LineCycleState> lineStates_;
  bool modulesGrouped_ = false;
  bool driverOwned_ = false;
  bool registered_ = false;
  std::atomic<uint32_t> notificationCount_{0};
  uint32_t statusWords_[kStatusWordCount] = {0, 0, 10, 20};
  double lineTimings_[kLineTimingArrays][kLineTimingLines] = {};
  SdkVector<uint64_t> correctedEncoderImage_;
  uint8_t dumpReasonEnabled_[6] = {};  // entries 1 to 5
  SharedPtr<SharedValueTable> sharedValues_;
  ObjectLogger* logger_ = nullptr;
  SharedPtr<MessageCounter> counter_;
};

}  // namespace QbIoKyr
