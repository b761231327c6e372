#include "framework/object/ComponentObjectCore.h"

namespace QbIoKyr {

ComponentObjectCore::~ComponentObjectCore() {
  if (objectServer_) objectServer_->Release();
}

QbResult ComponentObjectCore::GetObjectId(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = objectId_;
  return QB_OK;
}

QbResult ComponentObjectCore::GetObjectName(char* buffer, uint32_t size) {
  objectName_.CopyTo(buffer, size);
  return QB_OK;
}

QbResult ComponentObjectCore::SetObjectId(uint32_t objectId) {
  objectId_ = objectId;
  return QB_OK;
}

QbResult ComponentObjectCore::SetObjectName(const char* name) { return objectName_.Assign(name); }

QbResult ComponentObjectCore::GetObjState(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = state_.load();
  return QB_OK;
}

QbResult ComponentObjectCore::GetParentId(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = parentId_;
  return QB_OK;
}

QbResult ComponentObjectCore::SetParentId(uint32_t parentId) {
  parentId_ = parentId;
  return QB_OK;
}

QbResult ComponentObjectCore::RunTryLockOp() {
  // A hold is given only in OP. While SAFEOP->OP runs, the counter already
  // carries the entry's 1; a hold joined then could not be given back,
  // because UnlockOp outside OP changes nothing.
  if (state_.load() != QB_STATE_OP) return QB_E_FAIL;
  // Joins an existing hold and never lifts the counter from 0, not even for a
  // moment: two failing calls would otherwise let the second one "join" the
  // first one's passing 1 on an object that is leaving OP.
  uint32_t count = opLockCount_.load();
  while (count != 0) {
    if (opLockCount_.compare_exchange_weak(count, count + 1)) {
      if (state_.load() == QB_STATE_OP) return QB_OK;
      // OP was left and entered again between the check and the join.
      DropOpLock();
      return QB_E_FAIL;
    }
  }
  return QB_E_FAIL;
}

uint32_t ComponentObjectCore::DropOpLock() {
  // An unbalanced UnlockOp must not wrap the counter.
  uint32_t count = opLockCount_.load();
  while (count != 0) {
    if (opLockCount_.compare_exchange_weak(count, count - 1)) return count;
  }
  return 0;
}

QbResult ComponentObjectCore::RunDefaultPreopToInit() {
  QbResult r = Unregister();
  HoldObjectServer(nullptr);
  return r;
}

void ComponentObjectCore::HoldObjectServer(IObjectServer* server) {
  if (server == objectServer_) return;
  if (server) server->AddRef();
  IObjectServer* old = objectServer_;
  objectServer_ = server;
  if (old) old->Release();
}

QbResult ComponentObjectCore::Unregister() {
  if (registeredId_ == 0 || !objectServer_) return QB_OK;
  uint32_t id = registeredId_;
  registeredId_ = 0;
  return objectServer_->RemoveObject(id);
}

}  // namespace QbIoKyr
