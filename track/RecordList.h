// Reads of parameters that answer a vector of fixed-size records whole.
#pragma once

#include <cstdint>

#include "framework/object/ObjectParameters.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

// All records as they lie in memory; an empty vector answers size 0. A
// buffer too small: the size needed and QB_DEV_SIZE.
template <typename Record>
QbResult ReadRecords(const SdkVector<Record>& records, uint32_t& size, void* data) {
  if (records.Empty()) {
    size = 0;
    return QB_OK;
  }
  return ReadParameterValue(records.Data(), static_cast<uint32_t>(records.Size() * sizeof(Record)), size, data);
}

}  // namespace QbIoKyr
