#include "track/Part.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

Part::Part() : ObjectBase(CLSID_Part) {}

Part::~Part() = default;

void Part::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

void Part::AddStateSource(StateCounter8* record) {
  if (record) stateSources_.PushBack(record);
}

}  // namespace QbIoKyr::Core
