// The processing unit's teaching coordinator.
//
// Start-up gate: once the modules are up, the procedure decides whether the
// system may start (the modules' hardware defaults suffice, or the teaching
// data file is loaded, its digest matches, its records apply and every
// module's teaching passes the plausibility check). The answer is the ready
// flag that the unit publishes and the mover detection waits on.
//
// Teaching runs: a parameter write asks for a run in mode "Movement" or
// "Standstill" on a selection of modules (1-based positions in the
// registry's module list); the cycle starts the modules, ends the run after
// the time-out or on a stop request, checks the result, and the file is
// saved when the unit leaves OP.
//
// Contexts: RunCycle runs on the master line between the task barriers
// while no module step runs, and allocates nothing. Write (StartMovement,
// StartStandstill), Stop and RequestSave run in the parameter-write
// context, Init, MarkReady and SaveIfRequested in the unit's transitions.
// A request is handed to the cycle without a lock: a write claims the
// request slot, fills the mode, the limit and the id list, and only then
// marks the slot waiting; the cycle reads the list only after it has seen
// the slot waiting, and frees the slot after it has started the modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class KyrConfigBlock;
struct IMotorModule;

// The module selection of a start request: the module numbers in request
// order, each once (a number listed again is dropped), so that a request
// never names more modules than are allowed whatever its text.
class TeachIdTable {
 public:
  // Room the lists get at construction, so that the cycle never grows them.
  static constexpr uint32_t kReservedIds = 4048;
  // The selection text behind the request's u32 option.
  static constexpr uint32_t kSelectionSize = 1024;

  TeachIdTable();
  TeachIdTable(const TeachIdTable&) = delete;
  TeachIdTable& operator=(const TeachIdTable&) = delete;

  // The allowed module numbers [first, last]; with the bounds check a number
  // outside them makes the selection invalid, without it such a number is
  // dropped.
  void SetRange(uint32_t first, uint32_t last, bool boundsCheck);

  // request: {u32 option, 1024-byte selection text}, 1028 bytes. The text,
  // up to its first NUL, holds decimal numbers and ranges "a - b" ("-b"
  // starts after the number before it, 0 at first); any other byte
  // separates numbers. Numbers saturate at 4294967295. Option 0 selects
  // every allowed module except the ones listed. False when a number lies
  // outside the allowed range; the list then holds what was read so far.
  bool Parse(const void* request);
  // The list becomes the allowed numbers, ascending, that it did not hold.
  void Complement();

  const SdkVector<uint32_t>& Ids() const { return ids_; }
  // {first id, last id}.
  const uint32_t* IdRange() const { return idRange_; }
  uint32_t FirstId() const { return idRange_[0]; }
  uint32_t LastId() const { return idRange_[1]; }
  bool ChecksBounds() const { return boundsCheck_; }
  bool HasError() const { return error_; }

 private:
  void TakeNumber(uint32_t number);
  void TakeRange(uint64_t from, uint32_t to);
  // One mark per allowed number, all clear.
  void ClearMarks();
  // An allowed number into the list unless it is there already.
  void TakeOnce(uint32_t id);
  bool Allowed(uint64_t id) const { return id >= idRange_[0] && id <= idRange_[1]; }

  uint32_t idRange_[2] = {1, 0};
  SdkVector<uint32_t> ids_;
  SdkVector<uint32_t> spare_;  // marks of the listed numbers, one per allowed number
  uint32_t previous_ = 0;
  bool rangePending_ = false;
  bool boundsCheck_ = false;
  bool error_ = false;
};

class TeachingProcedure final : public TeachingProcedureInterface {
 public:
  // TeachingMode of a run.
  static constexpr uint32_t kNotSet = 0;
  static constexpr uint32_t kMovement = 1;
  static constexpr uint32_t kStandstill = 2;
  // States.
  static constexpr uint32_t kStateConstructed = 0;
  static constexpr uint32_t kStateIdle = 2;
  static constexpr uint32_t kStateWaitingForModules = 3;
  static constexpr uint32_t kStateDecision = 4;
  static constexpr uint32_t kStateApply = 5;
  static constexpr uint32_t kStateCheck = 6;
  static constexpr uint32_t kStateRunning = 7;
  // A request is {u32 option, 1024-byte selection text}.
  static constexpr uint32_t kRequestSize = 4 + TeachIdTable::kSelectionSize;
  // Cycles of a Standstill run; a Movement run lasts until Stop.
  static constexpr uint32_t kTimeOut = 4000;
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  TeachingProcedure(TeachingDataFileInterface* file, ObjectRegistry* registry);
  TeachingProcedure(const TeachingProcedure&) = delete;
  TeachingProcedure& operator=(const TeachingProcedure&) = delete;
  ~TeachingProcedure() = default;

  // Null when memory runs out.
  static TeachingProcedureInterface* Create(TeachingDataFileInterface* file, ObjectRegistry* registry);

  // --- TeachingProcedureInterface
  void Destroy(uint32_t flags) override;
  // Binds the procedure to this start-up: null registry or files answer
  // 0x98110712 and change nothing. Closes the gate, forgets a requested
  // save and a request that has not started, binds the file, allows the
  // module numbers 1 to the module count and waits for the modules again.
  QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) override;
  // Open when teaching is switched off, else the ready flag.
  bool IsReady() override;
  // Every module reported hardware default teaching when the modules came up.
  bool AllModulesHaveDefaults() override;
  void MarkReady() override;
  QbResult StartMovement(uint32_t size, const void* request) override { return Write(size, request, kMovement); }
  QbResult StartStandstill(uint32_t size, const void* request) override {
    return Write(size, request, kStandstill);
  }
  // Ends a running Movement run in the next cycle (else 0x98110712).
  QbResult Stop() override;
  // A loaded file of an older kind is written anew when the unit leaves OP
  // (else 0x98110712).
  QbResult RequestSave() override;
  uint8_t* GetSaveFlag() override { return &saveFlag_; }
  uint32_t* GetState() override { return &state_; }
  TeachingDataFileInterface* GetDataFile() override { return file_; }
  void RunCycle() override;
  QbResult SaveIfRequested() override;

  // A start request in the given mode; refusals in this order: not idle or
  // teaching off 0x98110712, a request already waiting 0x98110708, a size
  // other than 1028 0x98110705, a bad selection 0x98110706 (9020), a module
  // that cannot teach in the mode 0x98110701 (9059). A refusal starts
  // nothing; it may leave the id list replaced.
  QbResult Write(uint32_t size, const void* request, uint32_t mode);
  // One step of the state machine from the given state; answers the next.
  uint32_t Cycle(uint32_t state);
  // The apply step of the start-up decision; answers the next state.
  uint32_t ReportResult();

  uint32_t Mode() const { return mode_.load(std::memory_order_relaxed); }
  uint32_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  uint32_t CycleCounter() const { return cycleCounter_.load(std::memory_order_relaxed); }
  uint32_t DefaultCount() const { return defaultCount_.load(std::memory_order_relaxed); }
  // 1 while an accepted request waits for the cycle, else 0.
  uint32_t PendingRequests() const {
    return requestCounter_.load(std::memory_order_acquire) == kSlotWaiting ? 1u : 0u;
  }
  const TeachIdTable& Selection() const { return ids_; }
  // Set by Init: the module numbers {1, number of registry modules}, and
  // whether Init ran (the selection then checks its numbers against them).
  const uint32_t* Progress() const { return ids_.IdRange(); }
  bool IsStarted() const { return ids_.ChecksBounds(); }
  void SetStateForTest(uint32_t state);

 private:
  // Values of the request counter: free, a request waiting for the cycle,
  // and a write that holds the slot while it checks its request.
  static constexpr uint32_t kSlotFree = 0;
  static constexpr uint32_t kSlotWaiting = 1;
  static constexpr uint32_t kSlotClaimed = 2;

  QbResult CheckAndAccept(uint32_t size, const void* request, uint32_t mode);
  bool SupportedBySelection(uint32_t mode);
  uint32_t WaitForModules();
  uint32_t Decide();
  uint32_t CheckPlausibility();
  uint32_t StartRequestedRun();
  uint32_t ContinueRun();
  void FinishRun();
  // A run that does not end (the unit leaves OP while it runs): each module
  // leaves its teaching state and goes back to the teaching values it used
  // before the run; what the run collected is neither used nor saved.
  void AbortRun();
  // Room for each selected module's teaching data before the run, taken in
  // the request's write (false when memory runs out).
  bool ReserveSavedTeaching();
  void ReserveRoomForSavedTeaching();
  // Each selected module's teaching data as the run starts (the cycle).
  void SaveTeachingBeforeRun();

  const KyrConfigBlock* Config() const;
  bool TeachingEnabled() const;
  bool AbortOnWarnings() const;
  uint32_t ModuleCount() const;
  IMotorModule* ModuleNumbered(uint32_t number) const;

  const char* FileName();
  void ComputeFileDigest();

  // state_, saveFlag_ and ready_ are plain fields because the unit reads
  // them through pointers; the procedure itself accesses them atomically.
  uint32_t state_ = kStateConstructed;
  std::atomic<uint32_t> mode_{kNotSet};
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  ObjectRegistry* registry_;
  TeachingDataFileInterface* file_;
  uint8_t saveFlag_ = 0;
  uint8_t ready_ = 0;
  TeachIdTable ids_;
  std::atomic<uint32_t> requestCounter_{kSlotFree};
  std::atomic<uint32_t> defaultCount_{0};
  std::atomic<uint32_t> cycleCounter_{0};
  uint32_t timeOut_ = kTimeOut;
  std::atomic<uint32_t> limit_{0};
  // Per selected module (in the list's order): where its teaching data from
  // before the run lies in savedData_, and whether it had any.
  struct SavedTeaching {
    uint64_t offset = 0;
    uint32_t room = 0;
    uint32_t size = 0;
    bool valid = false;
  };
  SdkVector<SavedTeaching> saved_;
  SdkVector<uint8_t> savedData_;
};

}  // namespace QbIoKyr
