// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation".
#pragma once

#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_KyrSimulation = QbMakeGuid("{E33ED1ED-35DD-434C-B634-5C7895029991}");

// Placeholder: the simulation fills this class in.
class KyrSimulation final : public ObjectBase {
 public:
  KyrSimulation();
  ~KyrSimulation();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();
  // The instance the factory made, with a reference of the caller's (empty
  // when there is none): the instance may go while its reader holds it.
  static ComponentObjectRef Instance();
};

}  // namespace QbIoKyr::Core::Simulation
