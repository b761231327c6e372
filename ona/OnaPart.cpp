#include "ona/OnaPart.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

OnaPart::OnaPart() : ObjectBase(CLSID_OnaPart) {}

OnaPart::~OnaPart() = default;

void OnaPart::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
