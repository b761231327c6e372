// Test stand-ins for the outside objects that a controller's parameter sets
// bind by object id: an encoder extension and a feed-forward extension. Each
// answers its one interface (and the base ids), counts its references and
// its calls, and gives a scripted answer.
#pragma once

#include <atomic>
#include <cstdint>

#include "qb/QbMotion.h"
#include "server/RefCounted.h"

namespace motiontest {

class FakeEncoderExtension final : public IEncoderExtension {
 public:
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IEncoderExtension) return qbstandin::Answer(this, out);
    return QB_DEV_NOIFACE;
  }
  // Answers `answer`; on success the position is `position_mm`.
  QbResult GetPosition(uint32_t moverObjectId, uint32_t partObjectId, double actualPosition_mm,
                       double* position_mm) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    lastMover = moverObjectId;
    lastPart = partObjectId;
    lastActual = actualPosition_mm;
    if (QbSucceeded(answer) && position_mm) *position_mm = position;
    return answer;
  }

  qbstandin::RefCount refs;
  std::atomic<uint32_t> calls{0};
  uint32_t lastMover = 0;
  uint32_t lastPart = 0;
  double lastActual = 0.0;
  double position = 0.0;
  QbResult answer = QB_OK;
};

class FakeFeedForwardExtension final : public IFeedForwardExtension {
 public:
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IFeedForwardExtension) return qbstandin::Answer(this, out);
    return QB_DEV_NOIFACE;
  }
  // Answers `answer`; when it is not negative the force is `force`.
  QbResult GetForce(uint32_t moverObjectId, double forceCommand_N, uint32_t partObjectId, double encoderPosition_mm,
                    const FeedForwardMotion* motion, const FeedForwardTarget* target, double* force_N) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    lastMover = moverObjectId;
    lastForce = forceCommand_N;
    lastPart = partObjectId;
    lastPosition = encoderPosition_mm;
    if (motion) lastMotion = *motion;
    if (target) lastTarget = *target;
    if (answer >= 0 && force_N) *force_N = force;
    return answer;
  }

  qbstandin::RefCount refs;
  std::atomic<uint32_t> calls{0};
  uint32_t lastMover = 0;
  double lastForce = 0.0;
  uint32_t lastPart = 0;
  double lastPosition = 0.0;
  FeedForwardMotion lastMotion{};
  FeedForwardTarget lastTarget{};
  double force = 0.0;
  QbResult answer = QB_OK;
};

}  // namespace motiontest
