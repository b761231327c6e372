// The processing unit's dump writer: one self-describing snapshot of the
// unit's structure and live state (format: DumpFormat.h) in a buffer sized at
// start-up for the worst case of the system.
//
// The unit drives it: Initialize at the end of its PREOP->SAFEOP (a measuring
// pass over a stream of capacity 0, then the estimate x 1.1); WriteDump in
// the master line's output call; IsComplete, the fallback Resize and the data
// handed to the file job (GetBuffer, GetSize). Nothing here allocates except
// Initialize and Resize; the stream never writes past the buffer, it only
// counts what did not fit.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "diagnostics/DumpRecordWriter.h"
#include "framework/util/SdkVector.h"
#include "framework/util/StreamWriter.h"

namespace QbIoKyr {

class ProcessImageRegistry;
struct IMotorModule;
struct OnaTarget;

class DumpWriter final : public DumpWriterInterface {
 public:
  // Room the start-up sizing keeps per mover, per module and per further track.
  static constexpr uint32_t kBytesPerMover = 20;
  static constexpr uint32_t kBytesPerModule = 512;
  static constexpr uint32_t kBytesPerExtraTrack = 4;
  // Bytes of one time-value pair of a mover's ID-detection rings.
  static constexpr uint32_t kBytesPerRingEntry = 8;
  static constexpr const char* kCorrectedEncoderName = "KpuImageCorrectedEncoderData";
  static constexpr uint32_t kCorrectedEncoderArea = 20;

  // Empty buffer, then CreateStreams.
  DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter() = default;

  // The creator the module file installs.
  static DumpWriterInterface* Create();

  void Destroy(uint32_t flags) override;
  QbResult Initialize(ProcessingUnitAccess* access) override;
  void WriteDump(ProcessingUnitAccess* access) override;
  bool IsComplete() override { return stream_.IsComplete(); }
  void Resize(uint32_t extra) override;
  const uint8_t* GetBuffer() override { return buffer_.Data(); }
  uint32_t GetSize() override { return static_cast<uint32_t>(stream_.GetPosition()); }

  uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.Size()); }
  // Bytes the last snapshot needed.
  uint32_t Needed() { return static_cast<uint32_t>(stream_.GetTotal()); }

 private:
  // A new stream over the buffer and a new record writer over it, which
  // writes the file header at once.
  void CreateStreams();
  // Stream position and total 0, no header written, no part written.
  void Reset();
  void ResizeBuffer(uint64_t size);

  void EnsureSchema();
  void WriteStructurePart(ProcessingUnitAccess* access);
  void WriteLivePart(ProcessingUnitAccess* access);
  void WriteKpuStructure(ProcessingUnitAccess* access);
  void WriteParts(ProcessingUnitAccess* access);
  void WriteModule(IMotorModule* module);
  void WriteTracks(ProcessingUnitAccess* access);
  void WriteImageSections(ProcessingUnitAccess* access);
  void WriteRegistrySections(ProcessImageRegistry* registry, uint32_t unitId);
  void WriteEncoderSystemLiveData(ProcessingUnitAccess* access);
  void WriteMovers(ProcessingUnitAccess* access);
  void WriteOnaTarget(const OnaTarget* target);
  void WriteCoeDatabase(ProcessingUnitAccess* access);

  SdkVector<uint8_t> buffer_;
  StreamWriter stream_{nullptr, 0};
  DumpRecordWriter records_{&stream_};
  uint8_t schemaWritten_ = 0;
  uint8_t structureWritten_ = 0;
  uint8_t liveWritten_ = 0;
  // Set during Initialize's measuring pass.
  uint8_t measuring_ = 0;
};

}  // namespace QbIoKyr
