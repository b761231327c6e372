/*
 * Keeps the design values of one filter and turns them into the records that the controller groups
 * use. The base class is given values_ together with the table that describes its fields, and
 * FillRecord converts the same values for a given cycle time. AssignDesign replaces values_
 * directly and then has ApplyInOp refill the records from them.
 */
#include "movercontrol/FilterParameterSet.h"

#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = FilterDesignInput;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

// offsetof ties each row to a field of FilterDesignInput, so the table and that struct have to
// change together.
constexpr ParameterSpec kSpecs[] = {
    {kPidLowPassFrequency, "LowPassFrequency", T::F64, offsetof(P, LowPassFrequency), R::Closed, 0, 5000,
     E::RangeWhole, 0, 5000},
    {kPidLowPassDamping, "LowPassDamping", T::F64, offsetof(P, LowPassDamping), R::Closed, 0, 2, E::RangeWhole, 0, 2},
    {kPidHighPassFrequency, "HighPassFrequency", T::F64, offsetof(P, HighPassFrequency), R::Closed, 0, 5000,
     E::RangeWhole, 0, 5000},
    {kPidHighPassDamping, "HighPassDamping", T::F64, offsetof(P, HighPassDamping), R::Closed, 0, 2, E::RangeWhole, 0,
     2},
    {kPidFilterType, "Filter Type", T::U32, offsetof(P, FilterType), R::Closed, 0, 7, E::RangeWhole, 0, 7},
};

}  // namespace

FilterParameterSet::FilterParameterSet()
    : MemberParameterSet(CLSID_FilterParameterSet, IID_IFilterParameterSet, kSpecs, std::size(kSpecs), &values_,
                         true) {}

FilterParameterSet::~FilterParameterSet() = default;

void FilterParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult FilterParameterSet::QueryInterface(const QbGuid& iid, void** out) { return AnswerQuery(iid, out, &kind_); }

QbResult FilterParameterSet::Kind::GetObject(FilterParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult FilterParameterSet::FillRecord(FilterParameterRecord& record, uint64_t ns) const {
  return FillFilterRecord(record, values_, ns);
}

void FilterParameterSet::ApplyInOp() {
  // The result of FillRecord is dropped: a record whose cycle time is 0 keeps its old
  // coefficients.
  ForEachRecord<FilterParameterRecord>([&](FilterParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
}

void FilterParameterSet::AssignDesign(const FilterDesignInput& design) {
  // values_ has to be set first, because ApplyInOp reads the new design from it through
  // FillRecord.
  values_ = design;
  ApplyInOp();
}

QbResult FilterParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->AddFilterParameterSet(&kind_);
}

void FilterParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->RemoveFilterParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
