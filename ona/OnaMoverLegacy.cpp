/*
 * Drives a legacy mover's modules from the list that OnaMoverSystemLegacy rewrites for it every
 * cycle. Binding puts the two link values into the system's columns and unbinding brings them
 * back; in between, everything here reaches the system through systemHandle_. An unbound mover has
 * no system, drives nothing and refuses the module parameters. CycleUpdate evaluates the drive
 * states of the listed modules, and SendCurrentsToModules pushes a position and a current to each
 * of them.
 */
#include "ona/OnaMoverLegacy.h"

#include <atomic>
#include <cstring>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "modules/ModuleInterfaces.h"
#include "ona/OnaMoverSystem.h"
#include "signals/OnaModuleDrive.h"

namespace QbIoKyr::Core::QbCom {

namespace {

// The legacy movers' own one-time clear (see OnaMover's).
std::atomic<uint8_t> gLegacyOneTimeClear{1};

}  // namespace

OnaMoverLegacy::OnaMoverLegacy() : OnaMoverCommon(CLSID_OnaMoverLegacy) {}

OnaMoverLegacy::~OnaMoverLegacy() = default;

void OnaMoverLegacy::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

bool OnaMoverLegacy::TakeOneTimeClear() {
  // The plain load keeps the usual case, a flag already taken, to a read. The exchange then
  // decides between movers that saw 1 at the same moment: one of them gets true.
  return gLegacyOneTimeClear.load(std::memory_order_relaxed) != 0 &&
         gLegacyOneTimeClear.exchange(0, std::memory_order_relaxed) != 0;
}

void OnaMoverLegacy::ArmOneTimeClear() { gLegacyOneTimeClear.store(1, std::memory_order_relaxed); }

OnaMoverSystemLegacy* OnaMoverLegacy::System() const {
  // The cast is unchecked. It holds because binding takes only a system that IsOwnSystem accepts,
  // which here means IsLegacy.
  return systemHandle_ ? static_cast<OnaMoverSystemLegacy*>(systemHandle_->system) : nullptr;
}

uint32_t OnaMoverLegacy::SystemIndex() const {
  return systemHandle_ ? systemHandle_->index : MoverSystemHandle::kUnbound;
}

bool OnaMoverLegacy::IsOwnSystem(OnaMoverSystemCommon* system) const { return system->IsLegacy(); }

void OnaMoverLegacy::CopySettingsIntoSystem() {
  // Needs systemHandle_ already set, as both the system and the entry index come from it and
  // neither is tested here.
  OnaMoverSystemLegacy& system = *System();
  const uint32_t k = systemHandle_->index;
  *system.LinkedMoverId(k) = settings_->linkedMoverObjectId;
  *system.SecondValue(k) = settings_->secondValue;
}

void OnaMoverLegacy::CopySystemIntoSettings(OnaMoverSettings& settings) {
  OnaMoverSystemLegacy& system = *System();
  // Has to run while the handle and the system's columns still exist. Only the two link values are
  // written; the other fields of the record stay as the caller made them.
  const uint32_t k = systemHandle_->index;
  settings.linkedMoverObjectId = *system.LinkedMoverId(k);
  settings.secondValue = *system.SecondValue(k);
}

QbResult OnaMoverLegacy::GetExtraParameter(uint32_t pid, uint32_t& size, void* data) {
  switch (pid) {
    case OnaMoverPid::LinkedMoverObjectId:
    case OnaMoverPid::SecondValue:
      return ReadLinkValue(pid, size, data);
    case OnaMoverPid::ActiveModuleCount: {
      OnaMoverSystemLegacy* system = System();
      if (!system) return QB_DEV_INVALIDSTATE;
      const uint32_t count = system->ModuleList(SystemIndex())->count;
      return ReadParameterExactly(count, size, data);
    }
    case OnaMoverPid::ActiveModuleIds: {
      OnaMoverSystemLegacy* system = System();
      if (!system) return QB_DEV_INVALIDSTATE;
      IMotorModule* modules[OnaModuleList::kMaxModules] = {};
      OnaModuleDrive* drives[OnaModuleList::kMaxModules] = {};
      const uint32_t n = ListedDrives(drives, modules);
      // A buffer that is too small gets the needed size and no data: with 3 modules and a size of
      // 8, size becomes 12 and the result is QB_DEV_SIZE. An empty list succeeds with size 0, even
      // when data is null.
      if (size < 4 * n) {
        size = 4 * n;
        return QB_DEV_SIZE;
      }
      if (n > 0 && !data) return QB_E_POINTER;
      for (uint32_t i = 0; i < n; ++i) {
        // A listed row without a bound module reports id 0 instead of being left out, so id i
        // stays at list place i.
        const uint32_t id = modules[i] ? modules[i]->GetObjectId() : 0;
        std::memcpy(static_cast<uint8_t*>(data) + 4 * i, &id, 4);
      }
      size = 4 * n;
      return QB_OK;
    }
    default:
      return MoverBase::GetExtraParameter(pid, size, data);
  }
}

QbResult OnaMoverLegacy::SetExtraParameter(uint32_t pid, uint32_t size, const void* data) {
  switch (pid) {
    case OnaMoverPid::LinkedMoverObjectId:
    case OnaMoverPid::SecondValue:
      return WriteLinkValue(pid, size, data);
    default:
      return MoverBase::SetExtraParameter(pid, size, data);
  }
}

// Both arrays need room for kMaxModules entries, the limit put on the count below. A row without a
// module is null in both arrays, a module without a drive record only in drives. An unbound mover
// or a missing module table answers 0 and leaves the arrays untouched.
uint32_t OnaMoverLegacy::ListedDrives(OnaModuleDrive** drives, IMotorModule** modules) {
  OnaMoverSystemLegacy* system = System();
  ObjectRegistry* registry = system ? system->Registry() : nullptr;
  ModuleTable* table = registry ? registry->moduleTable : nullptr;
  if (!table) return 0;
  // One copy of the list, which the legacy system rewrites every cycle.
  const OnaModuleList list = *system->ModuleList(SystemIndex());
  const uint32_t n = list.count < OnaModuleList::kMaxModules ? list.count : OnaModuleList::kMaxModules;
  for (uint32_t i = 0; i < n; ++i) {
    IMotorModule* module = table->BoundModule(list.modules[i]);
    modules[i] = module;
    drives[i] = module ? static_cast<OnaModuleDrive*>(module->GetLink(kDriveRecordKind)) : nullptr;
  }
  return n;
}

// The states of the modules the requests go to: the listed ones.
void OnaMoverLegacy::CycleUpdate(StateCounter6* counters, ObjectLogger*) {
  if (!Row() || !System()) return;
  IMotorModule* modules[OnaModuleList::kMaxModules] = {};
  OnaModuleDrive* drives[OnaModuleList::kMaxModules] = {};
  const uint32_t n = ListedDrives(drives, modules);
  UpdateDriveStatus(drives, n, counters);
}

void OnaMoverLegacy::SendCurrentsToModules() {
  OnaMoverSystemLegacy* system = System();
  MoverHandle* row = Row();
  ModuleTable* table = system && system->Registry() ? system->Registry()->moduleTable : nullptr;
  if (!row || !table) return;
  const ServolinOutput& output = *Output();
  ObjectRegistry* registry = system->Registry();
  const float offset = registry->config ? registry->config->Commutation.Setting6 : 0.0f;
  const float c = static_cast<float>(output.SetComPosition);
  const float current = OnaCurrentSign(GetFlags()) * static_cast<float>(output.SetCurrent);
  const OnaModuleList list = *system->ModuleList(SystemIndex());
  const uint32_t n = list.count < OnaModuleList::kMaxModules ? list.count : OnaModuleList::kMaxModules;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t m = list.modules[i];
    IMotorModule* module = table->BoundModule(m);
    // Rows without a module are passed over, and m must lie inside the table before its handle is
    // used for the start position.
    if (!module || m >= table->RowCount()) continue;
    const float start = *table->Pid3080221(*table->Handle(m));
    // The request is in the module's own coordinates: a commutation position of 1000 mm with an
    // offset of 50 and a module start of 960 mm gives 90 mm.
    const MoverRequest request{0, c + offset - start, 0.0f, current};
    if (auto* drive = static_cast<OnaModuleDrive*>(module->GetLink(kDriveRecordKind))) drive->PushRawRequest(request);
  }
}

}  // namespace QbIoKyr::Core::QbCom
