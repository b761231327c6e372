// Signal chains: find the movers standing on a standard module from one
// snapshot of its corrected encoder values. For every row of the module's
// current table (every sampled position on the module) the chain correlates
// the snapshot with the row, tracks the peaks of that correlation along the
// position, and finally selects the strongest peaks that pass the acceptance
// test; each selected peak is one mover, reported as (position on the
// module, peak value), at most 50 of them, in ascending position.
//
// A chain is a small data-flow graph: a linked list of nodes that exchange
// their values through one scratch block, a selection stage, and a driver
// that feeds the rows in four portions, one per call, so that a detection
// spreads its work over five calls. Layout of the block (byte offsets):
//
//     10  u32 current row          (driver -> both products)
//     20  f64 product of group A   (first product -> sum)
//     30  f64 product of group B   (second product -> sum)
//     40  f64 sum of both          (sum -> peak detector)
//     50  u32 candidate count      (peak detector -> selector)
//     70  u32 result count         (selector -> driver, Result)
//     80  f64 position of the row  (driver -> peak detector)
//    100  f64 input values         (Start -> both products)
//   1000  100 candidates {f64 position, f64 value}
//   3000  50 results {f64 position, f64 value}
//
// Group A is the channels 0-9 and 16-25, group B the channels 10-15 and
// 26-31. Items lie at byte offsets without regard to alignment, so every
// access goes through a byte copy.
//
// Chains are built at start-up, when a module applies its identity, and are
// shared by every module of the same table through the Repository's cache.
// Start, Step and Select run in the mover detection's context, take no lock
// and allocate nothing: everything is made when the chain is built. One
// evaluation must run to its end before another module of the same table
// starts one; the mover detection evaluates one module at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleTypeTable.h"
#include "signals/CurrentTable.h"

namespace QbIoKyr {

struct ModuleKindLimits;
struct SignalChainCacheInterface;

// --- the scratch block -----------------------------------------------------------------

struct ScratchBlock {
  static constexpr uint64_t kSize = 10000;

  uint8_t data[kSize] = {};
  uint64_t size = kSize;
  // Failed bindings; never lowered.
  uint64_t bindingErrors = 0;

  // The address of length bytes at offset, or null (and one more binding
  // error) when they do not fit into the block.
  uint8_t* Bind(uint64_t offset, uint64_t length);
};

// Typed access to items of the block.
template <typename T>
T LoadItem(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T>
void StoreItem(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// One {position, value} pair of the candidate and result arrays.
struct ChainPair {
  double position;
  double value;
};
static_assert(sizeof(ChainPair) == 16);

// --- nodes -------------------------------------------------------------------------------

// A node of the chain. Operations in table order; a node's storage belongs
// to its shared block, so Destroy ends its life in place. Run computes and
// then runs the next node, Reset resets and then resets the next node; a
// node whose items are not all bound computes nothing.
class SignalNode {
 public:
  virtual void Destroy() = 0;                                           // 0
  virtual SharedPtr<SignalNode> GetNext() const { return next_; }       // 1
  virtual void SetNext(const SharedPtr<SignalNode>& next) { next_ = next; }  // 2
  virtual void Bind(ScratchBlock& block) = 0;                           // 3
  virtual void Run() {                                                  // 4
    if (next_) next_->Run();
  }
  virtual void Reset() {                                                // 5
    if (next_) next_->Reset();
  }

 protected:
  SignalNode() = default;
  ~SignalNode() = default;

  SharedPtr<SignalNode> next_;
};

// The product of the current row of a column-selected table with the input
// values.
class TableDotNode final : public SignalNode {
 public:
  static constexpr uint32_t kInputCount = 32;

  TableDotNode(uint32_t rowOffset, uint32_t inputOffset, uint32_t outputOffset, const uint32_t* columns,
               uint32_t columnCount, const SharedPtr<CurrentTable>& table);

  void Destroy() override { this->~TableDotNode(); }
  // Binds the row, the 32 inputs and the output, then makes the table of
  // the selected columns (QB_EXC_OUTOFMEMORY when that cannot be had).
  void Bind(ScratchBlock& block) override;
  void Run() override;

  const SharedPtr<CurrentTable>& SelectedTable() const { return selected_; }
  const SdkVector<uint32_t>& Columns() const { return columns_; }

 private:
  uint32_t rowOffset_;
  uint32_t inputOffset_;
  uint32_t outputOffset_;
  SdkVector<uint32_t> columns_;
  SharedPtr<CurrentTable> table_;
  SharedPtr<CurrentTable> selected_;
  uint8_t* row_ = nullptr;
  uint8_t* inputs_ = nullptr;
  uint8_t* output_ = nullptr;
};

// output = a + b.
class SumNode final : public SignalNode {
 public:
  SumNode(uint32_t aOffset, uint32_t bOffset, uint32_t outputOffset)
      : aOffset_(aOffset), bOffset_(bOffset), outputOffset_(outputOffset) {}

  void Destroy() override { this->~SumNode(); }
  void Bind(ScratchBlock& block) override;
  void Run() override;

 private:
  uint32_t aOffset_;
  uint32_t bOffset_;
  uint32_t outputOffset_;
  uint8_t* a_ = nullptr;
  uint8_t* b_ = nullptr;
  uint8_t* output_ = nullptr;
};

// Tracks the peaks of a value along the position: a candidate is a local
// maximum reached after riseCount strictly rising samples and left by
// fallCount strictly falling ones, with no sample below the threshold in
// between; it is recorded at the last falling sample. The last node.
class PeakDetectorNode final : public SignalNode {
 public:
  static constexpr int32_t kRiseCount = 3;
  static constexpr int32_t kFallCount = 3;

  PeakDetectorNode(uint32_t positionOffset, uint32_t valueOffset, uint32_t maxCandidates,
                   uint32_t candidateOffset, uint32_t countOffset, double threshold);

  void Destroy() override { this->~PeakDetectorNode(); }
  // Binds position, value, candidates and count; with no binding error in
  // the block so far it empties the candidates and becomes bound.
  void Bind(ScratchBlock& block) override;
  void Run() override;
  void Reset() override;

  bool IsBound() const { return bound_ != 0; }
  bool IsArmed() const { return armed_ != 0; }
  int32_t RunCounter() const { return runCounter_; }
  int32_t SampleCounter() const { return sampleCounter_; }

 private:
  void Remember(double position, double value) {
    previousPosition_ = position;
    previousValue_ = value;
    ++sampleCounter_;
  }

  uint32_t positionOffset_;
  uint32_t valueOffset_;
  uint32_t maxCandidates_;
  uint32_t candidateOffset_;
  uint32_t countOffset_;
  double threshold_;
  int32_t riseCount_ = kRiseCount;
  int32_t fallCount_ = kFallCount;
  uint8_t* position_ = nullptr;
  uint8_t* value_ = nullptr;
  uint8_t* candidates_ = nullptr;
  uint8_t* count_ = nullptr;
  uint8_t bound_ = 0;
  uint8_t armed_ = 0;
  int32_t runCounter_ = 0;
  int32_t sampleCounter_ = 0;
  double previousPosition_ = 0.0;
  double previousValue_ = 0.0;
  double peakPosition_ = 0.0;
  double peakValue_ = 0.0;
};

// --- selection ---------------------------------------------------------------------------

// Picks the movers out of the candidates: the strongest candidate first,
// each accepted one suppressing the others within its half-width, until none
// is left or the results are full.
class PeakSelector {
 public:
  static constexpr uint32_t kCandidateOffset = 1000;
  static constexpr uint32_t kCandidateCountOffset = 50;
  static constexpr uint32_t kMaxCandidates = 100;
  static constexpr uint32_t kResultOffset = 3000;
  static constexpr uint32_t kResultCountOffset = 70;
  static constexpr uint32_t kMaxResults = 50;
  // Inside (kInnerLow, kInnerHigh) mm a peak needs two close, lower
  // neighbours; nearer the ends one lower neighbour will do.
  static constexpr double kInnerLow = 15.0;
  static constexpr double kInnerHigh = 235.0;
  static constexpr double kNeighbourDistance = 13.5;
  static constexpr double kNeighbourFloor = 0.01;

  PeakSelector(const Core::SignalChainParameters& parameters, double halfWidth);

  // Binds candidates, their count, results and their count; with no binding
  // error in the block it empties the results, makes the marks (raises
  // QB_EXC_OUTOFMEMORY when they cannot be had) and becomes bound.
  void Bind(const SharedPtr<ScratchBlock>& block);
  // The number of results written. Whenever it does not select (not bound,
  // or the candidates filled their array, so that later peaks were lost)
  // the result count is 0 as well.
  uint32_t Select();
  bool Qualifies(uint32_t best) const;
  // The profile at a position, or the default threshold without a profile.
  double ThresholdAt(double position) const;

  void SetHalfWidth(double halfWidth) { halfWidth_ = halfWidth; }
  double HalfWidth() const { return halfWidth_; }
  double MinimumValue() const { return minimumValue_; }
  bool IsBound() const { return bound_ != 0; }
  const Core::SignalChainParameters& Parameters() const { return parameters_; }

 private:
  ChainPair CandidateAt(uint32_t i) const {
    return LoadItem<ChainPair>(candidates_ + uint64_t(i) * sizeof(ChainPair));
  }
  uint32_t CandidateCount() const;
  void WriteResultCount(uint32_t count) {
    if (resultCount_) StoreItem<uint32_t>(resultCount_, count);
  }
  void SortResults(uint32_t count);

  Core::SignalChainParameters parameters_;
  double defaultThreshold_;
  uint32_t candidateOffset_ = kCandidateOffset;
  uint32_t candidateCountOffset_ = kCandidateCountOffset;
  uint32_t maxCandidates_ = kMaxCandidates;
  uint32_t resultOffset_ = kResultOffset;
  uint32_t resultCountOffset_ = kResultCountOffset;
  uint32_t maxResults_ = kMaxResults;
  uint8_t* candidates_ = nullptr;
  uint8_t* candidateCount_ = nullptr;
  uint8_t* results_ = nullptr;
  uint8_t* resultCount_ = nullptr;
  double halfWidth_;
  double minimumValue_;
  uint8_t bound_ = 0;
  SdkVector<uint8_t> marks_;
  uint32_t markedCount_ = 0;
  uint32_t bestIndex_ = 0;
  SharedPtr<ScratchBlock> block_;
};

// --- the chain ---------------------------------------------------------------------------

// A detection in progress, kept by the caller: {1, -1} while it runs,
// {0, number of results} once it is done.
struct SignalChainRunState {
  uint32_t running;
  int32_t count;
};

// The values a chain starts from.
struct SignalChainInput {
  const double* values;
  int32_t count;
};

// A range of rows fed in one step; empty when first is above last.
struct RowPortion {
  uint64_t first;
  uint64_t last;
};

class SignalChain {
 public:
  static constexpr uint64_t kPortionCount = 4;
  static constexpr uint32_t kRowOffset = 10;
  static constexpr uint32_t kGroupAOffset = 20;
  static constexpr uint32_t kGroupBOffset = 30;
  static constexpr uint32_t kSumOffset = 40;
  static constexpr uint32_t kPositionOffset = 80;
  static constexpr uint32_t kInputOffset = 100;
  static constexpr uint32_t kInputAreaBytes = 2048;
  // The most input values Start takes: as many as the products read.
  static constexpr int32_t kMaxInputs = int32_t(TableDotNode::kInputCount);

  SignalChain(uint32_t rowOffset, uint32_t positionOffset, uint32_t inputOffset, uint32_t resultOffset,
              uint32_t resultCountOffset, double rangeStart, double rangeEnd, const SharedPtr<SignalNode>& head);
  SignalChain(const SignalChain&) = delete;
  SignalChain& operator=(const SignalChain&) = delete;

  // The chain of a table from the cache, or a new one put into it. Modules
  // that share a table share its chain, built from the parameters of the
  // first module that asked. No table: no chain, nothing cached. May be
  // called from several tasks at once; a failed allocation raises
  // QB_EXC_OUTOFMEMORY with the cache unchanged.
  static SharedPtr<SignalChain> GetOrCreate(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                            const Core::SignalChainParameters& parameters,
                                            const ModuleKindLimits& limits);
  // A new chain of the table, in no cache.
  static SharedPtr<SignalChain> Build(const SharedPtr<CurrentTable>& table,
                                      const Core::SignalChainParameters& parameters, const ModuleKindLimits& limits);

  // Keeps the three, splits the scanned rows into the four portions and
  // binds the driver's items.
  void Bind(const SharedPtr<CurrentTable>& table, const SharedPtr<PeakSelector>& selector,
            const SharedPtr<ScratchBlock>& block);
  // A new evaluation of a snapshot of the values. More values than the
  // products read (or a negative count, or no values) are refused: nothing
  // is copied and the evaluation ends at the next step with no result.
  SignalChainRunState Start(const SignalChainInput& input, const ModuleKindLimits& limits);
  // Feeds the next portion of rows, or, after the fourth, selects and
  // finishes the evaluation.
  void Step(SignalChainRunState* state);
  // The i-th result, or {0, 0} for an index outside the results.
  ChainPair Result(int32_t i) const;

  const RowPortion& Portion(uint64_t k) const { return portions_[k]; }
  uint64_t PortionCursor() const { return portionCursor_; }
  uint32_t ResultCount() const { return resultCount_ ? LoadItem<uint32_t>(resultCount_) : 0; }
  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const SharedPtr<SignalNode>& Head() const { return head_; }
  const SharedPtr<ScratchBlock>& Block() const { return block_; }
  const SharedPtr<PeakSelector>& Selector() const { return selector_; }

 private:
  void SplitRows();
  void FeedRow(uint64_t row);

  uint64_t portionCursor_ = 0;
  uint64_t portionCount_ = kPortionCount;
  SdkVector<RowPortion> portions_;
  uint32_t rowOffset_;
  uint32_t positionOffset_;
  uint32_t inputOffset_;
  uint32_t resultOffset_;
  uint32_t resultCountOffset_;
  double rangeStart_;
  double rangeEnd_;
  uint8_t* row_ = nullptr;
  uint8_t* inputs_ = nullptr;
  uint8_t* position_ = nullptr;
  uint8_t* results_ = nullptr;
  uint8_t* resultCount_ = nullptr;
  SharedPtr<CurrentTable> table_;
  SharedPtr<SignalNode> head_;
  SharedPtr<ScratchBlock> block_;
  SharedPtr<PeakSelector> selector_;
};

}  // namespace QbIoKyr
