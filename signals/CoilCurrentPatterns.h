// The coil-current patterns: for every set-current level and every position
// of a mover within one coil pitch, the current and the enable weight of each
// coil under the mover's magnet plate. The system has one pattern, chosen by
// the configured magnet plate type; it is computed once at start-up (all
// sine values), shared by the Repository and the module position tables and
// only read afterwards, by the module passes of every processing line at
// once.
//
// Five variants differ in which coils around the mover they cover, in the
// window of the plate's field and in the phase of the sine; their six
// parameters (range, row scale, origin, period, reserved, position offset)
// come from the Repository.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

// Coil geometry of every module type.
inline constexpr double kCoilPitch = 16.666667;
// The reciprocal of the pitch as the f32 constant 0.06 it has always been
// used as (0.0599999988 once widened).
inline constexpr double kCoilPitchReciprocal = static_cast<double>(0.06f);

struct PatternCell {
  double current;  // A
  double weight;   // above 0.1 the coil is enabled
};
static_assert(sizeof(PatternCell) == 16);

// The n cells of one column of one row: one per coil of the variant, the
// coil before the mover's coil index first. An empty span has no cells.
struct PatternCellSpan {
  const PatternCell* cells = nullptr;
  uint32_t count = 0;
  bool Empty() const { return count == 0; }
};

// One set-current level: columns x n cells, column by column.
class PatternRow {
 public:
  // All cells {0, 0}; raises QB_EXC_OUTOFMEMORY when they cannot be had.
  PatternRow(uint32_t columns, uint32_t cellsPerColumn);

  uint32_t Columns() const { return columns_; }
  uint32_t CellsPerColumn() const { return cellsPerColumn_; }
  PatternCellSpan CellsOf(uint32_t column) const {
    return {&cells_[uint64_t(column) * cellsPerColumn_], cellsPerColumn_};
  }
  void SetCell(uint32_t column, uint32_t j, PatternCell cell) { cells_[uint64_t(column) * cellsPerColumn_ + j] = cell; }

 private:
  uint32_t columns_;
  uint32_t cellsPerColumn_;
  SdkVector<PatternCell> cells_;
};

// What sets one variant apart: the coils it covers (offsets from the mover's
// coil in pitches, ascending), the strict window on d = coil offset - in-coil
// position in periods, and the phase of its sine.
struct PatternVariantShape {
  int32_t firstCoilOffset;
  int32_t lastCoilOffset;
  double windowLow;   // in periods
  double windowHigh;  // in periods
  double phase;       // added to 2 pi d / period
};

class CoilCurrentPattern : public CoilCurrentPatternInterface {
 public:
  static constexpr uint32_t kRows = 512;
  static constexpr uint32_t kColumns = 128;
  static constexpr double kInitialWindowWidth = 50.0;

  CoilCurrentPatternKind GetKind() override { return kind_; }
  const CoilCurrentPatternParameters* GetParameters() override { return &parameters_; }

  // Operations in table order after the view's. Destroy releases every row
  // and the row array; Build fills all rows from the variant's shape.
  virtual void Destroy();
  virtual void Build() = 0;

  // The creator the module file installs: the pattern of that kind, built,
  // or an empty pointer when memory runs out.
  static SharedPtr<CoilCurrentPatternInterface> Create(CoilCurrentPatternKind kind,
                                                       const CoilCurrentPatternParameters& parameters);

  // The cells for an in-coil position and a set current: empty for a set
  // current outside [-range, +range) or not a number, and for a position
  // outside [0, pitch] or not a number. A positive current takes the grid
  // level at or above it, a negative one the level at or below it.
  PatternCellSpan Lookup(double inCoilPosition, double setCurrent) const;

  double Range() const { return parameters_.values[0]; }
  double RowScale() const { return parameters_.values[1]; }
  double Origin() const { return parameters_.values[2]; }
  double Period() const { return parameters_.values[3]; }
  double PositionOffset() const { return parameters_.values[5]; }
  uint32_t CoilsBefore() const { return coilsBefore_; }
  uint32_t CoilsAfter() const { return coilsAfter_; }
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  uint32_t RowCount() const { return uint32_t(rowArray_.Size()); }
  const PatternRow* Row(uint32_t r) const { return r < rowArray_.Size() ? rowArray_[r].Get() : nullptr; }
  double WindowWidth() const { return windowWidth_; }

 protected:
  // Stores the fields and rows + 1 empty row references (raises
  // QB_EXC_OUTOFMEMORY when they cannot be had).
  CoilCurrentPattern(CoilCurrentPatternKind kind, const CoilCurrentPatternParameters& parameters,
                     uint32_t coilsBefore, uint32_t coilsAfter, uint32_t rows, uint32_t columns);
  ~CoilCurrentPattern() { Destroy(); }

  void BuildRows(const PatternVariantShape& shape);

 private:
  CoilCurrentPatternKind kind_;
  CoilCurrentPatternParameters parameters_;
  uint32_t coilsBefore_;
  uint32_t coilsAfter_;
  uint32_t rows_;
  uint32_t columns_;
  SdkVector<SharedPtr<PatternRow>> rowArray_;
  double windowWidth_ = kInitialWindowWidth;
};

// Magnet plate types 0, 2 and 8192: coils -1 .. 2, |d| < 1.5 periods.
class CoilCurrentPatternStandard final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPatternStandard(const CoilCurrentPatternParameters& p);
  void Build() override;
};

// Magnet plate type 1: coils -1 .. 2, |d| < 1.25 periods, sine shifted by
// a quarter period.
class CoilCurrentPatternType1 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPatternType1(const CoilCurrentPatternParameters& p);
  void Build() override;
};

// Magnet plate type 6263: coils -4 .. 4, -2.5 < d < 3.0 periods.
class CoilCurrentPattern6263 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6263(const CoilCurrentPatternParameters& p);
  void Build() override;
};

// Magnet plate type 6264: coils -3 .. 3, -2.5 < d < 2.0 periods. Its seven
// cells go to the coils from three before the mover's coil to three after
// it, the reading that fits its seven coil offsets.
class CoilCurrentPattern6264 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6264(const CoilCurrentPatternParameters& p);
  void Build() override;
};

// Magnet plate type 6265: coils -1 .. 4, -1.5 < d < 2.5 periods.
class CoilCurrentPattern6265 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6265(const CoilCurrentPatternParameters& p);
  void Build() override;
};

}  // namespace QbIoKyr
