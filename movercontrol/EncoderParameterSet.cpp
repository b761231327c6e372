#include "movercontrol/EncoderParameterSet.h"

#include <cstring>
#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = EncoderParameters;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

constexpr ParameterSpec kSpecs[] = {
    {kPidPositionLowPassFilter, "PositionLowPassFilter", T::F64, offsetof(P, PositionLowPassFilter), R::Closed, 0,
     5000, E::RangeWhole, 0, 5000},
    {kPidVelocityFilterBandwidth, "VelocityFilterBandwidth", T::F64, offsetof(P, VelocityFilterBandwidth), R::Closed,
     0, 5000, E::RangeWhole, 0, 5000},
    {kPidCorrectionFactor, "CorrectionFactor", T::F64, offsetof(P, CorrectionFactor), R::Closed, 0, 2, E::RangeWhole,
     0, 2},
    {kPidCommutationErrorVelocity, "commutation error velocity ", T::F64, offsetof(P, CommutationErrorVelocity),
     R::NotNegative, 0, 0, E::RangeNotNegative, 0, 0},
    {kPidVelocityFeedbackMode, "VelocityFeedbackMode", T::U32, offsetof(P, VelocityFeedbackMode), R::Closed, 0, 3,
     E::RangeWhole, 0, 3},
    {kPidPositionFeedbackMode, "PositionFeedbackMode", T::U32, offsetof(P, PositionFeedbackMode), R::Closed, 0, 4,
     E::RangeWhole, 0, 4},
    {kPidEncoderObjectId, "EncoderObjectId", T::U32, offsetof(P, EncoderObjectId), R::Any, 0, 0, 0, 0, 0},
};

}  // namespace

EncoderParameterSet::EncoderParameterSet()
    : MemberParameterSet(CLSID_EncoderParameterSet, IID_IEncoderParameterSet, kSpecs, std::size(kSpecs), &values_,
                         true) {}

EncoderParameterSet::~EncoderParameterSet() { ReleaseBound(); }

void EncoderParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult EncoderParameterSet::QueryInterface(const QbGuid& iid, void** out) { return AnswerQuery(iid, out, &kind_); }

QbResult EncoderParameterSet::Kind::GetObject(EncoderParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

bool EncoderParameterSet::WriteParticular(const ParameterSpec& spec, const void* data, QbResult* result) {
  if (spec.id == kPidPositionFeedbackMode && State() == QB_STATE_OP) {
    // The encoder stage chose its routine at SAFEOP->OP; it cannot change
    // under a running mover.
    ReportMessage(Logger(), E::NotWritableInOp, MessageKind::Warning, GetNamePointer(), spec.name);
    *result = QB_DEV_INVALIDSTATE;
    return true;
  }
  if (spec.id == kPidEncoderObjectId) {
    // Bound at once in every state, also when the id stays the same, so a
    // failed look-up can be retried.
    StoreValue(spec, data);
    *result = BindEncoderObject();
    return true;
  }
  return false;
}

QbResult EncoderParameterSet::FillRecord(EncoderParameterRecord& record, uint64_t ns) {
  EncoderFillNote note{};
  const QbResult r = FillEncoderRecord(record, values_, bound_, ns, &note);
  if (note.LoweredBandwidth != 0.0) {
    values_.VelocityFilterBandwidth = note.LoweredBandwidth;
    ReportMessage(Logger(), E::BandwidthLowered, MessageKind::Warning, GetNamePointer(),
                  static_cast<float>(note.LoweredBandwidth));
  }
  return r;
}

void EncoderParameterSet::ApplyInOp() {
  // The movers on these indices re-initialise their encoder stage from the
  // new record with the group cycle's stage set-up.
  ForEachRecord<EncoderParameterRecord>([&](EncoderParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
  RequestStageSetups(StageSetup::Encoder);
}

void EncoderParameterSet::ReleaseBound() {
  if (bound_) {
    IEncoderExtension* old = bound_;
    bound_ = nullptr;
    old->Release();
  }
}

void EncoderParameterSet::PublishEncoderObject() {
  IEncoderExtension* object = bound_;
  ForEachRecord<EncoderParameterRecord>([&](EncoderParameterRecord& r, uint64_t) { r.EncoderObject = object; });
}

QbResult EncoderParameterSet::BindEncoderObject() {
  ReleaseBound();
  QbResult r = QB_OK;
  const uint32_t id = values_.EncoderObjectId;
  if (id != 0) {
    void* found = nullptr;
    r = ObjectServer() ? ObjectServer()->GetObjectInterface(id, IID_IEncoderExtension, &found) : QB_E_POINTER;
    if (QbSucceeded(r) && !found) r = QB_E_POINTER;
    if (QbSucceeded(r)) {
      bound_ = static_cast<IEncoderExtension*>(found);
    } else {
      ReportObjectError(E::EncoderObjectMissing, id);
    }
  }
  PublishEncoderObject();
  return r;
}

QbResult EncoderParameterSet::SetObjStateSO() { return BindEncoderObject(); }

QbResult EncoderParameterSet::SetObjStateOS() {
  ReleaseBound();
  PublishEncoderObject();
  return QB_OK;
}

QbResult EncoderParameterSet::SetObjStatePI() {
  // Nothing stays held past PREOP: the next SAFEOP->OP binds again.
  ReleaseBound();
  PublishEncoderObject();
  return MemberParameterSet::SetObjStatePI();
}

QbResult EncoderParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->RegisterEncoderParameterSet(&kind_);
}

void EncoderParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->UnregisterEncoderParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
