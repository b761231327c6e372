// The plausibility checks of a module's teaching data, which the modules'
// CheckTeachingValues (and through it SelectTeachingRange) runs after a
// teaching run and after the teaching data file was applied. Each check
// reports through the logger it is given, naming the module, and never
// changes the values; each is one pass without allocations.
#pragma once

#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "modules/ModuleTypeTable.h"

namespace QbIoKyr {

inline constexpr uint32_t kMessageTeachingAllZero = 5005;
inline constexpr uint32_t kMessageTeachingOutOfRange = 5008;
inline constexpr uint32_t kMessageTeachingAllOne = 5030;

// Encoder references: the values are 16-bit two's complement, compared as
// signed. All zero: 5005, false. Minimum and maximum within the range
// (bounds included): true; else 5008 with the bounds, false.
bool CheckTeachingValuesU16(const uint16_t* values, uint64_t count, const TeachingRange& range,
                            const char* moduleName, ObjectLogger* logger);

// As CheckTeachingValuesU16 on factors; zero means exactly 0.0. A value that
// is not a number lies in no range.
bool CheckTeachingValuesF64(const double* values, uint64_t count, const TeachingRange& range,
                            const char* moduleName, ObjectLogger* logger);

// True (a failed check, with 5030) when every value is exactly 1.0: factors
// that were never taught. An empty list is not all one.
bool CheckTeachingValuesAllOne(const double* values, uint64_t count, const char* moduleName, ObjectLogger* logger);

}  // namespace QbIoKyr
