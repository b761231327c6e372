// The runtime class "QbIoKyr!QbIoKyr::Core::InfoServer".
#pragma once

#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_InfoServer = QbMakeGuid("{C64A5C27-E3C9-4F5F-B4A3-F021EBB8F7B8}");

// Placeholder: the track model fills this class in.
class InfoServer final : public ObjectBase {
 public:
  InfoServer();
  ~InfoServer();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();
};

}  // namespace QbIoKyr::Core
