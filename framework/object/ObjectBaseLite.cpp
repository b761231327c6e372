/*
 * Answers parameter requests by the shared rules for a class without parameters, from id and
 * selector alone; size and data stay untouched.
 */
#include "framework/object/ObjectBaseLite.h"

namespace QbIoKyr {

QbResult ObjectBaseLiteCommon::GetObjPara(uint32_t pid, uint32_t&, void*&, uint32_t selector) {
  return GetParameterOfClassWithout(pid, selector);
}

QbResult ObjectBaseLiteCommon::SetObjPara(uint32_t pid, uint32_t, const void*, uint32_t selector) {
  return SetParameterOfClassWithout(pid, selector);
}

}  // namespace QbIoKyr
