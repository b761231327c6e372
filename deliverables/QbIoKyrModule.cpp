/*
 * Binds the module together: it lists the creatable classes, the load-time initialisers and the
 * creator functions through which the core, the signal processing and the module classes reach
 * each other without including one another. The tables are compile-time constants, so they are
 * usable before any initialiser has run. At load the entry point runs the initialiser table; at
 * module start the control object installs the creator tables and then makes the shared stores;
 * class requests are answered from the class table. Module stop destroys the stores, gives back
 * the factory's controller manager reference and only then removes the creator tables.
 */
#include "deliverables/QbIoKyrModule.h"

#include <atomic>

#include "ads/AdsElementaryTypes.h"
#include "core/IoProcessingUnit.h"
#include "core/KyrIoDriver.h"
#include "core/KyrProcessingLine.h"
#include "core/KyrProcessingUnit.h"
#include "core/MoverProcessingUnit.h"
#include "core/NeighbourInterfaces.h"
#include "core/NeighbourViews.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "diagnostics/DataRecorder.h"
#include "diagnostics/DumpWriter.h"
#include "framework/module/ModuleState.h"
#include "framework/object/ObjectMemory.h"
#include "modules/CoeDictionary.h"
#include "modules/ModuleClasses.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleParameters.h"
#include "modules/ModuleTypeTable.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/ForcePulseIdentification.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/KConverter.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypCommandSystem.h"
#include "ona/LypController.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"
#include "ona/OnaMover.h"
#include "ona/OnaMoverLegacy.h"
#include "ona/OnaMoverSystem.h"
#include "ona/OnaPart.h"
#include "ona/OnaCommutation.h"
#include "ona/OnaProcessingLine.h"
#include "ona/OnaProcessingLineLegacy.h"
#include "ona/Peer.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/CompiledCurves.h"
#include "signals/SignalChain.h"
#include "signals/SignalChainCache.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "signals/CurrentTableStore.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HandOver.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/ModuleMoverListMember.h"
#include "signals/OnaSensorEvaluation.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/ComponentInfo.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/KyrSimulation.h"
#include "simulation/LoadingSimulation.h"
#include "track/ControlArea.h"
#include "track/IdDetectionClient.h"
#include "track/InfoServer.h"
#include "track/KyrTrack.h"
#include "track/ModulePositionTables.h"
#include "track/Mover.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"
#include "track/Part.h"
#include "track/PartBlock.h"
#include "track/PartBlockManager.h"
#include "track/StationInfo.h"

namespace QbIoKyr {

namespace {

using MoverControllerCore::QbCom::ControllerManager;

// The refusal code is a template argument, not a parameter, so that each instantiation is an
// ordinary function of (iid, out) whose address fits a class table row. Row 11 refuses with
// QB_DEV_SECONDINSTANCE, while rows 0 and 16 use QB_DEV_NOMEMORY; a caller may tell these apart,
// so keep the code of a row when changing it.
template <typename T, QbResult Refusal>
QbResult CreateSingletonOf(const QbGuid& iid, void** out) {
  // ModuleInstance is called anew for each request and nothing is remembered here, so the
  // bookkeeping of the single instance stays with the class T and CreateSingleton.
  return CreateSingleton<T>(T::ModuleInstance(), Refusal, iid, out);
}

// The reference the class factory holds on the controller manager it handed
// out; module stop gives it back. The manager's other holders (the runtime,
// controllers, groups) release their own.
constinit std::atomic<ControllerManager*> g_factoryManager{nullptr};

// The shared manager may be handed out by the factory once. A second request
// is refused without keeping the reference it took, and a manager that does
// not answer the interface is neither kept nor marked, so a later request
// can still have it.
QbResult CreateControllerManager(const QbGuid& iid, void** out) {
  // The call yields a counted reference. From here on every path must either release it or leave
  // it in g_factoryManager, otherwise the manager would outlive module stop.
  ControllerManager* manager = ControllerManager::GetInstance(false);
  // A manager that could not be had and one that was already handed out give the same code, so the
  // result alone does not tell a caller which of the two happened.
  if (!manager) return QB_DEV_NOMEMORY;
  // Traced over two requests: the first finds the mark unset, passes the query, sets the mark and
  // stores its reference. The second gets a further reference to the shared manager, finds the
  // mark set, releases that reference and leaves, so the count is back where it was and the stored
  // pointer is untouched.
  if (manager->IsCreatedByFactory()) {
    manager->Release();
    return QB_DEV_NOMEMORY;
  }
  // A successful query gives the caller a reference of its own through out. It is separate from
  // the one taken above, so after success the factory and the caller each hold one and release
  // them independently.
  QbResult r = manager->QueryInterface(iid, out);
  if (QbFailed(r)) {
    *out = nullptr;
    // This drops the reference from GetInstance. The failed query gave none to the caller, so
    // nothing else has to be undone, and the code of the query is passed on unchanged.
    manager->Release();
    return r;
  }
  // The mark comes after the query has succeeded. Set any earlier, a request for an unsupported
  // interface would use up the one hand-out and block all later ones.
  manager->SetCreatedByFactory();
  // The exchange stores the new pointer and takes the old one in a single step, so a reference
  // held by the slot has exactly one owner at any moment and is released once. Null comes back
  // when the slot was empty, as on the first hand-out. A pointer that does come back belongs to an
  // earlier hand-out whose reference was not yet given back, and dropping it here keeps the slot
  // to one reference. The acquire-release order makes the writes to a manager visible to the
  // thread that later takes it out.
  if (ControllerManager* earlier = g_factoryManager.exchange(manager, std::memory_order_acq_rel))
    earlier->Release();
  return r;
}

// Taking the pointer out and leaving null in one step makes a repeated call harmless: the second
// one finds null and releases nothing. It also covers a module stop during which the factory never
// handed the manager out.
void ReleaseFactoryManager() {
  if (ControllerManager* manager = g_factoryManager.exchange(nullptr, std::memory_order_acq_rel))
    manager->Release();
}

// The number above each row is its position counted from 0, and the order does not follow the type
// numbers: row 23 is MT0009 and row 24 is MT0007. Add a row at the end unless the shift of all
// later positions is intended. Each row pairs a class id and a name with the function that creates
// the class. Most use CreateComponent; rows 0, 11 and 16 go through CreateSingletonOf, and row 52
// has its own function because the manager is shared with holders outside the factory. Module
// classes take their id from ModuleTypeIdentity, which ties it to the type information they are
// built with.
constexpr ClassTableRow kClassRows[] = {
    // 0
    {Core::CLSID_InfoServer, "QbIoKyr!QbIoKyr::Core::InfoServer",
     &CreateSingletonOf<Core::InfoServer, QB_DEV_NOMEMORY>},
    // 1
    {CLSID_KyrIoDriver, "QbIoKyr!QbIoKyr::KyrIoDriver", &CreateComponent<KyrIoDriver>},
    // 2
    {Core::CLSID_IoProcessingUnit, "QbIoKyr!QbIoKyr::Core::IoProcessingUnit",
     &CreateComponent<Core::IoProcessingUnit>},
    // 3
    {Core::CLSID_Mover, "QbIoKyr!QbIoKyr::Core::Mover", &CreateComponent<Core::Mover>},
    // 4
    {Core::CLSID_MoverProcessingUnit, "QbIoKyr!QbIoKyr::Core::MoverProcessingUnit",
     &CreateComponent<Core::MoverProcessingUnit>},
    // 5
    {Core::QbCom::CLSID_LypBaseUnitInterface, "QbIoKyr!QbIoKyr::Core::QbCom::LypBaseUnitInterface",
     &CreateComponent<Core::QbCom::LypBaseUnitInterface>},
    // 6
    {Core::QbCom::CLSID_LypController, "QbIoKyr!QbIoKyr::Core::QbCom::LypController",
     &CreateComponent<Core::QbCom::LypController>},
    // 7
    {CLSID_KyrProcessingLine, "QbIoKyr!QbIoKyr::KyrProcessingLine", &CreateComponent<KyrProcessingLine>},
    // 8
    {CLSID_KyrProcessingUnit, "QbIoKyr!QbIoKyr::KyrProcessingUnit", &CreateComponent<KyrProcessingUnit>},
    // 9
    {Core::CLSID_Part, "QbIoKyr!QbIoKyr::Core::Part", &CreateComponent<Core::Part>},
    // 10
    {Core::QbCom::CLSID_PartBlock, "QbIoKyr!QbIoKyr::Core::QbCom::PartBlock",
     &CreateComponent<Core::QbCom::PartBlock>},
    // 11
    {Core::QbCom::CLSID_PartBlockManager, "QbIoKyr!QbIoKyr::Core::QbCom::PartBlockManager",
     &CreateSingletonOf<Core::QbCom::PartBlockManager, QB_DEV_SECONDINSTANCE>},
    // 12
    {Core::QbCom::CLSID_Peer, "QbIoKyr!QbIoKyr::Core::QbCom::Peer", &CreateComponent<Core::QbCom::Peer>},
    // 13
    {Core::CLSID_KyrTrack, "QbIoKyr!QbIoKyr::Core::KyrTrack", &CreateComponent<Core::KyrTrack>},
    // 14
    {Core::CLSID_ControlArea, "QbIoKyr!QbIoKyr::Core::ControlArea", &CreateComponent<Core::ControlArea>},
    // 15
    {Core::CLSID_StationInfo, "QbIoKyr!QbIoKyr::Core::StationInfo", &CreateComponent<Core::StationInfo>},
    // 16
    {Core::Simulation::CLSID_KyrSimulation, "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation",
     &CreateSingletonOf<Core::Simulation::KyrSimulation, QB_DEV_NOMEMORY>},
    // 17
    {Core::Simulation::CLSID_LoadingSimulation, "QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation",
     &CreateComponent<Core::Simulation::LoadingSimulation>},
    // 18
    {Core::Simulation::CLSID_IoModuleSimulation, "QbIoKyr!QbIoKyr::Core::Simulation::IoModuleSimulation",
     &CreateComponent<Core::Simulation::IoModuleSimulation>},
    // 19
    {Core::Simulation::CLSID_ComponentInfo, "QbIoKyr!QbIoKyr::Core::Simulation::ComponentInfo",
     &CreateComponent<Core::Simulation::ComponentInfo>},
    // 20
    {Core::ModuleTypeIdentity<Core::MT0002_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0002_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0002_TypeInfo>>},
    // 21
    {Core::ModuleTypeIdentity<Core::MT0003_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0003_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0003_TypeInfo>>},
    // 22
    {Core::ModuleTypeIdentity<Core::MT0006_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0006_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0006_TypeInfo>>},
    // 23
    {Core::ModuleTypeIdentity<Core::MT0009_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0009_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0009_TypeInfo>>},
    // 24
    {Core::ModuleTypeIdentity<Core::MT0007_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0007_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0007_TypeInfo>>},
    // 25
    {Core::ModuleTypeIdentity<Core::MT0010_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0010_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0010_TypeInfo>>},
    // 26
    {Core::ModuleTypeIdentity<Core::MT0008_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0008_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0008_TypeInfo>>},
    // 27
    {Core::ModuleTypeIdentity<Core::MT0011_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0011_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0011_TypeInfo>>},
    // 28
    {Core::ModuleTypeIdentity<Core::MT0015_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0015_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0015_TypeInfo>>},
    // 29
    {Core::ModuleTypeIdentity<Core::MT0004_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0004_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0004_TypeInfo>>},
    // 30
    {Core::ModuleTypeIdentity<Core::MT0005_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0005_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0005_TypeInfo>>},
    // 31
    {Core::ModuleTypeIdentity<Core::MT0012_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0012_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0012_TypeInfo>>},
    // 32
    {Core::ModuleTypeIdentity<Core::MT0018_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0018_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0018_TypeInfo>>},
    // 33
    {Core::ModuleTypeIdentity<Core::MT0013_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0013_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0013_TypeInfo>>},
    // 34
    {Core::ModuleTypeIdentity<Core::MT0014_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0014_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0014_TypeInfo>>},
    // 35
    {Core::ModuleTypeIdentity<Core::MT0016_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0016_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0016_TypeInfo>>},
    // 36
    {Core::ModuleTypeIdentity<Core::MT0017_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0017_TypeInfo>",
     &CreateComponent<Core::QbCom::StandardModule<Core::MT0017_TypeInfo>>},
    // 37
    {Core::ModuleTypeIdentity<Core::MT0513_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModuleNuv<QbIoKyr::Core::MT0513_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModuleNuv<Core::MT0513_TypeInfo>>},
    // 38
    {Core::ModuleTypeIdentity<Core::MT0514_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModuleNuv<QbIoKyr::Core::MT0514_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModuleNuv<Core::MT0514_TypeInfo>>},
    // 39
    {Core::ModuleTypeIdentity<Core::MT0257_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModule<QbIoKyr::Core::MT0257_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModule<Core::MT0257_TypeInfo>>},
    // 40
    {Core::ModuleTypeIdentity<Core::MT0258_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModule<QbIoKyr::Core::MT0258_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModule<Core::MT0258_TypeInfo>>},
    // 41
    {Core::ModuleTypeIdentity<Core::MT0259_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModule<QbIoKyr::Core::MT0259_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModule<Core::MT0259_TypeInfo>>},
    // 42
    {Core::ModuleTypeIdentity<Core::MT0260_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::HallModule<QbIoKyr::Core::MT0260_TypeInfo>",
     &CreateComponent<Core::QbCom::HallModule<Core::MT0260_TypeInfo>>},
    // 43
    {Core::QbCom::CLSID_OnaMover, "QbIoKyr!QbIoKyr::Core::QbCom::OnaMover",
     &CreateComponent<Core::QbCom::OnaMover>},
    // 44
    {Core::QbCom::CLSID_OnaPart, "QbIoKyr!QbIoKyr::Core::QbCom::OnaPart",
     &CreateComponent<Core::QbCom::OnaPart>},
    // 45
    {Core::QbCom::CLSID_OnaProcessingLine, "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLine",
     &CreateComponent<Core::QbCom::OnaProcessingLine>},
    // 46
    {Core::ModuleTypeIdentity<Core::OnaModule_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::OnaModule<QbIoKyr::Core::OnaModule_TypeInfo>",
     &CreateComponent<Core::QbCom::OnaModule<Core::OnaModule_TypeInfo>>},
    // 47
    {Core::QbCom::CLSID_OnaMoverLegacy, "QbIoKyr!QbIoKyr::Core::QbCom::OnaMoverLegacy",
     &CreateComponent<Core::QbCom::OnaMoverLegacy>},
    // 48
    {Core::QbCom::CLSID_OnaProcessingLineLegacy, "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLineLegacy",
     &CreateComponent<Core::QbCom::OnaProcessingLineLegacy>},
    // 49
    {Core::ModuleTypeIdentity<Core::OnaTestModuleLegacy_TypeInfo>::kClassId,
     "QbIoKyr!QbIoKyr::Core::QbCom::OnaTestModuleLegacy<QbIoKyr::Core::OnaTestModuleLegacy_TypeInfo>",
     &CreateComponent<Core::QbCom::OnaTestModuleLegacy<Core::OnaTestModuleLegacy_TypeInfo>>},
    // 50
    {::CLSID_DataRecorder, "QbIoKyr!DataRecorder", &CreateComponent<::DataRecorder>},
    // 51
    {MoverControllerCore::QbCom::CLSID_Controller, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller",
     &CreateComponent<MoverControllerCore::QbCom::Controller>},
    // 52
    {MoverControllerCore::QbCom::CLSID_ControllerManager,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager", &CreateControllerManager},
    // 53
    {MoverControllerCore::QbCom::CLSID_ParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::ParameterSet>},
    // 54
    {MoverControllerCore::QbCom::CLSID_GeneralParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::GeneralParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::GeneralParameterSet>},
    // 55
    {MoverControllerCore::QbCom::CLSID_FilterParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FilterParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::FilterParameterSet>},
    // 56
    {MoverControllerCore::QbCom::CLSID_EncoderParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::EncoderParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::EncoderParameterSet>},
    // 57
    {MoverControllerCore::QbCom::CLSID_PositionControllerParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::PositionControllerParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::PositionControllerParameterSet>},
    // 58
    {MoverControllerCore::QbCom::CLSID_VelocityControllerParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::VelocityControllerParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::VelocityControllerParameterSet>},
    // 59
    {MoverControllerCore::QbCom::CLSID_FeedForwardParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FeedForwardParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::FeedForwardParameterSet>},
    // 60
    {KConverterCore::CLSID_KConverter, "QbIoKyr!QbIoKyr::KConverterCore::KConverter",
     &CreateComponent<KConverterCore::KConverter>},
    // 61
    {MoverControllerCore::CLSID_ForcePulseIdentification, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom",
     &CreateComponent<MoverControllerCore::ForcePulseIdentification>},
};
// Adding or dropping a row stops the build until this number is changed too. It checks the count
// only: two swapped rows would still compile, so the order has to be checked by eye.
static_assert(sizeof kClassRows / sizeof kClassRows[0] == 62);

// The count is derived from the array, 62 at present, so the table cannot disagree with its rows.
// It holds only a pointer to them, which is why the rows need static lifetime.
constexpr ClassTable kClassTable{kClassRows, sizeof kClassRows / sizeof kClassRows[0]};


// The signal processing's store of current tables.
QbResult CreateCurrentTableStore(IObjectServer* server) { return CurrentTableStore::Create(server); }
// Counterpart of CreateCurrentTableStore, called first at module stop. CurrentTableOfRevision asks
// for the store instance on each call and copes with its absence, so it keeps no pointer that this
// would leave dangling.
void DestroyCurrentTableStore() { CurrentTableStore::Destroy(); }

// The module-wide value table is made on first use; its reference goes
// when the module is unloaded.
void RegisterSharedValueTable() { RegisterStaticDestructor(&SharedValueTable::DestroyModuleReference); }

// The processing core's registry of processing units.
QbResult CreateProcessingUnitRegistry() {
  // Create gives back nothing that is used here, so the result is a constant and OnModuleStart
  // does not look at it.
  ProcessingUnitRegistry::Create();
  return QB_OK;
}
// Runs between the other two store removals at module stop, mirroring its middle place at module
// start.
void DestroyProcessingUnitRegistry() { ProcessingUnitRegistry::Destroy(); }

// The motor module model's store of CoE dictionaries.
QbResult CreateCoeDictionaryStore() {
  // This is the first of the three stores made at module start and so the last of them to be
  // destroyed. As with the registry, the result is constant.
  Core::CoeDictionaryStore::Create();
  return QB_OK;
}
// Must stay paired with CreateCoeDictionaryStore, so that a module start after a stop begins with
// a store of its own.
void DestroyCoeDictionaryStore() { Core::CoeDictionaryStore::Destroy(); }

// How the processing core makes the detection and teaching objects of the
// track model and the signal processing, which it reaches only through the
// interfaces it declares.
constexpr NeighbourCreators kNeighbourCreators{&MoverDetection::Create, &MoverIdDetection::Create,
                                               &TeachingDataFile::Create, &TeachingProcedure::Create};

// How it makes the neighbours it drives in the cycle and at start-up.
constexpr NeighbourViewCreators kNeighbourViewCreators{&ModulePositionTables::Create,
                                                       &SignalChainCache::Create,
                                                       &CoilCurrentPattern::Create,
                                                       &IdDetectionClient::Create,
                                                       &LypModuleSystem::Create,
                                                       &LypBaseUnitSystem::Create,
                                                       &Core::Simulation::KyrSimulation::ModuleSimulation,
                                                       &Core::Simulation::KyrSimulation::CreateOwned,
                                                       &DumpWriter::Create,
                                                       &Core::Part::ViewOf,
                                                       &LypAntennaSubSystem::Create,
                                                       &LypBlockGroupSystem::Create,
                                                       &LypCommandSystem::Create,
                                                       &LypRegisterDatabase::Create,
                                                       &OnaMoverSystem::Create,
                                                       &OnaMoverSystemLegacy::Create,
                                                       &OnaCommutation::Create,
                                                       &OnaCommutation::CreateLegacy};

// The part object behind the view a part's IPart hands out, which a module
// keeps as its part link: every part of the system is a Core::Part.
Core::Part* PartObjectOfView(PartInterface* view) { return static_cast<Core::Part*>(view); }

// What a module's identity step looks up: the store's table of its type and
// revision (none without a store), and the chain of that table under the
// limits of the configured mover kind.
SharedPtr<CurrentTable> CurrentTableOfRevision(uint32_t typeCode, uint32_t revision) {
  // The instance is read once into a local, so the test and the use see the same pointer. It is
  // looked up per call rather than kept, because the store exists only between module start and
  // module stop; outside that span the caller receives an empty SharedPtr instead of a crash and
  // has to check for it.
  CurrentTableStore* store = CurrentTableStore::Instance();
  return store ? store->Get(typeCode, revision) : SharedPtr<CurrentTable>{};
}
// Nothing is kept in this function: the cache, the table and the parameter block come from the
// caller, and the only thing added is the set of limits, worked out from moverKind on each call.
// The same table asked for with another mover kind therefore goes to GetOrCreate with the limits
// of that kind. The indirection lets the module classes obtain a chain without knowing SignalChain
// or ModuleKindLimits.
SharedPtr<SignalChain> SignalChainOfRevision(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                             const Core::SignalChainParameters& block, uint32_t moverKind) {
  return SignalChain::GetOrCreate(cache, table, block, ModuleKindLimits(moverKind));
}

// How the motor module classes make their members of the signal processing,
// which they reach only through the interfaces they declare.
constexpr ModuleMemberCreators kModuleMemberCreators{
    &ModuleMoverListMember::Create,      &EncoderEvaluation::Create,
    &CreateHallSensorEvaluation,         &OnaSensorEvaluation::Create,
    &HallModuleEvaluation::MakeShared,   &HallNuvEvaluation::MakeShared,
    &ModuleDrive::LinkOf,                &OnaModuleDrive::LinkOf,
    &EvaluateCorrectionCurve,            &Core::Simulation::IoModuleSimulation::CountStartDelayOf,
    &PartObjectOfView,                   &CreateCorrectionCurve,
    &CurrentTableOfRevision,             &SignalChainOfRevision};

// The table row of the mover that a position state names: every mover the
// track model places is a MoverBase.
const MoverHandle* MoverRowOfPlacedMover(uint64_t mover) {
  // The number is turned back into a pointer without any adjustment or type check, so it must have
  // been made from the address of the MoverBase itself, not from that of another base class within
  // the same object. A position state holds 0 until a mover is placed with it, and 0 is not tested
  // for here: callers look up a row only for a state that names a mover. The mover must also still
  // be alive, since a state holds its bare address and no reference.
  return reinterpret_cast<const Core::MoverBase*>(mover)->Row();
}

// The simulated module store's two values behind 0x3080339 and 0x308033A.
constexpr Core::QbCom::ModuleParameterLinks kModuleParameterLinks{
    &Core::Simulation::IoModuleSimulation::FirstValueOf, &Core::Simulation::IoModuleSimulation::SecondValueOf};

// The module's load-time initialisers, in the order DllMain(attach) runs them.
constexpr StaticInitialiserStep kInitialiserSteps[] = {
    {"maths constants", &InitialiseMathConstants},
    {"shared value table", &RegisterSharedValueTable},
    {"coil load smoothing factor", &Core::Simulation::CoilLoadModel::InitialiseDefaults},
    {"elementary datatypes", &ConstructElementaryTypeDescs},
    {"module type table", &Core::ModuleTypeTable::Build},
    {"float constants", &InitialiseFloatConstants},
    {"kernel-mode flag", &InitialiseKernelModeFlag},
};

// The count comes from the array, 7 at present, so a new step only has to be entered above at the
// place where it should run. Position matters: a step that relies on values set by another one
// must stand after it.
constexpr StaticInitialiserTable kInitialisers{kInitialiserSteps,
                                               sizeof kInitialiserSteps / sizeof kInitialiserSteps[0]};

}  // namespace

// The reference is to a constant with static lifetime, so callers may keep it as long as the
// module is loaded. The table itself stays private to this file and can be reached only through
// this function or through ClassFactoryRequest.
const ClassTable& QbIoKyrClassTable() { return kClassTable; }
// The DllMain entry point calls this before anything in the module is started. That works because
// the table is a compile-time constant and does not itself depend on one of the steps it lists.
const StaticInitialiserTable& QbIoKyrInitialisers() { return kInitialisers; }

// Only the name and the version are handed to the base class here. Stores and creator tables wait
// for OnModuleStart, so a control object that is made and dropped without a start leaves no shared
// state behind.
QbIoKyrModuleControl::QbIoKyrModuleControl() : ModuleControl(kQbIoKyrModuleName, kQbIoKyrVersion) {}

// Nothing is released here: whatever OnModuleStart set up is given back by OnModuleStop, not by
// the end of the object.
QbIoKyrModuleControl::~QbIoKyrModuleControl() = default;

void QbIoKyrModuleControl::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// The creator tables go in before the stores are made, so that code running from then on already
// finds its neighbours. The current table store comes last, because its result is the only one
// that decides whether the start succeeds. If it fails, the earlier steps remain in place at
// return; their counterparts are in OnModuleStop.
QbResult QbIoKyrModuleControl::OnModuleStart() {
  // The address of the table is handed over here and in the calls below. That is sound because
  // these tables are constants at namespace scope and outlast every start and stop. The order of
  // the entries inside each table is its contract: several are plain function addresses, and a
  // swap of two with the same signature would compile and call the wrong one.
  InstallNeighbourCreators(&kNeighbourCreators);
  InstallNeighbourViewCreators(&kNeighbourViewCreators);
  InstallModuleMemberCreators(&kModuleMemberCreators);
  // A single function in place of a table: it lets code that holds only a position state get from
  // the mover address in it to the row of that mover.
  InstallMoverRowLookup(&MoverRowOfPlacedMover);
  Core::QbCom::InstallModuleParameterLinks(&kModuleParameterLinks);
  CreateCoeDictionaryStore();
  CreateProcessingUnitRegistry();
  // The object server comes from the base class and is passed on to the store; the two stores made
  // before it need no server.
  return CreateCurrentTableStore(HeldObjectServer());
}

// Takes things down against the order of the start: first the three stores, last made first, then
// the manager reference, and the creator tables at the very end. While the stores and possibly the
// manager are being destroyed, their code can thus still call through the installed links;
// clearing these first would leave it with null tables. Each new step in OnModuleStart needs its
// counterpart here at the mirrored place.
QbResult QbIoKyrModuleControl::OnModuleStop() {
  DestroyCurrentTableStore();
  DestroyProcessingUnitRegistry();
  DestroyCoeDictionaryStore();
  // This gives back one reference, which ends the manager only if no runtime, controller or group
  // still holds one.
  ReleaseFactoryManager();
  // Null takes the place of each table, so that no pointer into this module stays installed after
  // the stop. The five calls concern separate links and do not depend on each other, but there
  // must be one for each install call in OnModuleStart.
  InstallNeighbourCreators(nullptr);
  InstallNeighbourViewCreators(nullptr);
  InstallModuleMemberCreators(nullptr);
  InstallMoverRowLookup(nullptr);
  Core::QbCom::InstallModuleParameterLinks(nullptr);
  // None of the steps above reports a result, so a stop cannot fail.
  return QB_OK;
}

// Ties the general request handling to the table of this module. Neither the operation, the index
// nor the pointers are checked here; they reach RunClassFactoryRequest as they came. A new class
// therefore needs a row in kClassRows and the new count in the assertion below it, but no change
// in this method.
QbResult QbIoKyrModuleControl::ClassFactoryRequest(uint32_t operation, uint32_t index, QbGuid* clsid,
                                                   const QbGuid* iid, void** out, const char** name) {
  return RunClassFactoryRequest(kClassTable, operation, index, clsid, iid, out, name);
}

}  // namespace QbIoKyr
