// MotorModuleBase: the component object base of every motor module class,
// and the interfaces every module object carries in this order: the primary
// interface (the object base's operations followed by the module operations
// 31 to 42), IModuleHandle and IMotorModule. IAdiImage and IParameterPointer
// are members of the encoder layer, which fills in all of them.
//
// One reference count serves every interface of the object; IMotorModule
// carries none and is handed out only through IModuleHandle operation 3.
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"
#include "modules/ModuleInterfaces.h"
#include "modules/ModuleTypeInfo.h"

namespace QbIoKyr::Core::QbCom {

class MotorModuleBase : public ModulePrimaryOperations<ObjectBase>, public IModuleHandle, public IMotorModule {
 public:
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return ObjectBase::QueryInterface(iid, out); }

  // The OP holds on the object: its own while it is in OP, and one for every
  // image pointer handed out. Read by diagnosis.
  using ComponentObjectCore::OpLockCount;

  // The object-base operations share their names with module operations of
  // other signatures; both stay callable on the object.
  using ComponentObjectCore::GetObjectId;
  using ComponentObjectCore::GetObjectName;
  using ComponentObjectCore::GetParentId;

 protected:
  explicit MotorModuleBase(const QbGuid& classId) : ModulePrimaryOperations<ObjectBase>(classId) {}
  ~MotorModuleBase() = default;

  // The six interface ids of a module object: the primary ids, IModuleHandle
  // and the two data interfaces given. Any other id: 0x9811071A and null.
  QbResult AnswerModuleInterface(const QbGuid& iid, void** out, IAdiImage* image,
                                 IParameterPointer* parameters);
};

}  // namespace QbIoKyr::Core::QbCom
