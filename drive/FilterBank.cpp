/*
 * Runs drive filters as stages: a step puts its input into the stage's state, calls the difference
 * equation chosen by filter type and snaps tiny outputs to zero. The store owns the settings,
 * coefficients and state of each stage in one block, and a bank only points at them, so a replaced
 * bank and its successor work on the same filter history. Stages inserted into the store reach the
 * drives with the next rebuild, which fills a bank completely before exchanging it with the
 * published one.
 */
#include "drive/FilterBank.h"

#include <new>

#include "drive/ControlElements.h"
#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

namespace {

constexpr QbResult kInvalidIndex = QbCode(0x98110706);

double PassStep(const CoefficientBlock*, FilterStageState* s) { return s->X0; }

// Y1 still holds the previous output here, because Step overwrites it only after the call. With B0
// = 0.2 and A1 = -0.8, a constant input of 1 from a zero state gives 0.2, then 0.2 + 0.8 × 0.2 =
// 0.36.
double FirstOrderLowPassStep(const CoefficientBlock* c, FilterStageState* s) {
  return c->B0 * s->X0 - c->A1 * s->Y1;
}

double FirstOrderStep(const CoefficientBlock* c, FilterStageState* s) {
  const double y = c->B1 * s->X1 + c->B0 * s->X0 - c->A1 * s->Y1;
  s->X1 = s->X0;
  return y;
}

double SecondOrderStep(const CoefficientBlock* c, FilterStageState* s) {
  const double y = c->B1 * s->X1 + c->B0 * s->X0 - c->A1 * s->Y1 + c->B2 * s->X2 - c->A2 * s->Y2;
  // Oldest values move first: X2 must take X1 before X1 takes X0. Y2 takes the previous output
  // now, since Step replaces Y1 right after the return.
  s->X2 = s->X1;
  s->X1 = s->X0;
  s->Y2 = s->Y1;
  return y;
}

}  // namespace

FilterStepFunction StepFunctionOfType(uint32_t filterType) {
  switch (filterType) {
    case 1:
      return &FirstOrderLowPassStep;
    case 2:
    case 3:
      return &FirstOrderStep;
    case 4:
    case 5:
    case 6:
    case 7:
      return &SecondOrderStep;
    default:
      return &PassStep;
  }
}

CoefficientStore::~CoefficientStore() {
  for (StageBlocks* blocks : stages_) {
    // The blocks were built by placement new in raw memory, so destruction and release are two
    // separate steps.
    blocks->~StageBlocks();
    FreeBlock(blocks);
  }
}

QbResult CoefficientStore::InsertDriveStages(uint64_t slot, uint8_t count, const FilterSettingsBlock* settings) {
  if (slot > ranges_.Size() || (count > 0 && !settings)) return kInvalidIndex;
  // The previous slot's end is the new start: after slots of 2 and 3 stages, an insertion at slot
  // 2 starts at 2 + 3 = 5.
  const uint64_t first = slot == 0 ? 0 : ranges_[slot - 1].First + ranges_[slot - 1].Count;

  // Everything that may raise happens before the store changes.
  ranges_.Reserve(ranges_.Size() + 1);
  stages_.Reserve(stages_.Size() + count);
  // A uint8_t count is at most 255, so this array holds any request.
  StageBlocks* fresh[256];
  for (uint8_t f = 0; f < count; ++f) {
    try {
      fresh[f] = static_cast<StageBlocks*>(AllocateOrRaise(sizeof(StageBlocks)));
    } catch (...) {
      // Only the f blocks obtained so far are given back; ranges and stages still have their old
      // contents.
      for (uint8_t g = 0; g < f; ++g) FreeBlock(fresh[g]);
      throw;
    }
    ::new (static_cast<void*>(fresh[f])) StageBlocks{settings[f], CoefficientBlock{}, FilterStageState{}};
  }

  const StageRange range{count, first};
  ranges_.InsertRange(ranges_.Data() + slot, &range, &range + 1);
  // Starts behind the new slot, whose First is already right. Inserting one stage at slot 1 before
  // a range that began at 2 leaves the new range at 2 and moves the old one to 3.
  for (uint64_t later = slot + 1; later < ranges_.Size(); ++later) ranges_[later].First += count;
  stages_.InsertRange(stages_.Data() + first, fresh, fresh + count);
  if (count > largest_) largest_ = count;
  return QB_OK;
}

// Changes coefficients only. After a change of FilterType, a bank keeps calling the old step
// function until RefreshStepFunctions or a rebuild chooses again.
void CoefficientStore::DesignStage(uint64_t stage, double cycleTime) {
  if (stage >= stages_.Size()) return;
  StageBlocks& blocks = *stages_[stage];
  const FilterSettingsBlock& s = blocks.Settings;
  const FilterCoefficients c = DesignFilterElement(s.FilterType, s.LowPassFrequency, s.LowPassDamping,
                                                   s.HighPassFrequency, s.HighPassDamping, cycleTime);
  // Five single 64-bit stores: a step running meanwhile mixes old and new
  // coefficients for that one step at most.
  blocks.Coefficients.A1 = c.A1;
  blocks.Coefficients.A2 = c.A2;
  blocks.Coefficients.B0 = c.B0;
  blocks.Coefficients.B1 = c.B1;
  blocks.Coefficients.B2 = c.B2;
}

FilterBank* FilterBank::Build(CoefficientStore& store, uint64_t slots) {
  void* memory = AllocateOrRaise(sizeof(FilterBank));
  FilterBank* bank = ::new (memory) FilterBank(store);
  try {
    const uint8_t f = store.LargestFilterCount();
    const uint64_t n = slots * f;
    bank->filterCount_ = f;
    bank->slotCounts_.Resize(slots);
    bank->handles_.Resize(n);
    // Must have its final size before the loop below, because the stages keep pointers into it.
    bank->ownStates_.Resize(n);
    if (n > 0) {
      bank->stages_ = static_cast<BankStage*>(AllocateArrayOrRaise(n, sizeof(BankStage)));
      for (uint64_t k = 0; k < n; ++k)
        ::new (static_cast<void*>(&bank->stages_[k])) BankStage{nullptr, &bank->ownStates_[k], 0, {&PassStep}};
      // Set only once every stage is constructed: the destructor loops up to this count, also when
      // Destroy runs on a half-built bank.
      bank->stageCount_ = n;
    }
    for (uint64_t k = 0; k < n; ++k) bank->handles_[k] = FilterStageHandle{k, bank};
  } catch (...) {
    Destroy(bank);
    throw;
  }
  return bank;
}

void FilterBank::Destroy(FilterBank* bank) {
  if (!bank) return;
  bank->~FilterBank();
  FreeBlock(bank);
}

FilterBank::~FilterBank() {
  for (uint64_t k = 0; k < stageCount_; ++k) stages_[k].~BankStage();
  FreeBlock(stages_);
}

QbResult FilterBank::AssignSlot(const StageRange& range, uint64_t slot) {
  // Checked before anything is written, so a refused slot keeps the stages it had.
  if (slot >= SlotCount() || range.Count > filterCount_ || range.First + range.Count > store_.StageCount())
    return kInvalidIndex;
  slotCounts_[slot] = range.Count;
  // With F = 3, slot 2 owns bank stages 6 to 8, whatever its own count is.
  const uint64_t base = slot * filterCount_;
  for (uint64_t f = 0; f < filterCount_; ++f) {
    BankStage& stage = stages_[base + f];
    if (f < range.Count) {
      const uint64_t storeStage = range.First + f;
      stage.Coefficients = store_.Coefficients(storeStage);
      // The state is shared, not copied, so a filter carries its history over into a new bank.
      stage.State = store_.State(storeStage);
      stage.StoreStage = storeStage;
      stage.StepFunction.store(StepFunctionOfType(store_.Settings(storeStage)->FilterType),
                               std::memory_order_relaxed);
    } else {
      stage.Coefficients = nullptr;
      // A passing stage still needs a state, because Step writes X0, Y0 and Y1 through this
      // pointer without a check.
      stage.State = &ownStates_[base + f];
      *stage.State = FilterStageState{};
      stage.StepFunction.store(&PassStep, std::memory_order_relaxed);
    }
  }
  return QB_OK;
}

void FilterBank::RefreshStepFunctions(uint64_t slot) {
  if (slot >= SlotCount()) return;
  const uint64_t base = slot * filterCount_;
  // Stops at the slot's count: the passing stages beyond it have no store stage to read a type
  // from.
  for (uint64_t f = 0; f < slotCounts_[slot]; ++f) {
    BankStage& stage = stages_[base + f];
    stage.StepFunction.store(StepFunctionOfType(store_.Settings(stage.StoreStage)->FilterType),
                             std::memory_order_relaxed);
  }
}

FilterStageHandle* FilterBank::StageHandle(uint64_t slot, uint64_t filter) {
  // The filter index needs its own check: with F = 3, slot 0 and filter 3 would otherwise yield
  // index 3, the first stage of slot 1.
  if (filterCount_ == 0 || filter >= filterCount_ || slot >= SlotCount()) return nullptr;
  return &handles_[slot * filterCount_ + filter];
}

double FilterBank::Step(uint64_t stage, double x) {
  BankStage& s = stages_[stage];
  FilterStageState* state = s.State;
  state->X0 = x;
  double y = s.StepFunction.load(std::memory_order_relaxed)(s.Coefficients, state);
  // Snapping comes before Y1 is stored, so the feedback sees the zero too and a decaying output
  // settles at exactly 0.
  if (y > -kFilterOutputSnap && y < kFilterOutputSnap) y = 0.0;
  state->Y0 = y;
  state->Y1 = y;
  return y;
}

void FilterBank::Reset(uint64_t stage) { *stages_[stage].State = FilterStageState{}; }

double StepStage(const FilterStageHandle* handle, double x) {
  if (!handle || !handle->Bank) return x;
  return handle->Bank->Step(handle->Index, x);
}

void ResetStage(const FilterStageHandle* handle) {
  if (!handle || !handle->Bank) return;
  handle->Bank->Reset(handle->Index);
}

GroupFilterBank::~GroupFilterBank() {
  // Runs before the members are destroyed, so the store that the banks refer to outlives them.
  FilterBank::Destroy(current_.load(std::memory_order_relaxed));
  for (FilterBank* bank : retired_) FilterBank::Destroy(bank);
}

FilterBank* GroupFilterBank::Rebuild() {
  // Room for the replaced bank is made first, so that filing it after the exchange needs no memory
  // and cannot fail with the new bank already published.
  retired_.Reserve(retired_.Size() + 1);
  FilterBank* next = FilterBank::Build(store_, store_.SlotCount());
  for (uint64_t slot = 0; slot < store_.SlotCount(); ++slot) next->AssignSlot(store_.Range(slot), slot);
  // Release: a task that takes the bank, or a handle of it, sees it whole.
  FilterBank* previous = current_.exchange(next, std::memory_order_acq_rel);
  if (previous) retired_.PushBack(previous);
  return next;
}

}  // namespace QbIoKyr
