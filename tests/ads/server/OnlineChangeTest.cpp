// Online change over the router: downloads in online-change mode that keep
// static handles by name and carry or invalidate dynamic ones, the busy
// flag around the install, the static count's bound; the owner's blocks
// (add, remove, replace, datatype merge and its refusals); value snapshots
// and their compare; the table reset, interface pointers and the pointer
// walks; the pool return of a freed table.
#include <gtest/gtest.h>

#include <string>

#include "ads/AdsTypeDesc.h"
#include "framework/module/MemoryWrappers.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

using adstabletest::Bytes;
using adstabletest::DatatypeEntry;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;
using adstabletest::Tables;

// Counts the references an interface pointer in the block gains and loses.
struct CountedInterface final : IBaseInterface {
  // Starts at 1 for the reference that the pointer stored in the block stands for. The object
  // lives on the test's stack, so Release only counts and deletes nothing at 0.
  uint32_t refs = 1;
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_E_NOINTERFACE; }
  uint32_t Release() override { return --refs; }
};

// A TestServer that records what the online change calls back. Address requests and AMS writes are
// passed on to the base class, while the download notification and the pointer hook are answered
// here.
class ChangeServer : public TestServer {
 public:
  // Whether the tables were busy when the install asked for an address.
  bool sawBusy = false;
  uint32_t downloadsNotified = 0;
  struct Hooked {
    uint32_t mode;
    const uint8_t* type;
    void* at;
  };
  // Calls in the order they came in. Nothing empties the list by itself, so a test clears it
  // before it counts a second walk.
  std::vector<Hooked> hooked;
  uint32_t hookAnswer = kAdsErrorNotSupported;

  // An install asks for addresses while it is running, which makes this the place to sample the
  // busy flag. The flag is latched, because it is down again by the time the download returns.
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    if (SymbolTables().Busy()) sawBusy = true;
    return TestServer::AddressOfIndex(indexGroup, indexOffset, length, flags);
  }
  void SendNotificationsAfterDownload() override { ++downloadsNotified; }
  uint32_t PointerValueHook(uint32_t mode, const uint8_t* type, void* at) override {
    hooked.push_back({mode, type, at});
    return hookAnswer;
  }
  // Set: the pool return to the router's memory service is refused.
  bool refusePoolReturn = false;
  uint32_t poolReturns = 0;
  // Counts a pool return before it may refuse it, so a refused attempt shows up in poolReturns
  // too. Other targets take the normal path.
  uint32_t AdsWriteReq(const AmsAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t length,
                       const void* data) override {
    if (AmsAddr::SameAddress(target, kAmsRouterMemoryService)) {
      ++poolReturns;
      if (refusePoolReturn) return kAdsErrorInvalidState;
    }
    return TestServer::AdsWriteReq(target, invokeId, group, offset, length, data);
  }
};

// A member is itself a datatype entry, with offs counted from the start of its parent.
Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t flags = 0) {
  return DatatypeEntry({.name = name, .type = type, .size = size, .offs = offs, .flags = flags});
}

// MAIN.a and the third symbol are T_S {x; INT y}, MAIN.b an INT; x is an
// INT, or a DINT (T_S then 6 bytes). Names and types in sorted order.
Tables ChangeTable(const std::string& third = "MAIN.c", bool wideX = false) {
  Tables t;
  // x plus the 2 bytes of y: 2 + 2 = 4, or 4 + 2 = 6 with the wide x.
  const uint32_t size = wideX ? 6 : 4;
  t.Add(SymbolSpec{.name = "MAIN.a", .type = "T_S", .offset = 0, .size = size});
  t.Add(SymbolSpec{.name = "MAIN.b", .type = "INT", .offset = 8, .size = 2});
  // The caller's name has to sort behind MAIN.b to keep the order. The offsets 0, 8 and 12 leave
  // room for 6-byte values, so widening x moves no symbol.
  t.Add(SymbolSpec{.name = third, .type = "T_S", .offset = 12, .size = size});
  // Present even when no member uses it, so both shapes of the table hold three datatypes.
  t.Add(DatatypeSpec{.name = "DINT", .size = 4, .adsType = 3});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  // y takes the last two bytes: offset 2 in the narrow type and 4 in the wide one.
  t.Add(DatatypeSpec{.name = "T_S",
                     .size = size,
                     .subItems = {Sub("x", wideX ? "DINT" : "INT", 0, wideX ? 4 : 2), Sub("y", "INT", size - 2, 2)}});
  return t;
}

class OnlineChange : public ServerFixture<ChangeServer> {
 protected:
  // Sends the whole table in one write to 0xF00D; the last argument of SymbolDownload selects
  // between online change (1) and full download (0). The 16 comes back as the fifth word of the
  // upload information.
  uint32_t Download(const Tables& t, bool online) {
    return Write(0xF00D, 0, adstabletest::SymbolDownload(t, 16, online ? 1 : 0));
  }
  // Asks for a handle by path and returns 0 when the server refuses, so 0 means that the name does
  // not resolve. Each successful call on a dynamic path also takes a reference: two calls for
  // MAIN.a.x leave its refCnt at 2.
  uint32_t HandleOf(const std::string& path) {
    const Answer a = ReadWrite(0xF003, 0, 4, Data(path.begin(), path.end()));
    return a.result == 0 ? WordAt(a.data, 0) : 0;
  }
  // Returns only the ADS result, for handles that are expected to fail. The default length fits an
  // INT.
  uint32_t ReadResult(uint32_t handle, uint32_t length = 2) { return Read(0xF005, handle, length).result; }
  // Puts the value together from its low byte first. A reply of the wrong size yields 0xFFFF, so
  // tests poke other values to tell the two apart.
  uint16_t ReadInt(uint32_t handle) {
    const Answer a = Read(0xF005, handle, 2);
    EXPECT_EQ(a.result, 0u);
    return a.data.size() == 2 ? uint16_t(a.data[0] | a.data[1] << 8) : 0xFFFF;
  }
  // The count of invalidated dynamic handles is the word at byte 24, just behind the six words
  // that a 24-byte read returns.
  uint32_t Invalidated() { return WordAt(Read(0xF00F, 0, 64).data, 24); }
  // Looks for the text anywhere in a record of exactly this level. The records of the whole test
  // so far are searched, so a negative check also covers earlier steps.
  bool Logged(uint32_t level, const std::string& text) {
    for (const qbstandin::AdsLogEntry& e : runtime.runtimeSystem.router.LogRecords().Snapshot())
      if (e.level == level && e.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Changes the process value directly, without an ADS write. The two bytes must lie inside the
  // server's block.
  void Poke(uint32_t offset, uint16_t value) { std::memcpy(server.block.data() + offset, &value, 2); }
};

TEST_F(OnlineChange, ARenamedSymbolGetsAFreshHandleAndItsDynamicHandleIsInvalidated) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  // A full download numbers the symbols in table order, so indices 0, 1 and 2 are MAIN.a, MAIN.b
  // and MAIN.c.
  const uint32_t a = Handle(0), b = Handle(1), c = Handle(2);
  const uint32_t ax = HandleOf("MAIN.a.x"), cy = HandleOf("MAIN.c.y"), by = HandleOf("MAIN.b");
  // Bit 23 marks a dynamic handle, given for a path into a symbol. The bits below are the index
  // and the top byte is the instance.
  ASSERT_TRUE(ax & 0x800000);
  ASSERT_TRUE(cy & 0x800000);
  // A path that names a whole symbol gets that symbol's static handle instead of a dynamic one.
  ASSERT_EQ(by, b);
  // Two clients hold the member handle.
  ASSERT_EQ(HandleOf("MAIN.a.x"), ax);
  Poke(0, 11);
  Poke(8, 22);
  Poke(14, 33);
  const uint8_t instance = server.SymbolTables().InstanceByte();

  // The renamed symbol keeps offset 12 and its type. The value behind MAIN.c.y is therefore still
  // there, and only the path has stopped resolving.
  ASSERT_EQ(Download(ChangeTable("MAIN.d"), true), 0u);
  EXPECT_EQ(server.SymbolTables().InstanceByte(), instance);
  EXPECT_EQ(HandleOf("MAIN.a"), a);
  EXPECT_EQ(HandleOf("MAIN.b"), b);
  EXPECT_EQ(HandleOf("MAIN.d"), Handle(3)) << "a new name takes the next static index";
  // The table still has three symbols, but the count goes to 4: index 2 of the dropped name is not
  // handed out again, so an old handle cannot reach a different symbol.
  EXPECT_EQ(server.SymbolTables().StaticSymbolCount(), 4u);
  EXPECT_EQ(ReadResult(c), 0x710u) << "the old name's static handle names nothing";
  EXPECT_EQ(ReadInt(a), 11);
  EXPECT_EQ(ReadInt(b), 22);
  // The member handle keeps its handle and both counts.
  EXPECT_EQ(ReadInt(ax), 11);
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(ax)->refCnt, 2u);
  // The handle under the old name is invalidated, logged and counted.
  EXPECT_EQ(ReadResult(cy), 0x722u);
  EXPECT_TRUE(Logged(0x12, "CAdsWatchServerR0::AdsSymbolDownload2 (Online Change) Symbol 'MAIN.c.y' removed"));
  EXPECT_EQ(Invalidated(), 1u);
  EXPECT_EQ(server.downloadsNotified, 1u) << "only the full download";

  // Another online change carries the invalidated entry over.
  ASSERT_EQ(Download(ChangeTable("MAIN.d"), true), 0u);
  EXPECT_EQ(ReadResult(cy), 0x722u);
  EXPECT_EQ(Invalidated(), 1u);
  EXPECT_EQ(ReadInt(ax), 11);
  // Released by the client, it is gone.
  EXPECT_EQ(Write(0xF006, cy, {}), 0u);
  EXPECT_EQ(Invalidated(), 0u);
  EXPECT_EQ(ReadResult(cy), 0x710u);

  // A full download afterwards gives every handle a new top byte.
  ASSERT_EQ(Download(ChangeTable("MAIN.d"), false), 0u);
  EXPECT_NE(server.SymbolTables().InstanceByte(), instance);
  // Handles with the old top byte get 0x711, even though MAIN.a and MAIN.b still sit at the same
  // indices.
  for (uint32_t old : {a, b, ax}) EXPECT_EQ(ReadResult(old), 0x711u) << std::hex << old;
  EXPECT_EQ(HandleOf("MAIN.a") >> 24, server.SymbolTables().InstanceByte());
  EXPECT_EQ(server.downloadsNotified, 2u);
}

TEST_F(OnlineChange, AMemberWhoseSizeChangedIsInvalidatedNotRepointed) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  const uint32_t ax = HandleOf("MAIN.a.x"), ay = HandleOf("MAIN.a.y");
  ASSERT_TRUE(ax && ay);
  ASSERT_EQ(Download(ChangeTable("MAIN.c", true), true), 0u);
  // Reads 4 bytes, the new size of x, so the refusal cannot come from a length that does not fit.
  EXPECT_EQ(ReadResult(ax, 4), 0x722u);
  // .y moved but kept its size: carried, and read at its new place.
  Poke(4, 44);
  // y moved from offset 2 to 4 in T_S. Reading 44 shows that the carried handle was given the new
  // address.
  EXPECT_EQ(ReadInt(ay), 44);
  EXPECT_EQ(Invalidated(), 1u);
  EXPECT_FALSE(Logged(0x12, "'MAIN.a.x' removed")) << "the path still resolves";
}

TEST_F(OnlineChange, LinkedHandlesFollowTheirTargets) {
  auto withReferences = [](const std::string& third) {
    Tables t = ChangeTable(third);
    Tables r;
    // The references sort behind MAIN.a to MAIN.d.
    for (const char* name : {"MAIN.r1", "MAIN.r2", "MAIN.r3"})
      r.Add(SymbolSpec{.name = name, .type = "REFERENCE TO INT", .group = 0xF01D, .offset = 0, .size = 8});
    adstabletest::Append(t.symbols, r.symbols);
    // Append joins only the entry bytes, so the symbol count has to be raised separately.
    t.symbolCount += r.symbolCount;
    return t;
  };
  ASSERT_EQ(Download(withReferences("MAIN.c"), false), 0u);
  const uint32_t ax = HandleOf("MAIN.a.x"), cy = HandleOf("MAIN.c.y");
  // The references follow the three symbols of ChangeTable, which gives them indices 3 to 5.
  const uint32_t r1 = Handle(3), r2 = Handle(4), r3 = Handle(5);
  // Links a reference to its target: the offset is the reference's handle and the data is the
  // target's. A link to a dynamic handle holds a count of its own, next to the one the client got
  // from HandleOf.
  ASSERT_EQ(Write(0xF01E, r1, Words({ax})), 0u);
  ASSERT_EQ(Write(0xF01E, r2, Words({cy})), 0u);
  ASSERT_EQ(Write(0xF01E, r3, Words({Handle(1)})), 0u);
  ASSERT_EQ(Download(withReferences("MAIN.d"), true), 0u);
  // Fetched after the online change, because the install puts a new table in place of the old one.
  const SymbolData* data = server.SymbolTables().Installed();
  // The mask drops the instance byte and bit 23, leaving the index into handleTable.
  auto linkOf = [&](uint32_t handle) { return data->handleTable[handle & 0x7FFFFF]->linkedHandle; };
  EXPECT_EQ(linkOf(r1), ax) << "carried with its target";
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(ax)->refCnt, 2u);
  EXPECT_EQ(linkOf(r2), 0u) << "its target was invalidated";
  // The count was 2, from the client and from r2. Invalidating the target undoes the link, but the
  // client still has to release its own count.
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(cy)->refCnt, 1u) << "only the client's count is left";
  EXPECT_EQ(linkOf(r3), Handle(1));
}

TEST_F(OnlineChange, AStaticResultIsLoggedAsChangedToStatic) {
  // MAIN.c.y becomes a symbol of its own.
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  const uint32_t cy = HandleOf("MAIN.c.y");
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.a", .type = "T_S", .offset = 0, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.b", .type = "INT", .offset = 8, .size = 2});
  // Offset 14 is where the member was, 12 + 2, so only the kind of handle changes and not the
  // address.
  t.Add(SymbolSpec{.name = "MAIN.c.y", .type = "INT", .offset = 14, .size = 2});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "T_S", .size = 4, .subItems = {Sub("x", "INT", 0, 2), Sub("y", "INT", 2, 2)}});
  ASSERT_EQ(Download(t, true), 0u);
  EXPECT_TRUE(Logged(0x12, "Symbol 'MAIN.c.y' changed from dynamic to static"));
  // The dynamic handle is not turned into the static one; the client has to ask for the name
  // again.
  EXPECT_EQ(ReadResult(cy), 0x722u);
}

TEST_F(OnlineChange, TheInstallRunsBusyAndInterfacePointersChangeHands) {
  CountedInterface itf;
  const uint64_t address = reinterpret_cast<uintptr_t>(&itf);
  // The pointer must be in the block before the online change, which reads it there to count
  // references.
  std::memcpy(server.block.data() + 48, &address, 8);
  Tables t = ChangeTable();
  t.Add(SymbolSpec{.name = "MAIN.z_itf", .type = "I_Thing", .offset = 48, .size = 8,
                   .flags = kSymFlagInterfacePointer});
  ASSERT_EQ(Download(t, false), 0u);
  EXPECT_FALSE(server.sawBusy) << "a full download asks for no address";
  ASSERT_EQ(Download(t, true), 0u);
  EXPECT_TRUE(server.sawBusy);
  EXPECT_FALSE(server.SymbolTables().Busy());
  // The new table's reference first, then the old one's goes.
  EXPECT_EQ(itf.refs, 1u);
  server.ReleaseInterfacePointers(true);
  EXPECT_EQ(itf.refs, 0u);
  // Starts at a value other than 0, so that the check depends on what is read from the block.
  uint64_t cleared = 1;
  std::memcpy(&cleared, server.block.data() + 48, 8);
  EXPECT_EQ(cleared, 0u);
}

TEST_F(OnlineChange, StaticHandleIndicesStayBelowBit23) {
  Tables one;
  one.Add(SymbolSpec{.name = "MAIN.a", .type = "INT", .offset = 0, .size = 2});
  ASSERT_EQ(Download(one, false), 0u);
  // Moves the count close to its bound instead of downloading some eight million names.
  server.SymbolTables().SetStaticSymbolCount(0x7FFFFE);
  Tables two = one;
  two.Add(SymbolSpec{.name = "MAIN.b", .type = "INT", .offset = 2, .size = 2});
  ASSERT_EQ(Download(two, true), 0u);
  EXPECT_EQ(HandleOf("MAIN.b"), Handle(0x7FFFFE));
  // 0x7FFFFE is the last index given out, so the count may reach 0x7FFFFF but not pass it.
  EXPECT_EQ(server.SymbolTables().StaticSymbolCount(), 0x7FFFFFu);
  // One more new name would take index 0x7FFFFF.
  Tables three = two;
  three.Add(SymbolSpec{.name = "MAIN.c", .type = "INT", .offset = 4, .size = 2});
  SymbolData* before = server.SymbolTables().Installed();
  // The refusal must come before anything is swapped: the same table stays installed and the count
  // does not move.
  EXPECT_EQ(Download(three, true), 0x706u);
  EXPECT_EQ(server.SymbolTables().Installed(), before);
  EXPECT_EQ(server.SymbolTables().StaticSymbolCount(), 0x7FFFFFu);
  EXPECT_TRUE(Logged(0x14, "CAdsWatchServerR0::AllocSymbolData, failed!"));
}

// --- blocks ---------------------------------------------------------------

class Blocks : public OnlineChange {
 protected:
  // The base class goes first, since an installed table may still have blocks merged into it. Only
  // then are their bytes freed.
  void TearDown() override {
    OnlineChange::TearDown();
    for (uint8_t* b : blocks_) QbMemFreeWrapper(b);
  }
  // A block of one item named name of type, at offset of the byte group.
  const void* Block(const char* name, const CAdsDataTypeDesc& type, uint32_t offset) {
    // The item and the list end with this call, and only the built block lives on. The fixture
    // owns it until TearDown; its address is also what RemoveSymbolBlock and ReplaceSymbolBlock
    // know it by.
    CAdsItemDesc item("Mod1.", name, &type, kByteGroup, offset, 0, "");
    const CAdsItemDesc* list[] = {&item};
    uint8_t* block = nullptr;
    EXPECT_EQ(BuildAdsSymbolBlock(1, list, &block), 0u);
    blocks_.push_back(block);
    return block;
  }
  // Same name and size as the INT of ChangeTable, so a merge finds the two equal.
  CAdsBasicTypeDesc int_{"INT", 2, 2, 6, QbGuid{}, 0, ""};
  std::vector<uint8_t*> blocks_;
};

TEST_F(Blocks, AddedBlocksAreReadableByNameAndKeepTheHandles) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  const uint32_t a = Handle(0);
  // Byte 40 lies behind the last symbol of ChangeTable, which ends at byte 15.
  Poke(40, 77);
  const void* pos = Block("Pos", int_, 40);
  ASSERT_EQ(server.AddSymbolBlock(pos), 0u);
  const SymbolData* data = server.SymbolTables().Installed();
  EXPECT_EQ(data->nAddSymData, 1u);
  EXPECT_EQ(data->nSymbolArray, 4u);
  // The block's INT equals the table's: one of them stays.
  EXPECT_TRUE(data->datatypeIndexRebuilt);
  EXPECT_EQ(data->nDatatypes, 3u);
  const uint32_t h = HandleOf("Mod1.Pos");
  // The new name takes the next static index after 0 to 2, as in an online download.
  EXPECT_EQ(h, Handle(3));
  EXPECT_EQ(ReadInt(h), 77);
  EXPECT_EQ(HandleOf("MAIN.a"), a);
  // Uploads count the block; the whole upload is the index in its order.
  uint32_t blockWords[6];
  // Word 1 of the block header is the size of its symbol entries in bytes, and word 3 that of its
  // datatype entries.
  std::memcpy(blockWords, pos, sizeof blockWords);
  const uint32_t symbolBytes = uint32_t(ChangeTable().symbols.size()) + blockWords[1];
  uint32_t datatypeBytes = 0;
  // Summed over the merged index. Adding the block's own datatype size would count INT twice.
  for (uint32_t i = 0; i < data->nDatatypes; ++i) datatypeBytes += DatatypeLength(data->datatypeIndex[i].entry);
  EXPECT_EQ(Read(0xF00F, 0, 24).data, Words({4, symbolBytes, 3, datatypeBytes, 16, 0}));
  const Answer symbols = Read(0xF00B, 0, 4096);
  ASSERT_EQ(symbols.result, 0u);
  ASSERT_EQ(symbols.data.size(), symbolBytes);
  Data inOrder;
  // The table's entries and the block's lie in separate memory, so the expected upload is
  // collected entry by entry in index order.
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    inOrder.insert(inOrder.end(), e, e + SymbolLength(e));
  }
  EXPECT_EQ(symbols.data, inOrder);
  EXPECT_EQ(Read(0xF00E, 0, 4096).data.size(), datatypeBytes);
  // A buffer one byte too short is refused as a whole, not filled with a part of the entries.
  EXPECT_EQ(Read(0xF00B, 0, symbolBytes - 1).result, 0x705u);

  // Replaced in one change: the new item's name, the old one's gone.
  const void* speed = Block("Speed", int_, 42);
  Poke(42, 88);
  ASSERT_EQ(server.ReplaceSymbolBlock(pos, speed), 0u);
  EXPECT_EQ(HandleOf("Mod1.Pos"), 0u);
  EXPECT_EQ(ReadInt(HandleOf("Mod1.Speed")), 88);
  EXPECT_EQ(server.SymbolTables().Installed()->nAddSymData, 1u);
  EXPECT_EQ(server.RemoveSymbolBlock(pos), 0x9811070Cu) << "no longer merged";
  ASSERT_EQ(server.RemoveSymbolBlock(speed), 0u);
  EXPECT_EQ(HandleOf("Mod1.Speed"), 0u);
  EXPECT_EQ(server.SymbolTables().Installed()->nSymbolArray, 3u);
  // The static handle from the first download has outlived an add, a replace and a remove. Nothing
  // was poked at offset 0, hence the 0.
  EXPECT_EQ(ReadInt(a), 0);
}

TEST_F(Blocks, TheFirstBlockGoesIntoAnEmptyTable) {
  // With no table installed and neither a block to add nor one to remove, there is nothing to
  // build a table from.
  EXPECT_EQ(server.PerformSymbolOnlineChange(nullptr, nullptr), 0x98110718u);
  Poke(40, 5);
  ASSERT_EQ(server.AddSymbolBlock(Block("Pos", int_, 40)), 0u);
  const SymbolData* data = server.SymbolTables().Installed();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->nDynSymbolPools, 2048u);
  EXPECT_EQ(server.SymbolTables().InstanceByte(), 1u) << "handles of instance 0 would be 0";
  EXPECT_EQ(ReadInt(HandleOf("Mod1.Pos")), 5);
}

TEST_F(Blocks, RefusedMergesLeaveTheInstalledTable) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  SymbolData* before = server.SymbolTables().Installed();
  EXPECT_EQ(server.RemoveSymbolBlock(Block("Never", int_, 0)), 0x9811070Cu);
  // 8 bytes against the 4 of the installed T_S: two types may share a name only if they are equal.
  CAdsBasicTypeDesc otherS("T_S", 8, 65, 0, QbGuid{}, 0, "");
  EXPECT_EQ(server.AddSymbolBlock(Block("Other", otherS, 0)), 0x80004005u);
  EXPECT_EQ(server.SymbolTables().Installed(), before);
  EXPECT_TRUE(Logged(0x14, "CAdsWatchServerR0::PerformSymbolOnlineChange, different data type with same name 'T_S'"));
  // An incomplete type without a complete one of its name.
  struct Incomplete final : CAdsBasicTypeDesc {
    Incomplete() : CAdsBasicTypeDesc("T_Half", 2, 2, 0, QbGuid{}, 0, "") {}
    bool IsIncomplete() const override { return true; }
  } half;
  EXPECT_EQ(server.AddSymbolBlock(Block("Half", half, 0)), 0x80004005u);
  // A block whose datatype bytes are one short of its entries.
  uint8_t* cut = static_cast<uint8_t*>(const_cast<void*>(Block("Cut", int_, 0)));
  uint32_t datatypeBytes = 0;
  std::memcpy(&datatypeBytes, cut + 12, 4);
  // The last entry now ends one byte behind the stated size, which the walk over the datatypes has
  // to notice.
  --datatypeBytes;
  std::memcpy(cut + 12, &datatypeBytes, 4);
  EXPECT_EQ(server.AddSymbolBlock(cut), 0x80004005u);
  EXPECT_TRUE(Logged(0x14, "CAdsWatchServerR0::PerformSymbolOnlineChange, offs > m_nDataTSize!"));
  EXPECT_TRUE(Logged(0x14, "CAdsWatchServerR0::PerformSymbolOnlineChange, incomplete data type 'T_Half'"));
  EXPECT_EQ(server.SymbolTables().Installed(), before);
  EXPECT_EQ(HandleOf("MAIN.a"), Handle(0));
}

// --- snapshot, compare, reset, walks -----------------------------------------

TEST_F(OnlineChange, SnapshotsCompareByTypeAndReportTheFirstDifference) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  Poke(0, 1);
  Poke(2, 2);
  Poke(8, 3);
  Poke(12, 4);
  // The snapshot packs the values without the gaps between symbols: 4 + 2 + 4 = 10 bytes.
  std::vector<uint8_t> snapshot(10);
  uint8_t* cursor = snapshot.data();
  uint32_t room = 10;
  EXPECT_EQ(server.SnapshotSymbolValues(&room, &cursor, false), 0u);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(cursor, snapshot.data() + 10);
  // MAIN.a is {1, 2}, MAIN.b is 3 and MAIN.c is {4, 0}, each INT with its low byte first.
  EXPECT_EQ(snapshot, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 0, 0}));
  // After MAIN.a and MAIN.b, 9 - 4 - 2 leaves 3 bytes, one too few for MAIN.c.
  room = 9;
  cursor = snapshot.data();
  EXPECT_EQ(server.SnapshotSymbolValues(&room, &cursor, false), 0x98110705u);

  const uint8_t* read = snapshot.data();
  room = 10;
  // The compare moves its cursor as the snapshot does, so on success it ends behind the last
  // value.
  EXPECT_EQ(server.AdsCompareSymbolsData(&room, &read), 0u);
  EXPECT_EQ(read, snapshot.data() + 10);
  Poke(8, 9);
  read = snapshot.data();
  room = 10;
  EXPECT_EQ(server.AdsCompareSymbolsData(&room, &read), 0x98110706u);
  // The live value is printed first and the one from the snapshot second.
  EXPECT_TRUE(Logged(0x12, "CAdsWatchServerR0::AdsCompareSymbolsData compare symbl 'MAIN.b' (9/3) failed"));
  read = snapshot.data();
  room = 7;
  // MAIN.b is put back so that only the room can fail: 7 - 4 - 2 leaves 1 byte for the 4 of
  // MAIN.c.
  Poke(8, 3);
  EXPECT_EQ(server.AdsCompareSymbolsData(&room, &read), 0x98110705u);
  // The base hooks find no pointers: nothing asked without fix-up.
  EXPECT_TRUE(server.hooked.empty());
}

TEST_F(OnlineChange, ThePointerWalksAskTheHookAndStopAtItsFirstError) {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.p", .type = "T_P", .offset = 64, .size = 24});
  t.Add(DatatypeSpec{.name = "POINTER TO INT", .type = "INT", .size = 8, .flags = kDtFlagPointerValues});
  t.Add(DatatypeSpec{.name = "T_P",
                     .size = 24,
                     .flags = kDtFlagPointerValues,
                     .subItems = {Sub("a", "POINTER TO INT", 0, 8, kDtFlagPointerValues), Sub("n", "INT", 8, 2),
                                  Sub("b", "POINTER TO INT", 16, 8, kDtFlagPointerValues)}});
  ASSERT_EQ(Download(t, false), 0u);
  const uint8_t* type = server.SymbolTables().FindDatatype("T_P");
  uint8_t value[24] = {};
  server.hookAnswer = 0;
  EXPECT_EQ(server.HookPointerMembers(type, value, 3), 0u);
  // The hook is asked for a and b, while n has no pointer flag and is passed over. It receives the
  // address of the member, not the pointer in it, and is asked although both pointers are null
  // here.
  ASSERT_EQ(server.hooked.size(), 2u);
  EXPECT_EQ(server.hooked[0].at, value);
  EXPECT_EQ(server.hooked[1].at, value + 16);
  EXPECT_EQ(server.hooked[1].mode, 3u);
  server.hooked.clear();
  server.hookAnswer = 0x701;
  // The hook's plain ADS code comes back in the low 16 bits, below 0x9811.
  EXPECT_EQ(server.HookPointerMembers(type, value, 3), 0x98110701u);
  EXPECT_EQ(server.hooked.size(), 1u);
  // A snapshot with fix-up walks the pointer members.
  server.hooked.clear();
  std::vector<uint8_t> snapshot(24);
  uint8_t* cursor = snapshot.data();
  uint32_t room = 24;
  EXPECT_EQ(server.SnapshotSymbolValues(&room, &cursor, true), 0u);
  // hookAnswer is still 0x701, so the walk ends at the first member. The snapshot itself succeeds
  // all the same.
  EXPECT_EQ(server.hooked.size(), 1u);
}

TEST_F(OnlineChange, TheValueBehindAnAddressAndTheTableReset) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  Poke(14, 0x1234);
  uint64_t value = 1;
  // Offset 14 is MAIN.c.y. The value is 2 bytes wide, and the upper bytes of the 64-bit result
  // must come back as 0.
  EXPECT_EQ(server.ReadValueBehindAddress(nullptr, kByteGroup, 14, 2, &value), 0u);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(server.ReadValueBehindAddress(nullptr, kByteGroup, 100, 2, &value), 0u);
  EXPECT_EQ(value, 0u) << "no symbol there";
  // The lookup takes a dynamic handle for a moment, here the first one, with index 0 and bit 23
  // set. A refCnt of 0 shows that it was released.
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(Handle(0x800000))->refCnt, 0u) << "the probe handle went back";

  server.ResetSymbolTable();
  EXPECT_EQ(server.SymbolTables().Installed(), nullptr);
  EXPECT_EQ(server.SymbolTables().StaticSymbolCount(), 0u);
  EXPECT_EQ(Read(0xF008, 0, 1).result, 0x710u);
}

TEST_F(OnlineChange, AFailedPoolReturnIsLoggedAndTheBlockLeftAlone) {
  ASSERT_EQ(Download(ChangeTable(), false), 0u);
  // A pool block as the router would have given it.
  std::vector<uint8_t> block(160, 0x5A);
  // The memory belongs to the vector, so the server must neither free it nor write to it. The 0x5A
  // pattern would show a write.
  server.SymbolTables().Installed()->poolBlocks[1] = reinterpret_cast<AdsDynSymbolArrayEntry*>(block.data());
  server.refusePoolReturn = true;
  server.SymbolTables().FreeInstalled();
  EXPECT_EQ(server.poolReturns, 1u);
  EXPECT_TRUE(Logged(0x14, "CAdsWatchServerR0::FreeSymbolData, pool return failed! Result(0x712)"));
  EXPECT_EQ(block, std::vector<uint8_t>(160, 0x5A));
}

}  // namespace
}  // namespace adsservertest
