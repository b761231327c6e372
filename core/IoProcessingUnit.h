// The runtime class "QbIoKyr!QbIoKyr::Core::IoProcessingUnit": the module
// side of one processing line. The Repository creates one as "IOPU" when a
// line gets its first module; the line adds its modules and calls the
// unit's cycle steps.
//
// What it does depends on the processing unit's operating mode:
//   0 hardware: PREOP->SAFEOP links every module to its terminals (the
//     EtherCAT information service reads their identities), hands the
//     parts their state records and builds the image providers; SAFEOP->OP
//     lets the modules bind their data pointers and collects the EtherCAT
//     devices behind the bound images. In the cycle the unit first waits
//     until those devices are operational, then until every module is ready
//     (its terminal identities are in), and from then on runs each module's
//     sensor step and one step of the module data provider in the input
//     call and the hardware pass of the position tables in the output call.
//   1 no module I/O: the first input call marks the group leaders of the
//     line's ranges; nothing else.
//   2 simulation: the modules run from the first call, each stepping its
//     simulated module before its sensor step; the output call runs the
//     simulated pass.
//
// Two decisions need every line's unit and belong to the processing unit:
// whether a driver-owned system runs without module I/O (DecideModuleIo,
// after every unit has entered SAFEOP) and the grouping of the modules by
// EtherCAT device (ModuleTable::GroupByNetIdOnce on the master line, after
// barrier 1). AreModulesReady is what both read of a unit: each unit sets
// it in its own input step, before barrier 1.
//
// Concurrency: the transitions run in the configuration context; the cycle
// steps in the line's task, one unit per task, without locks. The cycle
// allocates nothing: the requests, the read buffers, the device records and
// the device collection are made in the transitions.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/ModuleDataProvider.h"
#include "core/ProcessImageRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingRange.h"
#include "core/StateCounter8.h"
#include "framework/ethercat/EtherCatDeviceCollection.h"
#include "framework/ethercat/EtherCatInfoService.h"
#include "framework/ethercat/TerminalRequest.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {
struct ProcessingUnitAccess;
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_IoProcessingUnit = QbMakeGuid("{3947F3DB-EF45-4B43-8C7D-94F8BB3E861E}");

// The state record of one part of a unit's modules. The record stays where
// it is for the unit's life: the part and the modules count through
// pointers to it.
struct IoUnitPartState {
  Part* part;
  SharedPtr<PartStateRecord> record;
};

}  // namespace QbIoKyr::Core

namespace QbIoKyr {
template <>
struct SdkRelocatable<Core::IoUnitPartState> : std::true_type {};
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

class IoProcessingUnit final : public DataAreaObjectBase,
                               public IIoProcessingUnitHandle,
                               public IoProcessingInterface {
 public:
  // What a module answers as its part.
  using ModulePart = std::remove_pointer_t<decltype(std::declval<IMotorModule&>().GetPart())>;

  // The module data provider's name in the unit's messages.
  static constexpr const char* kProviderName = "COE module controller";
  // Request kinds the provider reads once per module, and those it reads
  // again for as long as the unit runs (unless cyclic refresh is off).
  static constexpr uint16_t kFirstRequestKinds[] = {13, 1, 2, 3, 4, 9, 8, 10, 11};
  static constexpr uint16_t kSecondRequestKinds[] = {8, 10, 11};

  // What a terminal's identity read does for its module once it is in.
  enum class TerminalAction : uint8_t { None, LinkDriveTerminal, ApplyIdentity };

  // One terminal read, kept by the unit until the next start-up or its end.
  struct TerminalRead {
    TerminalRead(uint32_t terminal, IMotorModule* forModule, TerminalAction what)
        : request(terminal, &IoProcessingUnit::OnTerminalRead, this), module(forModule), action(what) {}
    TerminalRequest request;
    IMotorModule* module;
    TerminalAction action;
  };

  IoProcessingUnit();
  ~IoProcessingUnit();
  // Also the interface's destroy slot.
  void Destroy(uint32_t flags) override;

  // --- IBaseInterface, shared by the primary interface and the handle
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids, IIoProcessingUnitHandle, IParameterPointer and IAdiImage.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // --- IIoProcessingUnitHandle
  IoProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }

  // --- IoProcessingInterface
  ProcessImageRegistry* GetProcessImageRegistry() override { return &imageRegistry_; }
  // Set by the unit's own input step; read by its line and, after barrier
  // 1, by the master line.
  bool AreModulesReady() override { return modulesReady_.load(std::memory_order_acquire); }
  ObjectLogger* GetLogger() override { return logger_; }
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  SdkVector<IMotorModule*>* GetModuleList() override { return &modules_; }
  ObjectRegistry* GetRegistry() override { return registry_; }
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  ProcessingLineInterface* GetLine() override { return line_; }
  // Keeps the line; the unit's id becomes the line's index + 1.
  void SetLine(ProcessingLineInterface* line) override;
  // Gives the module the line's index, lets it register its data areas and
  // files it and (once) its part.
  void AddModule(IMotorModule* module) override;
  // Empties the module's entry; false when it is not in the list.
  bool RemoveModule(IMotorModule* module) override;
  // A repeated start-up hands the unit its modules anew: the module and part
  // lists and the image registry start empty. The parts' state records stay
  // (the parts hold them) and are found again for the same parts.
  void ClearModules() override;
  // The task ordinal is not used; the ranges are the line's module ranges.
  void CycleInput(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) override;
  void CycleOutput(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) override;

  // --- transitions
  // The object base's INIT->PREOP; the image registry then has the server.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  // Needs the registry (else 0x98110712); in operating mode 0 sets up the
  // information service and the provider, links the terminals, assigns the
  // part state records and builds the image providers.
  QbResult SetObjStatePS(const void* initList) override;
  // Operating mode 0: the modules bind their data pointers and the devices
  // behind the bound images are collected; mode 1: nothing is waited for.
  QbResult SetObjStateSO() override;
  // Operating mode 0: the modules let their data pointers go.
  QbResult SetObjStateOS() override;
  // The object base's PREOP->INIT; the image registry lets the server go too.
  QbResult SetObjStatePI() override;

  // --- start-up steps of PREOP->SAFEOP
  // Queues the identity reads of every module's terminals; 0x98110706 (9045)
  // without modules, 0x98110707 after all modules when an id was 0 (9052
  // for each).
  QbResult LinkTerminals();
  // One state record per part of the unit's modules, added to the part and
  // handed to each of the part's modules. A repeated start-up keeps the
  // records the parts already hold.
  QbResult AssignPartStateSources();
  // One step of the start-up wait for the devices behind the images.
  void WaitForEtherCat();

  // Reports every source of the registry that needs its data pointers and
  // has them not all bound (message 9053 with its name, a name reported once
  // for the whole module: every I/O unit and every newer-generation line
  // shares the remembered names); 0x9811070B when there is one, else 0.
  static QbResult ReportInvalidRequiredPointers(const ProcessImageRegistry& registry, ObjectLogger* logger);
  // Reports how many data pointers the bound images of the registry handed
  // out (message 31) and refused (message 9044), each when not 0.
  static void ReportDataPointerCounts(ProcessImageRegistry& registry, ObjectLogger* logger);

  uint32_t Id() const { return id_; }
  const SdkVector<ModulePart*>& Parts() const { return parts_; }
  const SdkVector<IoUnitPartState>& PartStates() const { return partStates_; }
  const SdkVector<SharedPtr<TerminalRead>>& TerminalReads() const { return terminalReads_; }
  bool RangesMarked() const { return rangesMarked_; }
  bool IsEtherCatReady() const { return etherCatReady_; }
  uint32_t LastReportedDevice() const { return lastReportedDevice_; }
  uint32_t WaitCounter() const { return waitCounter_; }
  EtherCatDeviceCollection* Devices() const { return devices_; }
  EtherCatInfoService& InfoService() { return infoService_; }
  ModuleDataProvider& Provider() { return provider_; }
  ModuleDataCallback& DataCallback() { return callback_; }

 private:
  static void OnTerminalRead(TerminalRequest& request, void* context);

  uint32_t OperationMode() const;
  bool IsDriverOwned() const;
  ModulePositionTablesInterface* PositionTables() const;
  IDumpTrigger* DumpTrigger() const;
  void RequestTerminalInfo(uint32_t terminal, IMotorModule* module, TerminalAction action);
  // 9052 for the module's id that is 0.
  void ReportMissingTerminal(IMotorModule* module, const char* parameterName);
  void HandCallbackToModules();
  QbResult StartHardware();
  QbResult CheckRequiredDataPointers();
  QbResult CollectDevices();
  void ApplyConfiguredIdentities();
  void MarkGroupLeadersOnce(const SdkVector<ProcessingRange>* ranges);
  void CycleHardware(const SdkVector<ProcessingRange>* ranges);
  void CycleSimulation(const SdkVector<ProcessingRange>* ranges);
  bool AllModulesReady();

  uint32_t id_ = 0;
  ObjectRegistry* registry_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  ProcessingLineInterface* line_ = nullptr;
  SdkVector<IMotorModule*> modules_;
  SdkVector<ModulePart*> parts_;
  SdkVector<IoUnitPartState> partStates_;
  ProcessImageRegistry imageRegistry_;
  EtherCatDeviceCollection* devices_ = nullptr;  // one reference, made in SAFEOP->OP
  EtherCatInfoService infoService_;
  // Behind the service, so they leave its queue before it goes.
  SdkVector<SharedPtr<TerminalRead>> terminalReads_;
  ModuleDataProvider provider_;
  ModuleDataCallback callback_;
  bool etherCatReady_ = false;
  std::atomic<bool> modulesReady_{false};
  bool rangesMarked_ = false;
  uint32_t lastReportedDevice_ = 0;
  uint32_t waitCounter_ = 0;
  ParameterPointerAdapter<IoProcessingUnit> parameterPointer_{*this};
  AdiImageAdapter<IoProcessingUnit> adiImage_{*this};
};

// --- what the processing unit's start-up decides over all its lines' units

// Whether an image of the unit's registry is bound to a device's owner.
bool HasBoundImage(IoProcessingInterface& unit);
// The name of the unit's first module, "" without one.
const char* FirstModuleName(IoProcessingInterface& unit);

// Called by the processing unit's PREOP->SAFEOP once every line's I/O
// processing unit has entered SAFEOP (and so built its image providers).
// Only a driver-owned unit in operating mode 0 decides anything: when no
// I/O unit has a bound image, it switches to operating mode 1 (no module
// I/O) and traces that, naming the processing unit; when only some have
// one, each unit without names its first module in message 9053 and the
// answer is 0x9811070B. Otherwise 0.
QbResult DecideModuleIo(const SdkVector<IoProcessingInterface*>& units, ProcessingUnitAccess& unit,
                        IObjectServer* server);

}  // namespace QbIoKyr::Core
