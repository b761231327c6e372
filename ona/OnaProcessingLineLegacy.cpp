/*
 * Supplies the class id and the legacy flag that select the legacy behaviour of
 * OnaProcessingLineCommon; all processing stays in that base.
 */
#include "ona/OnaProcessingLineLegacy.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

OnaProcessingLineLegacy::OnaProcessingLineLegacy() : OnaProcessingLineCommon(CLSID_OnaProcessingLineLegacy, true) {}

OnaProcessingLineLegacy::~OnaProcessingLineLegacy() = default;

void OnaProcessingLineLegacy::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
