// The group filter bank: the current-command filters of every drive filed
// with the manager run as stages of one bank that the manager owns.
//
// CoefficientStore holds, per drive slot, the range of its stages, and per
// stage its settings block (the filter module's 0x510010B), its coefficient
// block and its state. The three blocks of a stage are allocated once, when
// the stage is added, and keep their addresses for the store's life: slots
// and stages are renumbered by insertion, the blocks never move. So a
// filter module may write its settings block in place, a design may rewrite
// the coefficients while a cycle steps the stage, and a stage's state goes
// with its stage (slot, filter index) to wherever a renumbering puts it.
//
// FilterBank is one build of the bank for N drive slots and the store's
// largest filter count F: per bank stage (s, f), at index F × s + f, the
// addresses of the stage's coefficients and state, its step function and its
// handle {index, bank}. Stages f from a slot's count up to F − 1 pass their
// input through on a state of the bank's own. A bank is immutable once
// published except for its step functions, which follow a redesign.
//
// GroupFilterBank builds a new bank aside on every rebuild and publishes it
// with one atomic store; filter modules are then attached to the new handles.
// A cycle that still holds a handle of a replaced bank steps that bank
// safely: replaced banks stay alive until the GroupFilterBank goes.
//
// Threads: Step and Reset (directly or through a handle) run in the drives'
// tasks, one stage per filter module; everything else runs in the
// configuration context. Coefficients are relaxed 64-bit stores and loads:
// a redesign half-done reaches at most one step. Steps and resets allocate
// nothing; store insertions and rebuilds do, raising QB_EXC_OUTOFMEMORY.
#pragma once

#include <atomic>
#include <cstdint>

#include "drive/RelaxedValue.h"
#include "drive/ServolinInterfaces.h"
#include "framework/util/SdkVector.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

// A stage's coefficients as the bank reads them; a new block passes its
// input through.
struct CoefficientBlock {
  Relaxed<double> A1 = 0.0;
  Relaxed<double> A2 = 0.0;
  Relaxed<double> B0 = 1.0;
  Relaxed<double> B1 = 0.0;
  Relaxed<double> B2 = 0.0;
};
static_assert(sizeof(CoefficientBlock) == 40);

// A stage's state, written only by the task that steps the stage.
struct FilterStageState {
  double X0, X1, X2;
  double Y0, Y1, Y2;
};
static_assert(sizeof(FilterStageState) == 48);

// A drive slot's stages: count and the store index of the first.
struct StageRange {
  uint8_t Count;
  uint64_t First;
};

// Computes y0 from x0 and the stage's history, moving x1, x2 and y2 along.
using FilterStepFunction = double (*)(const CoefficientBlock* c, FilterStageState* s);

// The step function of a filter type: 1 first-order low-pass, 2 and 3
// first-order, 4-7 second-order, any other the pass step.
FilterStepFunction StepFunctionOfType(uint32_t filterType);

class CoefficientStore {
 public:
  CoefficientStore() = default;
  CoefficientStore(const CoefficientStore&) = delete;
  CoefficientStore& operator=(const CoefficientStore&) = delete;
  ~CoefficientStore();

  uint8_t LargestFilterCount() const { return largest_; }
  uint64_t SlotCount() const { return ranges_.Size(); }
  uint64_t StageCount() const { return stages_.Size(); }
  // Slot below SlotCount, stage below StageCount.
  const StageRange& Range(uint64_t slot) const { return ranges_[slot]; }
  FilterSettingsBlock* Settings(uint64_t stage) { return &stages_[stage]->Settings; }
  const CoefficientBlock* Coefficients(uint64_t stage) const { return &stages_[stage]->Coefficients; }
  FilterStageState* State(uint64_t stage) { return &stages_[stage]->State; }

  // Inserts the range of a drive with `count` filters at `slot` (at most
  // SlotCount): its first stage is the end of the previous slot's range, the
  // first stages of later slots move up by the count. Each new stage gets a
  // copy of its settings block, a pass coefficient block and a zero state.
  // 0, or 0x98110706 for a slot past the end (nothing changes).
  QbResult InsertDriveStages(uint64_t slot, uint8_t count, const FilterSettingsBlock* settings);

  // Designs the stage's coefficients from its settings block and the cycle
  // time T (s). Allocates nothing.
  void DesignStage(uint64_t stage, double cycleTime);

 private:
  struct StageBlocks {
    FilterSettingsBlock Settings;
    CoefficientBlock Coefficients;
    FilterStageState State;
  };

  SdkVector<StageRange> ranges_;
  SdkVector<StageBlocks*> stages_;
  uint8_t largest_ = 0;
};

class FilterBank {
 public:
  // The bank for `slots` drive slots over the store's largest filter count:
  // every stage passing, handles numbered 0 to slots × F − 1. Raises when
  // memory runs out. Destroy frees it.
  static FilterBank* Build(CoefficientStore& store, uint64_t slots);
  static void Destroy(FilterBank* bank);

  uint64_t SlotCount() const { return slotCounts_.Size(); }
  uint8_t FilterCount() const { return filterCount_; }  // F
  uint64_t StageCount() const { return stageCount_; }
  uint8_t SlotStageCount(uint64_t slot) const { return slotCounts_[slot]; }

  // Hands slot s its range: stages f below the count step the store's stage
  // First + f with the step function of its filter type; the others pass on
  // a zero state. Called before the bank is published; a range reaching
  // past the store, or more stages than F, answers 0x98110706.
  QbResult AssignSlot(const StageRange& range, uint64_t slot);

  // Chooses the step functions of slot s's stages again from their filter
  // types, after a redesign; safe while cycles step the bank.
  void RefreshStepFunctions(uint64_t slot);

  // The handle of stage (s, f), or null when F × s + f is not below N × F.
  FilterStageHandle* StageHandle(uint64_t slot, uint64_t filter);

  // x0 ← x, the step function, outputs below 2e-12 in magnitude become 0,
  // y1 ← y0; answers y0. k below StageCount.
  double Step(uint64_t stage, double x);
  void Reset(uint64_t stage);  // the six state values 0

 private:
  struct BankStage {
    const CoefficientBlock* Coefficients;  // null for a passing stage
    FilterStageState* State;
    uint64_t StoreStage;  // the store's stage; unused for a passing stage
    std::atomic<FilterStepFunction> StepFunction;
  };

  explicit FilterBank(CoefficientStore& store) : store_(store) {}
  ~FilterBank();

  CoefficientStore& store_;
  uint8_t filterCount_ = 0;
  SdkVector<uint8_t> slotCounts_;
  BankStage* stages_ = nullptr;
  uint64_t stageCount_ = 0;
  SdkVector<FilterStageHandle> handles_;
  SdkVector<FilterStageState> ownStates_;  // one per bank stage, used by passing stages
};

// Step and reset through a handle; a handle without a bank (a filter
// module's own, before attachment) passes its input and resets nothing.
double StepStage(const FilterStageHandle* handle, double x);
void ResetStage(const FilterStageHandle* handle);

// The manager's filter bank: the store, the published bank and every bank it
// replaced.
class GroupFilterBank {
 public:
  GroupFilterBank() = default;
  GroupFilterBank(const GroupFilterBank&) = delete;
  GroupFilterBank& operator=(const GroupFilterBank&) = delete;
  ~GroupFilterBank();

  CoefficientStore& Store() { return store_; }

  // Builds the bank for the store's slots aside, hands every slot its range
  // and publishes it; the bank it replaces stays readable. Raises when
  // memory runs out, with the published bank unchanged.
  FilterBank* Rebuild();

  // The published bank (acquire), or null before the first rebuild.
  FilterBank* Current() const { return current_.load(std::memory_order_acquire); }

  // Banks built so far, the published one included.
  uint64_t BuildCount() const { return retired_.Size() + (Current() ? 1 : 0); }

 private:
  CoefficientStore store_;
  std::atomic<FilterBank*> current_{nullptr};
  SdkVector<FilterBank*> retired_;
};

}  // namespace QbIoKyr
