#include "drive/CQbServolinManager.h"

#include <atomic>

#include "framework/object/ObjectMemory.h"

namespace {
// Holds no reference: the holders of the manager keep it alive, and its
// destructor empties the slot, so nobody reaches a freed manager through it.
constinit std::atomic<CQbServolinManager*> g_instance{nullptr};
}  // namespace

CQbServolinManager* CQbServolinManager::GetInstance(bool mark) {
  CQbServolinManager* manager = g_instance.load(std::memory_order_acquire);
  if (!manager) {
    manager = QbIoKyr::NewComponentObject<CQbServolinManager>();
    if (!manager) return nullptr;
    manager->SetObjectName("QbServolinManager");
    g_instance.store(manager, std::memory_order_release);
  }
  if (mark) manager->SetManaged();
  manager->AddRef();
  return manager;
}

CQbServolinManager::CQbServolinManager() : QbIoKyr::ObjectBase(CLSID_CQbServolinManager) {}

CQbServolinManager::~CQbServolinManager() {
  CQbServolinManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void CQbServolinManager::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
