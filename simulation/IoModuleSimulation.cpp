/*
 * Exposes one module's part of the simulated I/O store as data areas and publishes the same arrays
 * as ADS symbols. Set-up supplies the record and coil count and then registers the variables.
 * PREOP to SAFEOP builds the path, the descriptors and the symbol block; SAFEOP to OP publishes
 * the block, except for an internal simulation, where CountStartDelay does so later. On the way
 * down the block is withdrawn first and freed afterwards, because the task's registry still lists
 * it until then.
 */
#include "simulation/IoModuleSimulation.h"

#include <cstdio>
#include <cstring>

#include "ads/AdsElementaryTypes.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "signals/ModuleDrive.h"

namespace QbIoKyr::Core::Simulation {

namespace {

struct VariableRow {
  const char* name;
  uint32_t area;
  AdsElementaryType element;
};
// Registered in this order; the parameter id is the data area's id with
// byte offset 0.
constexpr VariableRow kVariables[] = {
    {".ActCurrent_Simu", IoModuleSimulation::kAreaActual, AdsElementaryType::Int},
    {".I2T_Simu", IoModuleSimulation::kAreaLoad, AdsElementaryType::Usint},
    {".SetCurrent_Simu", IoModuleSimulation::kAreaSet, AdsElementaryType::Int},
};

// The elementary descriptors exist from module load on; a test program that
// never loaded the module builds them on first use.
const CAdsBasicTypeDesc* ElementOf(AdsElementaryType type) {
  if (!ElementaryTypeDesc(type)) ConstructElementaryTypeDescs();
  return ElementaryTypeDesc(type);
}

}  // namespace

IoModuleSimulation::IoModuleSimulation() : DataAreaObjectBase(CLSID_IoModuleSimulation) { variables_.Reserve(3); }

IoModuleSimulation::~IoModuleSimulation() {
  // A block still published would stay at the task after it is freed.
  WithdrawSymbols();
  CleanUpSymbols();
  variables_.Clear();
  arrayTypes_.Clear();
  // WithdrawSymbols needs the registry but does not release it, so the reference is given up only
  // after withdrawing.
  if (symbolService_) symbolService_->Release();
  symbolService_ = nullptr;
}

void IoModuleSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

// Hands out the IoModuleSimulation itself without adding a reference, so the caller must not
// release it and must cast the pointer back to exactly that class.
QbResult IoModuleSimulation::SimulatedComponent::GetSimulatedComponent(void** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult IoModuleSimulation::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ISimulatedComponent) return AnswerInterface(&simulatedComponent_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  return QB_DEV_NOIFACE;
}

// --- parameters -------------------------------------------------------------

QbResult IoModuleSimulation::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidTaskObjectId) {
    const uint32_t room = size;
    size = 4;
    if (room < 4 || !data) return QB_DEV_SIZE;
    std::memcpy(data, &taskObjectId_, 4);
    return QB_OK;
  }
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult IoModuleSimulation::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidTaskObjectId) {
    if (size != 4 || !data) return QB_DEV_SIZE;
    // The id is read when the symbol block is built, so it may change only in INIT, before that
    // transition.
    if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
    std::memcpy(&taskObjectId_, data, 4);
    return QB_OK;
  }
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

void* IoModuleSimulation::AreaBase(uint32_t area) const {
  const ModuleSimRecord* record = moduleRecord_;
  if (!record || !record->store) return nullptr;
  const SimulatedModuleIo* store = record->store;
  // The module's coils start at the same index in every coil array.
  const uint64_t first = uint64_t(record->loadPercent - store->loadPercent);
  // first counts elements, not bytes. With 15 coils in each module the second module has first =
  // 15, and its actual currents start at element 15 of the store's array.
  switch (area) {
    case kAreaActual: return store->actualCounts ? store->actualCounts + first : nullptr;
    case kAreaSet: return store->setCounts ? store->setCounts + first : nullptr;
    case kAreaLoad: return record->loadPercent;
    default: return nullptr;
  }
}

QbResult IoModuleSimulation::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                                uint32_t flags) {
  // Computed in 64 bits so that doubling a large coil count cannot wrap before the range check. 15
  // coils give 30 bytes of currents or set values and 15 bytes of load.
  uint64_t areaSize;
  switch (area) {
    case kAreaActual:
    case kAreaSet: areaSize = uint64_t(coilCount_) * 2; break;
    case kAreaLoad: areaSize = coilCount_; break;
    default: return QB_DEV_NODATAAREA;
  }
  if (areaSize > 0xFFFFFFFFull) return QB_DEV_NODATAAREA;
  return DataAreaPointer(AreaBase(area), uint32_t(areaSize), offset, size, out, flags);
}

// --- variables and the symbol block -------------------------------------------

void IoModuleSimulation::RegisterVariables() {
  // Cleared first so that a repeated set-up does not register the arrays twice.
  variables_.Clear();
  for (const VariableRow& row : kVariables) {
    SimulatedVariable variable{};
    variable.pid = DataAreaPid(row.area, 0);
    std::snprintf(variable.name, sizeof variable.name, "%s", row.name);
    variable.elementType = ElementOf(row.element);
    // The count is copied, so a later SetCoilCount changes the data area sizes at once but the
    // symbols only after this method has run again.
    variable.elementCount = coilCount_;
    variables_.PushBack(variable);
  }
}

// Starts with the object's own name and puts each parent's name in front, up to the object without
// a parent. An object Io under Module1 under Axis becomes Axis.Module1.Io.
void IoModuleSimulation::BuildPath() {
  char path[kPathCapacity + 1];
  GetObjectName(path, sizeof path);
  path[kPathCapacity] = 0;
  const size_t own = std::strlen(path);
  IObjectServer* server = ObjectServer();
  uint32_t id = 0;
  GetParentId(&id);
  char assembled[kPathCapacity + 1];
  std::memcpy(assembled, path, own + 1);
  while (id != 0 && server) {
    void* found = nullptr;
    // A parent that cannot be found ends the walk, and the path keeps the names gathered so far.
    if (QbFailed(server->GetObjectInterface(id, IID_IComponentObject, &found)) || !found) break;
    auto* parent = static_cast<IComponentObject*>(found);
    char name[kParentNameCapacity];
    name[0] = 0;
    parent->GetObjectName(name, sizeof name);
    name[kParentNameCapacity - 1] = 0;
    uint32_t next = 0;
    parent->GetParentId(&next);
    // Name and parent id have been copied by now, so the reference from the lookup can go before
    // any exit from the loop.
    parent->Release();
    const size_t nameLength = std::strlen(name), have = std::strlen(assembled);
    // The 1 is for the dot; the terminator has its own extra byte in the buffer. A name of 600
    // characters before 424 needs 1025 and does not fit.
    if (nameLength + 1 + have > kPathCapacity) {
      // It does not fit: the path is the object's own name alone.
      std::memcpy(assembled, path, own + 1);
      break;
    }
    // The ranges overlap, hence memmove. have + 1 moves the terminator along, and the gap in front
    // takes the name and the dot.
    std::memmove(assembled + nameLength + 1, assembled, have + 1);
    std::memcpy(assembled, name, nameLength);
    assembled[nameLength] = '.';
    id = next;
  }
  std::memcpy(path_, assembled, std::strlen(assembled) + 1);
}

QbResult IoModuleSimulation::BuildSymbolBlock() {
  // Publishing uses this copy, so the block goes to the task that was set when it was built.
  symbolTask_ = taskObjectId_;
  BuildPath();
  for (const SimulatedVariable& variable : variables_) {
    SharedPtr<CAdsArrayTypeDesc> array =
        MakeShared<CAdsArrayTypeDesc>(variable.elementType, variable.elementCount, 0, QbGuid{}, 0u, "");
    SharedPtr<CAdsItemDesc> item = MakeShared<CAdsItemDesc>(path_, variable.name, array.Get(), ObjectId(),
                                                            variable.pid, uint16_t(0), nullptr);
    arrayTypes_.PushBack(array);
    // The list holds plain pointers, so itemDescriptors_ has to keep the items alive while the
    // list is in use.
    descriptorList_.PushBack(item.Get());
    itemDescriptors_.PushBack(item);
  }
  QbMemFreeWrapper(symbolBlock_);
  symbolBlock_ = nullptr;
  return BuildAdsSymbolBlock(uint32_t(descriptorList_.Size()), descriptorList_.Data(), &symbolBlock_);
}

// Call only when the registry no longer lists the block. The variables go as well, so
// RegisterVariables must run again before a new block can contain symbols.
void IoModuleSimulation::CleanUpSymbols() {
  QbMemFreeWrapper(symbolBlock_);
  symbolBlock_ = nullptr;
  descriptorList_.Clear();
  itemDescriptors_.Clear();
  variables_.Clear();
}

void IoModuleSimulation::WithdrawSymbols() {
  // The block itself stays, so the next SAFEOP to OP can publish it again without rebuilding.
  if (symbolService_ && symbolBlock_) symbolService_->RemoveSymbolBlock(symbolBlock_);
}

QbResult IoModuleSimulation::PublishSymbols() {
  if (!symbolBlock_) return QB_DEV_NOTBOUND;
  if (symbolTask_ == 0) return QB_DEV_INVALIDOID;
  // Drops the reference of an earlier publication before the lookup replaces it, which would
  // otherwise leak it.
  if (symbolService_) symbolService_->Release();
  symbolService_ = nullptr;
  IObjectServer* server = ObjectServer();
  if (!server) return QB_DEV_NOTBOUND;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(symbolTask_, IID_ITaskSymbolRegistry, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_DEV_NOIFACE;
  symbolService_ = static_cast<ITaskSymbolRegistry*>(found);
  r = symbolService_->AddSymbolBlock(symbolBlock_);
  if (QbFailed(r)) {
    // Without a service pointer a later WithdrawSymbols does nothing, so a block the registry
    // refused is not removed from it.
    symbolService_->Release();
    symbolService_ = nullptr;
  }
  return r;
}

void IoModuleSimulation::CountStartDelay() {
  // Only an internal simulation's objects publish after the delay: the
  // others published at SAFEOP->OP, and a second publication of the same
  // block would be refused and free the block the task still lists.
  if (!internal_) return;
  // With the default delay the first 20000 calls only count, call 20001 publishes, and later calls
  // find the counter past the delay.
  if (startCounter_ < startDelay_) {
    ++startCounter_;
    return;
  }
  if (startCounter_ != startDelay_) return;
  // Moved on before publishing, so a failure is not tried again in the next cycle.
  ++startCounter_;
  if (QbFailed(PublishSymbols())) CleanUpSymbols();
}

// --- hooks of the motor modules ---------------------------------------------------

void IoModuleSimulation::CountStartDelayOf(IoModuleSimulation* simulated) {
  if (simulated) simulated->CountStartDelay();
}

const void* IoModuleSimulation::FirstValueOf(ModuleDrive* drive, IoModuleSimulation* simulated) {
  const ModuleSimRecord* record = simulated ? simulated->moduleRecord_ : nullptr;
  if (!drive || !record) return nullptr;
  // The link lives on the stack for this call only, so the drive must not keep its address.
  const SimulatedIoLink link{record->store, record->moduleIndex};
  return drive->GetStatisticA(&link);
}

const void* IoModuleSimulation::SecondValueOf(ModuleDrive* drive, IoModuleSimulation* simulated) {
  const ModuleSimRecord* record = simulated ? simulated->moduleRecord_ : nullptr;
  if (!drive || !record) return nullptr;
  const SimulatedIoLink link{record->store, record->moduleIndex};
  return drive->GetStatisticB(&link);
}

// --- transitions ------------------------------------------------------------

QbResult IoModuleSimulation::SetObjStatePS(const void*) {
  QbResult r;
  // Building the descriptors may raise the runtime exception; its code becomes the result of the
  // transition.
  try {
    r = BuildSymbolBlock();
  } catch (const RuntimeException& e) {
    r = QbCode(e.code);
  }
  // Removes half-built descriptors, so that a failed transition leaves no block to publish.
  if (QbFailed(r)) CleanUpSymbols();
  return r;
}

QbResult IoModuleSimulation::SetObjStateSO() {
  // Success without publishing: CountStartDelay does that for an internal simulation.
  if (internal_) return QB_OK;
  const QbResult r = PublishSymbols();
  if (QbFailed(r)) WithdrawSymbols();
  return r;
}

QbResult IoModuleSimulation::SetObjStateOS() {
  WithdrawSymbols();
  return QB_OK;
}

QbResult IoModuleSimulation::SetObjStateSP() {
  // Relies on SetObjStateOS having withdrawn the block, since the memory is freed here.
  CleanUpSymbols();
  return QB_OK;
}

}  // namespace QbIoKyr::Core::Simulation
