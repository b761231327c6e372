/*
 * Holds a peer's parameters and the data area links of its streams. SetObjPara handles the fixed
 * parameter ids first and looks up any other id among the streams, whose link it checks and
 * stores. The INIT->PREOP transition then traces each stream's link, so links meant to appear
 * there must be written before it.
 */
#include "ona/Peer.h"

#include <cstring>

#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "ona/LypObjectSupport.h"

namespace QbIoKyr::Core::QbCom {

namespace {

inline constexpr uint32_t kPidPeerContextValue = 0x03002090;
inline constexpr uint32_t kPidPeerTaskObjectId = 0x03002060;
inline constexpr uint32_t kPidPeerIgnored = 0x03080310;

}  // namespace

Peer::Peer() : ObjectBase(CLSID_Peer) {}

Peer::~Peer() = default;

void Peer::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult Peer::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // Other ids are refused here directly, without asking ObjectBase.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IPeer) return AnswerInterface(static_cast<IPeer*>(this), out);
  return QB_DEV_NOIFACE;
}

// The untyped pointer is the address of the Peer itself, not of one of its interfaces, so it must
// be cast back to Peer.
QbResult Peer::GetObject(void** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult Peer::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidPeerContextValue: return ReadParameterValue(contextValue_, size, data);
    case kPidPeerTaskObjectId: return ReadParameterValue(taskObjectId_, size, data);
    case 0x03080311: return ReadParameterValue(value311_, size, data);
    case 0x03080313: return ReadParameterValue(value313_, size, data);
    case 0x03080312: return ReadParameterValue(value312_, size, data);
    case 0x03080314: return ReadParameterValue(value314_, size, data);
    // The version ids and the links among them.
    default: return QB_OK;
  }
}

// The first stream with the id wins; null when there is none.
StreamVariable* Peer::FindStream(uint32_t pid) {
  for (StreamVariable* stream : streams_)
    if (stream->pid == pid) return stream;
  return nullptr;
}

QbResult Peer::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidPeerContextValue:
      if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(contextValue_, size, data);
    case kPidPeerTaskObjectId:
      if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(taskObjectId_, size, data);
    // Accepted in any state and with any size or data, and nothing is stored.
    case kPidPeerIgnored:
      return QB_OK;
    default:
      break;
  }
  StreamVariable* stream = FindStream(pid);
  if (!stream) return QB_DEV_UNKNOWNPARA;
  if (size != sizeof(DataAreaLink)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  DataAreaLink link{};
  // Copied into a local first, so the source needs no alignment and a refused link leaves the
  // stream's old one untouched.
  std::memcpy(&link, data, sizeof link);
  if (stream->kind == StreamVariable::Kind::Value) {
    // An unset value link names a two-byte value.
    if (link.objectId == 0 && link.area == 0 && link.offset == 0 && link.size == 0) link.size = 2;
    // An all-zero link has just become size 2 and passes. A link with offset 4 and size 0 is not
    // all zero, keeps its size and is refused.
    if (link.size != 2) return QB_DEV_INVALIDVALUE;
  } else if (link.objectId == 0) {
    // Streams of any other kind must name an object; their size is not restricted here.
    return QB_DEV_INVALIDOID;
  }
  stream->link = link;
  return QB_OK;
}

QbResult Peer::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  if (QbFailed(r)) return r;
  // The trace is informational only: without a server it is skipped and the transition still
  // succeeds.
  if (IObjectServer* held = ObjectServer()) {
    for (const StreamVariable* stream : streams_)
      held->Trace(kLypTraceLevel, "%s: %s - 0x%8X.%u.%u.%u", GetNamePointer(), stream->name, stream->link.objectId,
                  stream->link.area, stream->link.offset, stream->link.size);
  }
  return QB_OK;
}

}  // namespace QbIoKyr::Core::QbCom
