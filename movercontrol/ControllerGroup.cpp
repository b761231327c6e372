/*
 * Runs the closed-loop control of the movers that share one task. BindTask finds the task by the
 * group's key, AddController hands out slots, and Configure fixes their number and lays parameter
 * records, mover states and stage states out in one arena. The task then enters through
 * CycleOfTask, and each cycle takes the parameter records, copies the mover images in, runs the
 * control stages one after another over the movers and writes images and output rows back. Other
 * contexts reach a running group through atomics in the mover state, and the cycle sequence tells
 * them whether a cycle is under way.
 */
#include "movercontrol/ControllerGroup.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "framework/util/RuntimeException.h"
#include "movercontrol/BlendAndFeedForward.h"
#include "movercontrol/CommutationAndOutput.h"
#include "movercontrol/ControlLoops.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/FeedForwardExtension.h"
#include "movercontrol/SetpointIntake.h"
#include "core/ProcessingUnitInterfaces.h"
#include "movercontrol/ParameterSet.h"
#include "track/ControlArea.h"
#include "track/Mover.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

// Returns raw storage: no record exists in it until ConstructArray has run. Configure calls this
// twice per array, and only the pointer from the second pass, after the commit, is kept.
template <typename R>
PublishedRecord<R>* TakeArray(Arena& arena, uint64_t count) {
  return static_cast<PublishedRecord<R>*>(arena.Allocate(sizeof(PublishedRecord<R>) * count,
                                                          alignof(PublishedRecord<R>)));
}

template <typename R>
void ConstructArray(PublishedRecord<R>* array, uint64_t count, const R& initial) {
  for (uint64_t i = 0; i < count; ++i) ::new (static_cast<void*>(array + i)) PublishedRecord<R>(initial);
}

// Runs the destructors only; the storage stays with the arena. The count must be the one
// ConstructArray was given. The pointer is taken by reference and set to null, so a second call
// does nothing.
template <typename R>
void DestroyArray(PublishedRecord<R>*& array, uint64_t count) {
  if (!array) return;
  for (uint64_t i = 0; i < count; ++i) array[i].~PublishedRecord<R>();
  array = nullptr;
}

template <typename R>
void TakeAll(PublishedRecord<R>* array, uint64_t count) {
  if (!array) return;
  for (uint64_t i = 0; i < count; ++i) array[i].Take();
}

template <typename T>
T* TakePlain(Arena& arena, uint64_t count) {
  return static_cast<T*>(arena.Allocate(sizeof(T) * count, alignof(T)));
}

template <typename T>
void DestroyPlain(T*& array, uint64_t count) {
  if (!array) return;
  for (uint64_t i = 0; i < count; ++i) array[i].~T();
  array = nullptr;
}

constexpr uint32_t kCallbackSortValue = 20;
constexpr uint32_t kMessageTaskNotFound = 9029;
constexpr uint32_t kMessageNoTaskInterfaces = 9030;

// Returns null for a null object or a refused query. A non-null result carries the reference
// QueryInterface added, so the caller must release or adopt it. The cast goes through void*, so
// the iid has to be the one that belongs to I.
template <typename I>
I* QueryOf(IBaseInterface* object, const QbGuid& iid) {
  void* out = nullptr;
  if (!object || QbFailed(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<I*>(out);
}
}  // namespace

ControllerGroup::~ControllerGroup() {
  DestroyWorkingArrays();
  DestroyArrays();
  Release();
}

// May be called again: the server is replaced, but a manager or logger already held is kept. The
// logger comes from the manager, so without a manager the group stays without one. Release gives
// the manager reference back.
void ControllerGroup::Init(IObjectServer* server) {
  server_ = server;
  if (!manager_) manager_ = ControllerManager::GetInstance(false);
  if (manager_ && !logger_) logger_ = manager_->GetEventLogger(server);
}

// Looks up the task whose object id is the group key and keeps its component, task and
// cyclic-caller interfaces. The outcome also goes into bindResult_, so that AddCallback can later
// return the original cause instead of a general pointer error.
QbResult ControllerGroup::BindTask() {
  void* found = nullptr;
  QbResult r = server_ ? server_->GetObjectInterface(key_, IID_IComponentObject, &found) : QB_E_POINTER;
  // A lookup that succeeds but delivers no object is turned into a failure, so the code below can
  // use the pointer without another test.
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  if (QbFailed(r)) {
    ReportMessage(logger_.Get(), kMessageTaskNotFound, MessageKind::Error, Hex{key_}, Hex{static_cast<uint32_t>(r)});
    bindResult_ = r;
    return r;
  }
  auto* component = static_cast<IComponentObject*>(found);
  taskComponent_ = InterfaceEntry<IComponentObject>::Adopt(component, key_);
  auto* task = QueryOf<ITaskObject>(component, IID_ITaskObject);
  auto* caller = QueryOf<ICyclicCaller>(component, IID_ICyclicCaller);
  if (!task || !caller) {
    // One of the two queries may have succeeded; its reference is not yet adopted by an entry and
    // has to be given back by hand.
    if (task) task->Release();
    if (caller) caller->Release();
    ReportMessage(logger_.Get(), kMessageNoTaskInterfaces, MessageKind::Error, key_, Hex{0x80004005u});
    bindResult_ = QB_E_FAIL;
    return QB_E_FAIL;
  }
  taskObject_ = InterfaceEntry<ITaskObject>::Adopt(task, key_);
  cyclicCaller_ = InterfaceEntry<ICyclicCaller>::Adopt(caller, key_);
  r = TaskInfo::ReadCycleTime(taskInfo_, task);
  if (QbSucceeded(r)) r = TaskInfo::ReadPair(taskInfo_, task);
  // The cast comes before the multiplication so that the product is formed in 64 bits. A cycle
  // time of 250 µs becomes 250000 ns.
  cycleTimeNs_ = static_cast<uint64_t>(taskInfo_.cycleTimeUs) * 1000;
  bindResult_ = r;
  return r;
}

// Returns the new controller's slot, which is its position in the list: the first gets 0, the
// third 2. 0xFFFF means no slot, so the list stops at 0xFFFF entries and 0xFFFE is the highest
// slot. Once Configure has counted movers the arrays have their final size, and further
// controllers are refused.
uint16_t ControllerGroup::AddController(Controller* controller) {
  if (moverCount_ != 0 || controllers_.Size() >= 0xFFFF) return 0xFFFF;
  try {
    controllers_.PushBack(controller);
  } catch (const RuntimeException&) {
    return 0xFFFF;
  } catch (const std::bad_alloc&) {
    return 0xFFFF;
  }
  return static_cast<uint16_t>(controllers_.Size() - 1);
}

// Needs a successful BindTask; without the caller interface it returns the stored bind failure. A
// repeated call succeeds without registering twice, and after a failed registration the flag stays
// clear, so the call can be tried again.
QbResult ControllerGroup::AddCallback(ICyclic* cyclic) {
  if (!cyclicCaller_.Interface()) return QbFailed(bindResult_) ? bindResult_ : QB_E_POINTER;
  if (callbackAdded_) return QB_OK;
  const QbResult r = cyclicCaller_->AddModule(cyclic, this, kCallbackSortValue, &cookie_);
  if (QbSucceeded(r)) callbackAdded_ = true;
  return r;
}

QbResult ControllerGroup::RemoveCallback() {
  if (!cyclicCaller_.Interface() || !callbackAdded_) return QB_OK;
  // Cleared before the call, so the cookie is handed back at most once, even when RemoveModule
  // reports a failure.
  callbackAdded_ = false;
  return cyclicCaller_->RemoveModule(cookie_);
}

// The callback goes first because removing it needs the caller interface that is reset next. Each
// step tolerates having been done already, so the destructor may run this after an explicit call.
void ControllerGroup::Release() {
  RemoveCallback();
  cyclicCaller_.Reset();
  taskObject_.Reset();
  taskComponent_.Reset();
  logger_.Release();
  server_ = nullptr;
  if (manager_) {
    ControllerManager* manager = manager_;
    // The member is cleared before the reference is given back, so a call that comes back into
    // this group during the release finds no manager to release again.
    manager_ = nullptr;
    manager->Release();
  }
}

// Gathers what the intake function of the enclosing namespace needs for one mover. It reads the
// general record of the current index directly, not through MoverGeneral. QB_DEV_INVALIDSTATE is
// returned when the slot has no record or state, or its index has no general record.
QbResult ControllerGroup::TakeSetpoint(uint32_t m, uint64_t taskTime_ns) {
  MoverControlRecord* record = Record(m);
  ControllerMoverState* state = MoverState(m);
  if (!record || !state) return QB_DEV_INVALIDSTATE;
  const GeneralParameterRecord* general = RunGeneral(record->ParameterSetIndex);
  if (!general) return QB_DEV_INVALIDSTATE;
  // Without a mover both forces stay 0. Note the crossed order: value B is the rated force and
  // value A the maximum force.
  IntakeMoverValues mover{0.0, 0.0};
  if (state->Mover) {
    mover.RatedForce = state->Mover->GetDriveLinkValueB();
    mover.MaximumForce = state->Mover->GetDriveLinkValueA();
  }
  return MoverControllerCore::TakeSetpoint(*state, taskTime_ns, *record, *general, mover);
}

// Prefers the task's own time stamp, which counts in 100 ns units: 5000 ticks are 500000 ns. The
// stored time is set one cycle ahead, to 750000 ns at 250 µs, so that a later cycle without a
// usable stamp continues from the predicted time. A missing task, a failed read or a negative
// stamp takes that path.
QbResult ControllerGroup::CycleOfTask(ITaskCycleInfo* task) {
  int64_t ticks = 0;
  if (task && QbSucceeded(task->GetTimeStamp(&ticks)) && ticks >= 0) {
    const uint64_t now = static_cast<uint64_t>(ticks) * 100u;
    taskTimeNs_ = now + cycleTimeNs_;
    return Cycle(now);
  }
  return Cycle();
}

QbResult ControllerGroup::Cycle() {
  // The stored value is the time of this cycle; it is advanced only after being read, ready for
  // the next one.
  const uint64_t now = taskTimeNs_;
  taskTimeNs_ += cycleTimeNs_;
  return Cycle(now);
}

namespace {

// Event ids of a mover code: one mover, several movers, kind; false for a
// code that is not reported.
bool MoverEventIds(uint16_t code, uint32_t& one, uint32_t& many, uint32_t& kind) {
  struct Row {
    uint16_t code;
    uint32_t one, many, kind;
  };
  // Each code has two event ids because the message for several movers takes a count as an extra
  // argument. Code 0x1002 from one mover gives 5034, from three movers 5035.
  static constexpr Row kRows[] = {
      {0x1002, 5034, 5035, MessageKind::Warning}, {0x1003, 5036, 5037, MessageKind::Warning},
      {0x1005, 5038, 5039, MessageKind::Warning}, {0x1006, 5044, 5045, MessageKind::Warning},
      {0x1007, 5042, 5043, MessageKind::Warning}, {0x1101, 5048, 5049, MessageKind::Warning},
      {0x1102, 9036, 9037, MessageKind::Error},   {0x1201, 9032, 9033, MessageKind::Error},
  };
  for (const Row& r : kRows)
    if (r.code == code) {
      one = r.one;
      many = r.many;
      kind = r.kind;
      return true;
    }
  return false;
}

}  // namespace

// While a switch is blending, the mover reads its own copy; otherwise it reads the record shared
// by the movers on that index. The five accessors after this follow the same rule. None of them
// checks m, so callers must stay below moverCount_.
const GeneralParameterRecord* ControllerGroup::MoverGeneral(uint32_t m) const {
  return records_[m].SetSwitchActive ? &ownGeneral_[m] : RunGeneral(records_[m].ParameterSetIndex);
}
const EncoderParameterRecord* ControllerGroup::MoverEncoder(uint32_t m) const {
  return records_[m].SetSwitchActive ? &ownEncoder_[m] : RunEncoder(records_[m].ParameterSetIndex);
}
const PositionParameterRecord* ControllerGroup::MoverPosition(uint32_t m) const {
  return records_[m].SetSwitchActive ? &ownPosition_[m] : RunPosition(records_[m].ParameterSetIndex);
}
const VelocityParameterRecord* ControllerGroup::MoverVelocity(uint32_t m) const {
  return records_[m].SetSwitchActive ? &ownVelocity_[m] : RunVelocity(records_[m].ParameterSetIndex);
}
const FeedForwardParameterRecord* ControllerGroup::MoverFeedForward(uint32_t m) const {
  return records_[m].SetSwitchActive ? &ownFeedForward_[m] : RunFeedForward(records_[m].ParameterSetIndex);
}
// Filters lie in one flat array, grouped by mover for the own copies and by parameter set for the
// shared ones. With three filters per set, stage 1 of set 2 is entry 2 * 3 + 1 = 7. The index is
// formed in 64 bits before the range test, so a large set index cannot wrap into range; beyond the
// end the result is null.
const FilterParameterRecord* ControllerGroup::MoverFilter(uint32_t m, uint32_t k) const {
  if (records_[m].SetSwitchActive) return &ownFilter_[m * filterCount_ + k];
  const uint64_t i = static_cast<uint64_t>(records_[m].ParameterSetIndex) * filterCount_ + k;
  return i < FilterRecordCount() ? RunFilter(static_cast<uint32_t>(i)) : nullptr;
}

namespace {

// The form of DiscreteFilter::Step a filter type runs: 1 (B0, A1), 2 (types
// 2 and 3: B0, B1, A1), 4 (types 4, 5, 7: all five), 0 for the others.
int StepForm(uint32_t type) {
  switch (type) {
    case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 7: return 4;
    default: return 0;
  }
}

// Linear blend: w = 0 gives from, w = 1 gives to. With w = 0.25, from 10 and to 20 the result is
// 7.5 + 5 = 12.5.
double Mix(double w, double from, double to) { return (1.0 - w) * from + w * to; }

// Blends the coefficients only between filters of one form: a blend across
// forms would run e.g. a second-order A1 in a first-order step (a pole
// outside the unit circle). Across forms the own block keeps the to-block
// it was given at the switch.
void BlendFilter(FilterCoefficients& own, const FilterCoefficients& from, const FilterCoefficients& to, double w) {
  if (StepForm(from.FilterType) != StepForm(to.FilterType)) return;
  own.A1 = Mix(w, from.A1, to.A1);
  own.A2 = Mix(w, from.A2, to.A2);
  own.B0 = Mix(w, from.B0, to.B0);
  own.B1 = Mix(w, from.B1, to.B1);
  own.B2 = Mix(w, from.B2, to.B2);
}

}  // namespace

// Starts the move of mover m to set r. The records of r are dereferenced without a test, so r must
// be below parameterSetCount_, as SwitchParameterSets ensures. The own copies have to be filled
// here because the accessors turn to them as soon as SetSwitchActive is set.
void ControllerGroup::BeginParameterSetSwitch(uint32_t m, uint32_t r) {
  MoverControlRecord& record = records_[m];
  ControllerMoverState& state = moverStates_[m];
  // The old index is saved before it is overwritten; the blend needs it as its starting set until
  // the ramp ends.
  record.PreviousParameterSetIndex = record.ParameterSetIndex;
  record.ParameterSetIndex = r;
  state.SetSwitchRamp.Reset();  // the next rise starts from 0
  const double switchTime = state.SwitchTime.load(std::memory_order_relaxed);
  // A switch time of 0 or less is not passed on to the ramp.
  if (switchTime > 0.0) state.SetSwitchRamp.SetTimeConstant(switchTime);
  record.SetSwitchActive = 1;
  // The general record of the new index.
  const GeneralParameterRecord& g = *RunGeneral(r);
  state.InterpolatorType.store(g.InterpolatorType, std::memory_order_relaxed);
  state.SetSwitchRamp.SetSampleTime(g.CycleTime);
  // The operation mode is a choice and cannot be blended, so it changes at once, at the start of
  // the switch. ModeChanged is raised only when the mode really differs.
  if (g.OperationMode != record.OperationMode) {
    record.OperationMode = static_cast<uint16_t>(g.OperationMode);
    record.ModeChanged = 1;
  }
  // The encoder and position stages start on the new records.
  SelectIncrementOperation(encoderStates_[m], *RunEncoder(r));
  SetupPositionStage(positionStates_[m], *RunPosition(r));
  // Own copies of the new records; the blend rewrites the listed fields.
  ownGeneral_[m] = g;
  ownEncoder_[m] = *RunEncoder(r);
  ownPosition_[m] = *RunPosition(r);
  ownVelocity_[m] = *RunVelocity(r);
  ownFeedForward_[m] = *RunFeedForward(r);
  for (uint32_t k = 0; k < filterCount_; ++k) ownFilter_[m * filterCount_ + k] = *RunFilter(r * filterCount_ + k);
}

// Rewrites the own copies of mover m for weight w. Each result is computed from the two shared
// records and not from the previous blend, so nothing accumulates from cycle to cycle. Fields not
// listed here, and the whole general record, keep the values of the new set copied at the switch.
void ControllerGroup::BlendParameterSets(double w, uint32_t m, uint32_t from, uint32_t to) {
  // Both sets are dereferenced below, so an index outside the group's records ends the blend
  // before that.
  if (from >= parameterSetCount_ || to >= parameterSetCount_) return;
  {
    EncoderParameterRecord& own = ownEncoder_[m];
    const EncoderParameterRecord& f = *RunEncoder(from);
    const EncoderParameterRecord& t = *RunEncoder(to);
    BlendFilter(own.VelocityFilter, f.VelocityFilter, t.VelocityFilter, w);
    BlendFilter(own.PositionFilter, f.PositionFilter, t.PositionFilter, w);
    BlendFilter(own.SpareFilter1, f.SpareFilter1, t.SpareFilter1, w);
    BlendFilter(own.VelocityFilter2, f.VelocityFilter2, t.VelocityFilter2, w);
    BlendFilter(own.SpareFilter2, f.SpareFilter2, t.SpareFilter2, w);
    own.ObserverCorrection = Mix(w, f.ObserverCorrection, t.ObserverCorrection);
    own.ObserverGain2 = Mix(w, f.ObserverGain2, t.ObserverGain2);
    own.ObserverGain1 = Mix(w, f.ObserverGain1, t.ObserverGain1);
  }
  {
    PositionParameterRecord& own = ownPosition_[m];
    const PositionParameterRecord& f = *RunPosition(from);
    const PositionParameterRecord& t = *RunPosition(to);
    BlendFilter(own.LoopFilter, f.LoopFilter, t.LoopFilter, w);
    own.KpPerCycle = Mix(w, f.KpPerCycle, t.KpPerCycle);
    own.KpStandstillPerCycle = Mix(w, f.KpStandstillPerCycle, t.KpStandstillPerCycle);
    own.KpOverTn = Mix(w, f.KpOverTn, t.KpOverTn);
    own.FixedGain = Mix(w, f.FixedGain, t.FixedGain);
    own.SwitchingBoundary = Mix(w, f.SwitchingBoundary, t.SwitchingBoundary);
  }
  {
    VelocityParameterRecord& own = ownVelocity_[m];
    const VelocityParameterRecord& f = *RunVelocity(from);
    const VelocityParameterRecord& t = *RunVelocity(to);
    own.Kp = Mix(w, f.Kp, t.Kp);
    own.KpStandstill = Mix(w, f.KpStandstill, t.KpStandstill);
    own.Kd = Mix(w, f.Kd, t.Kd);
    own.KdStandstill = Mix(w, f.KdStandstill, t.KdStandstill);
  }
  {
    FeedForwardParameterRecord& own = ownFeedForward_[m];
    const FeedForwardParameterRecord& f = *RunFeedForward(from);
    const FeedForwardParameterRecord& t = *RunFeedForward(to);
    BlendFilter(own.CommutationFilter, f.CommutationFilter, t.CommutationFilter, w);
    BlendFilter(own.Mover1DetectionFilter, f.Mover1DetectionFilter, t.Mover1DetectionFilter, w);
    own.KpAcc = Mix(w, f.KpAcc, t.KpAcc);
    own.FrictionCompensation = Mix(w, f.FrictionCompensation, t.FrictionCompensation);
    own.FrictionThreshold = Mix(w, f.FrictionThreshold, t.FrictionThreshold);
  }
  for (uint32_t k = 0; k < filterCount_; ++k)
    BlendFilter(ownFilter_[m * filterCount_ + k].Coefficients, RunFilter(from * filterCount_ + k)->Coefficients,
                RunFilter(to * filterCount_ + k)->Coefficients, w);
}

void ControllerGroup::SwitchParameterSets() {
  for (uint32_t m = 0; m < moverCount_; ++m) {
    MoverControlRecord& record = records_[m];
    const uint32_t r = moverStates_[m].RequestedParameterSetIndex.load(std::memory_order_relaxed);
    // A switch begins only from idle: a request made while one blends waits
    // for its end. An index this group holds no records for is never taken.
    if (!record.SetSwitchActive && r < parameterSetCount_ && r != record.ParameterSetIndex)
      BeginParameterSetSwitch(m, r);
    if (record.SetSwitchActive) {
      SwitchRamp& ramp = moverStates_[m].SetSwitchRamp;
      // The ramp is stepped in the cycle that begins the switch as well, so the first blend
      // already uses the ramp's first value.
      const double w = ramp.Up(1.0);
      record.SwitchWeight = w;
      // Once the ramp has arrived, the stages of this same cycle read the shared records again,
      // and the next cycle may begin another switch.
      if (ramp.Reached) record.SetSwitchActive = 0;
      BlendParameterSets(w, m, record.PreviousParameterSetIndex, record.ParameterSetIndex);
    }
  }
}

// Refreshes the track data for the track named in the input image, so the image must have been
// copied into the record first. Without unit access, or when the query fails, the last known
// values remain.
void ControllerGroup::TakeTrackLength(uint32_t m) {
  ProcessingUnitAccess* unit = moverStates_[m].UnitAccess;
  if (!unit) return;
  MoverControlRecord& record = records_[m];
  TrackSummary track{};
  if (QbFailed(unit->GetTrackInfo(record.Input.ActTrackObjectId, &track))) return;
  record.TrackClosed = track.closed;
  // A length of 0 is not taken over; the record keeps its earlier length, while the closed flag
  // above is updated in either case.
  if (track.length != 0.0) record.TrackLength = track.length;
}

// Chooses the parameter set by the mover's position: the set of the control area it is in, or else
// the default index. With area selection off or no unit access nothing is written, and a request
// made elsewhere stands. With selection on, such a request is overwritten in each cycle.
void ControllerGroup::SelectAreaParameterSet(uint32_t m) {
  ControllerMoverState& state = moverStates_[m];
  ProcessingUnitAccess* unit = state.UnitAccess;
  if (!unit || state.AreaSelectionOff.load(std::memory_order_relaxed)) return;
  const MoverControlRecord& record = records_[m];
  uint16_t index = state.DefaultParameterSetIndex.load(std::memory_order_relaxed);
  uint32_t areaId = 0;
  Core::ControlArea* area = nullptr;
  if (unit->IsInControlArea(record.Input.ActPartObjectId, record.Input.ActPosition, &area) && area) {
    areaId = area->ObjectId();
    ParameterSet* set = nullptr;
    // A container this group holds no records for counts as a failed lookup.
    if (QbSucceeded(area->GetParameterSet(state.AreaSetIndex.load(std::memory_order_relaxed), &set)) && set &&
        set->ParameterSetIndex() < parameterSetCount_)
      index = set->ParameterSetIndex();
  }
  // The area id is stored even when the area has no usable container and the default index
  // applies; 0 means that the mover is in no area.
  state.ActiveControlAreaId = areaId;
  // This only places a request. SwitchParameterSets has already run in this cycle, so the new
  // index is picked up in the next one at the earliest.
  state.RequestedParameterSetIndex.store(index, std::memory_order_relaxed);
}

// Combines equal events of one cycle into one message. If movers 0, 2 and 5 report the same code,
// the message names the controller of mover 0 and gives 2 as the number of others.
void ControllerGroup::ReportMoverEvents() {
  for (uint32_t i = 0; i < moverCount_; ++i) {
    if (!records_[i].EventPending) continue;
    const uint16_t code = records_[i].EventCode;
    uint32_t count = 1;
    for (uint32_t j = i + 1; j < moverCount_; ++j)
      if (records_[j].EventPending && records_[j].EventCode == code) {
        // Clearing the flag here keeps the outer loop from reporting this mover a second time.
        records_[j].EventPending = 0;
        ++count;
      }
    // Cleared before the id lookup, so a code without an event id is dropped and does not stay
    // pending.
    records_[i].EventPending = 0;
    uint32_t one = 0, many = 0, kind = 0;
    if (!MoverEventIds(code, one, many, kind)) continue;
    const char* name = ControllerName(i);
    if (count == 1)
      ReportMessage(logger_.Get(), one, kind, name);
    else
      ReportMessage(logger_.Get(), many, kind, name, count - 1);
  }
}

// Never returns null: a slot outside the list, a null entry or a controller without a name gives
// an empty string, which the messages can take as an argument.
const char* ControllerGroup::ControllerName(uint32_t m) const {
  Controller* c = m < controllers_.Size() ? controllers_[m] : nullptr;
  const char* name = c ? static_cast<const ObjectBase*>(c)->GetNamePointer() : nullptr;
  return name ? name : "";
}

// For a caller that has just withdrawn something the cycle may still be using: it returns once the
// cycle seen running has ended. An even sequence means no cycle is running. If 7 is read, any
// other value ends the wait. The wait also ends after timeoutMs, and the caller is not told which
// of the two happened.
void ControllerGroup::AwaitCycleBoundary(uint32_t timeoutMs) const {
  const uint64_t seen = cycleSequence_.load(std::memory_order_seq_cst);
  if ((seen & 1) == 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (cycleSequence_.load(std::memory_order_seq_cst) == seen && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

QbResult ControllerGroup::Cycle(uint64_t taskTime_ns) {
  // Odd from here to the end: whoever takes a hook away waits for the end.
  cycleSequence_.fetch_add(1, std::memory_order_seq_cst);
  const QbResult r = RunCycle(taskTime_ns);
  cycleSequence_.fetch_add(1, std::memory_order_seq_cst);
  return r;
}

QbResult ControllerGroup::RunCycle(uint64_t taskTime_ns) {
  // The requests first: a request seen here was made after its record was
  // published, so the take below has that record.
  uint8_t pending = 0;
  for (uint32_t m = 0; m < moverCount_; ++m)
    pending |= moverStates_[m].StageSetupRequest.load(std::memory_order_acquire);
  TakeRecords();
  if (pending) RunStageSetups();
  const uint32_t n = moverCount_;
  // Without movers or parameter sets there is nothing to control; the images and output rows are
  // left as they are.
  if (n == 0 || parameterSetCount_ == 0) return QB_OK;

  // 1. parameter-set switch
  SwitchParameterSets();
  // 2. images in
  for (uint32_t m = 0; m < n; ++m) {
    MoverControlRecord& record = records_[m];
    const ControllerMoverState& state = moverStates_[m];
    // The stages work on copies in the record, and the images are written back in step 13. A slot
    // without an image keeps what its record held before.
    if (state.InputImage) record.Input = *state.InputImage;
    if (state.OutputImage) record.Output = *state.OutputImage;
    record.StatusWord = record.Input.Status;
    record.Status2 = record.Input.Status2;
    // Both calls look up the track, part or position in the input image copied just above, so they
    // cannot move ahead of it.
    TakeTrackLength(m);
    SelectAreaParameterSet(m);
  }
  // 3. setpoint intake
  for (uint32_t m = 0; m < n; ++m) TakeSetpoint(m, taskTime_ns);
  // 4. encoder
  for (uint32_t m = 0; m < n; ++m)
    if (const EncoderParameterRecord* p = MoverEncoder(m)) EncoderStage(encoderStates_[m], records_[m], *p);
  // 5. standstill blend with the emergency stop
  for (uint32_t m = 0; m < n; ++m)
    if (const GeneralParameterRecord* g = MoverGeneral(m)) StandstillBlend(moverStates_[m], records_[m], *g);
  // 6. position
  for (uint32_t m = 0; m < n; ++m)
    if (const PositionParameterRecord* p = MoverPosition(m)) PositionStage(positionStates_[m], records_[m], *p);
  // 7. velocity
  for (uint32_t m = 0; m < n; ++m)
    if (const VelocityParameterRecord* p = MoverVelocity(m)) VelocityStage(velocityStates_[m], records_[m], *p);
  // 8. feed-forward
  for (uint32_t m = 0; m < n; ++m)
    if (const FeedForwardParameterRecord* p = MoverFeedForward(m))
      FeedForwardStage(feedForwardStates_[m], records_[m], *p);
  // 9. the free filters, stage k over all movers before stage k + 1
  for (uint32_t k = 0; k < filterCount_; ++k)
    for (uint32_t m = 0; m < n; ++m)
      if (const FilterParameterRecord* p = MoverFilter(m, k))
        FilterStage(filterStates_[m * filterCount_ + k], records_[m], *p);
  // 10. feed-forward extension (mover-1 detection) and commutation
  for (uint32_t m = 0; m < n; ++m)
    if (const FeedForwardParameterRecord* p = MoverFeedForward(m)) {
      FeedForwardExtensionStage(feedForwardStates_[m], records_[m], *p);
      CommutationStage(feedForwardStates_[m], records_[m], *p);
    }
  // 11. output of the movers that are not coupled, 12. then the coupled ones
  auto output = [this](uint32_t m, const GeneralParameterRecord* g) {
    if (!g) return;
    // Used as they stand when no mover is bound: a force constant of 1 and a rated force of 0.
    OutputMoverValues values{1.0, 0.0};
    if (Core::MoverBase* mover = moverStates_[m].Mover) {
      values.ForceConstant = mover->GetTypeFactor();
      values.RatedForce = mover->GetDriveLinkValueB();
    }
    OutputStage(moverStates_[m], records_[m], *g, values);
  };
  for (uint32_t m = 0; m < n; ++m)
    if (!moverStates_[m].Coupled) output(m, MoverGeneral(m));
  for (uint32_t m = 0; m < n; ++m) {
    ControllerMoverState& state = moverStates_[m];
    if (!state.Coupled) continue;
    // A coupled mover takes its force from the master's slot instead of its own control stages,
    // with the sign applied: 40 with sign -1 becomes -40. Uncoupled masters have been through the
    // output stage by now. If bit 0x2 of Status2 is set or the slot is outside the group, the
    // command the mover's own stages left remains.
    if (!(records_[m].Status2 & 0x2) && state.CoupledMasterSlot < n)
      records_[m].ForceCommand = moverStates_[state.CoupledMasterSlot].CoupledForce *
                                 state.CoupledSign.load(std::memory_order_relaxed);
    // The general record is not blended during a switch, so the shared record of the current index
    // can be used directly.
    output(m, RunGeneral(records_[m].ParameterSetIndex));
  }
  // 13. images out, output rows, mover-1 detection results
  for (uint32_t m = 0; m < n; ++m) {
    MoverControlRecord& record = records_[m];
    ControllerMoverState& state = moverStates_[m];
    // The input image is written back too, so changes a stage made to its copy reach the image.
    if (state.InputImage) *state.InputImage = record.Input;
    if (state.OutputImage) *state.OutputImage = record.Output;
    PublishOutput(m);
    if (record.Mover1DetectionReport) {
      if (record.Mover1DetectionResult == 3)
        ReportMessage(logger_.Get(), ControllerEvent::Mover1ForwardResult, MessageKind::Info, ControllerName(m));
      else if (record.Mover1DetectionResult == 4)
        ReportMessage(logger_.Get(), ControllerEvent::Mover1BackwardResult, MessageKind::Info, ControllerName(m));
      // Reset after the report, so one detection gives at most one message; results other than 3
      // and 4 are dropped silently.
      record.Mover1DetectionReport = 0;
    }
  }
  // 14. events
  ReportMoverEvents();
  return QB_OK;
}

// Copies the values of the finished cycle into the mover's row, which a controller hands out as
// its data area 32. It runs after the output stage so that the set current belongs to the same
// cycle as the errors and targets beside it.
void ControllerGroup::PublishOutput(uint32_t m) {
  const MoverControlRecord& r = records_[m];
  ControllerOutputRow& row = outputRows_[m];
  row.FilteredPosition = r.FilteredPosition;
  row.FilteredVelocity = r.FilteredVelocity;
  row.EncoderPosition = r.EncoderPosition;
  row.PositionError = r.PositionError.load(std::memory_order_relaxed);
  row.VelocityError = r.VelocityError;
  row.TargetPosition = r.TargetPosition;
  row.TargetVelocity = r.TargetVelocity;
  row.TargetAcceleration = r.TargetAcceleration;
  row.TargetJerk = r.TargetJerk;
  row.SetCurrent = r.Output.SetCurrent;
  row.CoupledForce = moverStates_[m].CoupledForce;
  row.ControlWord = r.ControlWord;
  row.StatusWord = r.StatusWord;
}

// Asks the cycle to set stages up again instead of touching their state from another context. Bits
// are added with an or, so several requests before the next cycle are all kept. The release order
// pairs with the acquire load in RunCycle: publish the record first, then make the request.
void ControllerGroup::RequestStageSetup(uint32_t m, uint8_t what) {
  if (m < moverCount_ && moverStates_) moverStates_[m].StageSetupRequest.fetch_or(what, std::memory_order_release);
}

// Selects movers by their requested index, the same one RunStageSetups reads, and not by the index
// in use. A mover still blending towards another set is therefore included if it has asked for
// this one.
void ControllerGroup::RequestStageSetupOfIndex(uint32_t index, uint8_t what) {
  for (uint32_t m = 0; m < moverCount_ && moverStates_; ++m)
    if (moverStates_[m].RequestedParameterSetIndex.load(std::memory_order_relaxed) == index)
      moverStates_[m].StageSetupRequest.fetch_or(what, std::memory_order_release);
}

void ControllerGroup::RunStageSetups() {
  for (uint32_t m = 0; m < moverCount_; ++m) {
    // Fetching and clearing in one step keeps a request that arrives at the same moment: its bit
    // is either in this value or left for a later cycle.
    const uint8_t what = moverStates_[m].StageSetupRequest.exchange(0, std::memory_order_acq_rel);
    if (!what) continue;
    const uint32_t index = moverStates_[m].RequestedParameterSetIndex.load(std::memory_order_relaxed);
    if (what & StageSetup::Encoder)
      if (const EncoderParameterRecord* e = RunEncoder(index)) SelectIncrementOperation(encoderStates_[m], *e);
    if (what & StageSetup::Position)
      if (const PositionParameterRecord* p = RunPosition(index)) SetupPositionStage(positionStates_[m], *p);
  }
}

// Runs once to measure and once to allocate, so both passes must make the same requests in the
// same order; a new array belongs here, in the check in Configure and in the construction and
// destruction below. Filter arrays hold one entry per mover and filter: 4 movers with 3 filters
// need 12.
void ControllerGroup::TakeWorkingArrays() {
  const uint64_t n = moverCount_;
  records_ = TakePlain<MoverControlRecord>(arena_, n);
  outputRows_ = TakePlain<ControllerOutputRow>(arena_, n);
  moverStates_ = TakePlain<ControllerMoverState>(arena_, n);
  positionStates_ = TakePlain<PositionStageState>(arena_, n);
  velocityStates_ = TakePlain<VelocityStageState>(arena_, n);
  encoderStates_ = TakePlain<EncoderStageState>(arena_, n);
  filterStates_ = TakePlain<DiscreteFilter>(arena_, n * filterCount_);
  feedForwardStates_ = TakePlain<FeedForwardStageState>(arena_, n);
  ownGeneral_ = TakePlain<GeneralParameterRecord>(arena_, n);
  ownPosition_ = TakePlain<PositionParameterRecord>(arena_, n);
  ownVelocity_ = TakePlain<VelocityParameterRecord>(arena_, n);
  ownEncoder_ = TakePlain<EncoderParameterRecord>(arena_, n);
  ownFilter_ = TakePlain<FilterParameterRecord>(arena_, n * filterCount_);
  ownFeedForward_ = TakePlain<FeedForwardParameterRecord>(arena_, n);
}

// The arena delivers raw storage, so the states are built in place here before any cycle reads
// them. The own parameter copies start with the initial records and get real values when a switch
// begins.
void ControllerGroup::ConstructWorkingArrays() {
  const uint64_t n = moverCount_;
  for (uint64_t m = 0; m < n; ++m) {
    ConstructControlRecord(&records_[m]);
    ::new (&outputRows_[m]) ControllerOutputRow{};
    ConstructMoverState(&moverStates_[m]);
    ::new (&positionStates_[m]) PositionStageState();
    ::new (&velocityStates_[m]) VelocityStageState();
    ::new (&encoderStates_[m]) EncoderStageState();
    ::new (&feedForwardStates_[m]) FeedForwardStageState();
    ownGeneral_[m] = InitialGeneralRecord();
    ownPosition_[m] = InitialPositionRecord();
    ownVelocity_[m] = InitialVelocityRecord();
    ownEncoder_[m] = InitialEncoderRecord();
    ownFeedForward_[m] = InitialFeedForwardRecord();
  }
  for (uint64_t i = 0; i < n * filterCount_; ++i) {
    ::new (&filterStates_[i]) DiscreteFilter();
    ownFilter_[i] = InitialFilterRecord();
  }
}

// Relies on moverCount_ and filterCount_ still being the values used for construction. The storage
// itself belongs to the arena; the arrays without a destructor call are only forgotten.
void ControllerGroup::DestroyWorkingArrays() {
  const uint64_t n = moverCount_;
  DestroyPlain(records_, n);
  DestroyPlain(moverStates_, n);
  DestroyPlain(positionStates_, n);
  DestroyPlain(velocityStates_, n);
  DestroyPlain(encoderStates_, n);
  DestroyPlain(filterStates_, n * filterCount_);
  DestroyPlain(feedForwardStates_, n);
  outputRows_ = nullptr;
  ownGeneral_ = nullptr;
  ownPosition_ = nullptr;
  ownVelocity_ = nullptr;
  ownEncoder_ = nullptr;
  ownFilter_ = nullptr;
  ownFeedForward_ = nullptr;
}

void ControllerGroup::TakeArrays() {
  const uint64_t s = parameterSetCount_;
  general_ = TakeArray<GeneralParameterRecord>(arena_, s);
  position_ = TakeArray<PositionParameterRecord>(arena_, s);
  velocity_ = TakeArray<VelocityParameterRecord>(arena_, s);
  encoder_ = TakeArray<EncoderParameterRecord>(arena_, s);
  filter_ = TakeArray<FilterParameterRecord>(arena_, s * filterCount_);
  feedForward_ = TakeArray<FeedForwardParameterRecord>(arena_, s);
}

// The counterpart of the construction in Configure. After a failed Configure the pointers are null
// and the count is 0, so nothing is destroyed.
void ControllerGroup::DestroyArrays() {
  const uint64_t s = parameterSetCount_;
  DestroyArray(general_, s);
  DestroyArray(position_, s);
  DestroyArray(velocity_, s);
  DestroyArray(encoder_, s);
  DestroyArray(filter_, s * filterCount_);
  DestroyArray(feedForward_, s);
}

// Sizes, allocates and constructs everything the cycle works on, for the controllers added so far.
// It can succeed only once, since a committed arena refuses a second call. No filters is an error,
// whereas no parameter sets is accepted and leaves a group whose cycle does nothing.
QbResult ControllerGroup::Configure(uint32_t parameterSetCount, uint8_t filterCount) {
  if (arena_.IsCommitted()) return QB_DEV_INVALIDSTATE;
  if (filterCount == 0) return QB_DEV_INVALIDVALUE;
  parameterSetCount_ = parameterSetCount;
  filterCount_ = filterCount;
  // Fixes the number of slots; from here on AddController refuses newcomers unless the count is 0.
  moverCount_ = static_cast<uint16_t>(controllers_.Size());
  arena_.Init();
  TakeArrays();  // sizing pass
  TakeWorkingArrays();
  bool taken = arena_.Commit();
  if (taken) {
    TakeArrays();
    TakeWorkingArrays();
    // Pointers are tested only where the count is not 0, because an empty group or a group without
    // sets needs no storage for those arrays.
    taken = (parameterSetCount_ == 0 ||
             (general_ && position_ && velocity_ && encoder_ && filter_ && feedForward_)) &&
            (moverCount_ == 0 || (records_ && outputRows_ && moverStates_ && positionStates_ && velocityStates_ &&
                                  encoderStates_ && filterStates_ && feedForwardStates_ && ownGeneral_ &&
                                  ownPosition_ && ownVelocity_ && ownEncoder_ && ownFilter_ && ownFeedForward_));
  }
  if (!taken) {
    // Nothing has been constructed at this point, so the pointers are dropped without running
    // destructors, which would work on raw storage.
    records_ = nullptr;
    outputRows_ = nullptr;
    moverStates_ = nullptr;
    positionStates_ = nullptr;
    velocityStates_ = nullptr;
    encoderStates_ = nullptr;
    filterStates_ = nullptr;
    feedForwardStates_ = nullptr;
    ownGeneral_ = nullptr;
    ownPosition_ = nullptr;
    ownVelocity_ = nullptr;
    ownEncoder_ = nullptr;
    ownFilter_ = nullptr;
    ownFeedForward_ = nullptr;
    // With the count back at 0 the cycle and the destructors find no movers, and AddController
    // accepts controllers again.
    moverCount_ = 0;
    // A commit without a block leaves nothing the cycle could read.
    general_ = nullptr;
    position_ = nullptr;
    velocity_ = nullptr;
    encoder_ = nullptr;
    filter_ = nullptr;
    feedForward_ = nullptr;
    parameterSetCount_ = 0;
    arena_.Free();
    return QB_DEV_NOMEMORY;
  }
  const uint64_t s = parameterSetCount_;
  // The initial records make each parameter set readable from the first cycle on, before a
  // container has published its values.
  ConstructArray(general_, s, InitialGeneralRecord());
  ConstructArray(position_, s, InitialPositionRecord());
  ConstructArray(velocity_, s, InitialVelocityRecord());
  ConstructArray(encoder_, s, InitialEncoderRecord());
  ConstructArray(filter_, s * filterCount_, InitialFilterRecord());
  ConstructArray(feedForward_, s, InitialFeedForwardRecord());
  ConstructWorkingArrays();
  // Event 16: n, the task's name (at most 255 characters), the first task
  // value and the cycle time in µs.
  char taskName[256] = {};
  // The buffer starts zeroed and its last byte is set again afterwards, so the name is terminated
  // even if it fills the buffer. Without a task component the message carries an empty name.
  if (taskComponent_.Interface()) taskComponent_->GetObjectName(taskName, sizeof taskName);
  taskName[255] = '\0';
  ReportMessage(logger_.Get(), ControllerEvent::GroupConfigured, MessageKind::Info,
                static_cast<uint32_t>(moverCount_), static_cast<const char*>(taskName),
                static_cast<uint32_t>(taskInfo_.valueA), taskInfo_.cycleTimeUs);
  return QB_OK;
}

// Called once at the start of a cycle, before any stage reads a parameter, so the stages of one
// cycle work with the same records even if new ones are published meanwhile.
void ControllerGroup::TakeRecords() {
  const uint64_t s = parameterSetCount_;
  TakeAll(general_, s);
  TakeAll(position_, s);
  TakeAll(velocity_, s);
  TakeAll(encoder_, s);
  TakeAll(filter_, s * filterCount_);
  TakeAll(feedForward_, s);
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
