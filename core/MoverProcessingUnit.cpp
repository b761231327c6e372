/*
 * Holds the movers of one processing line and hands their list to the detection and the position
 * tables when the cycle steps are called. AddMover and RemoveMover choose between the live list
 * and the pending lists by the object state, and SetObjStateOS settles what is pending. The cycle
 * steps pass on the live list itself, not a copy, so an edit to it during OP would change what
 * their callees are walking.
 */
#include "core/MoverProcessingUnit.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

MoverProcessingUnit::MoverProcessingUnit() : DataAreaObjectBase(CLSID_MoverProcessingUnit) {}

MoverProcessingUnit::~MoverProcessingUnit() = default;

void MoverProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult MoverProcessingUnit::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The cast selects the handle's base subobject, whose address can differ from that of the whole
  // object.
  if (iid == IID_IMoverProcessingUnitHandle) return AnswerInterface(static_cast<IMoverProcessingUnitHandle*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  return ObjectBase::QueryInterface(iid, out);
}

QbResult MoverProcessingUnit::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
  return QB_DEV_UNKNOWNPARA;
}

void MoverProcessingUnit::AddMover(MoverInterface* mover) {
  if (!mover) return;
  (InCycleState() ? pendingAdds_ : movers_).PushBack(mover);
}

// Only the first match is cleared, so a mover entered twice needs two removals.
bool MoverProcessingUnit::NullFirstEntry(SdkVector<MoverInterface*>& list, MoverInterface* mover) {
  for (MoverInterface*& entry : list) {
    if (entry == mover) {
      entry = nullptr;
      return true;
    }
  }
  return false;
}

bool MoverProcessingUnit::RemoveMover(MoverInterface* mover) {
  if (!mover) return false;
  if (!InCycleState()) return NullFirstEntry(movers_, mover);
  // A mover that is still waiting to be added never reached the cycle.
  if (NullFirstEntry(pendingAdds_, mover)) return true;
  // A removal is queued once per mover, so repeating the request answers false.
  for (MoverInterface* pending : pendingRemovals_) {
    if (pending == mover) return false;
  }
  for (MoverInterface* entry : movers_) {
    if (entry == mover) {
      pendingRemovals_.PushBack(mover);
      return true;
    }
  }
  return false;
}

void MoverProcessingUnit::ApplyPendingChanges() {
  for (MoverInterface* mover : pendingRemovals_) NullFirstEntry(movers_, mover);
  // A null here is an addition that RemoveMover cancelled before it took effect.
  for (MoverInterface* mover : pendingAdds_) {
    if (mover) movers_.PushBack(mover);
  }
  pendingRemovals_.Clear();
  pendingAdds_.Clear();
}

QbResult MoverProcessingUnit::SetObjStateOS() {
  ApplyPendingChanges();
  return QB_OK;
}

void MoverProcessingUnit::CycleMovers() {
  if (line_ && detection_) detection_->CyclicMoverUpdate(line_->GetLineIndex(), &movers_);
}

void MoverProcessingUnit::CycleMoverUpdates() {
  if (line_ && tables_) tables_->RunMoverUpdates(line_->GetLineIndex(), &movers_);
}

}  // namespace QbIoKyr::Core
