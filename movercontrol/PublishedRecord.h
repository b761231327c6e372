// A parameter record that the configuration context rewrites while a group's
// cycle may be reading it: a triple buffer. The writer fills the copy it
// owns and publishes it by one exchange of indices; the cycle takes the last
// published copy by another exchange when it starts. Neither side waits for
// the other, the cycle never reads a copy while it is written, and every
// take gets the last whole write. The writer's own `Current` copy keeps the
// record as last written, so a fill that leaves fields alone finds them.
#pragma once

#include <atomic>
#include <cstdint>

namespace QbIoKyr::MoverControllerCore {

template <typename R>
class PublishedRecord {
 public:
  explicit PublishedRecord(const R& initial) : current_(initial) {
    for (R& copy : copies_) copy = initial;
  }
  PublishedRecord(const PublishedRecord&) = delete;
  PublishedRecord& operator=(const PublishedRecord&) = delete;

  // --- configuration context -------------------------------------------------------
  const R& Current() const { return current_; }
  void Publish(const R& record) {
    current_ = record;
    copies_[written_] = record;
    // Release: the copy's bytes are visible before its index is.
    written_ = static_cast<uint8_t>(published_.exchange(static_cast<uint8_t>(written_ | kFresh),
                                                        std::memory_order_acq_rel) &
                                    kIndexMask);
  }

  // --- the cycle ---------------------------------------------------------------------
  // Takes the last published copy when there is a newer one than the copy
  // the cycle holds; answers the copy the cycle reads from now on.
  const R& Take() {
    // Acquire through the exchange: the published copy's bytes are seen
    // whole. A relaxed look first keeps the common case without a write.
    if (published_.load(std::memory_order_relaxed) & kFresh)
      taken_ = static_cast<uint8_t>(published_.exchange(taken_, std::memory_order_acq_rel) & kIndexMask);
    return copies_[taken_];
  }
  // The copy taken last (no exchange).
  const R& Taken() const { return copies_[taken_]; }

 private:
  static constexpr uint8_t kFresh = 0x4;
  static constexpr uint8_t kIndexMask = 0x3;

  R current_;
  R copies_[3];
  uint8_t written_ = 2;  // configuration context
  uint8_t taken_ = 0;    // the cycle
  std::atomic<uint8_t> published_{1};
};

}  // namespace QbIoKyr::MoverControllerCore
