// The dump writer's buffer: sized at start-up from the system's counts,
// grown by the fallback resize, and what the file job is handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "UnitAccessFake.h"
#include "diagnostics/reader/DumpFileReader.h"
#include "diagnostics/DumpWriter.h"
#include "track/OnaTarget.h"
#include "track/TrackTopology.h"
#include "framework/util/SdkVector.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Checks the start-up estimate against the same sum made by hand. For 10 modules, 4 movers and 3
// tracks it is the measured size + 4 x kBytesPerMover + 4 + 4 x 2 + 10 x kBytesPerModule, and the
// capacity is that sum with ten percent added.
TEST(DumpWriter, StartUpSizesTheBufferFromTheMeasuredSnapshotAndTheSystemsCounts) {
  struct Case {
    uint64_t modules, movers, tracks;
  };
  // The cases with 0 and 1 track are the edge of the track term: only tracks beyond the first add
  // 4 bytes each, so both add nothing. The extra 4 bytes for movers come once, whether there is 1
  // mover or 4.
  const Case cases[] = {{0, 0, 0}, {0, 0, 1}, {10, 0, 1}, {10, 4, 3}, {1, 1, 1}};
  for (const Case& c : cases) {
    CountingAccess access(c.modules, c.movers, c.tracks);
    DumpWriterInterface* writer = DumpWriter::Create();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Initialize(&access), QB_OK);
    // What the start-up snapshot needs, read back from a full dump.
    writer->WriteDump(&access);
    // The size counts as a measure only if the whole snapshot fitted, so the case stops here
    // otherwise.
    ASSERT_TRUE(writer->IsComplete());
    const uint64_t measured = writer->GetSize();
    // Without a mover table the rings count 0 entries.
    const uint64_t estimate = measured + c.movers * DumpWriter::kBytesPerMover + (c.movers ? 4 : 0) +
                              (c.tracks > 1 ? 4 * (c.tracks - 1) : 0) + c.modules * DumpWriter::kBytesPerModule;
    // The fraction is cut, not rounded: an estimate of 1005 would give 1105. The expected value
    // has to go through the same double product and cast, or it could differ by one.
    EXPECT_EQ(static_cast<DumpWriter*>(writer)->Capacity(), static_cast<uint32_t>(double(estimate) * 1.1))
        << c.modules << " " << c.movers << " " << c.tracks;
    writer->Destroy(1);
  }
  DumpWriterInterface* writer = DumpWriter::Create();
  // A null access is refused with an error code, and the writer can still be destroyed afterwards.
  EXPECT_EQ(writer->Initialize(nullptr), QB_E_POINTER);
  writer->Destroy(1);
}

// Create and Initialize stay outside the scope because the buffer is allocated there. Two dumps
// are written so that a second one is shown to reuse the buffer as well.
TEST(DumpWriter, ASnapshotThatFitsAllocatesNothing) {
  DumpWriterInterface* writer = DumpWriter::Create();
  CountingAccess access(2, 2, 1);
  writer->Initialize(&access);
  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    writer->WriteDump(&access);
    writer->WriteDump(&access);
    // The count is read before the scope closes and is checked outside it, so nothing the test
    // framework allocates gets into the number.
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(writer->IsComplete());
  EXPECT_GT(writer->GetSize(), 0u);
  EXPECT_NE(writer->GetBuffer(), nullptr);
  writer->Destroy(1);
}

// Initialize is left out on purpose of the case: the capacity then comes from Resize alone. The
// steps are a buffer that is too small, a dump that does not fit, a resize to the need and a dump
// that does.
TEST(DumpWriter, TheFallbackResizeGrowsToTheNeedPlusExtraWithHeadroom) {
  DumpWriterInterface* writer = DumpWriter::Create();
  // A new writer's stream holds only the 7-byte file header.
  writer->Resize(1000);
  // (7 + 1000) x 1.1 = 1107.7, cut to 1107.
  EXPECT_EQ(static_cast<DumpWriter*>(writer)->Capacity(), uint32_t((7 + 1000) * 1.1));
  CountingAccess access(0, 0, 0);
  writer->WriteDump(&access);
  // Needed gives the full size even though the dump did not fit, so a single resize is enough
  // before the next attempt.
  const uint32_t needed = static_cast<DumpWriter*>(writer)->Needed();
  EXPECT_FALSE(writer->IsComplete());
  // With no extra, the new capacity rests on the need of the failed dump, plus the ten percent.
  writer->Resize(0);
  EXPECT_EQ(static_cast<DumpWriter*>(writer)->Capacity(), uint32_t(needed * 1.1));
  writer->WriteDump(&access);
  EXPECT_TRUE(writer->IsComplete());
  // The access has not changed between the two dumps, so the size written now must equal the need
  // reported before.
  EXPECT_EQ(writer->GetSize(), needed);
  writer->Destroy(1);
}

// --- the file: schema, records, encodings, read back by qbread's parser ---------------------

qbread::DumpFile Dumped(CountingAccess& access, std::vector<uint8_t>* bytesOut = nullptr) {
  // Takes one dump through the whole path: create, initialize, write, copy out, parse. The caller
  // gets the parsed file and, if it asks, the raw bytes.
  DumpWriterInterface* writer = DumpWriter::Create();
  writer->Initialize(&access);
  writer->WriteDump(&access);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the helper still returns a file, so callers check the number of records before they
  // index.
  EXPECT_TRUE(writer->IsComplete());
  // The bytes are copied before Destroy, since the buffer belongs to the writer and is gone after
  // it.
  std::vector<uint8_t> bytes(writer->GetBuffer(), writer->GetBuffer() + writer->GetSize());
  writer->Destroy(1);
  qbread::DumpFile file;
  std::string error;
  EXPECT_TRUE(qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) << error;
  if (bytesOut) *bytesOut = bytes;
  return file;
}

// With no movers, parts, modules or tracks two records remain, the unit's own first and
// CoeDatabase last. Each config value differs from the others, so two fields that were swapped
// would show.
TEST(DumpFile, AnEmptySystemGivesHeaderSchemaKpuStructureAndCoeDatabase) {
  KyrConfigBlock config;
  config.MoverWidth = 61.5;
  config.MoverType = 2;
  config.MagnetPlateType = 6264;
  config.MoverSortOrder = 3;
  config.OperationMode = 2;
  config.TeachingFileNumber = 17;
  CountingAccess access(0, 0, 0);
  access.config = &config;
  access.objectId = 0x03010010;
  access.parentId = 0x03010001;
  std::vector<uint8_t> bytes;
  const qbread::DumpFile file = Dumped(access, &bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7), (std::vector<uint8_t>{4, 'V', 'L', 'D', 'F', 2, 0}));
  EXPECT_EQ(bytes[7], 1);  // the schema begins
  std::vector<uint32_t> order;
  for (const auto& def : file.schema) order.push_back(def.id);
  // Each id from 1 to 22 occurs once, but not in rising order. All 22 definitions are written
  // although this file holds just two records, so a reader must look a definition up by id and not
  // by position.
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 12, 11, 5, 18, 1, 2, 3, 13, 6, 8, 7, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22}));
  ASSERT_EQ(file.records.size(), 2u);
  const qbread::DumpRecord& kpu = file.records[0];
  EXPECT_EQ(file.Find(kpu.structId)->name, "KpuStructure");
  EXPECT_EQ(file.Field(kpu, "ObjectId")->unsignedValue, 0x03010010u);
  EXPECT_EQ(file.Field(kpu, "ParentObjectId")->unsignedValue, 0x03010001u);
  EXPECT_EQ(file.Field(kpu, "Name")->text, "Kyr1");
  // An empty list is still present in the record, as a count of 0.
  for (const char* list : {"MoverObjectIds", "PartObjectIds", "TaskObjectIds", "TrackObjectIds"})
    EXPECT_TRUE(file.Field(kpu, list)->children.empty()) << list;
  EXPECT_EQ(file.Field(kpu, "MoverWidth")->real, 61.5);
  // The fake's own getters for mover type, magnet plate type, sort order, operation mode and
  // teaching file number return 0. The values expected here can therefore come only from the
  // config block.
  EXPECT_EQ(file.Field(kpu, "MoverType")->integer, 2);
  EXPECT_EQ(file.Field(kpu, "MagnetPlateType")->integer, 6264);
  EXPECT_EQ(file.Field(kpu, "MoverSortOrder")->integer, 3);
  EXPECT_EQ(file.Field(kpu, "OperationMode")->integer, 2);
  EXPECT_EQ(file.Field(kpu, "TeachingFileNumber")->unsignedValue, 17u);
  EXPECT_EQ(file.Find(file.records[1].structId)->name, "CoeDatabase");
  EXPECT_EQ(file.Field(file.records[1], "Alignment")->unsignedValue, 0u);
  EXPECT_TRUE(file.Field(file.records[1], "Data")->bytes.empty());
}

// The two systems differ in name, id, lists and encoder block, yet all bytes up to schemaEnd, the
// file header included, must agree: the schema depends on the format and not on the unit.
TEST(DumpFile, TheSchemaBytesAreTheSameInTheDumpsOfTwoSystems) {
  CountingAccess empty(0, 0, 0);
  CountingAccess other(3, 2, 2);
  other.name = "Another unit";
  other.objectId = 0x03010020;
  other.correctedEncoder = {1, 2, 3};
  std::vector<uint8_t> a, b;
  const qbread::DumpFile first = Dumped(empty, &a);
  const qbread::DumpFile second = Dumped(other, &b);
  ASSERT_EQ(first.schemaEnd, second.schemaEnd);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + first.schemaEnd),
            std::vector<uint8_t>(b.begin(), b.begin() + second.schemaEnd));
  // Guards the comparison above: if both dumps were the same altogether, equal schema bytes would
  // show nothing.
  EXPECT_NE(a, b);
}

// Pins the encoded size of the unit's record. The empty case is 1 + 4 + 4 + 4 + 1 + 16 + 8 + 16 +
// 4 + 1 = 59; the name "abc" adds 3 bytes, and two movers add 2 x 4 bytes of ids.
TEST(DumpFile, StringsListsAndRecordsTakeTheirEncodedSizes) {
  struct Case {
    std::string name;
    uint64_t movers;
    uint64_t kpuBytes;  // tag, id, the 13 fields, end tag
  };
  // 1 + 4 + 4 + 4 + (1 + name) + 4 lists x (4 + 4 per id) + 8 + 4 x 4 + 4 + 1
  const Case cases[] = {{"", 0, 59}, {"abc", 0, 62}, {"abc", 2, 70}};
  for (const Case& c : cases) {
    CountingAccess access(0, c.movers, 0);
    access.name = c.name;
    const qbread::DumpFile file = Dumped(access);
    ASSERT_GE(file.records.size(), 2u);
    // A record's size is read as the distance to the next record's offset, which is why at least
    // two records are required.
    EXPECT_EQ(file.records[1].offset - file.records[0].offset, c.kpuBytes) << c.name << " " << c.movers;
  }
}

// A string is stored as one length byte and its characters, so 255 is the longest that can be
// told. If 300 were stored uncut, the byte would hold 300 - 256 = 44, and the parser would take
// the remaining characters for fields.
TEST(DumpFile, ANameOf300CharactersIsCutTo255AndTheFileStillParses) {
  CountingAccess access(0, 0, 0);
  access.name = std::string(300, 'n');
  const qbread::DumpFile file = Dumped(access);
  ASSERT_FALSE(file.records.empty());
  EXPECT_EQ(file.Field(file.records[0], "Name")->text, std::string(255, 'n'));
}

// Two 64-bit words give one section of 2 x 8 = 16 bytes under the unit's object id. An empty block
// gives no section, as the empty system above shows with its two records.
TEST(DumpFile, TheCorrectedEncoderBlockIsAnImageSectionOfTheUnit) {
  CountingAccess access(0, 0, 0);
  access.objectId = 0x03010010;
  access.correctedEncoder = {0x0102030405060708ull, 0x1112131415161718ull};
  const qbread::DumpFile file = Dumped(access);
  const auto sections = file.RecordsOf("ImageSection");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(file.Field(*sections[0], "ObjectId")->unsignedValue, 0x03010010u);
  EXPECT_EQ(file.Field(*sections[0], "DeviceName")->text, "KpuImageCorrectedEncoderData");
  EXPECT_EQ(file.Field(*sections[0], "AreaNumber")->unsignedValue, 20u);
  EXPECT_EQ(file.Field(*sections[0], "Offset")->unsignedValue, 0u);
  const std::vector<uint8_t>& data = file.Field(*sections[0], "Data")->bytes;
  ASSERT_EQ(data.size(), 16u);
  // The words are stored with the low byte first: byte 0 is the lowest of the first word, 0x08,
  // and byte 15 the highest of the second, 0x11.
  EXPECT_EQ(data[0], 0x08);
  EXPECT_EQ(data[15], 0x11);
}

// Fills the first mover's row by hand and leaves the second mover's as it is. The second record
// also marks where the first one ends, which the size check needs.
TEST(DumpFile, MoverRecordsCarryTheRowsImagesRingsAndId) {
  KyrConfigBlock config;
  ObjectRegistry registry;
  registry.config = &config;
  RowMover first(0x03050001, 0x03010010, "Mover1"), second(0x03050002, 0x03010010, "");
  registry.AddMover(&first);
  registry.AddMover(&second);
  MoverTable table;
  // Both movers must be in the registry before this call, since the rows are made from its list;
  // row 0 then belongs to the first mover.
  table.Initialize(&registry);
  CountingAccess access(0, 0, 0);
  for (MoverInterface* m : registry.movers) access.moverList.PushBack(m);
  access.table = &table;
  access.config = &config;
  const MoverHandle& row = *table.Handle(0);
  table.ServolinInput(row)->ActPosition = 123.25;
  table.ServolinOutput(row)->Control = 0x0F;
  MoverIdDiagData& record = *table.IdDetectionRecord(row);
  record.Control2Buffer.Resize(2);
  for (uint32_t k = 1; k <= 3; ++k) record.Control2Buffer.Record({k, k * 10}, 0);  // wraps: 20, 30 stay
  // Room for 4 entries but just 1 recorded: the file must carry the entries in use and not the
  // capacity.
  record.PositionBuffer.Resize(4);
  record.PositionBuffer.Record({5, 1.5f}, 0.0f);
  record.Id = 0x7ABC;  // 12 bits: 0xABC = 2748

  const qbread::DumpFile file = Dumped(access);
  const auto movers = file.RecordsOf("Mover");
  ASSERT_EQ(movers.size(), 2u);
  const qbread::DumpRecord& m = *movers[0];
  EXPECT_EQ(file.Field(m, "ObjectId")->unsignedValue, 0x03050001u);
  EXPECT_EQ(file.Field(m, "ParentObjectId")->unsignedValue, 0x03010010u);
  EXPECT_EQ(file.Field(m, "Name")->text, "Mover1");
  EXPECT_EQ(file.Field(m, "TaskObjectId")->unsignedValue, 0x02010010u);
  EXPECT_EQ(file.Field(*file.Field(m, "ServolinInput"), "ActPosition")->real, 123.25);
  EXPECT_EQ(file.Field(*file.Field(m, "ServolinOutput"), "Control")->unsignedValue, 0x0Fu);
  const qbread::DumpValue& diag = *file.Field(m, "MoverIdDiagData");
  const qbread::DumpValue& control2 = *file.Field(diag, "Control2Buffer");
  ASSERT_EQ(control2.children.size(), 2u);  // oldest first
  EXPECT_EQ(file.Field(control2.children[0], "Value")->unsignedValue, 20u);
  EXPECT_EQ(file.Field(control2.children[1], "Value")->unsignedValue, 30u);
  EXPECT_EQ(file.Field(diag, "PositionBuffer")->children.size(), 1u);
  // The id is written as decimal text of its low 12 bits: 0x7ABC is masked to 0xABC, which is
  // 2748.
  EXPECT_EQ(file.Field(diag, "Id")->text, "2748");
  // 4 + 4 + (1 + 6) + 4 + 104 + 96 + 4 buffers (4 + 8 per entry) + (1 + 4), with tags and id.
  const uint64_t body = 4 + 4 + 7 + 4 + 104 + 96 + (4 + 16) + 4 + 4 + (4 + 8) + 5;
  // The body adds up to 264 bytes: 19 for the ids and the name, 200 for the two images, 40 for the
  // four buffers and 5 for the id text. With tag, struct id and end tag the distance is 270.
  EXPECT_EQ(movers[1]->offset - movers[0]->offset, 1 + 4 + body + 1);
  EXPECT_EQ(file.Field(*movers[1], "Name")->text, "");
}

// Runs the same part through both generations. OnaEnabled in the config decides which record type
// the writer chooses; the module records after the part are the same for both.
TEST(DumpFile, EachPartIsFollowedByItsModulesInItsOrder) {
  for (const uint8_t newerGeneration : {uint8_t{0}, uint8_t{1}}) {
    KyrConfigBlock config;
    config.OnaEnabled = newerGeneration;
    DumpModule first, second;
    first.objectId = 0x03040001;
    first.name = "Module A";
    first.typeCode = 2;
    first.driveIdentity = {0x0000AB01, 0x07D13052, 0x00110000, 4711};
    first.driveObjectId = 0x03000021;
    second.objectId = 0x03040002;
    DumpPart part;
    const uint32_t motionTrack = 0x03060009;
    part.values.objectId = 0x03070001;
    part.values.parentId = 0x03010010;
    part.values.name = "P1";
    part.values.isClosed = 1;
    part.values.length = 2000.0;
    part.values.moduleSide = -1;
    part.values.origin[2] = 0.5f;
    part.values.startExtension = 1.25f;
    // The part keeps a pointer to this local, so motionTrack must live until the dump is written.
    part.values.motionTrackId = &motionTrack;
    part.modules.PushBack(&first);
    part.modules.PushBack(&second);
    // The access's own module list holds two null entries. The modules in the file come from the
    // part's list, which is what puts them right behind their part.
    CountingAccess access(2, 0, 0);
    access.config = &config;
    access.partList.PushBack(&part);
    const qbread::DumpFile file = Dumped(access);
    ASSERT_GE(file.records.size(), 4u);
    const qbread::DumpRecord& p = file.records[1];
    // In the newer generation the common part values are nested as the first field, with
    // StartExtension and ObjectIdOfMcTrack beside them. In the older one they are fields of the
    // record itself.
    const qbread::DumpValue* structure = &p.fields[0];
    if (newerGeneration) {
      ASSERT_EQ(file.Find(p.structId)->name, "OnaPartStructure");
      EXPECT_EQ(file.Field(p, "StartExtension")->real, 1.25);
      EXPECT_EQ(file.Field(p, "ObjectIdOfMcTrack")->unsignedValue, motionTrack);
    } else {
      ASSERT_EQ(file.Find(p.structId)->name, "PartStructure");
    }
    // Looks a common field up at the right level for the generation, so the checks below are
    // written once.
    auto field = [&](const char* name) -> const qbread::DumpValue* {
      return newerGeneration ? file.Field(*structure, name) : file.Field(p, name);
    };
    EXPECT_EQ(field("Name")->text, "P1");
    ASSERT_EQ(field("ModuleObjectIds")->children.size(), 2u);
    EXPECT_EQ(field("ModuleObjectIds")->children[1].unsignedValue, 0x03040002u);
    EXPECT_EQ(field("IsClosed")->unsignedValue, 1u);
    EXPECT_EQ(field("Length")->real, 2000.0);
    EXPECT_EQ(field("ModuleSide")->integer, -1);
    // origin[2] comes back as Alpha. The floats used here, 0.5 and 1.25, are exact in binary, so
    // they compare equal to doubles.
    EXPECT_EQ(file.Field(*field("OriginTransform"), "Alpha")->real, 0.5);
    const qbread::DumpRecord& m = file.records[2];
    ASSERT_EQ(file.Find(m.structId)->name, "ModuleStructure");
    EXPECT_EQ(file.Field(m, "ObjectId")->unsignedValue, 0x03040001u);
    EXPECT_EQ(file.Field(m, "Name")->text, "Module A");
    EXPECT_EQ(file.Field(m, "ModuleType")->unsignedValue, 2u);
    EXPECT_EQ(file.Field(*file.Field(m, "DriveConfigIdentity"), "Serial")->unsignedValue, 4711u);
    EXPECT_EQ(file.Field(m, "DriveObjectId")->unsignedValue, 0x03000021u);
    EXPECT_TRUE(file.Field(m, "DataPointerInfos")->children.empty());
    EXPECT_EQ(file.Field(file.records[3], "ObjectId")->unsignedValue, 0x03040002u);
  }
}

// With OnaEnabled set, movers are written as OnaMover and none as Mover. One mover has a target
// with two active modules, the other has no target at all.
TEST(DumpFile, TheNewerGenerationsMoversCarryTheirTargetModules) {
  KyrConfigBlock config;
  config.OnaEnabled = 1;
  ObjectRegistry registry;
  registry.config = &config;
  RowMover mover(0x03050001, 0x03010010, "Ona1"), lost(0x03050002, 0x03010010, "Ona2");
  DumpModule left, active1, active2;
  left.objectId = 0x03040001;
  active1.objectId = 0x03040002;
  active2.objectId = 0x03040003;
  OnaTarget target;
  // The lists in the record have this many entries, so it must match the number of slots filled
  // below in modules and modulePositions.
  target.moduleCount = 2;
  target.leftNeighbour = &left;
  target.modules[0] = &active1;
  target.modules[1] = &active2;
  target.modulePositions[0].converted = 12.5f;
  target.modulePositions[1].converted = -3.0f;
  mover.target = &target;  // the second mover has none
  registry.AddMover(&mover);
  registry.AddMover(&lost);
  MoverTable table;
  table.Initialize(&registry);
  CountingAccess access(0, 0, 0);
  for (MoverInterface* m : registry.movers) access.moverList.PushBack(m);
  access.table = &table;
  access.config = &config;
  const qbread::DumpFile file = Dumped(access);
  EXPECT_TRUE(file.RecordsOf("Mover").empty());
  const auto movers = file.RecordsOf("OnaMover");
  ASSERT_EQ(movers.size(), 2u);
  const qbread::DumpValue& t = *file.Field(*movers[0], "OnaTarget");
  EXPECT_EQ(file.Field(t, "ObjectIdOfLeftModule")->unsignedValue, 0x03040001u);
  // No right neighbour was set; a missing module is written as id 0.
  EXPECT_EQ(file.Field(t, "ObjectIdOfRightModule")->unsignedValue, 0u);
  const qbread::DumpValue& active = *file.Field(t, "ObjectIdsOfActiveModules");
  ASSERT_EQ(active.children.size(), 2u);
  EXPECT_EQ(active.children[1].unsignedValue, 0x03040003u);
  const qbread::DumpValue& positions = *file.Field(t, "ModulePositions");
  ASSERT_EQ(positions.children.size(), 2u);
  EXPECT_EQ(positions.children[0].real, 12.5);
  EXPECT_EQ(positions.children[1].real, -3.0);
  // Without a target the OnaTarget field is still there, with empty lists, so a reader finds the
  // same fields in both records.
  EXPECT_TRUE(file.Field(*file.Field(*movers[1], "OnaTarget"), "ModulePositions")->children.empty());
}

// The flags, polarity and offset are set through the references that the accessors return. Each
// part config pairs a part's object id with its polarity.
TEST(DumpFile, TracksGiveTheirStructureAndOtherViewsAreSkipped) {
  TrackTopology track;
  track.SetTrackId(0x03060001);
  track.SetName("T1");
  track.SetParentId(0x03010010);
  track.ClosedFlag() = 1;
  track.IncludedInDetectionFlag() = 1;
  track.PolarityValue() = 1;
  track.OffsetValue() = 12.5;
  track.AddPartConfig({0x03070001, 0});
  track.AddPartConfig({0x03070002, 1});
  CountingAccess access(0, 0, 2);  // a null view first
  access.trackList[1] = &track;
  const qbread::DumpFile file = Dumped(access);
  const auto tracks = file.RecordsOf("TrackStructure");
  // Two entries in the list give one record: the null entry is passed over and does not end the
  // walk, since the track behind it is written.
  ASSERT_EQ(tracks.size(), 1u);
  const qbread::DumpRecord& t = *tracks[0];
  EXPECT_EQ(file.Field(t, "ObjectId")->unsignedValue, 0x03060001u);
  EXPECT_EQ(file.Field(t, "ParentObjectId")->unsignedValue, 0x03010010u);
  EXPECT_EQ(file.Field(t, "Name")->text, "T1");
  EXPECT_EQ(file.Field(t, "IsClosed")->unsignedValue, 1u);
  EXPECT_EQ(file.Field(t, "IsIncludedInDetection")->unsignedValue, 1u);
  EXPECT_EQ(file.Field(t, "Offset")->real, 12.5);
  const qbread::DumpValue& parts = *file.Field(t, "PartConfigs");
  ASSERT_EQ(parts.children.size(), 2u);
  EXPECT_EQ(file.Field(parts.children[1], "ObjectId")->unsignedValue, 0x03070002u);
  EXPECT_EQ(file.Field(parts.children[1], "Polarity")->integer, 1);
}

}  // namespace
}  // namespace coretest
