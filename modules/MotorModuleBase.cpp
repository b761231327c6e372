/*
 * Matches a requested interface id against those a module object offers and answers with the
 * object's own bases or the two caller-supplied pointers.
 */
#include "modules/MotorModuleBase.h"

#include "framework/object/ComponentObjectCore.h"

namespace QbIoKyr::Core::QbCom {

QbResult MotorModuleBase::AnswerModuleInterface(const QbGuid& iid, void** out, IAdiImage* image,
                                                IParameterPointer* parameters) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(parameters, out);
  if (iid == IID_IAdiImage) return AnswerInterface(image, out);
  // The cast moves the pointer to the IModuleHandle base, whose virtual table differs from the
  // primary one.
  if (iid == IID_IModuleHandle) return AnswerInterface(static_cast<IModuleHandle*>(this), out);
  return QB_DEV_NOIFACE;
}

}  // namespace QbIoKyr::Core::QbCom
