// A mover as the mover list sees it: an object id and an actual position.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/TrackModelInterfaces.h"

namespace moverlisttest {

class FixtureMover final : public QbIoKyr::MoverInterface {
 public:
  FixtureMover(uint32_t id, double position) : id_(id), position_(position) {}

  uint32_t GetTaskObjectId() override { return 0; }
  uint32_t GetDetectedId() override { return 0; }
  void BindRow(QbIoKyr::MoverHandle*) override {}
  uint32_t GetObjectId() override { return id_; }
  double GetActPosition() override { return position_.load(std::memory_order_relaxed); }
  QbIoKyr::MoverPositionState* GetPositionState() override { return nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  QbIoKyr::OnaTarget* GetOnaTarget() override { return nullptr; }

  void MoveTo(double position) { position_.store(position, std::memory_order_relaxed); }

 private:
  uint32_t id_;
  std::atomic<double> position_;
};

}  // namespace moverlisttest
