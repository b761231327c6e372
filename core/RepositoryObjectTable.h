// RepositoryObjectTable: the bulk read buffers of per-module, per-mover and
// per-part values that the processing unit's read service fills on demand
// and hands out as one block each.
//
// Sized at start-up from the registry's lists (each Initialize starts from
// empty); the fill operations only overwrite the sized arrays, so a read in
// the cycle allocates nothing.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

class ObjectRegistry;

// A part's parameter 0x3080260, {f64, u32} as the part keeps it: 12 bytes
// without padding, listed and handed out as they are.
struct PartRecord {
  uint8_t bytes[12];
};
static_assert(sizeof(PartRecord) == 12);

// The 168-byte record listed per mover.
struct MoverObjectRecord {
  uint8_t bytes[168];
};
static_assert(sizeof(MoverObjectRecord) == 168);

// Reads a module's drive value, the u32 it answers for its parameter 160
// (the decoded state of its drive link). Installed by whoever owns the
// drive links; without one every value reads 0.
using ModuleDriveValueReader = uint32_t (*)(IMotorModule* module);

class RepositoryObjectTable {
 public:
  RepositoryObjectTable() = default;
  RepositoryObjectTable(const RepositoryObjectTable&) = delete;
  RepositoryObjectTable& operator=(const RepositoryObjectTable&) = delete;

  void SetRegistry(ObjectRegistry* registry) { registry_ = registry; }
  ObjectRegistry* Registry() const { return registry_; }
  void SetModuleDriveValueReader(ModuleDriveValueReader reader) { readDriveValue_ = reader; }

  // A copy of the list and one zeroed entry per module in each module array.
  void InitializeModules(const SdkVector<IMotorModule*>& modules);
  // A copy of the list and one zeroed record per mover.
  void InitializeMovers(const SdkVector<MoverInterface*>& movers);
  // One zeroed record per part.
  void InitializeParts(const SdkVector<PartInterface*>& parts);
  // Hands record i to part i, which copies its parameter 0x3080260 into it
  // and keeps the parameter there; parts beyond the sized records get none.
  void BindParts(const SdkVector<PartInterface*>& parts);

  // Each fill refreshes its array in list order; the arrays stay where they are.
  void FillModuleDriveValues();  // parameter 160, u32 per module
  void FillModuleWordsA();       // parameter 0x3080331 (drive control word), u16 per module
  void FillModuleWordsB();       // parameter 0x3080332 (drive status word), u16 per module
  // No mover of this system points to a record of its own, so each mover's
  // entry is 168 zero bytes.
  void FillMoverRecords();

  const SdkVector<IMotorModule*>& Modules() const { return modules_; }
  const SdkVector<MoverInterface*>& Movers() const { return movers_; }
  const SdkVector<uint32_t>& ModuleDriveValues() const { return moduleDriveValues_; }
  const SdkVector<uint16_t>& ModuleWordsA() const { return moduleWordsA_; }
  const SdkVector<uint16_t>& ModuleWordsB() const { return moduleWordsB_; }
  const SdkVector<MoverObjectRecord>& MoverRecords() const { return moverRecords_; }
  SdkVector<PartRecord>& PartRecords() { return partRecords_; }

 private:
  ObjectRegistry* registry_ = nullptr;
  SdkVector<MoverInterface*> movers_;
  SdkVector<MoverObjectRecord> moverRecords_;
  SdkVector<PartRecord> partRecords_;
  SdkVector<IMotorModule*> modules_;
  SdkVector<uint32_t> moduleDriveValues_;
  SdkVector<uint16_t> moduleWordsA_;
  SdkVector<uint16_t> moduleWordsB_;
  ModuleDriveValueReader readDriveValue_ = nullptr;
};

}  // namespace QbIoKyr
