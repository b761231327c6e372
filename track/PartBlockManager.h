// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::PartBlockManager".
#pragma once

#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_PartBlockManager = QbMakeGuid("{2D652D89-A751-4A5D-8427-61242B9C1414}");

// Placeholder: the track model fills this class in.
class PartBlockManager final : public ObjectBase {
 public:
  PartBlockManager();
  ~PartBlockManager();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();
};

}  // namespace QbIoKyr::Core::QbCom
