// The runtime class "QbIoKyr!QbIoKyr::Core::MoverProcessingUnit": the mover
// side of one processing line. It keeps the line's movers and, in the line's
// task, has the mover detection update their position states (mover step)
// and has the module position tables run their cycle updates (first output
// step). The Repository creates one as "MPU" when a line gets its first
// mover.
//
// Removal and the cycle: the cycle steps walk the mover list without locks,
// so the list never changes while the unit is in OP. A mover removed or
// added then waits in a pending list and takes effect when the unit leaves
// OP, after its task stopped calling it; until then its holder keeps it
// alive. Outside OP a removed mover's entry becomes null at once; the list
// never shrinks, and the cycle steps' callees skip null entries.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "core/NeighbourViews.h"
#include "core/ProcessingLineInterfaces.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_MoverProcessingUnit = QbMakeGuid("{DF63BF97-2AD0-4074-80B2-6C4BF4FB988D}");

class MoverProcessingUnit final : public DataAreaObjectBase,
                                  public IMoverProcessingUnitHandle,
                                  public MoverProcessingInterface {
 public:
  MoverProcessingUnit();
  ~MoverProcessingUnit();
  // Also the interface's destroy slot.
  void Destroy(uint32_t flags) override;

  // --- IBaseInterface, shared by the primary interface and the handle
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids, IMoverProcessingUnitHandle and IParameterPointer.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // --- IMoverProcessingUnitHandle
  MoverProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }

  // Data-area ids only; every other id is unknown.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;

  // --- MoverProcessingInterface
  ModulePositionTablesInterface* GetModulePositionTables() override { return tables_; }
  void SetModulePositionTables(ModulePositionTablesInterface* tables) override { tables_ = tables; }
  MoverDetectionInterface* GetMoverDetection() override { return detection_; }
  void SetMoverDetection(MoverDetectionInterface* detection) override { detection_ = detection; }
  SdkVector<MoverInterface*>* GetMoverList() override { return &movers_; }
  ProcessingLineInterface* GetLine() override { return line_; }
  void SetLine(ProcessingLineInterface* line) override { line_ = line; }
  void AddMover(MoverInterface* mover) override;
  // False when the mover is not in the list (pending additions included).
  bool RemoveMover(MoverInterface* mover) override;
  void CycleMovers() override;
  void CycleMoverUpdates() override;

  // Movers that wait for the unit to leave OP.
  uint64_t PendingChanges() const { return pendingAdds_.Size() + pendingRemovals_.Size(); }

  // Leaving OP applies the changes that waited for it.
  QbResult SetObjStateOS() override;

 private:
  bool InCycleState() const { return State() == QB_STATE_OP; }
  void ApplyPendingChanges();
  bool NullFirstEntry(SdkVector<MoverInterface*>& list, MoverInterface* mover);

  ModulePositionTablesInterface* tables_ = nullptr;
  MoverDetectionInterface* detection_ = nullptr;
  ProcessingLineInterface* line_ = nullptr;
  SdkVector<MoverInterface*> movers_;
  SdkVector<MoverInterface*> pendingAdds_;
  SdkVector<MoverInterface*> pendingRemovals_;
  ParameterPointerAdapter<MoverProcessingUnit> parameterPointer_{*this};
};

}  // namespace QbIoKyr::Core
