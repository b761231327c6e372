// The data recorder's control interface.
//
// Other objects hand the recorder further sections to record, trigger a
// record file and give it the logger its file message goes to. Declaration
// order is slot order; no virtual destructor.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;

inline constexpr QbGuid IID_IDataRecorder = QbMakeGuid("{45E2A059-C4D7-494E-B511-51C43BA1E928}");

// One recorded range: bytes [start, start + size) of data area `area` of the
// runtime object `imageId`. Also the element of the recorder's section list
// parameter, so its 16-byte little-endian layout is fixed.
struct RecordSection {
  uint32_t imageId;
  uint32_t area;
  uint32_t start;
  uint32_t size;
};
static_assert(sizeof(RecordSection) == 16);

struct IDataRecorder : IBaseInterface {
  virtual QbResult AddSection(RecordSection section) = 0;  // 3
  virtual QbResult Reserved4() = 0;                        // 4: answers 0
  virtual QbResult Trigger() = 0;                          // 5
  virtual QbResult SetLogger(ObjectLogger* logger) = 0;    // 6
};

}  // namespace QbIoKyr
