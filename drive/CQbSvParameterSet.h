// The runtime class "QbServolin!CQbSvParameterSet": one block of drive
// parameters registered with the drive manager (its parent object) under
// two u32 keys, parameters 0x5100240 and 0x5100241. Once a set is
// registered the manager no longer redesigns a filter module's stages on
// its own. Configuration context only; no cycle reads the block.
#pragma once

#include <cstdint>

#include "drive/ServolinInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {
class CQbServolinManager;
}

inline constexpr QbGuid CLSID_CQbSvParameterSet = QbMakeGuid("{DE76A257-37DA-4FAC-AB95-04C8A92873CB}");

class CQbSvParameterSet final : public QbIoKyr::DataAreaObjectBase {
 public:
  CQbSvParameterSet();
  ~CQbSvParameterSet();
  void Destroy(uint32_t flags) override;

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStatePI() override;

  QbIoKyr::ServolinParameterBlock* Block() const { return block_; }

 private:
  class SetInterface final : public QbIoKyr::IServolinParameterSet {
   public:
    explicit SetInterface(CQbSvParameterSet& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult GetKey1(uint32_t* out) override;
    QbResult GetKey2(uint32_t* out) override;
    QbResult GetBlock(QbIoKyr::ServolinParameterBlock** out) override;
    QbResult ReplaceBlock(QbIoKyr::ServolinParameterBlock* block) override;
    QbResult Reserved7() override { return QB_E_NOTIMPL; }

   private:
    CQbSvParameterSet& owner_;
  };

  // The block's storage of a parameter id, with its size; null for an id of
  // no field.
  void* FieldOf(uint32_t pid, uint32_t* size) const;
  void FreeOwnBlock();

  SetInterface setInterface_{*this};
  QbIoKyr::ParameterPointerAdapter<CQbSvParameterSet> parameterPointer_{*this};
  QbIoKyr::AdiImageAdapter<CQbSvParameterSet> adiImage_{*this};
  QbIoKyr::ServolinParameterBlock* block_ = nullptr;
  QbIoKyr::CQbServolinManager* instance_ = nullptr;   // the singleton, one reference
  QbIoKyr::IServolinManager* manager_ = nullptr;      // the parent's, one reference
  uint32_t managerObjectId_ = 0;
  QbIoKyr::SharedPtr<QbIoKyr::ObjectLogger> reporter_;
};
