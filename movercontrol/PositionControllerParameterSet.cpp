/*
 * Holds the position loop's parameter values and turns them into the records the group cycles
 * read. A static table ties each parameter id to a field of `values_`, and the base class works
 * from that table and the address of `values_`. `FillRecord` derives a record from these values
 * for a given cycle time, and `ApplyInOp` does so for the records in use. The container knows the
 * object through `kind_`, whose `GetObject` leads back to it.
 */
#include "movercontrol/PositionControllerParameterSet.h"

#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = PositionParameters;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

// The offset carries no type, so the type tag has to match the field: U32 for PositionControlType,
// F64 for the rest. Each row states its limits twice, before and after the event; change both
// pairs together.
constexpr ParameterSpec kSpecs[] = {
    {kPidPositionKp, "PositionControl Kp", T::F64, offsetof(P, Kp), R::Closed, 0, 2000, E::RangeWhole, 0, 2000},
    {kPidPositionKpStandstill, "PositionControl Kp_standstill", T::F64, offsetof(P, KpStandstill), R::Closed, 0, 2000,
     E::RangeWhole, 0, 2000},
    {kPidStandstillControlKp, "PositionControl Kp standstill control", T::F64, offsetof(P, StandstillControlKp),
     R::Closed, 0, 1, E::RangeFractional, 0, 1},
    {kPidStandstillControlKd, "PositionControl Kd standstill control", T::F64, offsetof(P, StandstillControlKd),
     R::Closed, 0, 2, E::RangeFractional, 0, 2},
    {kPidStandstillControlM, "PositionControl M standstill control", T::F64, offsetof(P, StandstillControlM),
     R::Closed, 0, 8, E::RangeFractional, 0, 8},
    {kPidSwitchingBoundary, "PositionControl switching boundary", T::F64, offsetof(P, SwitchingBoundary), R::Closed,
     0, 50, E::RangeFractional, 0, 50},
    {kPidPosLoopFilter, "PositionControl PosLoopFilter_area", T::F64, offsetof(P, LoopFilterFrequency), R::Closed, 0,
     5000, E::RangeWhole, 0, 5000},
    {kPidInpositionTn, "PositionControl Inposition Tn", T::F64, offsetof(P, InpositionTn), R::Closed, 0, 10,
     E::RangeWhole, 0, 10},
    {kPidPositionControlType, "PositionControl Type", T::U32, offsetof(P, PositionControlType), R::Closed, 0, 4,
     E::RangeWhole, 0, 4},
};

}  // namespace

// The base is built before `values_`, so during its construction this address may be stored but
// not read through.
PositionControllerParameterSet::PositionControllerParameterSet()
    : MemberParameterSet(CLSID_PositionControllerParameterSet, IID_IPositionControllerParameterSet, kSpecs,
                         std::size(kSpecs), &values_, true) {}

PositionControllerParameterSet::~PositionControllerParameterSet() = default;

void PositionControllerParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult PositionControllerParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  return AnswerQuery(iid, out, &kind_);
}

QbResult PositionControllerParameterSet::Kind::GetObject(PositionControllerParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  // No reference is added here; a caller that keeps the pointer must take its own.
  return QB_OK;
}

QbResult PositionControllerParameterSet::FillRecord(PositionParameterRecord& record, uint64_t ns) const {
  return FillPositionRecord(record, values_, ns);
}

void PositionControllerParameterSet::ApplyInOp() {
  // The movers on these indices re-initialise their position stage from the
  // new record with the group cycle's stage set-up.
  ForEachRecord<PositionParameterRecord>([&](PositionParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
  // Requested after the fill, since a set-up running earlier could start from the old record.
  RequestStageSetups(StageSetup::Position);
}

QbResult PositionControllerParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->RegisterPositionControllerParameterSet(&kind_);
}

// `ParameterSet` does nothing on this call and keeps its reference until its own PREOP->INIT.
void PositionControllerParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->UnregisterPositionControllerParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
