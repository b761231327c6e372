#include "core/KyrIoDriver.h"

#include <cstring>

#include "core/KyrProcessingUnit.h"
#include "core/MoverTable.h"
#include "framework/sync/SharedWord.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/binding/ParentBinding.h"
#include "framework/messages/MessageCatalogue.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/text/Format.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

namespace {

// The default part's and the default track's classes, made by the track
// model's module file entries.
constexpr QbGuid kPartClass = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");
constexpr QbGuid kTrackClass = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");

constexpr QbResult kNoSuchEntry = QbDeviceError(0x21);
constexpr uint32_t kTraceLevel = 0;
constexpr uint32_t kMessageDebug = 15000;

// What the driver answers itself.
namespace Pid {
constexpr uint32_t LegacyTeachingList = 16;
constexpr uint32_t LegacyIgnored = 17;
constexpr uint32_t DetectionDone = 0x72;
constexpr uint32_t TeachingReady = 0x73;
constexpr uint32_t DetectionCounter1 = 0x74;
constexpr uint32_t DetectionCounter2 = 0x75;
constexpr uint32_t PartModuleCount = 0x78;
constexpr uint32_t PartModuleIds = 0x79;
constexpr uint32_t MoverCount = 0x80;
constexpr uint32_t MoverIds = 0x81;
constexpr uint32_t MoverPositions = 0x8A;
constexpr uint32_t IdDetectionFlag1 = 0x206;
constexpr uint32_t IdDetectionFlag2 = 0x207;
constexpr uint32_t LegacySwitch95 = 0x95;
constexpr uint32_t LegacySwitch96 = 0x96;
constexpr uint32_t LegacySwitch77 = 0x77;
constexpr uint32_t LegacySwitch52 = 0x52;
}  // namespace Pid

// The unit's and the part's ids that the driver's own ids read.
namespace SourcePid {
constexpr uint32_t UnitDetectionDone = 0x03080256;
constexpr uint32_t UnitTeachingReady = 0x03080255;
constexpr uint32_t UnitIdDetectionFlag1 = 0x03080251;
constexpr uint32_t UnitIdDetectionFlag2 = 0x03080252;
constexpr uint32_t UnitDetectionCounter1 = 0x03080257;
constexpr uint32_t UnitDetectionCounter2 = 0x03080258;
constexpr uint32_t UnitMoverCount = 0x0308020A;
constexpr uint32_t UnitMoverIds = 0x0308020B;
constexpr uint32_t UnitStandstillTeaching = 0x03080228;
constexpr uint32_t PartModuleCount = 0x03080207;
constexpr uint32_t PartModuleIds = 0x03080208;
}  // namespace SourcePid

// The three track parameters the default track is made with.
constexpr uint32_t kPidTrackIsClosed = 0x0308021D;
constexpr uint32_t kPidTrackIsIncludedInDetection = 0x03080226;
constexpr uint32_t kPidTrackPartConfigs = 0x03080204;

constexpr uint32_t kLegacyTeachingListSize = KyrIoDriver::kLegacyTeachingCount * sizeof(int32_t);
// The unit's standstill teaching command: a u32 and 1024 bytes of text.
constexpr uint32_t kTeachingRequestTextSize = 1024;
struct TeachingRequest {
  uint32_t header;
  char text[kTeachingRequestTextSize];
};
static_assert(sizeof(TeachingRequest) == 1028);

struct PidPair {
  uint32_t oldPid;
  uint32_t unitPid;
};

constexpr PidPair kCompatibilityPids[CompatibilityPidMap::kEntryCount] = {
    {0x03002090, 0x03002090}, {0x00000091, 0x00000091}, {0x00000090, 0x00000090}, {0x00000048, 0x00000048},
    {0x0308027A, 0x0308027A}, {0x00000047, 0x00000047}, {0x00000020, 0x0308022A}, {0x00000057, 0x00000057},
    {0x00000049, 0x00000049}, {0x00000046, 0x00000046}, {0x00000092, 0x00000092}, {0x00000055, 0x00000055},
    {0x030802E3, 0x030802E3}, {0x03080283, 0x03080283}, {0x0308028C, 0x0308028C}, {0x03080290, 0x03080290},
    {0x03080293, 0x03080293}, {0x00000201, 0x03080246}, {0x03080247, 0x03080247}, {0x03080248, 0x03080248},
    {0x03080249, 0x03080249}, {0x00000208, 0x03080253}, {0x00000205, 0x03080250}, {0x00000054, 0x00000054},
    {0x00000044, 0x00000044}, {0x00000098, 0x00000098}, {0x00000202, 0x03080247}, {0x00000203, 0x03080248},
    {0x00000204, 0x03080249}, {0x00000097, 0x00000097}, {0x030802B1, 0x030802B1}, {0x030802B2, 0x030802B2},
    {0x03080291, 0x03080291}, {0x0308028F, 0x0308028F},
};

template <typename I>
InterfaceEntry<IComponentObject> ComponentObjectOf(const InterfaceEntry<I>& iface) {
  void* found = nullptr;
  if (!iface.Interface() || QbFailed(iface->QueryInterface(IID_IComponentObject, &found)) || !found) return {};
  return InterfaceEntry<IComponentObject>::Adopt(static_cast<IComponentObject*>(found), 0);
}

uint32_t ObjectIdOf(IComponentObject* object) {
  uint32_t id = 0;
  if (object) object->GetObjectId(&id);
  return id;
}

}  // namespace

// --- CompatibilityPidMap --------------------------------------------------------------

void CompatibilityPidMap::Build() {
  map_.Clear();
  for (const PidPair& pair : kCompatibilityPids) map_.Insert(pair.oldPid).node->value = pair.unitPid;
}

bool CompatibilityPidMap::Find(uint32_t oldPid, uint32_t& mapped) const {
  const auto at = map_.Find(oldPid);
  if (at.IsEnd()) return false;
  mapped = at->value;
  return true;
}

// --- object -------------------------------------------------------------------------------

KyrIoDriver::KyrIoDriver() : DataAreaObjectBase(CLSID_KyrIoDriver) {
  compatibilityMap_.Build();
  SharedValueTable::Ensure(10);
  sharedValues_ = SharedValueTable::Get();
}

KyrIoDriver::~KyrIoDriver() {
  SharedValueTable::Reset(sharedValues_);
  messages_.logger = {};
  messages_.eventLogger.Reset();
  messages_.counter = {};
  track_.Reset();
  trackObject_.Reset();
  part_.Reset();
  partObject_.Reset();
  unitRegistration_.Reset();
  unitObject_.Reset();
  entries_.Clear();
}

void KyrIoDriver::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult KyrIoDriver::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IoDriverRegistration) return AnswerInterface(static_cast<IoDriverRegistration*>(this), out);
  if (iid == IID_IRuntimeNotificationSink) return AnswerInterface(static_cast<IRuntimeNotificationSink*>(this), out);
  return QB_DEV_NOIFACE;
}

// --- INIT->PREOP: the children ----------------------------------------------------------

QbResult KyrIoDriver::SetObjStateIP(IObjectServer* server, const void* initList) {
  HoldObjectServer(server);
  IObjectServer* held = ObjectServer();
  void* found = nullptr;
  if (!held || QbFailed(held->QueryInterface(IID_IObjectCreator, &found)) || !found) return QB_DEV_ERROR;
  // The server must offer the creator the children are made by; it is held
  // for the transition and given back on every return.
  const InterfaceEntry<IObjectCreator> creator =
      InterfaceEntry<IObjectCreator>::Adopt(static_cast<IObjectCreator*>(found), 0);

  // Children of an earlier INIT->PREOP that failed half-way.
  ReleaseChildren();
  QbResult r = CreateUnit();
  if (QbSucceeded(r)) {
    // The init list reaches the unit through the driver's parameters, so it
    // is applied once the unit exists; a failing list only skips the sink
    // selection.
    if (QbSucceeded(RunDefaultInitToPreop(*this, held, initList))) SelectMessageSink();
    HandLoggerToUnit();
    r = unitObject_->SetObjState(QB_STATE_PREOP, held, nullptr);
    unitId_ = ObjectIdOf(unitObject_.Interface());
  }
  if (QbSucceeded(r)) r = CreatePart();
  if (QbSucceeded(r)) r = CreateTrack();
  // A failed transition leaves nothing behind that a retry would meet twice
  // (a second unit with the same teaching file, a second default part).
  if (QbFailed(r)) ReleaseChildren();
  return r;
}

QbResult KyrIoDriver::CreateUnit() {
  unitRegistration_.Reset();
  void* out = nullptr;
  const QbResult r = CreateChildObject(ObjectServer(), CLSID_KyrProcessingUnit, IID_ProcessingUnitRegistration,
                                       "%s_ProcessingUnit", GetNamePointer(), ObjectId(), &out);
  if (QbFailed(r)) return r;
  unitRegistration_ =
      InterfaceEntry<ProcessingUnitRegistration>::Adopt(static_cast<ProcessingUnitRegistration*>(out), 0);
  unitObject_ = ComponentObjectOf(unitRegistration_);
  // Every later step works on the unit's object interface.
  return unitObject_.Interface() ? QB_OK : QB_DEV_NOIFACE;
}

// The unit reports through the driver's logger without owning it; a unit
// that holds a logger makes no sink of its own. As driver-owned it leaves
// the teaching file check to the driver.
void KyrIoDriver::HandLoggerToUnit() {
  ProcessingUnitAccess* access = nullptr;
  if (QbFailed(unitRegistration_->GetAccess(&access)) || !access) return;
  access->SetLogger(messages_.logger.Get());
  access->SetDriverOwned(true);
}

QbResult KyrIoDriver::CreatePart() {
  part_.Reset();
  void* out = nullptr;
  QbResult r =
      CreateChildObject(ObjectServer(), kPartClass, IID_IPart, "%s_DefaultPart", GetNamePointer(), unitId_, &out);
  if (QbFailed(r)) return r;
  part_ = InterfaceEntry<IPart>::Adopt(static_cast<IPart*>(out), 0);
  ObjectServer()->Trace(kTraceLevel, "%s: Part is created.", GetNamePointer());
  partObject_ = ComponentObjectOf(part_);
  if (!partObject_.Interface()) return QB_DEV_NOIFACE;
  r = partObject_->SetObjState(QB_STATE_PREOP, ObjectServer(), nullptr);
  partId_ = ObjectIdOf(partObject_.Interface());
  return r;
}

QbResult KyrIoDriver::CreateTrack() {
  track_.Reset();
  void* out = nullptr;
  QbResult r =
      CreateChildObject(ObjectServer(), kTrackClass, IID_ITrack, "%s_DefaultTrack", GetNamePointer(), unitId_, &out);
  if (QbFailed(r)) return r;
  track_ = InterfaceEntry<ITrack>::Adopt(static_cast<ITrack*>(out), 0);
  trackObject_ = ComponentObjectOf(track_);
  if (!trackObject_.Interface()) return QB_DEV_NOIFACE;
  r = ConfigureTrack();
  if (QbFailed(r)) return r;
  r = trackObject_->SetObjState(QB_STATE_PREOP, ObjectServer(), nullptr);
  trackId_ = ObjectIdOf(trackObject_.Interface());
  return r;
}

// A closed track that mover detection includes, with the default part as
// its only part (polarity 1).
QbResult KyrIoDriver::ConfigureTrack() {
  const uint8_t on = 1;
  QbResult r = trackObject_->SetObjPara(kPidTrackIsClosed, sizeof on, &on, 0);
  if (QbFailed(r)) return r;
  r = trackObject_->SetObjPara(kPidTrackIsIncludedInDetection, sizeof on, &on, 0);
  if (QbFailed(r)) return r;
  const uint32_t partConfig[2] = {partId_, 1};
  return trackObject_->SetObjPara(kPidTrackPartConfigs, sizeof partConfig, partConfig, 0);
}

void KyrIoDriver::SelectMessageSink() {
  messages_.sinkKind = config_.MessageSinkKind;
  QbIoKyr::SelectMessageSink(messages_, ObjectServer(), static_cast<IComponentObject*>(this));
}

// --- the other transitions -----------------------------------------------------------------

ProcessingUnitEntry* KyrIoDriver::FindUnitEntry() const {
  const ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  if (!units || unitId_ == 0) return nullptr;
  for (ProcessingUnitEntry* entry : units->Entries()) {
    if (entry->GetObjectId() == unitId_) return entry;
  }
  return nullptr;
}

QbResult KyrIoDriver::SetObjStatePS(const void*) {
  // The unit's real teaching fields against every other unit of the module
  // (the driver's own block only ever holds the defaults). A unit that is
  // not listed cannot meet another one.
  if (ProcessingUnitEntry* unit = FindUnitEntry()) {
    const QbResult r = ProcessingUnitRegistry::Get()->CheckTeachingFileNumber(unit);
    if (QbFailed(r)) return r;
  }
  return MoveChildrenUp(QB_STATE_SAFEOP);
}

// A child that refuses OP leaves none of them in OP behind a driver that
// stays in SAFEOP.
QbResult KyrIoDriver::SetObjStateSO() {
  const QbResult r = MoveChildrenUp(QB_STATE_OP);
  if (QbFailed(r)) MoveChildrenDown(QB_STATE_SAFEOP);
  return r;
}

// The children leave OP with the driver, so that no cycle runs on behind a
// driver that has left it.
QbResult KyrIoDriver::SetObjStateOS() {
  MoveChildrenDown(QB_STATE_SAFEOP);
  return QB_OK;
}

QbResult KyrIoDriver::SetObjStateSP() {
  MoveChildrenDown(QB_STATE_PREOP);
  entries_.Shrink(0);
  return QB_OK;
}

QbResult KyrIoDriver::SetObjStatePI() {
  ReleaseChildren();
  return RunDefaultPreopToInit();
}

QbResult KyrIoDriver::MoveChildrenUp(uint32_t state) {
  for (const InterfaceEntry<IComponentObject>* child : {&unitObject_, &partObject_, &trackObject_}) {
    if (!child->Interface()) return QB_DEV_INVALIDSTATE;
    const QbResult r = (*child)->SetObjState(state, ObjectServer(), nullptr);
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

void KyrIoDriver::MoveChildrenDown(uint32_t state) {
  for (const InterfaceEntry<IComponentObject>* child : {&trackObject_, &partObject_, &unitObject_}) {
    IComponentObject* object = child->Interface();
    if (!object) continue;
    // OP is left only to SAFEOP; a child still in OP takes that step first.
    uint32_t current = 0;
    object->GetObjState(&current);
    if (current == QB_STATE_OP && state < QB_STATE_SAFEOP) {
      object->SetObjState(QB_STATE_SAFEOP, ObjectServer(), nullptr);
    }
    object->SetObjState(state, ObjectServer(), nullptr);
  }
}

void KyrIoDriver::ReleaseChildren() {
  MoveChildrenDown(QB_STATE_INIT);
  track_.Reset();
  trackObject_.Reset();
  part_.Reset();
  partObject_.Reset();
  unitRegistration_.Reset();
  unitObject_.Reset();
  unitId_ = partId_ = trackId_ = 0;
}

// --- registrations ----------------------------------------------------------------------------

QbResult KyrIoDriver::GetRegisteredEntry(uint32_t index, IBaseInterface** out) {
  if (index >= entries_.Size()) return kNoSuchEntry;
  if (!out) return QB_E_POINTER;
  *out = entries_[index].Interface();
  if (*out) (*out)->AddRef();
  return QB_OK;
}

QbResult KyrIoDriver::RegisterModule(IModuleHandle* module) {
  if (!part_.Interface()) return QB_DEV_INVALIDSTATE;
  const QbResult r = part_->AddModule(module);
  if (QbFailed(r)) return r;
  // The module learns its part; what it answers changes nothing here.
  if (module) module->LinkPart(part_.Interface());
  return r;
}

QbResult KyrIoDriver::RegisterMover(IMover* mover) {
  if (!unitRegistration_.Interface()) return QB_DEV_INVALIDSTATE;
  return unitRegistration_->AddMover(mover);
}

QbResult KyrIoDriver::UnregisterMover(IMover* mover) {
  if (!unitRegistration_.Interface()) return QB_DEV_INVALIDSTATE;
  return unitRegistration_->RemoveMover(mover);
}

QbResult KyrIoDriver::UnregisterModule(IModuleHandle* module) {
  if (!part_.Interface()) return QB_DEV_INVALIDSTATE;
  return part_->RemoveModule(module);
}

// --- parameters: writes ---------------------------------------------------------------------------

QbResult KyrIoDriver::OwnWriteResult() const { return unitObject_.Interface() ? QB_OK : QB_DEV_INVALIDSTATE; }

QbResult KyrIoDriver::OwnReadResult() const {
  return unitObject_.Interface() && partObject_.Interface() ? QB_OK : QB_DEV_INVALIDSTATE;
}

QbResult KyrIoDriver::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  uint32_t mapped = 0;
  if (compatibilityMap_.Find(pid, mapped)) return ForwardWrite(pid, mapped, size, data);
  switch (pid) {
    case Pid::LegacyTeachingList:
      return WriteLegacyTeachingList(size, data);
    case Pid::LegacySwitch95:
      return WriteLegacySwitch(config_.LegacySwitch95, size, data);
    case Pid::LegacySwitch96:
      return WriteLegacySwitch(config_.LegacySwitch96, size, data);
    case Pid::LegacySwitch77:
      return WriteLegacySwitch(config_.LegacySwitch77, size, data);
    case Pid::LegacySwitch52:
      return WriteLegacySwitch(config_.LegacySwitch52, size, data);
    case kPidMessageSinkKind:
      return WriteMessageSinkKind(size, data);
    default:
      // 17 and every id the driver does not know.
      return IgnoreWrite(pid);
  }
}

QbResult KyrIoDriver::ForwardWrite(uint32_t pid, uint32_t mappedPid, uint32_t size, const void* data) {
  if (!unitObject_.Interface()) return QB_DEV_INVALIDSTATE;
  const QbResult r = unitObject_->SetObjPara(mappedPid, size, data, 0);
  if (QbFailed(r)) TraceRefusedWrite(r, pid, mappedPid);
  return r;
}

void KyrIoDriver::TraceRefusedWrite(QbResult result, uint32_t pid, uint32_t mappedPid) {
  if (IObjectServer* server = ObjectServer()) {
    server->Trace(kTraceLevel, "%s: Failed to set parameter. Result = 0x%X (PID 0x%X -> 0x%X) (Compatibility Mode)",
                  GetNamePointer(), static_cast<uint32_t>(result), pid, mappedPid);
  }
}

// A write that does nothing is accepted, and the engineer who sent it can
// see in the debug messages that it did nothing.
QbResult KyrIoDriver::IgnoreWrite(uint32_t pid) {
  const QbResult r = OwnWriteResult();
  if (QbSucceeded(r)) {
    char text[64];
    FormatBounded(text, sizeof text, "KyrIoDriver: parameter 0x%08X is ignored.", pid);
    // Report site: listed in ReportSites.h.
    ReportMessage(messages_.logger.Get(), kMessageDebug, MessageKind::Debug, static_cast<const char*>(text),
                  static_cast<double>(pid), 0.0, 0.0);
  }
  return r;
}

// The old start-teaching command: the ids of the modules to teach, sent on
// to the unit as its standstill teaching command, a u32 0 and the ids as
// decimal text, each followed by a blank.
QbResult KyrIoDriver::WriteLegacyTeachingList(uint32_t size, const void* data) {
  if (size != kLegacyTeachingListSize || !data) return IgnoreWrite(Pid::LegacyTeachingList);
  const QbResult own = OwnWriteResult();
  if (QbFailed(own)) return own;
  std::memcpy(legacyTeaching_, data, sizeof legacyTeaching_);

  TeachingRequest request{};
  uint32_t length = 0;
  for (int32_t value : legacyTeaching_) {
    if (value == 0) continue;
    const int32_t written = FormatBounded(request.text + length, sizeof request.text - length, "%d ", value);
    if (written > 0) length += static_cast<uint32_t>(written);
  }
  // The unit's answer is its own business: the old command had none.
  unitObject_->SetObjPara(SourcePid::UnitStandstillTeaching, sizeof request, &request, 0);
  return own;
}

QbResult KyrIoDriver::WriteLegacySwitch(uint8_t& value, uint32_t size, const void* data) {
  if (size != sizeof value) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  std::memcpy(&value, data, sizeof value);
  return QB_OK;
}

// The driver keeps the kind for its own sink selection and hands it on to
// the unit, whose Repository chooses by it when it makes a sink itself.
QbResult KyrIoDriver::WriteMessageSinkKind(uint32_t size, const void* data) {
  if (size != sizeof config_.MessageSinkKind) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  uint32_t kind = 0;
  std::memcpy(&kind, data, sizeof kind);
  // There are three sinks; any other kind would leave the driver without one.
  if (kind > kSinkKindRuntimeEvent) return QB_DEV_INVALIDVALUE;
  config_.MessageSinkKind = kind;
  if (!unitObject_.Interface()) return QB_DEV_INVALIDSTATE;
  const QbResult r = unitObject_->SetObjPara(kPidMessageSinkKind, size, data, 0);
  if (QbFailed(r)) TraceRefusedWrite(r, kPidMessageSinkKind, kPidMessageSinkKind);
  return r;
}

// --- parameters: reads ----------------------------------------------------------------------------

QbResult KyrIoDriver::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  uint32_t mapped = pid;
  if (IsDataAreaPid(pid) || compatibilityMap_.Find(pid, mapped)) {
    if (!unitObject_.Interface()) return QB_DEV_INVALIDSTATE;
    return unitObject_->GetObjPara(mapped, size, data, 0);
  }
  bool handled = false;
  const QbResult r = ReadOwn(pid, size, data, handled);
  if (handled) return r;
  return GetVersionPara(pid, size, data);
}

QbResult KyrIoDriver::ReadOwn(uint32_t pid, uint32_t& size, void* data, bool& handled) {
  handled = true;
  IComponentObject* unit = unitObject_.Interface();
  IComponentObject* part = partObject_.Interface();
  switch (pid) {
    case Pid::LegacyTeachingList:
      if (size != kLegacyTeachingListSize) {
        size = kLegacyTeachingListSize;
        return QB_DEV_SIZE;
      }
      if (!data) return QB_E_POINTER;
      std::memcpy(data, legacyTeaching_, sizeof legacyTeaching_);
      return QB_OK;
    case Pid::LegacyIgnored:
      return QB_OK;
    case Pid::DetectionDone:
      return ReadWidenedByte(unit, SourcePid::UnitDetectionDone, size, data);
    case Pid::TeachingReady:
      return ReadWidenedByte(unit, SourcePid::UnitTeachingReady, size, data);
    case Pid::IdDetectionFlag1:
      return ReadWidenedByte(unit, SourcePid::UnitIdDetectionFlag1, size, data);
    case Pid::IdDetectionFlag2:
      return ReadWidenedByte(unit, SourcePid::UnitIdDetectionFlag2, size, data);
    case Pid::DetectionCounter1:
      return ReadExactU32(unit, SourcePid::UnitDetectionCounter1, size, data);
    case Pid::DetectionCounter2:
      return ReadExactU32(unit, SourcePid::UnitDetectionCounter2, size, data);
    case Pid::MoverCount:
      return ReadExactU32(unit, SourcePid::UnitMoverCount, size, data);
    case Pid::MoverIds:
      if (!unit) return QB_DEV_INVALIDSTATE;
      return unit->GetObjPara(SourcePid::UnitMoverIds, size, data, 0);
    case Pid::PartModuleCount:
      return ReadExactU32(part, SourcePid::PartModuleCount, size, data);
    case Pid::PartModuleIds:
      if (!part) return QB_DEV_INVALIDSTATE;
      return part->GetObjPara(SourcePid::PartModuleIds, size, data, 0);
    case Pid::MoverPositions:
      return ReadMoverPositions(size, data);
    case Pid::LegacySwitch95:
    case Pid::LegacySwitch96:
    case Pid::LegacySwitch77:
    case Pid::LegacySwitch52: {
      const uint8_t value = pid == Pid::LegacySwitch95   ? config_.LegacySwitch95
                            : pid == Pid::LegacySwitch96 ? config_.LegacySwitch96
                            : pid == Pid::LegacySwitch77 ? config_.LegacySwitch77
                                                         : config_.LegacySwitch52;
      if (size != sizeof value) return QB_DEV_SIZE;
      const QbResult own = OwnReadResult();
      if (QbFailed(own)) return own;
      if (!data) return QB_E_POINTER;
      std::memcpy(data, &value, sizeof value);
      return QB_OK;
    }
    case kPidMessageSinkKind: {
      if (size != sizeof config_.MessageSinkKind) return QB_DEV_SIZE;
      const QbResult own = OwnReadResult();
      if (QbFailed(own)) return own;
      if (!data) return QB_E_POINTER;
      std::memcpy(data, &config_.MessageSinkKind, sizeof config_.MessageSinkKind);
      return QB_OK;
    }
    default:
      handled = false;
      return QB_DEV_UNKNOWNPARA;
  }
}

// A u32 of the source, read with exactly its size; the answer is written
// only when the source answered.
QbResult KyrIoDriver::ReadExactU32(IComponentObject* source, uint32_t sourcePid, uint32_t& size, void* data) {
  if (!source) return QB_DEV_INVALIDSTATE;
  uint32_t value = 0;
  if (size != sizeof value) {
    size = sizeof value;
    return QB_DEV_SIZE;
  }
  uint32_t sourceSize = sizeof value;
  void* at = &value;
  const QbResult r = source->GetObjPara(sourcePid, sourceSize, at, 0);
  if (QbFailed(r)) return r;
  if (!data) return QB_E_POINTER;
  std::memcpy(data, &value, sizeof value);
  return r;
}

// A byte of the source answered as a u32.
QbResult KyrIoDriver::ReadWidenedByte(IComponentObject* source, uint32_t sourcePid, uint32_t& size, void* data) {
  if (!source) return QB_DEV_INVALIDSTATE;
  if (size != sizeof(uint32_t)) {
    size = sizeof(uint32_t);
    return QB_DEV_SIZE;
  }
  uint8_t byte = 0;
  uint32_t sourceSize = sizeof byte;
  void* at = &byte;
  const QbResult r = source->GetObjPara(sourcePid, sourceSize, at, 0);
  if (QbFailed(r)) return r;
  if (!data) return QB_E_POINTER;
  const uint32_t value = byte;
  std::memcpy(data, &value, sizeof value);
  return r;
}

// ActPosition of every registry mover, in the registry's order, which is
// the mover table's row order. Before the table has a row for every mover
// (start-up has not built it yet) there is nothing to read.
QbResult KyrIoDriver::ReadMoverPositions(uint32_t& size, void* data) {
  if (!unitRegistration_.Interface()) return QB_DEV_INVALIDSTATE;
  ProcessingUnitAccess* access = nullptr;
  const QbResult r = unitRegistration_->GetAccess(&access);
  if (QbFailed(r)) return r;
  if (!access) return QB_E_POINTER;
  SdkVector<MoverInterface*>* movers = access->GetRegistryMoverList();
  const uint64_t count = movers ? movers->Size() : 0;
  MoverTable* table = access->GetMoverTable();
  if (count > 0 && (!table || !table->IsInitialized() || table->RowCount() < count)) return QB_DEV_INVALIDSTATE;
  const uint64_t needed = count * sizeof(double);
  if (size < needed) {
    size = static_cast<uint32_t>(needed);
    return QB_DEV_SIZE;
  }
  if (needed > 0 && !data) return QB_E_POINTER;
  auto* out = static_cast<uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i) {
    const double position = LoadShared(table->ServolinInputs()[i].ActPosition);
    std::memcpy(out + i * sizeof position, &position, sizeof position);
  }
  size = static_cast<uint32_t>(needed);
  return QB_OK;
}

QbResult KyrIoDriver::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                         uint32_t flags) {
  if (!unitRegistration_.Interface()) return QB_DEV_INVALIDSTATE;
  return unitRegistration_->GetDataArea(area, offset, &size, out, flags);
}

}  // namespace QbIoKyr
