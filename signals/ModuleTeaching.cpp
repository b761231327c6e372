#include "signals/ModuleTeaching.h"

#include <cmath>

#include "signals/EncoderEvaluation.h"

namespace QbIoKyr {

namespace {

// Both value checks share their verdict once zeros, minimum and maximum
// are known; a list without values counts as all zero.
bool Verdict(uint64_t zeros, uint64_t count, bool comparable, double minimum, double maximum,
             const TeachingRange& range, const char* moduleName, ObjectLogger* logger) {
  if (zeros == count) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageTeachingAllZero, MessageKind::Warning, moduleName);
    return false;
  }
  if (comparable && minimum >= range.min && range.max >= maximum) return true;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageTeachingOutOfRange, MessageKind::Warning, moduleName, static_cast<float>(range.min),
                static_cast<float>(range.max));
  return false;
}

}  // namespace

bool CheckTeachingValuesU16(const uint16_t* values, uint64_t count, const TeachingRange& range,
                            const char* moduleName, ObjectLogger* logger) {
  if (!values) count = 0;
  uint64_t zeros = 0;
  int16_t minimum = INT16_MAX;
  int16_t maximum = INT16_MIN;
  for (uint64_t i = 0; i < count; ++i) {
    const auto value = static_cast<int16_t>(values[i]);
    if (value == 0) ++zeros;
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
  }
  return Verdict(zeros, count, true, minimum, maximum, range, moduleName, logger);
}

bool CheckTeachingValuesF64(const double* values, uint64_t count, const TeachingRange& range,
                            const char* moduleName, ObjectLogger* logger) {
  if (!values) count = 0;
  uint64_t zeros = 0;
  bool comparable = true;
  double minimum = HUGE_VAL;
  double maximum = -HUGE_VAL;
  for (uint64_t i = 0; i < count; ++i) {
    const double value = values[i];
    // A NaN compares false with every bound and would slip through the
    // range test unseen.
    if (std::isnan(value)) comparable = false;
    if (value == 0.0) ++zeros;
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
  }
  return Verdict(zeros, count, comparable, minimum, maximum, range, moduleName, logger);
}

bool CheckTeachingValuesAllOne(const double* values, uint64_t count, const char* moduleName, ObjectLogger* logger) {
  if (!values || count == 0) return false;
  uint64_t ones = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (values[i] > 0.0 && values[i] == 1.0) ++ones;
  }
  if (ones != count) return false;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageTeachingAllOne, MessageKind::Warning, moduleName);
  return true;
}

// The encoder evaluation's member slot: its references against the range.
bool EncoderEvaluation::CheckTeachingValues(const TeachingRange& range, const char* moduleName,
                                            ObjectLogger* logger) {
  static_assert(sizeof(int16_t) == sizeof(uint16_t));
  return CheckTeachingValuesU16(reinterpret_cast<const uint16_t*>(references_.Data()), references_.Size(), range,
                                moduleName, logger);
}

}  // namespace QbIoKyr
