/*
 * Computes the coil-current tables of five pattern variants and answers look-ups in them. A
 * variant's constructor hands its coil counts to the base constructor, which allocates the row
 * references, and then runs Build, where BuildRows fills one row per current level from a sine
 * formula. Lookup turns a set current into a row and an in-coil position into a column. The span
 * it returns points into that row, so it must not outlive the pattern's rows.
 */
#include "signals/CoilCurrentPatterns.h"

#include <cmath>
#include <numbers>

#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

// In each shape the first offset must be at most 0 and the last at least 0: the helpers below
// convert to unsigned, and a first offset of 1 would become 4294967295.
constexpr PatternVariantShape kStandardShape{-1, 2, -1.5, 1.5, 0.0};
// The phase turns the sine into a negated cosine: a coil at d = 0 gets -level here, where the
// other variants give it 0.
constexpr PatternVariantShape kType1Shape{-1, 2, -1.25, 1.25, -std::numbers::pi / 2};
constexpr PatternVariantShape k6263Shape{-4, 4, -2.5, 3.0, 0.0};
constexpr PatternVariantShape k6264Shape{-3, 3, -2.5, 2.0, 0.0};
constexpr PatternVariantShape k6265Shape{-1, 4, -1.5, 2.5, 0.0};

// Coils before and after the mover's coil: the offsets below and above 0.
constexpr uint32_t CoilsBeforeOf(const PatternVariantShape& shape) { return uint32_t(-shape.firstCoilOffset); }
constexpr uint32_t CoilsAfterOf(const PatternVariantShape& shape) { return uint32_t(shape.lastCoilOffset); }
constexpr uint32_t CellsPerColumn(const PatternVariantShape& shape) {
  return uint32_t(shape.lastCoilOffset - shape.firstCoilOffset + 1);
}

template <typename Pattern>
SharedPtr<CoilCurrentPatternInterface> Make(const CoilCurrentPatternParameters& parameters) {
  return MakeShared<Pattern>(parameters);
}

}  // namespace

PatternRow::PatternRow(uint32_t columns, uint32_t cellsPerColumn) : columns_(columns), cellsPerColumn_(cellsPerColumn) {
  cells_.Resize(uint64_t(columns) * cellsPerColumn, PatternCell{0.0, 0.0});
}

CoilCurrentPattern::CoilCurrentPattern(CoilCurrentPatternKind kind, const CoilCurrentPatternParameters& parameters,
                                       uint32_t coilsBefore, uint32_t coilsAfter, uint32_t rows, uint32_t columns)
    : kind_(kind), parameters_(parameters), coilsBefore_(coilsBefore), coilsAfter_(coilsAfter), rows_(rows),
      columns_(columns) {
  // Both ends of the range are levels, so 512 steps from -range to +range need 513 rows.
  rowArray_.Resize(uint64_t(rows) + 1, SharedPtr<PatternRow>());
}

void CoilCurrentPattern::Destroy() { rowArray_.Clear(); }

// The levels and the in-coil positions grow by repeated addition, as the
// table has always been laid out; the cells of a coil outside the window
// stay {0, 0}.
void CoilCurrentPattern::BuildRows(const PatternVariantShape& shape) {
  const uint32_t cells = CellsPerColumn(shape);
  const double period = Period();
  const double low = shape.windowLow * period;
  const double high = shape.windowHigh * period;
  // Twice the larger side, not high minus low: the window -2.5 .. 3.0 gives 6.0 periods, not 5.5.
  windowWidth_ = 2.0 * std::fmax(std::fabs(shape.windowLow), std::fabs(shape.windowHigh)) * period;

  const double levelStep = 2.0 * Range() / rows_;
  const double columnStep = kCoilPitch / columns_;
  double level = -Range();
  for (uint64_t r = 0; r < rowArray_.Size(); ++r) {
    SharedPtr<PatternRow> row = MakeShared<PatternRow>(columns_, cells);
    double inCoil = 0.0;
    for (uint32_t c = 0; c < columns_; ++c) {
      for (uint32_t j = 0; j < cells; ++j) {
        const double offset = double(shape.firstCoilOffset + int32_t(j)) * kCoilPitch;
        const double d = offset - inCoil;
        // A coil exactly on the window's edge stays at {0, 0}. One inside gets weight 1 even where
        // its current comes out as 0, so zero current does not mean disabled.
        if (d > low && d < high)
          row->SetCell(c, j, {std::sin(2.0 * std::numbers::pi * d / period + shape.phase) * level, 1.0});
      }
      inCoil += columnStep;
    }
    rowArray_[r] = std::move(row);
    level += levelStep;
  }
}

PatternCellSpan CoilCurrentPattern::Lookup(double inCoilPosition, double setCurrent) const {
  // Written so that a NaN fails each test: it must never reach the
  // conversions below.
  if (!(setCurrent >= -Range() && setCurrent <= Range())) return {};
  // With range 8 and row scale 0.0625 a row is 0.03125 A. A set current of 2.51 gives 336.32 and
  // takes row 337 (2.53125 A); -2.51 gives 175.68 and takes row 175 (-2.53125 A).
  const double level = (Range() + setCurrent) * rows_ * RowScale();
  if (!(level >= 0.0 && level < double(rowArray_.Size()))) return {};
  const uint32_t r = uint32_t(level) + (setCurrent > 0.0 ? 1u : 0u);
  // In that example +8 ends here: 512 is a valid row, but the step up makes it 513.
  if (r >= rowArray_.Size()) return {};
  if (!(inCoilPosition >= 0.0 && inCoilPosition <= kCoilPitch)) return {};
  // At the full pitch the f32 reciprocal keeps the product just below 1, which gives column 127 of
  // 128; an exact 0.06 would give column 128 and an empty answer.
  const uint32_t column = uint32_t(columns_ * inCoilPosition * kCoilPitchReciprocal);
  const PatternRow* row = rowArray_[r].Get();
  if (!row || column >= row->Columns()) return {};
  return row->CellsOf(column);
}

SharedPtr<CoilCurrentPatternInterface> CoilCurrentPattern::Create(CoilCurrentPatternKind kind,
                                                                  const CoilCurrentPatternParameters& parameters) {
  // The constructors build the whole table, so a RuntimeException raised while allocating rows
  // ends here as an empty handle. A kind without a case gives the same.
  try {
    switch (kind) {
      case CoilCurrentPatternKind::Standard: return Make<CoilCurrentPatternStandard>(parameters);
      case CoilCurrentPatternKind::Type1: return Make<CoilCurrentPatternType1>(parameters);
      case CoilCurrentPatternKind::P6263: return Make<CoilCurrentPattern6263>(parameters);
      case CoilCurrentPatternKind::P6264: return Make<CoilCurrentPattern6264>(parameters);
      case CoilCurrentPatternKind::P6265: return Make<CoilCurrentPattern6265>(parameters);
    }
  } catch (const RuntimeException&) {
  }
  return {};
}

CoilCurrentPatternStandard::CoilCurrentPatternStandard(const CoilCurrentPatternParameters& p)
    : CoilCurrentPattern(CoilCurrentPatternKind::Standard, p, CoilsBeforeOf(kStandardShape), CoilsAfterOf(kStandardShape),
                         kRows, kColumns) {
  // Called here because Build is still pure virtual in the base constructor, which has by now
  // sized the row array.
  Build();
}
void CoilCurrentPatternStandard::Build() { BuildRows(kStandardShape); }

CoilCurrentPatternType1::CoilCurrentPatternType1(const CoilCurrentPatternParameters& p)
    : CoilCurrentPattern(CoilCurrentPatternKind::Type1, p, CoilsBeforeOf(kType1Shape), CoilsAfterOf(kType1Shape), kRows,
                         kColumns) {
  Build();
}
void CoilCurrentPatternType1::Build() { BuildRows(kType1Shape); }

CoilCurrentPattern6263::CoilCurrentPattern6263(const CoilCurrentPatternParameters& p)
    : CoilCurrentPattern(CoilCurrentPatternKind::P6263, p, CoilsBeforeOf(k6263Shape), CoilsAfterOf(k6263Shape), kRows,
                         kColumns) {
  Build();
}
void CoilCurrentPattern6263::Build() { BuildRows(k6263Shape); }

CoilCurrentPattern6264::CoilCurrentPattern6264(const CoilCurrentPatternParameters& p)
    : CoilCurrentPattern(CoilCurrentPatternKind::P6264, p, CoilsBeforeOf(k6264Shape), CoilsAfterOf(k6264Shape), kRows,
                         kColumns) {
  Build();
}
void CoilCurrentPattern6264::Build() { BuildRows(k6264Shape); }

// One coil before and four after make six cells; the mover's own coil is cell 1, the index
// CoilsBefore gives.
CoilCurrentPattern6265::CoilCurrentPattern6265(const CoilCurrentPatternParameters& p)
    : CoilCurrentPattern(CoilCurrentPatternKind::P6265, p, CoilsBeforeOf(k6265Shape), CoilsAfterOf(k6265Shape), kRows,
                         kColumns) {
  Build();
}
void CoilCurrentPattern6265::Build() { BuildRows(k6265Shape); }

}  // namespace QbIoKyr
