// The stand-in's motion axis: the runtime object that is a controller's (or
// a software drive's) parent and sends it setpoints, the NC side of a line.
//
// It answers ILinkedAxis, so that a child learns its axis number (bits 4-15
// of the axis's object id); IObjectAttach, through which it records who
// attached and detached; and IAdiImage with its two telegram areas, area 2
// (the 16-byte command telegram) and area 3 (the 32-byte status telegram),
// which a drive maps at SAFEOP->OP. Its drive side takes a drive's (or a
// controller's) IDriveExchange and, on its own cyclic call of a task (sort
// value 15, before the drive's own call), writes the next step of a scripted
// setpoint list and reads the actual values back.
//
// Without a script the drive side runs a profile instead: it waits until the
// drive reports its mover placed (the status read back leaves "not ready to
// switch on"), walks the enable sequence one state per cycle by the status
// it reads back (0x06, 0x07, 0x0F), then, from the actual position, drives
// the configured moves one after another and again from the first, each a
// trapezoid (or triangle) of velocity with a dwell at its end, through the
// short set values (0x5100201) and actual values (0x5100202). Time stamps
// are the task's, in ns; the profile's time is the task's clock, so a run on
// a virtual clock gives the same set values every time.
//
// Two ways to have one:
// - A test makes it (in OP, registered by the test), sets its state, its
//   refusals and its script, and calls BindDrive / Start / Stop itself. The
//   reference count is kept for the test and never frees it.
// - An object creator makes it by class (kClassId, "MotionAxis" in a host
//   configuration): it starts in INIT and walks the states; INIT->PREOP
//   takes the init list and registers it at the object server, SAFEOP->OP
//   binds the drive and starts the drive side when a task is configured,
//   OP->SAFEOP stops it, PREOP->INIT leaves the server. Its last reference
//   frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbMotion.h"
#include "qb/QbTasks.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class ObjectServer;

class MotionAxis final : public RuntimeObjectBase, public ILinkedAxis {
 public:
  // The class an object creator makes axes of.
  static constexpr QbGuid kClassId = QbMakeGuid("{5D0C3A71-84E2-4B6F-9A13-C7E0F25B8D46}");
  static constexpr const char* kClassName = "QbStandin!qbstandin::MotionAxis";
  // Registers the class at the server (as a runtime class: it is made like
  // a module's class, and a host configuration names it like one).
  static void RegisterClass(ObjectServer& server);

  // Parameters (in an init list or written later; task, drive and script
  // are refused with 0x98110712 while the drive side runs).
  static constexpr uint32_t kPidTask = 0x03002060u;          // u32 task object id of the drive side; 0: none
  static constexpr uint32_t kPidDrive = 0x0F0A0001u;         // u32 object id of the drive; 0: the attached child
  static constexpr uint32_t kPidScript = 0x0F0A0002u;        // steps of 40 bytes (ScriptRecord)
  static constexpr uint32_t kPidWrites = 0x0F0A0010u;        // u32, read only: cycles written and read back
  static constexpr uint32_t kPidFailedCalls = 0x0F0A0011u;   // u32, read only: cycles the drive refused
  static constexpr uint32_t kPidActualPosition = 0x0F0A0012u;  // f64, read only: the last actual position
  static constexpr uint32_t kPidBoundDrive = 0x0F0A0013u;    // u32, read only: the drive bound (0: none)
  static constexpr uint32_t kPidProfile = 0x0F0A0003u;       // moves of 32 bytes (MoveRecord), outside OP
  static constexpr uint32_t kPidProfilePhase = 0x0F0A0014u;  // u32, read only: ProfilePhase
  static constexpr uint32_t kPidMovesDone = 0x0F0A0015u;     // u32, read only: moves ended (dwell included)
  static constexpr uint32_t kPidSetPosition = 0x0F0A0016u;   // f64, read only: the last set position written

  static constexpr uint32_t kCommandTelegramSize = 16;  // area 2
  static constexpr uint32_t kStatusTelegramSize = 32;   // area 3

  // An axis a test makes and registers: in OP, every state change accepted.
  MotionAxis(uint32_t objectId, const char* name);
  MotionAxis(const MotionAxis&) = delete;
  MotionAxis& operator=(const MotionAxis&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, {00000012}, ILinkedAxis, IObjectAttach and IAdiImage.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;

  // IComponentObject: id, name and parent may be set before INIT->PREOP.
  QbResult GetClassId(QbGuid* out) override;
  QbResult GetObjectName(char* buffer, uint32_t size) override;
  QbResult SetObjectId(uint32_t id) override;
  QbResult SetObjectName(const char* name) override;
  QbResult SetObjState(uint32_t target, IObjectServer* server, const void* initList) override;
  QbResult GetObjState(uint32_t* out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetParentId(uint32_t* out) override { return Put(out, parentId_); }
  QbResult SetParentId(uint32_t id) override;

  uint32_t AxisNumber() const { return (ObjectId() >> 4) & 0xFFF; }
  uint32_t ObjectId() const;

  // --- what a test sets -----------------------------------------------------------
  // The state the axis answers from now on (no transition runs).
  void SetState(uint32_t state) { state_.store(state, std::memory_order_release); }
  // A failing result answers every state read (0: the state is answered).
  void RefuseStateRead(QbResult result) { stateReadRefusal_ = result; }
  // A failing result answers every state change (0: changes run).
  void RefuseStateChange(QbResult result) { stateChangeRefusal_ = result; }
  // A failing result answers every pointer request for the area (0: served).
  void RefuseArea(uint32_t area, QbResult result);
  // State changes asked of it (by the test, a drive or a creator).
  std::vector<uint32_t> StateRequests() const;

  // --- the telegram areas ---------------------------------------------------------
  // The bytes of area 2 and 3 (the NC's view of the telegrams).
  uint8_t* CommandTelegram() { return command_; }
  const uint8_t* StatusTelegram() const { return status_; }
  // Pointers handed out and not given back.
  int ImagePointersHeld() const { return handedOut_.load(std::memory_order_acquire); }

  struct AttachEvent {
    bool attach;               // false: detach
    IBaseInterface* source;    // the attaching object (none for a detach)
  };
  std::vector<AttachEvent> AttachEvents() const;
  // Objects attached and not detached since.
  size_t Attached() const;

  // --- drive side ----------------------------------------------------------------
  struct ScriptStep {
    bool extended;  // the extended records (0x5100206 / 0x5100207), else the basic ones
    uint16_t controlWord;
    double position, velocity, acceleration, moduloLength;
  };
  // A step as parameter kPidScript carries it, little-endian.
  struct ScriptRecord {
    uint32_t flags;  // bit 0: extended
    uint16_t controlWord;
    uint16_t unused;
    double position, velocity, acceleration, moduloLength;
  };
  static_assert(sizeof(ScriptRecord) == 40);
  // The steps, one per cycle; the last one repeats. Set before Start.
  void SetScript(std::vector<ScriptStep> steps) { script_ = std::move(steps); }
  // --- profile (the drive side without a script) ---------------------------------
  // One move: a distance (mm, negative backwards) at a velocity (mm/s) with
  // an acceleration and deceleration (mm/s²), then a rest (s).
  struct Move {
    double distance, velocity, acceleration, dwell;
  };
  static_assert(sizeof(Move) == 32);
  static constexpr uint32_t kMaxMoves = 1000;
  // 500 mm forward at 1000 mm/s with 5000 mm/s², then 0.3 s at rest.
  static constexpr Move kDefaultMove{500.0, 1000.0, 5000.0, 0.3};
  enum ProfilePhase : uint32_t { kWaitForMover = 0, kEnabling = 1, kMoving = 2 };
  // The moves, driven in turn and again from the first; refused (and nothing
  // changed) when a value is not finite, a velocity or acceleration is not
  // above 0, a dwell is below 0 or there are none or more than kMaxMoves.
  QbResult SetProfile(const std::vector<Move>& moves);
  const std::vector<Move>& Profile() const { return profile_; }
  uint32_t Phase() const { return phase_.load(std::memory_order_acquire); }
  uint64_t MovesDone() const { return movesDone_.load(std::memory_order_acquire); }
  double LastSetPosition() const { return lastSet_.load(std::memory_order_acquire); }
  // Where a move of the profile stands `t` seconds after its start: offset
  // from its start position, velocity and acceleration; past its end, at its
  // end (the dwell).
  struct MovePoint {
    double offset, velocity, acceleration;
  };
  static MovePoint PointOf(const Move& move, double t);
  // The move's driving time without its dwell.
  static double DurationOf(const Move& move);

  // Takes the drive's IDriveExchange (as an axis does entering OP).
  QbResult BindDrive(IObjectServer& server, uint32_t driveId);
  // Its cyclic call at `task`, sort value 15; Stop removes it and gives the
  // drive back.
  QbResult Start(ICyclicCaller& task);
  void Stop();

  uint64_t Writes() const { return writes_.load(std::memory_order_acquire); }
  uint64_t FailedCalls() const { return failed_.load(std::memory_order_acquire); }
  // The first failing result of the drive (0 while none failed).
  QbResult FirstFailure() const { return firstFailure_.load(std::memory_order_acquire); }
  double LastActualPosition() const { return lastActual_.load(std::memory_order_acquire); }
  // The status word of the last actual values read back.
  uint32_t LastActualStatus() const { return lastStatus_.load(std::memory_order_acquire); }

  RefCount refs;

 private:
  struct MadeByClass {};
  explicit MotionAxis(MadeByClass);

  class CyclicCall final : public ICyclic {
   public:
    explicit CyclicCall(MotionAxis& axis) : axis_(axis) {}
    uint32_t AddRef() override { return axis_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return axis_.QueryInterface(iid, out); }
    uint32_t Release() override { return axis_.Release(); }
    QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override;

   private:
    MotionAxis& axis_;
  };
  void Step(ITaskCycleInfo* task);
  void ProfileStep(int64_t ticks, uint32_t time);

  class Attachment final : public IObjectAttach {
   public:
    explicit Attachment(MotionAxis& axis) : axis_(axis) {}
    uint32_t AddRef() override { return axis_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return axis_.QueryInterface(iid, out); }
    uint32_t Release() override { return axis_.Release(); }
    QbResult Attach(IBaseInterface* source) override;
    QbResult Detach() override;

   private:
    MotionAxis& axis_;
  };

  class Images final : public IAdiImage {
   public:
    explicit Images(MotionAxis& axis) : axis_(axis) {}
    uint32_t AddRef() override { return axis_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return axis_.QueryInterface(iid, out); }
    uint32_t Release() override { return axis_.Release(); }
    QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) override;
    QbResult ReleaseImagePtr(void* pointer) override;
    QbResult GetImageSize(uint32_t area, uint32_t* size) override;

   private:
    MotionAxis& axis_;
  };

  // The transitions of an axis made by class, one state step each.
  QbResult StepUp(uint32_t from, IObjectServer* server, const void* initList);
  void StepDown(uint32_t from, IObjectServer* server);
  QbResult ApplyInitList(const void* initList);
  QbResult EnterOp(IObjectServer* server);
  // The drive to bind: the configured one, else the last child attached.
  uint32_t DriveToBind() const;

  const bool madeByClass_;
  uint32_t objectId_ = 0;
  uint32_t parentId_ = 0;
  std::string name_;
  std::atomic<uint32_t> state_;
  QbResult stateReadRefusal_ = QB_OK;
  QbResult stateChangeRefusal_ = QB_OK;
  std::map<uint32_t, QbResult> areaRefusals_;
  bool registered_ = false;  // at the object server, by INIT->PREOP

  Attachment attachment_{*this};
  Images images_{*this};
  CyclicCall cyclic_{*this};
  alignas(8) uint8_t command_[kCommandTelegramSize] = {};
  alignas(8) uint8_t status_[kStatusTelegramSize] = {};
  std::atomic<int> handedOut_{0};

  uint32_t taskId_ = 0;
  uint32_t driveId_ = 0;
  uint32_t boundDriveId_ = 0;
  IDriveExchange* drive_ = nullptr;
  ICyclicCaller* caller_ = nullptr;
  uint64_t cookie_ = 0;
  std::vector<ScriptStep> script_;
  size_t next_ = 0;  // the axis's task only
  std::vector<Move> profile_{kDefaultMove};
  // The profile's state, the axis's task only (phase_ also read outside).
  std::atomic<uint32_t> phase_{kWaitForMover};
  std::atomic<uint64_t> movesDone_{0};
  std::atomic<double> lastSet_{0.0};
  uint32_t lastReadStatus_ = 0;
  bool haveStatus_ = false;
  size_t move_ = 0;
  int64_t moveStartTicks_ = 0;
  double moveStart_ = 0.0;
  std::atomic<uint64_t> writes_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<QbResult> firstFailure_{QB_OK};
  std::atomic<double> lastActual_{0.0};
  std::atomic<uint32_t> lastStatus_{0};
  mutable std::mutex mutex_;
  std::vector<AttachEvent> events_;
  std::vector<uint32_t> stateRequests_;
};

}  // namespace qbstandin
