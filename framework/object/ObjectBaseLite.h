// ObjectBaseLite: the reduced base of internal component objects that the
// runtime never creates by class id. It keeps the identity, state and OP lock
// of ObjectBase (same state machine) but no class id, version or reference
// count: the class built on it supplies AddRef, QueryInterface, Release,
// Destroy and ClassId (a constant), and keeps its own count.
//
// Twenty-eight operations: IComponentObject's fifteen, then thirteen in one
// of two orders, each accessor once:
//   LiteOrder::ClassIdFirst  ClassId, ObjectId, GetNamePointer, OnLeaveOpLocked,
//                            TryLockOp, UnlockOp, LockOp, IP, PS, SO, OS, SP, PI
//   LiteOrder::ClassIdLast   ObjectId, GetNamePointer, OnLeaveOpLocked, TryLockOp,
//                            UnlockOp, LockOp, IP, PS, SO, OS, SP, PI, ClassId
// The file access object stands on the first, the data-area provider on the
// second.
#pragma once

#include "framework/object/ComponentObjectCore.h"
#include "framework/object/ObjectParameters.h"

namespace QbIoKyr {

// The IComponentObject operations both orders share.
class ObjectBaseLiteCommon : public ComponentObjectCore {
 public:
  // Rules of a class without parameters: selector, then unknown (a write to
  // an id that may be ignored answers 1).
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

 protected:
  ObjectBaseLiteCommon() = default;
  ~ObjectBaseLiteCommon() = default;
};

enum class LiteOrder { ClassIdFirst, ClassIdLast };

template <LiteOrder Order>
class ObjectBaseLite;

template <>
class ObjectBaseLite<LiteOrder::ClassIdFirst> : public ObjectBaseLiteCommon {
 public:
  QbResult GetClassId(QbGuid* out) override {
    if (!out) return QB_E_POINTER;
    *out = ClassId();
    return QB_OK;
  }
  QbResult SetObjState(uint32_t state, IObjectServer* server, const void* initList) override {
    return RunSetObjState(*this, state, server, initList);
  }

  virtual QbGuid ClassId() const = 0;                                               // 15
  virtual uint32_t ObjectId() const { return objectId_; }                          // 16
  virtual const char* GetNamePointer() const { return objectName_.Text(); }        // 17
  virtual QbResult OnLeaveOpLocked(uint32_t, IObjectServer*, const void*) { return QB_OK; }  // 18
  virtual QbResult TryLockOp() { return RunTryLockOp(); }                          // 19
  virtual QbResult UnlockOp() { return RunUnlockOp(*this); }                       // 20
  virtual QbResult LockOp() { return RunLockOp(*this); }                           // 21
  virtual QbResult SetObjStateIP(IObjectServer* server, const void* initList) {    // 22
    return RunDefaultInitToPreop(*this, server, initList);
  }
  virtual QbResult SetObjStatePS(const void*) { return QB_OK; }                    // 23
  virtual QbResult SetObjStateSO() { return QB_OK; }                               // 24
  virtual QbResult SetObjStateOS() { return QB_OK; }                               // 25
  virtual QbResult SetObjStateSP() { return QB_OK; }                               // 26
  virtual QbResult SetObjStatePI() { return RunDefaultPreopToInit(); }             // 27

 protected:
  ObjectBaseLite() = default;
  ~ObjectBaseLite() = default;
};

template <>
class ObjectBaseLite<LiteOrder::ClassIdLast> : public ObjectBaseLiteCommon {
 public:
  QbResult GetClassId(QbGuid* out) override {
    if (!out) return QB_E_POINTER;
    *out = ClassId();
    return QB_OK;
  }
  QbResult SetObjState(uint32_t state, IObjectServer* server, const void* initList) override {
    return RunSetObjState(*this, state, server, initList);
  }

  virtual uint32_t ObjectId() const { return objectId_; }                          // 15
  virtual const char* GetNamePointer() const { return objectName_.Text(); }        // 16
  virtual QbResult OnLeaveOpLocked(uint32_t, IObjectServer*, const void*) { return QB_OK; }  // 17
  virtual QbResult TryLockOp() { return RunTryLockOp(); }                          // 18
  virtual QbResult UnlockOp() { return RunUnlockOp(*this); }                       // 19
  virtual QbResult LockOp() { return RunLockOp(*this); }                           // 20
  virtual QbResult SetObjStateIP(IObjectServer* server, const void* initList) {    // 21
    return RunDefaultInitToPreop(*this, server, initList);
  }
  virtual QbResult SetObjStatePS(const void*) { return QB_OK; }                    // 22
  virtual QbResult SetObjStateSO() { return QB_OK; }                               // 23
  virtual QbResult SetObjStateOS() { return QB_OK; }                               // 24
  virtual QbResult SetObjStateSP() { return QB_OK; }                               // 25
  virtual QbResult SetObjStatePI() { return RunDefaultPreopToInit(); }             // 26
  virtual QbGuid ClassId() const = 0;                                               // 27

 protected:
  ObjectBaseLite() = default;
  ~ObjectBaseLite() = default;
};

}  // namespace QbIoKyr
