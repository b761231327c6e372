#include "ona/Peer.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

Peer::Peer() : ObjectBase(CLSID_Peer) {}

Peer::~Peer() = default;

void Peer::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
