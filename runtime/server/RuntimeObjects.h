// Runtime objects of the stand-in besides the object server:
//   0x01000000  runtime system: memory forwarders, system service, and the
//               AMS router on the same interface (AmsRouter.h)
//   0x01000070  runtime event logger
//   0x02000000  real-time system: IRealtimeSystem, lock hooks, barriers (RealtimeSystem.h)
#pragma once

#include <atomic>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"
#include "server/AmsRouter.h"
#include "server/Records.h"
#include "server/RefCounted.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class RuntimeSystemObject final : public RuntimeObjectBase, public IRuntimeSystem {
 public:
  RuntimeSystemObject() : RuntimeObjectBase(QB_OID_RUNTIME_SYSTEM, "RuntimeSystem") {}
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  // IRuntimeSystem, which is also IAmsRouter
  void* Allocate(size_t size) override;                                   // 3
  void* Reallocate(void* pointer, size_t size) override;                  // 4
  uint32_t RegisterPort(const void* registration) override { return router.RegisterPort(registration); }
  QbResult UnregisterPort(uint16_t port) override { return router.UnregisterPort(port); }
  QbResult SendMessage(void* message) override { return router.SendMessage(message); }
  void* AllocMessage(uint32_t size, uint16_t) override { return router.AllocMessage(size); }
  void FreeMessage(void* message, uint16_t) override { router.FreeMessage(message); }
  QbResult PassThrough10() override { return QB_OK; }
  void Free(void* pointer) override;                                      // 11
  QbResult FurtherOperation12() override { return QB_OK; }
  QbResult FurtherOperation13() override { return QB_OK; }
  uint16_t FreePortNumber() override { return router.FreePortNumber(); }
  QbResult PassThrough15() override { return QB_OK; }
  QbResult GetLocalAmsAddr(void* address) override { return router.GetLocalAmsAddr(address); }

  AmsRouter router;
  // Which forms of the system service and whether message memory are offered.
  int systemServiceForm = 5;  // 5, 4, 2, or 0 for none
  bool offerMessageMemory = true;
  RefCount refs;

 private:
  struct SystemService final : Facet<RuntimeSystemObject, ISystemService5> {
    using Facet::Facet;
    void* AllocatePacket(uint32_t size) override;
    void FreePacket(void* block) override;
    QbResult Reserved5() override { return QB_E_NOTIMPL; }
    QbResult Reserved6() override { return QB_E_NOTIMPL; }
  } systemService_{this};
  struct MessageMemory final : Facet<RuntimeSystemObject, IAmsMessageMemory> {
    using Facet::Facet;
    void* AllocateMessage(uint32_t size, uint16_t port) override;
    void FreeMessage(void* message, uint16_t port) override;
  } messageMemory_{this};
};

// Records every event; reads the event source and argument list during the
// call and keeps nothing of them.
class EventLoggerObject final : public RuntimeObjectBase, public IRuntimeEventLogger {
 public:
  EventLoggerObject() : RuntimeObjectBase(QB_OID_EVENT_LOGGER, "EventLogger") {}
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult ReportEvent(const QbGuid* eventClass, uint32_t id, uint16_t severity,
                       IEventSource* source, uint32_t reserved,
                       IEventArgumentList* arguments) override;

  RecordList<EventRecord> events;
  RefCount refs;
};

}  // namespace qbstandin
