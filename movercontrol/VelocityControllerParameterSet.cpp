/*
 * Publishes the velocity loop's parameters: a table ties each parameter id to a field of values_,
 * with its type and range, and is handed to the base class together with the address of the
 * values. FillRecord turns the values into the record form for a given cycle time, and ApplyInOp
 * repeats this for each record that ForEachRecord hands it. The container is given the inner kind_
 * object, through which GetObject leads back to this set.
 */
#include "movercontrol/VelocityControllerParameterSet.h"

#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = VelocityParameters;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

// Fields are reached by offset, so an entry's type must match its field. Closed ranges state their
// bounds twice, before and after the event, and a changed limit needs both; the 0 to 0.25 ranges
// use the fractional event.
constexpr ParameterSpec kSpecs[] = {
    {kPidVelocityKp, "VelocityControl Kp", T::F64, offsetof(P, Kp), R::Closed, 0, 2000, E::RangeWhole, 0, 2000},
    {kPidVelocityKpStandstill, "VelocityControl Kp_standstill", T::F64, offsetof(P, KpStandstill), R::Closed, 0, 2000,
     E::RangeWhole, 0, 2000},
    {kPidVelocityTn, "VelocityControl Tn", T::F64, offsetof(P, Tn), R::Closed, 0, 10, E::RangeWhole, 0, 10},
    {kPidVelocityTnStandstill, "VelocityControl Tn_standstill", T::F64, offsetof(P, TnStandstill), R::Closed, 0, 10,
     E::RangeWhole, 0, 10},
    {kPidVelocityKd, "VelocityControl Kd", T::F64, offsetof(P, Kd), R::Closed, 0, 0.25, E::RangeFractional, 0, 0.25},
    {kPidVelocityKdStandstill, "VelocityControl Kd_standstill", T::F64, offsetof(P, KdStandstill), R::Closed, 0, 0.25,
     E::RangeFractional, 0, 0.25},
    {kPidMaxVelocity, "VelocityControl MaxVelocity", T::F64, offsetof(P, MaxVelocity), R::NotNegative, 0, 0,
     E::RangeNotNegative, 0, 0},
    {kPidVelocityControlType, "VelocityControl Type", T::U32, offsetof(P, VelocityControlType), R::Closed, 0, 3,
     E::RangeWhole, 0, 3},
    {kPidIntegratorOption1, "VelocityIntegratorOption1", T::U8, offsetof(P, IntegratorOption1), R::Any, 0, 0, 0, 0, 0},
    {kPidIntegratorOption2, "VelocityIntegratorOption2", T::U8, offsetof(P, IntegratorOption2), R::Any, 0, 0, 0, 0, 0},
    {kPidIntegratorOption3, "VelocityIntegratorOption3", T::U8, offsetof(P, IntegratorOption3), R::Any, 0, 0, 0, 0, 0},
};

}  // namespace

// values_ is not yet constructed when the base receives its address, so the base constructor may
// keep the pointer but not use the values.
VelocityControllerParameterSet::VelocityControllerParameterSet()
    : MemberParameterSet(CLSID_VelocityControllerParameterSet, IID_IVelocityControllerParameterSet, kSpecs,
                         std::size(kSpecs), &values_, true) {}

VelocityControllerParameterSet::~VelocityControllerParameterSet() = default;

void VelocityControllerParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult VelocityControllerParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  return AnswerQuery(iid, out, &kind_);
}

QbResult VelocityControllerParameterSet::Kind::GetObject(VelocityControllerParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult VelocityControllerParameterSet::FillRecord(VelocityParameterRecord& record, uint64_t ns) const {
  return FillVelocityRecord(record, values_, ns);
}

// The result of FillRecord is dropped: a record whose cycle time is 0 keeps its former contents
// and the others are still filled.
void VelocityControllerParameterSet::ApplyInOp() {
  // The movers' velocity stage states stay; the next cycle uses the record.
  ForEachRecord<VelocityParameterRecord>([&](VelocityParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
}

QbResult VelocityControllerParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->RegisterVelocityControllerParameterSet(&kind_);
}

// Has to pass the same kind_ pointer that was registered.
void VelocityControllerParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->UnregisterVelocityControllerParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
