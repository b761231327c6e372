/*
 * Finds peaks in the match between one snapshot of sensor values and the rows of a current table.
 * For each row two product nodes and a sum node form one value, and the peak detector gathers
 * maxima of that value as candidates; the selector then keeps the strongest, spaced apart and
 * sorted by position. The stages pass data through agreed byte offsets of one ScratchBlock, so
 * they are bound to it before a run. A run is Start, then Step until running is 0, then Result.
 * Its state lives in the chain and the block, so one run must end before the next Start.
 */
#include "signals/SignalChain.h"

#include <iterator>

#include "signals/CompiledCurves.h"
#include "signals/SignalChainCache.h"

namespace QbIoKyr {

namespace {

// The channels of the two products: group A and group B.
constexpr uint32_t kGroupA[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
// Together with group A this names channels 0 to 31 once each, so the two products add up to the
// product over all 32. A channel listed in both groups would count twice.
constexpr uint32_t kGroupB[] = {10, 11, 12, 13, 14, 15, 26, 27, 28, 29, 30, 31};

}  // namespace

// --- ScratchBlock ------------------------------------------------------------------------

uint8_t* ScratchBlock::Bind(uint64_t offset, uint64_t length) {
  // The offset is checked first, so size - offset cannot wrap, as offset + length could. With size
  // 100, offset 90 and length 20, the 20 exceeds the remaining 10 and the area is refused.
  if (offset > size || length > size - offset) {
    // Nothing here lowers the count again: one refused area also keeps a peak detector or selector
    // bound later to the same block from becoming bound.
    ++bindingErrors;
    return nullptr;
  }
  return data + offset;
}

// --- TableDotNode ------------------------------------------------------------------------

TableDotNode::TableDotNode(uint32_t rowOffset, uint32_t inputOffset, uint32_t outputOffset, const uint32_t* columns,
                           uint32_t columnCount, const SharedPtr<CurrentTable>& table)
    : rowOffset_(rowOffset), inputOffset_(inputOffset), outputOffset_(outputOffset), table_(table) {
  columns_.Reserve(columnCount);
  for (uint32_t i = 0; i < columnCount; ++i) columns_.PushBack(columns[i]);
}

// A refused area leaves a null pointer, which Run tests before each product.
void TableDotNode::Bind(ScratchBlock& block) {
  row_ = block.Bind(rowOffset_, sizeof(uint32_t));
  inputs_ = block.Bind(inputOffset_, uint64_t(kInputCount) * sizeof(double));
  output_ = block.Bind(outputOffset_, sizeof(double));
  // The columns are picked once at binding, which leaves Run a single row product. Without a table
  // nothing is selected and no product is written.
  if (table_) selected_ = table_->SelectColumns({columns_.Data(), uint32_t(columns_.Size())});
}

void TableDotNode::Run() {
  if (row_ && inputs_ && output_ && selected_) {
    // The inputs lie at a byte offset of the block; the rows read aligned
    // values.
    double inputs[kInputCount];
    std::memcpy(inputs, inputs_, sizeof inputs);
    const double product = selected_->RowDot(LoadItem<uint32_t>(row_), {inputs, kInputCount});
    StoreItem<double>(output_, product);
  }
  // Called even when the product was skipped: FeedRow runs the head node alone, and the later
  // nodes are reached through the base class.
  SignalNode::Run();
}

// --- SumNode -----------------------------------------------------------------------------

void SumNode::Bind(ScratchBlock& block) {
  a_ = block.Bind(aOffset_, sizeof(double));
  b_ = block.Bind(bOffset_, sizeof(double));
  output_ = block.Bind(outputOffset_, sizeof(double));
}

// Adds the two products of the same row, so this node has to come after both groups in the chain.
void SumNode::Run() {
  if (a_ && b_ && output_) StoreItem<double>(output_, LoadItem<double>(a_) + LoadItem<double>(b_));
  SignalNode::Run();
}

// --- PeakDetectorNode --------------------------------------------------------------------

PeakDetectorNode::PeakDetectorNode(uint32_t positionOffset, uint32_t valueOffset, uint32_t maxCandidates,
                                   uint32_t candidateOffset, uint32_t countOffset, double threshold)
    : positionOffset_(positionOffset),
      valueOffset_(valueOffset),
      maxCandidates_(maxCandidates),
      candidateOffset_(candidateOffset),
      countOffset_(countOffset),
      threshold_(threshold) {}

// Besides taking its areas, the node empties the candidate list. It is marked bound only when the
// block has counted no error at all, so Run can use its pointers without testing them.
void PeakDetectorNode::Bind(ScratchBlock& block) {
  position_ = block.Bind(positionOffset_, sizeof(double));
  value_ = block.Bind(valueOffset_, sizeof(double));
  candidates_ = block.Bind(candidateOffset_, uint64_t(maxCandidates_) * sizeof(ChainPair));
  count_ = block.Bind(countOffset_, sizeof(uint32_t));
  if (block.bindingErrors != 0) return;
  StoreItem<uint32_t>(count_, 0);
  std::memset(candidates_, 0, uint64_t(maxCandidates_) * sizeof(ChainPair));
  bound_ = 1;
}

// A two-phase search, one sample per call: unarmed it waits for a run of rising values, armed it
// follows the maximum until a run of falling values confirms it. Were both run lengths 2 and the
// threshold 4, the values 5, 6, 7, 9, 8, 6 would arm at 7, move the peak to 9 and store 9 when the
// 6 arrives.
void PeakDetectorNode::Run() {
  if (!bound_) return;
  const double p = LoadItem<double>(position_);
  const double v = LoadItem<double>(value_);
  // The first sample after a reset has no predecessor to compare with, so it is merely remembered.
  if (sampleCounter_ == 0) {
    Remember(p, v);
    return;
  }
  // Falling below the threshold ends the run in either phase; a peak followed so far but not yet
  // confirmed is dropped without being stored.
  if (v < threshold_) {
    Remember(p, v);
    runCounter_ = 0;
    armed_ = 0;
    return;
  }
  if (!armed_) {
    // An equal value counts as not rising and sets the run back to 0, which is why a row must not
    // be fed twice.
    runCounter_ = v > previousValue_ ? runCounter_ + 1 : 0;
    if (runCounter_ >= riseCount_) {
      // The arming sample is the first peak estimate; the run counter starts afresh because from
      // here on it counts falling values.
      armed_ = 1;
      peakPosition_ = p;
      peakValue_ = v;
      runCounter_ = 0;
    }
    Remember(p, v);
    return;
  }
  if (v > peakValue_) {
    peakPosition_ = p;
    peakValue_ = v;
  }
  runCounter_ = v < previousValue_ ? runCounter_ + 1 : 0;
  // Disarming means that the next peak needs a full rising run of its own.
  if (runCounter_ >= fallCount_) {
    armed_ = 0;
    const uint32_t count = LoadItem<uint32_t>(count_);
    // Further peaks are dropped once the array is full. The count then stays at maxCandidates_,
    // which Select reads as an overflow.
    if (count < maxCandidates_) {
      StoreItem<ChainPair>(candidates_ + uint64_t(count) * sizeof(ChainPair), {peakPosition_, peakValue_});
      StoreItem<uint32_t>(count_, count + 1);
    }
    runCounter_ = 0;
  }
  Remember(p, v);
}

// Prepares for a new scan of the rows. The count is tested for null since a reset can also reach a
// node that was never bound.
void PeakDetectorNode::Reset() {
  armed_ = 0;
  runCounter_ = 0;
  sampleCounter_ = 0;
  if (count_) StoreItem<uint32_t>(count_, 0);
  SignalNode::Reset();
}

// --- PeakSelector ------------------------------------------------------------------------

PeakSelector::PeakSelector(const Core::SignalChainParameters& parameters, double halfWidth)
    : parameters_(parameters),
      defaultThreshold_(parameters.thresholdB),
      halfWidth_(halfWidth),
      minimumValue_(parameters.thresholdB) {}

// The candidate offsets must be those the peak detector writes to, since the selector reads the
// detector's output in place. An error already counted in the block leaves the selector unbound,
// and Select then answers 0.
void PeakSelector::Bind(const SharedPtr<ScratchBlock>& block) {
  block_ = block;
  if (!block_) return;
  ScratchBlock& b = *block_;
  candidates_ = b.Bind(candidateOffset_, uint64_t(maxCandidates_) * sizeof(ChainPair));
  candidateCount_ = b.Bind(candidateCountOffset_, sizeof(uint32_t));
  results_ = b.Bind(resultOffset_, uint64_t(maxResults_) * sizeof(ChainPair));
  resultCount_ = b.Bind(resultCountOffset_, sizeof(uint32_t));
  if (b.bindingErrors != 0) return;
  StoreItem<uint32_t>(resultCount_, 0);
  std::memset(results_, 0, uint64_t(maxResults_) * sizeof(ChainPair));
  // Sized here for the largest candidate count, so that Select can clear and set marks without
  // allocating.
  marks_.Resize(maxCandidates_, 0);
  bound_ = 1;
}

uint32_t PeakSelector::CandidateCount() const { return LoadItem<uint32_t>(candidateCount_); }

// Repeatedly takes the strongest unmarked candidate and marks what it settles. With a half width
// of 10 and peaks of value 9 at 100, 7 at 105 and 8 at 120, the first round keeps 100 and marks
// 105 too, the second keeps 120.
uint32_t PeakSelector::Select() {
  // A full candidate array means peaks were lost: such a snapshot yields no
  // mover rather than a partial or an earlier selection's answer.
  if (!bound_ || CandidateCount() >= maxCandidates_) {
    WriteResultCount(0);
    return 0;
  }
  const uint32_t count = CandidateCount();
  uint32_t results = 0;
  WriteResultCount(0);
  for (uint32_t i = 0; i < maxCandidates_; ++i) marks_[i] = 0;
  markedCount_ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Candidates below the minimum can never be chosen, but they stay in the list and still serve
    // as neighbours in Qualifies.
    if (CandidateAt(i).value < minimumValue_) {
      marks_[i] = 1;
      ++markedCount_;
    }
  }
  for (;;) {
    uint32_t first = 0;
    while (first < count && marks_[first]) ++first;
    if (first == count) break;
    bestIndex_ = first;
    double bestValue = CandidateAt(first).value;
    for (uint32_t i = first + 1; i < count; ++i) {
      if (marks_[i]) continue;
      const double value = CandidateAt(i).value;
      // The strict comparison lets the earlier candidate win among equal values.
      if (value > bestValue) {
        bestIndex_ = i;
        bestValue = value;
      }
    }
    const ChainPair best = CandidateAt(bestIndex_);
    // Only an accepted peak suppresses its neighbours: a rejected one must
    // not hide a mover standing beside it.
    if (Qualifies(bestIndex_)) {
      if (results < maxResults_) {
        StoreItem<ChainPair>(results_ + uint64_t(results) * sizeof(ChainPair), best);
        ++results;
      }
      for (uint32_t i = 0; i < count; ++i) {
        if (marks_[i]) continue;
        const double position = CandidateAt(i).position;
        if (position >= best.position - halfWidth_ && position <= best.position + halfWidth_) {
          marks_[i] = 1;
          ++markedCount_;
        }
      }
    }
    // Marks a rejected peak, and an accepted one that its own window did not cover. Each round
    // thus settles at least one candidate, which is what ends the loop.
    if (!marks_[bestIndex_]) {
      marks_[bestIndex_] = 1;
      ++markedCount_;
    }
    if (results >= maxResults_) break;
  }
  // The results were stored strongest first; callers get them in ascending position.
  SortResults(results);
  WriteResultCount(results);
  return results;
}

void PeakSelector::SortResults(uint32_t count) {
  // At most 50 results: an insertion sort, in place and without allocating.
  for (uint32_t i = 1; i < count; ++i) {
    const ChainPair item = LoadItem<ChainPair>(results_ + uint64_t(i) * sizeof(ChainPair));
    uint32_t j = i;
    while (j > 0) {
      const ChainPair before = LoadItem<ChainPair>(results_ + uint64_t(j - 1) * sizeof(ChainPair));
      // Stopping at an equal position keeps such results in their earlier order.
      if (!(before.position > item.position)) break;
      StoreItem<ChainPair>(results_ + uint64_t(j) * sizeof(ChainPair), before);
      --j;
    }
    StoreItem<ChainPair>(results_ + uint64_t(j) * sizeof(ChainPair), item);
  }
}

// Interpolates linearly between profile points and holds the end values outside them. With points
// (0, 10) and (100, 20), position 25 gives 10 + 10 x 25 / 100 = 12.5. No profile means the default
// threshold, an empty one means 0. The points must be in ascending position order.
double PeakSelector::ThresholdAt(double position) const {
  const Core::SignalProfile* profile = parameters_.profile.Get();
  if (!profile) return defaultThreshold_;
  const SdkVector<Core::SignalProfilePoint>& points = profile->points;
  const uint64_t n = points.Size();
  if (n == 0) return 0.0;
  if (position <= points[0].position) return points[0].threshold;
  if (position >= points[n - 1].position) return points[n - 1].threshold;
  uint64_t below = 0;
  while (below + 1 < n && points[below + 1].position <= position) ++below;
  const Core::SignalProfilePoint& a = points[below];
  const Core::SignalProfilePoint& b = points[below + 1];
  const double span = b.position - a.position;
  // Keeps the division away from a span that is zero, negative or not a number.
  if (!(span > 0.0)) return a.threshold;
  return a.threshold + (b.threshold - a.threshold) * (position - a.position) / span;
}

// Neighbours are the adjacent entries of the candidate list, whether marked or not, so a
// suppressed peak still takes part in the judgement.
bool PeakSelector::Qualifies(uint32_t best) const {
  const uint32_t count = CandidateCount();
  if (best >= count) return false;
  const ChainPair peak = CandidateAt(best);
  // A thresholdC of 0 or less switches this shortcut off; otherwise a peak above it passes without
  // a look at the profile or the neighbours.
  if (parameters_.thresholdC > 0.0 && peak.value > parameters_.thresholdC) return true;
  if (ThresholdAt(peak.position) > peak.value) return false;
  const bool hasBefore = best > 0;
  const bool hasAfter = best + 1 < count;
  // Inside the inner range both neighbours are required, each near enough and with a value
  // strictly between the floor share of the peak and the peak itself.
  if (peak.position > kInnerLow && peak.position < kInnerHigh) {
    if (!hasBefore || !hasAfter) return false;
    for (const ChainPair& neighbour : {CandidateAt(best - 1), CandidateAt(best + 1)}) {
      const double distance = neighbour.position - peak.position;
      if (!((distance < 0.0 ? -distance : distance) < kNeighbourDistance)) return false;
      if (!(neighbour.value > kNeighbourFloor * peak.value && neighbour.value < peak.value)) return false;
    }
    return true;
  }
  // Towards the ends of the module one side may have no candidate, so a single lower neighbour is
  // enough, at whatever distance.
  return (hasBefore && CandidateAt(best - 1).value < peak.value) ||
         (hasAfter && CandidateAt(best + 1).value < peak.value);
}

// --- SignalChain -------------------------------------------------------------------------

SignalChain::SignalChain(uint32_t rowOffset, uint32_t positionOffset, uint32_t inputOffset, uint32_t resultOffset,
                         uint32_t resultCountOffset, double rangeStart, double rangeEnd,
                         const SharedPtr<SignalNode>& head)
    : rowOffset_(rowOffset),
      positionOffset_(positionOffset),
      inputOffset_(inputOffset),
      resultOffset_(resultOffset),
      resultCountOffset_(resultCountOffset),
      rangeStart_(rangeStart),
      rangeEnd_(rangeEnd),
      head_(head) {}

SharedPtr<SignalChain> SignalChain::Build(const SharedPtr<CurrentTable>& table,
                                          const Core::SignalChainParameters& parameters,
                                          const ModuleKindLimits& limits) {
  if (!table) return {};
  SharedPtr<ScratchBlock> block = MakeShared<ScratchBlock>();
  SharedPtr<TableDotNode> groupA =
      MakeShared<TableDotNode>(kRowOffset, kInputOffset, kGroupAOffset, kGroupA, uint32_t(std::size(kGroupA)), table);
  groupA->Bind(*block);
  SharedPtr<TableDotNode> groupB = MakeShared<TableDotNode>(kRowOffset, kInputOffset, kGroupBOffset, kGroupB,
                                                            uint32_t(std::size(kGroupB)), table);
  groupB->Bind(*block);
  SharedPtr<SumNode> sum = MakeShared<SumNode>(kGroupAOffset, kGroupBOffset, kSumOffset);
  sum->Bind(*block);
  SharedPtr<PeakDetectorNode> peaks =
      MakeShared<PeakDetectorNode>(kPositionOffset, kSumOffset, PeakSelector::kMaxCandidates,
                                   PeakSelector::kCandidateOffset, PeakSelector::kCandidateCountOffset,
                                   parameters.thresholdA);
  peaks->Bind(*block);
  // The order follows the data: the sum reads both products, and the detector reads the sum.
  groupA->SetNext(groupB);
  groupB->SetNext(sum);
  sum->SetNext(peaks);
  SharedPtr<PeakSelector> selector = MakeShared<PeakSelector>(parameters, limits.width - limits.tolerance);
  selector->Bind(block);
  SharedPtr<SignalChain> chain =
      MakeShared<SignalChain>(kRowOffset, kPositionOffset, kInputOffset, PeakSelector::kResultOffset,
                              PeakSelector::kResultCountOffset, parameters.windowLow, parameters.windowHigh, groupA);
  // The chain keeps the block as well, because the nodes hold plain pointers into its bytes.
  chain->Bind(table, selector, block);
  return chain;
}

SharedPtr<SignalChain> SignalChain::GetOrCreate(SignalChainCacheInterface* cache,
                                                const SharedPtr<CurrentTable>& table,
                                                const Core::SignalChainParameters& parameters,
                                                const ModuleKindLimits& limits) {
  SignalChainCache* chains = SignalChainCache::Of(cache);
  if (!table || !chains) return {};
  // The table alone is the key: for a table already cached the parameters passed here have no
  // effect, while Start renews the half width from the limits of each run.
  if (SharedPtr<SignalChain> cached = chains->Find(table.Get())) return cached;
  // Built outside the cache's lock: other tasks completing their identities
  // in the same cycle go on meanwhile. Should one of them have put a chain
  // of this table first, that one is kept and this one released.
  SharedPtr<SignalChain> built = Build(table, parameters, limits);
  return chains->Insert(table.Get(), built);
}

void SignalChain::Bind(const SharedPtr<CurrentTable>& table, const SharedPtr<PeakSelector>& selector,
                       const SharedPtr<ScratchBlock>& block) {
  table_ = table;
  selector_ = selector;
  block_ = block;
  portionCursor_ = 0;
  portionCount_ = kPortionCount;
  // Needs the table and the portion count set just above.
  SplitRows();
  if (!block_) return;
  ScratchBlock& b = *block_;
  row_ = b.Bind(rowOffset_, sizeof(uint32_t));
  inputs_ = b.Bind(inputOffset_, kInputAreaBytes);
  position_ = b.Bind(positionOffset_, sizeof(double));
  results_ = b.Bind(resultOffset_, uint64_t(PeakSelector::kMaxResults) * sizeof(ChainPair));
  resultCount_ = b.Bind(resultCountOffset_, sizeof(uint32_t));
}

// The four portions cover the scanned rows once, in order: a row fed twice
// would read as neither rising nor falling and break the peak detector's
// run. The last portion takes the remainder, and all rows when there are
// fewer than four.
void SignalChain::SplitRows() {
  portions_.Clear();
  portions_.Reserve(portionCount_);
  // First above last marks an empty portion, over which the loop in Step makes no pass.
  const RowPortion empty{1, 0};
  TableRowRange range{1, 0};
  if (table_) range = table_->RowRangeOf(rangeStart_, rangeEnd_);
  if (range.first > range.last) {
    for (uint64_t k = 0; k < portionCount_; ++k) portions_.PushBack(empty);
    return;
  }
  const uint64_t first = range.first;
  const uint64_t last = range.last;
  // Rounded down: rows 10 to 19 in four portions give a chunk of 2, hence 10-11, 12-13, 14-15 and,
  // with the remainder, 16-19. Three rows give a chunk of 0 and all go to the last portion.
  const uint64_t chunk = (last - first + 1) / portionCount_;
  for (uint64_t k = 0; k < portionCount_; ++k) {
    const uint64_t begin = first + k * chunk;
    const uint64_t end = k + 1 == portionCount_ ? last + 1 : first + (k + 1) * chunk;  // one past
    portions_.PushBack(end > begin ? RowPortion{begin, end - 1} : empty);
  }
}

SignalChainRunState SignalChain::Start(const SignalChainInput& input, const ModuleKindLimits& limits) {
  if (selector_) selector_->SetHalfWidth(limits.width - limits.tolerance);
  portionCursor_ = 0;
  const bool accepted = inputs_ && input.count >= 0 && input.count <= kMaxInputs && (input.values || input.count == 0);
  if (accepted) {
    // The products read all of their inputs: a shorter snapshot leaves no
    // values of an earlier one (of another module, perhaps) behind.
    std::memset(inputs_, 0, uint64_t(kMaxInputs) * sizeof(double));
    if (input.count > 0) std::memcpy(inputs_, input.values, uint64_t(input.count) * sizeof(double));
  } else {
    // Nothing to evaluate: the next step goes straight to a selection over
    // no candidates.
    portionCursor_ = portionCount_;
  }
  // Done for refused input as well; otherwise the selection would find the candidates of the run
  // before.
  if (head_) head_->Reset();
  // Running, with -1 as the result count until the selection has been made.
  return {1, -1};
}

// Row and position must be stored before the nodes run: the products read the row, the detector
// the position.
void SignalChain::FeedRow(uint64_t row) {
  StoreItem<uint32_t>(row_, uint32_t(row));
  StoreItem<double>(position_, table_->PositionOfRow(uint32_t(row)));
  head_->Run();
}

// Spreads a run over several calls, one portion each. With four portions the first four calls feed
// rows and the fifth selects and reports the result count.
void SignalChain::Step(SignalChainRunState* state) {
  if (!state) return;
  if (portionCursor_ < portionCount_) {
    const RowPortion& portion = portions_[portionCursor_];
    if (table_ && head_ && row_ && position_) {
      const uint64_t rows = table_->GetRowCount();
      // The row count is checked again here because the portions were laid out at binding.
      for (uint64_t r = portion.first; r <= portion.last && r < rows; ++r) FeedRow(r);
    }
    ++portionCursor_;
    state->running = 1;
    return;
  }
  if (selector_)
    selector_->Select();
  else if (resultCount_)
    StoreItem<uint32_t>(resultCount_, 0);
  *state = {0, int32_t(ResultCount())};
}

// An index outside the results yields a pair of zeros, so callers tell a real result by the count
// and not by its value.
ChainPair SignalChain::Result(int32_t i) const {
  if (i < 0 || !results_ || uint32_t(i) >= ResultCount() || uint32_t(i) >= PeakSelector::kMaxResults)
    return {0.0, 0.0};
  return LoadItem<ChainPair>(results_ + uint64_t(i) * sizeof(ChainPair));
}

}  // namespace QbIoKyr
