#include "core/KyrIoDriver.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

KyrIoDriver::KyrIoDriver() : ObjectBase(CLSID_KyrIoDriver) {}

KyrIoDriver::~KyrIoDriver() = default;

void KyrIoDriver::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr
