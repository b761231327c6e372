#include "ona/OnaPart.h"

#include <cmath>

#include "core/KyrConfigBlock.h"
#include "framework/object/ObjectMemory.h"
#include "track/ServerTrace.h"

namespace QbIoKyr::Core::QbCom {

namespace {

constexpr uint32_t kTraceLevel = 1;

template <typename I>
void ReleaseHeld(I*& held) {
  if (held) {
    I* old = held;
    held = nullptr;
    old->Release();
  }
}

const char* NameOf(IMotorModule* module) {
  const char* name = module ? module->GetObjectName() : nullptr;
  return name ? name : "";
}

}  // namespace

OnaPart::OnaPart() : Part(CLSID_OnaPart) {}

OnaPart::~OnaPart() { ReleaseTrack(); }

void OnaPart::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

void OnaPart::ReleaseTrack() {
  ReleaseHeld(track_.conversion);
  ReleaseHeld(track_.object);
}

// --- parameters ------------------------------------------------------------------------------

QbResult OnaPart::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidOnaPartLength) return ReadParameterValue(length_, size, data);
  if (pid == kPidOnaPartMcTrack) return ReadParameterValue(track_.key, size, data);
  return Part::GetObjPara(pid, size, data, selector);
}

QbResult OnaPart::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidOnaPartLength) {
    double length = 0.0;
    QbResult r = WriteParameterValue(length, size, data);
    if (QbFailed(r)) return r;
    if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
    // A length that is not a number would place nothing.
    if (!(length >= 0.0) || !std::isfinite(length)) return QB_DEV_NODATAAREA;
    length_ = length;
    // Until the first module comes, the whole part is its start extension.
    StartExtensionField() = static_cast<float>(length);
    return QB_OK;
  }
  if (pid == kPidOnaPartMcTrack) {
    uint32_t id = 0;
    QbResult r = WriteParameterValue(id, size, data);
    if (QbFailed(r)) return r;
    if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
    track_.key = id;
    return QB_OK;
  }
  return Part::SetObjPara(pid, size, data, selector);
}

// --- transitions -----------------------------------------------------------------------------

QbResult OnaPart::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = Part::SetObjStateIP(server, initList);
  if (QbFailed(r) || track_.key == 0) return r;
  trackIdCopy_ = track_.key;
  ReleaseTrack();
  IObjectServer* own = ObjectServer();
  void* found = nullptr;
  r = own ? own->GetObjectInterface(track_.key, IID_IMcTrack, &found) : QB_E_POINTER;
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  if (QbFailed(r)) {
    // The part's own step is undone: it leaves the unit and the server.
    Part::SetObjStatePI();
    return r;
  }
  track_.conversion = static_cast<IMcTrack*>(found);
  // The same object's runtime interface, for the converter's parameter
  // reads; not having it is not an error of the part.
  found = nullptr;
  if (QbSucceeded(own->GetObjectInterface(track_.key, IID_IComponentObject, &found)) && found)
    track_.object = static_cast<IComponentObject*>(found);
  return QB_OK;
}

QbResult OnaPart::SetObjStatePI() {
  const QbResult r = Part::SetObjStatePI();
  ReleaseTrack();
  return r;
}

QbResult OnaPart::CheckParent() {
  const QbResult r = Part::CheckParent();
  if (QbFailed(r)) return r;
  ProcessingUnitAccess* access = nullptr;
  ProcessingUnitRegistration* unit = ParentRegistration();
  if (unit && QbSucceeded(unit->GetAccess(&access)) && access)
    if (KyrConfigBlock* config = access->GetConfig()) config->OnaEnabled = 1;
  return r;
}

QbResult OnaPart::AssignModuleIndices() {
  const SdkVector<IMotorModule*>& modules = Modules();
  for (uint64_t k = 0; k < modules.Size(); ++k) {
    const QbResult r = modules[k]->SetPositionIndex(static_cast<uint32_t>(k));
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

// --- modules ---------------------------------------------------------------------------------

QbResult OnaPart::AddModule(IModuleHandle* module) {
  if (!module) return QB_E_POINTER;
  // The entry's reference lasts for the call; the list keeps its own.
  const InterfaceEntry<IModuleHandle> entry(module, 0);
  return AddElement(entry);
}

QbResult OnaPart::CheckOverlap(IMotorModule* first, IMotorModule* second, double& gap) {
  gap = static_cast<double>(second->GetColumn15()) -
        (static_cast<double>(first->GetColumn15()) + first->GetLength());
  if (gap >= 0.0) return QB_OK;
  TraceFormatted(ObjectServer(), kTraceLevel, "%s: %s (0x%08X) and %s (0x%08X) are overlapping!", GetNamePointer(),
                 NameOf(second), second->GetObjectId(), NameOf(first), first->GetObjectId());
  return QB_DEV_NODATAAREA;
}

QbResult OnaPart::AddElement(const InterfaceEntry<IModuleHandle>& entry) {
  IModuleHandle* handle = entry.Interface();
  IMotorModule* m = nullptr;
  if (!handle) return QB_E_POINTER;
  QbResult r = handle->GetMotorModule(&m);
  if (QbFailed(r)) return r;
  if (!m) return QB_E_POINTER;
  SdkVector<IMotorModule*>& modules = ModuleVectorField();
  for (IMotorModule* known : modules)
    if (known == m) return QB_OK;  // registered again: listed once

  // The place: behind the last module that starts before m.
  const float start = m->GetColumn15();
  uint64_t place = 0;
  IMotorModule* before = nullptr;
  for (uint64_t k = modules.Size(); k-- > 0;) {
    if (modules[k]->GetColumn15() < start) {
      before = modules[k];
      place = k + 1;
      break;
    }
  }
  double gapBefore = 0.0;
  if (before) {
    r = CheckOverlap(before, m, gapBefore);
    if (QbFailed(r)) return r;
  }
  const bool last = place == modules.Size();
  float endExtension = EndExtension();
  double gapAfter = 0.0;
  IMotorModule* after = last ? nullptr : modules[place];
  if (last) {
    const float slack = static_cast<float>(length_) - (start + static_cast<float>(m->GetLength()));
    if (slack < 0.0f) {
      TraceFormatted(ObjectServer(), kTraceLevel, "%s: part length is to short by %f mm", GetNamePointer(),
                     static_cast<double>(-slack));
      return QB_DEV_NODATAAREA;
    }
    endExtension = slack;
  } else {
    r = CheckOverlap(m, after, gapAfter);
    if (QbFailed(r)) return r;
  }

  // Accepted: only now do the offsets and the extensions change, so that a
  // refused module leaves the part as it was.
  if (before) {
    r = m->SetColumn16(gapBefore);
    if (QbFailed(r)) return r;
  }
  if (after) {
    r = after->SetColumn16(gapAfter);
    if (QbFailed(r)) return r;
  }
  if (!before) StartExtensionField() = start;
  if (last) EndExtensionField() = endExtension;
  m->SetReportLogger(MessageLogger());
  // The list entry goes before the entry of the module that now follows m
  // (the list may hold emptied entries of removed modules).
  InterfaceList<IModuleHandle>& list = ModuleListField();
  uint64_t at = list.Size();
  for (uint64_t i = 0; after && i < list.Size(); ++i) {
    IMotorModule* listed = nullptr;
    if (list[i].Interface() && QbSucceeded(list[i].Interface()->GetMotorModule(&listed)) && listed == after) {
      at = i;
      break;
    }
  }
  list.InsertRange(list.begin() + at, &entry, &entry + 1);
  modules.InsertRange(modules.begin() + place, &m, &m + 1);
  return r;
}

}  // namespace QbIoKyr::Core::QbCom
