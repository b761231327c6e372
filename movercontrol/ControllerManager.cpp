#include "movercontrol/ControllerManager.h"

#include <atomic>

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {
// Holds no reference: the holders of the manager keep it alive, and its
// destructor empties the slot, so a later GetInstance makes a new one instead
// of handing out a freed object.
constinit std::atomic<ControllerManager*> g_instance{nullptr};
}  // namespace

ControllerManager::ControllerManager() : ObjectBase(CLSID_ControllerManager) {}

ControllerManager::~ControllerManager() {
  ControllerManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void ControllerManager::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

ControllerManager* ControllerManager::GetInstance(bool createdByFactory) {
  ControllerManager* manager = g_instance.load(std::memory_order_acquire);
  if (!manager) {
    manager = NewComponentObject<ControllerManager>();
    if (!manager) return nullptr;
    manager->SetObjectName("KYR Controller Manager");
    g_instance.store(manager, std::memory_order_release);
  }
  if (createdByFactory) manager->SetCreatedByFactory();
  manager->AddRef();
  return manager;
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
