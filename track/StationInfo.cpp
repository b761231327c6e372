#include "track/StationInfo.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

StationInfo::StationInfo() : ObjectBase(CLSID_StationInfo) {}

StationInfo::~StationInfo() = default;

void StationInfo::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
