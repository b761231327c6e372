#include "track/KyrTrack.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

KyrTrack::KyrTrack() : ObjectBase(CLSID_KyrTrack) {}

KyrTrack::~KyrTrack() = default;

void KyrTrack::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
