#include "movercontrol/ControllerGroup.h"

#include <cstring>
#include <new>

#include "framework/util/RuntimeException.h"
#include "movercontrol/ControlLoops.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/SetpointIntake.h"
#include "track/Mover.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

template <typename R>
PublishedRecord<R>* TakeArray(Arena& arena, uint64_t count) {
  return static_cast<PublishedRecord<R>*>(arena.Allocate(sizeof(PublishedRecord<R>) * count,
                                                          alignof(PublishedRecord<R>)));
}

template <typename R>
void ConstructArray(PublishedRecord<R>* array, uint64_t count, const R& initial) {
  for (uint64_t i = 0; i < count; ++i) ::new (static_cast<void*>(array + i)) PublishedRecord<R>(initial);
}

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

void ControllerGroup::Init(IObjectServer* server) {
  server_ = server;
  if (!manager_) manager_ = ControllerManager::GetInstance(false);
  if (manager_ && !logger_) logger_ = manager_->GetEventLogger(server);
}

QbResult ControllerGroup::BindTask() {
  void* found = nullptr;
  QbResult r = server_ ? server_->GetObjectInterface(key_, IID_IComponentObject, &found) : QB_E_POINTER;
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
  cycleTimeNs_ = static_cast<uint64_t>(taskInfo_.cycleTimeUs) * 1000;
  bindResult_ = r;
  return r;
}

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

QbResult ControllerGroup::AddCallback(ICyclic* cyclic) {
  if (!cyclicCaller_.Interface()) return QbFailed(bindResult_) ? bindResult_ : QB_E_POINTER;
  if (callbackAdded_) return QB_OK;
  const QbResult r = cyclicCaller_->AddModule(cyclic, this, kCallbackSortValue, &cookie_);
  if (QbSucceeded(r)) callbackAdded_ = true;
  return r;
}

QbResult ControllerGroup::RemoveCallback() {
  if (!cyclicCaller_.Interface() || !callbackAdded_) return QB_OK;
  callbackAdded_ = false;
  return cyclicCaller_->RemoveModule(cookie_);
}

void ControllerGroup::Release() {
  RemoveCallback();
  cyclicCaller_.Reset();
  taskObject_.Reset();
  taskComponent_.Reset();
  logger_.Release();
  server_ = nullptr;
  if (manager_) {
    ControllerManager* manager = manager_;
    manager_ = nullptr;
    manager->Release();
  }
}

QbResult ControllerGroup::TakeSetpoint(uint32_t m, uint64_t taskTime_ns) {
  MoverControlRecord* record = Record(m);
  ControllerMoverState* state = MoverState(m);
  if (!record || !state) return QB_DEV_INVALIDSTATE;
  const GeneralParameterRecord* general = RunGeneral(record->ParameterSetIndex);
  if (!general) return QB_DEV_INVALIDSTATE;
  IntakeMoverValues mover{0.0, 0.0};
  if (state->Mover) {
    mover.RatedForce = state->Mover->GetDriveLinkValueB();
    mover.MaximumForce = state->Mover->GetDriveLinkValueA();
  }
  return MoverControllerCore::TakeSetpoint(*state, taskTime_ns, *record, *general, mover);
}

QbResult ControllerGroup::Cycle() {
  // The requests first: a request seen here was made after its record was
  // published, so the take below has that record.
  uint8_t pending = 0;
  for (uint32_t m = 0; m < moverCount_; ++m)
    pending |= moverStates_[m].StageSetupRequest.load(std::memory_order_acquire);
  TakeRecords();
  if (pending) RunStageSetups();
  return QB_OK;
}

void ControllerGroup::RequestStageSetup(uint32_t m, uint8_t what) {
  if (m < moverCount_ && moverStates_) moverStates_[m].StageSetupRequest.fetch_or(what, std::memory_order_release);
}

void ControllerGroup::RequestStageSetupOfIndex(uint32_t index, uint8_t what) {
  for (uint32_t m = 0; m < moverCount_ && moverStates_; ++m)
    if (moverStates_[m].RequestedParameterSetIndex.load(std::memory_order_relaxed) == index)
      moverStates_[m].StageSetupRequest.fetch_or(what, std::memory_order_release);
}

void ControllerGroup::RunStageSetups() {
  for (uint32_t m = 0; m < moverCount_; ++m) {
    const uint8_t what = moverStates_[m].StageSetupRequest.exchange(0, std::memory_order_acq_rel);
    if (!what) continue;
    const uint32_t index = moverStates_[m].RequestedParameterSetIndex.load(std::memory_order_relaxed);
    if (what & StageSetup::Encoder)
      if (const EncoderParameterRecord* e = RunEncoder(index)) SelectIncrementOperation(encoderStates_[m], *e);
    if (what & StageSetup::Position)
      if (const PositionParameterRecord* p = RunPosition(index)) SetupPositionStage(positionStates_[m], *p);
  }
}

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

void ControllerGroup::DestroyArrays() {
  const uint64_t s = parameterSetCount_;
  DestroyArray(general_, s);
  DestroyArray(position_, s);
  DestroyArray(velocity_, s);
  DestroyArray(encoder_, s);
  DestroyArray(filter_, s * filterCount_);
  DestroyArray(feedForward_, s);
}

QbResult ControllerGroup::Configure(uint32_t parameterSetCount, uint8_t filterCount) {
  if (arena_.IsCommitted()) return QB_DEV_INVALIDSTATE;
  if (filterCount == 0) return QB_DEV_INVALIDVALUE;
  parameterSetCount_ = parameterSetCount;
  filterCount_ = filterCount;
  moverCount_ = static_cast<uint16_t>(controllers_.Size());
  arena_.Init();
  TakeArrays();  // sizing pass
  TakeWorkingArrays();
  bool taken = arena_.Commit();
  if (taken) {
    TakeArrays();
    TakeWorkingArrays();
    taken = (parameterSetCount_ == 0 ||
             (general_ && position_ && velocity_ && encoder_ && filter_ && feedForward_)) &&
            (moverCount_ == 0 || (records_ && outputRows_ && moverStates_ && positionStates_ && velocityStates_ &&
                                  encoderStates_ && filterStates_ && feedForwardStates_ && ownGeneral_ &&
                                  ownPosition_ && ownVelocity_ && ownEncoder_ && ownFilter_ && ownFeedForward_));
  }
  if (!taken) {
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
  if (taskComponent_.Interface()) taskComponent_->GetObjectName(taskName, sizeof taskName);
  taskName[255] = '\0';
  ReportMessage(logger_.Get(), ControllerEvent::GroupConfigured, MessageKind::Info,
                static_cast<uint32_t>(moverCount_), static_cast<const char*>(taskName),
                static_cast<uint32_t>(taskInfo_.valueA), taskInfo_.cycleTimeUs);
  return QB_OK;
}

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
