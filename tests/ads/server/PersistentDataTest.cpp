// Persistent values: the restore of a persistent-data stream (counters,
// report lines, restore state, chunked records), records by name and by
// path, values whose types changed restored through the old datatypes,
// malformed records, the save with its lock modes, the table writers and
// the round trip through the stand-in stream, the datatype table from a
// stream and the value snapshot. One fixture table over a block of 80 KiB
// the server addresses; streams are built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "TestServer.h"
#include "framework/util/StreamWriter.h"
#include "server/PersistentStream.h"

namespace adsservertest {
namespace {

using adstabletest::Bytes;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;
using qbstandin::PersistentStream;

constexpr uint32_t kMemoryBytes = 80000;

// TestServer's groups over a larger block.
class PersistServer : public TestServer {
 public:
  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemoryBytes, 0);
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    *flags = 0;
    return AddressInBlock(memory.data(), kMemoryBytes, indexGroup, indexOffset, length);
  }
};

Bytes Guid(uint8_t fill) { return Bytes(16, fill); }
const Bytes kGuidS = Guid(0xA2), kGuidSOld = Guid(0xA1);      // T_S now / before it gained c
const Bytes kGuidOuter = Guid(0xB2), kGuidOuterOld = Guid(0xB1);
const Bytes kGuidArray = Guid(0xC2), kGuidArrayOld = Guid(0xC1);
const Bytes kGuidEl = Guid(0xD2), kGuidElOld = Guid(0xD1);

Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t flags = 0,
          const Bytes& guid = {}, std::vector<std::pair<uint32_t, uint32_t>> dims = {}) {
  return adstabletest::DatatypeEntry(DatatypeSpec{
      .name = name, .type = type, .size = size, .offs = offs, .flags = flags, .dims = dims, .guid = guid});
}

constexpr uint32_t kBlobSize = 69976;  // its record is 70000 bytes

// Symbols in name order: a INT @0, b DINT @4, big @1000, bit BOOL at bit
// 67 (byte 8, bit 3), c LREAL @16, init INT @24 (initialised on reset),
// none INT without data, np INT @26 (not persistent), o T_Outer @40, p T_P
// @48 (persistent datatype with persistent member x), pa ARRAY [1..2] OF
// T_P @56, s T_S @32.
adstabletest::Tables PersistTable() {
  adstabletest::Tables t;
  constexpr uint16_t P = kSymFlagPersistent;
  t.Add(SymbolSpec{.name = "MAIN.a", .type = "INT", .offset = 0, .size = 2, .flags = P});
  t.Add(SymbolSpec{.name = "MAIN.b", .type = "DINT", .offset = 4, .size = 4, .adsType = 3, .flags = P});
  t.Add(SymbolSpec{.name = "MAIN.big", .type = "T_Blob", .offset = 1000, .size = kBlobSize, .flags = P});
  t.Add(SymbolSpec{.name = "MAIN.bit", .type = "BOOL", .group = kBitGroup, .offset = 67, .size = 1, .adsType = 33,
                   .flags = uint16_t(P | kSymFlagBitValue)});
  t.Add(SymbolSpec{.name = "MAIN.c", .type = "LREAL", .offset = 16, .size = 8, .adsType = 5, .flags = P});
  t.Add(SymbolSpec{.name = "MAIN.init", .type = "INT", .offset = 24, .size = 2,
                   .flags = uint16_t(P | kSymFlagPersistentCopy)});
  t.Add(SymbolSpec{.name = "MAIN.none", .type = "INT", .group = 0x5000, .offset = 0, .size = 2, .flags = P});
  t.Add(SymbolSpec{.name = "MAIN.np", .type = "INT", .offset = 26, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.o", .type = "T_Outer", .offset = 40, .size = 8,
                   .flags = uint16_t(P | kSymFlagTypeGuid), .guid = kGuidOuter});
  t.Add(SymbolSpec{.name = "MAIN.p", .type = "T_P", .offset = 48, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.pa", .type = "ARRAY [1..2] OF T_P", .offset = 56, .size = 8});
  t.Add(SymbolSpec{.name = "MAIN.s", .type = "T_S", .offset = 32, .size = 6,
                   .flags = uint16_t(P | kSymFlagTypeGuid), .guid = kGuidS});
  t.Add(DatatypeSpec{.name = "ARRAY [1..2] OF T_El", .type = "T_El", .size = 8, .flags = kDtFlagTypeGuid,
                     .dims = {{1, 2}}, .guid = kGuidArray});
  t.Add(DatatypeSpec{.name = "ARRAY [1..2] OF T_P", .type = "T_P", .size = 8, .flags = kDtFlagPersistentType,
                     .dims = {{1, 2}}});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "T_El", .size = 4, .flags = kDtFlagTypeGuid,
                     .subItems = {Sub("x", "INT", 0, 2), Sub("y", "INT", 2, 2)}, .guid = kGuidEl});
  t.Add(DatatypeSpec{.name = "T_Outer", .size = 8, .flags = kDtFlagTypeGuid,
                     .subItems = {Sub("a", "ARRAY [1..2] OF T_El", 0, 8, kDtFlagTypeGuid, kGuidArray, {{1, 2}})},
                     .guid = kGuidOuter});
  t.Add(DatatypeSpec{.name = "T_P", .size = 4, .flags = kDtFlagPersistentType,
                     .subItems = {Sub("x", "INT", 0, 2, kDtFlagPersistentType | kDtFlagTypeGuid, Guid(0x33)),
                                  Sub("y", "INT", 2, 2)}});
  t.Add(DatatypeSpec{.name = "T_S", .size = 6, .flags = kDtFlagTypeGuid,
                     .subItems = {Sub("a", "INT", 0, 2), Sub("b", "INT", 2, 2), Sub("c", "INT", 4, 2)},
                     .guid = kGuidS});
  return t;
}

// The datatypes as they were when the values were saved: T_S without c,
// T_El without y (so ARRAY [1..2] OF T_El and T_Outer were smaller too).
Bytes OldTypes() {
  adstabletest::Tables t;
  t.Add(DatatypeSpec{.name = "T_S", .size = 4, .flags = kDtFlagTypeGuid,
                     .subItems = {Sub("a", "INT", 0, 2), Sub("b", "INT", 2, 2)}, .guid = kGuidSOld});
  t.Add(DatatypeSpec{.name = "T_Outer", .size = 4, .flags = kDtFlagTypeGuid,
                     .subItems = {Sub("a", "ARRAY [1..2] OF T_El", 0, 4, kDtFlagTypeGuid, kGuidArrayOld, {{1, 2}})},
                     .guid = kGuidOuterOld});
  t.Add(DatatypeSpec{.name = "ARRAY [1..2] OF T_El", .type = "T_El", .size = 4, .flags = kDtFlagTypeGuid,
                     .dims = {{1, 2}}, .guid = kGuidArrayOld});
  t.Add(DatatypeSpec{.name = "T_El", .size = 2, .flags = kDtFlagTypeGuid, .subItems = {Sub("x", "INT", 0, 2)},
                     .guid = kGuidElOld});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  Bytes out = Words({t.datatypeCount, uint32_t(t.datatypes.size())});
  adstabletest::Append(out, t.datatypes);
  return out;
}

uint32_t Pad4(uint32_t n) { return (n + 3) & ~3u; }

// One persistent record; dataSize, when given, is written in place of the
// value's length.
Bytes Record(const std::string& name, uint16_t depth, const Bytes& value, uint16_t flags = 0, const Bytes& guid = {},
             int64_t dataSize = -1) {
  const uint32_t namePart = Pad4(uint32_t(name.size()) + 1);
  Bytes r(12 + namePart + Pad4(uint32_t(value.size())), 0);
  adstabletest::Put32(r, 4, dataSize >= 0 ? uint32_t(dataSize) : uint32_t(value.size()));
  adstabletest::Put16(r, 8, uint16_t(depth | flags | (guid.empty() ? 0 : kPersistentGuidAppended)));
  adstabletest::Put16(r, 10, uint16_t(name.size()));
  std::memcpy(r.data() + 12, name.data(), name.size());
  if (!value.empty()) std::memcpy(r.data() + 12 + namePart, value.data(), value.size());
  adstabletest::Append(r, guid);
  adstabletest::Put32(r, 0, uint32_t(r.size()));
  return r;
}
Bytes Structural(const std::string& name, uint16_t depth) { return Record(name, depth, {}, kPersistentDatatypeRecord); }

// The stream a restart hands over: count, data-present word, then each
// record behind its length.
Bytes StreamOf(const std::vector<Bytes>& records, uint32_t present = 1) {
  Bytes s = Words({uint32_t(records.size()), present});
  for (const Bytes& r : records) {
    adstabletest::Append32(s, uint32_t(r.size()));
    adstabletest::Append(s, r);
  }
  return s;
}

Bytes Value16(uint16_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; }
Bytes Value32(uint32_t v) { return Words({v}); }

class Persistent : public ServerFixture<PersistServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(PersistTable(), 256)), 0u);
    runtime.runtimeSystem.router.LogRecords().Clear();
  }
  SymbolData* Data() { return server.SymbolTables().Installed(); }
  uint8_t* At(uint32_t offset) { return server.memory.data() + offset; }
  uint16_t Int(uint32_t offset) {
    uint16_t v;
    std::memcpy(&v, At(offset), 2);
    return v;
  }
  void SetInt(uint32_t offset, uint16_t v) { std::memcpy(At(offset), &v, 2); }
  // Restores a stream; answers the restore state.
  uint8_t Restore(const Bytes& bytes, const SymbolData* oldTypes = nullptr, PersistentStream** kept = nullptr) {
    stream_ = std::make_unique<PersistentStream>(bytes);
    uint8_t state = 0xEE;
    EXPECT_EQ(server.RestorePersistentData(stream_.get(), &state, oldTypes), 0u);
    EXPECT_EQ(stream_->References(), 0u) << "the source is released";
    if (kept) *kept = stream_.get();
    return state;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& entry : runtime.runtimeSystem.router.LogRecords().Snapshot()) {
      EXPECT_EQ(entry.level, kAdsLogWarning) << entry.text;
      lines.push_back(entry.text);
    }
    return lines;
  }
  SymbolData* ReadOldTypes() {
    PersistentStream types(OldTypes());
    SymbolData* old = nullptr;
    EXPECT_TRUE(server.DatatypeTableFromStream(&types, &old));
    return old;
  }
  // One record restored on its own, behind a fresh work area.
  uint32_t RestoreOne(const Bytes& record, const SymbolData* oldTypes = nullptr) {
    SymbolRecord* symbol = nullptr;
    uint32_t depth = kRestoreNoPath;
    return server.RestorePersistentRecord(record.data(), uint32_t(record.size()), &symbol, &depth, &work_, oldTypes);
  }

  std::unique_ptr<PersistentStream> stream_;
  AdsRestoreWorkArea work_{};
};

TEST_F(Persistent, TwoVanishedSymbolsGiveOneLineAndStateTwo) {
  const uint8_t state = Restore(StreamOf({Record("MAIN.a", 0, Value16(1234)), Record("GONE.first", 0, Value16(1)),
                                          Record("GONE.second", 0, Value16(2))}));
  EXPECT_EQ(state, kRestoreStateSome);
  EXPECT_EQ(Int(0), 1234);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'GONE.first' not restored. Symbol not found. "
                                              "Another symbol also not restored."});
}

TEST_F(Persistent, FourFailuresAreSummedIntoTheFirstLine) {
  Restore(StreamOf({Record("MAIN.np", 0, Value16(1)), Record("GONE.x", 0, Value16(1)),
                    Record("MAIN.b", 0, Value16(7)), Record("MAIN.s", 0, Value16(1))}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.np' not restored. Symbol not persistent "
                                              "anymore. 3 further symbols also not restored."});
  EXPECT_EQ(Int(26), 0) << "not persistent: left alone";
  EXPECT_EQ(Int(4), 0) << "a DINT does not take two bytes";
}

TEST_F(Persistent, EachReasonAndThePartialLine) {
  const SymbolData* none = nullptr;
  struct Case {
    const char* what;
    Bytes record;
    uint32_t code;
    const char* line;
  } cases[] = {
      {"vanished", Record("GONE.x", 0, Value16(1)), kRestoreNotFound,
       "Persistent data of symbol 'GONE.x' not restored. Symbol not found."},
      {"size", Record("MAIN.c", 0, Value32(1)), kRestoreDifferentSize,
       "Persistent data of symbol 'MAIN.c' not restored. Symbol has different size."},
      {"not persistent", Record("MAIN.np", 0, Value16(1)), kRestoreNotPersistent,
       "Persistent data of symbol 'MAIN.np' not restored. Symbol not persistent anymore."},
      {"no data", Record("MAIN.none", 0, Value16(1)), kRestoreNotFound,
       "Persistent data of symbol 'MAIN.none' not restored. Symbol not found."},
      {"structural record", Structural("MAIN.p", 0), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RestoreOne(c.record, none), c.code);
    runtime.runtimeSystem.router.LogRecords().Clear();
    Restore(StreamOf({c.record}));
    if (c.line)
      EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(Lines().empty());
  }
  // A member whose type GUID differs, without old datatypes.
  const Bytes changed = Record(".x", 1, Value16(5), 0, Guid(0x77));
  runtime.runtimeSystem.router.LogRecords().Clear();
  Restore(StreamOf({Structural("MAIN.p", 0), changed}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.p.x' not restored. Symbol type "
                                              "incompatible."});

  // Partly restored: one line of its own, the count behind it.
  SymbolData* old = ReadOldTypes();
  ASSERT_NE(old, nullptr);
  runtime.runtimeSystem.router.LogRecords().Clear();
  Restore(StreamOf({Record("MAIN.s", 0, Words({0x00160011}), 0, kGuidSOld),
                    Record("MAIN.o", 0, Words({0x00060005}), 0, kGuidOuterOld), Record("GONE.x", 0, Value16(1))}),
          old);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Persistent data of symbol 'GONE.x' not restored. Symbol not found.",
                         "Persistent data of symbol 'MAIN.s' partly restored. Another symbol also partly restored."}));
  server.SymbolTables().FreeSymbolData(old);
}

TEST_F(Persistent, ALongRecordIsReadInChunksIntoOneBuffer) {
  Bytes blob(kBlobSize);
  for (size_t k = 0; k < blob.size(); ++k) blob[k] = uint8_t(k * 7 + 1);
  const Bytes record = Record("MAIN.big", 0, blob);
  ASSERT_EQ(record.size(), 70000u);
  PersistentStream* stream = nullptr;
  Restore(StreamOf({Record("MAIN.a", 0, Value16(3)), record, Record("MAIN.b", 0, Value32(0x01020304))}), nullptr,
          &stream);
  EXPECT_EQ(stream->ByteReads(), (std::vector<uint32_t>{24, 65536, 4464, 24}))
      << "whole records through one read, the long one in two chunks";
  EXPECT_EQ(std::memcmp(At(1000), blob.data(), blob.size()), 0);
  EXPECT_EQ(Int(0), 3);
  uint32_t b;
  std::memcpy(&b, At(4), 4);
  EXPECT_EQ(b, 0x01020304u) << "the record behind it is found";
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Persistent, NothingPresentRestoresNothing) {
  EXPECT_EQ(Restore(StreamOf({Record("MAIN.a", 0, Value16(9))}, 0)), kRestoreStateNone);
  EXPECT_EQ(Int(0), 0);
  EXPECT_EQ(stream_->Position(), 8u) << "only the two words are read";

  // A table without persistent symbols: all (none) restored.
  adstabletest::Tables plain;
  plain.Add(SymbolSpec{.name = "MAIN.q", .type = "INT", .offset = 0, .size = 2});
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(plain, 4)), 0u);
  EXPECT_EQ(Restore(StreamOf({}, 0)), kRestoreStateAll);

  // No table at all, or no stream.
  server.SymbolTables().FreeInstalled();
  EXPECT_EQ(Restore(StreamOf({}, 0)), kRestoreStateNone);
  uint8_t state = 0xEE;
  EXPECT_EQ(server.RestorePersistentData(nullptr, &state), 0u);
  EXPECT_EQ(state, kRestoreStateNone);
}

TEST_F(Persistent, EveryRecordRestoredIsStateOne) {
  // Every persistent record of the table, each with its own value.
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < Data()->raw->persistentCount; ++i) {
    const uint8_t* r = Data()->raw->persistentLocations[i].record;
    records.emplace_back(r, r + AdsLoad32(r));
  }
  // MAIN.none has no data to take its value: the only failure.
  const uint8_t state = Restore(StreamOf(records));
  EXPECT_EQ(state, kRestoreStateSome);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.none' not restored. Symbol not found."});
  // Without it every record is restored.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const Bytes& r) { return std::string(reinterpret_cast<const char*>(r.data() + 12)) ==
                                                           "MAIN.none"; }),
                records.end());
  records.push_back(Record("MAIN.a", 0, Value16(1)));  // the count, not the names, decides
  EXPECT_EQ(Restore(StreamOf(records)), kRestoreStateAll);
}

TEST_F(Persistent, AStructureThatGainedAMemberRestoresTheOldMembersByName) {
  SymbolData* old = ReadOldTypes();
  ASSERT_NE(old, nullptr);
  SetInt(36, 0x7777);
  EXPECT_EQ(RestoreOne(Record("MAIN.s", 0, Words({0x00160011}), 0, kGuidSOld), old), kRestorePartly);
  EXPECT_EQ(Int(32), 0x11);
  EXPECT_EQ(Int(34), 0x16);
  EXPECT_EQ(Int(36), 0x7777) << "the new member keeps its value";
  // The same GUID restores the whole value directly.
  EXPECT_EQ(RestoreOne(Record("MAIN.s", 0, Bytes{1, 0, 2, 0, 3, 0}, 0, kGuidS), old), 0u);
  EXPECT_EQ(Int(36), 3);
  // Without old datatypes the old value does not fit.
  EXPECT_EQ(RestoreOne(Record("MAIN.s", 0, Words({0x00160011}), 0, kGuidSOld)), kRestoreDifferentSize);
  // An old GUID the old datatypes do not know: nothing restored.
  EXPECT_EQ(RestoreOne(Record("MAIN.s", 0, Words({0x00160011}), 0, Guid(0x55)), old), kRestoreNotFound);
  server.SymbolTables().FreeSymbolData(old);
}

TEST_F(Persistent, AnArrayOfChangedStructuresRestoresElementByElement) {
  SymbolData* old = ReadOldTypes();
  ASSERT_NE(old, nullptr);
  SetInt(42, 0x4242);
  SetInt(46, 0x4646);
  EXPECT_EQ(RestoreOne(Record("MAIN.o", 0, Words({0x00060005}), 0, kGuidOuterOld), old), kRestorePartly);
  EXPECT_EQ(Int(40), 5) << "MAIN.o.a[1].x";
  EXPECT_EQ(Int(44), 6) << "MAIN.o.a[2].x";
  EXPECT_EQ(Int(42), 0x4242) << "MAIN.o.a[1].y untouched";
  EXPECT_EQ(Int(46), 0x4646) << "MAIN.o.a[2].y untouched";

  // Old data shorter than the old type says: the walk ends where it does.
  SetInt(40, 0);
  SetInt(44, 0);
  EXPECT_EQ(RestoreOne(Record("MAIN.o", 0, Value16(9), 0, kGuidOuterOld), old), kRestoreNotFound)
      << "member a does not lie inside two bytes";
  EXPECT_EQ(Int(40), 0);
  server.SymbolTables().FreeSymbolData(old);
}

TEST_F(Persistent, AliasCyclesEndTheTypeWalks) {
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "MAIN.cyc", .type = "T_A", .offset = 0, .size = 2,
                   .flags = uint16_t(kSymFlagPersistent | kSymFlagTypeGuid), .guid = Guid(0x61)});
  t.Add(DatatypeSpec{.name = "T_A", .type = "T_B", .size = 2, .flags = kDtFlagTypeGuid, .guid = Guid(0x61)});
  t.Add(DatatypeSpec{.name = "T_B", .type = "T_A", .size = 2});
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 256)), 0u);
  adstabletest::Tables oldCycle;
  oldCycle.Add(DatatypeSpec{.name = "T_A", .type = "T_B", .size = 2, .flags = kDtFlagTypeGuid, .guid = Guid(0x60)});
  oldCycle.Add(DatatypeSpec{.name = "T_B", .type = "T_A", .size = 2});
  Bytes bytes = Words({oldCycle.datatypeCount, uint32_t(oldCycle.datatypes.size())});
  adstabletest::Append(bytes, oldCycle.datatypes);
  PersistentStream types(bytes);
  SymbolData* old = nullptr;
  ASSERT_TRUE(server.DatatypeTableFromStream(&types, &old));
  // Both walks (the old type's and the current type's leaves) end.
  EXPECT_EQ(RestoreOne(Record("MAIN.cyc", 0, Value16(5), 0, Guid(0x60)), old), kRestoreNotFound);
  EXPECT_EQ(Int(0), 0);
  server.SymbolTables().FreeSymbolData(old);
}

TEST_F(Persistent, AOneBitSymbolSetsOnlyItsOwnBit) {
  *At(8) = 0xA5;  // bit 3 clear
  EXPECT_EQ(RestoreOne(Record("MAIN.bit", 0, Bytes{0x01})), 0u);
  EXPECT_EQ(*At(8), 0xAD);
  EXPECT_EQ(RestoreOne(Record("MAIN.bit", 0, Bytes{0xFE})), 0u) << "only bit 0 of the value counts";
  EXPECT_EQ(*At(8), 0xA5);
  // A record of size 0 carries the bit in its spare bytes.
  EXPECT_EQ(RestoreOne(Record("MAIN.bit", 0, Bytes{1, 0, 0, 0}, 0, {}, 0)), 0u);
  EXPECT_EQ(*At(8), 0xAD);
  EXPECT_EQ(RestoreOne(Record("MAIN.bit", 0, Bytes{0, 0}, 0, {}, 2)), kRestoreDifferentSize);
}

TEST_F(Persistent, MemberRecordsRestoreByTheirPath) {
  SetInt(50, 0x5050);
  const uint8_t state =
      Restore(StreamOf({Structural("MAIN.p", 0), Record(".x", 1, Value16(0x1234)), Record(".y", 1, Value16(1))}));
  EXPECT_EQ(Int(48), 0x1234);
  EXPECT_EQ(Int(50), 0x5050);
  EXPECT_EQ(state, kRestoreStateSome);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.p.y' not restored. Symbol not "
                                              "persistent anymore."});
  // The path parser stays quiet while the restore runs: only the report.
  runtime.runtimeSystem.router.LogRecords().Clear();
  Restore(StreamOf({Structural("GONE.p", 0), Record(".x", 1, Value16(1)), Record("[1]", 1, Value16(1))}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'GONE.p' not restored. Symbol not found. 2 "
                                              "further symbols also not restored."});
  // A member of a symbol that vanished is not given to the previous symbol.
  EXPECT_EQ(Int(48), 0x1234);
  // A member record before any symbol, or beyond its parent's depth.
  EXPECT_EQ(RestoreOne(Record(".x", 1, Value16(1))), kRestoreNotFound);
  SymbolRecord* symbol = nullptr;
  uint32_t depth = kRestoreNoPath;
  const Bytes p = Structural("MAIN.p", 0), deep = Record(".x", 2, Value16(1));
  EXPECT_EQ(server.RestorePersistentRecord(p.data(), uint32_t(p.size()), &symbol, &depth, &work_, nullptr), 0u);
  EXPECT_EQ(depth, 0u);
  EXPECT_NE(symbol, nullptr);
  EXPECT_EQ(server.RestorePersistentRecord(deep.data(), uint32_t(deep.size()), &symbol, &depth, &work_, nullptr),
            kRestoreNotFound);
}

TEST_F(Persistent, MalformedRecordsAreCountedAndWriteNothingOutside) {
  // The name runs to the record's end without its NUL.
  Bytes noNul = Record(std::string(200, 'N'), 0, Value16(7));
  adstabletest::Put16(noNul, 10, uint16_t(noNul.size() - 12));
  std::fill(noNul.begin() + 12, noNul.end(), 'N');
  // A data size far beyond the record, of a symbol of another size and of
  // one of that size.
  const Bytes beyondOther = Record("MAIN.a", 0, Value16(7), 0, {}, 0x10000000);
  Bytes beyondSame = Record("MAIN.big", 0, Value16(7), 0, {}, kBlobSize);
  // A GUID announced but cut off.
  Bytes cutGuid = Record("MAIN.s", 0, Bytes(6, 1), 0, kGuidS);
  cutGuid.resize(cutGuid.size() - 8);
  adstabletest::Put32(cutGuid, 0, uint32_t(cutGuid.size()));
  const Bytes deep = Record(".x", 1023, Value16(7));
  const std::string longName(600, 'L');
  const Bytes longPath = Record(longName, 0, Value16(7));
  const Bytes longStep = Record("." + std::string(495, 's'), 1, Value16(7));
  const Bytes tiny = Bytes{8, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    const Bytes& record;
    uint32_t code;
  } cases[] = {
      {"name without NUL", noNul, kRestoreMalformed},
      {"data beyond the record", beyondOther, kRestoreDifferentSize},
      {"data beyond the record, sizes equal", beyondSame, kRestoreMalformed},
      {"GUID beyond the record", cutGuid, kRestoreMalformed},
      {"depth 1023", deep, kRestoreNotFound},
      {"600-character name", longPath, kRestoreNotFound},
      {"record shorter than its header", tiny, kRestoreMalformed},
  };
  const std::vector<uint8_t> before = server.memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(&work_, 0xCC, sizeof work_);
    SymbolRecord* symbol = nullptr;
    uint32_t depth = 0;
    const Bytes p = Structural("MAIN.p", 0);
    ASSERT_EQ(server.RestorePersistentRecord(p.data(), uint32_t(p.size()), &symbol, &depth, &work_, nullptr), 0u);
    EXPECT_EQ(server.RestorePersistentRecord(c.record.data(), uint32_t(c.record.size()), &symbol, &depth, &work_,
                                             nullptr),
              c.code);
  }
  {
    SCOPED_TRACE("a 496-character step behind MAIN.p");
    SymbolRecord* symbol = nullptr;
    uint32_t depth = 0;
    const Bytes p = Structural("MAIN.p", 0);
    server.RestorePersistentRecord(p.data(), uint32_t(p.size()), &symbol, &depth, &work_, nullptr);
    EXPECT_EQ(server.RestorePersistentRecord(longStep.data(), uint32_t(longStep.size()), &symbol, &depth, &work_,
                                             nullptr),
              kRestoreNotFound);
    EXPECT_EQ(depth, 0u) << "the records below it cannot attach";
  }
  {
    SCOPED_TRACE("199 levels fit the length stack, the 200th does not");
    std::vector<Bytes> chain{Structural("MAIN.p", 0)};
    for (uint16_t level = 1; level < AdsRestoreWorkArea::kDepths; ++level) chain.push_back(Structural("[", level));
    chain.push_back(Record(".x", AdsRestoreWorkArea::kDepths, Value16(1)));
    SymbolRecord* symbol = nullptr;
    uint32_t depth = kRestoreNoPath;
    uint32_t last = 0;
    for (const Bytes& r : chain)
      last = server.RestorePersistentRecord(r.data(), uint32_t(r.size()), &symbol, &depth, &work_, nullptr);
    EXPECT_EQ(last, kRestoreNotFound);
    EXPECT_EQ(depth, AdsRestoreWorkArea::kDepths - 1);
  }
  EXPECT_EQ(server.memory, before) << "nothing written";

  // In one stream, with a length of 0xFFFFFFF0 at the end: each counted
  // once, the first one quoted.
  Bytes stream = StreamOf({Record("MAIN.a", 0, Value16(7)), noNul, beyondOther, deep, longPath, tiny});
  adstabletest::Put32(stream, 0, 7);
  adstabletest::Append32(stream, 0xFFFFFFF0);
  adstabletest::Append(stream, Bytes(40, 'z'));
  PersistentStream* kept = nullptr;
  EXPECT_EQ(Restore(stream, nullptr, &kept), kRestoreStateSome);
  EXPECT_EQ(Int(0), 7);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Persistent data of symbol '" + std::string(125, 'N') +
                          "...' not restored. 5 further symbols also not restored.");
  EXPECT_EQ(kept->Position(), kept->Size());
}

TEST_F(Persistent, ALongNameIsCutInTheReport) {
  const std::string name = "GONE." + std::string(300, 'g');
  Restore(StreamOf({Record(name, 0, Value16(1))}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol '" + name.substr(0, 125) +
                                              "...' not restored. Symbol not found."});
}

TEST_F(Persistent, ALengthBeyondTheLargestRecordIsPassedOverUnread) {
  // Longer than the table's largest record (70000) plus 64 KiB: counted
  // with the size reason, its bytes passed over, the next record found.
  Bytes huge = Record("MAIN.big", 0, Bytes(200000, 9));
  PersistentStream* kept = nullptr;
  Restore(StreamOf({huge, Record("MAIN.a", 0, Value16(77))}), nullptr, &kept);
  EXPECT_EQ(Int(0), 77);
  EXPECT_EQ(*At(1000), 0) << "nothing of it is written";
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.big' not restored. Symbol has different "
                                              "size."});
  EXPECT_EQ(kept->ByteReads(), (std::vector<uint32_t>{65536, 65536, 65536, 3416, 24}));
}

TEST_F(Persistent, AStreamWithoutSourceRestoresNothing) {
  auto stream = std::make_unique<PersistentStream>(StreamOf({Record("MAIN.a", 0, Value16(5))}));
  stream->OfferSource(false);
  uint8_t state = 0xEE;
  EXPECT_EQ(server.RestorePersistentData(stream.get(), &state), 0u);
  EXPECT_EQ(state, kRestoreStateNone);
  EXPECT_EQ(Int(0), 0);
}

// --- save, writers, round trip ---------------------------------------------------

struct LockCalls {
  int enters = 0, leaves = 0, depth = 0, most = 0;
  static void Enter(void* context) {
    auto* calls = static_cast<LockCalls*>(context);
    ++calls->enters;
    if (++calls->depth > calls->most) calls->most = calls->depth;
  }
  static void Leave(void* context) {
    auto* calls = static_cast<LockCalls*>(context);
    ++calls->leaves;
    --calls->depth;
  }
};

// The value area of the table's record of a name.
const uint8_t* RecordValue(const SymbolData* data, const char* name) {
  for (uint32_t i = 0; i < data->raw->persistentCount; ++i) {
    const uint8_t* r = data->raw->persistentLocations[i].record;
    const PersistentRecordView view = ViewPersistentRecord(r, AdsLoad32(r));
    if (view.nameInside && std::string(view.name) == name) return view.data;
  }
  return nullptr;
}

TEST_F(Persistent, SaveFillsTheRecordsInTheLockModes) {
  SetInt(0, 0x1111);
  SetInt(24, 0x2424);
  *At(8) = 0x08;
  const uint8_t* none = RecordValue(Data(), "MAIN.none");
  ASSERT_NE(none, nullptr);
  std::memset(const_cast<uint8_t*>(none), 0xEE, 2);
  LockCalls calls;
  EXPECT_EQ(server.SavePersistentTable(1, &calls, nullptr, &LockCalls::Leave), kAdsErrorNotPossible);
  EXPECT_EQ(server.SavePersistentTable(2, nullptr, &LockCalls::Enter, &LockCalls::Leave), kAdsErrorNotPossible);
  EXPECT_EQ(calls.enters, 0);

  EXPECT_EQ(server.SavePersistentTable(1, &calls, &LockCalls::Enter, &LockCalls::Leave), 0u);
  EXPECT_EQ(calls.enters, 1);
  EXPECT_EQ(calls.leaves, 1);
  uint16_t v;
  std::memcpy(&v, RecordValue(Data(), "MAIN.a"), 2);
  EXPECT_EQ(v, 0x1111);
  std::memcpy(&v, RecordValue(Data(), "MAIN.init"), 2);
  EXPECT_EQ(v, 0x2424);
  EXPECT_EQ(RecordValue(Data(), "MAIN.bit")[0], 1) << "the bit at bit 0";
  EXPECT_EQ(none[0], 0) << "no address: zeros";
  EXPECT_EQ(none[1], 0);

  // Mode 2: single stores for 1, 2 and 4 bytes, a pair around each longer
  // value (c 8, big, o 8, s 6).
  calls = {};
  SetInt(0, 0x2222);
  EXPECT_EQ(server.SavePersistentTable(2, &calls, &LockCalls::Enter, &LockCalls::Leave), 0u);
  EXPECT_EQ(calls.enters, 4);
  EXPECT_EQ(calls.most, 1);
  std::memcpy(&v, RecordValue(Data(), "MAIN.a"), 2);
  EXPECT_EQ(v, 0x2222);
  // Mode 0 needs no functions.
  SetInt(0, 0x3333);
  EXPECT_EQ(server.SavePersistentTable(0, nullptr, nullptr, nullptr), 0u);
  std::memcpy(&v, RecordValue(Data(), "MAIN.a"), 2);
  EXPECT_EQ(v, 0x3333);

  server.SymbolTables().FreeInstalled();
  EXPECT_EQ(server.SavePersistentTable(0, nullptr, nullptr, nullptr), kAdsErrorSymbolNotFound);
}

TEST_F(Persistent, WrittenTableReadBackRestoresEveryValue) {
  // Values in every persistent symbol.
  SetInt(0, 0xA0A0);
  const uint32_t b = 0xB0B1B2B3;
  std::memcpy(At(4), &b, 4);
  for (uint32_t k = 0; k < kBlobSize; ++k) *At(1000 + k) = uint8_t(k ^ 0x5A);
  *At(8) = 0x08;
  const double c = 2.5;
  std::memcpy(At(16), &c, 8);
  SetInt(24, 0x2424);
  for (uint32_t k = 32; k < 64; ++k) *At(k) = uint8_t(k);
  const std::vector<uint8_t> saved = server.memory;
  ASSERT_EQ(server.SavePersistentTable(0, nullptr, nullptr, nullptr), 0u);

  StreamWriter measure(nullptr, 0);
  server.WritePersistentTable(measure);
  std::vector<uint8_t> written(size_t(measure.GetTotal()));
  StreamWriter writer(written.data(), uint32_t(written.size()));
  server.WritePersistentTable(writer);
  ASSERT_TRUE(writer.IsComplete());
  EXPECT_EQ(WordAt(written, 0), Data()->raw->persistentCount);
  EXPECT_EQ(WordAt(written, 4), Data()->raw->persistentBytes);
  EXPECT_EQ(written.size(), 8u + Data()->raw->persistentBytes);

  std::fill(server.memory.begin(), server.memory.end(), 0);
  const uint8_t state = Restore(PersistentStream::FromPersistentTable(written.data(), written.size()));
  // Everything but the members that are not persistent (p.y, pa[1].y,
  // pa[2].y) and the symbol without data comes back: p.x, pa[1].x and
  // pa[2].x through their member records.
  std::vector<uint8_t> expected = saved;
  expected[38] = expected[39] = 0;  // between MAIN.s and MAIN.o: no symbol's
  for (uint32_t k : {50, 51, 52, 53, 54, 55, 58, 59, 62, 63}) expected[k] = 0;  // 52-55: no symbol's
  EXPECT_EQ(server.memory, expected);
  EXPECT_EQ(state, kRestoreStateSome);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Persistent data of symbol 'MAIN.none' not restored. Symbol not found."});

  // Without a table: two zeros.
  server.SymbolTables().FreeInstalled();
  std::vector<uint8_t> empty(8, 0xFF);
  StreamWriter none(empty.data(), 8);
  server.WritePersistentTable(none);
  EXPECT_EQ(empty, std::vector<uint8_t>(8, 0));
}

TEST_F(Persistent, RestoreOfTheOwnTableLeavesRecordsInitialisedOnReset) {
  SetInt(0, 0x0101);
  SetInt(24, 0x2424);
  ASSERT_EQ(server.SavePersistentTable(0, nullptr, nullptr, nullptr), 0u);
  SetInt(0, 0);
  SetInt(24, 0x9999);
  EXPECT_EQ(server.RestorePersistentTable(), 0u);
  EXPECT_EQ(Int(0), 0x0101);
  EXPECT_EQ(Int(24), 0x9999) << "MAIN.init is initialised on reset";
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Persistent, PersistentDatatypesWrittenAndReadBack) {
  auto write = [&](const SymbolData* data) {
    StreamWriter measure(nullptr, 0);
    server.WritePersistentDatatypes(measure, data);
    std::vector<uint8_t> out(size_t(measure.GetTotal()));
    StreamWriter writer(out.data(), uint32_t(out.size()));
    server.WritePersistentDatatypes(writer, data);
    return out;
  };
  // None is marked persistent but there are records: all of them.
  const std::vector<uint8_t> all = write(nullptr);
  EXPECT_EQ(WordAt(all, 0), Data()->nDatatypes);
  EXPECT_EQ(WordAt(all, 4), Data()->raw->m_nDataTSize);
  ASSERT_EQ(all.size(), 8u + Data()->raw->m_nDataTSize);
  PersistentStream stream(all);
  SymbolData* read = nullptr;
  ASSERT_TRUE(server.DatatypeTableFromStream(&stream, &read));
  ASSERT_EQ(read->nDatatypes, Data()->nDatatypes);
  for (uint32_t i = 0; i < read->nDatatypes; ++i) {
    const uint8_t* entry = read->datatypeIndex[i].entry;
    const uint8_t* original = Data()->datatypeIndex[i].entry;
    ASSERT_EQ(DatatypeLength(entry), DatatypeLength(original));
    EXPECT_EQ(std::memcmp(entry, original, DatatypeLength(entry)), 0) << i;
  }
  server.SymbolTables().FreeSymbolData(read);

  // Only those marked persistent when there are any.
  adstabletest::Tables marked;
  marked.Add(SymbolSpec{.name = "MAIN.k", .type = "T_K", .offset = 0, .size = 2, .flags = kSymFlagPersistent});
  marked.Add(DatatypeSpec{.name = "INT", .size = 2});
  marked.Add(DatatypeSpec{.name = "T_K", .size = 2, .flags = kDtFlagPersistentDatatype});
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(marked, 4)), 0u);
  const std::vector<uint8_t> some = write(nullptr);
  const Bytes tk =
      adstabletest::DatatypeEntry(DatatypeSpec{.name = "T_K", .size = 2, .flags = kDtFlagPersistentDatatype});
  EXPECT_EQ(WordAt(some, 0), 1u);
  EXPECT_EQ(WordAt(some, 4), uint32_t(tk.size()));
  EXPECT_EQ(std::vector<uint8_t>(some.begin() + 8, some.end()), tk);

  // A table without persistent records or types, and no table.
  adstabletest::Tables plain;
  plain.Add(SymbolSpec{.name = "MAIN.q", .type = "INT", .offset = 0, .size = 2});
  plain.Add(DatatypeSpec{.name = "INT", .size = 2});
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(plain, 4)), 0u);
  EXPECT_EQ(write(nullptr), std::vector<uint8_t>(8, 0));
  server.SymbolTables().FreeInstalled();
  EXPECT_EQ(write(nullptr), std::vector<uint8_t>(8, 0));
}

TEST_F(Persistent, DatatypeTableFromAStreamRefusesWhatDoesNotCheck) {
  const Bytes good = OldTypes();
  struct Case {
    const char* what;
    Bytes bytes;
    bool source = true;
  };
  Bytes longEntry = good;
  adstabletest::Put32(longEntry, 8, 5000);  // the first entry runs past the bytes
  Bytes badEntry = good;
  adstabletest::Put16(badEntry, 8 + 32, 400);  // a name longer than its entry
  Bytes tooMany = good;
  adstabletest::Put32(tooMany, 0, 1000);
  Bytes shortData = good;
  shortData.resize(shortData.size() - 10);
  Bytes huge = Words({1, 0x7FFFFFFF});
  std::vector<Case> cases;
  cases.push_back({"entry length beyond the bytes", longEntry});
  cases.push_back({"entry that does not check", badEntry});
  cases.push_back({"more entries than the bytes hold", tooMany});
  cases.push_back({"stream shorter than its byte count", shortData});
  cases.push_back({"byte count beyond any table", huge});
  cases.push_back({"no source", good, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PersistentStream stream(c.bytes);
    stream.OfferSource(c.source);
    SymbolData* read = reinterpret_cast<SymbolData*>(uintptr_t(1));
    EXPECT_FALSE(server.DatatypeTableFromStream(&stream, &read));
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(stream.References(), 0u);
  }
  PersistentStream empty(Words({0, 0}));
  SymbolData* read = nullptr;
  ASSERT_TRUE(server.DatatypeTableFromStream(&empty, &read));
  EXPECT_EQ(read->nDatatypes, 0u);
  server.SymbolTables().FreeSymbolData(read);
}

TEST_F(Persistent, SnapshotCopiesEveryValueInTableOrder) {
  SetInt(0, 0x0A0A);
  *At(8) = 0x08;
  SetInt(26, 0x2626);
  const uint64_t total = server.SymbolSizeSum(false);
  std::vector<uint8_t> snapshot(size_t(total) + 4, 0xEE);
  uint8_t* cursor = snapshot.data();
  uint32_t length = uint32_t(total);
  EXPECT_EQ(server.SnapshotSymbolValues(&length, &cursor), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(cursor, snapshot.data() + total);
  uint16_t v;
  std::memcpy(&v, snapshot.data(), 2);
  EXPECT_EQ(v, 0x0A0A) << "MAIN.a first";
  // a 2, b 4, big, then bit: one bit taking its size of 1.
  const size_t bitAt = 2 + 4 + kBlobSize;
  EXPECT_EQ(snapshot[bitAt], 1);
  // c 8, init 2, none (no data: zeros), np.
  EXPECT_EQ(snapshot[bitAt + 1 + 8 + 2], 0);
  std::memcpy(&v, snapshot.data() + bitAt + 1 + 8 + 2 + 2, 2);
  EXPECT_EQ(v, 0x2626);
  EXPECT_EQ(snapshot[total], 0xEE) << "nothing behind the snapshot";

  cursor = snapshot.data();
  length = uint32_t(total - 1);
  EXPECT_EQ(server.SnapshotSymbolValues(&length, &cursor), kRestoreDifferentSize);
  server.SymbolTables().FreeInstalled();
  length = 4;
  cursor = snapshot.data();
  EXPECT_EQ(server.SnapshotSymbolValues(&length, &cursor), 0x98110710u);
}


// --- persistent bit members -------------------------------------------------------

// T_Bits (2 bytes): persistent bits b0, b3 and b6 of byte 0, a bit n
// (bit 7) that is not persistent, and the persistent USINT v in byte 1
// behind them. MAIN.q is one at byte 100, MAIN.qa ARRAY [0..1] OF T_Bits
// at byte 104; neither symbol is persistent itself.
adstabletest::Tables BitsTable() {
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "MAIN.q", .type = "T_Bits", .offset = 100, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.qa", .type = "ARRAY [0..1] OF T_Bits", .offset = 104, .size = 4});
  t.Add(DatatypeSpec{.name = "ARRAY [0..1] OF T_Bits", .type = "T_Bits", .size = 4,
                     .flags = kDtFlagPersistentType, .dims = {{0, 2}}});
  constexpr uint32_t kPersistentBit = kDtFlagBitValues | kDtFlagPersistentType;
  t.Add(DatatypeSpec{.name = "T_Bits", .size = 2, .flags = kDtFlagPersistentType,
                     .subItems = {Sub("b0", "BIT", 0, 1, kPersistentBit), Sub("b3", "BIT", 3, 1, kPersistentBit),
                                  Sub("b6", "BIT", 6, 1, kPersistentBit), Sub("n", "BIT", 7, 1, kDtFlagBitValues),
                                  Sub("v", "USINT", 1, 1, kDtFlagPersistentType)}});
  return t;
}

class PersistentBits : public Persistent {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(BitsTable(), 64)), 0u);
    runtime.runtimeSystem.router.LogRecords().Clear();
    // The restores resolve member paths directly, which may grow the
    // dynamic pools through the router's thread.
    HoldRequestLock();
  }
  // Saves the values into the table, writes the table out, clears the
  // memory and restores what was written; answers the restore state.
  uint8_t SaveAndRestore() {
    EXPECT_EQ(server.SavePersistentTable(0, nullptr, nullptr, nullptr), 0u);
    StreamWriter measure(nullptr, 0);
    server.WritePersistentTable(measure);
    std::vector<uint8_t> written(size_t(measure.GetTotal()));
    StreamWriter writer(written.data(), uint32_t(written.size()));
    server.WritePersistentTable(writer);
    EXPECT_TRUE(writer.IsComplete());
    std::fill(server.memory.begin(), server.memory.end(), 0);
    return Restore(PersistentStream::FromPersistentTable(written.data(), written.size()));
  }
};

TEST_F(PersistentBits, SavedBitMembersAndTheByteBehindThemRestoreExactly) {
  // Every bit of the bit bytes set where it tells the members apart: the
  // bits that are no member's (1, 2, 4, 5) and n are set too, and come
  // back as 0.
  *At(100) = 0xBF;  // q: b0 1, b3 1, b6 0, n 1
  *At(101) = 0xA6;  // q.v, bit 0 clear
  *At(104) = 0x48;  // qa[0]: b0 0, b3 1, b6 1
  *At(105) = 0x01;  // qa[0].v
  *At(106) = 0xC1;  // qa[1]: b0 1, b3 0, b6 1, n 1
  *At(107) = 0xFE;  // qa[1].v
  std::vector<uint8_t> expected(kMemoryBytes, 0);
  expected[100] = 0x09;
  expected[101] = 0xA6;
  expected[104] = 0x48;
  expected[105] = 0x01;
  expected[106] = 0x41;
  expected[107] = 0xFE;
  EXPECT_EQ(SaveAndRestore(), kRestoreStateAll);
  for (uint32_t at = 100; at < 108; ++at) EXPECT_EQ(int(*At(at)), int(expected[at])) << "byte " << at;
  EXPECT_EQ(server.memory, expected);
  EXPECT_TRUE(Lines().empty());

  // Each bit on its own, so that no member takes another's bit.
  for (uint32_t bit : {0u, 3u, 6u}) {
    SCOPED_TRACE(bit);
    std::fill(server.memory.begin(), server.memory.end(), 0);
    *At(106) = uint8_t(1u << bit);
    EXPECT_EQ(SaveAndRestore(), kRestoreStateAll);
    EXPECT_EQ(int(*At(106)), int(1u << bit));
    EXPECT_EQ(int(*At(100)) | int(*At(104)) | int(*At(107)), 0);
  }
}

}  // namespace
}  // namespace adsservertest
