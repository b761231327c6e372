#include "ona/OnaMover.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

OnaMover::OnaMover() : ObjectBase(CLSID_OnaMover) {}

OnaMover::~OnaMover() = default;

void OnaMover::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
