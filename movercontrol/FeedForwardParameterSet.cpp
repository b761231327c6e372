#include "movercontrol/FeedForwardParameterSet.h"

#include <iterator>

#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

using P = FeedForwardParameters;
using T = ParameterType;
using R = RangeRule;
namespace E = ControllerEvent;

// The lower bound of the minimum movement is the single-precision 0.01.
constexpr double kMinMovementLower = static_cast<double>(0.01f);

constexpr ParameterSpec kSpecs[] = {
    {kPidKpAccFFT, "KpAccFFT", T::F64, offsetof(P, KpAccFFT), R::NotNegative, 0, 0, E::RangeNotNegative, 0, 0},
    {kPidFrictionCompensation, "friction compensation", T::F64, offsetof(P, FrictionCompensation), R::NotNegative, 0,
     0, E::RangeNotNegativeF32, 0, 0},
    {kPidMover1MinMovement, "Mover 1 detection min movement", T::F64, offsetof(P, Mover1DetectionMinMovement),
     R::Closed, kMinMovementLower, 2, E::RangeFractional, 0.01, 2},
    {kPidMover1Filter, "Mover 1 detection filter", T::F64, offsetof(P, Mover1DetectionFilter), R::Closed, 0, 5000,
     E::RangeFractional, 0, 5000},
    {kPidMover1ForceRamp, "Mover 1 detection force ramp", T::F64, offsetof(P, Mover1DetectionForceRamp), R::Closed,
     70, 8000, E::RangeFractional, 70, 8000},
    {kPidMover1MaxForceLimitFactor, "Mover 1 detection max force limit factor", T::F64,
     offsetof(P, Mover1DetectionMaxForceLimitFactor), R::Closed, 0.01, 1, E::RangeFractional, 0.01, 1},
    {kPidMover1StandstillVelocityLimit, "Mover 1 detection standstill velocity limit", T::F64,
     offsetof(P, Mover1DetectionStandstillVelocityLimit), R::Closed, 1, 1000, E::RangeFractional, 1, 1000},
    {kPidMover1StandstillSwitchTime, "Mover 1 detection standstill switch time", T::F64,
     offsetof(P, Mover1DetectionStandstillSwitchTime), R::Closed, 0, 1, E::RangeFractional, 0, 1},
    {kPidMover1Timeout, "Mover 1 detection timeout", T::F64, offsetof(P, Mover1DetectionTimeout), R::Closed, 0, 10,
     E::RangeFractional, 0, 10},
    {kPidOpenLoopMoveCurrent, "open loop move current", T::F64, offsetof(P, OpenLoopMoveCurrent), R::NotNegative, 0,
     0, E::RangeNotNegative, 0, 0},
    {kPidPhaseAdvance, "Phase Advance", T::F64, offsetof(P, PhaseAdvance), R::Closed, 0, 4, E::RangeWhole, 0, 4},
    {kPidCommutationFilter, "commutation filter", T::F64, offsetof(P, CommutationFilter), R::Closed, 0, 5000,
     E::RangeWhole, 0, 5000},
    {kPidFeedForwardType, "FeedForward Type", T::U32, offsetof(P, FeedForwardType), R::Closed, 0, 4, E::RangeWhole, 0,
     4},
    {kPidMover1DetectionFlag, "Mover1DetectionFlag", T::U8, offsetof(P, Mover1DetectionFlag), R::Any, 0, 0, 0, 0, 0},
    {kPidFeedForwardObjectId, "FeedForwardObjectId", T::U32, offsetof(P, FeedForwardObjectId), R::Any, 0, 0, 0, 0, 0},
};

}  // namespace

FeedForwardParameterSet::FeedForwardParameterSet()
    : MemberParameterSet(CLSID_FeedForwardParameterSet, IID_IFeedForwardParameterSet, kSpecs, std::size(kSpecs),
                         &values_, false) {}

FeedForwardParameterSet::~FeedForwardParameterSet() { ReleaseBound(); }

void FeedForwardParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult FeedForwardParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  return AnswerQuery(iid, out, &kind_);
}

QbResult FeedForwardParameterSet::Kind::GetObject(FeedForwardParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

bool FeedForwardParameterSet::WriteParticular(const ParameterSpec& spec, const void* data, QbResult* result) {
  if (spec.id != kPidFeedForwardObjectId) return false;
  // Stored in every state; bound at once only in OP, else at SAFEOP->OP.
  StoreValue(spec, data);
  *result = State() == QB_STATE_OP ? BindFeedForwardObject() : QB_OK;
  return true;
}

QbResult FeedForwardParameterSet::FillRecord(FeedForwardParameterRecord& record, uint64_t ns) const {
  return FillFeedForwardRecord(record, values_, bound_, ns);
}

void FeedForwardParameterSet::ApplyInOp() {
  ForEachRecord<FeedForwardParameterRecord>([&](FeedForwardParameterRecord& r, uint64_t ns) { FillRecord(r, ns); });
}

void FeedForwardParameterSet::ReleaseBound() {
  if (bound_) {
    IFeedForwardExtension* old = bound_;
    bound_ = nullptr;
    old->Release();
  }
}

void FeedForwardParameterSet::PublishFeedForwardObject() {
  IFeedForwardExtension* object = bound_;
  ForEachRecord<FeedForwardParameterRecord>(
      [&](FeedForwardParameterRecord& r, uint64_t) { r.FeedForwardObject = object; });
}

QbResult FeedForwardParameterSet::BindFeedForwardObject() {
  ReleaseBound();
  QbResult r = QB_OK;
  const uint32_t id = values_.FeedForwardObjectId;
  if (id != 0) {
    void* found = nullptr;
    r = ObjectServer() ? ObjectServer()->GetObjectInterface(id, IID_IFeedForwardExtension, &found) : QB_E_POINTER;
    if (QbSucceeded(r) && !found) r = QB_E_POINTER;
    if (QbSucceeded(r)) {
      bound_ = static_cast<IFeedForwardExtension*>(found);
    } else {
      ReportObjectError(E::FeedForwardObjectMissing, id);
    }
  }
  PublishFeedForwardObject();
  return r;
}

QbResult FeedForwardParameterSet::SetObjStateSO() { return BindFeedForwardObject(); }

QbResult FeedForwardParameterSet::SetObjStateOS() {
  ReleaseBound();
  PublishFeedForwardObject();
  return QB_OK;
}

QbResult FeedForwardParameterSet::SetObjStatePI() {
  ReleaseBound();
  PublishFeedForwardObject();
  return MemberParameterSet::SetObjStatePI();
}

QbResult FeedForwardParameterSet::RegisterAtContainer(IParameterSet* container) {
  return container->RegisterFeedForwardParameterSet(&kind_);
}

void FeedForwardParameterSet::UnregisterAtContainer(IParameterSet* container) {
  container->UnregisterFeedForwardParameterSet(&kind_);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
