/*
 * Couples one mover controller to a partner that exchanges data through two memory blocks. In each
 * task cycle the mover's newest position is converted into the partner's values and written to the
 * output block, and a changed command counter in the input block becomes a setpoint in the
 * controller's ring. The controller must be bound before the change to SAFEOP's predecessor state
 * looks up the partner; the next change takes the mover's slot and adds the cycle to the task. The
 * way back removes the cycle first and releases the references last.
 */
#include "movercontrol/KConverter.h"

#include <atomic>
#include <cstring>

#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/object/ObjectMemory.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerRecords.h"
#include "movercontrol/SetpointExchange.h"
#include "track/Mover.h"
#include "track/Part.h"

namespace QbIoKyr::KConverterCore {

namespace {

using MoverControllerCore::ExtendedActualValues;
using MoverControllerCore::ExtendedSetpoint;
using MoverControllerCore::QbCom::Controller;
using Core::SecondaryKeyRecord;
using Core::SecondaryKeyRecordOf;

constexpr QbResult kAlreadyBound = QbDeviceError(0x0F);
constexpr QbResult kNotLinked = QbDeviceError(0x0C);
constexpr uint32_t kOutputCleared = 96;  // bytes 0-95: values and velocities
constexpr uint32_t kControlWordSwitchOn = 0x0001;

// The pointer is cleared before Release, so code that runs during the release already finds it
// null.
template <typename I>
void ReleaseHeld(I*& held) {
  if (held) {
    I* old = held;
    held = nullptr;
    old->Release();
  }
}

// Success means that out is not null: an answer without an interface is turned into an error. The
// old value of out is overwritten without a release, so the caller must have let go of it before.
template <typename I>
QbResult Look(IObjectServer* server, uint32_t id, const QbGuid& iid, I*& out) {
  void* found = nullptr;
  QbResult r = server ? server->GetObjectInterface(id, iid, &found) : QB_E_POINTER;
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  out = QbSucceeded(r) ? static_cast<I*>(found) : nullptr;
  return r;
}

// The partner writes its block in its own context: the counter is read once
// and whole.
uint64_t LoadCommandCounter(const uint8_t* in) {
  // The block address is set from outside, so its alignment is not given. The atomic load needs a
  // multiple of the type's alignment; other addresses are copied bytewise.
  const uint8_t* at = in + offsetof(ConverterInputBlock, CommandCounter);
  if (reinterpret_cast<uintptr_t>(at) % alignof(uint64_t) == 0)
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(at), __ATOMIC_ACQUIRE);
  uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Relaxed order is enough because Cycle loads the counter first, with acquire. A partner that
// publishes the counter last thus has its control word seen along with it.
uint16_t LoadControlWord(const uint8_t* in) {
  const uint8_t* at = in + offsetof(ConverterInputBlock, ControlWord);
  if (reinterpret_cast<uintptr_t>(at) % alignof(uint16_t) == 0)
    return __atomic_load_n(reinterpret_cast<const uint16_t*>(at), __ATOMIC_RELAXED);
  uint16_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The type of the value sets how many bytes are written, so it must match the block's field
// exactly. Copying also keeps this independent of the block's alignment.
template <typename T>
void Put(uint8_t* out, size_t offset, const T& value) {
  std::memcpy(out + offset, &value, sizeof value);
}

// A null part, or one that is not a Core::Part, gives 0.0.
double LengthOf(PartInterface* part) {
  auto* own = dynamic_cast<Core::Part*>(part);
  return own ? own->GetLength() : 0.0;
}

}  // namespace

KConverter::KConverter() : DataAreaObjectBase(CLSID_KConverter) {}

// The module leaves the task before partner and controller are released, because Cycle works on
// both.
KConverter::~KConverter() {
  if (cyclicCaller_) {
    cyclicCaller_->RemoveModule(cyclicCookie_);
    ReleaseHeld(cyclicCaller_);
  }
  ReleasePartner();
  ReleaseController();
}

void KConverter::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult KConverter::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IControllerHost) return AnswerInterface(&host_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ICyclic) return AnswerInterface(&cyclic_, out);
  return QB_DEV_NOIFACE;
}

QbResult KConverter::HostImpl::GetObject(KConverter** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

// A stamp of 20000 becomes 2000000 ns, which is 2 ms. Without task information the time passed on
// is 0.
QbResult KConverter::CyclicImpl::CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) {
  int64_t stamp = 0;
  if (task) task->GetTimeStamp(&stamp);
  // The task's time stamp counts 100 ns.
  return owner_.Cycle(static_cast<uint64_t>(stamp) * 100u);
}

// --- binding ---------------------------------------------------------------------------------

QbResult KConverter::BindController(ControllerBinding binding) {
  // The call brings a reference with it, so each path that does not keep the controller has to
  // release it. A second bind is refused and leaves the first one in place.
  IMoverController* passed = binding.controller;
  if (!passed) return QB_E_POINTER;
  if (controller_) {
    passed->Release();
    return kAlreadyBound;
  }
  MoverControllerInterface* view = nullptr;
  QbResult r = passed->GetObject(&view);
  Controller* controller = QbSucceeded(r) ? dynamic_cast<Controller*>(view) : nullptr;
  // Only a controller of this core has the slot state the cycle works on.
  if (QbSucceeded(r) && !controller) r = QB_DEV_NOIFACE;
  if (QbFailed(r)) {
    passed->Release();
    return r;
  }
  // The reference that came with the call is the one held.
  ReleaseHeld(controllerInterface_);
  controllerInterface_ = passed;
  bindValue_ = binding.value;
  // This pointer is not counted; the reference in controllerInterface_ stands for it.
  // ReleaseController therefore clears the plain pointers before it gives up the reference.
  controller_ = controller;
  return r;
}

void KConverter::ReleaseController() {
  controller_ = nullptr;
  moverState_ = nullptr;
  registry_ = nullptr;
  bindValue_ = 0;
  ReleaseHeld(controllerInterface_);
}

void KConverter::ReleasePartner() {
  ReleaseHeld(partnerObject_);
  ReleaseHeld(partnerInterface_);
}

// --- parameters ------------------------------------------------------------------------------

QbResult KConverter::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidConverterTaskObjectId) return ReadParameterValue(taskObjectId_, size, data);
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult KConverter::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidConverterTaskObjectId) return WriteParameterValue(taskObjectId_, size, data);
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

QbResult KConverter::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
}

QbResult KConverter::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                        uint32_t flags) {
  // The follow values are the object's own storage and not an address the cycle depends on, so
  // they are served before the state check below.
  if (area == kConverterAreaFollow) return DataAreaPointer(&follow_, sizeof follow_, offset, size, out, flags);
  if (area != kConverterAreaInput && area != kConverterAreaOutput) return QB_DEV_NODATAAREA;
  // The cycle takes the addresses without a lock: in OP nobody may change
  // them, neither by a write nor through a pointer.
  const bool changes = (flags & kAreaAccessWrite) != 0 || (flags == kAreaAccessPointer && out);
  if (changes && State() == QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  // The area is the pointer variable, not the block behind it: a partner writes the address of its
  // block here, and the size is that of one pointer.
  uint8_t** address = area == kConverterAreaInput ? &inputBlock_ : &outputBlock_;
  return DataAreaPointer(address, sizeof *address, offset, size, out, flags);
}

// --- transitions -----------------------------------------------------------------------------

QbResult KConverter::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  if (taskObjectId_ == 0) return QB_DEV_NODATAAREA;
  return r;
}

QbResult KConverter::SetObjStatePS(const void*) {
  // The parent id names the partner. Both of its interfaces are needed: if the second lookup
  // fails, the first reference is given back too.
  if (!controller_ || parentId_ == 0) return kNotLinked;
  ReleasePartner();
  IObjectServer* server = ObjectServer();
  QbResult r = Look(server, parentId_, IID_IConverterPartner, partnerInterface_);
  if (QbSucceeded(r)) r = Look(server, parentId_, IID_IComponentObject, partnerObject_);
  if (QbFailed(r)) ReleasePartner();
  return r;
}

QbResult KConverter::SetObjStateSO() {
  // A controller whose mover has not attached, or that has no slot yet,
  // has nothing the cycle could read or write.
  Core::MoverBase* mover = controller_ ? controller_->Mover() : nullptr;
  MoverControllerCore::ControllerMoverState* state = controller_ ? controller_->MoverState() : nullptr;
  // Each link from the mover to the registry may be missing and then passes null on, so the one
  // test below covers the whole chain.
  MoverHandle* row = mover ? mover->Row() : nullptr;
  ProcessingUnitAccess* access = (row && row->table) ? row->table->UnitAccess() : nullptr;
  ObjectRegistry* registry = access ? access->GetRegistry() : nullptr;
  // A registry can only have been found through a mover, so past this test mover is not null and
  // may be used for the task comparison.
  if (!state || !registry) return QB_DEV_INVALIDSTATE;
  // Asked again although the first transition did so, since the id can be written in between.
  if (taskObjectId_ == 0) return QB_DEV_NODATAAREA;
  // The cycle reads the mover's record, which its group writes: both run on
  // one task, one after the other.
  if (taskObjectId_ != mover->GetTaskObjectId()) return QB_DEV_INVALIDVALUE;
  // The slot is taken and the cycle state reset before AddModule, because the task may call Cycle
  // as soon as the module is added.
  TakeSlot(state, registry);
  ICyclicCaller* caller = nullptr;
  QbResult r = Look(ObjectServer(), taskObjectId_, IID_ICyclicCaller, caller);
  if (QbSucceeded(r)) r = caller->AddModule(&cyclic_, this, kConverterSortValue, &cyclicCookie_);
  // The caller may be null here, when the lookup itself failed, or held, when only AddModule
  // failed; ReleaseHeld handles both.
  if (QbFailed(r)) {
    ReleaseHeld(caller);
    moverState_ = nullptr;
    return r;
  }
  cyclicCaller_ = caller;
  return r;
}

// The cycle is removed before moverState_ is cleared, as it works through that pointer. Controller
// and partner stay bound, so the object can go back to OP without a new bind.
QbResult KConverter::SetObjStateOS() {
  if (cyclicCaller_) {
    cyclicCaller_->RemoveModule(cyclicCookie_);
    ReleaseHeld(cyclicCaller_);
  }
  cyclicCookie_ = 0;
  moverState_ = nullptr;
  return QB_OK;
}

QbResult KConverter::SetObjStatePI() {
  // The references are released whatever the base answers; its result is only passed on.
  const QbResult r = DataAreaObjectBase::SetObjStatePI();
  ReleaseController();
  ReleasePartner();
  return r;
}

void KConverter::TakeSlot(MoverControllerCore::ControllerMoverState* state, ObjectRegistry* registry) {
  registry_ = registry;
  moverState_ = state;
  // The controller answers in the extended form from now on.
  if (state) state->ExtendedFormat.store(1, std::memory_order_relaxed);
  ResetCycleState();
}

// The zeros mean "not yet taken": the first cycle fills in time and counter, and the first part id
// other than 0 triggers a lookup. With the latch open, a switch-on bit that is already set latches
// the mover's position anew.
void KConverter::ResetCycleState() {
  std::memset(previousValues_, 0, sizeof previousValues_);
  lastTime_ = 0;
  previousCommandCounter_ = 0;
  keyRecord_ = nullptr;
  lastPartId_ = 0;
  currentPart_ = nullptr;
  follow_ = ConverterFollow{};
  latched_ = 0;
  latchedPartId_ = 0;
  latchedLength_ = 0.0;
  latchedPosition_ = 0.0;
}

// --- the cycle -------------------------------------------------------------------------------

void KConverter::TakePart(uint32_t partId) {
  // Stored before the lookup, so that an id without a part is not searched again in each cycle,
  // only after the id has changed.
  lastPartId_ = partId;
  PartInterface* found = registry_ ? registry_->FindPartById(partId) : nullptr;
  currentPart_ = dynamic_cast<Core::Part*>(found);
  keyRecord_ = currentPart_ ? SecondaryKeyRecordOf(currentPart_->GetSecondaryKey()) : nullptr;
}

void KConverter::Convert(uint8_t* out, double position, double dt) {
  // Clearing first means that each early return below leaves zeros for the partner instead of
  // values from an earlier cycle.
  std::memset(out, 0, kOutputCleared);
  const SecondaryKeyRecord* record = keyRecord_;
  if (!record || !record->object || !record->conversion) return;
  uint16_t conversionState = 0;
  uint32_t size = sizeof conversionState;
  void* data = &conversionState;
  if (QbFailed(record->object->GetObjPara(kPidMcTrackConversionState, size, data, 0)) ||
      conversionState != kMcTrackConversionReady)
    return;
  double values[3] = {};
  // The track object's own: not cleared.
  alignas(8) uint8_t scratch[kMcTrackScratchSize];
  record->conversion->ConvertPosition(position, &values[0], &values[1], &values[2], scratch);
  Put(out, offsetof(ConverterOutputBlock, Value1), values[0]);
  Put(out, offsetof(ConverterOutputBlock, Value2), values[1]);
  Put(out, offsetof(ConverterOutputBlock, Value3), values[2]);
  // Without time between two cycles (the first one, or equal stamps) there
  // is no velocity: 0 rather than infinite or NaN.
  const double v1 = dt > 0.0 ? (values[0] - previousValues_[0]) / dt : 0.0;
  // From 0.010 to 0.012 in 0.002 s gives 1.0 per second. The third value has no velocity.
  const double v2 = dt > 0.0 ? (values[1] - previousValues_[1]) / dt : 0.0;
  Put(out, offsetof(ConverterOutputBlock, Velocity1), v1);
  Put(out, offsetof(ConverterOutputBlock, Velocity2), v2);
}

// The setpoint has one of three sources: the partner's target while latched, the latched place if
// the target's part is not found, or the actual position while not latched. Position, length and
// part id come from the same source in each case, since a position has a meaning only on its part.
QbResult KConverter::WriteCommand(uint16_t controlWord, const ExtendedActualValues& v, uint32_t time) {
  ConverterPartnerTarget target{};
  if (partnerObject_) {
    uint32_t size = sizeof target;
    void* data = &target;
    // A failed read may have filled the target in part, so it is cleared as a whole.
    if (QbFailed(partnerObject_->GetObjPara(kPidConverterPartnerTarget, size, data, 0))) target = {};
  }
  ExtendedSetpoint sample{};
  sample.RequestedMode = v.OperationMode;
  sample.ControlWord = controlWord;
  if (latched_) {
    PartInterface* part = registry_ ? registry_->FindPartBySecondId(target.PartKey) : nullptr;
    if (part) {
      sample.Position = target.Position;
      sample.Velocity = target.Velocity;
      sample.Acceleration = target.Acceleration;
      sample.ModuloLength = LengthOf(part);
      sample.NotRead0 = part->GetPartId();
    } else {
      // Velocity and acceleration are left at their initial values here: the mover is held at the
      // place where the bit was set.
      sample.Position = latchedPosition_;
      sample.ModuloLength = latchedLength_;
      sample.NotRead0 = latchedPartId_;
    }
  } else {
    // Without the switch-on bit the mover holds where it is.
    sample.Position = v.Position;
    sample.ModuloLength = currentPart_ ? currentPart_->GetLength() : 0.0;
    sample.NotRead0 = v.PartObjectId;
  }
  follow_.CommandedPosition = sample.Position;
  // A commanded 1.25 at an actual 1.20 gives 0.05. Both follow values are set before the push, so
  // they show the command even if the ring refuses it.
  follow_.FollowingDifference = sample.Position - v.Position;
  // A target that is not finite is refused by the ring, which keeps its
  // last setpoint.
  return MoverControllerCore::PushExtendedSetpoint(*moverState_, time, sample);
}

QbResult KConverter::Cycle(uint64_t t) {
  // 1. Each address once: the partner's blocks.
  uint8_t* const in = inputBlock_;
  uint8_t* const out = outputBlock_;
  if (!in || !out || !moverState_) return QB_DEV_NOIFACE;
  // The ring works with the low 32 bits, which wrap about every 4.29 s: 5000000000 ns becomes
  // 705032704. The velocities and the output block use the full time.
  const auto time = static_cast<uint32_t>(t);

  // 2. The mover's newest actual values.
  ExtendedActualValues v{};
  MoverControllerCore::ReadNewestActualValues(*moverState_, time, v);

  // 3. The part the mover is on, and its key record.
  if (v.PartObjectId != lastPartId_) TakePart(v.PartObjectId);
  // Leaving here keeps the output block, lastTime_ and the counter as they are. The next complete
  // cycle then has a dt that spans the gap.
  if (!keyRecord_ || keyRecord_->key == 0) return QB_DEV_NODATAAREA;

  // 4. The first cycle takes the counter and the time.
  const uint64_t counter = LoadCommandCounter(in);
  // A counter found at the start counts as old: 7 is taken over without a command, and a following
  // 8 writes one.
  if (previousCommandCounter_ == 0) previousCommandCounter_ = counter;
  if (lastTime_ == 0) lastTime_ = t;
  const double dt = static_cast<double>(t - lastTime_) / 1e9;

  // 5. The values in the partner's units and their velocities.
  Convert(out, v.Position, dt);

  // 6. The latch on the switch-on bit.
  const uint16_t controlWord = LoadControlWord(in);
  // Position, length and part are taken only when the bit rises and stay fixed while it is set,
  // however the mover moves. This runs before the command step, so a command in the same cycle
  // already sees the new latch.
  if (latched_ && !(controlWord & kControlWordSwitchOn)) {
    latched_ = 0;
  } else if (!latched_ && (controlWord & kControlWordSwitchOn)) {
    latchedPosition_ = v.Position;
    latchedLength_ = currentPart_ ? currentPart_->GetLength() : 0.0;
    latchedPartId_ = v.PartObjectId;
    latched_ = 1;
  }

  // 7. Event code, status word, time and own id.
  Put(out, offsetof(ConverterOutputBlock, EventCode), controller_ ? controller_->GetEventCode() : uint16_t{0});
  Put(out, offsetof(ConverterOutputBlock, StatusWord), v.StatusWord);
  Put(out, offsetof(ConverterOutputBlock, Time), t);
  Put(out, offsetof(ConverterOutputBlock, ConverterId), ObjectId());

  // 8. A new command.
  QbResult r = QB_OK;
  // Any difference counts, so a wrapped counter works as well. A step from 8 to 11 between two
  // cycles writes one setpoint, not three.
  if (counter != previousCommandCounter_) {
    r = WriteCommand(controlWord, v, time);
    // Taken over even if the push failed, so a refused command is reported once through r and not
    // repeated.
    previousCommandCounter_ = counter;
  }

  // 9.
  std::memcpy(previousValues_, out, sizeof previousValues_);
  // Time and previous values advance together, because the next velocity divides the change of one
  // by the change of the other.
  lastTime_ = t;
  return r;
}

}  // namespace QbIoKyr::KConverterCore
