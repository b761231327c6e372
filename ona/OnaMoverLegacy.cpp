#include "ona/OnaMoverLegacy.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

OnaMoverLegacy::OnaMoverLegacy() : ObjectBase(CLSID_OnaMoverLegacy) {}

OnaMoverLegacy::~OnaMoverLegacy() = default;

void OnaMoverLegacy::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
