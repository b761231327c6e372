#include "diagnostics/DumpWriter.h"

#include <new>

#include "core/ProcessingUnitInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr double kHeadroom = 1.1;

uint64_t SizeOf(SdkVector<IMotorModule*>* list) { return list ? list->Size() : 0; }
uint64_t SizeOf(SdkVector<MoverInterface*>* list) { return list ? list->Size() : 0; }
uint64_t SizeOf(SdkVector<TrackTopologyInterface*>* list) { return list ? list->Size() : 0; }

}  // namespace

DumpWriterInterface* DumpWriter::Create() {
  void* block = QbMemAllocate(sizeof(DumpWriter), nullptr, 0);
  return block ? new (block) DumpWriter() : nullptr;
}

void DumpWriter::Destroy(uint32_t flags) {
  this->~DumpWriter();
  if (flags & 1) QbMemFree(this);
}

void DumpWriter::Reset() {
  position_ = 0;
  total_ = 0;
}

// Runs the snapshot once against the empty buffer to learn what it needs,
// then keeps room for what grows while the system runs.
QbResult DumpWriter::Initialize(ProcessingUnitAccess* access) {
  if (!access) return QB_E_POINTER;
  WriteDump(access);
  const uint64_t movers = SizeOf(access->GetRegistryMoverList());
  const uint64_t tracks = SizeOf(access->GetRegistryTrackList());
  const uint64_t modules = SizeOf(access->GetModuleList());
  uint64_t estimate = total_ + movers * kBytesPerMover + (movers ? 4 : 0) + modules * kBytesPerModule;
  if (tracks > 1) estimate += kBytesPerExtraTrack * (tracks - 1);
  ResizeBuffer(static_cast<uint64_t>(static_cast<double>(estimate) * kHeadroom));
  return QB_OK;
}

// The structure and live records of a snapshot are not built yet, so a
// snapshot holds nothing and always fits.
void DumpWriter::WriteDump(ProcessingUnitAccess*) { Reset(); }

void DumpWriter::Resize(uint32_t extra) {
  const uint64_t needed = static_cast<uint64_t>(total_) + extra;
  ResizeBuffer(static_cast<uint64_t>(static_cast<double>(needed) * kHeadroom));
  Reset();
}

void DumpWriter::ResizeBuffer(uint64_t size) { buffer_.Resize(size, 0); }

}  // namespace QbIoKyr
