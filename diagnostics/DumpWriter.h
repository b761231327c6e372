// The processing unit's dump writer: the buffer a dump is written into,
// sized at start-up for the worst case of the system, and the snapshot
// writes of the output cycle.
//
// This is the part the processing unit drives: the buffer, its start-up
// sizing, the completeness test, the fallback resize and what the file job
// is handed. The records of a dump (structure and live parts) are filled in
// by the diagnostics recording; until then a snapshot is empty.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class DumpWriter final : public DumpWriterInterface {
 public:
  // Room the start-up sizing keeps per mover, per module and per further track.
  static constexpr uint32_t kBytesPerMover = 20;
  static constexpr uint32_t kBytesPerModule = 512;
  static constexpr uint32_t kBytesPerExtraTrack = 4;

  DumpWriter() = default;
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter() = default;

  // The creator the module file installs.
  static DumpWriterInterface* Create();

  void Destroy(uint32_t flags) override;
  QbResult Initialize(ProcessingUnitAccess* access) override;
  void WriteDump(ProcessingUnitAccess* access) override;
  bool IsComplete() override { return total_ <= Capacity(); }
  void Resize(uint32_t extra) override;
  const uint8_t* GetBuffer() override { return buffer_.Data(); }
  uint32_t GetSize() override { return position_; }

  uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.Size()); }
  // Bytes the last snapshot needed.
  uint32_t Needed() const { return total_; }

 private:
  void ResizeBuffer(uint64_t size);
  void Reset();

  SdkVector<uint8_t> buffer_;
  uint32_t position_ = 0;
  uint32_t total_ = 0;
};

}  // namespace QbIoKyr
