/*
 * Describes the general settings of a controller in one table and hands them out as records for
 * the control cycle. The base class gets the table and the address of the values; FillRecord turns
 * the current values into a record for a given cycle time, and ApplyInOp does so again for the
 * records in use.
 */
#include "movercontrol/GeneralParameterSet.h"

#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = GeneralParameters;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

// The limits stand twice in a row, before and after the event id, and differ only for di/dt
// (2.0001 and 2.0): change both together. Type and offset must match the field in
// GeneralParameters.
constexpr ParameterSpec kSpecs[] = {
    {kPidForceLimit, "ForceLimit", T::F64, offsetof(P, ForceLimit), R::NotNegative, 0, 0, E::RangeNotNegative, 0, 0},
    {kPidEmergencyRamp, "EmergencyRamp", T::F64, offsetof(P, EmergencyRamp), R::Closed, 0, 150000, E::RangeWhole, 0,
     150000},
    {kPidEmergencyTimeout, "EmergencyTimeout", T::F64, offsetof(P, EmergencyTimeout), R::Closed, 0, 10, E::RangeWhole,
     0, 10},
    {kPidStandstillSwitchTime, "StandstillSwitchTime", T::F64, offsetof(P, StandstillSwitchTime), R::Closed, 0, 10,
     E::RangeWhole, 0, 10},
    {kPidDiDtPerCycle, "di/dt per cycle in position mode", T::F64, offsetof(P, DiDtPerCycle), R::Closed, 0.01, 2.0001,
     E::RangeFractional, 0.01, 2.0},
    {kPidStandstillSwitchMode, "StandstillSwitchMode", T::U32, offsetof(P, StandstillSwitchMode), R::Closed, 0, 2,
     E::RangeWhole, 0, 2},
    {kPidInterpolatorType, "Interpolator Type", T::U32, offsetof(P, InterpolatorType), R::Closed, 0, 3, E::RangeWhole,
     0, 3},
    {kPidOperationMode, "OperationMode", T::U32, offsetof(P, OperationMode), R::Closed, 8, 11, E::RangeWhole, 8, 11},
    {kPidForceLimitEnable, "ForceLimitEnable", T::U8, offsetof(P, ForceLimitEnable), R::Any, 0, 0, 0, 0, 0},
};

}  // namespace

// The base is constructed before values_, so its constructor may keep this address but not read or
// write through it.
GeneralParameterSet::GeneralParameterSet()
    : MemberParameterSet(CLSID_GeneralParameterSet, IID_IGeneralParameterSet, kSpecs, std::size(kSpecs), &values_,
                         false) {}

GeneralParameterSet::~GeneralParameterSet() = default;

void GeneralParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult GeneralParameterSet::QueryInterface(const QbGuid& iid, void** out) { return AnswerQuery(iid, out, &kind_); }

QbResult GeneralParameterSet::Kind::GetObject(GeneralParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult GeneralParameterSet::FillRecord(GeneralParameterRecord& record, uint64_t ns) const {
  return FillGeneralRecord(record, values_, ns);
}

// Each record is filled for its own cycle time; one with 0 ns keeps its content, as the result is
// dropped here.
void GeneralParameterSet::ApplyInOp() {
  ForEachRecord<GeneralParameterRecord>([&](GeneralParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
}

QbResult GeneralParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->RegisterGeneralParameterSet(&kind_);
}

void GeneralParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->UnregisterGeneralParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
