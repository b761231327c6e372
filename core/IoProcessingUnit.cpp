/*
 * Takes the motor modules of one line through start-up and then runs their input and output each
 * cycle, in one of three operating modes. In mode 0, PREOP->SAFEOP queues reads of the terminals'
 * identities, SAFEOP->OP fetches the data pointers and collects the devices behind them, and the
 * cycle then waits for those devices, polls the reads and finally processes sensors. Mode 1 runs
 * without module I/O and mode 2 steps a simulation. The transitions reset the ready flags that the
 * cycle advances. DecideModuleIo looks across all units and can switch a system without images to
 * mode 1.
 */
#include "core/IoProcessingUnit.h"

#include <cstring>

#include "core/KyrConfigBlock.h"
#include "core/ModuleDataRecord.h"
#include "core/ModuleTable.h"
#include "core/NeighbourViews.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

namespace {

constexpr uint32_t kMessageEtherCatReady = 18;
constexpr uint32_t kMessageDataPointersInitialized = 31;
constexpr uint32_t kMessageModulesToInitialize = 32;
constexpr uint32_t kMessageWaitingForDevice = 5009;
constexpr uint32_t kMessageInfoServiceFailed = 9043;
constexpr uint32_t kMessageDataPointersFailed = 9044;
constexpr uint32_t kMessageNoModules = 9045;
constexpr uint32_t kMessageParameterNotSet = 9052;
constexpr uint32_t kMessageDataPointersNotValid = 9053;
constexpr uint32_t kMessageProviderFailed = 9065;

constexpr uint32_t kTraceLevel = 0;

// Module types without an encoder terminal: the drive terminal's identity
// configures them.
bool HasNoEncoderTerminal(uint32_t typeCode) { return typeCode == 513 || typeCode == 514; }
// Module types with a LYP terminal.
bool HasLypTerminal(uint32_t typeCode) { return typeCode == 16 || typeCode == 17; }

// A null pointer and a stored 0 both come out as 0, which LinkTerminals treats as a terminal that
// is not configured.
uint32_t ValueOf(const uint32_t* id) { return id ? *id : 0; }

// Answers an empty string for a null module or a null name, so the result can go straight into a
// message.
const char* NameOf(IMotorModule* module) {
  const char* name = module ? module->GetObjectName() : nullptr;
  return name ? name : "";
}

// The names of the sources already reported as lacking their required data
// pointers, shared by every unit of the module so that a start-up tried
// again, or another unit with the same source, does not report a name
// twice. Written only in SAFEOP->OP, which runs in the configuration
// context. Once the table is full the oldest name makes room.
class ReportedSourceNames {
 public:
  static constexpr uint32_t kNames = 64;
  static constexpr uint32_t kNameSize = 256;

  // True when the name was not reported before; it is remembered then.
  bool TakeNew(const char* name) {
    // Names are compared over their first 255 characters, the part that is stored, so two longer
    // names that differ only after that count as one.
    for (uint32_t i = 0; i < used_; ++i)
      if (std::strncmp(names_[i], name, kNameSize - 1) == 0) return false;
    // strncpy writes no terminator when the name fills the count, so the last byte is set
    // separately.
    std::strncpy(names_[next_], name, kNameSize - 1);
    names_[next_][kNameSize - 1] = '\0';
    // After 64 names next_ is back at 0, the oldest entry, while used_ stays at 64 so that the
    // search covers the whole table.
    next_ = (next_ + 1) % kNames;
    if (used_ < kNames) ++used_;
    return true;
  }

 private:
  char names_[kNames][kNameSize] = {};
  uint32_t next_ = 0;
  uint32_t used_ = 0;
};

constinit ReportedSourceNames g_reportedSourceNames;

ModuleIdentity IdentityOf(const TerminalRequest& request) {
  return ModuleIdentity{request.identity[0], request.identity[1], request.identity[2], request.identity[3]};
}

}  // namespace

IoProcessingUnit::IoProcessingUnit() : DataAreaObjectBase(CLSID_IoProcessingUnit) {}

// The collection is made anew in each CollectDevices and the last one is held until here.
IoProcessingUnit::~IoProcessingUnit() {
  if (devices_) devices_->Release();
}

void IoProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult IoProcessingUnit::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The unit itself answers only its own handle; the parameter pointer and the image are member
  // objects with interfaces of their own. Everything else is left to the base class.
  if (iid == IID_IIoProcessingUnitHandle) return AnswerInterface(static_cast<IIoProcessingUnitHandle*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  return ObjectBase::QueryInterface(iid, out);
}

// --- the module list -----------------------------------------------------------------

void IoProcessingUnit::SetLine(ProcessingLineInterface* line) {
  line_ = line;
  // Ids start at 1, so line index 0 gives id 1 and 0 means that no line is set.
  id_ = line ? line->GetLineIndex() + 1 : 0;
}

void IoProcessingUnit::AddModule(IMotorModule* module) {
  if (!module) return;
  // The ordinal is handed over only here, so SetLine has to come before AddModule for the module
  // to receive it.
  if (line_) module->SetTaskOrdinal(line_->GetLineIndex());
  module->RegisterDataAreas(GetProcessImageRegistry());
  modules_.PushBack(module);
  ModulePart* part = module->GetPart();
  if (!part) return;
  // Modules can share a part, and parts_ keeps each part once: two modules on the same part give
  // two entries in modules_ and one in parts_.
  for (ModulePart* known : parts_) {
    if (known == part) return;
  }
  parts_.PushBack(part);
}

bool IoProcessingUnit::RemoveModule(IMotorModule* module) {
  if (!module) return false;
  for (IMotorModule*& entry : modules_) {
    if (entry == module) {
      // The entry is emptied, not erased, so the other modules keep their positions. Every loop
      // over modules_ therefore has to test for null. The part stays in parts_ until ClearModules.
      entry = nullptr;
      return true;
    }
  }
  return false;
}

void IoProcessingUnit::ClearModules() {
  modules_.Clear();
  parts_.Clear();
  imageRegistry_.Clear();
}

// --- what the unit reads of its processing unit ---------------------------------------

uint32_t IoProcessingUnit::OperationMode() const {
  // Without a registry or a configuration the mode reads as 0, the hardware mode.
  return registry_ && registry_->config ? registry_->config->OperationMode : 0;
}

bool IoProcessingUnit::IsDriverOwned() const {
  return registry_ && registry_->access && registry_->access->IsDriverOwned();
}

ModulePositionTablesInterface* IoProcessingUnit::PositionTables() const {
  return registry_ ? registry_->positionTables : nullptr;
}

IDumpTrigger* IoProcessingUnit::DumpTrigger() const {
  return registry_ && registry_->access ? registry_->access->GetDumpTrigger() : nullptr;
}

// --- transitions ---------------------------------------------------------------------

QbResult IoProcessingUnit::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  // The image registry gets the server only once the base class has accepted the transition;
  // SetObjStatePI takes it away again before the base class goes back to INIT.
  if (QbSucceeded(r)) imageRegistry_.SetObjectServer(ObjectServer());
  return r;
}

QbResult IoProcessingUnit::SetObjStatePI() {
  imageRegistry_.SetObjectServer(nullptr);
  return DataAreaObjectBase::SetObjStatePI();
}

QbResult IoProcessingUnit::SetObjStatePS(const void*) {
  if (!registry_) return QB_DEV_INVALIDSTATE;
  // Modes 1 and 2 read no terminals and bind no images, so they need none of the services below.
  if (OperationMode() != 0) return QB_OK;

  IObjectServer* server = ObjectServer();
  // The information service has to be ready before LinkTerminals queues requests on it.
  QbResult r = infoService_.Init(server, 0, line_ ? line_->GetTaskObjectId() : 0);
  if (QbFailed(r)) {
    ReportMessage(logger_, kMessageInfoServiceFailed, MessageKind::Error, Hex{static_cast<uint32_t>(r)});
    return r;
  }
  r = provider_.Init(server, 0, this);
  if (QbFailed(r)) {
    ReportMessage(logger_, kMessageProviderFailed, MessageKind::Error, kProviderName, Hex{static_cast<uint32_t>(r)});
    return r;
  }
  provider_.SetFirstList(kFirstRequestKinds, sizeof kFirstRequestKinds / sizeof kFirstRequestKinds[0]);
  // A missing configuration counts as refresh switched off, and the second list is then explicitly
  // emptied so that none remains from an earlier start-up.
  const bool refresh = registry_->config && registry_->config->CyclicModuleDataRefresh != 0;
  if (refresh)
    provider_.SetSecondList(kSecondRequestKinds, sizeof kSecondRequestKinds / sizeof kSecondRequestKinds[0]);
  else
    provider_.SetSecondList(nullptr, 0);
  HandCallbackToModules();

  // This only queues the reads. Their answers arrive in OP, when CycleHardware polls the service
  // and OnTerminalRead passes the identities on.
  r = LinkTerminals();
  if (QbFailed(r)) return r;
  r = AssignPartStateSources();
  if (QbFailed(r)) return r;
  // Whether a system without any bound image runs without module I/O is
  // decided by the processing unit over all its lines (DecideModuleIo).
  return imageRegistry_.BuildProviders();
}

QbResult IoProcessingUnit::SetObjStateSO() {
  // Every entry into OP starts the wait again.
  etherCatReady_ = false;
  modulesReady_.store(false, std::memory_order_release);
  rangesMarked_ = false;
  lastReportedDevice_ = 0;
  waitCounter_ = 0;

  const uint32_t mode = OperationMode();
  if (mode == 0) {
    const QbResult r = StartHardware();
    if (QbFailed(r)) return r;
  } else if (mode == 1) {
    // Mode 1 collects no devices, so there is nothing to wait for.
    etherCatReady_ = true;
  }
  // With Shortcut set, the configured identities are applied in every mode. In mode 0 this follows
  // a successful StartHardware, and reads answered later can still apply the terminals' own
  // identities.
  if (registry_ && registry_->noise && registry_->noise->Shortcut) ApplyConfiguredIdentities();
  return QB_OK;
}

QbResult IoProcessingUnit::SetObjStateOS() {
  // Counterpart of NotifyStarted in StartHardware, which also runs in mode 0 only.
  if (OperationMode() == 0) imageRegistry_.NotifyStopped();
  return QB_OK;
}

// --- PREOP->SAFEOP -------------------------------------------------------------------

void IoProcessingUnit::HandCallbackToModules() {
  for (IMotorModule* module : modules_) {
    ModuleDataRecord* record = module ? module->GetModuleInfo() : nullptr;
    if (record) record->callback = &callback_;
  }
}

// Queues the terminal reads of all modules. A missing object id is reported and the loop goes on,
// so one attempt names every missing parameter before the transition fails. Type 513 queues two
// reads, both of the drive terminal; type 16 queues three, of the drive, encoder and LYP
// terminals; a type in neither group queues two.
QbResult IoProcessingUnit::LinkTerminals() {
  // A start-up tried again asks for every terminal anew; the reads left
  // from the last attempt leave the service's queue as they go.
  terminalReads_.Clear();
  uint32_t count = 0;
  // Removed modules leave null entries, so the list's size would count too many.
  for (IMotorModule* module : modules_) count += module ? 1 : 0;
  if (count == 0) {
    ReportMessage(logger_, kMessageNoModules, MessageKind::Error);
    return QB_DEV_INVALIDVALUE;
  }
  ReportMessage(logger_, kMessageModulesToInitialize, MessageKind::Info, count);
  // Three is the most reads one module can queue.
  terminalReads_.Reserve(uint64_t{3} * count);

  bool missing = false;
  for (IMotorModule* module : modules_) {
    if (!module) continue;
    const uint32_t type = module->GetTypeCode();
    const uint32_t drive = ValueOf(module->GetDriveObjectId());
    if (drive != 0) {
      RequestTerminalInfo(drive, module, TerminalAction::LinkDriveTerminal);
      // The same terminal is read a second time because each read carries exactly one action, and
      // here the drive terminal's identity also has to configure the module.
      if (HasNoEncoderTerminal(type)) RequestTerminalInfo(drive, module, TerminalAction::ApplyIdentity);
    } else {
      ReportMissingTerminal(module, "MotorTerminalOID");
      missing = true;
    }
    if (!HasNoEncoderTerminal(type)) {
      const uint32_t encoder = ValueOf(module->GetEncoderObjectId());
      if (encoder != 0) {
        RequestTerminalInfo(encoder, module, TerminalAction::ApplyIdentity);
      } else {
        ReportMissingTerminal(module, "SensorTerminalOID");
        missing = true;
      }
    }
    if (HasLypTerminal(type)) {
      const uint32_t lyp = ValueOf(module->GetLypTerminalObjectId());
      if (lyp != 0) {
        // The answer changes nothing in the module: OnTerminalRead ignores it for this action.
        RequestTerminalInfo(lyp, module, TerminalAction::None);
      } else {
        ReportMissingTerminal(module, "LypTerminalOID");
        missing = true;
      }
    }
  }
  return missing ? QB_DEV_INVALIDCONFIG : QB_OK;
}

void IoProcessingUnit::ReportMissingTerminal(IMotorModule* module, const char* parameterName) {
  ReportMessage(logger_, kMessageParameterNotSet, MessageKind::Error, parameterName, NameOf(module));
}

void IoProcessingUnit::RequestTerminalInfo(uint32_t terminal, IMotorModule* module, TerminalAction action) {
  SharedPtr<TerminalRead> read = MakeShared<TerminalRead>(terminal, module, action);
  // The list holds a share of the read after this function returns, because OnTerminalRead later
  // gets the read back as a bare context pointer.
  terminalReads_.PushBack(read);
  infoService_.QueueRequest(read->request);
}

// Runs in the line's task, from the service's poll. A read that failed
// leaves its module as it is: the module stays not ready and the start-up
// wait goes on.
void IoProcessingUnit::OnTerminalRead(TerminalRequest& request, void* context) {
  auto* read = static_cast<TerminalRead*>(context);
  if (!read || !read->module || !request.Succeeded()) return;
  // The module is given the address of this local copy, so the pointer is valid only during the
  // call.
  const ModuleIdentity identity = IdentityOf(request);
  switch (read->action) {
    case TerminalAction::LinkDriveTerminal:
      // The word that follows the identity in the module information.
      read->module->LinkDriveTerminal(&identity, request.secondValue);
      break;
    case TerminalAction::ApplyIdentity:
      read->module->ApplyIdentity(&identity);
      break;
    case TerminalAction::None:
      break;
  }
}

// Gives each part one state record and lets all its modules count into it. With modules A and B on
// one part, A creates the record and adds it to the part as a state source; B finds it in
// partStates_ and gets the same counters.
QbResult IoProcessingUnit::AssignPartStateSources() {
  partStates_.Reserve(modules_.Size());
  for (IMotorModule* module : modules_) {
    ModulePart* part = module ? module->GetPart() : nullptr;
    if (!part) continue;
    PartStateRecord* record = nullptr;
    // partStates_ is not cleared here, so a start-up tried again finds the existing record and
    // does not add a second source to the part.
    for (IoUnitPartState& known : partStates_) {
      if (known.part == part) record = known.record.Get();
    }
    if (!record) {
      SharedPtr<PartStateRecord> made = MakeShared<PartStateRecord>();
      partStates_.PushBack(IoUnitPartState{part, made});
      record = made.Get();
      // The part receives a bare pointer; partStates_ holds the share that keeps the record alive.
      if (PartInterface* view = PartViewOf(part)) view->AddStateSource(record);
    }
    module->SetStateCounterRecord(record->Counters());
  }
  return QB_OK;
}

// --- SAFEOP->OP, operating mode 0 ----------------------------------------------------

QbResult IoProcessingUnit::StartHardware() {
  // The modules fetch their pointers only after the image registry has been told of the start, and
  // the counts are reported after the last module has asked.
  QbResult r = imageRegistry_.NotifyStarted();
  if (QbFailed(r)) return r;
  for (IMotorModule* module : modules_) {
    if (module) module->InitializeInternalDataPointers();
  }
  ReportDataPointerCounts(imageRegistry_, logger_);
  // A driver-owned unit skips this check, so r is still the success of NotifyStarted. Missing
  // images are judged for such units by DecideModuleIo.
  if (!IsDriverOwned()) r = CheckRequiredDataPointers();
  if (QbSucceeded(r)) r = CollectDevices();
  // A unit that stays in SAFEOP holds no pointers into other objects'
  // images: an owner may stay locked in OP while one is out.
  if (QbFailed(r)) imageRegistry_.NotifyStopped();
  return r;
}

void IoProcessingUnit::ReportDataPointerCounts(ProcessImageRegistry& registry, ObjectLogger* logger) {
  uint32_t grants = 0;
  uint32_t refusals = 0;
  for (auto& node : registry.GetImageMap()) {
    // Images that are not bound are left out of both sums. Grants and refusals are reported
    // separately, so a partly successful start gives both messages.
    if (!node.value.bound) continue;
    grants += node.value.grants;
    refusals += node.value.refusals;
  }
  if (grants != 0) ReportMessage(logger, kMessageDataPointersInitialized, MessageKind::Info, grants);
  if (refusals != 0) ReportMessage(logger, kMessageDataPointersFailed, MessageKind::Error, refusals);
}

QbResult IoProcessingUnit::CheckRequiredDataPointers() { return ReportInvalidRequiredPointers(imageRegistry_, logger_); }

QbResult IoProcessingUnit::ReportInvalidRequiredPointers(const ProcessImageRegistry& registry, ObjectLogger* logger) {
  bool invalid = false;
  // The loop goes on after the first invalid source so that each one is reported. The result does
  // not depend on the message: on a second attempt a known name stays silent, but the transition
  // still fails.
  for (ImageAreaSource* source : registry.Sources()) {
    if (!source || (source->GetFlags() & kSourceNeedsDataPointers) == 0) continue;
    if (source->HasValidDataPointers()) continue;
    invalid = true;
    const char* name = source->GetName();
    // Sources without a name share the empty string, so only the first of them is reported while
    // that entry stays in the table.
    if (!name) name = "";
    if (g_reportedSourceNames.TakeNew(name))
      ReportMessage(logger, kMessageDataPointersNotValid, MessageKind::Error, name);
  }
  return invalid ? QB_DEV_NODATAAREA : QB_OK;
}

// The devices whose state the start-up waits for: the parents of the
// images that handed out pointers. The first query or addition that fails
// ends the transition with its result.
QbResult IoProcessingUnit::CollectDevices() {
  // Starting from an empty collection keeps devices of an earlier start-up out of the wait.
  auto* fresh = new EtherCatDeviceCollection(ObjectServer());
  if (devices_) devices_->Release();
  devices_ = fresh;
  for (auto& node : imageRegistry_.GetImageMap()) {
    const ImageEntry& entry = node.value;
    // An image that granted no pointer supplies no data, so its device need not hold up the start.
    if (!entry.bound || entry.grants == 0 || !entry.image) continue;
    void* pointer = nullptr;
    QbResult r = entry.image->QueryInterface(IID_IComponentObject, &pointer);
    if (QbFailed(r)) return r;
    // A query that succeeds but leaves the pointer null is treated like a missing interface.
    if (!pointer) return QB_E_NOINTERFACE;
    auto* owner = static_cast<IComponentObject*>(pointer);
    uint32_t deviceId = 0;
    r = owner->GetParentId(&deviceId);
    // The reference from the query is given back before the result is tested, so the failure path
    // does not keep it.
    owner->Release();
    if (QbFailed(r)) return r;
    r = devices_->AddDevice(deviceId);
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

void IoProcessingUnit::ApplyConfiguredIdentities() {
  for (IMotorModule* module : modules_) {
    if (!module) continue;
    // No terminal answer exists here, so the word that normally follows the identity is passed as
    // 0.
    module->LinkDriveTerminal(module->GetDriveConfigIdentity(), 0);
    module->ApplyIdentity(module->GetEncoderConfigIdentity());
  }
}

// --- the cycle -----------------------------------------------------------------------

void IoProcessingUnit::CycleInput(uint16_t, const SdkVector<ProcessingRange>* ranges) {
  switch (OperationMode()) {
    case 0:
      CycleHardware(ranges);
      break;
    case 1:
      MarkGroupLeadersOnce(ranges);
      break;
    case 2:
      // The simulation has no devices or terminal reads to wait for, so the modules count as ready
      // from the first cycle.
      modulesReady_.store(true, std::memory_order_release);
      MarkGroupLeadersOnce(ranges);
      CycleSimulation(ranges);
      break;
    default:
      break;
  }
}

void IoProcessingUnit::CycleOutput(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) {
  ModulePositionTablesInterface* tables = PositionTables();
  // Without position tables nothing is written. Mode 1 also writes nothing, as it falls to the
  // default case.
  if (!tables) return;
  switch (OperationMode()) {
    case 0:
      tables->WriteDriveOutputs(taskOrdinal, ranges);
      break;
    case 2:
      tables->WriteSimulatedOutputs(taskOrdinal, ranges);
      break;
    default:
      break;
  }
}

void IoProcessingUnit::MarkGroupLeadersOnce(const SdkVector<ProcessingRange>* ranges) {
  if (rangesMarked_) return;
  // The flag is set before the table is checked, so only the first call after entering OP can mark
  // leaders; SetObjStateSO clears the flag for the next entry.
  rangesMarked_ = true;
  ModuleTable* table = registry_ ? registry_->moduleTable : nullptr;
  if (table && table->IsInitialized() && ranges) table->MarkGroupLeaders(*ranges);
}

// Waiting for the devices, then for the modules' identities, then running:
// the unit never goes back while in OP. The grouping of the modules by
// device waits for every unit and runs on the master line.
void IoProcessingUnit::CycleHardware(const SdkVector<ProcessingRange>* ranges) {
  // The states are tested from last to first and each cycle does the work of one. The cycle that
  // finds the last device operational does not poll yet, and the one that finds all modules ready
  // leaves the sensors to the next.
  if (AreModulesReady()) {
    if (ModulePositionTablesInterface* tables = PositionTables()) tables->ClearRanges(ranges);
    IDumpTrigger* trigger = DumpTrigger();
    for (IMotorModule* module : modules_) {
      if (module) module->ProcessSensors(trigger);
    }
    // The provider runs only in this state, after the modules have processed their sensors.
    provider_.Cycle();
    return;
  }
  if (!etherCatReady_) {
    WaitForEtherCat();
    return;
  }
  // OnTerminalRead runs inside this call, so an identity that arrives now already counts in the
  // check below.
  infoService_.Poll();
  // The release store lets a thread that reads the flag with acquire also see what the callbacks
  // wrote to the modules before it.
  if (AllModulesReady()) modulesReady_.store(true, std::memory_order_release);
}

void IoProcessingUnit::CycleSimulation(const SdkVector<ProcessingRange>* ranges) {
  if (ModulePositionTablesInterface* tables = PositionTables()) tables->ClearRanges(ranges);
  IDumpTrigger* trigger = DumpTrigger();
  for (IMotorModule* module : modules_) {
    if (!module) continue;
    // Each module is stepped before its own sensors are processed, within the same cycle.
    module->StepSimulation();
    module->ProcessSensors(trigger);
  }
}

bool IoProcessingUnit::AllModulesReady() {
  // A list that is empty or holds only null entries counts as ready.
  for (IMotorModule* module : modules_) {
    if (module && !module->IsReady()) return false;
  }
  return true;
}

// Checks all devices each cycle and reports one that is down at intervals. The candidate moves to
// the highest down index above the last one, or else back to the first down device. With devices 1
// and 3 down and a start at 0, the candidate is 3, then 1, then 3 again, so a message can name
// either of them.
void IoProcessingUnit::WaitForEtherCat() {
  if (etherCatReady_) return;
  const uint64_t count = devices_ ? devices_->Count() : 0;
  bool anyDown = false;
  bool advanced = false;
  uint32_t firstDown = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (devices_->At(i)->IsOperational()) continue;
    const auto index = static_cast<uint32_t>(i);
    if (!anyDown) firstDown = index;
    anyDown = true;
    if (index > lastReportedDevice_) {
      lastReportedDevice_ = index;
      advanced = true;
    }
  }
  // With no devices collected nothing is down, and the wait ends in the first cycle with a count
  // of 0.
  etherCatReady_ = !anyDown;
  if (etherCatReady_) {
    ReportMessage(logger_, kMessageEtherCatReady, MessageKind::Info, id_, static_cast<uint32_t>(count));
    return;
  }
  if (!advanced) lastReportedDevice_ = firstDown;
  const uint32_t reportCycles = registry_ && registry_->config ? registry_->config->StartupReportCycles : 0;
  // The message comes on every call number StartupReportCycles + 1: with 4, calls one to four
  // return here and the fifth reports. With 0 or no configuration every call reports.
  if (++waitCounter_ <= reportCycles) return;
  waitCounter_ = 0;
  // Reaching this line means a device was down, so devices_ is not null, and the index is one
  // found down in this same pass.
  const EtherCatDevice* device = devices_->At(lastReportedDevice_);
  ReportMessage(logger_, kMessageWaitingForDevice, MessageKind::Warning, Hex{id_}, device->Name(),
                Hex{device->ObjectId()});
}

// --- the processing unit's decision over all units -----------------------------------

bool HasBoundImage(IoProcessingInterface& unit) {
  ProcessImageRegistry* images = unit.GetProcessImageRegistry();
  if (!images) return false;
  for (auto& node : images->GetImageMap()) {
    if (node.value.bound) return true;
  }
  return false;
}

// Names a unit in messages by its first module that is still in the list, or by an empty string
// when there is none.
const char* FirstModuleName(IoProcessingInterface& unit) {
  SdkVector<IMotorModule*>* modules = unit.GetModuleList();
  if (!modules) return "";
  for (IMotorModule* module : *modules) {
    if (module) return NameOf(module);
  }
  return "";
}

// Applies only to a driver-owned system in mode 0. With three units and no bound image the mode
// becomes 1 and the start goes on; with two bound and one unbound that one is reported and the
// result is QB_DEV_NODATAAREA. Null entries count on neither side, so an empty list succeeds
// unchanged.
QbResult DecideModuleIo(const SdkVector<IoProcessingInterface*>& units, ProcessingUnitAccess& unit,
                        IObjectServer* server) {
  if (!unit.IsDriverOwned() || unit.GetOperationMode() != 0) return QB_OK;
  uint32_t bound = 0;
  uint32_t unbound = 0;
  for (IoProcessingInterface* ioUnit : units) {
    if (!ioUnit) continue;
    if (HasBoundImage(*ioUnit))
      ++bound;
    else
      ++unbound;
  }
  if (unbound == 0) return QB_OK;
  if (bound == 0) {
    // The trace follows only when the new mode was accepted; a refusal ends the decision with its
    // own result.
    const QbResult r = unit.SetOperationMode(1);
    if (QbFailed(r)) return r;
    const char* name = unit.GetName();
    if (server)
      server->Trace(kTraceLevel,
                    "KyrProcessingUnit '%s': no I/O processing unit has a bound process image; the system runs "
                    "without module I/O (operating mode 1).",
                    name ? name : "");
    return QB_OK;
  }
  // Some lines have their images and some do not: a wiring fault on one
  // task, which must not start as a system without coil output there.
  for (IoProcessingInterface* ioUnit : units) {
    // The loop visits all units, so every line without an image gets its own message before the
    // failure is returned.
    if (ioUnit && !HasBoundImage(*ioUnit))
      ReportMessage(unit.GetLogger(), kMessageDataPointersNotValid, MessageKind::Error, FirstModuleName(*ioUnit));
  }
  return QB_DEV_NODATAAREA;
}

}  // namespace QbIoKyr::Core
