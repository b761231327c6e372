// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::ComponentInfo".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_ComponentInfo = QbMakeGuid("{CD5D9045-EEA5-4EAA-B325-1CBA8E3CC678}");

// Placeholder: the simulation fills this class in.
class ComponentInfo final : public ObjectBase {
 public:
  ComponentInfo();
  ~ComponentInfo();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::Simulation
