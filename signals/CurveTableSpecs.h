// The compiled-in curve sample tables: what each one must look like.
//
// The samples themselves are generated at build time by
// signals/tools/GenerateCurveTables.cpp from this list: every table gets
// exactly its sample count, its first and last sample, and reaches exactly
// its minimum and maximum. The selectors (CompiledCurves.h) hand the tables
// out by their id with the start given here. All tables are sampled every
// 0.1 mm.
#pragma once

#include <cstdint>

namespace QbIoKyr {

enum class CurveTableId : uint32_t {
  // Position corrections of the module's sensor values (mm).
  CorrectionType4Kind1Or3Rev17,
  CorrectionType5Kind1Or3Rev17,
  CorrectionType4Kind2Rev18,
  CorrectionType5Kind2Rev18,
  CorrectionType2Or3Rev17,
  CorrectionType2Or3Rev18,
  CorrectionType6Or9Rev18,
  CorrectionType7Or10Rev18,
  // Set-value curves of the modules by mover type (added to the set value).
  ModuleMover0Type2Or3Or14,
  ModuleMover0Type8Or11,
  ModuleMover0Type4,
  ModuleMover0Type5,
  ModuleMover2Type2Or3Or14,
  ModuleMover2Type4,
  ModuleMover2Type5,
  ModuleMover6263Type2Or3Or14,
  ModuleMover6265Type2Or3Or14,
  ModuleMover6265Type4,
  ModuleMover6265Type5,
  ModuleMover8192Type257,
  ModuleMover8192Type258,
  ModuleMover8192Type259,
  // Factor curves of mover type 6265 (the set value is multiplied by them).
  FactorMover6265Type2Or3Or14,
  FactorMover6265Type4,
  FactorMover6265Type5,
  Count
};

inline constexpr uint32_t kCurveTableCount = static_cast<uint32_t>(CurveTableId::Count);
inline constexpr double kCurveTableStep = 0.1;

struct CurveTableSpec {
  const char* name;
  int32_t count;
  double start;  // position of sample 0 before any offset
  double first;
  double last;
  double minimum;
  double maximum;
};

// In CurveTableId order.
inline constexpr CurveTableSpec kCurveTableSpecs[kCurveTableCount] = {
    {"CorrectionType4Kind1Or3Rev17", 2581, -4.0, 0.566524, 0.0, -0.357341, 0.566524},
    {"CorrectionType5Kind1Or3Rev17", 2601, -4.0, 0.0, -0.654398, -0.719303, 0.437669},
    {"CorrectionType4Kind2Rev18", 2541, -4.0, 0.0, -0.00433469, -1.60622, 0.34377},
    {"CorrectionType5Kind2Rev18", 2541, 0.0, -0.00433469, 0.0, -0.459778, 1.08034},
    {"CorrectionType2Or3Rev17", 2621, -6.0, -0.1, -0.3, -0.368034, 0.0449357},
    {"CorrectionType2Or3Rev18", 2619, -5.9, -0.0372197, 0.117242, -0.0477988, 0.121278},
    {"CorrectionType6Or9Rev18", 2621, -6.0, -0.324868, 0.2675, -0.356938, 0.2675},
    {"CorrectionType7Or10Rev18", 2621, -6.0, 0.0174544, -0.00409319, -0.034969, 0.0256623},
    {"ModuleMover0Type2Or3Or14", 3501, -50.0, -0.123704, -0.123704, -0.143288, 0.166275},
    {"ModuleMover0Type8Or11", 2701, -10.0, -0.030089, -0.037716, -0.298406, 0.33242},
    {"ModuleMover0Type4", 2701, -10.0, -0.030089, -0.140908, -0.446287, 0.412802},
    {"ModuleMover0Type5", 2701, -10.0, -0.177883, -0.037716, -0.446512, 0.467255},
    {"ModuleMover2Type2Or3Or14", 2701, -10.0, -0.182969, -0.0645109, -0.447051, 0.431912},
    {"ModuleMover2Type4", 2701, -10.0, -0.182944, 0.0029862, -0.99321, 0.995358},
    {"ModuleMover2Type5", 2701, -10.0, -0.171066, -0.0645109, -0.989238, 0.978048},
    {"ModuleMover6263Type2Or3Or14", 4501, -100.0, -0.0545552, -0.0545552, -0.0669987, 0.0993148},
    {"ModuleMover6265Type2Or3Or14", 3501, -50.0, 0.0589444, 0.0589639, -0.0963252, 0.0997719},
    {"ModuleMover6265Type4", 2601, -10.0, 0.0, 0.396189, -0.399969, 0.399969},
    {"ModuleMover6265Type5", 2601, 0.0, 0.396189, 0.0, -0.399969, 0.399969},
    {"ModuleMover8192Type257", 3501, -50.0, 0.0078886, 0.00815163, -0.472646, 0.563155},
    {"ModuleMover8192Type258", 3501, -50.0, 0.0078886, -0.217187, -0.78008, 1.04004},
    {"ModuleMover8192Type259", 3501, -50.0, 0.195774, 0.00815163, -0.833209, 0.98162},
    {"FactorMover6265Type2Or3Or14", 3501, -50.0, 0.933417, 0.933417, 0.896194, 1.10333},
    {"FactorMover6265Type4", 2501, 0.0, 0.910036, 0.818268, 0.809777, 1.19038},
    {"FactorMover6265Type5", 2501, 0.0, 0.818268, 0.910032, 0.809777, 1.19038},
};

// The generated samples, one table per id (defined in the generated source).
extern const double* const kCurveSampleTables[kCurveTableCount];

inline const CurveTableSpec& SpecOf(CurveTableId id) { return kCurveTableSpecs[static_cast<uint32_t>(id)]; }
inline const double* SamplesOf(CurveTableId id) { return kCurveSampleTables[static_cast<uint32_t>(id)]; }

}  // namespace QbIoKyr
