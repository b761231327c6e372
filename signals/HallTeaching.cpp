// The hall evaluations' teaching data: one f64 factor per taught value.
#include <cstring>

#include "framework/util/ByteStreamWriter.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleTeaching.h"

namespace QbIoKyr {

// Moves a module's taught factors in and out as one raw block of doubles. Two arrays are involved:
// the collected factors, which are exported and checked, and the decoder's factors, which scale
// the decoded values. Loading fills both, but a reset touches only the decoder's, so an export or
// check after a reset still sees the last collected set.
template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::SetTeachingData(const void* data, uint32_t size) {
  if (!data || size != GetTeachingDataSize()) return false;
  std::memcpy(teachingFactors_, data, sizeof teachingFactors_);
  // The decoder's array has room for every decoded value, so the copy is sized by the collected
  // array: type 258 copies 48 of 54 factors, 384 bytes.
  std::memcpy(decoder_.factors, teachingFactors_, sizeof teachingFactors_);
  return true;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::ExportTeachingData(ByteStreamWriter* writer) {
  if (writer) writer->WriteRaw(teachingFactors_, sizeof teachingFactors_);
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::ResetTeachingData() {
  for (uint32_t i = 0; i < kValues; ++i) decoder_.factors[i] = 1.0;
}

template <uint32_t TypeCode>
bool HallSensorEvaluation<TypeCode>::CheckTeachingValues(const TeachingRange& range, const char* moduleName,
                                                         ObjectLogger* logger) {
  if (CheckTeachingValuesAllOne(teachingFactors_, kValues, moduleName, logger)) return false;
  return CheckTeachingValuesF64(teachingFactors_, kValues, range, moduleName, logger);
}

#define QB_HALL_TEACHING_MEMBERS(code)                                                                           \
  template bool HallSensorEvaluation<code>::SetTeachingData(const void*, uint32_t);                              \
  template void HallSensorEvaluation<code>::ExportTeachingData(ByteStreamWriter*);                               \
  template void HallSensorEvaluation<code>::ResetTeachingData();                                                 \
  template bool HallSensorEvaluation<code>::CheckTeachingValues(const TeachingRange&, const char*, ObjectLogger*);

// The header declares these classes extern, so a type code without its line here would leave these
// members undefined at link time.
QB_HALL_TEACHING_MEMBERS(257)
QB_HALL_TEACHING_MEMBERS(258)
QB_HALL_TEACHING_MEMBERS(259)
QB_HALL_TEACHING_MEMBERS(260)
QB_HALL_TEACHING_MEMBERS(513)
QB_HALL_TEACHING_MEMBERS(514)

#undef QB_HALL_TEACHING_MEMBERS

}  // namespace QbIoKyr
