/*
 * Picks the compiled-in curve for a module type together with a revision and mover kind or a
 * magnet plate type, and the limits for a mover kind. Each choice is a linear scan of a constant
 * row table. The curve selectors pass the matching row's table id to MakeTableCurve, which makes a
 * new curve over the samples, and answer an empty handle when no row matches. No two rows of a
 * table match the same input, so their order does not affect the result.
 */
#include "signals/CompiledCurves.h"

#include "signals/CurveTableSpecs.h"

namespace QbIoKyr {

namespace {

using T = CurveTableId;

// Revision keys up to 17 and from 18 on select different curves.
enum class KeyRange : uint8_t { UpTo17, From18 };

// Compared with the upper 16 bits of the revision: 0x0011FFFF has key 17, 0x00120000 has key 18.
constexpr uint32_t kFirstKeyOfNewRevisions = 18;

struct CorrectionRow {
  uint32_t kinds[2];  // 0 in both: every kind not claimed by a row with kinds
  // Two alternatives, not a range: {6, 9} means type 6 or type 9, and a single type is written
  // twice.
  uint32_t types[2];
  KeyRange keys;
  CurveTableId table;
};

// Kinds 1, 2 and 3 have their own rows; any other kind shares the rest.
constexpr CorrectionRow kCorrectionRows[] = {
    {{1, 3}, {4, 4}, KeyRange::UpTo17, T::CorrectionType4Kind1Or3Rev17},
    {{1, 3}, {5, 5}, KeyRange::UpTo17, T::CorrectionType5Kind1Or3Rev17},
    {{2, 2}, {4, 4}, KeyRange::From18, T::CorrectionType4Kind2Rev18},
    {{2, 2}, {5, 5}, KeyRange::From18, T::CorrectionType5Kind2Rev18},
    {{0, 0}, {2, 3}, KeyRange::UpTo17, T::CorrectionType2Or3Rev17},
    {{0, 0}, {2, 3}, KeyRange::From18, T::CorrectionType2Or3Rev18},
    {{0, 0}, {6, 9}, KeyRange::From18, T::CorrectionType6Or9Rev18},
    {{0, 0}, {7, 10}, KeyRange::From18, T::CorrectionType7Or10Rev18},
};

struct ModuleCurveRow {
  uint32_t plateType;
  // Spare slots repeat a real type because Contains compares every slot; a 0 there would make the
  // row match module type 0.
  uint32_t types[3];  // repeated where a row has fewer
  CurveTableId table;
};

constexpr ModuleCurveRow kModuleCurveRows[] = {
    {0, {2, 3, 14}, T::ModuleMover0Type2Or3Or14},
    {0, {8, 11, 11}, T::ModuleMover0Type8Or11},
    {0, {4, 4, 4}, T::ModuleMover0Type4},
    {0, {5, 5, 5}, T::ModuleMover0Type5},
    {2, {2, 3, 14}, T::ModuleMover2Type2Or3Or14},
    {2, {4, 4, 4}, T::ModuleMover2Type4},
    {2, {5, 5, 5}, T::ModuleMover2Type5},
    {6263, {2, 3, 14}, T::ModuleMover6263Type2Or3Or14},
    {6265, {2, 3, 14}, T::ModuleMover6265Type2Or3Or14},
    {6265, {4, 4, 4}, T::ModuleMover6265Type4},
    {6265, {5, 5, 5}, T::ModuleMover6265Type5},
    {8192, {257, 257, 257}, T::ModuleMover8192Type257},
    {8192, {258, 258, 258}, T::ModuleMover8192Type258},
    {8192, {259, 259, 259}, T::ModuleMover8192Type259},
};

constexpr ModuleCurveRow kFactorCurveRows[] = {
    {6265, {2, 3, 14}, T::FactorMover6265Type2Or3Or14},
    {6265, {4, 4, 4}, T::FactorMover6265Type4},
    {6265, {5, 5, 5}, T::FactorMover6265Type5},
};

template <size_t N>
bool Contains(const uint32_t (&values)[N], uint32_t value) {
  for (uint32_t v : values)
    if (v == value) return true;
  return false;
}

// Must cover the kinds named in kCorrectionRows: a kind with its own row that is left out here
// would match the shared rows as well.
bool HasOwnCorrectionRows(uint32_t moverKind) { return moverKind >= 1 && moverKind <= 3; }

bool RowTakesKind(const CorrectionRow& row, uint32_t moverKind) {
  // The first slot alone marks a shared row. Kinds 1 to 3 never fall back to one, so kind 1 with
  // module type 2 gets no correction curve.
  if (row.kinds[0] == 0) return !HasOwnCorrectionRows(moverKind);
  return Contains(row.kinds, moverKind);
}

SharedPtr<SampledCurve> MakeTableCurve(CurveTableId id, double offset) {
  const CurveTableSpec& spec = SpecOf(id);
  SharedPtr<SampledCurve> curve =
      MakeSharedSampledCurve(SamplesOf(id), spec.count, kCurveTableStep, SampledCurve::kModeLinear);
  // An offset of 2.5 moves a table that starts at 10 to 12.5; correction curves pass 0 and keep
  // the table's start.
  curve->SetOffset(spec.start + offset);
  return curve;
}

template <size_t N>
SharedPtr<SampledCurve> SelectModuleCurve(const ModuleCurveRow (&rows)[N], uint32_t moduleType,
                                          uint32_t plateType, double offset) {
  for (const ModuleCurveRow& row : rows)
    if (row.plateType == plateType && Contains(row.types, moduleType)) return MakeTableCurve(row.table, offset);
  return SharedPtr<SampledCurve>();
}

}  // namespace

SharedPtr<SampledCurve> CreateCorrectionCurve(uint32_t moduleType, uint32_t revision, uint32_t moverKind) {
  const KeyRange keys = (revision >> 16) >= kFirstKeyOfNewRevisions ? KeyRange::From18 : KeyRange::UpTo17;
  // Module type 4 shows how the conditions combine: up to key 17 it has a curve for kinds 1 and 3
  // only, from key 18 for kind 2 only.
  for (const CorrectionRow& row : kCorrectionRows)
    if (row.keys == keys && Contains(row.types, moduleType) && RowTakesKind(row, moverKind))
      return MakeTableCurve(row.table, 0.0);
  return SharedPtr<SampledCurve>();
}

SharedPtr<SampledCurve> CreateModuleCurve(uint32_t moduleType, uint32_t magnetPlateType, double offset) {
  return SelectModuleCurve(kModuleCurveRows, moduleType, magnetPlateType, offset);
}

SharedPtr<SampledCurve> CreateModuleCurveVariant6265(uint32_t moduleType, uint32_t magnetPlateType,
                                                     double offset) {
  // The factor rows list the same module types as the 6265 rows of kModuleCurveRows, so under that
  // plate type both curves exist or neither does.
  return SelectModuleCurve(kFactorCurveRows, moduleType, magnetPlateType, offset);
}

ModuleKindLimits::ModuleKindLimits(uint32_t moverKind) {
  struct Row {
    uint32_t kind;
    double window;
    double width;
  };
  static constexpr Row kRows[] = {
      {1, 50.0, 49.0}, {2, 70.0, 54.5}, {3, 50.0, 49.0}, {4, 55.0, 49.0}, {5, 70.0, 49.0}, {256, 75.0, 57.5},
  };
  for (const Row& row : kRows) {
    if (row.kind == moverKind) {
      kind = row.kind;
      window = row.window;
      tolerance = 0.0;
      width = row.width;
      return;
    }
  }
  // The default constructor ends here too, as no row has kind 0. The requested kind is not kept: 6
  // yields kind 0, with the window and width of kind 1 but a tolerance of 0.01.
  kind = 0;
  window = 50.0;
  tolerance = 0.01;
  width = 49.0;
}

}  // namespace QbIoKyr
