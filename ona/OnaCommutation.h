// OnaCommutation: the Ona drive system. It owns one drive record per module
// (handed to the module at set-up), one bounded request queue per module in
// one arena block, one counter record per processing line and the
// commutation tables, and runs the four passes of the Ona lines:
//   input (each line): the line's queues emptied, its modules' status words
//     decoded and their drive states counted per line;
//   master (after barrier 1): every line's drive-state counts folded into
//     the overall state;
//   output (each line): every included mover of the line runs its cycle
//     update, counting the command it asks for and queueing its requests at
//     the modules under it (modules of any line);
//   second output (each line, after barrier 2): each module of the line gets
//     its drive command from its drive state and all lines' mover counts,
//     and writes its queued requests in ascending position.
//
// Initialize runs in the configuration context (the Repository's drive-system
// step); the passes in the lines' tasks, each on its own ranges and its own
// line record, separated by the task barriers. Nothing here allocates, locks
// or resizes after Initialize. OnaCommutationLegacy is the same with the
// legacy tables, the legacy decode and output, and the legacy module starts.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/NeighbourViews.h"
#include "core/StateCounter8.h"
#include "framework/messages/ObjectLogger.h"
#include "core/ProcessingRange.h"
#include "framework/util/Arena.h"
#include "ona/OnaCommutationTables.h"
#include "signals/OnaModuleDrive.h"
#include "track/StateCounter6.h"

namespace QbIoKyr {

class ObjectRegistry;

class OnaCommutation : public OnaDriveOwner, public OnaDriveSystemInterface {
 public:
  // One record per processing line: the drive states its modules decoded
  // and the commands its movers asked for this cycle.
  struct LineRecord {
    StateCounter8 driveStates;
    StateCounter6 moverStates;
  };

  // Drive state each mover command level leads to.
  static constexpr uint32_t kCommandTargetState[StateCounter6::kLevelCount] = {0, 4, 4, 5, 6, 7};

  OnaCommutation();
  OnaCommutation(const OnaCommutation&) = delete;
  OnaCommutation& operator=(const OnaCommutation&) = delete;
  ~OnaCommutation() = default;

  // The element-wise sum of every line's mover counters.
  virtual StateCounter6 Summary() const;

  // Made by the module's creators (null when memory runs out).
  static OnaDriveSystemInterface* Create();
  static OnaDriveSystemInterface* CreateLegacy();

  // --- OnaDriveSystemInterface
  void Destroy(uint32_t flags) override;
  // Null registry 0x80004003; keeps it and enters itself as the registry's
  // drive system of its variant. Then, with the registry's module table
  // initialised (else 0x98110712): line records, request queues sized by
  // each module's mover-list capacity (0x9811070A when the block cannot be
  // had), drive records handed to the modules (kind 1), the legacy module
  // starts (legacy only), the tables' range over the configuration's record
  // (0x98110706 when it is unusable) and the two range messages.
  QbResult Initialize(ObjectRegistry* registry) override;
  // The master pass with the configuration's operating mode.
  void UpdateState() override;
  uint32_t GetOverallState() override { return overallState_; }

  // Output pass: the line's mover counters are counted afresh from the
  // cycle update of every included mover of the ranges (MoverTable rows;
  // a row without a bound Ona mover is skipped) and published whole.
  void CollectMoverStates(uint32_t lineIndex, const ProcessingRange* ranges, uint32_t rangeCount);
  bool IsLegacy() const { return tables_.GetKind() == OnaCommutationTables::Kind::Legacy; }
  ObjectRegistry* Registry() const { return registry_; }

  // Lays out one request queue per module, module k with room for
  // capacities[k] requests, in one zeroed block of the queue arena (sizing
  // pass, block, layout pass). False when the block cannot be had: then no
  // queue is laid out and every module answers a null queue.
  bool AllocateRequestQueues(const uint32_t* capacities, uint32_t moduleCount);

  // Input pass: every queue of the modules in the ranges is emptied; rows
  // without a queue are skipped.
  void ResetRequestQueues(const ProcessingRange* ranges, uint32_t rangeCount);

  // One drive record per module, record k for module index k; records that
  // exist stay where they are (the modules hold pointers to them).
  void EnsureDriveRecords(uint32_t moduleCount);
  OnaModuleDrive* DriveRecord(uint32_t moduleIndex) {
    return moduleIndex < driveRecords_.size() ? &driveRecords_[moduleIndex] : nullptr;
  }
  uint32_t DriveRecordCount() const { return static_cast<uint32_t>(driveRecords_.size()); }

  // Input pass: each module of the ranges decodes its status word (the
  // legacy decode for the legacy tables) and counts its drive state into
  // its line; dumpTrigger may be null.
  void UpdateDriveStates(uint32_t lineIndex, const ProcessingRange* ranges, uint32_t rangeCount,
                         IDumpTrigger* dumpTrigger);

  // Second output pass: each module of the ranges gets the drive command of
  // its drive state and all lines' mover counters (a faulted module is reset
  // when its part has a reset pending), then its queued requests sorted by
  // position ascending are written in that order; the last one's words
  // stand.
  void DriveModules(uint32_t lineIndex, const ProcessingRange* ranges, uint32_t rangeCount);

  // --- OnaDriveOwner, what the module drive records call.
  // Line lineIndex's drive-state counter driveState += 1; a line or state
  // past the records is ignored.
  void CountLineState(uint32_t lineIndex, uint32_t driveState) override;
  // The tables at a module position; {0, 0} for a mode they do not evaluate.
  OnaCommutationValue Evaluate(float position, uint32_t mode) override;
  float GetCurrentLimit() override { return tables_.Config().Setting7; }
  float GetCurrentScale() override { return tables_.Config().Setting8; }
  float GetCommutationOffset() override { return tables_.Config().Setting9; }
  ModuleRequestQueue* GetRequestQueue(uint16_t moduleIndex) override {
    return moduleIndex < queueCount_ ? queues_[moduleIndex] : nullptr;
  }

  // Sizes the line records to the larger of the two counts (the module
  // table's line groups and the lines that index them); new records are
  // zero, existing ones stay as they are.
  void ResizeLineRecords(uint32_t lineGroupCount, uint32_t lineCount);

  // The logger handed to the movers' cycle update; null restores the null
  // logger.
  void SetLogger(ObjectLogger* logger) override;
  ObjectLogger* Logger() const { return logger_; }

  // The master pass: clears the summary, adds and clears every line's
  // drive-state counters, then sets the overall state. Operating modes 1 and
  // 2: the state the highest mover command leads to; mode 0 (and any other):
  // the lowest drive state counted.
  void UpdateState(uint32_t operatingMode);

  uint32_t OverallState() const { return overallState_; }
  const StateCounter8& DriveStateSummary() const { return driveStateSummary_; }
  uint32_t LineCount() const { return static_cast<uint32_t>(lineRecords_.size()); }
  LineRecord* Line(uint32_t lineIndex) {
    return lineIndex < lineRecords_.size() ? &lineRecords_[lineIndex] : nullptr;
  }
  OnaCommutationTables& Tables() { return tables_; }

 protected:
  explicit OnaCommutation(OnaCommutationTables::Kind kind);

 private:
  ObjectRegistry* registry_ = nullptr;
  std::deque<OnaModuleDrive> driveRecords_;
  Arena queueArena_;
  ModuleRequestQueue** queues_ = nullptr;
  uint32_t queueCount_ = 0;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_;
  std::vector<LineRecord> lineRecords_;
  StateCounter8 driveStateSummary_;
  uint32_t overallState_ = 0;
  OnaCommutationTables tables_;
};

// The legacy twin: the legacy tables.
class OnaCommutationLegacy final : public OnaCommutation {
 public:
  OnaCommutationLegacy() : OnaCommutation(OnaCommutationTables::Kind::Legacy) {}
};

}  // namespace QbIoKyr
