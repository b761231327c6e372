/*
 * Keeps the registered parameter sets and controllers in registration order and builds from them
 * the controller groups whose cycles run in the tasks. The step to SAFEOP numbers the parameter
 * sets first, because the groups are sized from the resulting index and filter counts; then it
 * sorts the controllers into groups by key, configures the groups and applies the parameters. The
 * step to OP lets the controllers enter before the groups are hooked to their tasks, and the way
 * back unhooks the groups first. Unregistering leaves null entries in the lists, so loops over
 * containers and controllers have to skip them.
 */
#include "movercontrol/ControllerManager.h"

#include <atomic>
#include <new>
#include <utility>

#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {
// Holds no reference: the holders of the manager keep it alive, and its
// destructor empties the slot, so a later GetInstance makes a new one instead
// of handing out a freed object.
constinit std::atomic<ControllerManager*> g_instance{nullptr};
}  // namespace

ControllerManager::ControllerManager() : DataAreaObjectBase(CLSID_ControllerManager) {}

ControllerManager::~ControllerManager() {
  ControllerManager* self = this;
  // Empties the slot only while it still points to this object. SetObjStatePI may have emptied it
  // earlier and a newer manager may stand there by now, which a plain store of null would lose.
  // The exchange writes the value it found into its first argument when it fails, hence the local
  // copy of this.
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  groups_.Destroy();
}

QbResult ControllerManager::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ICyclic) return AnswerInterface(&cyclic_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IControllerManager) return AnswerInterface(&managerInterface_, out);
  return QB_DEV_NOIFACE;
}

// The pointer goes out without an added reference, so the caller has to keep the manager alive by
// other means while using it.
QbResult ControllerManager::ManagerInterface::GetObject(ControllerManager** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult ControllerManager::CyclicInterface::CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void* context) {
  // The context is cast back unchecked, so the registration of this callback must hand over a
  // ControllerGroup pointer; with null the call does nothing. The cycle's outcome is not passed on
  // to the task.
  if (context) static_cast<ControllerGroup*>(context)->CycleOfTask(task);
  return QB_OK;
}

QbResult ControllerManager::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult ControllerManager::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

QbResult ControllerManager::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                               uint32_t flags) {
  // Area 31 is the one area offered; the array's size goes along as the limit for offset and size.
  if (area != 31) return QB_DEV_NODATAAREA;
  return DataAreaPointer(dataArea31_, sizeof dataArea31_, offset, size, out, flags);
}

void ControllerManager::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

ControllerManager* ControllerManager::GetInstance(bool createdByFactory) {
  ControllerManager* manager = g_instance.load(std::memory_order_acquire);
  if (!manager) {
    manager = NewComponentObject<ControllerManager>();
    if (!manager) return nullptr;
    manager->SetObjectName("KYR Controller Manager");
    // Published after the name is set: the release store pairs with the acquire load above, so a
    // context that reads the pointer also sees the named object.
    g_instance.store(manager, std::memory_order_release);
  }
  // The flag is set but not taken back here: a later call with false leaves it as it is.
  if (createdByFactory) manager->SetCreatedByFactory();
  manager->AddRef();
  return manager;
}

SharedPtr<ObjectLogger> ControllerManager::GetEventLogger(IObjectServer* server) {
  // Once made, the logger is handed out again and the server argument no longer matters, so the
  // first successful call decides which runtime event logger is used.
  if (eventLogger_) return eventLogger_;
  try {
    if (!messageCounter_) messageCounter_ = MakeShared<MessageCounter>();
    if (!runtimeEventLogger_.Interface() && server) {
      void* found = nullptr;
      // A failed lookup is no error: the entry stays empty and the logger is then built over a
      // null interface.
      if (QbSucceeded(server->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger, &found)) && found)
        runtimeEventLogger_ = InterfaceEntry<IRuntimeEventLogger>::Adopt(static_cast<IRuntimeEventLogger*>(found),
                                                                         QB_OID_EVENT_LOGGER);
    }
    SharedPtr<MessageEventMap> map = BuildControllerCoreEventMap();
    SharedPtr<ObjectLogger> logger =
        ObjectLogger::CreateRuntimeEventLogger(this, runtimeEventLogger_.Interface(), *map);
    logger->SetCounter(messageCounter_);
    // Stored as the last step, so an exception further up leaves the member empty and the next
    // call tries again, reusing the counter and the interface already obtained.
    eventLogger_ = std::move(logger);
  } catch (const RuntimeException&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return eventLogger_;
}

namespace {

// The identity of an interface: its {00000001} answer; null when it has none.
IBaseInterface* IdentityOf(IBaseInterface* iface) {
  if (!iface) return nullptr;
  void* out = nullptr;
  if (QbFailed(iface->QueryInterface(IID_IBaseInterface, &out)) || !out) return nullptr;
  auto* identity = static_cast<IBaseInterface*>(out);
  // The query's reference is given back at once, because the address serves for comparison only.
  // It stays meaningful as long as the caller holds the interface it asked about.
  identity->Release();
  return identity;
}

// Turns the exceptions of a growing list into false, so that the registration methods can answer
// with a result code.
template <typename List, typename Value>
bool Append(List& list, Value&& value) {
  try {
    list.PushBack(std::forward<Value>(value));
  } catch (const RuntimeException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

QbResult ControllerManager::RegisterParameterSet(IParameterSet* container) {
  if (!container) return QB_E_POINTER;
  // The holder stays in its list even if a later step fails. The two lists can therefore differ in
  // length and must not be paired by position, which is why unregistering searches each one
  // separately.
  if (!Append(parameterSetHolders_, InterfaceEntry<IParameterSet>(container, 0))) return QB_DEV_NOMEMORY;
  ParameterSet* object = nullptr;
  const QbResult r = container->GetObject(&object);
  if (QbFailed(r)) return r;
  if (!Append(parameterSets_, object)) return QB_DEV_NOMEMORY;
  return QB_OK;
}

QbResult ControllerManager::UnregisterParameterSet(IParameterSet* container) {
  IBaseInterface* identity = IdentityOf(container);
  if (!identity) return QB_E_POINTER;
  for (InterfaceEntry<IParameterSet>& holder : parameterSetHolders_) {
    if (holder.Interface() && IdentityOf(holder.Interface()) == identity) {
      // The container is still called after this release, so the caller needs a reference of its
      // own until the method returns. The search stops at the first match: a container registered
      // twice has to be unregistered twice.
      holder.Reset();
      break;
    }
  }
  ParameterSet* object = nullptr;
  const QbResult r = container->GetObject(&object);
  if (QbFailed(r)) return r;
  for (ParameterSet*& entry : parameterSets_) {
    if (entry == object) {
      entry = nullptr;
      break;
    }
  }
  return QB_OK;
}

QbResult ControllerManager::AssignParameterSetIndices() {
  // Every member's list is rebuilt from here.
  for (ParameterSet* container : parameterSets_) {
    // Clearing runs over all containers before the first index is appended. If two containers
    // share a member set, clearing it in the appending loop would wipe the first one's index.
    // Members may still be null here, since they are resolved further down.
    if (!container) continue;
    MemberParameterSet* singles[] = {container->General(), container->Encoder(), container->Position(),
                                     container->Velocity(), container->FeedForward()};
    for (MemberParameterSet* set : singles)
      if (set) set->ClearRecordIndices();
    for (FilterParameterSet* set : container->Filters())
      if (set) set->ClearRecordIndices();
  }
  // Pass one: members and the filter count.
  uint32_t filterCount = 1;
  for (ParameterSet* container : parameterSets_) {
    if (!container) continue;
    const QbResult r = container->ResolveMemberSets();
    if (QbFailed(r)) return r;
    if (container->Filters().Empty()) return QB_E_POINTER;
    if (container->Filters().Size() > filterCount) filterCount = static_cast<uint32_t>(container->Filters().Size());
  }
  // The count is kept in eight bits, so a larger one is refused instead of being cut off.
  if (filterCount > 255) return QB_DEV_INVALIDCONFIG;
  filterCount_ = static_cast<uint8_t>(filterCount);
  // Pass two: the indices.
  uint32_t c = 0;
  for (ParameterSet* container : parameterSets_) {
    if (!container) continue;
    // The container's whole block of filter indices has to fit in 16 bits. With a filter count of
    // 4, c = 16382 gives 65532 and passes, while c = 16383 gives 65536 and is refused. Testing c
    // first keeps the product far below the 32-bit limit.
    if (c >= 0xFFFF || (c + 1) * filterCount > 0xFFFF) return QB_DEV_INVALIDCONFIG;
    const uint16_t index = static_cast<uint16_t>(c);
    // With a filter count of 3, the container with index 2 starts at filter index 6 and owns 6 to
    // 8; if it has just two filter sets, 8 stays unused. Null entries do not advance c, so after
    // an unregistration the later containers move up at the next start.
    container->SetIndices(index, static_cast<uint16_t>(c * filterCount));
    MemberParameterSet* singles[] = {container->General(), container->Encoder(), container->Position(),
                                     container->Velocity()};
    for (MemberParameterSet* set : singles) {
      if (!set) return QB_E_POINTER;
      if (!set->AppendRecordIndex(index)) return QB_DEV_NOMEMORY;
    }
    uint32_t k = 0;
    for (FilterParameterSet* set : container->Filters()) {
      if (!set) return QB_E_POINTER;
      // k stays below filterCount, the maximum found in pass one, so the blocks of two containers
      // cannot overlap.
      if (!set->AppendRecordIndex(static_cast<uint16_t>(c * filterCount + k))) return QB_DEV_NOMEMORY;
      ++k;
    }
    if (!container->FeedForward()) return QB_E_POINTER;
    if (!container->FeedForward()->AppendRecordIndex(index)) return QB_DEV_NOMEMORY;
    ++c;
  }
  ReportMessage(eventLogger_.Get(), ControllerEvent::ContainersIndexed, MessageKind::Info, c);
  parameterSetIndexCount_ = c + 1;
  return QB_OK;
}

QbResult ControllerManager::RegisterController(IMoverController* controller) {
  if (!controller) return QB_E_POINTER;
  if (!Append(controllerHolders_, InterfaceEntry<IMoverController>(controller, 0))) return QB_DEV_NOMEMORY;
  MoverControllerInterface* view = nullptr;
  const QbResult r = controller->GetObject(&view);
  if (QbFailed(r)) return r;
  // The downcast is unchecked: an object registered here must have a Controller behind its view.
  if (!Append(controllers_, static_cast<Controller*>(view))) return QB_DEV_NOMEMORY;
  return QB_OK;
}

QbResult ControllerManager::UnregisterController(IMoverController* controller) {
  IBaseInterface* identity = IdentityOf(controller);
  if (!identity) return QB_E_POINTER;
  for (InterfaceEntry<IMoverController>& holder : controllerHolders_) {
    if (holder.Interface() && IdentityOf(holder.Interface()) == identity) {
      holder.Reset();
      break;
    }
  }
  MoverControllerInterface* view = nullptr;
  const QbResult r = controller->GetObject(&view);
  if (QbFailed(r)) return r;
  for (Controller*& entry : controllers_) {
    if (entry == static_cast<Controller*>(view)) {
      entry = nullptr;
      break;
    }
  }
  // Gives up the claim with the controller, so that another one can become the state driver.
  if (stateDriver_ == static_cast<Controller*>(view)) stateDriver_ = nullptr;
  return QB_OK;
}

// The first claim wins and holds until that controller is unregistered; a repeated claim by the
// holder itself also gets false.
bool ControllerManager::ClaimStateDriver(Controller* controller) {
  if (stateDriver_) return false;
  stateDriver_ = controller;
  return true;
}

SharedPtr<ControllerGroup> ControllerManager::FindOrCreateGroup(uint32_t key) {
  for (const SharedPtr<ControllerGroup>& group : groups_)
    if (group && group->Key() == key) return group;
  SharedPtr<ControllerGroup> group;
  try {
    group = MakeShared<ControllerGroup>();
  } catch (const RuntimeException&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  group->Init(ObjectServer());
  if (!AppendGroup(group)) return {};
  // The search above compares keys, so from here on controllers with the same key land in this
  // group.
  group->SetKey(key);
  group->BindTask();  // reported there, not answered
  return group;
}

// The order matters: every controller must have its slot before Configure sets up the group's
// memory, the mover states can be taken only after that, and the parameter sets write into the
// records last.
QbResult ControllerManager::ConfigureGroups() {
  for (Controller* controller : controllers_) {
    if (!controller) continue;
    uint32_t key = 0;
    QbResult r = controller->GetGroupId(&key);
    if (QbFailed(r)) return r;
    SharedPtr<ControllerGroup> group = FindOrCreateGroup(key);
    if (!group) return QB_DEV_NOMEMORY;
    const uint16_t slot = group->AddController(controller);
    // 0xFFFF is the answer for a controller that got no slot.
    if (slot == 0xFFFF) return QB_DEV_INVALIDSTATE;
    controller->AssignSlot(group, slot);
  }
  for (const SharedPtr<ControllerGroup>& group : groups_) {
    const QbResult r = group->Configure(parameterSetIndexCount_, filterCount_);
    if (QbFailed(r)) return r;
  }
  for (Controller* controller : controllers_)
    if (controller) controller->TakeMoverState();
  for (ParameterSet* container : parameterSets_)
    if (container) container->ApplyToGroups();
  return QB_OK;
}

// --- transitions ---------------------------------------------------------------------------

QbResult ControllerManager::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  if (!GetEventLogger(server)) return QB_DEV_NOMEMORY;
  return QB_OK;
}

QbResult ControllerManager::SetObjStatePS(const void*) {
  if (createdByFactory_) ReportMessage(eventLogger_.Get(), ControllerEvent::ManagerByFactory, MessageKind::Info);
  // A start after SAFEOP->PREOP begins without groups.
  groups_.Clear();
  QbResult r = AssignParameterSetIndices();
  if (QbSucceeded(r)) r = ConfigureGroups();
  for (Controller* controller : controllers_) {
    // The checks start only if numbering and grouping succeeded, and the first failure ends them;
    // r then leads into the clean-up below.
    if (QbFailed(r)) break;
    if (controller) r = controller->CheckParameterSet();
  }
  if (QbFailed(r)) {
    // Nothing of a failed start stays: the next one begins without groups.
    for (Controller* controller : controllers_)
      if (controller) controller->DropGroup();
    // Controllers and this list both hold references to a group, so the controllers let go first
    // and the list is cleared last.
    for (const SharedPtr<ControllerGroup>& group : groups_)
      if (group) group->Release();
    groups_.Clear();
  }
  return r;
}

QbResult ControllerManager::SetObjStateSO() {
  for (Controller* controller : controllers_) {
    if (!controller) continue;
    // Entering comes before the callbacks are added, because a cycle may run as soon as its group
    // is hooked and needs what the controllers set up on entering OP.
    const QbResult r = controller->EnterOp();
    if (QbFailed(r)) return r;
  }
  for (const SharedPtr<ControllerGroup>& group : groups_) {
    // A group whose task was not bound cannot run: its binding's result.
    const QbResult r = group->AddCallback(&cyclic_);
    if (QbFailed(r)) {
      // Goes over all groups, including the failed one and those not reached yet, so
      // RemoveCallback has to cope with a group that has no callback. Cycles are unhooked before
      // the controllers leave OP.
      for (const SharedPtr<ControllerGroup>& added : groups_) added->RemoveCallback();
      for (Controller* controller : controllers_)
        if (controller) controller->LeaveOp();
      return r;
    }
  }
  return QB_OK;
}

QbResult ControllerManager::SetObjStateOS() {
  // Unhooked first, so that the groups are detached from their tasks before the controllers take
  // back what the cycles use.
  for (const SharedPtr<ControllerGroup>& group : groups_) group->RemoveCallback();
  for (Controller* controller : controllers_) {
    if (!controller) continue;
    const QbResult r = controller->LeaveOp();
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

QbResult ControllerManager::SetObjStateSP() {
  for (const SharedPtr<ControllerGroup>& group : groups_) group->Release();
  QbResult r = QB_OK;
  for (Controller* controller : controllers_) {
    if (!controller) continue;
    r = controller->ReleaseSlot();
    // Leaves the loop rather than the method, so the group list is still cleared and the error is
    // answered afterwards.
    if (QbFailed(r)) break;
  }
  // Both sides' references go: the next PREOP->SAFEOP starts empty.
  groups_.Clear();
  return r;
}

QbResult ControllerManager::SetObjStatePI() {
  for (const SharedPtr<ControllerGroup>& group : groups_)
    if (group) group->Release();
  groups_.Clear();
  // The logger was built over the interface that runtimeEventLogger_ holds, so it is let go before
  // that entry is reset.
  eventLogger_.Release();
  messageCounter_.Release();
  runtimeEventLogger_.Reset();
  // The next GetInstance makes a new manager.
  ControllerManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  return DataAreaObjectBase::SetObjStatePI();
}

// Does not look for an equal key: if two groups had the same one, FindOrCreateGroup would answer
// the earlier.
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
