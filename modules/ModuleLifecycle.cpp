/*
 * Carries a motor module through its state changes and holds the start-up work its families share.
 * Going up, SetObjStateIP restores the layers, sets up logging, runs the base step, registers with
 * a part or IO driver and then initialises the family; SetObjStateSO later reads names and
 * addresses from the terminals. SetObjStatePI undoes this, starting with the registration. The
 * held parent interfaces double as the record of where the module is registered, so they are
 * filled only after a registration succeeded. The free functions work solely on the members handed
 * to them: evaluations, value vectors, data areas and drive records.
 */
#include "modules/ModuleLifecycle.h"

#include <cstring>

#include "core/ProcessImageRegistry.h"
#include "framework/binding/ParentBinding.h"
#include "framework/messages/ObjectLogger.h"
#include "modules/EncoderModule.h"
#include "qb/QbEtherCat.h"
#include "modules/MotorModuleBase.h"

namespace QbIoKyr::Core::QbCom {

namespace {

// These texts complete the could-not-register report and tell which step failed: a part refused
// the module, an IO driver refused it, or the parent id led to neither.
constexpr const char* kRegistrationByPart = "part";
constexpr const char* kRegistrationByDriver = "IO driver object";
constexpr const char* kRegistrationNoParent = "parent - part or IO driver object is expected";

// A pointer source that hands out one fixed place.
class FixedPlace final : public AreaPointerSource {
 public:
  explicit FixedPlace(void* data) : data_(data) {}
  void* AcquirePointer(const AreaLink&) override { return data_; }
  // Only the holder is cleared. Nothing is freed, because the place belongs to whoever passed it
  // in.
  void ReleasePointer(const AreaLink&, void** holder) override { *holder = nullptr; }

 private:
  void* data_;
};

template <typename I>
InterfaceEntry<I> Adopted(void* found, uint32_t id) {
  return InterfaceEntry<I>::Adopt(static_cast<I*>(found), id);
}

QbResult RefuseWithoutRecord(const FamilyReporter& reporter) {
  // Report site: listed in ReportSites.h.
  ReportMessage(reporter.logger, kMessageCouldNotInitialize, MessageKind::Error, reporter.moduleName,
                static_cast<uint32_t>(QB_DEV_NOTSUPPORTED));
  return QB_DEV_NOTSUPPORTED;
}

void SetTargetsOf(HallEvaluationSetup& evaluation, const ModuleTypeRecord& record) {
  // All three values are doubles in a fixed order: threshold, even target, odd target. A swap
  // would compile unnoticed.
  evaluation.SetTeachingTargets(record.hallTeachingThreshold, record.hallNominalEven, record.hallNominalOdd);
}

}  // namespace

// --- the state handlers ------------------------------------------------------------------------

QbResult MotorModuleBase::SetObjStateIP(IObjectServer* server, const void* initList) {
  // Before the init parameters: they may address the data areas, which a
  // PREOP->INIT took off the list.
  if (layers_) layers_->RestoreLayerState();
  // The counter, the runtime event logger (looked up whatever the server
  // answers) and the logger over them, each in place of the one held.
  SetUpObjectLogger(loggerMembers_, server, static_cast<IComponentObject*>(this));
  // A failure here returns before any parent was looked up, so there is no registration to undo
  // yet.
  QbResult r = ObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  r = FindParent();
  if (QbFailed(r)) return r;
  // A module that stays in INIT must not stay in its parent's list: the
  // parent would hold it past its end and a retry would register it twice.
  // That holds as well when the family initialisation raises.
  struct UndoRegistration {
    MotorModuleBase& module;
    bool keep = false;
    ~UndoRegistration() {
      if (!keep) module.UnregisterFromParent();
    }
  } undo{*this};
  r = InitializeFamily();
  // Reached only when InitializeFamily returned. If it raises, keep is still false and the guard's
  // destructor unregisters the module while the exception passes through.
  undo.keep = QbSucceeded(r);
  return r;
}

QbResult MotorModuleBase::SetObjStateSO() {
  // The results of both look-ups are dropped, so a terminal that cannot be resolved does not hold
  // up this transition; its slots keep what they held from the failing step on.
  ResolveTerminal(*GetDriveObjectId(),
                  {driveName_, GetDriveStationAddress(), GetDriveConfigIdentity(), GetDriveNetworkId()});
  // The null network slot ends the look-up after the terminal itself; the encoder terminal's
  // parent is never asked.
  ResolveTerminal(*GetEncoderObjectId(),
                  {encoderName_, GetEncoderStationAddress(), GetEncoderConfigIdentity(), nullptr});
  return QB_OK;
}

QbResult MotorModuleBase::SetObjStatePI() {
  // Comes first, while the parent interfaces are still held and the module is otherwise intact.
  UnregisterFromParent();
  // The drive record and the LYP module record belong to this start-up's
  // tables and systems, which may go before the module comes up again.
  AttachRecord(kDriveRecordKind, nullptr);
  AttachRecord(kLypRecordKind, nullptr);
  // The report logger may be the logger released here; a check or monitor
  // report after PREOP->INIT must not reach freed memory.
  if (reportLogger_ == loggerMembers_.logger.Get()) reportLogger_ = nullptr;
  loggerMembers_.counter.Release();
  loggerMembers_.logger.Release();
  // Counterpart of RestoreLayerState in SetObjStateIP, which brings the layers back on the next
  // start-up.
  if (layers_) layers_->EmptyLayerState();
  return ObjectBase::SetObjStatePI();
}

// --- parent look-up ------------------------------------------------------------------------------

QbResult MotorModuleBase::FindParent() {
  // Dropped before the look-up, so a failed attempt cannot leave the part of an earlier start-up
  // behind.
  partInterface_.Reset();
  void* found = nullptr;
  QbResult r = LookUpParent(ObjectServer(), parentId_, IID_IPart, &found);
  // The driver is tried only when the parent offers no IPart. A part that was found but refused
  // the module ends the search with its error.
  if (QbSucceeded(r)) {
    InterfaceEntry<IPart> part = Adopted<IPart>(found, parentId_);
    r = RegisterWithPart(part.Interface());
    // Kept only after success: UnregisterFromParent calls RemoveModule on whatever is held here,
    // and a part that refused the module must not get that call.
    if (QbSucceeded(r)) partInterface_ = std::move(part);
  } else {
    r = RegisterWithDriver();
  }
  // Fills an empty slot only; a report logger that is already set wins over the module's own.
  if (!reportLogger_) reportLogger_ = loggerMembers_.logger.Get();
  return r;
}

QbResult MotorModuleBase::RegisterWithPart(IPart* part) {
  ObjectLogger* logger = loggerMembers_.logger.Get();
  // Checked before AddModule, so an incompatible part never gets the module into its list.
  QbResult r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), part, logger);
  if (QbFailed(r)) return r;
  r = part->AddModule(this);
  if (QbFailed(r)) {
    // Report site: listed in ReportSites.h.
    ReportCouldNotRegister(logger, kRegistrationByPart);
    return r;
  }
  // The part writes its link value; the module keeps what stands behind it.
  LinkPart(part);
  return r;
}

QbResult MotorModuleBase::RegisterWithDriver() {
  ObjectLogger* logger = loggerMembers_.logger.Get();
  driverInterface_.Reset();
  void* found = nullptr;
  QbResult r = LookUpParent(ObjectServer(), parentId_, IID_IoDriverRegistration, &found);
  if (QbFailed(r)) {
    // Report site: listed in ReportSites.h.
    ReportCouldNotRegister(logger, kRegistrationNoParent);
    return r;
  }
  InterfaceEntry<IoDriverRegistration> driver = Adopted<IoDriverRegistration>(found, parentId_);
  r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), driver.Interface(), logger);
  if (QbFailed(r)) return r;
  r = driver->RegisterModule(this);
  if (QbFailed(r)) {
    // Report site: listed in ReportSites.h.
    ReportCouldNotRegister(logger, kRegistrationByDriver);
    return r;
  }
  // Moved into the member last, for the same reason as the part: a held driver means a
  // registration to take back.
  driverInterface_ = std::move(driver);
  return r;
}

void MotorModuleBase::UnregisterFromParent() {
  // Each interface is reset after its call, so a second run does nothing. Both the undo guard and
  // SetObjStatePI can therefore call this without knowing how far the start-up came.
  if (partInterface_.Interface()) {
    partInterface_->RemoveModule(this);
    partInterface_.Reset();
  }
  if (driverInterface_.Interface()) {
    driverInterface_->UnregisterModule(this);
    driverInterface_.Reset();
  }
}

// --- terminals -----------------------------------------------------------------------------------

QbResult MotorModuleBase::ResolveTerminal(uint32_t objectId, const TerminalSlots& slots) {
  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(objectId, IID_IComponentObject, &found);
  if (QbFailed(r)) return r;
  // A look-up may report success and still leave no pointer; that counts as a missing interface.
  if (!found) return QB_DEV_NOIFACE;
  InterfaceEntry<IComponentObject> terminal = Adopted<IComponentObject>(found, objectId);
  char name[kTerminalNameSize] = {};
  r = terminal->GetObjectName(name, sizeof name);
  if (QbFailed(r)) return r;
  // Ends the name even if GetObjectName filled the whole buffer.
  name[sizeof name - 1] = '\0';
  // Copies the full buffer, not just the text, so a name slot needs room for kTerminalNameSize
  // bytes.
  if (slots.name) std::memcpy(slots.name, name, sizeof name);

  // Cleared because it still holds the terminal's pointer, which the test below would otherwise
  // take for a device identity.
  found = nullptr;
  // The identity is optional: a terminal without it leaves the address and identity slots
  // untouched and the look-up goes on. Once it is offered, a failed address or a null identity
  // ends the look-up, with the name already written.
  if (QbSucceeded(terminal->QueryInterface(IID_IIoDeviceIdentity, &found)) && found) {
    InterfaceEntry<IIoDeviceIdentity> device = Adopted<IIoDeviceIdentity>(found, objectId);
    uint16_t address = 0;
    r = device->GetModuleAddress(&address);
    if (QbFailed(r)) return r;
    if (slots.stationAddress) *slots.stationAddress = address;
    const void* identity = device->GetIdentity();
    if (!identity) return QB_DEV_ERROR;
    if (slots.identity) std::memcpy(slots.identity, identity, sizeof(ModuleIdentity));
  }
  if (!slots.networkId) return QB_OK;

  uint32_t parentId = 0;
  r = terminal->GetParentId(&parentId);
  if (QbFailed(r)) return r;
  found = nullptr;
  // The network id comes from the terminal's parent device, not from the terminal, hence the
  // second look-up by parent id.
  r = server->GetObjectInterface(parentId, IID_IIoDeviceObject, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_DEV_NOIFACE;
  InterfaceEntry<IIoDeviceObject> parentDevice = Adopted<IIoDeviceObject>(found, parentId);
  return parentDevice->GetNetId(slots.networkId);
}

// --- the layers' operations ----------------------------------------------------------------------

void RegisterAreasOf(const SdkVector<DataArea*>& areas, ProcessImageRegistry* registry, const char* moduleName) {
  if (!registry) return;
  for (DataArea* area : areas) registry->AddModuleImages(area->AsImageSource(), moduleName);
}

QbResult InitializeHallFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                              HallEvaluationSetup& evaluation, SharedPtr<HallDetectionSetup>& detection,
                              SdkVector<double>& rawValues) {
  if (!record) return RefuseWithoutRecord(reporter);
  const SignalChainParameters& block = record->defaultRevision.signalChain;
  detection = RequireModuleMemberCreators().makeHallModuleEvaluation();
  // The limits are the block's thresholds with the sign turned: a thresholdC of 250.0 arrives as
  // -250.0. C is the acceptance limit, B the peak limit.
  detection->SetLimits(-block.thresholdC, -block.thresholdB);
  evaluation.SetScoreFloor(kHallScoreFloor);
  rawValues.Resize(record->valueCapacity, 0.0);
  SetTargetsOf(evaluation, *record);
  evaluation.Initialize();
  return QB_OK;
}

QbResult InitializeHallNuvFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                                 double moduleLength, HallEvaluationSetup& evaluation,
                                 SharedPtr<HallNuvDetectionSetup>& detection, SdkVector<double>& rawValues) {
  if (!record) return RefuseWithoutRecord(reporter);
  const SignalChainParameters& block = record->defaultRevision.signalChain;
  detection = RequireModuleMemberCreators().makeHallNuvEvaluation();
  // Same sign change as in the 15-coil family, but narrowed to float, and the module length goes
  // along.
  detection->SetLimits(static_cast<float>(-block.thresholdC), static_cast<float>(-block.thresholdB),
                       static_cast<float>(moduleLength));
  // Here C keeps its sign, unlike in the limits above.
  evaluation.SetScoreFloor(block.thresholdC);
  rawValues.Resize(record->valueCapacity, 0.0);
  SetTargetsOf(evaluation, *record);
  return evaluation.Initialize();
}

QbResult InitializeOnaFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                             HallEvaluationSetup& evaluation, SdkVector<double>& rawValues,
                             SdkVector<double>& correctedValues) {
  if (!record) return RefuseWithoutRecord(reporter);
  evaluation.SetScoreFloor(record->defaultRevision.signalChain.thresholdC);
  // Sized by valueCount, where the hall families use valueCapacity.
  rawValues.Resize(record->valueCount, 0.0);
  correctedValues.Resize(record->valueCount, 0.0);
  // The output is given as first and last element, the last inclusive: 96 values end at Data() +
  // 95. An empty vector has no last element and is not handed over. Both resizes come before this,
  // since resizing may move the storage.
  if (!correctedValues.Empty())
    evaluation.SetCorrectedOutput(correctedValues.Data(), correctedValues.Data() + correctedValues.Size() - 1);
  SetTargetsOf(evaluation, *record);
  evaluation.Initialize();
  return QB_OK;
}

void FillDriveRecord(DriveRecord& record, uint16_t coilCount, DataArea& status, DataArea& actualCurrents,
                     DataArea& control, DataArea& setCurrents) {
  // The record receives plain copies of the areas' current pointers. It does not follow an area
  // that is bound elsewhere later and must then be filled again.
  record.coilCount = coilCount;
  record.statusWord = static_cast<uint16_t*>(status.GetData());
  record.actualCurrents = static_cast<int16_t*>(actualCurrents.GetData());
  record.controlWord = static_cast<uint16_t*>(control.GetData());
  record.setValues = static_cast<uint16_t*>(setCurrents.GetData());
}

bool AttachOnaDrive(OnaModuleDrive* drive, IMotorModule& module, uint32_t lineIndex, DataArea& status,
                    DataArea& control, DataArea& angle, DataArea& torque) {
  OnaDriveLink* link = OnaDriveLinkOf(drive);
  if (!link) return false;
  // The four places are set before Attach, so the link already knows its words when it receives
  // the module.
  link->SetDataPointers(static_cast<uint16_t*>(status.GetData()), static_cast<uint16_t*>(control.GetData()),
                        static_cast<uint16_t*>(angle.GetData()), static_cast<uint16_t*>(torque.GetData()));
  link->Attach(&module, lineIndex);
  return true;
}

void PointAreaAt(DataArea& area, void* data) {
  // This source exists only during the call, so the binding must not rely on it afterwards; the
  // memory at data has to last as long as the area uses it.
  FixedPlace place(data);
  area.BindThrough(place);
}

}  // namespace QbIoKyr::Core::QbCom
