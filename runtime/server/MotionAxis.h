// The stand-in's motion axis: the runtime object that is a controller's (or
// a software drive's) parent and sends it setpoints. It answers ILinkedAxis,
// so that a child learns its axis number (bits 4-15 of the axis's object
// id), and IObjectAttach, through which it records who attached and
// detached. Its drive side takes a drive's IDriveExchange and, on its own
// cyclic call of a task (sort value 15), writes the next step of a scripted
// setpoint list and reads the actual values back. Registered at the object
// server by whoever makes it; its reference count is kept for tests and
// never frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbMotion.h"
#include "qb/QbTasks.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class MotionAxis final : public RuntimeObjectBase, public ILinkedAxis {
 public:
  MotionAxis(uint32_t objectId, const char* name);
  MotionAxis(const MotionAxis&) = delete;
  MotionAxis& operator=(const MotionAxis&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, {00000012}, ILinkedAxis and IObjectAttach.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  uint32_t AxisNumber() const { return (ObjectId() >> 4) & 0xFFF; }
  uint32_t ObjectId() const;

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
  // The steps, one per cycle; the last one repeats. Set before Start.
  void SetScript(std::vector<ScriptStep> steps) { script_ = std::move(steps); }
  // Takes the drive's IDriveExchange (as an axis does entering OP).
  QbResult BindDrive(IObjectServer& server, uint32_t driveId);
  // Its cyclic call at `task`, sort value 15; Stop removes it and gives the
  // drive back.
  QbResult Start(ICyclicCaller& task);
  void Stop();

  uint64_t Writes() const { return writes_.load(std::memory_order_acquire); }
  uint64_t FailedCalls() const { return failed_.load(std::memory_order_acquire); }
  double LastActualPosition() const { return lastActual_.load(std::memory_order_acquire); }

  RefCount refs;

 private:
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

  std::string name_;
  Attachment attachment_{*this};
  CyclicCall cyclic_{*this};
  IDriveExchange* drive_ = nullptr;
  ICyclicCaller* caller_ = nullptr;
  uint64_t cookie_ = 0;
  std::vector<ScriptStep> script_;
  size_t next_ = 0;  // the axis's task only
  std::atomic<uint64_t> writes_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<double> lastActual_{0.0};
  mutable std::mutex mutex_;
  std::vector<AttachEvent> events_;
};

}  // namespace qbstandin
