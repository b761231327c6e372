/*
 * Supplies the shared behaviour of a component object: reference count, identity, version
 * parameters and default state transitions. State changes and the OP lock go to the inherited Run
 * functions, which mostly receive the object itself. The transition hooks just answer QB_OK,
 * except the two between INIT and PREOP, which run the inherited defaults. The count starts at 0,
 * so the first holder must call AddRef before any Release.
 */
#include "framework/object/ObjectBase.h"

#include "framework/text/Format.h"

namespace QbIoKyr {

ObjectBase::ObjectBase(const QbGuid& classId, uint32_t major, uint32_t minor, uint32_t build,
                       uint32_t revision)
    : version_{major, minor, build, revision}, classId_(classId) {
  FormatBounded(versionText_, sizeof versionText_, "%i.%i.%i.%i", major, minor, build, revision);
}

uint32_t ObjectBase::AddRef() { return refCount_.fetch_add(1) + 1; }

bool ObjectBase::TryAddRef() {
  uint32_t count = refCount_.load();
  // A failed exchange reloads count with the current value, so 0 is tested again before each
  // attempt. A plain increment could revive an object that Release is already destroying.
  while (count != 0) {
    if (refCount_.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

uint32_t ObjectBase::Release() {
  // Deciding on the result of this single atomic step lets just one caller see 0. After Destroy
  // the members may be gone, so the local count is returned.
  uint32_t count = refCount_.fetch_sub(1) - 1;
  if (count == 0) Destroy(1);
  return count;
}

QbResult ObjectBase::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The cast fixes which base address is handed out, so the caller's pointer has the
  // IComponentObject layout.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  return QB_DEV_NOIFACE;
}

QbResult ObjectBase::GetClassId(QbGuid* out) {
  if (!out) return QB_E_POINTER;
  *out = classId_;
  return QB_OK;
}

QbResult ObjectBase::SetObjState(uint32_t state, IObjectServer* server, const void* initList) {
  return RunSetObjState(*this, state, server, initList);
}

// Every class answers the two version parameters, also one without
// parameters of its own: a child's version check reads them of its parent.
QbResult ObjectBase::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  return GetVersionPara(pid, size, data);
}
QbResult ObjectBase::SetObjPara(uint32_t, uint32_t, const void*, uint32_t) { return QB_DEV_UNKNOWNPARA; }

// The const and non-const forms are separate virtual slots: a class that changes one answer must
// override both to keep them equal.
QbGuid ObjectBase::ClassId() const { return classId_; }
QbGuid ObjectBase::ClassId() { return classId_; }
uint32_t ObjectBase::ObjectId() const { return objectId_; }
uint32_t ObjectBase::ObjectId() { return objectId_; }
const char* ObjectBase::GetNamePointer() const { return objectName_.Text(); }
const char* ObjectBase::GetNamePointer() { return objectName_.Text(); }

QbResult ObjectBase::TryLockOp() { return RunTryLockOp(); }
QbResult ObjectBase::UnlockOp() { return RunUnlockOp(*this); }
QbResult ObjectBase::LockOp() { return RunLockOp(*this); }
QbResult ObjectBase::OnLeaveOpLocked(uint32_t, IObjectServer*, const void*) { return QB_OK; }

QbResult ObjectBase::SetObjStateIP(IObjectServer* server, const void* initList) {
  return RunDefaultInitToPreop(*this, server, initList);
}
QbResult ObjectBase::SetObjStatePS(const void*) { return QB_OK; }
QbResult ObjectBase::SetObjStateSO() { return QB_OK; }
QbResult ObjectBase::SetObjStateOS() { return QB_OK; }
QbResult ObjectBase::SetObjStateSP() { return QB_OK; }
QbResult ObjectBase::SetObjStatePI() { return RunDefaultPreopToInit(); }

QbResult ObjectBase::GetVersionPara(uint32_t pid, uint32_t& size, void* data) const {
  if (pid == kPidVersionText) return ReadParameterText(versionText_, sizeof versionText_, size, data);
  if (pid == kPidVersion) return ReadParameterValue(version_, size, data);
  return QB_DEV_UNKNOWNPARA;
}

QbResult ObjectBase::GetVersionParaPtr(uint32_t pid, uint32_t& size, void** out) {
  // Hands out the member's own storage: the pointer is valid only while the object lives, and a
  // write through it changes what GetVersionPara reads afterwards.
  if (pid == kPidVersionText) return ParameterStoragePointer(versionText_, sizeof versionText_, size, out);
  if (pid == kPidVersion) return ParameterStoragePointer(&version_, sizeof version_, size, out);
  return QB_DEV_UNKNOWNPARA;
}

}  // namespace QbIoKyr
