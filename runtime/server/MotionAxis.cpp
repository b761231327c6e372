#include "server/MotionAxis.h"

#include <cstring>

namespace qbstandin {

MotionAxis::MotionAxis(uint32_t objectId, const char* name) : name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

uint32_t MotionAxis::ObjectId() const {
  uint32_t id = 0;
  const_cast<MotionAxis*>(this)->GetObjectId(&id);
  return id;
}

QbResult MotionAxis::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ILinkedAxis) return Answer(static_cast<ILinkedAxis*>(this), out);
  if (iid == IID_IObjectAttach) return Answer(&attachment_, out);
  return QB_DEV_NOIFACE;
}

QbResult MotionAxis::Attachment::Attach(IBaseInterface* source) {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  axis_.events_.push_back({true, source});
  return QB_OK;
}

QbResult MotionAxis::Attachment::Detach() {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  axis_.events_.push_back({false, nullptr});
  return QB_OK;
}

QbResult MotionAxis::BindDrive(IObjectServer& server, uint32_t driveId) {
  void* found = nullptr;
  const QbResult r = server.GetObjectInterface(driveId, IID_IDriveExchange, &found);
  if (QbFailed(r)) return r;
  if (drive_) drive_->Release();
  drive_ = static_cast<IDriveExchange*>(found);
  return QB_OK;
}

QbResult MotionAxis::Start(ICyclicCaller& task) {
  if (caller_) return QB_DEV_BUSY;
  const QbResult r = task.AddModule(&cyclic_, nullptr, 15, &cookie_);
  if (QbSucceeded(r)) caller_ = &task;
  return r;
}

void MotionAxis::Stop() {
  if (caller_) caller_->RemoveModule(cookie_);
  caller_ = nullptr;
  if (drive_) drive_->Release();
  drive_ = nullptr;
}

QbResult MotionAxis::CyclicCall::CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) {
  axis_.Step(task);
  return QB_OK;
}

// Ids of the drive exchange records.
namespace {
constexpr uint32_t kIdDriveSetpoint = 0x5100201;
constexpr uint32_t kIdDriveActualValues = 0x5100202;
constexpr uint32_t kIdExtendedSetpoint = 0x5100206;
constexpr uint32_t kIdExtendedActualValues = 0x5100207;
}  // namespace

void MotionAxis::Step(ITaskCycleInfo* task) {
  if (!drive_ || script_.empty()) return;
  int64_t ticks = 0;
  if (task) task->GetTimeStamp(&ticks);
  // 100-ns ticks to the low 32 bits of nanoseconds.
  const uint32_t time = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 100);
  const ScriptStep& step = script_[next_ < script_.size() ? next_ : script_.size() - 1];
  ++next_;
  // The records by their byte layouts: control word, position, velocity,
  // acceleration (and the modulo length of the extended form).
  uint8_t setpoint[64] = {};
  uint8_t actual[48] = {};
  QbResult r;
  if (step.extended) {
    std::memcpy(setpoint + 16, &step.controlWord, 2);
    std::memcpy(setpoint + 24, &step.position, 8);
    std::memcpy(setpoint + 32, &step.velocity, 8);
    std::memcpy(setpoint + 40, &step.acceleration, 8);
    std::memcpy(setpoint + 56, &step.moduloLength, 8);
    r = drive_->WriteData(time, kIdExtendedSetpoint, setpoint, this, 4);
    if (QbSucceeded(r)) r = drive_->ReadData(time, kIdExtendedActualValues, actual, this, 5);
  } else {
    std::memcpy(setpoint + 8, &step.controlWord, 2);
    std::memcpy(setpoint + 16, &step.position, 8);
    std::memcpy(setpoint + 24, &step.velocity, 8);
    std::memcpy(setpoint + 32, &step.acceleration, 8);
    r = drive_->WriteData(time, kIdDriveSetpoint, setpoint, this, 0);
    if (QbSucceeded(r)) r = drive_->ReadData(time, kIdDriveActualValues, actual, this, 1);
  }
  if (QbFailed(r)) {
    failed_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  double position = 0.0;
  std::memcpy(&position, actual + 16, 8);
  lastActual_.store(position, std::memory_order_release);
  writes_.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<MotionAxis::AttachEvent> MotionAxis::AttachEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t MotionAxis::Attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const AttachEvent& e : events_) {
    if (e.attach) ++n;
    else if (n) --n;
  }
  return n;
}

}  // namespace qbstandin
