/*
 * Simulates a motion axis as a component object that can run against a drive from a cyclic task. A
 * state request walks the object one state at a time; on the way into OP it looks up the
 * configured task, binds the drive and adds its cyclic call, and on the way down from OP it undoes
 * this. In each cycle with a bound drive it writes one setpoint and, if that succeeds, reads the
 * actual values back, taking the setpoint from a fixed script or, when the script is empty, from a
 * motion profile that first enables the drive. Configuration is refused while the cyclic call is
 * installed, because the cycle reads it without a lock; results reach other threads through
 * atomics, and mutex_ guards the recorded requests and attachments.
 */
#include "server/MotionAxis.h"

#include <cmath>
#include <cstring>

#include "server/InitList.h"
#include "server/ObjectServer.h"

namespace qbstandin {

namespace {

// Ids of the drive exchange records.
constexpr uint32_t kIdDriveSetpoint = 0x5100201;
constexpr uint32_t kIdDriveActualValues = 0x5100202;
constexpr uint32_t kIdExtendedSetpoint = 0x5100206;
constexpr uint32_t kIdExtendedActualValues = 0x5100207;

// Bounds what one script write can make SetObjPara allocate.
constexpr uint32_t kMaxScriptSteps = 100000;

// The size is checked before the pointer, so a caller may pass size 0 and a null buffer to learn
// the size needed. On success size becomes the number of bytes written.
template <typename T>
QbResult ReadValue(const T& value, uint32_t& size, void*& data) {
  if (size < sizeof(T)) {
    size = sizeof(T);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, &value, sizeof(T));
  size = sizeof(T);
  return QB_OK;
}

}  // namespace

void MotionAxis::RegisterClass(ObjectServer& server) {
  server.RegisterServiceClass(
      kClassId,
      [](const QbGuid& iid, void** out) {
        // The reference taken here keeps the axis alive while QueryInterface runs, whether or not
        // the interface is granted. Release then gives up this reference.
        MotionAxis* axis = new MotionAxis(MadeByClass{});
        axis->AddRef();
        const QbResult r = axis->QueryInterface(iid, out);
        axis->Release();
        return r;
      },
      kClassName);
}

// An axis made this way starts in OP without passing through StepUp, so it is neither registered
// nor bound to a drive here. Release never deletes it; its owner decides how long it lives.
MotionAxis::MotionAxis(uint32_t objectId, const char* name)
    : madeByClass_(false), objectId_(objectId), name_(name ? name : ""), state_(QB_STATE_OP) {
  SetIdentity(objectId, name_.c_str());
}

MotionAxis::MotionAxis(MadeByClass) : madeByClass_(true), state_(QB_STATE_INIT) { SetIdentity(0, ""); }

// Only an axis made by the class deletes itself at zero. Stop comes first because the task would
// otherwise go on calling a deleted object through cyclic_.
uint32_t MotionAxis::Release() {
  const uint32_t left = refs.Drop();
  if (left == 0 && madeByClass_) {
    Stop();
    delete this;
  }
  return left;
}

uint32_t MotionAxis::ObjectId() const { return objectId_; }

QbResult MotionAxis::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ILinkedAxis) return Answer(static_cast<ILinkedAxis*>(this), out);
  // The attachment and image interfaces are members of the axis, so these pointers are valid only
  // as long as the axis itself.
  if (iid == IID_IObjectAttach) return Answer(&attachment_, out);
  if (iid == IID_IAdiImage) return Answer(&images_, out);
  return QB_DEV_NOIFACE;
}

// --- IComponentObject -------------------------------------------------------------

QbResult MotionAxis::GetClassId(QbGuid* out) { return Put(out, madeByClass_ ? kClassId : QbGuid{}); }

QbResult MotionAxis::GetObjectName(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // A name that is too long is cut to fit: "Axis1" into a buffer of 4 gives "Axi" and the
  // terminator. strncpy writes no terminator in that case, hence the next line.
  std::strncpy(buffer, name_.c_str(), size - 1);
  buffer[size - 1] = '\0';
  return QB_OK;
}

// The id can change only in INIT. Leaving INIT registers the object under objectId_ and returning
// there removes it by the same id, so the two must not differ in between.
QbResult MotionAxis::SetObjectId(uint32_t id) {
  if (!madeByClass_ || state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  objectId_ = id;
  SetIdentity(id, "");
  return QB_OK;
}

QbResult MotionAxis::SetObjectName(const char* name) {
  if (!madeByClass_ || state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name ? name : "";
  return QB_OK;
}

QbResult MotionAxis::SetParentId(uint32_t id) {
  if (!madeByClass_ || state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  parentId_ = id;
  return QB_OK;
}

// The state is written even when a refusal is set, so the caller gets both the value and the
// failing result.
QbResult MotionAxis::GetObjState(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = state_.load(std::memory_order_acquire);
  return stateReadRefusal_;
}

QbResult MotionAxis::SetObjState(uint32_t target, IObjectServer* server, const void* initList) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the checks, so refused and invalid requests are in the list too.
    stateRequests_.push_back(target);
  }
  if (QbFailed(stateChangeRefusal_)) return stateChangeRefusal_;
  if (target != QB_STATE_INIT && target != QB_STATE_PREOP && target != QB_STATE_SAFEOP && target != QB_STATE_OP)
    return QB_DEV_INVALIDSTATE;
  if (!madeByClass_) {
    // A test's axis takes the state it is asked for; the test binds it.
    state_.store(target, std::memory_order_release);
    return QB_OK;
  }
  // Moves one state per pass until the target is reached: INIT to OP goes through PREOP and
  // SAFEOP. The comparison relies on the state constants rising in that order. If a step up fails,
  // the axis stays in the last state it reached; nothing is rolled back.
  for (;;) {
    const uint32_t now = state_.load(std::memory_order_acquire);
    if (now == target) return QB_OK;
    if (now < target) {
      const QbResult r = StepUp(now, server, initList);
      if (QbFailed(r)) return r;
    } else {
      StepDown(now, server);
    }
  }
}

QbResult MotionAxis::StepUp(uint32_t from, IObjectServer* server, const void* initList) {
  switch (from) {
    case QB_STATE_INIT: {
      // The parameters go in before the object is registered, so a refused list leaves it
      // unregistered and in INIT. Entries applied before the refusal keep their effect.
      QbResult r = ApplyInitList(initList);
      if (QbFailed(r)) return r;
      // Without an id or a server the axis still reaches PREOP, just unregistered. registered_
      // remembers which case it was, so that StepDown removes only what was added.
      if (objectId_ != 0 && server) {
        r = server->AddObject(objectId_, static_cast<IComponentObject*>(this));
        if (QbFailed(r)) return r;
        registered_ = true;
      }
      state_.store(QB_STATE_PREOP, std::memory_order_release);
      return QB_OK;
    }
    case QB_STATE_PREOP:
      state_.store(QB_STATE_SAFEOP, std::memory_order_release);
      return QB_OK;
    case QB_STATE_SAFEOP: {
      // The cyclic call is installed before OP is published, so a reader that sees OP finds the
      // drive side already set up.
      const QbResult r = EnterOp(server);
      if (QbFailed(r)) return r;
      state_.store(QB_STATE_OP, std::memory_order_release);
      return QB_OK;
    }
    default:
      return QB_DEV_INVALIDSTATE;
  }
}

void MotionAxis::StepDown(uint32_t from, IObjectServer* server) {
  switch (from) {
    case QB_STATE_OP:
      // The cyclic call is removed and the drive released before the lower state becomes visible.
      Stop();
      state_.store(QB_STATE_SAFEOP, std::memory_order_release);
      return;
    case QB_STATE_SAFEOP:
      state_.store(QB_STATE_PREOP, std::memory_order_release);
      return;
    default:
      if (registered_ && server) server->RemoveObject(objectId_);
      registered_ = false;
      state_.store(QB_STATE_INIT, std::memory_order_release);
      return;
  }
}

QbResult MotionAxis::ApplyInitList(const void* initList) { return ApplyInitParameterList(*this, initList); }

// A configured drive id wins. Otherwise the attach events are replayed as a stack and the top
// object is asked for its id: attach A, attach B, detach leaves A. Returns 0 when nothing is
// attached or the object has no component interface, which EnterOp answers with QB_DEV_NOTBOUND.
uint32_t MotionAxis::DriveToBind() const {
  if (driveId_) return driveId_;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IBaseInterface*> attached;
  for (const AttachEvent& e : events_) {
    if (e.attach) attached.push_back(e.source);
    else if (!attached.empty()) attached.pop_back();
  }
  if (attached.empty() || !attached.back()) return 0;
  void* found = nullptr;
  if (QbFailed(attached.back()->QueryInterface(IID_IComponentObject, &found)) || !found) return 0;
  IComponentObject* child = static_cast<IComponentObject*>(found);
  uint32_t id = 0;
  child->GetObjectId(&id);
  child->Release();
  return id;
}

// Finds the task, binds the drive, then starts the cyclic call, in this order, because a cycle may
// arrive as soon as the call is added and needs drive_ set.
QbResult MotionAxis::EnterOp(IObjectServer* server) {
  if (taskId_ == 0) return QB_OK;  // no drive side configured
  if (!server) return QB_E_POINTER;
  const uint32_t driveId = DriveToBind();
  if (driveId == 0) return QB_DEV_NOTBOUND;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(taskId_, IID_ICyclicCaller, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  ICyclicCaller* task = static_cast<ICyclicCaller*>(found);
  r = BindDrive(*server, driveId);
  if (QbSucceeded(r)) r = Start(*task);
  task->Release();
  // If Start fails the drive is already bound; Stop releases it again.
  if (QbFailed(r)) Stop();
  return r;
}

QbResult MotionAxis::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidTask: return ReadValue(taskId_, size, data);
    case kPidDrive: return ReadValue(driveId_, size, data);
    // The counters are reported as 32-bit values, so a larger count loses its upper bits.
    case kPidWrites: return ReadValue(uint32_t(Writes()), size, data);
    case kPidFailedCalls: return ReadValue(uint32_t(FailedCalls()), size, data);
    case kPidActualPosition: return ReadValue(LastActualPosition(), size, data);
    case kPidBoundDrive: return ReadValue(boundDriveId_, size, data);
    case kPidProfilePhase: return ReadValue(Phase(), size, data);
    case kPidMovesDone: return ReadValue(uint32_t(MovesDone()), size, data);
    case kPidSetPosition: return ReadValue(LastSetPosition(), size, data);
    case kPidProfile: {
      const uint32_t need = uint32_t(profile_.size() * sizeof(Move));
      if (size < need) {
        size = need;
        return QB_DEV_SIZE;
      }
      if (!data) return QB_E_POINTER;
      std::memcpy(data, profile_.data(), need);
      size = need;
      return QB_OK;
    }
    case kPidScript: {
      // An empty script needs 0 bytes and succeeds even with a null buffer. When the buffer is too
      // small, size returns the bytes needed and nothing is copied.
      const uint32_t need = uint32_t(script_.size() * sizeof(ScriptRecord));
      if (size < need) {
        size = need;
        return QB_DEV_SIZE;
      }
      if (!data && need) return QB_E_POINTER;
      uint8_t* to = static_cast<uint8_t*>(data);
      for (const ScriptStep& s : script_) {
        const ScriptRecord record{s.extended ? 1u : 0u, s.controlWord, 0, s.position, s.velocity, s.acceleration,
                                  s.moduloLength};
        std::memcpy(to, &record, sizeof record);
        to += sizeof record;
      }
      size = need;
      return QB_OK;
    }
    default: return QB_DEV_UNKNOWNPARA;
  }
}

QbResult MotionAxis::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (!data && size) return QB_E_POINTER;
  // A non-null caller_ means the cyclic call is installed. Task, drive, script and profile are
  // then fixed, since Step reads them without locking.
  const bool running = caller_ != nullptr;
  switch (pid) {
    case kPidTask:
    case kPidDrive: {
      if (size != 4) return QB_DEV_SIZE;
      if (running) return QB_DEV_INVALIDSTATE;
      std::memcpy(pid == kPidTask ? &taskId_ : &driveId_, data, 4);
      return QB_OK;
    }
    case kPidScript: {
      // The data must be a whole number of records. Size 0 is accepted and clears the script,
      // which makes Step follow the profile.
      if (size % sizeof(ScriptRecord) != 0) return QB_DEV_SIZE;
      if (size / sizeof(ScriptRecord) > kMaxScriptSteps) return QB_DEV_SIZE;
      if (running) return QB_DEV_INVALIDSTATE;
      // Steps are collected in a local vector, so a record with an undefined flag bit leaves the
      // old script untouched.
      std::vector<ScriptStep> steps;
      steps.reserve(size / sizeof(ScriptRecord));
      const uint8_t* from = static_cast<const uint8_t*>(data);
      for (uint32_t at = 0; at < size; at += sizeof(ScriptRecord)) {
        ScriptRecord r{};
        std::memcpy(&r, from + at, sizeof r);
        if ((r.flags & ~1u) != 0) return QB_DEV_INVALIDVALUE;
        steps.push_back({(r.flags & 1u) != 0, r.controlWord, r.position, r.velocity, r.acceleration, r.moduloLength});
      }
      script_ = std::move(steps);
      next_ = 0;
      return QB_OK;
    }
    case kPidProfile: {
      // Unlike the script, a profile may not be empty: ProfileStep indexes it and advances modulo
      // its size.
      if (size == 0 || size % sizeof(Move) != 0) return QB_DEV_SIZE;
      if (size / sizeof(Move) > kMaxMoves) return QB_DEV_SIZE;
      if (running) return QB_DEV_INVALIDSTATE;
      std::vector<Move> moves(size / sizeof(Move));
      std::memcpy(moves.data(), data, size);
      return SetProfile(moves);
    }
    // These ids can be read but not written, so they answer QB_DEV_ACCESS rather than
    // QB_DEV_UNKNOWNPARA.
    case kPidWrites:
    case kPidFailedCalls:
    case kPidActualPosition:
    case kPidBoundDrive:
    case kPidProfilePhase:
    case kPidMovesDone:
    case kPidSetPosition:
      return QB_DEV_ACCESS;
    default:
      return QB_DEV_UNKNOWNPARA;
  }
}

// --- test settings ------------------------------------------------------------------

void MotionAxis::RefuseArea(uint32_t area, QbResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A succeeding result lifts an earlier refusal of the area.
  if (QbFailed(result)) areaRefusals_[area] = result;
  else areaRefusals_.erase(area);
}

std::vector<uint32_t> MotionAxis::StateRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stateRequests_;
}

// --- IObjectAttach ---------------------------------------------------------------

QbResult MotionAxis::Attachment::Attach(IBaseInterface* source) {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  axis_.events_.push_back({true, source});
  return QB_OK;
}

QbResult MotionAxis::Attachment::Detach() {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  // Recorded even when nothing is attached; Attached and DriveToBind ignore such a surplus detach
  // when they replay the list.
  axis_.events_.push_back({false, nullptr});
  return QB_OK;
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

// --- IAdiImage: the telegram areas ---------------------------------------------------

QbResult MotionAxis::Images::GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> lock(axis_.mutex_);
    // A scripted refusal comes before the area and size checks, so it also applies to requests
    // that would fail anyway.
    auto refused = axis_.areaRefusals_.find(area);
    if (refused != axis_.areaRefusals_.end()) return refused->second;
  }
  uint8_t* bytes = nullptr;
  uint32_t areaSize = 0;
  if (area == 2) {
    bytes = axis_.command_;
    areaSize = kCommandTelegramSize;
  } else if (area == 3) {
    bytes = axis_.status_;
    areaSize = kStatusTelegramSize;
  } else {
    return QB_DEV_NODATAAREA;
  }
  // The sum is formed in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits and
  // pass. A range ending exactly at the end of the area is allowed.
  if (size == 0 || uint64_t(offset) + size > areaSize) return QB_DEV_SIZE;
  *out = bytes + offset;
  axis_.handedOut_.fetch_add(1, std::memory_order_acq_rel);
  return QB_OK;
}

QbResult MotionAxis::Images::ReleaseImagePtr(void* pointer) {
  const uint8_t* p = static_cast<const uint8_t*>(pointer);
  // A pointer anywhere inside one of the two areas is accepted, since GetImagePtr hands out
  // pointers at an offset. A foreign pointer leaves the count as it was.
  const bool inCommand = p >= axis_.command_ && p < axis_.command_ + kCommandTelegramSize;
  const bool inStatus = p >= axis_.status_ && p < axis_.status_ + kStatusTelegramSize;
  if (!inCommand && !inStatus) return QB_E_POINTER;
  axis_.handedOut_.fetch_sub(1, std::memory_order_acq_rel);
  return QB_OK;
}

QbResult MotionAxis::Images::GetImageSize(uint32_t area, uint32_t* size) {
  if (!size) return QB_E_POINTER;
  if (area == 2) return Put(size, kCommandTelegramSize);
  if (area == 3) return Put(size, kStatusTelegramSize);
  return QB_DEV_NODATAAREA;
}

// --- drive side ---------------------------------------------------------------------

QbResult MotionAxis::BindDrive(IObjectServer& server, uint32_t driveId) {
  // Step uses drive_ without a lock, so it must not be replaced while the cyclic call is
  // installed.
  if (caller_) return QB_DEV_BUSY;
  void* found = nullptr;
  const QbResult r = server.GetObjectInterface(driveId, IID_IDriveExchange, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  // The old drive is released only once the new one has been found, so a failed bind keeps the
  // earlier binding.
  if (drive_) drive_->Release();
  drive_ = static_cast<IDriveExchange*>(found);
  boundDriveId_ = driveId;
  return QB_OK;
}

QbResult MotionAxis::SetProfile(const std::vector<Move>& moves) {
  if (moves.empty() || moves.size() > kMaxMoves) return QB_DEV_SIZE;
  if (caller_) return QB_DEV_INVALIDSTATE;
  // One bad move refuses the whole list and keeps the old profile. Velocity and acceleration must
  // be above zero because DurationOf and PointOf divide by them; a negative distance is a move
  // backwards.
  for (const Move& m : moves) {
    if (!std::isfinite(m.distance) || !std::isfinite(m.velocity) || !std::isfinite(m.acceleration) ||
        !std::isfinite(m.dwell))
      return QB_DEV_INVALIDVALUE;
    if (m.velocity <= 0.0 || m.acceleration <= 0.0 || m.dwell < 0.0) return QB_DEV_INVALIDVALUE;
    // A move and its rest end within 10^5 s (a day and more).
    if (DurationOf(m) + m.dwell > 1e5) return QB_DEV_INVALIDVALUE;
  }
  profile_ = moves;
  return QB_OK;
}

double MotionAxis::DurationOf(const Move& move) {
  const double d = std::fabs(move.distance), v = move.velocity, a = move.acceleration;
  if (d == 0.0) return 0.0;
  // Speeding up to v and braking again takes a distance of v * v / a. With v = 2 and a = 1 that is
  // 4: a distance of 1 never reaches v and takes 2 s, while a distance of 10 has 6 left at full
  // speed and takes 2 + 5 = 7 s.
  if (v * v / a >= d) return 2.0 * std::sqrt(d / a);  // a triangle: the peak stays below v
  return v / a + d / v;
}

// Gives offset, velocity and acceleration t seconds into a move, worked out for a positive
// distance and then given its sign. For d = 10, v = 2, a = 1: at t = 1 the offset is 0.5, at t = 3
// it is 4 with velocity 2, at t = 6 it is 9.5 with velocity 1.
MotionAxis::MovePoint MotionAxis::PointOf(const Move& move, double t) {
  const double d = std::fabs(move.distance), a = move.acceleration;
  const double sign = move.distance < 0.0 ? -1.0 : 1.0;
  if (d == 0.0 || t <= 0.0) return {0.0, 0.0, 0.0};
  const double peak = move.velocity * move.velocity / a >= d ? std::sqrt(a * d) : move.velocity;
  const double ramp = peak / a;                        // time to the peak and from it to rest
  const double cruise = (d - peak * peak / a) / peak;  // at the peak
  const double total = 2.0 * ramp + cruise;
  // Past the end the point stays at the full distance with no velocity; this covers the dwell.
  if (t >= total) return {sign * d, 0.0, 0.0};
  if (t < ramp) return {sign * 0.5 * a * t * t, sign * a * t, sign * a};
  if (t < ramp + cruise) return {sign * (0.5 * a * ramp * ramp + peak * (t - ramp)), sign * peak, 0.0};
  // Braking is computed backwards from the end, so the offset runs into d itself without adding up
  // the earlier sections.
  const double left = total - t;
  return {sign * (d - 0.5 * a * left * left), sign * a * left, -sign * a};
}

QbResult MotionAxis::Start(ICyclicCaller& task) {
  if (caller_) return QB_DEV_BUSY;
  // The run state is reset before AddModule, since the task may call Step as soon as the module is
  // added. Clearing haveStatus_ keeps a status from an earlier run out of the first decision.
  next_ = 0;
  phase_.store(kWaitForMover, std::memory_order_release);
  haveStatus_ = false;
  lastReadStatus_ = 0;
  move_ = 0;
  const QbResult r = task.AddModule(&cyclic_, nullptr, 15, &cookie_);
  if (QbSucceeded(r)) caller_ = &task;  // tasks live as long as their runtime
  return r;
}

void MotionAxis::Stop() {
  // The cyclic call must go before the drive is released, because Step calls through drive_. A
  // second Stop does nothing. The configured task and drive ids stay, so the axis can enter OP
  // again.
  if (caller_) caller_->RemoveModule(cookie_);
  caller_ = nullptr;
  if (drive_) drive_->Release();
  drive_ = nullptr;
  boundDriveId_ = 0;
}

QbResult MotionAxis::CyclicCall::CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) {
  // A failed exchange does not reach the task; Step only counts it and keeps the first result.
  axis_.Step(task);
  return QB_OK;
}

void MotionAxis::Step(ITaskCycleInfo* task) {
  if (!drive_) return;
  // Stays 0 without a task. The full value times the profile, while the drive gets nanoseconds
  // that wrap about every 4.29 s: 50000000 ticks are 5000000000 ns, sent as 705032704.
  int64_t ticks = 0;
  if (task) task->GetTimeStamp(&ticks);
  // 100-ns ticks to the low 32 bits of nanoseconds.
  const uint32_t time = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 100);
  if (script_.empty()) {
    ProfileStep(ticks, time);
    return;
  }
  // After the last step the script holds that step: with three steps, cycles 1 to 4 use indexes 0,
  // 1, 2, 2. A cycle whose exchange fails still uses up its step.
  const ScriptStep& step = script_[next_ < script_.size() ? next_ : script_.size() - 1];
  ++next_;
  // The records by their byte layouts: control word, position, velocity,
  // acceleration (and the modulo length of the extended form).
  uint8_t setpoint[64] = {};
  // Zeroed because the status is copied out below even when the write failed and nothing was read.
  uint8_t actual[48] = {};
  QbResult r;
  uint32_t status = 0;
  // In the extended record the control word and the three set values sit 8 bytes later than in the
  // short one, and the status is read at 12 instead of 8.
  if (step.extended) {
    const uint32_t controlWord = step.controlWord;
    std::memcpy(setpoint + 16, &controlWord, 4);
    std::memcpy(setpoint + 24, &step.position, 8);
    std::memcpy(setpoint + 32, &step.velocity, 8);
    std::memcpy(setpoint + 40, &step.acceleration, 8);
    std::memcpy(setpoint + 56, &step.moduloLength, 8);
    r = drive_->WriteData(time, kIdExtendedSetpoint, setpoint, this, 4);
    if (QbSucceeded(r)) r = drive_->ReadData(time, kIdExtendedActualValues, actual, this, 5);
    std::memcpy(&status, actual + 12, 4);
  } else {
    const uint32_t controlWord = step.controlWord;
    std::memcpy(setpoint + 8, &controlWord, 4);
    std::memcpy(setpoint + 16, &step.position, 8);
    std::memcpy(setpoint + 24, &step.velocity, 8);
    std::memcpy(setpoint + 32, &step.acceleration, 8);
    r = drive_->WriteData(time, kIdDriveSetpoint, setpoint, this, 0);
    if (QbSucceeded(r)) r = drive_->ReadData(time, kIdDriveActualValues, actual, this, 1);
    std::memcpy(&status, actual + 8, 4);
  }
  if (QbFailed(r)) {
    QbResult none = QB_OK;
    // Swaps only while firstFailure_ is still QB_OK, so later failures raise the count but do not
    // replace the first result.
    firstFailure_.compare_exchange_strong(none, r, std::memory_order_acq_rel);
    failed_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  double position = 0.0;
  // The actual position lies at byte 16 in both forms.
  std::memcpy(&position, actual + 16, 8);
  lastActual_.store(position, std::memory_order_release);
  lastStatus_.store(status, std::memory_order_release);
  writes_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The state of a status word: not ready to switch on, switch on disabled,
// ready to switch on, switched on, operation enabled or fault.
enum class DriveStatus { NotReady, Disabled, Ready, SwitchedOn, Enabled, Fault, Other };

// Masks out the bits that do not decide the state, so 0x0237 counts as Enabled (0x27 after the
// 0x6F mask). Bit 5 matters only for Ready, SwitchedOn and Enabled; a quick stop, 0x07, falls
// through to Other.
DriveStatus StatusOf(uint32_t word) {
  if ((word & 0x4F) == 0x00) return DriveStatus::NotReady;
  if ((word & 0x4F) == 0x40) return DriveStatus::Disabled;
  if ((word & 0x6F) == 0x21) return DriveStatus::Ready;
  if ((word & 0x6F) == 0x23) return DriveStatus::SwitchedOn;
  if ((word & 0x6F) == 0x27) return DriveStatus::Enabled;
  if ((word & 0x4F) == 0x08 || (word & 0x4F) == 0x0F) return DriveStatus::Fault;
  return DriveStatus::Other;
}

// The control word that takes a drive one state up from `status`.
uint16_t ControlTowardsEnabled(DriveStatus status) {
  // Only one transition is asked for at a time. From Disabled the words are 0x06, 0x07 and 0x0F,
  // each sent once the drive has reported the state before it; Enabled keeps 0x0F to stay there.
  switch (status) {
    case DriveStatus::Disabled: return 0x06;    // shutdown: to ready to switch on
    case DriveStatus::Ready: return 0x07;       // switch on
    case DriveStatus::SwitchedOn: return 0x0F;  // enable operation
    case DriveStatus::Enabled: return 0x0F;
    case DriveStatus::Fault: return 0x80;       // fault reset
    default: return 0x00;
  }
}

// Time stamps count 100 ns ticks.
constexpr double kTicksPerSecond = 1e7;

}  // namespace

void MotionAxis::ProfileStep(int64_t ticks, uint32_t time) {
  // Decides on the status and position read in the previous cycle. Before the first successful
  // read the drive counts as not ready, so control word 0 is sent.
  const DriveStatus status = haveStatus_ ? StatusOf(lastReadStatus_) : DriveStatus::NotReady;
  const double actual = lastActual_.load(std::memory_order_relaxed);
  uint32_t phase = phase_.load(std::memory_order_relaxed);
  // Until the drive's mover is placed it reports "not ready to switch on".
  if (phase == kWaitForMover && status != DriveStatus::NotReady) phase = kEnabling;
  // A drive that falls back to not ready ends the enabling or moving phase, whichever was running.
  if (phase != kWaitForMover && status == DriveStatus::NotReady) phase = kWaitForMover;
  // Out of operation while moving (a fault, a lost mover): enable again and
  // start the moves anew from where the mover then stands.
  if (phase == kMoving && status != DriveStatus::Enabled) phase = kEnabling;
  // The profile starts at its first move from the position last read, so the first set position
  // equals the actual one and the axis does not jump.
  if (phase == kEnabling && status == DriveStatus::Enabled) {
    phase = kMoving;
    move_ = 0;
    moveStartTicks_ = ticks;
    moveStart_ = actual;
  }

  // Outside the moving phase the set position follows the last actual position, at zero velocity
  // and acceleration.
  double position = actual, velocity = 0.0, acceleration = 0.0;
  uint16_t control = phase == kWaitForMover ? 0x00 : ControlTowardsEnabled(status);
  if (phase == kMoving) {
    // The moves end by the clock; each next one starts where the last one's
    // set position ended, so that nothing drifts.
    for (size_t n = 0; n < profile_.size(); ++n) {
      // Several moves can end in one cycle. With lengths of 1 s and 2 s and 3.5 s elapsed, both
      // are counted and the first stands at 0.5 s again. Adding length, not taking the current
      // ticks, keeps that remainder. The loop makes at most one pass over the profile, so moves of
      // zero length cannot hold it forever.
      const Move& m = profile_[move_];
      const int64_t length = static_cast<int64_t>(std::llround((DurationOf(m) + m.dwell) * kTicksPerSecond));
      if (ticks - moveStartTicks_ < length) break;
      moveStartTicks_ += length;
      moveStart_ += m.distance;
      move_ = (move_ + 1) % profile_.size();
      movesDone_.fetch_add(1, std::memory_order_acq_rel);
    }
    const MovePoint p = PointOf(profile_[move_], double(ticks - moveStartTicks_) / kTicksPerSecond);
    position = moveStart_ + p.offset;
    velocity = p.velocity;
    acceleration = p.acceleration;
  }
  phase_.store(phase, std::memory_order_release);

  // The short set values: control word, position, velocity, acceleration.
  uint8_t setpoint[48] = {};
  uint8_t actualValues[48] = {};
  const uint32_t controlWord = control;
  std::memcpy(setpoint + 8, &controlWord, 4);
  std::memcpy(setpoint + 16, &position, 8);
  std::memcpy(setpoint + 24, &velocity, 8);
  std::memcpy(setpoint + 32, &acceleration, 8);
  QbResult r = drive_->WriteData(time, kIdDriveSetpoint, setpoint, this, 0);
  if (QbSucceeded(r)) r = drive_->ReadData(time, kIdDriveActualValues, actualValues, this, 1);
  // The last status and position stay as they were, so the next cycle decides on them again. The
  // move clock keeps running meanwhile.
  if (QbFailed(r)) {
    QbResult none = QB_OK;
    firstFailure_.compare_exchange_strong(none, r, std::memory_order_acq_rel);
    failed_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  uint32_t read = 0;
  double readPosition = 0.0;
  std::memcpy(&read, actualValues + 8, 4);
  std::memcpy(&readPosition, actualValues + 16, 8);
  // These two feed the status decision of the next cycle.
  lastReadStatus_ = read;
  haveStatus_ = true;
  // Published only after a complete exchange, and only here: scripted steps leave the reported set
  // position alone.
  lastSet_.store(position, std::memory_order_release);
  lastActual_.store(readPosition, std::memory_order_release);
  lastStatus_.store(read, std::memory_order_release);
  writes_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qbstandin
