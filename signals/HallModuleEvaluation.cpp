/*
 * Finds the movers on a hall module without a known starting position, by scoring the rows of its
 * current table against the corrected sensor values. Detect takes the search limits and
 * evaluations from the module and its neighbours, and FindMovers fills the score buffer, collects
 * local maxima in the peak list and turns the peaks into detections. Near the upper end a row's
 * score can also include the next module's table and values. CollectDetections then copies the
 * results of the latest Detect into position records, so it has to run after it.
 */
#include "signals/HallModuleEvaluation.h"

#include "core/TrackRecords.h"
#include "signals/HallSensorEvaluation.h"

namespace QbIoKyr {

// --- peak list -----------------------------------------------------------------------------------

void PeakList::Clear() {
  candidates_.Clear();
  peaks_.Clear();
}

// Keeps each candidate that is high enough and strictly higher than the candidates beside it: of
// -5, -2 and -4 only -2 remains. Two equal neighbours rule each other out. Peaks are appended, so
// Clear must come before a new round.
void PeakList::FindPeaks() {
  const uint64_t n = candidates_.Size();
  if (n == 1) {
    if (candidates_[0].score >= minimumHeight_) peaks_.PushBack(candidates_[0]);
    return;
  }
  for (uint64_t k = 0; k < n; ++k) {
    const double score = candidates_[k].score;
    if (score < minimumHeight_) continue;
    const bool aboveLeft = k == 0 || score > candidates_[k - 1].score;
    const bool aboveRight = k + 1 == n || score > candidates_[k + 1].score;
    if (aboveLeft && aboveRight) peaks_.PushBack(candidates_[k]);
  }
}

void PeakList::InvalidateBefore(int32_t row) {
  // The peak is not removed, so the indices of the others stay valid; its score drops to one below
  // the minimum height. A peak exactly on the row is kept.
  for (RowScore& peak : peaks_)
    if (peak.row < double(row)) peak.score = minimumHeight_ - 1.0;
}

// --- neighbourhood -------------------------------------------------------------------------------

ModuleLink::ModuleLink(const ModuleNeighbourhood* neighbourhood, IMotorModule* fallback)
    : current_(neighbourhood && neighbourhood->module ? neighbourhood->module : fallback),
      previous_(neighbourhood ? neighbourhood->previousModule : nullptr),
      next_(neighbourhood ? neighbourhood->nextModule : nullptr) {}

ISensorEvaluation* ModuleLink::CurrentEvaluation() const { return current_ ? current_->GetEvaluation() : nullptr; }
ISensorEvaluation* ModuleLink::PreviousEvaluation() const { return previous_ ? previous_->GetEvaluation() : nullptr; }
ISensorEvaluation* ModuleLink::NextEvaluation() const { return next_ ? next_->GetEvaluation() : nullptr; }
ISensorEvaluation* ModuleLink::PreviousHallEvaluation() const {
  return previous_ ? previous_->GetEvaluationOfKind(1) : nullptr;
}
ISensorEvaluation* ModuleLink::NextHallEvaluation() const { return next_ ? next_->GetEvaluationOfKind(1) : nullptr; }

// False as well when either side has no evaluation, so the search limits then fall back to the
// position tolerances.
bool ModuleLink::SameKind(IMotorModule* neighbour) const {
  if (!neighbour) return false;
  ISensorEvaluation* own = CurrentEvaluation();
  ISensorEvaluation* other = neighbour->GetEvaluation();
  return own && other && own->GetKind() == other->GetKind();
}

// The tolerance is a distance and is negated to reach before the module's start: 4 becomes -4. The
// margin is used with its own sign.
double ModuleLink::LowerSearchLimit() const {
  if (!current_) return 0.0;
  return SameKind(previous_) ? current_->GetLowerMargin() : -current_->GetLowerPositionTolerance();
}

// Measured from the module's start, so the length is added: a reach of 4 on a length of 250 gives
// 254.
double ModuleLink::UpperSearchLimit() const {
  if (!current_) return 0.0;
  const double reach = SameKind(next_) ? current_->GetUpperMargin() : current_->GetUpperPositionTolerance();
  return reach + current_->GetLength();
}

// --- detection -----------------------------------------------------------------------------------

namespace {

ValueVector CorrectedOf(HallEvaluationSetup* evaluation) {
  const double* values = nullptr;
  uint32_t count = 0;
  if (evaluation) evaluation->GetCorrectedView(&values, &count);
  return {values, count};
}

// The row of a position, kept inside the table and below limit: a position
// before the first row gives row 0, one beyond the last (or no position at
// all) the last row.
uint32_t ClampedRow(const CurrentTable& table, double position, uint64_t limit) {
  const uint32_t rows = table.GetRowCount();
  uint32_t row = table.RowOfPosition(position);
  if (row >= rows) row = position < table.PositionOfRow(0) ? 0 : rows - 1;
  // The row is later used as an index into the sample buffer, so it must stay below the buffer's
  // size even if the table has more rows.
  if (limit > 0 && row >= limit) row = uint32_t(limit - 1);
  return row;
}

}  // namespace

MoverPositionState DetectionRecordOf(double position, double score, uint32_t moduleIndex) {
  // A new state already holds -1.0 in both module-side values and hands
  // over from this module (count 1).
  MoverPositionState state;
  state.current = {position, score};
  state.neighbour = {position, score};
  state.currentHandOver = {position, score};
  state.neighbourHandOver = {position, score};
  // The record names its own module as the neighbour, and all four readings hold the same
  // position, because no hand-over has taken place yet.
  state.neighbourModuleIndex = moduleIndex;
  state.valid = 1;
  return state;
}

SharedPtr<HallDetectionSetup> HallModuleEvaluation::MakeShared() {
  return QbIoKyr::MakeShared<HallModuleEvaluation>();
}

HallModuleEvaluation::HallModuleEvaluation() : peaks_(QbIoKyr::MakeShared<PeakList>()) {
  // Sized once here; FindMovers does not enlarge the buffer but clamps its rows to it.
  samples_.Resize(kSampleRows, 0.0);
}

void HallModuleEvaluation::SetLimits(double acceptanceLimit, double peakLimit) {
  acceptanceLimit_ = acceptanceLimit;
  peakLimit_ = peakLimit;
}

// Only the pointer is kept, so the caller's array must outlive its use here.
void HallModuleEvaluation::SetSharedValues(const double* values, uint32_t count) {
  sharedValues_ = values;
  sharedValueCount_ = count;
}

uint32_t HallModuleEvaluation::Detect(const ModuleNeighbourhood* neighbourhood) {
  results_.Clear();
  const ModuleLink link(neighbourhood);
  FindMovers(link.LowerSearchLimit(), link.UpperSearchLimit(), HallEvaluationOf(link.CurrentEvaluation()),
             HallEvaluationOf(link.PreviousHallEvaluation()), HallEvaluationOf(link.NextHallEvaluation()));
  return uint32_t(results_.Size());
}

void HallModuleEvaluation::FindMovers(double lower, double upper, HallEvaluationSetup* own,
                                      HallEvaluationSetup* previous, HallEvaluationSetup* next) {
  PeakList& peaks = *peaks_;
  // Cleared before the table is checked, so that an early return leaves no peaks of the previous
  // run.
  peaks.Clear();
  const CurrentTable* table = table_.Get();
  if (!table || table->GetRowCount() == 0 || !(table->GetStep() > 0.0)) return;
  const uint64_t sampleRows = samples_.Size();
  const uint32_t iL = ClampedRow(*table, lower, sampleRows);
  const uint32_t iR = ClampedRow(*table, upper, sampleRows);
  const uint32_t iC = table->RowOfPosition(kBlendFrom);
  const double spanRows = kModuleSpan / table->GetStep();
  const uint64_t m = spanRows < 4294967296.0 ? uint64_t(spanRows) : UINT64_MAX;
  // The limits are distances while scores are negated distances: a limit of 5 accepts scores from
  // -5 upwards.
  peaks.SetMinimumHeight(-acceptanceLimit_);
  peaks.SetThreshold(-peakLimit_);

  const ValueVector values = CorrectedOf(own);
  const CurrentTable* nextTable = next ? next->GetTable() : nullptr;
  const ValueVector nextValues = CorrectedOf(next);
  const uint64_t nextRows = nextTable ? nextTable->GetRowCount() : 0;
  double* samples = samples_.Data();
  for (uint64_t u = 0; u <= iR; ++u) {
    // m is the next module's start in rows. If it is 500, row 510 pairs with row 10 of the next
    // table, and row 501 is the first that can be blended.
    const bool blended = nextTable && u >= iC && u >= m + 1 && u - m < nextRows;
    samples[u] = blended ? HallBlendedScore(table, uint32_t(u), values, nextTable, uint32_t(u - m), nextValues)
                         : -table->RowSquaredDistance(uint32_t(u), values);
  }
  // The middle of three samples is tested, so the rows at both limits serve only as neighbours.
  // With iL = 10 the first candidate is row 11.
  for (uint64_t k = uint64_t(iL) + 2; k <= iR; ++k)
    if (peaks.IsLocalMax(samples[k - 2], samples[k - 1], samples[k]))
      peaks.AddCandidate({double(k - 1), samples[k - 1]});
  peaks.FindPeaks();
  peaks.InvalidateBefore(int32_t(iL));

  for (uint64_t i = 0; i < peaks.Peaks().Size(); ++i) {
    const double position = table->PositionOfRow(uint32_t(peaks.PeakRow(i)));
    double score = peaks.PeakScore(i);
    // Added after the peaks are chosen, so the bonus changes the reported score but cannot turn a
    // rejected row into a peak. Both ranges leave out their end values.
    if ((!previous && -4.0 < position && position < 10.0) || (!next && 240.0 < position && position < 254.0))
      score += kOpenEndBonus;
    results_.PushBack({position, score});
  }
}

void HallModuleEvaluation::CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) {
  if (!records) return;
  // Records are appended, so entries already in the caller's list stay.
  for (const HallDetection& found : results_) records->PushBack(DetectionRecordOf(found.position, found.score, moduleIndex));
}

}  // namespace QbIoKyr
