#include "simulation/KyrSimulation.h"

#include <cstdio>
#include <cstring>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbMotion.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/LoadingSimulation.h"
#include "simulation/SimulationEngine.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr::Core::Simulation {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& KyrSimulation::ModuleInstance() { return g_instance; }

ComponentObjectRef KyrSimulation::Instance() { return g_instance.Acquire(); }

KyrSimulation::KyrSimulation() : DataAreaObjectBase(CLSID_KyrSimulation), engine_(MakeShared<SimulationEngine>()) {}

KyrSimulation::~KyrSimulation() {
  g_instance.Clear(this);
  // Gone before the unit cleared its registry: nothing there may keep
  // pointing at this object, its engine or the engine's store.
  if (registry_ && registry_->simulation == this) registry_->simulation = nullptr;
}

void KyrSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

KyrSimulationInterface* KyrSimulation::ModuleSimulation(ComponentObjectRef& reference) {
  reference = Instance();
  // The factory's instance is of this class; its IComponentObject is this object.
  return reference ? static_cast<KyrSimulation*>(reference.Get()) : nullptr;
}

SharedPtr<KyrSimulationInterface> KyrSimulation::CreateOwned() {
  try {
    SharedPtr<KyrSimulation> simulation = MakeShared<KyrSimulation>();
    // The shared owner's own reference: the object server's references come
    // and go with its states and must never end an object whose memory
    // belongs to the shared block.
    simulation->AddRef();
    return simulation;
  } catch (const RuntimeException&) {
    return {};
  }
}

void KyrSimulation::Setup(ObjectRegistry* registry) {
  // 1.
  registry_ = registry;
  if (!registry) return;
  registry->simulation = this;
  // 2. The objects of an earlier start-up go to INIT (their symbols
  // withdrawn) and leave the lists: their records are about to be rebuilt.
  for (uint64_t i = 0; i < createdObjects_.Size(); ++i) {
    IComponentObject* object = createdObjects_[i].Interface();
    if (!object) continue;
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      uint32_t now = 0;
      object->GetObjState(&now);
      if (now > state) object->SetObjState(state, ObjectServer(), nullptr);
    }
  }
  createdModules_.Clear();
  createdObjects_.Clear();
  const uint64_t modules = registry->modules.Size();
  createdModules_.Reserve(modules);
  createdObjects_.Reserve(modules);
  // 3. The engine's module set-up.
  if (!engine_) return;
  engine_->SetupModules(registry, this);
  // 4. - 5. The drive of every mover row, by the drive object id the drive
  // wrote into the row. Only its object id is kept: what the engine reads
  // of the drive, the drive writes into the row.
  MoverTable* table = registry->moverTable;
  const uint32_t rows = table ? table->RowCount() : 0;
  engine_->ReserveDrives(rows);
  IObjectServer* server = ObjectServer();
  for (uint32_t row = 0; row < rows && server; ++row) {
    const uint32_t driveId = *table->Pid3080289Value(*table->Handle(row));
    void* found = nullptr;
    if (driveId == 0 || QbFailed(server->GetObjectInterface(driveId, IID_IDriveLink, &found)) || !found) continue;
    auto* link = static_cast<IDriveLink*>(found);
    IComponentObject* drive = nullptr;
    uint32_t objectId = 0;
    if (QbSucceeded(link->GetObject(&drive)) && drive && QbSucceeded(drive->GetObjectId(&objectId)))
      engine_->AddDrive(objectId, row);
    link->Release();
  }
  // 6.
  engine_->SetupMovers(registry);
  // 7.
  engine_->SetupLoads(reinterpret_cast<LoadingSimulation* const*>(loads_.Data()), uint32_t(loads_.Size()));
  // 8.
  const KyrConfigBlock* config = registry->config ? registry->config : config_;
  engine_->SetupParameters(config ? config->MoverType : 1, config ? config->MagnetPlateType : 0);
}

void KyrSimulation::ForgetRegistry(ObjectRegistry* registry) {
  if (!registry || registry != registry_) return;
  if (registry->simulation == this) registry->simulation = nullptr;
  if (engine_) engine_->ForgetRegistry();
  registry_ = nullptr;
}

void KyrSimulation::Cycle() {
  if (engine_) engine_->Step();
}

}  // namespace QbIoKyr::Core::Simulation

namespace QbIoKyr::Core::Simulation {

// --- interfaces and parameters -------------------------------------------------

QbResult KyrSimulation::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ISimulationChildRegistry) return AnswerInterface(&childRegistry_, out);
  return QB_DEV_NOIFACE;
}

namespace {
template <typename T>
QbResult ReadValue(const T& value, uint32_t& size, void* data) {
  const uint32_t room = size;
  size = sizeof(T);
  if (room < sizeof(T) || !data) return QB_DEV_SIZE;
  std::memcpy(data, &value, sizeof(T));
  return QB_OK;
}
}  // namespace

QbResult KyrSimulation::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidContextValue) return ReadValue(contextValue_, size, data);
  if (pid == kPidTaskObjectId) return ReadValue(taskObjectId_, size, data);
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult KyrSimulation::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidContextValue || pid == kPidTaskObjectId) {
    const uint32_t needed = pid == kPidContextValue ? 2 : 4;
    if (size != needed || !data) return QB_DEV_SIZE;
    if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
    if (pid == kPidContextValue)
      std::memcpy(&contextValue_, data, 2);
    else
      std::memcpy(&taskObjectId_, data, 4);
    return QB_OK;
  }
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

// --- children ------------------------------------------------------------------

QbResult KyrSimulation::RegisterChild(ISimulationChild* child) {
  if (!child) return QB_E_POINTER;
  children_.PushBack(InterfaceEntry<IBaseInterface>(child, 0));
  void* object = nullptr;
  if (QbSucceeded(child->GetSimulationObject(&object)) && object) loads_.PushBack(object);
  return QB_OK;
}

namespace {
// The {00000001} interface of an interface: its identity.
IBaseInterface* IdentityOf(IBaseInterface* iface) {
  void* out = nullptr;
  if (!iface || QbFailed(iface->QueryInterface(IID_IBaseInterface, &out)) || !out) return nullptr;
  auto* identity = static_cast<IBaseInterface*>(out);
  identity->Release();
  return identity;
}
}  // namespace

QbResult KyrSimulation::UnregisterChild(ISimulationChild* child) {
  if (!child) return QB_E_POINTER;
  IBaseInterface* identity = IdentityOf(child);
  for (uint64_t i = 0; i < children_.Size(); ++i) {
    IBaseInterface* entry = children_[i].Interface();
    if (entry && IdentityOf(entry) == identity) {
      // The load behind it leaves with it: out of the loads, and let go
      // of the engine's record.
      void* object = nullptr;
      if (QbSucceeded(child->GetSimulationObject(&object)) && object) {
        for (void*& load : loads_) {
          if (load != object) continue;
          load = nullptr;
          break;
        }
        if (engine_) engine_->ForgetLoad(static_cast<LoadingSimulation*>(object));
      }
      children_[i].Reset();
      return QB_OK;
    }
  }
  return QbDeviceError(0x0C);  // not among the children
}

// --- module objects ---------------------------------------------------------------

IoModuleSimulation* KyrSimulation::CreateModuleSimulation(IMotorModule* module) {
  IObjectServer* server = ObjectServer();
  if (!server || !module) return nullptr;
  void* found = nullptr;
  if (QbFailed(server->QueryInterface(IID_IObjectCreator, &found)) || !found) return nullptr;
  auto* creator = static_cast<IObjectCreator*>(found);
  char name[256];
  const char* moduleName = module->GetObjectName();
  std::snprintf(name, sizeof name, "%s_Simulation", moduleName ? moduleName : "");
  void* created = nullptr;
  const QbResult r = creator->Create(CLSID_IoModuleSimulation, IID_ISimulatedComponent, &created, 0xFFFFFFFFu,
                                     module->GetObjectId(), name, QB_STATE_INIT, nullptr);
  creator->Release();
  if (QbFailed(r) || !created) return nullptr;
  auto* component = static_cast<ISimulatedComponent*>(created);
  void* objectOut = nullptr;
  void* self = nullptr;
  if (QbFailed(component->QueryInterface(IID_IComponentObject, &objectOut)) || !objectOut ||
      QbFailed(component->GetSimulatedComponent(&self)) || !self) {
    if (objectOut) static_cast<IComponentObject*>(objectOut)->Release();
    component->Release();
    return nullptr;
  }
  auto* object = static_cast<IComponentObject*>(objectOut);
  auto* simulated = static_cast<IoModuleSimulation*>(self);
  if (QbSucceeded(object->SetObjState(QB_STATE_PREOP, server, nullptr))) {
    simulated->SetTaskObjectId(module->GetTaskObjectId());
    simulated->SetConfiguration(config_);
    simulated->SetCoilCount(module->GetCoilCount());
    simulated->RegisterVariables();
    if (!configured_) simulated->SetInternal(true);
  } else {
    // Its areas are the module's slices of the store: the count must be the
    // module's, whatever else the object missed.
    simulated->SetCoilCount(module->GetCoilCount());
  }
  // Created while this object is already further on: the module object
  // joins it at once, as it would have followed its transitions.
  uint32_t own = 0;
  GetObjState(&own);
  if (own >= QB_STATE_SAFEOP && QbSucceeded(object->SetObjState(QB_STATE_SAFEOP, server, nullptr)) &&
      own == QB_STATE_OP)
    object->SetObjState(QB_STATE_OP, server, nullptr);
  createdModules_.PushBack(InterfaceEntry<ISimulatedComponent>::Adopt(component, 0));
  createdObjects_.PushBack(InterfaceEntry<IComponentObject>::Adopt(object, 0));
  return simulated;
}

// --- transitions -----------------------------------------------------------------

QbResult KyrSimulation::MoveModules(uint32_t target, bool stopOnFailure) {
  IObjectServer* server = ObjectServer();
  for (uint64_t i = 0; i < createdObjects_.Size(); ++i) {
    IComponentObject* object = createdObjects_[i].Interface();
    if (!object) continue;
    const QbResult r = object->SetObjState(target, server, nullptr);
    if (stopOnFailure && QbFailed(r)) return r;
  }
  return QB_OK;
}

QbResult KyrSimulation::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  return MoveModules(QB_STATE_PREOP, true);
}

QbResult KyrSimulation::SetObjStatePS(const void*) { return MoveModules(QB_STATE_SAFEOP, true); }
QbResult KyrSimulation::SetObjStateSO() { return MoveModules(QB_STATE_OP, true); }

QbResult KyrSimulation::SetObjStateOS() {
  MoveModules(QB_STATE_SAFEOP, false);
  return QB_OK;
}

QbResult KyrSimulation::SetObjStateSP() {
  MoveModules(QB_STATE_PREOP, false);
  return QB_OK;
}

QbResult KyrSimulation::SetObjStatePI() {
  MoveModules(QB_STATE_INIT, false);
  return DataAreaObjectBase::SetObjStatePI();
}

}  // namespace QbIoKyr::Core::Simulation
