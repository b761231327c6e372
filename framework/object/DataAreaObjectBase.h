// ObjectBase for a class with parameter storage or data areas: GetObjParaPtr
// (slot 31) and GetDataAreaPointer (slot 32) behind ObjectBase's operations,
// and parameter operations that answer the version parameters and the
// data-area ids. A class adds its own ids in front of these and hands every
// other id on to them; it overrides GetDataAreaPointer for its areas.
//
// A class that needs the two operations in the other order derives from
// ObjectBase directly and builds its operations from ObjectParameters.h.
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr {

class DataAreaObjectBase : public ObjectBase {
 public:
  // Selector, data-area ids (clipped reads), version parameters; anything
  // else is unknown.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  // Selector, data-area ids (unclipped writes); an unknown id is ignored
  // (result 1) when it may be, else unknown.
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // Address of a parameter's storage: data-area ids and the version
  // parameters. Size 0 without an out pointer asks for the storage size.
  virtual QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out);          // 31
  // Address inside data area `area`; without areas of its own the class
  // answers QB_DEV_NODATAAREA.
  virtual QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                      uint32_t flags);                                  // 32

 protected:
  using ObjectBase::ObjectBase;
  ~DataAreaObjectBase() = default;
};

}  // namespace QbIoKyr
