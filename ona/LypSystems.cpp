#include "ona/LypSystems.h"

#include <new>

#include "core/ObjectRegistry.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

template <typename T, typename View>
View* MakeSystem() {
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  return block ? new (block) T() : nullptr;
}

template <typename T>
void DestroySystem(T* system, uint32_t flags) {
  system->~T();
  if (flags & 1) QbMemFree(system);
}

}  // namespace

LypModuleSystemInterface* LypModuleSystem::Create() { return MakeSystem<LypModuleSystem, LypModuleSystemInterface>(); }

void LypModuleSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

QbResult LypModuleSystem::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  registry->moduleSystem = this;
  ready_ = true;
  return QB_OK;
}

LypBaseUnitSystemInterface* LypBaseUnitSystem::Create() {
  return MakeSystem<LypBaseUnitSystem, LypBaseUnitSystemInterface>();
}

void LypBaseUnitSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

// The base units are bound to the movers of the newer generation, so the
// system needs its mover system first.
QbResult LypBaseUnitSystem::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  if (!registry->moverSystem) return QB_DEV_INVALIDSTATE;
  registry_ = registry;
  registry->baseUnitSystem = this;
  ready_ = true;
  return QB_OK;
}

}  // namespace QbIoKyr
