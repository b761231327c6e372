// The LYP systems that the processing unit's start-up builds when a LYP
// controller is registered with it: the module system (one record, request
// queue, expectation queue and queue log per LYP module, i.e. per module of
// type code 16 or 17), the antenna system (two antennas per LYP module), the
// block-group system (the LYP modules of each part in groups) and the
// base-unit system (one node per registered base-unit interface and the
// per-mover-row records and frame logs). The register database and the
// command system have files of their own.
//
// Each system is made afresh by its Repository step, lays out everything in
// one two-pass arena in its Initialize (configuration context, before any
// cycle), enters itself into the registry and is destroyed with its arena
// when the Repository is cleared or the next start-up begins. Nothing of it
// grows afterwards; the per-line stages of the cycle work on the arrays laid
// out here.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/Arena.h"
#include "framework/util/SdkVector.h"
#include "modules/LypModuleRecord.h"
#include "ona/LypRecords.h"
#include "ona/LypSettings.h"

namespace QbIoKyr {

struct IMotorModule;
class MoverTable;
struct LypModuleContext;

namespace Core::QbCom {
class LypBaseUnitInterface;
}  // namespace Core::QbCom

// The module length the antenna profile is built for, mm.
inline constexpr float kLypModuleLength_mm = 250.0f;

class LypModuleSystem final : public LypModuleSystemInterface, public LypModuleOwner {
 public:
  LypModuleSystem() = default;
  LypModuleSystem(const LypModuleSystem&) = delete;
  LypModuleSystem& operator=(const LypModuleSystem&) = delete;
  ~LypModuleSystem() = default;

  // The creator the module file installs.
  static LypModuleSystemInterface* Create();

  // --- LypModuleSystemInterface
  void Destroy(uint32_t flags) override;
  QbResult Initialize(ObjectRegistry* registry) override;
  bool IsReady() override { return ready_; }
  const SdkVector<TaskRange>* GetRanges() override { return &ranges_; }
  // Empties the request queues of the LYP modules of the ranges.
  void ClearReceiveFlags(uint16_t lineIndex, const SdkVector<ProcessingRange>* ranges) override;
  // The receive pass of every LYP module of the ranges, in ascending order.
  void ReceiveRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) override;
  // The send pass of every LYP module of the ranges.
  void SendRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) override;

  // --- LypModuleOwner
  ObjectLogger* GetLogger() override;
  // The module's request-queue entries, capacity x 40 bytes.
  LypValueList ValueByHandle(const LypModuleInternal* record) override;
  LypQueueLogView QueueLogByHandle(const LypModuleInternal* record) override;

  uint32_t ModuleCount() const { return count_; }
  LypModuleInternal* Record(uint32_t lypIndex) { return &records_[lypIndex]; }
  LypModuleQueue* Queue(uint32_t lypIndex) { return &queues_[lypIndex]; }
  LypExpectationQueue* Expectations(uint32_t lypIndex) { return &expectations_[lypIndex]; }
  LypQueueLog* QueueLog(uint32_t lypIndex) { return &queueLogs_[lypIndex]; }
  const LypAntennaProfile& Profile() const { return profile_; }
  ObjectRegistry* Registry() const { return registry_; }

  static bool IsLypModule(IMotorModule* module);

 private:
  // One pass of the layout; the second one places the records.
  bool LayOut(const SdkVector<IMotorModule*>& lypModules, uint32_t logDepth);
  void ConfigureModules();
  uint32_t IndexOf(const LypModuleInternal* record) const;
  // The settings, the base-unit system, the database and the logger of a pass.
  void BuildContext(const TaskInfo* task, LypModuleContext& context) const;

  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  uint32_t count_ = 0;
  SdkVector<TaskRange> ranges_;
  Arena arena_;
  LypModuleInternal* records_ = nullptr;
  LypExpectationQueue* expectations_ = nullptr;
  LypQueueLog* queueLogs_ = nullptr;
  LypExpectation* logPool_ = nullptr;
  LypModuleQueue* queues_ = nullptr;
  LypAntennaProfile profile_{};
};

class LypAntennaSubSystem final : public LypStartUpSystemInterface {
 public:
  static LypStartUpSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  QbResult Initialize(ObjectRegistry* registry, uint32_t alignment) override;

  bool IsInitialized() const { return ready_; }
  uint32_t AntennaCount() const { return count_; }
  const LypAntenna* Antennas() const { return antennas_; }

 private:
  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  uint32_t count_ = 0;
  Arena arena_;
  LypAntenna* antennas_ = nullptr;
};

class LypBlockGroupSystem final : public LypStartUpSystemInterface {
 public:
  LypBlockGroupSystem() = default;
  LypBlockGroupSystem(const LypBlockGroupSystem&) = delete;
  LypBlockGroupSystem& operator=(const LypBlockGroupSystem&) = delete;
  ~LypBlockGroupSystem();

  static LypStartUpSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  QbResult Initialize(ObjectRegistry* registry, uint32_t alignment) override;

  bool IsInitialized() const { return ready_; }
  uint64_t GroupCount() const { return groupCount_; }
  const LypBlockGroup* Group(uint64_t index) const { return &groups_[index]; }

 private:
  // The LYP modules of every part, in part order; the block size.
  QbResult ConfigureBlockGroups(uint32_t blockSize);

  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  uint64_t groupCount_ = 0;
  uint64_t entryCount_ = 0;
  Arena arena_;
  LypBlockGroup* groups_ = nullptr;
  LypBlockGroupEntry* entries_ = nullptr;
};

class LypBaseUnitSystem final : public LypBaseUnitSystemInterface {
 public:
  LypBaseUnitSystem() = default;
  LypBaseUnitSystem(const LypBaseUnitSystem&) = delete;
  LypBaseUnitSystem& operator=(const LypBaseUnitSystem&) = delete;
  // Unbinds every interface it bound and gives back its reference, so that
  // no interface keeps a node of a system that is gone.
  ~LypBaseUnitSystem();

  static LypBaseUnitSystemInterface* Create();

  void Destroy(uint32_t flags) override;
  // Without a registry 0x80004003; without a ready MoverTable 0x98110712.
  QbResult Initialize(ObjectRegistry* registry) override;
  bool IsReady() override { return ready_; }
  const SdkVector<TaskRange>* GetRanges() override { return &ranges_; }
  void CycleRanges(const TaskInfo*, const SdkVector<ProcessingRange>*) override {}
  // The frame-log pool: per mover row the send log, then the receive log.
  const LypRegisterRecord* GetRegisterRecords() override;
  uint32_t GetRegisterRecordCount() override;

  uint32_t UnitCount() const { return unitCount_; }
  uint32_t RowCount() const { return rowCount_; }
  const SdkVector<uint32_t>& Tasks() const { return tasks_; }
  LypNode* Node(uint32_t unit) { return &nodes_[unit]; }
  LypNodeRecord* NodeRecord(uint32_t unit) { return &nodeRecords_[unit]; }
  LypTimedValue* TimedValue(uint32_t unit) { return &timedValues_[unit]; }
  LypMoverRecord* MoverRecord(uint32_t row) { return &moverRecords_[row]; }
  LypFrameLog* SendLog(uint32_t row) { return &sendLogs_[row]; }
  LypFrameLog* ReceiveLog(uint32_t row) { return &receiveLogs_[row]; }
  ObjectRegistry* Registry() const { return registry_; }
  // The settings as the start-up took them.
  const LypSettings& StartUpSettings() const { return settings_; }

  // The node's mover row for that mover id; a mover id without a row
  // leaves it at 0xFFFF.
  void BindMover(LypNode& node, uint32_t moverId, uint16_t priority);

 private:
  void DetermineTasks();
  bool LayOut();
  void ConfigureInterfaces();

  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  LypSettings settings_{};
  uint32_t unitCount_ = 0;
  uint32_t rowCount_ = 0;
  uint64_t logRecordCount_ = 0;
  SdkVector<uint32_t> tasks_;
  SdkVector<TaskRange> ranges_;
  // The interface of every unit of the registry's base-unit list, by unit index.
  SdkVector<Core::QbCom::LypBaseUnitInterface*> interfaces_;
  Arena arena_;
  LypNode* nodes_ = nullptr;
  LypTimedValue* timedValues_ = nullptr;
  LypNodeRecord* nodeRecords_ = nullptr;
  LypMoverRecord* moverRecords_ = nullptr;
  LypFrameLog* receiveLogs_ = nullptr;
  LypFrameLog* sendLogs_ = nullptr;
  LypFrameLogRecord* logPool_ = nullptr;
};

// Message 15000 of the LYP systems through the registry's logger.
void LypDebug(ObjectRegistry* registry, const char* text, float a = 0.0f, float b = 0.0f, float c = 0.0f);

// A copy of the registry's LYP settings, the defaults without a controller.
LypSettings LypSettingsOf(const ObjectRegistry* registry);

}  // namespace QbIoKyr
