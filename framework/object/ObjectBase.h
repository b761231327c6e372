// ObjectBase: the implementation of IComponentObject that every runtime class
// of both modules stands on. Slots 0-14 are IComponentObject's; ObjectBase
// adds slots 15-30 in this order, and a derived class puts its own operations
// behind slot 30 (DataAreaObjectBase: GetObjParaPtr 31, GetDataAreaPointer 32).
//
// No virtual destructor: it would take slots and move every operation behind
// it. The most-derived class overrides Destroy (see ObjectMemory.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/object/ComponentObjectCore.h"
#include "framework/object/ObjectParameters.h"

namespace QbIoKyr {

struct ObjectVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t revision;
};
static_assert(sizeof(ObjectVersion) == 16);

// The version of every class of both modules.
inline constexpr ObjectVersion kModuleVersion{4, 0, 98, 0};

class ObjectBase : public ComponentObjectCore {
 public:
  // --- IBaseInterface / IComponentObject -------------------------------------
  uint32_t AddRef() override;                                               // 0
  // Answers {00000001}, {00000002} and {00000012} with IComponentObject.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;          // 1
  uint32_t Release() override;                                              // 2: Destroy(1) at 0
  QbResult GetClassId(QbGuid* out) override;                                // 3
  QbResult SetObjState(uint32_t state, IObjectServer* server,
                       const void* initList) override;                      // 8
  // The version parameters 0x3080287 and 0x3080510; any other id is unknown.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;     // 10
  // No parameters to write: every id is unknown.
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;  // 11

  // --- slots 15-30; each accessor stands twice, both behave the same ---------
  virtual QbGuid ClassId() const;                                           // 15
  virtual QbGuid ClassId();                                                 // 16
  virtual uint32_t ObjectId() const;                                        // 17
  virtual uint32_t ObjectId();                                              // 18
  virtual const char* GetNamePointer() const;                               // 19
  virtual const char* GetNamePointer();                                     // 20
  // 0 when OP is held and one more hold was taken, else QB_E_FAIL.
  virtual QbResult TryLockOp();                                             // 21
  // Gives one hold back; the last one performs a deferred leave of OP.
  virtual QbResult UnlockOp();                                              // 22
  // TryLockOp, moving the object from SAFEOP to OP first when needed.
  virtual QbResult LockOp();                                                // 23
  // Called when OP is to be left while others hold it; result not used.
  virtual QbResult OnLeaveOpLocked(uint32_t target, IObjectServer* server,
                                   const void* initList);                   // 24
  virtual QbResult SetObjStateIP(IObjectServer* server, const void* initList);  // 25
  virtual QbResult SetObjStatePS(const void* initList);                     // 26
  virtual QbResult SetObjStateSO();                                         // 27
  virtual QbResult SetObjStateOS();                                         // 28
  virtual QbResult SetObjStateSP();                                         // 29
  virtual QbResult SetObjStatePI();                                         // 30

  // Adds a reference unless the count is 0: an object whose last Release is
  // destroying it (or one not handed out yet) cannot be taken. True when a
  // reference was added.
  bool TryAddRef();

  const ObjectVersion& Version() const { return version_; }
  // The field as it is: a holder of its GetObjParaPtr pointer may have
  // filled all 48 bytes. Reads go through GetObjPara, which bounds them.
  const char* VersionText() const { return versionText_; }

 protected:
  ObjectBase(const QbGuid& classId, uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
  ObjectBase(const QbGuid& classId, const ObjectVersion& version = kModuleVersion)
      : ObjectBase(classId, version.major, version.minor, version.build, version.revision) {}
  ~ObjectBase() = default;

  // The two version parameters for GetObjPara; QB_DEV_UNKNOWNPARA for any
  // other id.
  QbResult GetVersionPara(uint32_t pid, uint32_t& size, void* data) const;
  // The same for GetObjParaPtr: the 48-byte text field or the 16 bytes.
  QbResult GetVersionParaPtr(uint32_t pid, uint32_t& size, void** out);

  ObjectVersion version_;
  char versionText_[kVersionTextSize];
  std::atomic<uint32_t> refCount_{0};
  QbGuid classId_;
};

}  // namespace QbIoKyr
