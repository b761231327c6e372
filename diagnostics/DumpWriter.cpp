/*
 * Takes a snapshot of a processing unit and encodes it into one buffer sized beforehand.
 * Initialize runs the write code over a stream without storage to learn the size, then makes the
 * buffer; WriteDump resets the state and writes the structure part and the live part. The methods
 * share stream_, records_, which writes into that stream, and flags that let the schema and each
 * part go out once per snapshot. Each write method has to follow its table in DumpFormat.h field
 * by field, filling in zeros or empty lists where data is missing.
 */
#include "diagnostics/DumpWriter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ModuleDataStore.h"
#include "core/MoverRecords.h"
#include "core/MoverTable.h"
#include "core/NeighbourInterfaces.h"
#include "core/ProcessImageRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ServolinImages.h"
#include "core/TrackModelInterfaces.h"
#include "modules/DataArea.h"
#include "modules/ModuleInterfaces.h"
#include "track/OnaTarget.h"
#include "track/TrackTopology.h"
#include "framework/text/Format.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// Factor on the size worked out by Initialize and Resize: 100000 bytes become 110000.
constexpr double kHeadroom = 1.1;

// The records whose encoding is their packed image.
static_assert(sizeof(ServolinInput) == 104);
// A changed size stops the build here; otherwise the copied bytes would no longer fit the field
// tables and a reader would lose its place.
static_assert(sizeof(ServolinOutput) == 96);
static_assert(sizeof(TimeUInt32Pair) == 8 && sizeof(TimeFloatPair) == 8);
static_assert(sizeof(AreaRecord) == 16);

template <typename T>
uint64_t SizeOf(SdkVector<T>* list) {
  // A missing list counts as empty, so it adds nothing to the estimate.
  return list ? list->Size() : 0;
}

template <typename Sample>
uint64_t RingCapacity(const SampleRing<Sample>& ring) {
  return ring.size;
}

// A ring's stored samples, oldest first, as the entry count and the entries.
template <typename Sample>
void WriteRing(StreamWriter& stream, const SampleRing<Sample>& ring) {
  // Capped at the capacity, so no entry goes out twice. A ring of size 0 ends up with count 0 and
  // returns before the modulo below could divide by zero.
  const uint64_t count = ring.count <= ring.size ? ring.count : ring.size;
  stream.WriteU32(static_cast<uint32_t>(count));
  if (count == 0) return;
  // Until the ring is full the oldest sample is at 0; once full it is at writeIndex. With size 4,
  // count 4 and writeIndex 1 the entries go out in the order 1, 2, 3, 0.
  const uint64_t first = count < ring.size ? 0 : ring.writeIndex;
  for (uint64_t i = 0; i < count; ++i) {
    const Sample& sample = ring.entries[(first + i) % ring.size];
    stream.WriteRaw(&sample, sizeof sample);
  }
}

}  // namespace

// The object is built by placement new in a block from QbMemAllocate, so it has to be released
// through Destroy and not with delete. Returns null when the allocation fails.
DumpWriterInterface* DumpWriter::Create() {
  void* block = QbMemAllocate(sizeof(DumpWriter), nullptr, 0);
  return block ? new (block) DumpWriter() : nullptr;
}

DumpWriter::DumpWriter() { CreateStreams(); }

// The destructor runs in any case, but the block is given back only when bit 0 of flags is set;
// with flags 0 the memory stays with the caller.
void DumpWriter::Destroy(uint32_t flags) {
  this->~DumpWriter();
  if (flags & 1) QbMemFree(this);
}

// Points a fresh stream at the buffer as it is now, so it has to follow a change of the buffer's
// size. The temporary DumpRecordWriter writes the file header into stream_ as it is constructed,
// and the assignment carries its set header flag over. The schema and part flags stay as they
// were.
void DumpWriter::CreateStreams() {
  stream_ = StreamWriter(buffer_.Data(), static_cast<uint32_t>(buffer_.Size()));
  records_ = DumpRecordWriter(&stream_);
}

// Starts the snapshot again at the front of the buffer. Unlike CreateStreams it writes no header;
// that is left to the schema or the first record. records_ needs no new pointer, because stream_
// is assigned in place and keeps its address.
void DumpWriter::Reset() {
  stream_ = StreamWriter(buffer_.Data(), static_cast<uint32_t>(buffer_.Size()));
  records_.ClearHeaderFlag();
  schemaWritten_ = 0;
  structureWritten_ = 0;
  liveWritten_ = 0;
}

void DumpWriter::ResizeBuffer(uint64_t size) {
  // Grows to the larger of the new size and twice the old capacity; the
  // bytes added are zeroed. The buffer never shrinks.
  if (size > buffer_.Size()) buffer_.Resize(size, 0);
}

// Runs the snapshot once to learn what the start-up state needs, then keeps
// room for what grows while the system runs: the movers' ID-detection rings,
// the modules' live bytes and the further tracks.
QbResult DumpWriter::Initialize(ProcessingUnitAccess* access) {
  if (!access) return QB_E_POINTER;
  Reset();
  // Only measured: over a stream that stores nothing, and without asking any
  // image for its bytes (at start-up a pointer request would take the
  // image's owner to OP); every area entry counts as granted.
  stream_ = StreamWriter(nullptr, 0);
  // Makes WriteRegistrySections count an area's size instead of fetching its bytes. It has to be
  // cleared before a real dump, which needs those bytes.
  measuring_ = 1;
  WriteStructurePart(access);
  WriteLivePart(access);
  measuring_ = 0;
  // The total also counts bytes the stream had no room for, which is what makes measuring without
  // storage work.
  const int64_t total = static_cast<int32_t>(stream_.GetTotal());
  const uint64_t movers = SizeOf(access->GetRegistryMoverList());
  const uint64_t tracks = SizeOf(access->GetRegistryTrackList());
  const uint64_t modules = SizeOf(access->GetModuleList());
  uint64_t ringEntries = 0;
  // The capacities are read from row 0 and used for all movers. Handle(0) needs at least one row;
  // without rows the ring share stays 0.
  if (MoverTable* table = access->GetMoverTable(); table && table->RowCount() != 0) {
    const MoverIdDiagData* record = table->IdDetectionRecord(*table->Handle(0));
    ringEntries = RingCapacity(record->Control2Buffer) + RingCapacity(record->Status2Buffer) +
                  RingCapacity(record->CurrentBuffer) + RingCapacity(record->PositionBuffer);
  }
  // The measured total covers only the samples present at start-up, so room for full rings is
  // added per mover. With 10 movers and 100 ring entries each, that is 10 * (100 *
  // kBytesPerRingEntry + kBytesPerMover).
  int64_t estimate = total + static_cast<int64_t>(movers * (kBytesPerRingEntry * ringEntries + kBytesPerMover)) +
                     (movers ? 4 : 0) + static_cast<int64_t>(modules * kBytesPerModule);
  // The test also keeps the unsigned tracks - 1 from wrapping round when there are no tracks.
  if (tracks > 1) estimate += static_cast<int64_t>(kBytesPerExtraTrack * (tracks - 1));
  if (estimate < 0) estimate = 0;
  ResizeBuffer(static_cast<uint64_t>(static_cast<double>(estimate) * kHeadroom));
  // Growing can move the buffer, so the old stream pointer must not be used again. The schema and
  // part flags are still set from the measuring run; WriteDump clears them through Reset.
  CreateStreams();
  return QB_OK;
}

// Makes room for the stream's present total plus extra, for example (100000 + 10000) * 1.1 =
// 121000 bytes. The total is read first because CreateStreams starts the stream over, which also
// gives up the snapshot written so far. A negative sum is taken as 0 and leaves the buffer as it
// is.
void DumpWriter::Resize(uint32_t extra) {
  int64_t needed = static_cast<int64_t>(static_cast<int32_t>(stream_.GetTotal())) + extra;
  if (needed < 0) needed = 0;
  ResizeBuffer(static_cast<uint64_t>(static_cast<double>(needed) * kHeadroom));
  CreateStreams();
}

// Each call writes a full snapshot over the one before. Without access the stream stays empty,
// with not even a header in it.
void DumpWriter::WriteDump(ProcessingUnitAccess* access) {
  Reset();
  if (!access) return;
  WriteStructurePart(access);
  WriteLivePart(access);
}

// Both parts call this, so the definitions stand before the first record whichever part is written
// first.
void DumpWriter::EnsureSchema() {
  if (schemaWritten_) return;
  records_.WriteSchema();
  schemaWritten_ = 1;
}

// --- structure part ------------------------------------------------------------------------

void DumpWriter::WriteStructurePart(ProcessingUnitAccess* access) {
  // A second call within one snapshot adds nothing; Reset allows the part to be written again.
  if (structureWritten_) return;
  EnsureSchema();
  WriteKpuStructure(access);
  WriteParts(access);
  WriteTracks(access);
  structureWritten_ = 1;
}

// A track view that is no track object's topology has nothing to tell.
void DumpWriter::WriteTracks(ProcessingUnitAccess* access) {
  SdkVector<TrackTopologyInterface*>* tracks = access->GetRegistryTrackList();
  if (!tracks) return;
  for (TrackTopologyInterface* view : *tracks) {
    TrackTopology* track = TrackTopology::FromView(view);
    if (!track) continue;
    records_.BeginRecord(Dump::Id::TrackStructure);
    stream_.WriteU32(track->GetTrackId());
    stream_.WriteU32(track->ParentId());
    records_.WriteText(track->Name());
    stream_.WriteU8(track->IsClosed() ? 1 : 0);
    stream_.WriteU8(track->IsIncludedInDetection() ? 1 : 0);
    stream_.WriteU32(track->GetPolarity());
    stream_.WriteF64(track->GetOffset());
    const SdkVector<PartConfig>& parts = track->PartConfigs();
    stream_.WriteU32(static_cast<uint32_t>(parts.Size()));
    static_assert(sizeof(PartConfig) == 8);
    // The 8 bytes of a PartConfig are the u32 ObjectId and i32 Polarity of the schema, so the
    // whole array goes out behind its count in one write.
    if (!parts.Empty()) stream_.WriteRaw(parts.Data(), parts.Size() * sizeof(PartConfig));
    records_.EndRecord();
  }
}

// Each part's record, then one ModuleStructure per module of the part in
// the part's order; the newer generation's parts as OnaPartStructure.
void DumpWriter::WriteParts(ProcessingUnitAccess* access) {
  SdkVector<PartInterface*>* parts = access->GetRegistryPartList();
  if (!parts) return;
  const KyrConfigBlock* config = access->GetConfigConst();
  const bool newerGeneration = config && config->OnaEnabled;
  for (PartInterface* part : *parts) {
    PartDumpValues values;
    // The values are fetched before BeginRecord, so a part that cannot supply them leaves no
    // half-written record.
    if (!part || !part->GetDumpValues(values)) continue;
    records_.BeginRecord(newerGeneration ? Dump::Id::OnaPartStructure : Dump::Id::PartStructure);
    stream_.WriteU32(values.objectId);
    stream_.WriteU32(values.parentId);
    records_.WriteText(values.name);
    const uint64_t moduleCount = values.modules ? values.modules->Size() : 0;
    stream_.WriteU32(static_cast<uint32_t>(moduleCount));
    for (uint64_t i = 0; i < moduleCount; ++i) {
      IMotorModule* module = (*values.modules)[i];
      // A null module keeps its place as id 0, because the count is already written. For modules
      // A, null, B the record lists 3 ids and 2 module records follow.
      stream_.WriteU32(module ? module->GetObjectId() : 0);
    }
    stream_.WriteU32(values.taskObjectId);
    stream_.WriteU32(values.globalNumber);
    stream_.WriteU8(values.isClosed ? 1 : 0);
    stream_.WriteF64(values.length);
    stream_.WriteI32(values.moduleSide);
    // These floats fill the nested Transform2D, so there have to be exactly three, in the order X,
    // Y, Alpha.
    for (float f : values.origin) stream_.WriteF32(f);
    // Everything written so far is the nested PartStructure, so the newer generation only has to
    // add its own three fields.
    if (newerGeneration) {
      stream_.WriteF32(values.startExtension);
      stream_.WriteF32(values.endExtension);
      stream_.WriteU32(values.motionTrackId ? *values.motionTrackId : 0);
    }
    records_.EndRecord();
    // Starts after EndRecord because records do not nest.
    for (uint64_t i = 0; i < moduleCount; ++i)
      if (IMotorModule* module = (*values.modules)[i]) WriteModule(module);
  }
}

namespace {

// A missing identity is written as an empty one, which keeps the 16 bytes a ProductIdentity takes.
void WriteIdentity(StreamWriter& stream, const ModuleIdentity* identity) {
  static_assert(sizeof(ModuleIdentity) == 16);
  const ModuleIdentity none{};
  stream.WriteRaw(identity ? identity : &none, sizeof(ModuleIdentity));
}

uint32_t ValueOf(const uint32_t* value) { return value ? *value : 0; }

}  // namespace

// The module must not be null; WriteParts filters that out. Missing identities and ids are written
// as empty values, so the record keeps its shape.
void DumpWriter::WriteModule(IMotorModule* module) {
  records_.BeginRecord(Dump::Id::ModuleStructure);
  stream_.WriteU32(module->GetObjectId());
  stream_.WriteU32(module->GetParentId());
  records_.WriteText(module->GetObjectName());
  stream_.WriteU32(module->GetTypeCode());
  WriteIdentity(stream_, module->GetDriveConfigIdentity());
  WriteIdentity(stream_, module->GetDriveOnlineIdentity());
  records_.WriteText(module->GetDriveName());
  stream_.WriteU32(ValueOf(module->GetDriveObjectId()));
  WriteIdentity(stream_, module->GetEncoderConfigIdentity());
  WriteIdentity(stream_, module->GetEncoderOnlineIdentity());
  records_.WriteText(module->GetEncoderName());
  stream_.WriteU32(ValueOf(module->GetEncoderObjectId()));
  stream_.WriteU32(ValueOf(module->GetLypTerminalObjectId()));
  stream_.WriteU32(module->GetTaskObjectId());
  stream_.WriteU32(module->GetGlobalNumber());
  stream_.WriteU32(module->GetPositionIndex());
  stream_.WriteF64(module->GetLength());
  stream_.WriteF64(module->GetOffset());
  stream_.WriteF64(module->GetScaling());
  stream_.WriteU32(module->GetPolarity());
  SdkVector<DataArea*>* areas = module->GetDataAreas();
  // The count goes out ahead of the elements, so a first pass counts the areas that are not null
  // and the second skips the same ones: for a, null, b it writes 2 and then two entries.
  uint32_t count = 0;
  if (areas)
    for (DataArea* area : *areas) count += area ? 1 : 0;
  stream_.WriteU32(count);
  if (areas) {
    for (DataArea* area : *areas) {
      if (!area) continue;
      records_.WriteText(area->GetName());
      stream_.WriteU32(area->GetId());
      const uint32_t links = area->GetElementCount();
      stream_.WriteU32(links);
      for (uint32_t i = 0; i < links; ++i) {
        const AreaLink* link = area->GetLink(i);
        // A null link is not skipped but filled with an empty AreaLink, since the count written
        // above already includes it.
        const AreaLink none{};
        stream_.WriteRaw(link ? link : &none, sizeof(AreaLink));
      }
    }
  }
  records_.EndRecord();
}

void DumpWriter::WriteKpuStructure(ProcessingUnitAccess* access) {
  records_.BeginRecord(Dump::Id::KpuStructure);
  stream_.WriteU32(access->GetObjectId());
  stream_.WriteU32(access->GetParentId());
  records_.WriteText(access->GetName());
  // Each list: its count, then one u32 per entry.
  access->WriteMoverIds(&stream_);
  // These calls write straight into stream_, past records_, and have to stay in the table's order:
  // movers, parts, tasks, tracks.
  access->WritePartIds(&stream_);
  access->WriteLineTaskIds(&stream_);
  access->WriteTrackIds(&stream_);
  const KyrConfigBlock* config = access->GetConfigConst();
  const KyrConfigBlock none{};
  // A unit without configuration still writes all six fields below, with the values of a default
  // KyrConfigBlock.
  if (!config) config = &none;
  stream_.WriteF64(config->MoverWidth);
  stream_.WriteI32(static_cast<int32_t>(config->MoverType));
  stream_.WriteI32(static_cast<int32_t>(config->MagnetPlateType));
  stream_.WriteI32(static_cast<int32_t>(config->MoverSortOrder));
  stream_.WriteI32(static_cast<int32_t>(config->OperationMode));
  stream_.WriteU32(config->TeachingFileNumber);
  records_.EndRecord();
}

// --- live part ---------------------------------------------------------------------------------

void DumpWriter::WriteLivePart(ProcessingUnitAccess* access) {
  if (liveWritten_) return;
  EnsureSchema();
  WriteImageSections(access);
  WriteEncoderSystemLiveData(access);
  WriteMovers(access);
  WriteCoeDatabase(access);
  liveWritten_ = 1;
}

void DumpWriter::WriteImageSections(ProcessingUnitAccess* access) {
  const uint32_t unitId = access->GetObjectId();
  if (const uint64_t* block = access->GetCorrectedEncoderImage()) {
    records_.BeginRecord(Dump::Id::ImageSection);
    stream_.WriteU32(unitId);
    records_.WriteText(kCorrectedEncoderName);
    stream_.WriteU32(kCorrectedEncoderArea);
    // The block is written whole, so its section starts at offset 0.
    stream_.WriteU32(0);
    records_.WriteBytesList(block, access->GetCorrectedEncoderImageSize());
    records_.EndRecord();
  }
  SdkVector<ProcessingLineInterface*>* lines = access->GetLineList();
  if (!lines) return;
  for (ProcessingLineInterface* line : *lines) {
    if (!line) continue;
    IoProcessingInterface* io = line->GetIoProcessingInterface();
    if (ProcessImageRegistry* registry = io ? io->GetProcessImageRegistry() : nullptr)
      WriteRegistrySections(registry, unitId);
  }
}

// Every area entry whose bytes the image's provider grants; the pointer goes
// back right after the copy.
void DumpWriter::WriteRegistrySections(ProcessImageRegistry* registry, uint32_t unitId) {
  ProcessImageRegistry::ImageMap& images = registry->GetImageMap();
  for (auto it = images.begin(); !it.IsEnd(); ++it) {
    ImageEntry& entry = it->value;
    // The unit's own entry is left out, so the sections under the unit's id come from
    // WriteImageSections alone.
    if (it->key == unitId || !entry.image) continue;
    for (const AreaRecord& area : entry.areas) {
      void* bytes = nullptr;
      // The pointer is requested before BeginRecord, so a refused area leaves nothing in the file.
      // While measuring, the request is skipped and the area counts in full.
      if (!measuring_ &&
          (QbFailed(entry.image->GetImagePtr(area.size, area.offset, area.area, &bytes)) || !bytes))
        continue;
      records_.BeginRecord(Dump::Id::ImageSection);
      stream_.WriteU32(it->key);
      records_.WriteText(entry.name.CStr());
      stream_.WriteU32(area.area);
      stream_.WriteU32(area.offset);
      if (measuring_) {
        // Counts what WriteBytesList would write: 4 bytes for the count, then area.size. For an
        // area of 64 bytes and a name of 6 characters the record measures 1 + 4 + 4 + 7 + 4 + 4 +
        // 4 + 64 + 1 = 93 bytes.
        stream_.WriteU32(area.size);
        stream_.WriteRaw(nullptr, area.size);
      } else {
        records_.WriteBytesList(bytes, area.size);
        entry.image->ReleaseImagePtr(bytes);
      }
      records_.EndRecord();
    }
  }
}

// Only when both detection objects exist.
void DumpWriter::WriteEncoderSystemLiveData(ProcessingUnitAccess* access) {
  MoverDetectionInterface* detection = access->GetMoverDetection();
  MoverIdDetectionInterface* idDetection = access->GetMoverIdDetection();
  if (!detection || !idDetection) return;
  records_.BeginRecord(Dump::Id::EncoderSystemLiveData);
  stream_.WriteU32(access->GetObjectId());
  const SdkVector<DetectionRecord>* positions = detection->LastRecords();
  const uint64_t count = positions ? positions->Size() : 0;
  stream_.WriteU32(static_cast<uint32_t>(count));
  static_assert(sizeof(DetectionRecord) == 16);
  // The 16 bytes of a DetectionRecord stand for one MoverPosition: an f64 and two u32.
  if (count != 0) stream_.WriteRaw(positions->Data(), count * sizeof(DetectionRecord));
  stream_.WriteU32(ValueOf(detection->DetectionCycleCount()));
  stream_.WriteI32(static_cast<int32_t>(ValueOf(idDetection->GetActiveMode())));
  stream_.WriteI64(static_cast<int64_t>(idDetection->GetStartTime()));
  stream_.WriteI32(static_cast<int32_t>(ValueOf(idDetection->GetMoverIdPositionAssignment())));
  const uint8_t* successful = idDetection->GetFlag(MoverIdFlag::Successful);
  // A missing flag and a flag of 0 both come out as 0.
  stream_.WriteU8(successful && *successful ? 1 : 0);
  const SdkVector<uint32_t>* searched = detection->SearchedTrackIds();
  records_.WriteU32List(searched ? searched->Data() : nullptr, searched ? static_cast<uint32_t>(searched->Size()) : 0);
  records_.EndRecord();
}

// One record per registry mover, row i of the mover table being the mover
// at place i of the list: a Mover with its ID-detection record, or for the
// newer generation an OnaMover with its target modules.
void DumpWriter::WriteMovers(ProcessingUnitAccess* access) {
  SdkVector<MoverInterface*>* movers = access->GetRegistryMoverList();
  MoverTable* table = access->GetMoverTable();
  if (!movers || !table) return;
  const KyrConfigBlock* config = access->GetConfigConst();
  const bool newerGeneration = config && config->OnaEnabled;
  const uint64_t rows = table->RowCount();
  // Stops at the shorter of list and table: with 5 movers and 4 rows the fifth gets no record. A
  // null mover is skipped but still uses up its row, which keeps index and row in step.
  for (uint64_t i = 0; i < movers->Size() && i < rows; ++i) {
    MoverInterface* mover = (*movers)[i];
    if (!mover) continue;
    const MoverHandle& row = *table->Handle(static_cast<uint32_t>(i));
    records_.BeginRecord(newerGeneration ? Dump::Id::OnaMover : Dump::Id::Mover);
    stream_.WriteU32(mover->GetObjectId());
    stream_.WriteU32(mover->GetParentId());
    records_.WriteText(mover->GetName());
    stream_.WriteU32(mover->GetTaskObjectId());
    // The nested input and output go out without tags, 104 and 96 bytes as they lie in memory.
    stream_.WriteRaw(table->ServolinInput(row), sizeof(ServolinInput));
    stream_.WriteRaw(table->ServolinOutput(row), sizeof(ServolinOutput));
    if (newerGeneration) {
      WriteOnaTarget(mover->GetOnaTarget());
    } else {
      const MoverIdDiagData* record = table->IdDetectionRecord(row);
      WriteRing(stream_, record->Control2Buffer);
      WriteRing(stream_, record->Status2Buffer);
      WriteRing(stream_, record->CurrentBuffer);
      WriteRing(stream_, record->PositionBuffer);
      // The detected id is a 12-bit number; its text is the decimal number.
      char id[16];
      // The mask drops higher bits: 0x1234 becomes 0x234 and is written as "564". The largest
      // value, 4095, takes 5 characters with its terminator, so the text is not cut.
      FormatBounded(id, sizeof id, "%u", record->Id & 0xFFFu);
      records_.WriteText(id);
    }
    records_.EndRecord();
  }
}

void DumpWriter::WriteOnaTarget(const OnaTarget* target) {
  // The cap keeps both loops within kMaxModules entries if moduleCount is larger. Without a target
  // the count is 0, and all four fields are still written.
  const uint32_t count = target ? std::min<uint32_t>(target->moduleCount, OnaTarget::kMaxModules) : 0;
  stream_.WriteU32(target && target->leftNeighbour ? target->leftNeighbour->GetObjectId() : 0);
  stream_.WriteU32(count);
  for (uint32_t k = 0; k < count; ++k) stream_.WriteU32(target->modules[k] ? target->modules[k]->GetObjectId() : 0);
  stream_.WriteU32(target && target->rightNeighbour ? target->rightNeighbour->GetObjectId() : 0);
  stream_.WriteU32(count);
  // Uses the count of the id list, so position k belongs to module k even where that module is
  // null and its id 0. With 3 modules the target takes 4 + 16 + 4 + 16 = 40 bytes.
  for (uint32_t k = 0; k < count; ++k) stream_.WriteF32(target->modulePositions[k].converted);
}

void DumpWriter::WriteCoeDatabase(ProcessingUnitAccess* access) {
  ModuleDataStore* store = access->GetModuleDataStore();
  // The record is written even without a store, with alignment 0 and two empty lists: 1 + 4 + 4 +
  // 4 + 4 + 1 = 18 bytes.
  records_.BeginRecord(Dump::Id::CoeDatabase);
  stream_.WriteU32(store ? store->GetAlignment() : 0);
  records_.WriteBytesList(store ? store->GetCountBlock() : nullptr, store ? store->GetCountBlockSize() : 0);
  records_.WriteBytesList(store ? store->GetBlock() : nullptr, store ? store->GetBlockSize() : 0);
  records_.EndRecord();
}

}  // namespace QbIoKyr
