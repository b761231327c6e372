#include "deliverables/QbServolinModule.h"

#include <atomic>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFeedForward.h"
#include "drive/CQbSvFilter.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/CQbSvParameterSet.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvTuningAssist.h"
#include "drive/CQbSvVelocityControl.h"
#include "framework/module/ModuleState.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

namespace {

// The class factory's own reference on the manager, taken the first time the
// runtime asks for the manager object and given back by module stop.
constinit std::atomic<CQbServolinManager*> g_factoryManager{nullptr};

// A drive takes its reference on the manager only once it is handed out, so
// a refused drive leaves none behind.
QbResult CreateDrive(const QbGuid& iid, void** out) {
  CQbServolin* drive = NewComponentObject<CQbServolin>();
  if (!drive) return QB_DEV_NOMEMORY;
  QbResult r = AnswerNewObject(drive, iid, out);
  if (QbSucceeded(r)) drive->AdoptManager(CQbServolinManager::GetInstance(false));
  return r;
}

// The runtime may create the manager object once. The mark is set only when
// the manager answers the interface, so a refused request does not use up
// that one creation; the factory keeps a single reference however often it
// is asked.
QbResult CreateManager(const QbGuid& iid, void** out) {
  CQbServolinManager* manager = g_factoryManager.load(std::memory_order_acquire);
  if (!manager) {
    manager = CQbServolinManager::GetInstance(false);
    if (!manager) return QB_DEV_NOMEMORY;
    g_factoryManager.store(manager, std::memory_order_release);
  }
  if (manager->IsManaged()) return QB_DEV_NOMEMORY;
  QbResult r = manager->QueryInterface(iid, out);
  if (QbFailed(r)) {
    *out = nullptr;
    return r;
  }
  manager->SetManaged();
  return r;
}

constexpr ClassTableRow kClassRows[] = {
    {CLSID_CQbServolin, "QbServolin!CQbServolin", &CreateDrive},
    {CLSID_CQbSvInterpolator, "QbServolin!CQbSvInterpolator", &CreateComponent<CQbSvInterpolator>},
    {CLSID_CQbSvPositionControl, "QbServolin!CQbSvPositionControl", &CreateComponent<CQbSvPositionControl>},
    {CLSID_CQbSvVelocityControl, "QbServolin!CQbSvVelocityControl", &CreateComponent<CQbSvVelocityControl>},
    {CLSID_CQbSvEncoder, "QbServolin!CQbSvEncoder", &CreateComponent<CQbSvEncoder>},
    {CLSID_CQbSvFilter, "QbServolin!CQbSvFilter", &CreateComponent<CQbSvFilter>},
    {CLSID_CQbSvFeedForward, "QbServolin!CQbSvFeedForward", &CreateComponent<CQbSvFeedForward>},
    {CLSID_CQbSvTuningAssist, "QbServolin!CQbSvTuningAssist", &CreateComponent<CQbSvTuningAssist>},
    {CLSID_CQbServolinManager, "QbServolin!CQbServolinManager", &CreateManager},
    {CLSID_CQbSvParameterSet, "QbServolin!CQbSvParameterSet", &CreateComponent<CQbSvParameterSet>},
};
static_assert(sizeof kClassRows / sizeof kClassRows[0] == 10);

constexpr ClassTable kClassTable{kClassRows, sizeof kClassRows / sizeof kClassRows[0]};

constexpr StaticInitialiserStep kInitialiserSteps[] = {
    {"maths constants", &InitialiseMathConstants},
    {"float constants", &InitialiseFloatConstants},
    {"kernel-mode flag", &InitialiseKernelModeFlag},
};

constexpr StaticInitialiserTable kInitialisers{kInitialiserSteps,
                                               sizeof kInitialiserSteps / sizeof kInitialiserSteps[0]};

}  // namespace

const ClassTable& QbServolinClassTable() { return kClassTable; }
const StaticInitialiserTable& QbServolinInitialisers() { return kInitialisers; }

QbServolinModuleControl::QbServolinModuleControl()
    : ModuleControl(kQbServolinModuleName, kQbServolinVersion) {}

QbServolinModuleControl::~QbServolinModuleControl() = default;

void QbServolinModuleControl::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// Only the factory's own reference: the drives, parameter sets and modules
// give back theirs, and the runtime its own.
QbResult QbServolinModuleControl::OnModuleStop() {
  if (CQbServolinManager* manager = g_factoryManager.exchange(nullptr, std::memory_order_acq_rel))
    manager->Release();
  return QB_OK;
}

QbResult QbServolinModuleControl::ClassFactoryRequest(uint32_t operation, uint32_t index, QbGuid* clsid,
                                                      const QbGuid* iid, void** out, const char** name) {
  return RunClassFactoryRequest(kClassTable, operation, index, clsid, iid, out, name);
}

}  // namespace QbIoKyr
