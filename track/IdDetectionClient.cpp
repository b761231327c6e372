#include "track/IdDetectionClient.h"

#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

SharedPtr<MoverCompanion> IdDetectionClient::Create(MoverInterface* mover, MoverIdDetectionInterface* detection) {
  try {
    return MakeShared<IdDetectionClient>(mover, detection);
  } catch (const RuntimeException&) {
    return {};
  }
}

void IdDetectionClient::Step() {}

}  // namespace QbIoKyr
