// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_LoadingSimulation = QbMakeGuid("{4C5C24EC-8D34-4ADA-A747-5D308D8D23B5}");

// Placeholder: the simulation fills this class in.
class LoadingSimulation final : public ObjectBase {
 public:
  LoadingSimulation();
  ~LoadingSimulation();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::Simulation
