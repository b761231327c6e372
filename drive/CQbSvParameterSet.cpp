/*
 * Keeps one block of drive parameters, answers its fields by parameter id and links the set to the
 * drive manager found under its parent's object id. Construction allocates and fills the block,
 * SetObjStateIP adds the set to the manager and SetObjStatePI takes it out again. The manager
 * works through the inner SetInterface, which hands out the block and can also swap it, so block_
 * may change during the object's life and may be null.
 */
#include "drive/CQbSvParameterSet.h"

#include <cstddef>

#include "drive/CQbServolinManager.h"
#include "drive/ServolinEvents.h"
#include "drive/ServolinVersion.h"
#include "framework/object/InitParameterList.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;

namespace {

struct BlockField {
  uint32_t pid;
  uint32_t offset;
  uint32_t size;
};
// Fields are reached through raw addresses, so a row's size has to match the member's type in
// ServolinParameterBlock. Row order is free, because the lookup compares ids.
constexpr BlockField kBlockFields[] = {
    {0x05100242u, offsetof(ServolinParameterBlock, Value5100242), 1},
    {0x05100240u, offsetof(ServolinParameterBlock, Key1), 4},
    {0x05100241u, offsetof(ServolinParameterBlock, Key2), 4},
    {0x05100174u, offsetof(ServolinParameterBlock, Value5100174), 8},
    {0x05100175u, offsetof(ServolinParameterBlock, Value5100175), 8},
    {0x05100176u, offsetof(ServolinParameterBlock, Value5100176), 8},
    {0x05100172u, offsetof(ServolinParameterBlock, Value5100172), 8},
    {0x05100173u, offsetof(ServolinParameterBlock, Value5100173), 8},
    {0x05100170u, offsetof(ServolinParameterBlock, Value5100170), 8},
    {0x05100171u, offsetof(ServolinParameterBlock, Value5100171), 8},
};

}  // namespace

// A constructor has no result to return, so a failed allocation just leaves block_ null;
// SetObjStateIP later refuses with QB_DEV_NOMEMORY.
CQbSvParameterSet::CQbSvParameterSet() : DataAreaObjectBase(CLSID_CQbSvParameterSet) {
  block_ = static_cast<ServolinParameterBlock*>(QbMemAllocate(sizeof(ServolinParameterBlock), nullptr, 0));
  if (block_) {
    *block_ = ServolinParameterBlock{};
    block_->Value5100174 = 13.0;
    block_->Value5100176 = 1.0;
    block_->Value5100172 = 0.03;
    block_->Value5100173 = 75.0;
    block_->Value5100170 = 0.05;
    block_->Value5100171 = 0.05;
  }
}

// A block with a nonzero ForeignMark is dropped but not freed. Clearing the pointer in both cases
// makes a second call do nothing.
void CQbSvParameterSet::FreeOwnBlock() {
  if (block_ && block_->ForeignMark == 0) QbMemFree(block_);
  block_ = nullptr;
}

CQbSvParameterSet::~CQbSvParameterSet() {
  FreeOwnBlock();
  reporter_ = nullptr;
  if (manager_) manager_->Release();
  if (instance_) instance_->Release();
}

void CQbSvParameterSet::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

QbResult CQbSvParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IServolinParameterSet) return AnswerInterface(&setInterface_, out);
  return QB_DEV_NOIFACE;
}

// Null stands for an unknown id as well as for a missing block, and *size is written only on a
// hit. Id 0x05100174, for example, yields the address of Value5100174 and size 8.
void* CQbSvParameterSet::FieldOf(uint32_t pid, uint32_t* size) const {
  if (!block_) return nullptr;
  for (const BlockField& f : kBlockFields) {
    if (f.pid != pid) continue;
    *size = f.size;
    return reinterpret_cast<uint8_t*>(block_) + f.offset;
  }
  return nullptr;
}

QbResult CQbSvParameterSet::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
  if (pid == kPidServolinVersionText) {
    data = versionText_;
    return QB_OK;
  }
  if (pid == kPidServolinVersion) return ReadParameterValue(version_, size, data);
  uint32_t fieldSize = 0;
  if (void* field = FieldOf(pid, &fieldSize)) return ReadParameterValue(field, fieldSize, size, data);
  return GetVersionPara(pid, size, data);  // the framework's version ids, which every class answers
}

// Stored as given, without a range check; the size must be the value's.
QbResult CQbSvParameterSet::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
  uint32_t fieldSize = 0;
  if (void* field = FieldOf(pid, &fieldSize)) {
    // Null data gets past this check only with size 0, which is left to WriteParameterValue to
    // judge against fieldSize.
    if (!data && size) return QB_E_POINTER;
    return WriteParameterValue(field, fieldSize, size, data);
  }
  return UnknownParameterWrite(pid);
}

QbResult CQbSvParameterSet::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (pid == kPidServolinVersionText) return ParameterStoragePointer(versionText_, sizeof versionText_, size, out);
  if (pid == kPidServolinVersion) return ParameterStoragePointer(&version_, sizeof version_, size, out);
  return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
}

// Once the base class has succeeded, each later failure has to call Unregister before returning,
// so that a refused transition does not leave the object registered.
QbResult CQbSvParameterSet::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  if (!block_) {
    Unregister();
    return QB_DEV_NOMEMORY;
  }
  // Fetched once and kept until the destructor, so going through IP again does not take a second
  // reference.
  if (!instance_) instance_ = CQbServolinManager::GetInstance(false);
  if (instance_) reporter_ = instance_->GetEventReporter(server);

  void* found = nullptr;
  r = ObjectServer()->GetObjectInterface(parentId_, IID_IServolinManager, &found);
  // Success without a pointer is turned into an error here, since the manager is used without a
  // further check below.
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  if (QbSucceeded(r)) {
    IServolinManager* manager = static_cast<IServolinManager*>(found);
    r = VerifyLinkedVersion(static_cast<IComponentObject*>(this), manager, reporter_.Get());
    if (QbSucceeded(r)) r = manager->AddParameterSet(&setInterface_);
    // The reference from GetObjectInterface passes to manager_ only when the version check and
    // AddParameterSet have both succeeded; otherwise it is given back at once and manager_ stays
    // as it was.
    if (QbSucceeded(r)) {
      manager_ = manager;
      managerObjectId_ = parentId_;
    } else {
      manager->Release();
    }
  }
  if (QbFailed(r)) {
    // Report site: kServolinReportSites, 9000.
    ReportMessage(reporter_.Get(), kEventLinkFailed, MessageKind::Error, GetNamePointer(), Hex{ObjectId()},
                  "ServolinManager");
    Unregister();
  }
  return r;
}

QbResult CQbSvParameterSet::SetObjStatePS(const void* initList) {
  return ApplyInitParameterList(*this, initList, ObjectServer(), GetNamePointer(), ObjectId());
}

QbResult CQbSvParameterSet::SetObjStatePI() {
  if (manager_) {
    // The manager was given the address of setInterface_, so it must drop the set before its
    // reference goes. Clearing manager_ keeps the destructor from releasing it a second time.
    manager_->RemoveParameterSet(&setInterface_);
    manager_->Release();
    manager_ = nullptr;
  }
  return DataAreaObjectBase::SetObjStatePI();
}

QbResult CQbSvParameterSet::SetInterface::GetKey1(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.block_ ? owner_.block_->Key1 : 0;
  return QB_OK;
}

QbResult CQbSvParameterSet::SetInterface::GetKey2(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.block_ ? owner_.block_->Key2 : 0;
  return QB_OK;
}

// The pointer is lent, not handed over: it may be null, and ReplaceBlock or the destructor can end
// its life.
QbResult CQbSvParameterSet::SetInterface::GetBlock(ServolinParameterBlock** out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.block_;
  return QB_OK;
}

QbResult CQbSvParameterSet::SetInterface::ReplaceBlock(ServolinParameterBlock* block) {
  // Passing the current block is refused because FreeOwnBlock would free the very memory about to
  // be installed.
  if (!block || block == owner_.block_) return QB_E_POINTER;
  owner_.FreeOwnBlock();
  // The new block's ForeignMark decides its ownership: with 0 this set later frees it through
  // QbMemFree.
  owner_.block_ = block;
  return QB_OK;
}
