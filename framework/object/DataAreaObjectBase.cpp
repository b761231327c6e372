/*
 * Routes parameter requests by id: data-area ids go to the shared data-area functions together
 * with the object itself, other reads fall to the version parameters, and other writes to the rule
 * for classes without parameters.
 */
#include "framework/object/DataAreaObjectBase.h"

namespace QbIoKyr {

QbResult DataAreaObjectBase::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  return GetVersionPara(pid, size, data);
}

QbResult DataAreaObjectBase::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  // The selector is tested before the id, so a nonzero one yields QB_DEV_SELECTOR even for an
  // unknown id.
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  return SetParameterOfClassWithout(pid, selector);
}

QbResult DataAreaObjectBase::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  return GetVersionParaPtr(pid, size, out);
}

QbResult DataAreaObjectBase::GetDataAreaPointer(uint32_t, uint32_t, uint32_t&, void**, uint32_t) {
  return QB_DEV_NODATAAREA;
}

}  // namespace QbIoKyr
