/*
 * Simulates the body of one mover in a task's cycle: the set current read from the mover's images
 * becomes a position written back there. SetObjState walks the object between INIT and OP one
 * state at a time; entering OP fetches both image pointers and only then adds the cyclic call, and
 * leaving OP takes the call off first. In OP each call runs Step, which follows the mover while
 * its status is not a driven one and integrates the force otherwise. Configuration sits in plain
 * fields, locked while the call is registered; results reach GetObjPara through atomics.
 */
#include "server/MoverMass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "server/InitList.h"
#include "server/ObjectServer.h"

namespace qbstandin {

namespace {

constexpr uint32_t kInputArea = 1, kInputSize = 104;
constexpr uint32_t kOutputArea = 2, kOutputSize = 96;
constexpr size_t kActTrackPosition = 64, kStatus = 96;  // input image
constexpr size_t kSetPosition = 0, kSetCurrent = 24;    // output image
constexpr uint32_t kSortValue = 25;
constexpr double kPi = 3.141592653589793;

// The size test comes before the pointer test, so a caller may pass size 0 and no buffer to learn
// the length: for a double it gets QB_DEV_SIZE with size set to 8.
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

double LoadF64(const uint8_t* p) {
  double v = 0.0;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

void MoverMass::RegisterClass(ObjectServer& server) {
  server.RegisterServiceClass(
      kClassId,
      [](const QbGuid& iid, void** out) {
        MoverMass* mass = new MoverMass();
        // This temporary reference keeps the object alive during the query; when the query fails,
        // the Release below drops it and so frees the object.
        mass->AddRef();
        const QbResult r = mass->QueryInterface(iid, out);
        mass->Release();
        return r;
      },
      kClassName);
}

MoverMass::~MoverMass() { LeaveOp(); }

uint32_t MoverMass::Release() {
  const uint32_t left = refs.Drop();
  if (left == 0) delete this;
  return left;
}

QbResult MoverMass::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer(static_cast<IComponentObject*>(this), out);
  return QB_DEV_NOIFACE;
}

QbResult MoverMass::GetObjectName(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::strncpy(buffer, name_.c_str(), size - 1);
  buffer[size - 1] = '\0';
  return QB_OK;
}

QbResult MoverMass::SetObjectId(uint32_t id) {
  if (state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  objectId_ = id;
  SetIdentity(id, "");
  return QB_OK;
}

QbResult MoverMass::SetObjectName(const char* name) {
  if (state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name ? name : "";
  return QB_OK;
}

QbResult MoverMass::SetParentId(uint32_t id) {
  if (state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  parentId_ = id;
  return QB_OK;
}

QbResult MoverMass::SetObjState(uint32_t target, IObjectServer* server, const void* initList) {
  if (target != QB_STATE_INIT && target != QB_STATE_PREOP && target != QB_STATE_SAFEOP && target != QB_STATE_OP)
    return QB_DEV_INVALIDSTATE;
  // Takes one state step per pass until the target is reached, so INIT to OP runs through PREOP
  // and SAFEOP. A failing step returns with the last state reached still in place, for instance
  // SAFEOP when EnterOp fails.
  for (;;) {
    const uint32_t now = state_.load(std::memory_order_acquire);
    if (now == target) return QB_OK;
    if (now == QB_STATE_INIT) {
      const QbResult r = ApplyInitList(initList);
      if (QbFailed(r)) return r;
      // Without an object id or a server the step still succeeds, but unregistered; registered_
      // remembers which case it was for the way down.
      if (objectId_ != 0 && server) {
        const QbResult added = server->AddObject(objectId_, static_cast<IComponentObject*>(this));
        if (QbFailed(added)) return added;
        registered_ = true;
      }
      state_.store(QB_STATE_PREOP, std::memory_order_release);
    } else if (now == QB_STATE_PREOP && target > now) {
      state_.store(QB_STATE_SAFEOP, std::memory_order_release);
    } else if (now == QB_STATE_SAFEOP && target > now) {
      const QbResult r = EnterOp(server);
      if (QbFailed(r)) return r;
      state_.store(QB_STATE_OP, std::memory_order_release);
    } else if (now == QB_STATE_OP) {
      LeaveOp();
      state_.store(QB_STATE_SAFEOP, std::memory_order_release);
    } else if (now == QB_STATE_SAFEOP) {
      state_.store(QB_STATE_PREOP, std::memory_order_release);
    } else {
      if (registered_ && server) server->RemoveObject(objectId_);
      registered_ = false;
      state_.store(QB_STATE_INIT, std::memory_order_release);
    }
  }
}

QbResult MoverMass::ApplyInitList(const void* initList) { return ApplyInitParameterList(*this, initList); }

QbResult MoverMass::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidTask: return ReadValue(taskId_, size, data);
    case kPidMover: return ReadValue(moverId_, size, data);
    case kPidMass: return ReadValue(mass_, size, data);
    case kPidForceConstant: return ReadValue(forceConstant_, size, data);
    case kPidFriction: return ReadValue(friction_, size, data);
    case kPidResonance: return ReadValue(resonanceHz_, size, data);
    case kPidPosition: return ReadValue(position_.load(std::memory_order_acquire), size, data);
    case kPidVelocity: return ReadValue(velocity_.load(std::memory_order_acquire), size, data);
    case kPidMaxForce: return ReadValue(maxForce_.load(std::memory_order_acquire), size, data);
    case kPidCycles: return ReadValue(cycles_.load(std::memory_order_acquire), size, data);
    default: return QB_DEV_UNKNOWNPARA;
  }
}

QbResult MoverMass::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // Null data with size 0 passes here and is then refused by the size checks, so memcpy below
  // never gets a null source.
  if (!data && size) return QB_E_POINTER;
  switch (pid) {
    case kPidTask:
    case kPidMover: {
      if (size != 4) return QB_DEV_SIZE;
      // caller_ is set exactly while the cyclic call is registered. Step reads the configuration
      // without a lock, so it must not change during that time.
      if (caller_) return QB_DEV_INVALIDSTATE;
      std::memcpy(pid == kPidTask ? &taskId_ : &moverId_, data, 4);
      return QB_OK;
    }
    case kPidMass:
    case kPidForceConstant:
    case kPidFriction:
    case kPidResonance: {
      if (size != 8) return QB_DEV_SIZE;
      if (caller_) return QB_DEV_INVALIDSTATE;
      double v = 0.0;
      std::memcpy(&v, data, 8);
      const bool positive = pid == kPidMass || pid == kPidForceConstant;
      // Mass must not be 0 because Step divides by it; friction and resonance may be 0, which
      // switches them off.
      if (!std::isfinite(v) || v < 0.0 || (positive && v == 0.0)) return QB_DEV_INVALIDVALUE;
      (pid == kPidMass ? mass_ : pid == kPidForceConstant ? forceConstant_ : pid == kPidFriction ? friction_
                                                                                                  : resonanceHz_) = v;
      return QB_OK;
    }
    case kPidPosition:
    case kPidVelocity:
    case kPidMaxForce:
    case kPidCycles: return QB_DEV_ACCESS;
    default: return QB_DEV_UNKNOWNPARA;
  }
}

// Mover, task, mass and force constant must be configured.
QbResult MoverMass::EnterOp(IObjectServer* server) {
  if (!server) return QB_E_POINTER;
  if (taskId_ == 0 || moverId_ == 0 || mass_ <= 0.0 || forceConstant_ <= 0.0) return QB_DEV_INVALIDCONFIG;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(moverId_, IID_IAdiImage, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  images_ = static_cast<IAdiImage*>(found);
  void* in = nullptr;
  void* out = nullptr;
  // Both images are fetched before the task is touched, since Step dereferences input_ and output_
  // unchecked.
  r = images_->GetImagePtr(kInputSize, 0, kInputArea, &in);
  if (QbSucceeded(r)) {
    input_ = static_cast<uint8_t*>(in);
    r = images_->GetImagePtr(kOutputSize, 0, kOutputArea, &out);
    if (QbSucceeded(r)) output_ = static_cast<uint8_t*>(out);
  }
  if (QbSucceeded(r) && (!input_ || !output_)) r = QB_E_POINTER;
  if (QbSucceeded(r)) {
    found = nullptr;
    r = server->GetObjectInterface(taskId_, IID_ICyclicCaller, &found);
    if (QbSucceeded(r) && !found) r = QB_E_POINTER;
    if (QbSucceeded(r)) {
      ICyclicCaller* task = static_cast<ICyclicCaller*>(found);
      // Set before AddModule, because the call may run as soon as it is added; the first driven
      // cycle then starts from the mover's actual position.
      resting_ = true;
      r = task->AddModule(&cyclic_, nullptr, kSortValue, &cookie_);
      if (QbSucceeded(r)) caller_ = task;  // tasks live as long as their runtime
      task->Release();
    }
  }
  // Undoes whatever was taken so far; LeaveOp checks each pointer, so it copes with any partial
  // entry and with being called again by the destructor.
  if (QbFailed(r)) LeaveOp();
  return r;
}

void MoverMass::LeaveOp() {
  // The call goes first, while the image pointers that Step uses are still valid.
  if (caller_) caller_->RemoveModule(cookie_);
  caller_ = nullptr;
  if (images_) {
    if (input_) images_->ReleaseImagePtr(input_);
    if (output_) images_->ReleaseImagePtr(output_);
    images_->Release();
  }
  images_ = nullptr;
  input_ = output_ = nullptr;
}

void MoverMass::Step(double dt) {
  uint16_t status = 0;
  std::memcpy(&status, input_ + kStatus, 2);
  // Masks out the bits that do not tell the drive state: 0x0637 gives 0x27. In the CiA 402 coding
  // 0x23 is switched on and 0x27 operation enabled.
  const uint16_t state = status & 0x6F;
  if (state != 0x23 && state != 0x27) {
    // Not driven: the mass rests where the unit placed the mover.
    resting_ = true;
  } else {
    if (resting_) {
      // On the change from rest both halves start at the mover's position with no speed, so the
      // spring is unstretched and the position does not jump.
      x_ = x2_ = LoadF64(input_ + kActTrackPosition);
      v_ = v2_ = 0.0;
      resting_ = false;
    }
    const double drive = LoadF64(output_ + kSetCurrent) * forceConstant_;
    // tanh gives friction the sign of the motion without a step at zero: with 10 N configured it
    // is about 7.6 N at 1 mm/s and nothing at standstill.
    const double force = drive - friction_ * std::tanh(v_);
    // The peak is of the drive force before friction. Only Step writes it, so a separate load and
    // store are enough.
    if (std::fabs(drive) > maxForce_.load(std::memory_order_relaxed))
      maxForce_.store(std::fabs(drive), std::memory_order_relaxed);
    if (resonanceHz_ > 0.0) {
      MoveTwoMasses(force, dt);
    } else {
      const double a = force / mass_ * 1000.0;  // mm/s²
      // Position comes first because it needs the velocity from the start of the cycle. With 20 N
      // on 4 kg, a is 5000 mm/s²; 1 ms from rest adds 0.0025 mm and then 5 mm/s.
      x_ += v_ * dt + 0.5 * a * dt * dt;
      v_ += a * dt;
    }
    cycles_.fetch_add(1, std::memory_order_relaxed);
  }
  // At rest the actual position is written back as the set position, so the output image keeps
  // following the mover until the drive takes over.
  if (resting_) x_ = LoadF64(input_ + kActTrackPosition);
  std::memcpy(output_ + kSetPosition, &x_, 8);
  position_.store(x_, std::memory_order_release);
  velocity_.store(resting_ ? 0.0 : v_, std::memory_order_release);
}

// Two halves of the mass on a spring (damping ratio 0.05), the force on the
// carriage; twenty semi-implicit steps per cycle, in m and m/s.
void MoverMass::MoveTwoMasses(double force, double dt) {
  const double half = mass_ / 2, w = 2.0 * kPi * resonanceHz_;
  // Two equal halves have a reduced mass of half / 2, which puts the resonance at the configured
  // frequency. For 4 kg and 50 Hz, w is about 314, k about 98,700 N/m and c about 31.4 Ns/m.
  const double k = w * w * half / 2, c = 2.0 * 0.05 * w * half / 2;  // on the reduced mass
  double x1 = x_ * 1e-3, v1 = v_ * 1e-3, x2 = x2_ * 1e-3, v2 = v2_ * 1e-3;
  const double h = dt / 20;
  for (int i = 0; i < 20; ++i) {
    // Computed once per substep from the old values and applied with opposite signs, so the spring
    // adds no net momentum. The velocities are then updated before the positions that use them,
    // which is what makes the step semi-implicit; swapping them would lose its stability.
    const double spring = k * (x2 - x1) + c * (v2 - v1);
    v1 += (force + spring) / half * h;
    v2 += -spring / half * h;
    x1 += v1 * h;
    x2 += v2 * h;
  }
  x_ = x1 * 1e3, v_ = v1 * 1e3, x2_ = x2 * 1e3, v2_ = v2 * 1e3;
}

}  // namespace qbstandin
