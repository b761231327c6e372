#include "core/KyrIoDriver.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

KyrIoDriver::KyrIoDriver() : ObjectBase(CLSID_KyrIoDriver) {
  SharedValueTable::Ensure(10);
  sharedValues_ = SharedValueTable::Get();
}

KyrIoDriver::~KyrIoDriver() { SharedValueTable::Reset(sharedValues_); }

void KyrIoDriver::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr
