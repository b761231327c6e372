/*
 * Does the work of EncoderModule<T> that does not depend on the template type. AttachRow checks a
 * handle with IsUsableRow, then lets CopyConfigurationIntoRow fill the row from the module's kept
 * values. Curve, part and simulation calls go through the installed ModuleMemberCreators, looked
 * up on each call, and fall back to a neutral result when the hook is absent. No function here
 * keeps state of its own.
 */
#include "modules/EncoderModule.h"

#include <cstring>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/util/Identifiers.h"
#include "modules/CoeDictionary.h"

namespace QbIoKyr::Core::QbCom {

bool CorrectedBufferFits(const ModuleClassConstants& constants, const ModuleTypeRecord* record, int64_t count) {
  switch (constants.family) {
    case ModuleFamily::Standard:
    case ModuleFamily::Ona:
      return count == int64_t(constants.correctedCount);
    case ModuleFamily::Hall:
    case ModuleFamily::HallNuv:
      // Without a type record no length fits, so SetCorrectedValueBuffer keeps the buffer it
      // already had, as after EmptyLayerState has released the record.
      return record && count == int64_t(record->valueCapacity);
    case ModuleFamily::OnaTest:
      // Its slice of the system's array is empty: the last element lies
      // before the first.
      return count == 0;
  }
  return false;
}

bool IsUsableRow(const ModuleHandle* handle) {
  // Rows count from 0: with a RowCount of 4, row 3 passes and row 4 is refused before a column is
  // touched.
  return handle && handle->table && handle->row < handle->table->RowCount();
}

void CopyConfigurationIntoRow(const ModuleConfigRecord& configured, const ModuleHandle& handle,
                              IMotorModule* module) {
  ModuleTable& table = *handle.table;
  *table.ContextId(handle) = configured.pid3002090;
  *table.PositionIndex(handle) = configured.positionIndex;
  *table.LineIndex(handle) = configured.taskOrdinal;
  *table.DriveObjectId(handle) = configured.driveObjectId;
  *table.EncoderObjectId(handle) = configured.encoderObjectId;
  *table.LypTerminalObjectId(handle) = configured.lypTerminalObjectId;
  *table.TaskObjectId(handle) = configured.taskObjectId;
  *table.Pid308028B(handle) = configured.pid308028B;
  *table.Offset(handle) = configured.offset;
  *table.Scaling(handle) = configured.scaling;
  *table.InverseScaling(handle) = configured.inverseScaling;
  // Both branches write, so a GroupStart bit left in the row from earlier use cannot survive a
  // zero flag.
  if (configured.groupStartFlag != 0) {
    table.SetStatusBits(handle, ModuleStatus::GroupStart);
  } else {
    table.ClearStatusBits(handle, ModuleStatus::GroupStart);
  }
  // The row holds a bare pointer to the module, which is why ~EncoderModule and a change of row
  // call ForgetModule.
  table.DataRecord(handle)->module = module;
}

uint64_t ReadVtn(const ModuleHandle* handle) {
  if (!handle) return 0;
  const void* value = handle->table->DataRecord(*handle)->data[kVtnDataKind];
  if (!value) return 0;
  uint64_t vtn = 0;
  // Copied bytewise because the untyped pointer promises no alignment for a uint64_t.
  std::memcpy(&vtn, value, sizeof vtn);
  return vtn;
}

uint64_t ValidVtnOrZero(uint64_t vtn) { return VtnCode{vtn}.IsValid() ? vtn : 0; }

DataDescriptorTable* const* FamilyDictionary(ModuleFamily family) {
  switch (family) {
    case ModuleFamily::Hall:
      return CoeDictionaryStore::HallDictionary();
    case ModuleFamily::HallNuv:
      return CoeDictionaryStore::Dictionary45();
    case ModuleFamily::Standard:
    case ModuleFamily::Ona:
    case ModuleFamily::OnaTest:
      return CoeDictionaryStore::StandardDictionary();
  }
  return nullptr;
}

const KyrConfigBlock* ConfigurationOf(ObjectRegistry* registry) {
  if (!registry) return nullptr;
  // A null from the access interface is returned as it is; registry->config is used only when
  // access itself is null.
  if (registry->access) return registry->access->GetConfigConst();
  return registry->config;
}

uint32_t TeachingRangeSelectorOf(ObjectRegistry* registry) {
  const KyrConfigBlock* config = ConfigurationOf(registry);
  return config ? config->Pid308028C : 0;
}

double ThroughCorrectionCurve(const SampledCurve* curve, double x) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (!curve || !creators || !creators->evaluateCurve) return x;
  return creators->evaluateCurve(curve, x, x);
}

Core::Part* PartObjectOf(PartInterface* view) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (!view || !creators || !creators->partObjectOf) return nullptr;
  return creators->partObjectOf(view);
}

void CountSimulatedStartDelay(Core::Simulation::IoModuleSimulation* simulated) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (simulated && creators && creators->countStartDelay) creators->countStartDelay(simulated);
}

TeachingRange RevisionTeachingRange(const ModuleTypeRecord* record, const ModuleIdentity* identity,
                                    uint32_t index) {
  if (index >= ModuleTypeRevision::kRangeCount) index = 0;
  if (!record) return ModuleTypeRevision{}.teachingRanges[0];
  // The key is the upper half of the revision: 0x00120000 gives 0x12, which is 18.
  const uint32_t key = identity ? identity->revision >> 16 : 0;
  return record->SelectRevision(key).teachingRanges[index];
}

}  // namespace QbIoKyr::Core::QbCom
