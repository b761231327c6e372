#include "modules/EncoderModule.h"

namespace QbIoKyr::Core::QbCom {

bool CorrectedBufferFits(const ModuleClassConstants& constants, const ModuleTypeRecord* record, int64_t count) {
  switch (constants.family) {
    case ModuleFamily::Standard:
    case ModuleFamily::Ona:
      return count == int64_t(constants.correctedCount);
    case ModuleFamily::Hall:
    case ModuleFamily::HallNuv:
      return record && count == int64_t(record->valueCapacity);
    case ModuleFamily::OnaTest:
      // Its slice of the system's array is empty: the last element lies
      // before the first.
      return count == 0;
  }
  return false;
}

}  // namespace QbIoKyr::Core::QbCom
