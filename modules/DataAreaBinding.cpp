/*
 * Forwards the acquiring and releasing of area pointers to the registry, passing link and holder
 * through unchanged.
 */
#include "core/ProcessImageRegistry.h"
#include "modules/DataArea.h"

namespace QbIoKyr {

void* RegistryPointerSource::AcquirePointer(const AreaLink& link) { return registry_.AcquireAreaPointer(link); }

void RegistryPointerSource::ReleasePointer(const AreaLink& link, void** holder) {
  registry_.ReleaseAreaPointer(link, holder);
}

}  // namespace QbIoKyr
