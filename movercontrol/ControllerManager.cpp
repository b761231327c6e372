#include "movercontrol/ControllerManager.h"

#include <atomic>
#include <new>

#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "movercontrol/ControllerEvents.h"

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
  groups_.Destroy();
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

SharedPtr<ObjectLogger> ControllerManager::GetEventLogger(IObjectServer* server) {
  if (eventLogger_) return eventLogger_;
  try {
    if (!messageCounter_) messageCounter_ = MakeShared<MessageCounter>();
    if (!runtimeEventLogger_.Interface() && server) {
      void* found = nullptr;
      if (QbSucceeded(server->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger, &found)) && found)
        runtimeEventLogger_ = InterfaceEntry<IRuntimeEventLogger>::Adopt(static_cast<IRuntimeEventLogger*>(found),
                                                                         QB_OID_EVENT_LOGGER);
    }
    SharedPtr<MessageEventMap> map = BuildControllerCoreEventMap();
    SharedPtr<ObjectLogger> logger =
        ObjectLogger::CreateRuntimeEventLogger(this, runtimeEventLogger_.Interface(), *map);
    logger->SetCounter(messageCounter_);
    eventLogger_ = std::move(logger);
  } catch (const RuntimeException&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return eventLogger_;
}

bool ControllerManager::AppendGroup(const SharedPtr<ControllerGroup>& group) {
  try {
    groups_.PushBack(group);
  } catch (const RuntimeException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
