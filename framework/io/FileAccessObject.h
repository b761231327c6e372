// FileAccessObject: the small component object through which an owner (the
// processing unit, the data recorder, the I/O driver) writes files as
// asynchronous jobs. It owns a runtime asynchronous file object from its
// PREOP->SAFEOP transition to its SAFEOP->PREOP one and moves it through the
// states with its own; jobs progress only while that object is held, and a
// job still active when the object is given back ends as failed.
//
// Owners hold it as a member and construct it in place: the reference count
// is kept for the runtime's sake, but neither Release nor Destroy frees it.
// The object has no parameters of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/io/AsyncFileWriter.h"
#include "framework/object/ObjectBaseLite.h"
#include "qb/QbFiles.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_FileAccessObject = QbMakeGuid("{B326CBE6-C0C9-4523-9272-6B4AFEBA73F2}");

class FileAccessObject final : public ObjectBaseLite<LiteOrder::ClassIdFirst>, public AsyncFileWriter {
 public:
  // Defaults of the two settings handed to the file object; their meaning
  // belongs to the runtime's file service.
  static constexpr uint32_t kSettingA = 64000;  // the file object's parameter 5
  static constexpr uint32_t kSettingB = 2000;   // its parameter 4

  FileAccessObject() = default;
  // A file object still held goes to INIT and is released.
  ~FileAccessObject();

  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  void Destroy(uint32_t flags) override;
  QbGuid ClassId() const override { return CLSID_FileAccessObject; }

  // The task in whose context the owner runs the jobs; set before SAFEOP.
  void SetContextTaskId(uint32_t taskObjectId) { contextTaskId_ = taskObjectId; }
  uint32_t ContextTaskId() const { return contextTaskId_; }
  // The settings the next PREOP->SAFEOP hands to a new file object.
  void SetSettingA(uint32_t value) { settingA_ = value; }
  void SetSettingB(uint32_t value) { settingB_ = value; }
  uint32_t SettingA() const { return settingA_; }
  uint32_t SettingB() const { return settingB_; }
  bool HasFileObject() const { return asyncService_ != nullptr; }
  uint32_t FileObjectId() const { return fileObjectId_; }

  // Transitions.
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

 private:
  // The file object's state change; QB_OK without a file object.
  QbResult MoveFileObject(uint32_t state, const void* initList);
  void ReleaseFileObject();

  uint32_t fileObjectId_ = 0;
  uint32_t contextTaskId_ = 0;
  uint32_t settingA_ = kSettingA;
  uint32_t settingB_ = kSettingB;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace QbIoKyr
