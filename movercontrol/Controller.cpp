/*
 * Ties one mover's controller object to its slot in a ControllerGroup and serves that slot's
 * values to parameter access, drive data exchange and a tuning client. AssignSlot stores group and
 * slot, TakeMoverState fetches the slot's state, and EnterOp fills it, binds the parameter set and
 * publishes it through exchangeState_; LeaveOp and ReleaseSlot take this back. Settings live
 * twice: as configured members, and as atomics in the mover state that can change during
 * operation. A parameter set is switched by storing a requested index, while the records
 * themselves stay in the group. Before all this, SetObjStateIP must have registered the object
 * with the manager and linked it to its parent.
 */
#include "movercontrol/Controller.h"

#include <cmath>
#include <cstring>

#include "core/MoverTable.h"
#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/SetpointExchange.h"
#include "track/Mover.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

namespace E = ControllerEvent;
constexpr uint32_t kEventTaskIdUnreadable = 9023;
constexpr uint32_t kEventCoupledNotFound = 9024;
constexpr uint32_t kEventCoupledOtherTask = 9025;
constexpr uint32_t kEventNoParameterSetId = 9026;
constexpr uint32_t kEventContainerNotFound = 9027;
constexpr uint32_t kEventNoMover = 9045;
constexpr uint32_t kEventParentRefused = 5053;
constexpr uint32_t kPidMoverTaskObjectId = 0x3002060;
constexpr uint32_t kDataArea30 = 30;
constexpr uint32_t kDataAreaOutputRow = 32;

// A non-null answer carries a reference that the caller has to release or keep in a member.
// Success without a pointer is turned into QB_E_POINTER, so testing the pointer is enough and the
// optional result still tells why it is null.
template <typename I>
I* Look(IObjectServer* server, uint32_t id, const QbGuid& iid, QbResult* result = nullptr) {
  void* found = nullptr;
  QbResult r = server ? server->GetObjectInterface(id, iid, &found) : QB_E_POINTER;
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  if (result) *result = r;
  return QbSucceeded(r) ? static_cast<I*>(found) : nullptr;
}

// The member is cleared before Release is called, so code that re-enters this object during the
// release finds null and not a pointer on its way out. Calling it on an empty member does nothing.
template <typename I>
void ReleaseHeld(I*& held) {
  if (held) {
    I* old = held;
    held = nullptr;
    old->Release();
  }
}

}  // namespace

Controller::Controller() : DataAreaObjectBase(CLSID_Controller) {}

// Catches what the transitions did not give back, for example after a start that ended early. The
// helpers skip empty members, so running after a full SetObjStatePI is fine.
Controller::~Controller() {
  ReleaseHeld(containerInterface_);
  ReleaseHeld(moverInterface_);
  ReleaseHeld(attach_);
  ReleaseHeld(tuningClient_);
  group_.Release();
  logger_.Release();
  DropManager();
}

void Controller::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult Controller::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The primary interface is this object itself, the others are member objects that refer back to
  // it. The output was cleared above, so an unknown id leaves the caller with null.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IDriveLink) return AnswerInterface(&driveLink_, out);
  if (iid == IID_IDriveExchange) return AnswerInterface(&driveExchange_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IMoverController) return AnswerInterface(&moverController_, out);
  if (iid == IID_IServolinTuning) return AnswerInterface(&tuning_, out);
  return QB_DEV_NOIFACE;
}

// Hands out the owner without adding a reference. The pointer is therefore good only while the
// caller keeps the interface it asked, as LinkCoupledController does until its last use of the
// view.
QbResult Controller::MoverControllerImpl::GetObject(MoverControllerInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult Controller::DriveLinkImpl::GetObject(IComponentObject** out) {
  if (!out) return QB_E_POINTER;
  *out = static_cast<IComponentObject*>(&owner_);
  return QB_OK;
}

// The kind selects the layout behind the untyped data pointer and the id must agree with it: kind
// 1 goes with kIdDriveActualValues, kind 5 with kIdExtendedActualValues. Both are checked before
// the cast, because a wrong pairing would write one structure into a buffer meant for the other.
QbResult Controller::ReadDriveData(uint32_t time, uint32_t id, void* data, void*, uint32_t kind) {
  if (kind != 1 && kind != 5) return QB_DEV_KNOWNCLASS;
  if ((kind == 1 && id != kIdDriveActualValues) || (kind == 5 && id != kIdExtendedActualValues))
    return QB_DEV_INVALIDVALUE;
  if (!data) return QB_E_POINTER;
  // Pairs with the release store in EnterOp: whoever sees the pointer also sees the state that was
  // set up before it. It is null until EnterOp has finished and again after LeaveOp, which callers
  // get as QB_DEV_INVALIDSTATE.
  ControllerMoverState* state = exchangeState_.load(std::memory_order_acquire);
  if (!state) return QB_DEV_INVALIDSTATE;
  if (kind == 1) {
    ReadDriveActualValues(*state, time, *static_cast<DriveActualValues*>(data));
  } else {
    ReadNewestActualValues(*state, time, *static_cast<ExtendedActualValues*>(data));
  }
  return QB_OK;
}

// The setpoint direction, with the same checks in the same order as ReadDriveData: kind 0 takes a
// DriveSetpoint, kind 4 an ExtendedSetpoint. The answer of the push is passed on to the sender.
QbResult Controller::WriteDriveData(uint32_t time, uint32_t id, void* data, void*, uint32_t kind) {
  if (kind != 0 && kind != 4) return QB_DEV_KNOWNCLASS;
  if ((kind == 0 && id != kIdDriveSetpoint) || (kind == 4 && id != kIdExtendedSetpoint)) return QB_DEV_INVALIDVALUE;
  if (!data) return QB_E_POINTER;
  ControllerMoverState* state = exchangeState_.load(std::memory_order_acquire);
  if (!state) return QB_DEV_INVALIDSTATE;
  if (kind == 0) return PushDriveSetpoint(*state, time, *static_cast<const DriveSetpoint*>(data));
  return PushExtendedSetpoint(*state, time, *static_cast<const ExtendedSetpoint*>(data));
}

// Answers from the records of the index the mover is running on, not from the bound container.
// After a control area switch or during a bode plot the values are those of the index then active.
QbResult Controller::GetTuningValue(uint8_t id, double* out) {
  if (!out) return QB_E_POINTER;
  const MoverControlRecord* record = group_ ? group_->Record(moverSlot_) : nullptr;
  if (!record) return QB_DEV_INVALIDSTATE;
  const uint32_t index = record->ParameterSetIndex;
  PositionParameterRecord position{};
  VelocityParameterRecord velocity{};
  FeedForwardParameterRecord feedForward{};
  EncoderParameterRecord encoder{};
  switch (id) {
    case 0:
    case 4:
      if (!group_->LoadRecord(index, position)) return QB_DEV_INVALIDSTATE;
      *out = id == 0 ? position.KpPerCycle * position.CycleTime : position.PositionControlType;
      return QB_OK;
    // Id 11 turns the per-cycle integral gain back into a time: Kp 20, CycleTime 0.00025 and
    // IntegralGain 0.5 give 20 * 0.00025 / 0.5 = 0.01. Id 10 scales the stored gain by 1000, so a
    // Kp of 0.02 is answered as 20.
    case 10:
    case 11:
    case 13:
      if (!group_->LoadRecord(index, velocity)) return QB_DEV_INVALIDSTATE;
      if (id == 10) *out = velocity.Kp / 0.001;
      // The integral time; 0 for a loop without integral gain.
      if (id == 11) *out = velocity.IntegralGain != 0.0 ? velocity.Kp * velocity.CycleTime / velocity.IntegralGain : 0.0;
      if (id == 13) *out = velocity.VelocityControlType;
      return QB_OK;
    // A fixed answer that loads no parameter record, though the mover record tested at the top
    // must still exist.
    case 20:
      *out = 140000.0;
      return QB_OK;
    case 100:
    case 101:
    case 110:
      if (!group_->LoadRecord(index, feedForward)) return QB_DEV_INVALIDSTATE;
      *out = id == 100 ? feedForward.KpAcc : id == 101 ? feedForward.FrictionOffset : feedForward.FrictionCompensation;
      return QB_OK;
    case 135:
      if (!group_->LoadRecord(index, encoder)) return QB_DEV_INVALIDSTATE;
      *out = encoder.VelocityFeedbackMode;
      return QB_OK;
    default:
      return QbDeviceError(0x04);  // an id the table does not have
  }
}

// Takes back the three values that PrepareBodePlot hands to the client. Any other id is answered
// with QB_OK and changes nothing, so success does not mean that a value was stored.
QbResult Controller::SetTuningValue(uint8_t id, double value) {
  if (id != 200 && id != 201 && id != 202) return QB_OK;
  if (!moverState_ || !group_) return QB_DEV_INVALIDSTATE;
  // NaN and infinity have to be stopped here, since converting them to an integer below would be
  // undefined.
  if (!std::isfinite(value)) return QB_DEV_INVALIDVALUE;
  switch (id) {
    case 200: {
      // An index names records only below the group's index count.
      if (!(value >= 0.0) || value >= static_cast<double>(group_->ParameterSetCount())) return QB_DEV_INVALIDVALUE;
      // The cast cuts the fraction, so 3.7 requests index 3. The range test above has to come
      // first, because it keeps the index below the group's count.
      moverState_->RequestedParameterSetIndex.store(static_cast<uint16_t>(value), std::memory_order_relaxed);
      // Lets the active parameter set id be reported again, once the mover has also left the test
      // index; see ReadOpValue.
      testRunning_ = 0;
      return QB_OK;
    }
    case 201:
      // A value outside 0 to 65535 becomes 0 instead of an error: both -1 and 70000 store 0.
      moverState_->AreaSelectionOff.store(value >= 0.0 && value < 65536.0 ? static_cast<uint16_t>(value) : 0,
                                          std::memory_order_relaxed);
      return QB_OK;
    default:
      // Changes the running value and leaves switchTime_ alone, so the configured time survives a
      // test and returns with the next EnterOp.
      moverState_->SwitchTime.store(value, std::memory_order_relaxed);
      return QB_OK;
  }
}

// The task keeps its cycle in microseconds: 250 is answered as 0.00025 seconds. Without a group
// the answer is 0.0 with QB_OK, so a caller that divides by it has to test for zero.
QbResult Controller::GetCycleTime(double* seconds) {
  if (!seconds) return QB_E_POINTER;
  *seconds = group_ ? group_->Task().cycleTimeUs * 1e-6 : 0.0;
  return QB_OK;
}

// Passes on the low byte of the mode only. Without a mover record the answer is 0 and still QB_OK.
QbResult Controller::GetOperationModeByte(uint8_t* out) {
  if (!out) return QB_E_POINTER;
  const MoverControlRecord* record = group_ ? group_->Record(moverSlot_) : nullptr;
  *out = record ? static_cast<uint8_t>(record->OperationMode & 0xFF) : 0;
  return QB_OK;
}

// Copies a whole parameter set from one index to another inside the group. A record that cannot be
// loaded is skipped and leaves its target as it was.
void Controller::CopyRecords(uint32_t from, uint32_t to) {
  if (!group_) return;
  ControllerGroup& g = *group_;
  // The by-value argument serves two purposes: its type selects the kind of record, and the copy
  // itself is the buffer between load and store.
  auto copy = [&](auto record, uint32_t a, uint32_t b) {
    if (g.LoadRecord(a, record)) g.StoreRecord(b, record);
  };
  copy(GeneralParameterRecord{}, from, to);
  copy(EncoderParameterRecord{}, from, to);
  copy(PositionParameterRecord{}, from, to);
  copy(VelocityParameterRecord{}, from, to);
  copy(FeedForwardParameterRecord{}, from, to);
  // Filter records lie in one flat row with nF entries for each index. With nF = 4, copying index
  // 2 to index 7 moves entries 8 to 11 onto 28 to 31.
  const uint32_t nF = g.FilterCount();
  for (uint32_t k = 0; k < nF; ++k) copy(FilterParameterRecord{}, nF * from + k, nF * to + k);
}

// Puts a changed copy of the running parameter set on the group's test index, gives the client the
// values to restore later, and then requests the test index for this mover. The running set's own
// records stay untouched. StartBodePlot switches the test itself on separately.
QbResult Controller::PrepareBodePlot(ITuningClient* client, int32_t kind) {
  if (!client) return QB_E_POINTER;
  MoverControlRecord* record = group_ ? group_->Record(moverSlot_) : nullptr;
  if (!record || !moverState_) return QB_DEV_INVALIDSTATE;
  // Refused before anything is changed, so a coupled mover keeps its records and its settings.
  if (moverState_->Coupled) {
    ReportNamed(E::BodePlotCoupled, MessageKind::Warning);
    return QbDeviceError(0x04);
  }
  // The last index is kept for tests: with a count of 8 it is 7. ReadOpValue uses the same rule to
  // recognise it.
  const uint32_t t = group_->ParameterSetCount() - 1;  // the test index
  // One test index per group: while another mover of the group is on it or
  // prepared for it, a second plot would rewrite the records it runs on.
  for (uint32_t m = 0; m < group_->MoverCount(); ++m) {
    if (m == moverSlot_) continue;
    const MoverControlRecord* other = group_->Record(m);
    const ControllerMoverState* otherState = group_->MoverState(m);
    // Both indices count, because a mover may have requested the test index while its record still
    // shows the old one.
    if ((other && other->ParameterSetIndex == t) ||
        (otherState && otherState->RequestedParameterSetIndex.load(std::memory_order_relaxed) == t))
      return QbDeviceError(0x04);
  }
  testRunning_ = 1;
  const uint32_t index = record->ParameterSetIndex;
  CopyRecords(index, t);
  // From here on each record of the test index is loaded, altered and stored again. Both loops go
  // to control type 1, and feed forward type, friction compensation and velocity feedback mode to
  // 0, whatever the copied set uses.
  PositionParameterRecord position{};
  if (group_->LoadRecord(t, position)) {
    position.PositionControlType = 1;
    group_->StoreRecord(t, position);
  }
  VelocityParameterRecord velocity{};
  if (group_->LoadRecord(t, velocity)) {
    velocity.VelocityControlType = 1;
    group_->StoreRecord(t, velocity);
  }
  FeedForwardParameterRecord feedForward{};
  if (group_->LoadRecord(t, feedForward)) {
    feedForward.FeedForwardType = 0;
    feedForward.FrictionCompensation = 0.0;
    group_->StoreRecord(t, feedForward);
  }
  EncoderParameterRecord encoder{};
  if (group_->LoadRecord(t, encoder)) {
    encoder.VelocityFeedbackMode = 0;
    group_->StoreRecord(t, encoder);
  }
  GeneralParameterRecord general{};
  if (group_->LoadRecord(t, general)) {
    // The kind of plot decides the operation mode in the general record: kinds 1, 16 and 17 give
    // 10, the velocity kinds give 9, everything else gives 8. Kind 6 thus runs in mode 9 and kind
    // 3 in mode 8.
    const bool force = kind == 1 || kind == 16 || kind == 17;
    const bool velocityKind = kind == 2 || kind == 6 || kind == 18 || kind == 19 || kind == 22 || kind == 23 || kind == 24;
    general.OperationMode = force ? 10 : velocityKind ? 9 : 8;
    group_->StoreRecord(t, general);
  }
  // What the client writes back afterwards.
  client->TakeTuningValue(200, static_cast<double>(index));
  // These two come from the configured members and not from the mover state, whose values are
  // overwritten just below. The ids are the ones SetTuningValue accepts.
  client->TakeTuningValue(201, static_cast<double>(areaSelectionOff_));
  client->TakeTuningValue(202, switchTime_);
  moverState_->SwitchTime.store(0.0, std::memory_order_relaxed);
  moverState_->AreaSelectionOff.store(1, std::memory_order_relaxed);
  // This request is what asks for the mover to move onto the test records, so it follows the
  // stores that prepare them.
  moverState_->RequestedParameterSetIndex.store(static_cast<uint16_t>(t), std::memory_order_relaxed);
  return QB_OK;
}

QbResult Controller::StartBodePlot(ITuningClient* client, IBodeData* sink) {
  if (!client || !sink) return QB_E_POINTER;
  if (!moverState_) return QB_DEV_INVALIDSTATE;
  // The new reference is taken before the old one is released. Starting again with the same client
  // would otherwise risk dropping its last reference in between.
  client->AddRef();
  ReleaseHeld(tuningClient_);
  tuningClient_ = client;
  // The sink has to be in place before TestActive is set: the release store makes it visible to a
  // reader that acquires the flag. No reference is taken here, so the sink must stay alive at
  // least while the test is active.
  moverState_->TestSink = sink;
  moverState_->TestActive.store(1, std::memory_order_release);
  return QB_OK;
}

// Ends the test signal but does not leave the test index. The mover returns to its former set when
// the client writes ids 200 to 202 back through SetTuningValue.
QbResult Controller::EndBodePlot(ITuningClient* client) {
  if (!client) return QB_E_POINTER;
  if (moverState_) moverState_->TestActive.store(0, std::memory_order_release);
  ReleaseHeld(tuningClient_);
  ReportNamed(E::BodePlotEnded, MessageKind::Info);
  return QB_OK;
}

void Controller::ReportNamed(uint32_t id, uint32_t kind) { ReportMessage(logger_.Get(), id, kind, GetNamePointer()); }

// Gives back the manager reference, clearing the member first as ReleaseHeld does.
void Controller::DropManager() {
  if (manager_) {
    ControllerManager* manager = manager_;
    manager_ = nullptr;
    manager->Release();
  }
}

// --- the mover and other objects ------------------------------------------------------

QbResult Controller::AttachMover(IMover* mover, uint32_t value) {
  if (!mover) return QB_E_POINTER;
  // The new mover is referenced before the old one is released, so attaching the same mover again
  // cannot destroy it.
  mover->AddRef();
  ReleaseHeld(moverInterface_);
  moverInterface_ = mover;
  moverValue_ = value;
  MoverInterface* view = nullptr;
  const QbResult r = mover->GetOwner(&view);
  // mover_ is a plain view that lives on the reference in moverInterface_, so the two have to be
  // changed together. If the owner cannot be read, the interface stays held but mover_ is null,
  // and EnterOp then refuses to start.
  mover_ = QbSucceeded(r) ? Core::MoverBase::FromCoreView(view) : nullptr;
  if (QbFailed(r)) ReportNamed(kEventNoMover, MessageKind::Error);
  return r;
}

// Outside the operational state the answer is 0, even if the record still holds a code from the
// last run.
uint16_t Controller::GetEventCode() {
  if (State() != QB_STATE_OP || !group_) return 0;
  const MoverControlRecord* record = group_->Record(moverSlot_);
  return record ? record->EventCode : 0;
}

double Controller::GetPositionError() {
  const SharedPtr<ControllerGroup> group = group_;  // held for the read
  const MoverControlRecord* record = group ? group->Record(moverSlot_) : nullptr;
  return record ? record->PositionError.load(std::memory_order_relaxed) : 0.0;
}

// The hook is kept in the member as well, because it may be set before a slot exists.
// TakeMoverState and EnterOp then carry it into the mover state.
void Controller::SetPulseHook(PulseHook* hook) {
  pulseHook_.store(hook, std::memory_order_release);
  if (moverState_) moverState_->Hook.store(hook, std::memory_order_release);
}

// Answers the object id of the mover's task, which serves as the group's id. It is read from the
// mover once and then kept, with 0 meaning not read yet; SetObjStatePI clears it so that the next
// start asks again.
QbResult Controller::GetGroupId(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  if (taskObjectId_ == 0) {
    if (!mover_) {
      ReportNamed(kEventNoMover, MessageKind::Error);
      *out = 0;
      return QB_DEV_INVALIDVALUE;
    }
    uint32_t id = 0;
    uint32_t size = sizeof id;
    void* data = &id;
    const QbResult r = mover_->GetObjPara(kPidMoverTaskObjectId, size, data, 0);
    if (QbFailed(r)) {
      // Zeroed here and terminated below, so the message gets a proper string even if the name
      // cannot be read or fills the buffer.
      char name[256] = {};
      mover_->GetObjectName(name, sizeof name);
      name[255] = '\0';
      ReportMessage(logger_.Get(), kEventTaskIdUnreadable, MessageKind::Error, GetNamePointer(),
                    static_cast<const char*>(name));
      *out = 0;
      return r;
    }
    taskObjectId_ = id;
  }
  *out = taskObjectId_;
  return QB_OK;
}

// --- parameters ---------------------------------------------------------------------------

QbResult Controller::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  switch (pid) {
    case kPidParameterSetId:
      return ReadParameterValue(parameterSetId_, size, data);
    case kPidCoupledControllerId:
      return ReadParameterValue(coupledControllerId_, size, data);
    case kPidCoupledInverted:
      return ReadParameterValue(coupledInverted_, size, data);
    case kPidSwitchTime:
      return ReadParameterValue(switchTime_, size, data);
    case kPidAreaSelectionOff:
      return ReadParameterValue(areaSelectionOff_, size, data);
    case kPidAreaSetIndex:
      return ReadParameterValue(areaSetIndex_, size, data);
    case kPidTimeBase:
      return ReadParameterValue(timeBase_, size, data);
    case 0x3080402:  // NewestActualValues
    case 0x3080404:  // ActiveMover1DetectionResult
    case 0x3080408:  // ActiveEventCode
    case 0x308040B:  // ExtensionPosition
    case 0x308040D:  // SwitchWeight
    case 0x308040E:  // ActiveControlAreaId
    case 0x3080411:  // ActiveParameterSetId
    case 0x3080419:  // ActiveOperationMode
    case 0x3080451:  // ActiveForceLimit
    case 0x50300AF:  // DriveState
      return ReadOpValue(pid, size, data);
    case 0x3080403: {  // SetpointPartKey
      // Unlike the values of ReadOpValue, this one does not fail without a mover state but answers
      // key 0.
      const uint32_t key = moverState_ ? moverState_->CurrentSetpoint.PartKey : 0;
      return ReadParameterValue(key, size, data);
    }
    case kPidAttachedMoverId: {
      if (!mover_) {
        // The size is set even though no value follows, so the caller learns how much room the id
        // will need.
        size = 4;
        return QB_DEV_INVALIDSTATE;
      }
      const uint32_t id = mover_->ObjectId();
      return ReadParameterValue(id, size, data);
    }
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult Controller::ReadOpValue(uint32_t pid, uint32_t& size, void* data) {
  // The size to report when there is no value to give. It has to match what the switch below
  // answers: 48 bytes for the two structures, 2 for detection result and event code, 4 for ids and
  // mode, 8 for the doubles.
  const uint32_t need = pid == 0x3080402 || pid == 0x50300AF ? 48
                        : (pid == 0x3080404 || pid == 0x3080408) ? 2
                        : (pid == 0x308040E || pid == 0x3080411 || pid == 0x3080419) ? 4
                                                                                     : 8;
  const MoverControlRecord* record = group_ ? group_->Record(moverSlot_) : nullptr;
  if (State() != QB_STATE_OP || !record || !moverState_) {
    size = need;
    return QB_DEV_INVALIDSTATE;
  }
  const ControllerMoverState& state = *moverState_;
  switch (pid) {
    case 0x3080402: {
      // The counter masked with 3 selects one of the ring entries 0 to 3, so a counter of 6 reads
      // entry 2. Load gives a local copy, and the fields below are all taken from that one copy.
      const ActualEntryExtended e =
          state.ActualRingExtended[state.ActualRingExtendedCounter.load(std::memory_order_acquire) & 3].Load();
      ExtendedActualValues out{};
      out.PartObjectId = e.PartObjectId;
      out.OperationMode = e.OperationMode;
      out.StatusWord = e.StatusWord;
      out.Position = e.Position;
      out.Velocity = e.Velocity;
      out.PositionError = e.PositionError;
      return ReadParameterValue(out, size, data);
    }
    case 0x3080404:
      return ReadParameterValue(record->Mover1DetectionResult, size, data);
    case 0x3080408:
      return ReadParameterValue(record->EventCode, size, data);
    case 0x308040B: {
      // A slot without encoder state answers 0.0 and not an error.
      const EncoderStageState* enc = group_->EncoderState(moverSlot_);
      const double v = enc ? enc->ExtensionPosition.load(std::memory_order_relaxed) : 0.0;
      return ReadParameterValue(v, size, data);
    }
    case 0x308040D:
      return ReadParameterValue(record->SwitchWeight, size, data);
    case 0x308040E:
      return ReadParameterValue(state.ActiveControlAreaId, size, data);
    case 0x3080411: {
      // 0 while a bode plot prepares or runs on the test index.
      const uint32_t s = group_->ParameterSetCount();
      uint32_t id = 0;
      // The record holds only an index, so the object id is found by searching the manager's
      // containers for the one with that index. With a count of 8, index 7 is the test index and
      // is not searched. If no container matches, the id stays 0.
      if (!testRunning_ && record->ParameterSetIndex + 1 != s) {
        ControllerManager* manager = manager_;
        if (manager)
          for (ParameterSet* container : manager->ParameterSets())
            if (container && container->ParameterSetIndex() == record->ParameterSetIndex) id = container->ObjectId();
      }
      return ReadParameterValue(id, size, data);
    }
    case 0x3080419: {
      const uint32_t mode = record->OperationMode;
      return ReadParameterValue(mode, size, data);
    }
    case 0x3080451:
      return ReadParameterValue(record->ForceLimit, size, data);
    default: {  // 0x50300AF
      // The field order leaves no padding: 8 bytes of time, four doubles with 32 and two 4-byte
      // fields with 8 make the 48 bytes that the assertion checks and that are reported as the
      // size. Zero and Zero2 hold their places and are answered as 0.
      struct {
        uint64_t TaskTime;
        double EncoderPosition, FilteredVelocity, Zero, ForceCommand;
        uint32_t PartObjectId, Zero2;
      } driveState{record->TaskTime, record->EncoderPosition, record->FilteredVelocity, 0.0, record->ForceCommand,
                   record->Input.ActPartObjectId, 0};
      static_assert(sizeof(driveState) == 48);
      return ReadParameterValue(driveState, size, data);
    }
  }
}

// A write reaches the configured member in any state. In the operational state it is also passed
// on to the running mover; otherwise EnterOp brings it there from the member.
QbResult Controller::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  const bool inOp = State() == QB_STATE_OP;
  switch (pid) {
    case kPidParameterSetId: {
      const QbResult r = WriteParameterValue(parameterSetId_, size, data);
      if (QbFailed(r) || !inOp) return r;
      // In operation the new set is bound at once, which changes the requested and the default
      // index of the mover.
      return BindParameterSet(parameterSetId_);
    }
    case kPidCoupledControllerId: {
      const QbResult r = WriteParameterValue(coupledControllerId_, size, data);
      if (QbFailed(r) || !inOp) return r;
      return LinkCoupledController();
    }
    case kPidCoupledInverted: {
      const QbResult r = WriteParameterValue(coupledInverted_, size, data);
      if (QbSucceeded(r) && inOp && moverState_)
        moverState_->CoupledSign.store(coupledInverted_ ? -1.0 : 1.0, std::memory_order_relaxed);
      return r;
    }
    case kPidSwitchTime: {
      const QbResult r = WriteParameterValue(switchTime_, size, data);
      if (QbSucceeded(r) && inOp && moverState_) moverState_->SwitchTime.store(switchTime_, std::memory_order_relaxed);
      return r;
    }
    case kPidAreaSelectionOff: {
      const QbResult r = WriteParameterValue(areaSelectionOff_, size, data);
      if (QbSucceeded(r) && inOp && moverState_)
        moverState_->AreaSelectionOff.store(static_cast<uint16_t>(areaSelectionOff_), std::memory_order_relaxed);
      return r;
    }
    case kPidAreaSetIndex: {
      const QbResult r = WriteParameterValue(areaSetIndex_, size, data);
      if (QbSucceeded(r) && inOp && moverState_) moverState_->AreaSetIndex.store(areaSetIndex_, std::memory_order_relaxed);
      return r;
    }
    case 0x3080402:
    case 0x3080403:
    case 0x3080404:
    case 0x3080408:
    case 0x308040B:
    case 0x308040D:
    case 0x308040E:
    case 0x3080411:
    case 0x3080419:
    case 0x3080451:
    case 0x50300AF:
      return QB_DEV_UNKNOWNPARA;  // read only
    case kPidTimeBase: {
      const QbResult r = WriteParameterValue(timeBase_, size, data);
      // Needs no operational state, only a mover state. A time base written earlier is put there
      // by TakeMoverState.
      if (QbSucceeded(r) && moverState_) moverState_->Time = timeBase_;
      return r;
    }
    default:
      return UnknownParameterWrite(pid);
  }
}

QbResult Controller::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
}

QbResult Controller::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                        uint32_t flags) {
  if (area == kDataArea30) return DataAreaPointer(dataArea30_, sizeof dataArea30_, offset, size, out, flags);
  // The row belongs to the group and is known here from EnterOp until ReleaseSlot or DropGroup. A
  // pointer obtained for this area must not be used after the slot is given up.
  if (area == kDataAreaOutputRow) {
    if (!outputRow_) return QB_E_POINTER;
    return DataAreaPointer(outputRow_, sizeof(ControllerOutputRow), offset, size, out, flags);
  }
  return QB_DEV_NODATAAREA;
}

// --- transitions ---------------------------------------------------------------------------

QbResult Controller::SetObjStateIP(IObjectServer* server, const void* initList) {
  // The manager comes first because the logger is taken from it, and the steps below need that
  // logger for their messages. The base transition still runs without a manager; the missing
  // manager is turned into a failure after it.
  DropManager();
  manager_ = ControllerManager::GetInstance(false);
  logger_ = manager_ ? manager_->GetEventLogger(server) : SharedPtr<ObjectLogger>();
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbSucceeded(r) && !manager_) r = QB_E_POINTER;
  if (QbSucceeded(r)) {
    r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), static_cast<IComponentObject*>(manager_),
                                  logger_.Get());
    if (QbSucceeded(r)) r = manager_->RegisterController(&moverController_);
    if (QbFailed(r))
      ReportMessage(logger_.Get(), E::CouldNotRegister, MessageKind::Error, GetNamePointer(), Hex{objectId_},
                    "ControllerManager");
  }
  if (QbSucceeded(r)) {
    stateDriver_ = manager_->ClaimStateDriver(this);
    r = LinkToParent();
    // A registered controller must not stay in the manager's list when its parent refuses it, so
    // the registration is taken back here.
    if (QbFailed(r)) manager_->UnregisterController(&moverController_);
  }
  // A refused Attach leaves the interface in attach_, which is released here without Detach
  // because nothing was attached. The logger goes after the last message has been written.
  if (QbFailed(r)) {
    ReleaseHeld(attach_);
    logger_.Release();
    DropManager();
  }
  return r;
}

// Tries three kinds of parent in a fixed order: a linked axis, a controller host, and last an
// object that takes attachments. The first interface found decides, so a parent offering several
// is treated as the earliest of them.
QbResult Controller::LinkToParent() {
  const uint32_t p = parentId_;
  IObjectServer* server = ObjectServer();
  if (ILinkedAxis* axis = Look<ILinkedAxis>(server, p, IID_ILinkedAxis)) {
    // Only the presence of the interface matters here, so its reference is given back at once and
    // the parent's id is kept. The axis number is taken from bits 4 to 15 of that id: 0x05100120
    // gives 0x012, which is 18.
    axis->Release();
    linkedAxisId_ = p;
    axisNumber_ = (p >> 4) & 0xFFF;
    return QB_OK;
  }
  QbResult r = QB_OK;
  if (IControllerHost* host = Look<IControllerHost>(server, p, IID_IControllerHost)) {
    void* self = nullptr;
    r = QueryInterface(IID_IMoverController, &self);
    // The reference taken here goes with the call.
    if (QbSucceeded(r)) r = host->BindController(ControllerBinding{static_cast<IMoverController*>(self), 0});
    host->Release();
  } else {
    attachParentId_ = p;
    ReleaseHeld(attach_);
    // Look writes its answer to r. A parent with none of the three interfaces therefore ends in a
    // failure, which also fails the caller's transition although the message is only a warning.
    attach_ = Look<IObjectAttach>(server, p, IID_IObjectAttach, &r);
    if (attach_) r = attach_->Attach(static_cast<IComponentObject*>(this));
  }
  if (QbFailed(r)) ReportNamed(kEventParentRefused, MessageKind::Warning);
  return r;
}

// Asks for the manager's state first, so a manager that is already there is not sent through the
// transition again.
QbResult Controller::DriveManagerState(uint32_t target) {
  if (!manager_) return QB_E_POINTER;
  uint32_t state = 0;
  manager_->GetObjState(&state);
  if (state == target) return QB_OK;
  return manager_->SetObjState(target, ObjectServer(), nullptr);
}

// The manager is led up one state at a time, first to PREOP and then to SAFEOP. One created by the
// factory is not driven from here, and clearing stateDriver_ makes the later transitions leave it
// alone too.
QbResult Controller::SetObjStatePS(const void*) {
  if (stateDriver_ && manager_ && !manager_->IsCreatedByFactory()) {
    QbResult r = DriveManagerState(QB_STATE_PREOP);
    if (QbFailed(r)) return r;
    return DriveManagerState(QB_STATE_SAFEOP);
  }
  stateDriver_ = false;
  return QB_OK;
}

QbResult Controller::SetObjStateSO() { return stateDriver_ ? DriveManagerState(QB_STATE_OP) : QB_OK; }

QbResult Controller::SetObjStateOS() {
  // On the way down the manager's answer is not passed on, so its refusal does not keep this
  // controller from leaving the state.
  if (stateDriver_) DriveManagerState(QB_STATE_SAFEOP);
  return QB_OK;
}

QbResult Controller::SetObjStateSP() {
  if (stateDriver_) DriveManagerState(QB_STATE_PREOP);
  return QB_OK;
}

QbResult Controller::SetObjStatePI() {
  if (attach_) {
    // What was attached is detached before the interface is given back.
    attach_->Detach();
    ReleaseHeld(attach_);
  }
  // Unregistering needs the manager and so comes before DropManager. It also comes before the
  // manager is driven to INIT, so this controller is no longer registered when that happens.
  if (manager_) manager_->UnregisterController(&moverController_);
  if (stateDriver_) DriveManagerState(QB_STATE_INIT);
  stateDriver_ = false;
  ReleaseHeld(moverInterface_);
  mover_ = nullptr;
  taskObjectId_ = 0;
  linkedAxisId_ = 0;
  axisNumber_ = 0;
  DropManager();
  logger_.Release();
  return DataAreaObjectBase::SetObjStatePI();
}

// --- the manager's per-controller work ----------------------------------------------------

QbResult Controller::CheckParameterSet() {
  if (parameterSetId_ != 0) return QB_OK;
  ReportNamed(kEventNoParameterSetId, MessageKind::Error);
  return QB_E_POINTER;
}

// Keeps a share of the group and the slot number. The state pointer is not fetched here;
// TakeMoverState has to follow.
void Controller::AssignSlot(const SharedPtr<ControllerGroup>& group, uint16_t slot) {
  group_ = group;
  moverSlot_ = slot;
}

// Needs the slot from AssignSlot. Time base and hook may have been set before the slot existed and
// are handed over now.
void Controller::TakeMoverState() {
  moverState_ = group_ ? group_->MoverState(moverSlot_) : nullptr;
  if (moverState_) {
    moverState_->Time = timeBase_;
    moverState_->Hook.store(pulseHook_.load(std::memory_order_acquire), std::memory_order_release);
  }
}

// Expects an attached mover, an assigned slot and a fetched mover state. The state is published to
// the drive data exchange as the last step, so a failure on the way leaves exchangeState_ unset by
// this call.
QbResult Controller::EnterOp() {
  if (!mover_) {
    ReportNamed(kEventNoMover, MessageKind::Error);
    return QB_DEV_INVALIDVALUE;
  }
  if (!group_ || !moverState_) return QB_E_POINTER;
  MoverHandle* row = mover_->Row();
  unitAccess_ = (row && row->table) ? row->table->UnitAccess() : nullptr;
  mover_->SetControllerSlot(axisNumber_);
  mover_->SetParameterSetSlot(linkedAxisId_);
  outputRow_ = group_->OutputRow(moverSlot_);
  // Comes after the mover check because the comparison of the tasks reads the task id from the
  // mover.
  QbResult r = LinkCoupledController();
  if (QbFailed(r)) return r;
  ControllerMoverState& state = *moverState_;
  if (unitAccess_) {
    state.UnitAccess = unitAccess_;
    state.Mover = mover_;
    if (FeedForwardStageState* ff = group_->FeedForwardState(moverSlot_)) ff->MoverObjectId = mover_->ObjectId();
    if (EncoderStageState* enc = group_->EncoderState(moverSlot_)) enc->MoverObjectId = mover_->ObjectId();
    state.Hook.store(pulseHook_.load(std::memory_order_acquire), std::memory_order_release);
  }
  // Without a bound row the mover has no images: the cycle would copy
  // through null.
  state.InputImage = mover_->Input();
  state.OutputImage = mover_->Output();
  if (!state.InputImage || !state.OutputImage) return QB_DEV_INVALIDSTATE;
  state.EmergencyCycles = 0.0;
  // The three settings are loaded again from the members, which replaces whatever a tuning client
  // left in the running state.
  state.SwitchTime.store(switchTime_, std::memory_order_relaxed);
  state.AreaSetIndex.store(areaSetIndex_, std::memory_order_relaxed);
  state.AreaSelectionOff.store(static_cast<uint16_t>(areaSelectionOff_), std::memory_order_relaxed);
  r = BindParameterSet(parameterSetId_);
  if (QbFailed(r)) return r;
  MoverControlRecord* record = group_->Record(moverSlot_);
  // BindParameterSet has just stored this index. Making the previous index equal to it means the
  // start does not look like a change from some older set.
  const uint16_t index = state.RequestedParameterSetIndex.load(std::memory_order_relaxed);
  record->PreviousParameterSetIndex = index;
  // The general state from the records of the container's index; the
  // encoder and position stages take theirs with the stage set-up.
  GeneralParameterRecord general{};
  if (group_->LoadRecord(index, general)) {
    state.InterpolatorType = general.InterpolatorType;
    state.SetSwitchRamp.SetSampleTime(general.CycleTime);
    // ModeChanged is raised only for a real difference, so entering with the same mode does not
    // signal a change.
    if (record->OperationMode != general.OperationMode) {
      record->OperationMode = static_cast<uint16_t>(general.OperationMode);
      record->ModeChanged = 1;
    }
  }
  // The encoder and position stages from the records of the index, in
  // the group's next cycle.
  group_->RequestStageSetup(moverSlot_, StageSetup::Both);
  // Release: the sender sees the slot's state as set up here.
  exchangeState_.store(moverState_, std::memory_order_release);
  return QB_OK;
}

QbResult Controller::LeaveOp() {
  // Withdrawn before the fields are cleared, so a read or write that starts from here on gets
  // QB_DEV_INVALIDSTATE. Group, slot and mover state stay until ReleaseSlot.
  exchangeState_.store(nullptr, std::memory_order_release);
  if (moverState_) {
    moverState_->UnitAccess = nullptr;
    moverState_->Mover = nullptr;
  }
  if (group_)
    if (EncoderStageState* enc = group_->EncoderState(moverSlot_)) enc->MoverObjectId = 0;
  // container_ is a view into the object held by containerInterface_, so both go together.
  ReleaseHeld(containerInterface_);
  container_ = nullptr;
  return QB_OK;
}

// Gives up the mover along with the slot, so AttachMover has to run again before another EnterOp
// can succeed. The slot number 0xFFFF stands for no slot.
QbResult Controller::ReleaseSlot() {
  ReleaseHeld(moverInterface_);
  mover_ = nullptr;
  unitAccess_ = nullptr;
  // The slot's memory goes with the group.
  moverState_ = nullptr;
  outputRow_ = nullptr;
  moverSlot_ = 0xFFFF;
  group_.Release();
  return QB_OK;
}

// Leaves the slot and the group like ReleaseSlot but keeps the mover attached, so a new slot can
// be assigned without AttachMover.
void Controller::DropGroup() {
  moverState_ = nullptr;
  outputRow_ = nullptr;
  moverSlot_ = 0xFFFF;
  group_.Release();
}

// Binds the container with this object id and requests its index for the mover. The old container
// is let go before the new one is looked up, so after a failure none is bound, while the mover
// state keeps the indices it had.
QbResult Controller::BindParameterSet(uint32_t id) {
  if (id == 0) {
    ReportNamed(kEventNoParameterSetId, MessageKind::Error);
    return QB_DEV_NODATAAREA;
  }
  ReleaseHeld(containerInterface_);
  container_ = nullptr;
  QbResult r = QB_OK;
  IParameterSet* found = Look<IParameterSet>(ObjectServer(), id, IID_IParameterSet, &r);
  if (!found) {
    ReportMessage(logger_.Get(), kEventContainerNotFound, MessageKind::Error, GetNamePointer(), Hex{id});
    return QB_DEV_NODATAAREA;
  }
  r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), found, logger_.Get());
  ParameterSet* container = nullptr;
  if (QbSucceeded(r)) r = found->GetObject(&container);
  if (QbSucceeded(r) && !container) r = QB_E_POINTER;
  // The reference from Look is still local at this point and has to be given back on failure. On
  // success it passes to containerInterface_ without another AddRef.
  if (QbFailed(r)) {
    found->Release();
    return r;
  }
  containerInterface_ = found;
  container_ = container;
  // Without a mover state only the container is kept; EnterOp binds again once the state exists.
  // The default index is set along with the requested one, so both name the same set.
  if (moverState_) {
    moverState_->RequestedParameterSetIndex.store(container->ParameterSetIndex(), std::memory_order_relaxed);
    moverState_->DefaultParameterSetIndex.store(container->ParameterSetIndex(), std::memory_order_relaxed);
  }
  return QB_OK;
}

// Couples this mover to the controller named by coupledControllerId_. The coupling is cleared
// first, so an id of 0 or any failure below leaves the mover uncoupled.
QbResult Controller::LinkCoupledController() {
  if (moverState_) {
    moverState_->Coupled = 0;
    moverState_->CoupledSign.store(coupledInverted_ ? -1.0 : 1.0, std::memory_order_relaxed);
  }
  if (coupledControllerId_ == 0) return QB_OK;
  QbResult r = QB_OK;
  IMoverController* other = Look<IMoverController>(ObjectServer(), coupledControllerId_, IID_IMoverController, &r);
  MoverControllerInterface* view = nullptr;
  if (other) {
    // The view is borrowed, so the reference on the other controller is kept until the end of the
    // method.
    r = other->GetObject(&view);
    if (QbSucceeded(r) && !view) r = QB_E_POINTER;
  }
  if (!other || QbFailed(r)) {
    if (other) other->Release();
    ReportMessage(logger_.Get(), kEventCoupledNotFound, MessageKind::Error, GetNamePointer(),
                  Hex{coupledControllerId_});
    return r;
  }
  auto* master = static_cast<Controller*>(view);
  r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), other, logger_.Get());
  uint32_t mine = 0, theirs = 0;
  if (QbSucceeded(r)) r = GetGroupId(&mine);
  if (QbSucceeded(r)) r = master->GetGroupId(&theirs);
  // The master is remembered by its slot number, which means something only inside one group.
  // Controllers of different tasks are therefore refused.
  if (QbSucceeded(r) && mine != theirs) {
    ReportMessage(logger_.Get(), kEventCoupledOtherTask, MessageKind::Error, GetNamePointer(),
                  master->GetNamePointer());
    r = QB_DEV_NODATAAREA;
  }
  if (QbSucceeded(r) && moverState_) {
    moverState_->Coupled = 1;
    // The slot number is copied once, so the master must already have its slot, and the link has
    // to be made again if that slot changes.
    moverState_->CoupledMasterSlot = master->MoverSlot();
    ReportMessage(logger_.Get(), E::Coupled, MessageKind::Info, GetNamePointer(), master->GetNamePointer());
  }
  other->Release();
  return r;
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
