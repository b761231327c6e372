// The optional check of the modules' inputs before a scan: after a settling
// time of enableCount cycles the modules evaluate their input channels for
// duration cycles, and then report what their channel monitors saw.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class ObjectLogger;
struct IMotorModule;

struct InputsCheck {
  uint32_t enableCount = 8000;
  uint32_t duration = 1000;
  uint8_t running = 0;
  uint8_t done = 0;
  uint8_t failed = 0;
  uint32_t count = 0;
  SdkVector<IMotorModule*> modules;

  // The list is reserved at start-up; copying the collected modules into it
  // never grows it beyond that.
  void Start(const SdkVector<IMotorModule*>& collected);
  void Tick();
  // True when every module's monitors had nothing to report.
  bool Evaluate(ObjectLogger* logger);
};

}  // namespace QbIoKyr
