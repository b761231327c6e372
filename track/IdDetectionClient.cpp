#include "track/IdDetectionClient.h"

#include "core/ServolinImages.h"
#include "framework/util/RuntimeException.h"
#include "track/Mover.h"
#include "track/MoverIdDetection.h"
#include "track/Status2Word.h"

namespace QbIoKyr {

IdDetectionClient::IdDetectionClient(MoverInterface* mover, MoverIdDetectionInterface* detection)
    : mover_(mover), detection_(detection), own_(Core::MoverBase::FromCoreView(mover)) {}

SharedPtr<MoverCompanion> IdDetectionClient::Create(MoverInterface* mover, MoverIdDetectionInterface* detection) {
  try {
    return MakeShared<IdDetectionClient>(mover, detection);
  } catch (const RuntimeException&) {
    return {};
  }
}

void IdDetectionClient::SetMover(MoverInterface* mover) {
  mover_ = mover;
  own_ = Core::MoverBase::FromCoreView(mover);
}

void IdDetectionClient::ClearAnswer() {
  done_.store(0, std::memory_order_relaxed);
  failed_.store(0, std::memory_order_relaxed);
  noAnswer_.store(0, std::memory_order_relaxed);
  trigger_.store(0, std::memory_order_relaxed);
  retrigger_.store(0, std::memory_order_relaxed);
  plateFound_.store(0, std::memory_order_relaxed);
}

// A run that ended by a time-out or by too many repeats leaves its counters
// and the active byte behind; cleared here they cannot fail the next run's
// first slow answer.
void IdDetectionClient::ClearForRun() {
  ClearAnswer();
  idleCounter_.store(0, std::memory_order_relaxed);
  retryCounter_.store(0, std::memory_order_relaxed);
  active_.store(0, std::memory_order_relaxed);
}

void IdDetectionClient::Finish(bool plateFound) {
  plateFound_.store(plateFound ? 1 : 0, std::memory_order_relaxed);
  active_.store(0, std::memory_order_relaxed);
  retryCounter_.store(0, std::memory_order_relaxed);
  done_.store(1, std::memory_order_release);
}

void IdDetectionClient::ReadAnswer(uint16_t control2, ServolinInput& input) {
  switch (control2) {
    case kIdle:
      if (idleCounter_.fetch_add(1, std::memory_order_relaxed) + 1 > answerTimeout_) {
        ClearStatus2Bits(input, kRequestBit);
        failed_.store(1, std::memory_order_relaxed);
        noAnswer_.store(1, std::memory_order_relaxed);
        done_.store(1, std::memory_order_release);
      }
      return;
    case kMeasuring:
      idleCounter_.store(0, std::memory_order_relaxed);
      return;
    case kRepeat:
      if (retryCounter_.fetch_add(1, std::memory_order_relaxed) + 1 > retryLimit_) {
        failed_.store(1, std::memory_order_relaxed);
        retryCounter_.store(0, std::memory_order_relaxed);
        active_.store(0, std::memory_order_relaxed);
        done_.store(1, std::memory_order_release);
      } else {
        // The request drops for a step and is raised again by the next one.
        ClearStatus2Bits(input, kRequestBit);
        retrigger_.store(1, std::memory_order_relaxed);
        active_.store(0, std::memory_order_relaxed);
      }
      return;
    case kNoSpecialPlate:
      Finish(false);
      return;
    case kSpecialPlate:
      Finish(true);
      return;
    default:
      return;
  }
}

void IdDetectionClient::Step() {
  if (!own_ || !own_->Row()) return;
  ServolinInput& input = *own_->Input();
  if (trigger_.load(std::memory_order_relaxed) || retrigger_.load(std::memory_order_relaxed)) {
    ClearAnswer();
    // The drive's answer time counts from its request.
    idleCounter_.store(0, std::memory_order_relaxed);
    SetStatus2Bits(input, kRequestBit);
  } else if (active_.load(std::memory_order_relaxed)) {
    ReadAnswer(own_->Output()->Control2, input);
  }
  // Resolved on the first step: the client may be made before its
  // detection is complete.
  if (!ownDetection_ && detection_) ownDetection_ = dynamic_cast<MoverIdDetection*>(detection_);
  if (ownDetection_) ownDetection_->RecordSamples(own_);
}

}  // namespace QbIoKyr
