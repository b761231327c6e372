// What a pulse test of the tuning assistant needs around a drive: a
// feed-forward that passes the telegram current on as the current command,
// and a two-mass mover model whose position answers that current.
#pragma once

#include <cmath>

#include "core/ServolinImages.h"
#include "drive/DriveFakes.h"
#include "qb/QbMotion.h"
#include "qb/QbTasks.h"

namespace drivetest {

// The feed-forward as far as the test needs it: in torque mode the current
// command is the telegram current (no set acceleration), in the other modes
// the telegram current is added.
class PassThroughFeedForward final : public FakeObject {
 public:
  PassThroughFeedForward() : FakeObject(0x05200006, "FeedForward") {}
  void* Answer(const QbGuid& iid) override {
    return iid == IID_IDriveExchange ? static_cast<IDriveExchange*>(&exchange) : nullptr;
  }
  class Exchange final : public FakeFacet<IDriveExchange> {
   public:
    using FakeFacet::FakeFacet;
    QbResult ReadData(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_E_NOTIMPL; }
    QbResult WriteData(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_OK; }
    QbResult Execute(uint32_t, uint32_t id, void* data, void*, uint32_t) override {
      if (id != kExchangeDataBlock) return QB_DEV_INVALIDVALUE;
      DriveDataBlock& b = *static_cast<DriveDataBlock*>(data);
      if (b.OperationMode == 10 || b.OperationMode == 11)
        b.CurrentCommand = b.TelegramCurrent;
      else
        b.CurrentCommand += b.TelegramCurrent;
      return QB_OK;
    }
  } exchange{*this};
};

// Motor mass m1 driven by kf x i, coupled by a spring and damper to a load
// mass m2, viscous friction of m1 to ground. SI inside, positions out in mm.
// Resonance sqrt(k (1/m1 + 1/m2)) / 2 pi.
struct TwoMassMover {
  double m1 = 1.0, m2 = 1.0;  // kg
  double resonanceHz = 250.0;
  double damping = 0.02;      // of the resonance
  double friction = 20.0;     // N s/m of m1
  double kf = 5.0;            // N/A
  double x1 = 0, v1 = 0, x2 = 0, v2 = 0;

  double Stiffness() const {
    const double w = 2 * M_PI * resonanceHz;
    return w * w / (1 / m1 + 1 / m2);
  }
  void Step(double current, double dt) {
    const double k = Stiffness();
    const double mu = m1 * m2 / (m1 + m2);
    const double c = 2 * damping * std::sqrt(k * mu);
    const int n = 50;
    const double h = dt / n;
    for (int i = 0; i < n; ++i) {
      const double spring = k * (x1 - x2) + c * (v1 - v2);
      const double a1 = (kf * current - spring - friction * v1) / m1;
      const double a2 = spring / m2;
      v1 += a1 * h;
      v2 += a2 * h;
      x1 += v1 * h;
      x2 += v2 * h;
    }
  }
  double PositionMm() const { return x1 * 1000.0; }
};


// The model as a cyclic object of the drive's task, behind the drive (sort
// value above 20): it moves the model for a cycle under the current the
// drive put out and writes the position the drive reads in the next cycle.
class CyclicMoverModel final : public ICyclic {
 public:
  CyclicMoverModel(FakeMover& mover, TwoMassMover& model) : mover_(mover), model_(model) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_DEV_NOIFACE; }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    const auto& out = *reinterpret_cast<const ServolinOutput*>(mover_.images.areas[2].data());
    model_.Step(out.SetCurrent, 250e-6);
    reinterpret_cast<ServolinInput*>(mover_.images.areas[1].data())->ActPosition = model_.PositionMm();
    return QB_OK;
  }

 private:
  FakeMover& mover_;
  TwoMassMover& model_;
};

}  // namespace drivetest
