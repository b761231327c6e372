// The info server and its station infos: registration and unregistration,
// the provider count and list, the station values with their defaults, the
// two fixed-count lists and the 1024-byte block, and the whole way from
// INIT to OP and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VtableSlot.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

using Core::InfoServer;
using Core::StationInfo;

constexpr uint32_t kServerId = 0x05050001;
// Id of the first station. MakeStation adds the number of stations already made, so a second one
// gets 0x05050012.
constexpr uint32_t kStationId = 0x05050011;

class InfoServerTest : public TrackObjectTest {
 protected:
  void SetUp() override {
    TrackObjectTest::SetUp();
    server = Create(Core::CLSID_InfoServer, kServerId, 0, "Info", QB_STATE_PREOP);
    ASSERT_NE(server, nullptr);
  }
  // The stations go first because they unregister from their parent on leaving, and the server has
  // to be there for that. The loop binds a reference, so Finish works on the stored pointer and
  // not on a copy.
  void TearDown() override {
    for (IComponentObject*& station : stations) Finish(station);
    Finish(server);
    TrackObjectTest::TearDown();
  }

  // The new id comes from the size of the list, so a creation that fails leaves the same id for
  // the next call. The caller gets a plain pointer whose reference belongs to the fixture and is
  // given back in TearDown.
  IComponentObject* MakeStation(const char* name, uint32_t parentId = kServerId, QbResult* result = nullptr) {
    IComponentObject* station = Create(Core::CLSID_StationInfo, kStationId + uint32_t(stations.size()), parentId,
                                       name, QB_STATE_PREOP, nullptr, result);
    if (station) stations.push_back(station);
    return station;
  }
  uint32_t ProviderCount() {
    // Starts at a value no test expects, so a read that reports success without storing anything
    // fails the comparison instead of passing as a count of 0.
    uint32_t count = 0xFFFFFFFF;
    EXPECT_EQ(ReadPara(server, Core::kPidProviderEntryCount, count), QB_OK);
    return count;
  }

  IComponentObject* server = nullptr;
  std::vector<IComponentObject*> stations;
};

TEST_F(InfoServerTest, InterfacesOfServerAndStation) {
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  void* out = nullptr;
  ASSERT_EQ(server->QueryInterface(IID_IInfoProviderRegistry, &out), QB_OK);
  // QueryInterface has added a reference for the pointer it returned. It is given back here, or
  // the server would outlive the test.
  static_cast<IBaseInterface*>(out)->Release();
  ASSERT_EQ(station->QueryInterface(IID_IStationInfo, &out), QB_OK);
  auto* stationInterface = static_cast<IStationInfo*>(out);
  void* identity = nullptr;
  ASSERT_EQ(stationInterface->QueryInterface(IID_IComponentObject, &identity), QB_OK);
  // Asking the station interface for the component object must lead back to the very pointer the
  // station was created with, which makes it usable as the object's identity.
  EXPECT_EQ(identity, station);
  // Gives back the reference taken through identity, which is the same object. The fixture's own
  // reference remains for TearDown.
  station->Release();
  stationInterface->Release();
  for (const QbGuid& iid : {IID_IPartBlockRegistry, IID_IIdEnumerator, IID_IStationInfo}) {
    EXPECT_EQ(server->QueryInterface(iid, &out), QB_DEV_NOIFACE);
  }
  EXPECT_EQ(station->QueryInterface(IID_IInfoProviderRegistry, &out), QB_DEV_NOIFACE);
  // Pins the slot of SetObjStatePI at 30. A virtual method added or removed ahead of it would
  // shift the number, and callers that rely on the table layout would reach the wrong method.
  EXPECT_EQ(testslots::SlotOf(&StationInfo::SetObjStatePI), 30u);
  EXPECT_EQ(testslots::SlotOf(&InfoServer::Register), SIZE_MAX);
}

// --- the provider list ------------------------------------------------------------------------------

TEST_F(InfoServerTest, ProviderListInOpOnly) {
  ASSERT_NE(MakeStation("Station1"), nullptr);
  ASSERT_NE(MakeStation("Station2"), nullptr);
  // The count can be read in PREOP, while the ids are refused in PREOP and SAFEOP alike.
  EXPECT_EQ(ProviderCount(), 2u);
  EXPECT_EQ(ReadBytes(server, Core::kPidProviderIds, 8).result, QB_DEV_INVALIDSTATE);
  ASSERT_EQ(MoveTo(server, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(ReadBytes(server, Core::kPidProviderIds, 8).result, QB_DEV_INVALIDSTATE);
  ASSERT_EQ(MoveTo(server, QB_STATE_OP), QB_OK);
  const ReadResult ids = ReadBytes(server, Core::kPidProviderIds, 8);
  EXPECT_EQ(ids.result, QB_OK);
  EXPECT_EQ(ids.size, 8u);
  // Two ids of four bytes fill the 8-byte buffer, in the order of registration.
  EXPECT_EQ(ids.U32s(), (std::vector<uint32_t>{kStationId, kStationId + 1}));
  const ReadResult shortRead = ReadBytes(server, Core::kPidProviderIds, 4);
  EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
  // A buffer that is too small still gets the needed size back, here 2 * 4 = 8, so a caller can
  // retry with the right one.
  EXPECT_EQ(shortRead.size, 8u);
}

// A station that left counts as a cleared entry but is no longer listed.
TEST_F(InfoServerTest, AClearedEntryIsCountedButNotListed) {
  ASSERT_NE(MakeStation("Station1"), nullptr);
  ASSERT_NE(MakeStation("Station2"), nullptr);
  // Going to INIT takes the station off the list, but the fixture still holds the object, so it
  // can come back further down.
  ASSERT_EQ(MoveTo(stations[0], QB_STATE_INIT), QB_OK);
  EXPECT_EQ(ProviderCount(), 2u);
  ASSERT_EQ(MoveTo(server, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(server, QB_STATE_OP), QB_OK);
  EXPECT_EQ(ReadBytes(server, Core::kPidProviderIds, 8).U32s(), std::vector<uint32_t>{kStationId + 1});
  // Registering again appends a new entry.
  ASSERT_EQ(stations[0]->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  // The cleared entry is not reused: one cleared, the second station and the new entry make 3.
  EXPECT_EQ(ProviderCount(), 3u);
  // The returning station is now last although its id is the lower one, because the list follows
  // registration and not id order. The 12 bytes have room for all three counted entries, yet two
  // ids come back.
  EXPECT_EQ(ReadBytes(server, Core::kPidProviderIds, 12).U32s(), (std::vector<uint32_t>{kStationId + 1, kStationId}));
}

TEST_F(InfoServerTest, CountNeedsExactlyFourBytes) {
  // A larger buffer is refused just like a smaller one, which differs from the station's values,
  // where spare room is accepted. The needed size of 4 is reported in each case.
  for (uint32_t size : {0u, 2u, 8u}) {
    const ReadResult count = ReadBytes(server, Core::kPidProviderEntryCount, size);
    EXPECT_EQ(count.result, QB_DEV_SIZE) << size;
    EXPECT_EQ(count.size, 4u);
  }
}

TEST_F(InfoServerTest, RegistryRefusesNullAndUnknownInterfaces) {
  void* out = nullptr;
  ASSERT_EQ(server->QueryInterface(IID_IInfoProviderRegistry, &out), QB_OK);
  auto* registry = static_cast<IInfoProviderRegistry*>(out);
  EXPECT_EQ(registry->Register(nullptr), QB_E_POINTER);
  EXPECT_EQ(registry->Unregister(nullptr), QB_E_POINTER);
  // Nothing is registered yet, so a valid pointer that is not in the list gives QB_DEV_NONAME and
  // not a pointer error.
  EXPECT_EQ(registry->Unregister(server), QB_DEV_NONAME);
  // Something that is no component object is held and counted but never
  // listed; it is found again by its own pointer.
  struct Plain final : IBaseInterface {
    int refs = 1;
    uint32_t AddRef() override { return ++refs; }
    // Refuses whatever interface is asked for, so the server cannot reach a component object
    // behind it and has no id to list.
    QbResult QueryInterface(const QbGuid&, void** o) override {
      *o = nullptr;
      return QB_E_NOINTERFACE;
    }
    // Counts without deleting at zero, which lets the object live on the stack. It must be
    // unregistered before the test ends, since the server is finished later, in TearDown, and
    // would then release an object that is gone.
    uint32_t Release() override { return --refs; }
  } plain;
  EXPECT_EQ(registry->Register(&plain), QB_OK);
  // The test's own reference plus the one the registry took.
  EXPECT_EQ(plain.refs, 2);
  ASSERT_EQ(MoveTo(server, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(server, QB_STATE_OP), QB_OK);
  const ReadResult ids = ReadBytes(server, Core::kPidProviderIds, 8);
  EXPECT_EQ(ids.result, QB_OK);
  // The read succeeds with size 0, because the single entry has no id to give, while the count
  // below still says 1.
  EXPECT_EQ(ids.size, 0u);
  EXPECT_EQ(ProviderCount(), 1u);
  EXPECT_EQ(registry->Unregister(&plain), QB_OK);
  EXPECT_EQ(plain.refs, 1);
  registry->Release();
}

TEST_F(InfoServerTest, WithoutTheInfoServerAsParentTheStationStaysInInit) {
  struct ParentCase {
    uint32_t parentId;
    QbResult result;
  };
  // A parent that exists but offers no provider registry. It separates the two failures: nothing
  // is found under 0x0777 and the result is QB_DEV_INVALIDOID, whereas 0x05050099 is found and
  // fails with QB_DEV_NOIFACE.
  IComponentObject* manager = Create(Core::QbCom::CLSID_PartBlockManager, 0x05050099, 0, "Blocks", QB_STATE_PREOP);
  ASSERT_NE(manager, nullptr);
  for (const ParentCase& c : {ParentCase{0x0777, QB_DEV_INVALIDOID}, ParentCase{0x05050099, QB_DEV_NOIFACE}}) {
    // Cleared on each pass, so the check for exactly one event does not see the one from the pass
    // before.
    runtime.eventLogger.events.Clear();
    QbResult r = QB_OK;
    EXPECT_EQ(MakeStation("Station1", c.parentId, &r), nullptr);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(EventIds(), std::vector<uint32_t>{9029});
    EXPECT_EQ(EventArguments(0), std::vector<std::string>{"parent - InfoServer is expected"});
  }
  Finish(manager);
  // Neither failed attempt may leave an entry behind, not even a cleared one, as that would still
  // be counted.
  EXPECT_EQ(ProviderCount(), 0u);
}

// --- station values ---------------------------------------------------------------------------------------

TEST_F(InfoServerTest, FreshStationDefaults) {
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  // These start at values other than the expected defaults, so a read that stores nothing is
  // noticed.
  uint32_t first = 1, second = 0;
  uint8_t flag = 0;
  double a = 0, b = 0, c = 0;
  EXPECT_EQ(ReadPara(station, Core::kPidStationFirstNumber, first), QB_OK);
  EXPECT_EQ(ReadPara(station, Core::kPidStationSecondNumber, second), QB_OK);
  EXPECT_EQ(ReadPara(station, Core::kPidStationFlag, flag), QB_OK);
  EXPECT_EQ(ReadPara(station, Core::kPidStationFirstValue, a), QB_OK);
  EXPECT_EQ(ReadPara(station, Core::kPidStationSecondValue, b), QB_OK);
  EXPECT_EQ(ReadPara(station, Core::kPidStationThirdValue, c), QB_OK);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0xFF000000u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(a, 10.0);
  EXPECT_EQ(b, 200.0);
  EXPECT_EQ(c, 140.0);
  EXPECT_EQ(ReadBytes(station, Core::kPidStationDataBlock, 1024).bytes, std::vector<uint8_t>(1024, 0));
  // A list that was never written has no value to read, even with ample room, while its count
  // parameter reads as 0.
  EXPECT_EQ(ReadBytes(station, Core::kPidStationEntries, 64).result, QB_DEV_INVALIDVALUE);
  EXPECT_EQ(ReadBytes(station, Core::kPidStationIds, 64).result, QB_DEV_INVALIDVALUE);
  uint32_t count = 5;
  EXPECT_EQ(ReadPara(station, Core::kPidStationEntryCount, count), QB_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadPara(station, Core::kPidStationIdCount, count), QB_OK);
  EXPECT_EQ(count, 0u);
}

// Takes each listed value through a read that is too short, a write of the wrong size, a write of
// the right size and a read with spare room.
TEST_F(InfoServerTest, StationValueSizes) {
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  struct SizeCase {
    uint32_t pid;
    uint32_t readShort;   // a too small buffer
    uint32_t readSize;    // the size given back
    uint32_t writeWrong;  // a wrong write size
  };
  // Longer than the largest write in the table, which is 1024 bytes, so SetObjPara never reads
  // past the end of the source.
  const std::vector<uint8_t> bytes(2048, 0x11);
  for (const SizeCase& c : {SizeCase{Core::kPidStationFirstNumber, 2, 4, 8},
                            SizeCase{Core::kPidStationSecondNumber, 3, 4, 2},
                            SizeCase{Core::kPidStationFlag, 0, 1, 4},
                            SizeCase{Core::kPidStationFirstValue, 4, 8, 4},
                            SizeCase{Core::kPidStationThirdValue, 7, 8, 16},
                            SizeCase{Core::kPidStationDataBlock, 1000, 1024, 1023},
                            SizeCase{Core::kPidStationContextValue, 1, 2, 4}}) {
    const ReadResult read = ReadBytes(station, c.pid, c.readShort);
    EXPECT_EQ(read.result, QB_DEV_SIZE) << std::hex << c.pid;
    EXPECT_EQ(read.size, c.readSize) << std::hex << c.pid;
    EXPECT_EQ(station->SetObjPara(c.pid, c.writeWrong, bytes.data(), 0), QB_DEV_SIZE) << std::hex << c.pid;
    EXPECT_EQ(station->SetObjPara(c.pid, c.readSize, bytes.data(), 0), QB_OK) << std::hex << c.pid;
    // With 8 bytes to spare the read succeeds and reports the true size. For the flag that is a
    // 9-byte buffer and a size of 1, so just the first readSize bytes are compared.
    const ReadResult back = ReadBytes(station, c.pid, c.readSize + 8);
    EXPECT_EQ(back.result, QB_OK);
    EXPECT_EQ(back.size, c.readSize);
    EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + c.readSize),
              std::vector<uint8_t>(c.readSize, 0x11));
  }
  // The counts follow from their lists and cannot be written. Reading them takes no oversized
  // buffer.
  for (uint32_t pid : {Core::kPidStationEntryCount, Core::kPidStationIdCount}) {
    EXPECT_EQ(ReadBytes(station, pid, 8).result, QB_DEV_SIZE);
    EXPECT_EQ(station->SetObjPara(pid, 4, bytes.data(), 0), QB_DEV_UNKNOWNPARA);
  }
  // A parameter the station does not know is passed over on writing but is an error on reading.
  EXPECT_EQ(station->SetObjPara(0x0308A001, 4, bytes.data(), 0), QB_S_IGNORED);
  EXPECT_EQ(ReadBytes(station, 0x0308A001, 4).result, QB_DEV_UNKNOWNPARA);
  // The last argument is the selector. Pid and size are valid here, so the refusal can come from
  // the 3 alone.
  EXPECT_EQ(station->SetObjPara(Core::kPidStationFlag, 1, bytes.data(), 3), QB_DEV_SELECTOR);
}

// One run of writes to a list. sizes and results are walked with the same index and must have the
// same length.
struct ListWriteCase {
  const char* name;
  uint32_t pid;
  uint32_t countPid;
  uint32_t entrySize;
  std::vector<uint32_t> sizes;     // written in order
  std::vector<QbResult> results;   // one per write
  uint32_t count;                  // afterwards
};

// googletest finds this overload by argument lookup and prints the case by name in its messages
// instead of dumping its bytes.
void PrintTo(const ListWriteCase& c, std::ostream* os) { *os << c.name; }

class StationListWrite : public InfoServerTest, public ::testing::WithParamInterface<ListWriteCase> {};

TEST_P(StationListWrite, TheFirstWriteFixesTheCount) {
  const ListWriteCase& c = GetParam();
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  std::vector<uint8_t> data(64);
  for (size_t w = 0; w < c.sizes.size(); ++w) {
    // Byte i of write w is w * 16 + i, so write 0 starts with 0 and write 2 with 32. The bytes
    // read back thus tell which write was kept.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(w * 16 + i);
    EXPECT_EQ(station->SetObjPara(c.pid, c.sizes[w], data.data(), 0), c.results[w]) << "write " << w;
  }
  uint32_t count = 0xFFFF;
  EXPECT_EQ(ReadPara(station, c.countPid, count), QB_OK);
  EXPECT_EQ(count, c.count);
  // No write has fixed a count, so the list still reads as having no value and there is nothing to
  // compare.
  if (c.count == 0) {
    EXPECT_EQ(ReadBytes(station, c.pid, 64).result, QB_DEV_INVALIDVALUE);
    return;
  }
  // The entries of the last accepted write.
  size_t lastAccepted = 0;
  // Refused writes and accepted empty ones leave the stored entries alone. For the sizes 12, 8, 12
  // the last accepted write is number 2, so the list must start with 32.
  for (size_t w = 0; w < c.sizes.size(); ++w)
    if (c.results[w] == QB_OK && c.sizes[w] > 0) lastAccepted = w;
  const uint32_t bytes = c.count * c.entrySize;
  // One byte less than the list needs, for example 11 for three ids, is refused with the full 12
  // reported.
  const ReadResult shortRead = ReadBytes(station, c.pid, bytes - 1);
  EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
  EXPECT_EQ(shortRead.size, bytes);
  const ReadResult read = ReadBytes(station, c.pid, 64);
  EXPECT_EQ(read.result, QB_OK);
  ASSERT_EQ(read.size, bytes);
  for (uint32_t i = 0; i < bytes; ++i) EXPECT_EQ(read.bytes[i], uint8_t(lastAccepted * 16 + i)) << i;
}

// The first accepted write that is not empty fixes the count; later ones must match it. After 12
// bytes of ids, 8 are refused and 12 replace the entries. A refused write fixes nothing: 6 bytes
// are no multiple of 4, and the 8 that follow still set two ids. An empty write is accepted while
// the list is empty, but is a size mismatch once two ids are stored. For 8-byte entries, 12 and 4
// both fail.
INSTANTIATE_TEST_SUITE_P(
    Lists, StationListWrite,
    ::testing::Values(
        ListWriteCase{"IdsThreeThenTwoThenThree", Core::kPidStationIds, Core::kPidStationIdCount, 4,
                      {12, 8, 12}, {QB_OK, QB_DEV_SIZE, QB_OK}, 3},
        ListWriteCase{"IdsNotWholeEntries", Core::kPidStationIds, Core::kPidStationIdCount, 4,
                      {6, 8}, {QB_DEV_SIZE, QB_OK}, 2},
        ListWriteCase{"IdsEmptyWriteToAnEmptyList", Core::kPidStationIds, Core::kPidStationIdCount, 4,
                      {0}, {QB_OK}, 0},
        ListWriteCase{"IdsEmptyWriteAfterAWrite", Core::kPidStationIds, Core::kPidStationIdCount, 4,
                      {8, 0}, {QB_OK, QB_DEV_SIZE}, 2},
        ListWriteCase{"EntriesTwoThenTwo", Core::kPidStationEntries, Core::kPidStationEntryCount, 8,
                      {16, 16}, {QB_OK, QB_OK}, 2},
        ListWriteCase{"EntriesOneThenThree", Core::kPidStationEntries, Core::kPidStationEntryCount, 8,
                      {8, 24}, {QB_OK, QB_DEV_SIZE}, 1},
        ListWriteCase{"EntriesNotWholeEntries", Core::kPidStationEntries, Core::kPidStationEntryCount, 8,
                      {12, 4}, {QB_DEV_SIZE, QB_DEV_SIZE}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoServerTest, NoMemoryForAListStoresNothing) {
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  const uint32_t ids[3] = {1, 2, 3};
  QbStandInFailAllocationsAfter(0);
  const QbResult r = station->SetObjPara(Core::kPidStationIds, 12, ids, 0);
  // Turned off again right after the call, before anything else needs memory, or the later write
  // and the test's own checks could fail too.
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  EXPECT_EQ(ReadBytes(station, Core::kPidStationIds, 12).result, QB_DEV_INVALIDVALUE);
  // Two ids are accepted after three have failed, which shows that the failed write did not fix
  // the count at 3.
  EXPECT_EQ(station->SetObjPara(Core::kPidStationIds, 8, ids, 0), QB_OK);
  EXPECT_EQ(ReadBytes(station, Core::kPidStationIds, 12).U32s(), (std::vector<uint32_t>{1, 2}));
}

// --- the whole way --------------------------------------------------------------------------------------

TEST_F(InfoServerTest, InitToOpAndBackGivesEverythingBack) {
  // The fixture's server goes first, so that the baseline below is taken without one and the end
  // state can be compared with it.
  Finish(server);
  const int64_t liveBlocks = LiveBlocks();
  const uint32_t eventLoggerRefs = runtime.eventLogger.refs.Value();
  const uint32_t serverRefs = runtime.server.refs.Value();

  server = Create(Core::CLSID_InfoServer, kServerId, 0, "Info", QB_STATE_PREOP);
  ASSERT_NE(server, nullptr);
  const uint32_t serverObjectRefs = RefsOf(server);
  IComponentObject* station = MakeStation("Station1");
  ASSERT_NE(station, nullptr);
  const uint32_t ids[2] = {4, 5};
  ASSERT_EQ(station->SetObjPara(Core::kPidStationIds, 8, ids, 0), QB_OK);
  // A registered station holds one reference on its server, which is given back when it goes to
  // INIT.
  EXPECT_EQ(RefsOf(server), serverObjectRefs + 1);
  // The server goes up ahead of the station and the station comes down ahead of the server, so the
  // parent is never in a lower state than its child.
  for (IComponentObject* object : {server, station}) {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  }
  EXPECT_EQ(ReadBytes(server, Core::kPidProviderIds, 4).U32s(), std::vector<uint32_t>{kStationId});
  EXPECT_EQ(ReadBytes(station, Core::kPidStationIds, 8).U32s(), (std::vector<uint32_t>{4, 5}));
  for (IComponentObject* object : {station, server}) {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  }
  ASSERT_EQ(MoveTo(station, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(RefsOf(server), serverObjectRefs);
  // A result of 0 proves that the server has dropped its reference too and that this was the last
  // one.
  EXPECT_EQ(station->Release(), 0u);
  // The station is destroyed by now. Left in the list, it would be finished a second time in
  // TearDown.
  stations.clear();
  ASSERT_EQ(MoveTo(server, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(server->Release(), 0u);
  server = nullptr;

  EXPECT_EQ(runtime.eventLogger.refs.Value(), eventLoggerRefs);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  EXPECT_EQ(LiveBlocks(), liveBlocks);
  EXPECT_TRUE(EventIds().empty());
}

// The info server holds each station until the station leaves: the last
// reference of a station that never left for INIT goes with the server.
TEST_F(InfoServerTest, TheServerReleasesWhatItStillHolds) {
  Finish(server);
  const int64_t before = LiveBlocks();
  server = Create(Core::CLSID_InfoServer, kServerId, 0, "Info", QB_STATE_PREOP);
  ASSERT_NE(server, nullptr);
  // Made without MakeStation, so that the fixture keeps no pointer to a station this test finishes
  // itself.
  IComponentObject* station = Create(Core::CLSID_StationInfo, kStationId, kServerId, "Station1", QB_STATE_PREOP);
  ASSERT_NE(station, nullptr);
  void* out = nullptr;
  ASSERT_EQ(server->QueryInterface(IID_IInfoProviderRegistry, &out), QB_OK);
  auto* registry = static_cast<IInfoProviderRegistry*>(out);
  // A second registration of the same station, as a second entry.
  void* stationInterface = nullptr;
  ASSERT_EQ(station->QueryInterface(IID_IStationInfo, &stationInterface), QB_OK);
  EXPECT_EQ(registry->Register(static_cast<IBaseInterface*>(stationInterface)), QB_OK);
  static_cast<IBaseInterface*>(stationInterface)->Release();
  registry->Release();
  EXPECT_EQ(ProviderCount(), 2u);
  Finish(station);  // unregisters the first entry only
  // Still 2, one cleared entry and one in use. The second entry keeps the station in memory after
  // the test has given up its own reference.
  EXPECT_EQ(ProviderCount(), 2u);
  EXPECT_GT(LiveBlocks(), before);
  // Finishing the server releases the remaining entry and with it the station, which brings the
  // blocks back to the baseline.
  Finish(server);
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
}  // namespace tracktest
