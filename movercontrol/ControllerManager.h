// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager":
// the process-wide manager of the controller core. It owns the core's
// shared event logger, through which every controller, parameter set,
// container and group reports, and the controller groups, whose records the
// parameter sets fill.
//
// Everything here runs in the configuration context; the groups' cycles run
// in their tasks and read only the groups.
#pragma once

#include <cstdint>

#include "framework/messages/MessageCounter.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "qb/QbTasks.h"
#include "track/OwnedInterface.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SharedPtr.h"
#include "framework/util/SharedPtrVector.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerInterfaces.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ControllerManager = QbMakeGuid("{2D9A3745-A482-4F70-89D2-EC5CF43FC207}");

class Controller;
class ParameterSet;

class ControllerManager final : public DataAreaObjectBase {
 public:
  ControllerManager();
  ~ControllerManager();
  void Destroy(uint32_t flags) override;

  // The three runtime ids, IControllerManager, ICyclic, IParameterPointer and
  // IAdiImage; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  // Only data-area ids and the versions.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // Area 31: 80 bytes, zero when made.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // Controllers, as the containers: holder with a reference, the object.
  QbResult RegisterController(IMoverController* controller);
  QbResult UnregisterController(IMoverController* controller);
  const SdkVector<Controller*>& Controllers() const { return controllers_; }
  // True, and remembered, for the first caller only.
  bool ClaimStateDriver(Controller* controller);

  // Every controller into the group of its mover's task, the groups
  // configured, the mover states handed out, the containers' records filled.
  QbResult ConfigureGroups();
  SharedPtr<ControllerGroup> FindOrCreateGroup(uint32_t key);

  // The module-wide manager with one reference added for the caller, made on
  // first use with the object name "KYR Controller Manager"; null when it
  // cannot be made. True also sets the created-by-factory flag.
  static ControllerManager* GetInstance(bool createdByFactory);

  bool IsCreatedByFactory() const { return createdByFactory_; }
  void SetCreatedByFactory() { createdByFactory_ = true; }

  // The controller core's shared event logger, made on the first call: over
  // the runtime event logger (object 0x01000070) found through `server`,
  // with the core's event map and the manager's message counter. Without a
  // runtime event logger it drops every report. Null only when it cannot be
  // made (out of memory).
  SharedPtr<ObjectLogger> GetEventLogger(IObjectServer* server);

  // Containers: a holder with one reference on the interface, and the
  // container behind it, in registration order. A failing GetObject is
  // answered and only the holder is appended. Unregistration releases the
  // holder and nulls the entry of the first one with the same identity:
  // the lists never shrink.
  QbResult RegisterParameterSet(IParameterSet* container);
  QbResult UnregisterParameterSet(IParameterSet* container);
  const SdkVector<ParameterSet*>& ParameterSets() const { return parameterSets_; }

  // Gives every registered container its parameter-set index (registration
  // order) and appends it to its members' record index lists; resolves the
  // members first. The filter count nF is the largest number of filter sets
  // of one container (at least 1), counted over all containers before any
  // index is given, and the k-th filter set of the container with index i
  // gets filter record index nF x i + k, the index the cycle reads. Reports
  // event 17 with the number of containers; the index count s is that
  // number + 1 (s - 1 is the test index). The members' lists are emptied
  // first, so a second start does not append every index again.
  QbResult AssignParameterSetIndices();
  uint32_t ParameterSetIndexCount() const { return parameterSetIndexCount_; }
  uint8_t FilterCount() const { return filterCount_; }

  // The groups in creation order.
  const SharedPtrVector<ControllerGroup>& Groups() const { return groups_; }
  // Appends a group; false when there is no room.
  bool AppendGroup(const SharedPtr<ControllerGroup>& group);

 private:
  bool createdByFactory_ = false;
  SharedPtr<MessageCounter> messageCounter_;
  SharedPtr<ObjectLogger> eventLogger_;
  InterfaceEntry<IRuntimeEventLogger> runtimeEventLogger_;
  SharedPtrVector<ControllerGroup> groups_;
  InterfaceList<IParameterSet> parameterSetHolders_;
  InterfaceList<IMoverController> controllerHolders_;
  SdkVector<Controller*> controllers_;
  Controller* stateDriver_ = nullptr;
  uint8_t dataArea31_[80] = {};

  class ManagerInterface final : public OwnedInterface<IControllerManager, ControllerManager> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(ControllerManager** out) override;
    QbResult RegisterController(IMoverController* c) override { return owner_.RegisterController(c); }
    QbResult RegisterParameterSet(IParameterSet* p) override { return owner_.RegisterParameterSet(p); }
    QbResult UnregisterController(IMoverController* c) override { return owner_.UnregisterController(c); }
    QbResult UnregisterParameterSet(IParameterSet* p) override { return owner_.UnregisterParameterSet(p); }
  };
  // The groups' callback: the context is the group.
  class CyclicInterface final : public OwnedInterface<ICyclic, ControllerManager> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override;
  };
  ManagerInterface managerInterface_{*this};
  AdiImageAdapter<ControllerManager> adiImage_{*this};
  ParameterPointerAdapter<ControllerManager> parameterPointer_{*this};
  CyclicInterface cyclic_{*this};
  uint32_t parameterSetIndexCount_ = 0;
  uint8_t filterCount_ = 1;
  SdkVector<ParameterSet*> parameterSets_;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
