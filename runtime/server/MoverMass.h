// The stand-in's mover mass: the physical response of one mover for a line
// that runs without module I/O (operating modes 1 and 2). There the unit
// carries a mover by the change of its output image's set position, so a
// controller's force alone moves nothing. This object stands for the
// mover's body: on its own cyclic call of the mover's task (sort value 25,
// after the controller group at 20 and before the unit's next input step)
// it moves a mass by the force of the set current (force = set current x
// force constant, less a friction against the motion), optionally a second
// half of the mass on a spring (a resonance), and writes the carriage's
// position as the output image's set position, which the unit's next input
// step turns into the mover's position. While the drive is not enabled the
// mass rests where the mover stands.
//
// It reads and writes the two images of the mover through the mover's
// IAdiImage (area 1 the 104-byte input image, area 2 the 96-byte output
// image) by their fixed byte layouts: input ActTrackPosition at 64 and
// Status at 96, output SetPosition at 0 and SetCurrent at 24.
//
// Made by class (kClassId, "MoverMass" in a host configuration): INIT->PREOP
// takes the init list, SAFEOP->OP takes the images and starts the cyclic
// call, OP->SAFEOP stops it and gives the images back. Put it after its
// mover in a configuration, so that it leaves OP before the mover.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "qb/QbTasks.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class ObjectServer;

class MoverMass final : public RuntimeObjectBase {
 public:
  static constexpr QbGuid kClassId = QbMakeGuid("{C3A85E20-6F1B-4D7A-9B42-E81F0D36A5C9}");
  static constexpr const char* kClassName = "QbStandin!qbstandin::MoverMass";
  static void RegisterClass(ObjectServer& server);

  // Parameters (init list, or written outside OP).
  static constexpr uint32_t kPidTask = 0x03002060u;            // u32 task object id of the mover
  static constexpr uint32_t kPidMover = 0x0F0B0001u;           // u32 object id of the mover
  static constexpr uint32_t kPidMass = 0x0F0B0002u;            // f64 kg, above 0
  static constexpr uint32_t kPidForceConstant = 0x0F0B0003u;   // f64 N/A, above 0
  static constexpr uint32_t kPidFriction = 0x0F0B0004u;        // f64 N, 0 or more (smoothed over ±1 mm/s)
  static constexpr uint32_t kPidResonance = 0x0F0B0005u;       // f64 Hz, 0: one rigid mass
  // Read only.
  static constexpr uint32_t kPidPosition = 0x0F0B0010u;        // f64 mm, the carriage
  static constexpr uint32_t kPidVelocity = 0x0F0B0011u;        // f64 mm/s
  static constexpr uint32_t kPidMaxForce = 0x0F0B0012u;        // f64 N, the largest drive force seen
  static constexpr uint32_t kPidCycles = 0x0F0B0013u;          // u32 cycles moved (drive enabled)

  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;

  QbResult GetClassId(QbGuid* out) override { return Put(out, kClassId); }
  QbResult GetObjectName(char* buffer, uint32_t size) override;
  QbResult SetObjectId(uint32_t id) override;
  QbResult SetObjectName(const char* name) override;
  QbResult SetParentId(uint32_t id) override;
  QbResult GetParentId(uint32_t* out) override { return Put(out, parentId_); }
  QbResult GetObjState(uint32_t* out) override { return Put(out, state_.load(std::memory_order_acquire)); }
  QbResult SetObjState(uint32_t target, IObjectServer* server, const void* initList) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  RefCount refs;

 private:
  MoverMass() { SetIdentity(0, ""); }
  ~MoverMass();

  class CyclicCall final : public ICyclic {
   public:
    explicit CyclicCall(MoverMass& mass) : mass_(mass) {}
    uint32_t AddRef() override { return mass_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return mass_.QueryInterface(iid, out); }
    uint32_t Release() override { return mass_.Release(); }
    QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) override {
      uint32_t ns = 0;
      if (task) task->GetCycleTime(&ns);
      mass_.Step(ns * 1e-9);
      return QB_OK;
    }

   private:
    MoverMass& mass_;
  };

  QbResult ApplyInitList(const void* initList);
  QbResult EnterOp(IObjectServer* server);
  void LeaveOp();
  void Step(double dt);
  void MoveTwoMasses(double force, double dt);

  uint32_t objectId_ = 0;
  uint32_t parentId_ = 0;
  std::string name_;
  std::atomic<uint32_t> state_{QB_STATE_INIT};
  bool registered_ = false;
  mutable std::mutex mutex_;

  uint32_t taskId_ = 0;
  uint32_t moverId_ = 0;
  double mass_ = 0.0, forceConstant_ = 0.0, friction_ = 0.0, resonanceHz_ = 0.0;

  CyclicCall cyclic_{*this};
  ICyclicCaller* caller_ = nullptr;
  uint64_t cookie_ = 0;
  IAdiImage* images_ = nullptr;
  uint8_t* input_ = nullptr;
  uint8_t* output_ = nullptr;

  // The task's only while the call runs; the reads go through atomics.
  bool resting_ = true;
  double x_ = 0.0, v_ = 0.0, x2_ = 0.0, v2_ = 0.0;  // mm, mm/s (2: the load half)
  std::atomic<double> position_{0.0}, velocity_{0.0}, maxForce_{0.0};
  std::atomic<uint32_t> cycles_{0};
};

}  // namespace qbstandin
