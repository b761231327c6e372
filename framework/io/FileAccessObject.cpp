/*
 * Ties the lifetime of one runtime file object to the owner's state transitions. SetObjStatePS
 * creates and configures it, the moves to OP and back go through MoveFileObject, and the way down
 * ends in ReleaseFileObject, which drops the job and the reference. The transitions share
 * asyncService_ with the inherited job steps: it is set only once the file object has accepted
 * SAFEOP, and those steps do nothing while it is null.
 */
#include "framework/io/FileAccessObject.h"

#include "framework/object/InitParameterList.h"

namespace QbIoKyr {

namespace {

// The pointer answered carries its own reference, which the caller must release; null stands for a
// null object or one without the interface.
IComponentObject* ComponentOf(IBaseInterface* object) {
  void* out = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IComponentObject, &out))) return nullptr;
  return static_cast<IComponentObject*>(out);
}

}  // namespace

FileAccessObject::~FileAccessObject() {
  if (asyncService_) {
    MoveFileObject(QB_STATE_INIT, nullptr);
    ReleaseFileObject();
  }
}

uint32_t FileAccessObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t FileAccessObject::Release() {
  // Held in place by its owner: the last reference frees nothing.
  return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

QbResult FileAccessObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  return QB_E_NOINTERFACE;
}

// The owner's destructor runs this object's destructor; destroying it here
// as well would run it twice.
void FileAccessObject::Destroy(uint32_t) {}

QbResult FileAccessObject::MoveFileObject(uint32_t state, const void* initList) {
  if (!asyncService_) return QB_OK;
  IComponentObject* component = ComponentOf(asyncService_);
  if (!component) return QB_E_NOINTERFACE;
  const QbResult result = component->SetObjState(state, ObjectServer(), initList);
  component->Release();
  return result;
}

void FileAccessObject::ReleaseFileObject() {
  if (asyncService_) {
    // The job is ended before the reference goes, so no handle or pending flag outlives the file
    // object it came from.
    AbandonJob();
    asyncService_->Release();
  }
  asyncService_ = nullptr;
}

QbResult FileAccessObject::SetObjStatePS(const void* initList) {
  // Only ids that may be ignored pass; a failing entry is traced and the
  // rest of the list skipped, but the transition goes on.
  ApplyInitParameterList(*this, initList, ObjectServer(), objectName_.Text(), objectId_);

  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  // A repeated transition would otherwise overwrite asyncService_ and lose the old object's
  // reference.
  if (asyncService_) {
    MoveFileObject(QB_STATE_INIT, nullptr);
    ReleaseFileObject();
  }
  void* created = nullptr;
  QbResult result = server->CreateServiceObject(CLSID_AsyncFileObject, IID_IAsyncFileService, &created);
  if (QbFailed(result)) return result;
  if (!created) return QB_E_NOINTERFACE;
  auto* service = static_cast<IAsyncFileService*>(created);
  IComponentObject* component = ComponentOf(service);
  if (!component) {
    service->Release();
    return QB_E_NOINTERFACE;
  }
  uint32_t id = 0;
  component->GetObjectId(&id);
  const uint32_t settingA = settingA_, settingB = settingB_;
  component->SetObjPara(QB_ASYNCFILE_PID_CONTEXT_TASK, 4, &contextTaskId_, 0);
  component->SetObjPara(QB_ASYNCFILE_PID_SETTING_A, 4, &settingA, 0);
  component->SetObjPara(QB_ASYNCFILE_PID_SETTING_B, 4, &settingB, 0);
  result = component->SetObjState(QB_STATE_SAFEOP, server, initList);
  // Two references are held here, one from creation and one from the query, and both go back.
  // asyncService_ stays null, so SetObjStateSO then refuses OP.
  if (QbFailed(result)) {
    component->SetObjState(QB_STATE_INIT, server, nullptr);
    component->Release();
    service->Release();
    return result;
  }
  component->Release();
  asyncService_ = service;
  fileObjectId_ = id;
  return result;
}

QbResult FileAccessObject::SetObjStateSO() {
  // MoveFileObject answers QB_OK without a file object, so OP has to be refused here.
  if (!asyncService_) return QB_DEV_ERROR;
  return MoveFileObject(QB_STATE_OP, nullptr);
}

QbResult FileAccessObject::SetObjStateOS() { return MoveFileObject(QB_STATE_SAFEOP, nullptr); }

QbResult FileAccessObject::SetObjStateSP() {
  // The reference is given up even when the move fails; the caller still gets that result.
  const QbResult result = MoveFileObject(QB_STATE_PREOP, nullptr);
  ReleaseFileObject();
  return result;
}

QbResult FileAccessObject::SetObjStatePI() {
  if (asyncService_) {
    MoveFileObject(QB_STATE_INIT, nullptr);
    ReleaseFileObject();
  }
  return RunDefaultPreopToInit();
}

}  // namespace QbIoKyr
