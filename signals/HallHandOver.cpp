// The hall families' mover hand-over and their position searches.
//
// Every search runs under its evaluation's lock, which it holds until the
// result is read: one evaluation is searched for the movers of several
// lines and is handed positions by its neighbours, and the candidate list
// is its only scratch space. The joint search of two modules takes the
// lower module's lock only; the upper module's table and values do not
// change in the movers' steps.
#include <cmath>

#include "signals/HallSensorEvaluation.h"
#include "signals/HandOver.h"

namespace QbIoKyr {

namespace {

// A walk stops once the list holds more candidates than this.
constexpr uint64_t kWalkLimit = 40;

// A lookup takes the lock and searches only in these states; in one that is neither searched nor
// standing it fails at once.
bool Searched(uint32_t state) { return state >= kHallRunning && state <= 7; }
// In these states a lookup reports success without searching and leaves the reading as the caller
// passed it.
bool Standing(uint32_t state) { return state == kHallCollecting || state == kHallSnapshotHeld; }

// The walks of a peak search over rows 1 .. end - 1 from start (which the
// list already holds with its score): outward on each side until the
// first fall of the score, a list of more than the limit, or a full side.
template <typename ScoreOf>
void WalkFrom(CandidateList& list, uint32_t start, uint32_t end, double startPosition, double step, uint64_t limit,
              ScoreOf scoreOf) {
  double at = startPosition;
  double previous = list.Entry(uint64_t(list.Centre())).score;
  // start must be at least 1, because from 0 the subtraction wraps to the largest row number. From
  // 1 the loop does not run, as the walk leaves row 0 out.
  for (uint32_t r = start - 1; r >= 1; --r) {
    at -= step;
    const double score = scoreOf(r);
    // Added before the test, so that the first lower score is stored too and bounds the peak on
    // this side. Scores of -9, -4 and -6 going left are all kept and the walk stops at -6; an
    // equal score does not stop it.
    list.AddLeft({at, score});
    if (previous > score || list.Count() > limit || list.LeftFull()) break;
    previous = score;
  }
  at = startPosition;
  // The right side starts again from the start row's score, not from where the left side ended.
  // The limit counts the whole list: if the left walk stopped at 41 candidates, the right one
  // still adds one, since its test follows the addition.
  previous = list.Entry(uint64_t(list.Centre())).score;
  for (uint32_t r = start + 1; r < end; ++r) {
    at += step;
    const double score = scoreOf(r);
    list.AddRight({at, score});
    if (previous > score || list.Count() > limit || list.RightFull()) break;
    previous = score;
  }
}

// A neighbour's corrected values as a vector (empty without any).
ValueVector CorrectedValuesOf(HallEvaluationSetup* evaluation) {
  const double* values = nullptr;
  uint32_t count = 0;
  if (evaluation) evaluation->GetCorrectedView(&values, &count);
  return {values, values ? count : 0};
}

// The values a fit error reads: one per component of every sensor.
constexpr uint32_t kFitValues = 135;

}  // namespace

// --- the 15-coil searches ------------------------------------------------------------------------

template <uint32_t TypeCode>
double HallSensorEvaluation<TypeCode>::BlendedScore(uint32_t r, int64_t rn, const CurrentTable* neighbourTable,
                                                   const ValueVector& neighbourValues) const {
  // model_ holds a different type in each family, so the branch must be dropped at compile time; a
  // plain if would not compile.
  if constexpr (kTraits.fortyFiveCoils) {
    return 0.0;
  } else {
    const CurrentTable* table = model_.Get();
    const ValueVector own{correctedView_.values, correctedView_.count};
    // A score is a negated squared distance: 0 is a perfect match and higher is better. rn is
    // signed so that a row before the neighbour's table shows as negative instead of wrapping;
    // such a row is scored by the own table alone.
    if (!neighbourTable || rn < 0 || rn >= int64_t(neighbourTable->GetRowCount()))
      return -table->RowSquaredDistance(r, own);
    return HallBlendedScore(table, r, own, neighbourTable, uint32_t(rn), neighbourValues);
  }
}

// The caller must hold the lock. The outcome stays in candidates_, which is left empty when no
// search is possible.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SearchPeak(double position, double overlap, HallEvaluationSetup* neighbour) {
  if constexpr (kTraits.fortyFiveCoils) {
    candidates_.Clear();
  } else {
    const CurrentTable* table = model_.Get();
    const uint32_t rows = table ? table->GetRowCount() : 0;
    const double step = table ? table->GetStep() : 0.0;
    const uint32_t start = table ? table->RowOfPosition(position) : 0;
    // The negated comparison also refuses a step that is not a number. Row 0 is refused because
    // the left walk needs a row below the start.
    if (!correctedView_.values || !(step > 0.0) || start >= rows || start == 0) {
      candidates_.Clear();
      return;
    }
    const ValueVector own{correctedView_.values, correctedView_.count};
    const CurrentTable* neighbourTable = neighbour ? neighbour->GetTable() : nullptr;
    const ValueVector neighbourValues = CorrectedValuesOf(neighbour);
    // An overlap beyond any table leaves every neighbour row outside.
    const double k = std::trunc(overlap / step);
    // With an overlap of 250 mm and a step of 0.5 mm the shift is 500 rows: row 520 pairs with the
    // neighbour's row 20, while row 499 gives -1 and is scored alone. The bound is tested before
    // the cast because converting a double that int64_t cannot hold is undefined.
    const int64_t shiftRows = std::fabs(k) < 1.0e9 ? int64_t(k) : int64_t(1) << 40;
    const auto scoreOf = [&](uint32_t r) {
      if (!neighbour) return -table->RowSquaredDistance(r, own);
      return BlendedScore(r, int64_t(r) - shiftRows, neighbourTable, neighbourValues);
    };
    // The walk starts from the row's own position, not the one asked for, so that its steps land
    // on the table's rows.
    const double startPosition = table->PositionOfRow(start);
    candidates_.StartAt({startPosition, scoreOf(start)});
    WalkFrom(candidates_, start, rows, startPosition, step, kWalkLimit, scoreOf);
  }
}

// The pair's position is where the search starts, and the pair is overwritten only when a peak is
// accepted. overlap is where the neighbour's position 0 lies in this module's coordinates.
template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::FindPositionWithNeighbour(PositionReading* pair, double overlap,
                                                               HallEvaluationSetup* neighbour) {
  if constexpr (kTraits.fortyFiveCoils) {
    return false;
  } else {
    if (!pair) return false;
    // One copy serves both tests, so a state that changes in between is not judged by two
    // different values.
    const uint32_t state = state_;
    if (Standing(state)) return true;
    if (!Searched(state)) return false;
    SpinLockScope scope(lock_);
    SearchPeak(pair->position, overlap, neighbour);
    // Negating the comparison makes a score that is not a number fail as well.
    if (!candidates_.HasInteriorPeak() || !(candidates_.Best().score >= scoreFloor_)) return false;
    // The vertex can lie between two rows, which gives a finer position than the table's step.
    const Candidate vertex = candidates_.ParabolaVertex();
    *pair = {vertex.position, vertex.score};
    return true;
  }
}

template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::FindPosition(PositionReading* pair) {
  return FindPositionWithNeighbour(pair, 0.0, nullptr);
}

// --- the 45-coil searches ------------------------------------------------------------------------

template <uint32_t TypeCode>
double HallSensorEvaluation<TypeCode>::BlendedFitScore(uint32_t i, const FitProbe& probe,
                                                       const HallFitModel* neighbourModel,
                                                       const double* neighbourValues) const {
  if constexpr (!kTraits.fortyFiveCoils) {
    return 0.0;
  } else {
    const HallFitModel& model = *model_.Get();
    // FitError is smaller for a better fit, so it is negated to let the same walk climb towards
    // the best row.
    const double own = model.FitError(uint16_t(i), probe, correctedView_.values);
    if (!neighbourModel || !neighbourValues) return -own;
    // With a shift of 750 mm and rows of 0.5 mm, k is 1500 and row 1600 here is row 100 of the
    // neighbour. With an offset of 50 mm these are the same place: 750 mm here, 0 mm there.
    const double k = std::trunc(probe.shift / double(model.RowStep()));
    const double rn = double(i) - k;
    if (!(rn >= 0.0 && rn <= double(UINT16_MAX))) return -own;
    // FitError picks its sensors around the probe's position, so the neighbour needs that position
    // in its own coordinates: 760 mm here is 10 mm there. The change goes into a copy because the
    // caller uses its probe for the next row too.
    FitProbe shifted = probe;
    shifted.position = probe.position - probe.shift;
    return -(own + neighbourModel->FitError(uint16_t(rn), shifted, neighbourValues));
  }
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SearchFitPeak(FitProbe* probe, HallEvaluationSetup* neighbour) {
  if constexpr (!kTraits.fortyFiveCoils) {
    candidates_.Clear();
  } else {
    const HallFitModel* model = model_.Get();
    // FitError gets a bare pointer without a count, so a list shorter than three values for each
    // of 45 sensors has to be stopped here.
    if (!model || !probe->reading || !correctedView_.values || correctedView_.count < kFitValues) {
      candidates_.Clear();
      return;
    }
    const double x = probe->reading->position;
    // This position selects the sensors to compare and stays fixed during the walk. Every row is
    // thus scored over the same sensors, which keeps the scores comparable.
    probe->position = x;
    const double shift = -model->PositionOfRow(0);
    // Row 0 stands for minus the offset, so shift is the offset itself. With 50 mm, 2 rows per mm
    // and a length of 1500 rows, end is 50 x 2 x 2 + 1500 = 1700: the grid runs from -50 mm to
    // just below 800 mm.
    const uint32_t end = uint32_t(std::trunc(shift * 2.0 * double(model->RowsPerMm()) + double(model->LengthInRows())));
    // The row is compared before it narrows to the grid's u16 index, so a
    // position far off the grid cannot wrap back onto it.
    const uint32_t row = model->RowOf(x);
    // RowOf also gives 0 for a position before the grid, so the test for row 0 refuses those too.
    if (row >= end || row == 0) {
      candidates_.Clear();
      return;
    }
    const uint16_t start = uint16_t(row);
    // The shared pointer keeps the neighbour's model alive while the walk reads it through a bare
    // pointer.
    SharedPtr<HallFitModel> neighbourModel = neighbour ? neighbour->GetFitModel() : SharedPtr<HallFitModel>{};
    const ValueVector neighbourValues = CorrectedValuesOf(neighbour);
    // A neighbour with too few values is treated as having none, and the own fit decides alone.
    const double* theirs = neighbourValues.count >= kFitValues ? neighbourValues.values : nullptr;
    const FitProbe& candidate = *probe;
    const auto scoreOf = [&](uint32_t i) { return BlendedFitScore(i, candidate, neighbourModel.Get(), theirs); };
    const double startPosition = model->PositionOfRow(start);
    candidates_.StartAt({startPosition, scoreOf(start)});
    WalkFrom(candidates_, start, end, startPosition, double(model->RowStep()), kWalkLimit, scoreOf);
  }
}

// Works as FindPositionWithNeighbour does, but without a score floor: an interior peak is enough.
// The reading behind the probe is both the start of the search and the place of its result.
template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::FindFitPositionWithNeighbour(FitProbe* probe, HallEvaluationSetup* neighbour) {
  if constexpr (!kTraits.fortyFiveCoils) {
    return false;
  } else {
    if (!probe || !probe->reading) return false;
    const uint32_t state = state_;
    if (Standing(state)) return true;
    if (!Searched(state)) return false;
    SpinLockScope scope(lock_);
    SearchFitPeak(probe, neighbour);
    if (!candidates_.HasInteriorPeak()) return false;
    const Candidate vertex = candidates_.ParabolaVertex();
    *probe->reading = {vertex.position, vertex.score};
    return true;
  }
}

template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::FindFitPosition(FitProbe* probe) {
  return FindFitPositionWithNeighbour(probe, nullptr);
}

// --- the hand-over -------------------------------------------------------------------------------

template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::OwnLookup(MoverPositionState* state) {
  if constexpr (kTraits.fortyFiveCoils) {
    // The probe points into the state, so the search starts at currentHandOver and writes back to
    // it. The shift is 0.0 because no neighbour takes part.
    FitProbe probe = FitProbe::FromMover(*state, &state->currentHandOver, 0.0);
    return FindFitPosition(&probe);
  } else {
    return FindPosition(&state->currentHandOver);
  }
}

// An evaluation in state 1 has no table yet and the identity step has not
// bound it: the lookups find nothing and leave it in state 1, so that its
// binding still comes.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::HandOverMover(IMotorModule* module, MoverPositionState* state,
                                                   TrackTopologyInterface* topology) {
  if (!module || !state) return;
  TrackTopologyInterface* view = topology;
  const auto pairSearch = kTraits.fortyFiveCoils ? &PairFitPosition : &PairPosition;
  const uint32_t index = state->currentModuleIndex;
  // Copied before any lookup, since a lookup overwrites currentHandOver and HandInMover must get
  // the position the mover came with.
  const double p = state->currentHandOver.position;
  uint32_t code = kHandOverOnModule;
  bool found = false;
  if (p < LowerHandOverPosition(module)) {
    code = kHandOverBelow;
    const Neighbour previous = PreviousNeighbour(view, index);
    if (!previous.module) {
      found = OwnLookup(state);
    } else {
      state->neighbourModuleIndex = previous.index;
      // Only a neighbour of the same kind can join the search. With any other, lower stays null:
      // this module searches alone and the mover is handed in to the neighbour.
      HallEvaluationSetup* lower = EvaluationKindOf(previous.module) == kKind
                                       ? HallEvaluationOf(previous.module->GetEvaluation())
                                       : nullptr;
      if (lower) {
        // The lower evaluation comes first because it runs the search under its lock; here this
        // evaluation is the upper one.
        found = pairSearch(module, lower, this, state, view, previous.index, index);
      } else {
        found = OwnLookup(state);
        // Converted to the previous module's coordinates: with an extent of 250, -5 here is 245
        // there.
        previous.module->HandInMover(p + HallExtent(previous.module), state);
      }
    }
  } else if (p > UpperHandOverPosition(module)) {
    code = kHandOverAbove;
    const Neighbour next = NextNeighbour(view, index);
    if (!next.module) {
      found = OwnLookup(state);
    } else {
      state->neighbourModuleIndex = next.index;
      HallEvaluationSetup* upper =
          EvaluationKindOf(next.module) == kKind ? HallEvaluationOf(next.module->GetEvaluation()) : nullptr;
      if (upper) {
        found = pairSearch(module, this, upper, state, view, index, next.index);
      } else {
        found = OwnLookup(state);
        // The next module begins where this one ends, so it is this module's extent that is taken
        // off: with 250, 255 becomes 5.
        next.module->HandInMover(p - HallExtent(module), state);
      }
    }
  } else {
    found = OwnLookup(state);
  }
  state->moduleValueA = state->currentHandOver.score;
  state->moduleSideCount = code;
  // A failed lookup clears valid, but a successful one does not set it, so a state that came in
  // invalid stays so.
  if (!found) state->valid = 0;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::EvaluateMoverPosition(IMotorModule*, MoverPositionState* state) {
  if (!state) return;
  bool found = false;
  if constexpr (kTraits.fortyFiveCoils) {
    FitProbe probe = FitProbe::FromMover(*state, &state->neighbourHandOver, 0.0);
    found = FindFitPosition(&probe);
  } else {
    found = FindPosition(&state->neighbourHandOver);
  }
  // A standing evaluation counts as found too: the reading stays as it was and the hand-over
  // becomes pending.
  if (found) {
    state->handOverPending = 1;
  } else {
    state->neighbourHandOver = {0.0, 0.0};
  }
}

// --- two hall modules ----------------------------------------------------------------------------

namespace {

// The search of a pair in the lower module's coordinates: overlap is
// where the upper module's begin.
template <typename Lookup>
bool PairSearch(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology,
                uint32_t lowerIndex, Lookup lookup) {
  PositionReading& own = state->currentHandOver;
  // The half of the module that holds the mover tells which end it is at. With lengths and extents
  // of 250, a mover at -3 is searched at 247 on the lower module; a result of 247.5 is stored as
  // -2.5 here and 247.5 for the neighbour.
  if (module->GetLength() * 0.5 > own.position) {
    // The module is the upper one and the mover near its start.
    IMotorModule* lowerModule = topology ? topology->ModuleAt(lowerIndex) : nullptr;
    if (!lowerModule) return false;
    const double overlap = HallExtent(lowerModule);
    PositionReading pair{own.position + overlap, 0.0};
    const bool found = lookup(&pair, overlap);
    own = {pair.position - overlap, pair.score};
    state->neighbourHandOver = pair;
    return found;
  }
  // Here the module is the lower one, so its own coordinates already fit the search and only the
  // neighbour's reading is converted: 253 becomes 3.
  const double overlap = HallExtent(module);
  const bool found = lookup(&own, overlap);
  state->neighbourHandOver = {own.position - overlap, own.score};
  return found;
}

}  // namespace

// upper may be null, and the search then uses the lower table alone. lower may not, as its lock
// and candidate list are used.
bool PairPosition(IMotorModule* module, HallEvaluationSetup* lower, HallEvaluationSetup* upper,
                  MoverPositionState* state, TrackTopologyInterface* topology, uint32_t lowerIndex, uint32_t) {
  if (!module || !lower || !state) return false;
  return PairSearch(module, state, topology, lowerIndex, [&](PositionReading* pair, double overlap) {
    return lower->FindPositionWithNeighbour(pair, overlap, upper);
  });
}

bool PairFitPosition(IMotorModule* module, HallEvaluationSetup* lower, HallEvaluationSetup* upper,
                     MoverPositionState* state, TrackTopologyInterface* topology, uint32_t lowerIndex, uint32_t) {
  if (!module || !lower || !state) return false;
  return PairSearch(module, state, topology, lowerIndex, [&](PositionReading* pair, double overlap) {
    // Built inside the lookup because only PairSearch knows the pair and the overlap. The overlap
    // becomes the probe's shift, which leads to the upper module's rows.
    FitProbe probe = FitProbe::FromMover(*state, pair, overlap);
    return lower->FindFitPositionWithNeighbour(&probe, upper);
  });
}

// The members defined here, for every hall type.
#define QB_HALL_HANDOVER_MEMBERS(Code)                                                                            \
  template void HallSensorEvaluation<Code>::HandOverMover(IMotorModule*, MoverPositionState*, TrackTopologyInterface*);   \
  template void HallSensorEvaluation<Code>::EvaluateMoverPosition(IMotorModule*, MoverPositionState*);           \
  template bool HallSensorEvaluation<Code>::FindPosition(PositionReading*);                                      \
  template bool HallSensorEvaluation<Code>::FindPositionWithNeighbour(PositionReading*, double,                  \
                                                                      HallEvaluationSetup*);                     \
  template bool HallSensorEvaluation<Code>::FindFitPosition(FitProbe*);                                          \
  template bool HallSensorEvaluation<Code>::FindFitPositionWithNeighbour(FitProbe*, HallEvaluationSetup*);       \
  template double HallSensorEvaluation<Code>::BlendedScore(uint32_t, int64_t, const CurrentTable*,               \
                                                           const ValueVector&) const;                            \
  template double HallSensorEvaluation<Code>::BlendedFitScore(uint32_t, const FitProbe&, const HallFitModel*,    \
                                                              const double*) const;                         \
  template void HallSensorEvaluation<Code>::SearchPeak(double, double, HallEvaluationSetup*);                    \
  template void HallSensorEvaluation<Code>::SearchFitPeak(FitProbe*, HallEvaluationSetup*);                      \
  template bool HallSensorEvaluation<Code>::OwnLookup(MoverPositionState*);
// The template bodies are in this source file, so other sources can link only to the types
// instantiated here; a new type code needs its own line.
QB_HALL_HANDOVER_MEMBERS(257)
QB_HALL_HANDOVER_MEMBERS(258)
QB_HALL_HANDOVER_MEMBERS(259)
QB_HALL_HANDOVER_MEMBERS(260)
QB_HALL_HANDOVER_MEMBERS(513)
QB_HALL_HANDOVER_MEMBERS(514)
#undef QB_HALL_HANDOVER_MEMBERS

}  // namespace QbIoKyr
