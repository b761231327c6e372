// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::IoModuleSimulation".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_IoModuleSimulation = QbMakeGuid("{9DD1091E-991D-4364-B26B-226C13629954}");

// Placeholder: the simulation fills this class in.
class IoModuleSimulation final : public ObjectBase {
 public:
  IoModuleSimulation();
  ~IoModuleSimulation();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::Simulation
