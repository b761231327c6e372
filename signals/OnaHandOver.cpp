// The newer generation's position step.
#include <cmath>

#include "signals/HandOver.h"
#include "signals/OnaSensorEvaluation.h"

namespace QbIoKyr {

namespace {

// The walks stop once the list holds more candidates than 20 mm of rows.
uint64_t OnaWalkLimit(double step) {
  // A step of 0.5 gives 40. The quotient of a tiny step is capped before the cast, since
  // converting a double beyond the integer's range is undefined.
  const double limit = std::trunc(20.0 / step);
  return limit < double(UINT32_MAX) ? uint64_t(limit) : uint64_t(UINT32_MAX);
}

}  // namespace

// Scores a row by its negated squared distance to the module's corrected values, so a perfect
// match scores 0 and the best row scores highest. Both walks begin at the row of the estimated
// position.
void OnaSensorEvaluation::SearchPeak(double position) {
  const CurrentTable* table = table_.Get();
  const uint32_t rows = table ? table->GetRowCount() : 0;
  const double step = table ? table->GetStep() : 0.0;
  const uint32_t start = table ? table->RowOfPosition(position) : 0;
  // Start row 0 is refused because start - 1 would wrap to 4294967295 in the left walk.
  if (!correctedView_.values || !(step > 0.0) || start >= rows || start == 0) {
    candidates_.Clear();
    return;
  }
  const uint64_t limit = OnaWalkLimit(step);
  const ValueVector own{correctedView_.values, correctedView_.count};
  const auto scoreOf = [&](uint32_t r) { return -table->RowSquaredDistance(r, own); };
  const double startPosition = table->PositionOfRow(start);
  const double startScore = scoreOf(start);
  candidates_.StartAt({startPosition, startScore});
  double at = startPosition;
  double previous = startScore;
  for (uint32_t r = start - 1; r >= 1; --r) {
    at -= step;
    const double score = scoreOf(r);
    candidates_.AddLeft({at, score});
    // The falling score is stored before the walk stops, which gives the peak a lower neighbour:
    // scores -9, -4, -1, -3 end at -3. Equal scores let the walk go on.
    if (previous > score || candidates_.Count() > limit || candidates_.LeftFull()) break;
    previous = score;
  }
  at = startPosition;
  previous = startScore;
  // The candidate count includes the left walk's entries, so both sides share one limit.
  for (uint32_t r = start + 1; r < rows; ++r) {
    at += step;
    const double score = scoreOf(r);
    candidates_.AddRight({at, score});
    if (previous > score || candidates_.Count() > limit || candidates_.RightFull()) break;
    previous = score;
  }
}

// An evaluation in state 1 is not bound yet: its lookup finds nothing and
// it stays in state 1 until the identity step starts it.
void OnaSensorEvaluation::PreparePositionRecord(IMotorModule* module, OnaPositionRecord* record) {
  if (!module || !record) return;
  if (record->modulePosition == kOnaPositionUnknown) {
    record->modulePosition = module->MapPosition(float(double(record->inputPosition) * module->GetInverseScaling()));
    record->score = 0.0f;
  }
  const uint32_t state = state_;
  // In these two states the record leaves with its mapped position and no search.
  if (state == kHallCollecting || state == kHallSnapshotHeld) return;
  if (state < kHallRunning || state > 7) {
    record->inputPosition = kOnaPositionUnknown;
    return;
  }
  SpinLockScope scope(lock_);
  SearchPeak(record->modulePosition);
  // Failure is marked in inputPosition alone; modulePosition keeps the estimate the search began
  // from.
  if (!candidates_.HasInteriorPeak()) {
    record->inputPosition = kOnaPositionUnknown;
    return;
  }
  // The vertex can fall between two rows, so the result is finer than the table's step.
  const Candidate vertex = candidates_.ParabolaVertex();
  record->modulePosition = float(vertex.position);
  record->score = float(vertex.score);
}

}  // namespace QbIoKyr
