// The module data provider's sequence: Init, the three phases over scripted
// terminals, the reads it builds, the object lists it marks, and a cycle
// that allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "ProviderFixture.h"
#include "framework/ethercat/QuietAds.h"
#include "qb/AllocationCounter.h"

namespace providertest {
namespace {

using qbstandin::AdsRequestRecord;
using qbstandin::AdsScript;

// Drives the provider cycle by cycle against scripted terminals and compares the reads it sends,
// the kinds it marks as supported and the values it stores. Control runs from Init to the object
// list of each module, then through the first list module by module, then round and round the
// second list. The dictionary ties an object index to a request kind, and the object list answer
// decides which kinds of a module are read later. Some tests skip the cycle and inspect the single
// request slot or call the answer handler directly. Modules, lists and contents have to be in
// place before the first cycle.
constexpr uint32_t kPresence = QB_ADSIOFFS_COE_OBJECTLIST;

// A family dictionary: single values under 0x1000 and 0xF083, objects of
// several entries under 0x8000, 0x9000 and 0xA000.
TestDictionary FamilyDictionary() {
  // The number given to Add is the request kind, the slot of the table. In an entry, the fourth
  // number is the index into the record's data and the last one the byte offset in the answer. For
  // kind 8 the answer starts with two bytes that are no value, so value 15 is read at byte 2 and
  // value 16 at byte 3.
  TestDictionary d;
  d.Add(1, 0x1000, {Entry(CoeValueType::U32, CoeValueType::U32, 0, 1, 0)});
  d.Add(8, 0x8000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x29, 15, 2),
                    Entry(CoeValueType::U8, CoeValueType::U8, 0x2A, 16, 3)});
  // A U32 at byte 2 fills bytes 2 to 5, so the U64 follows at byte 6 without a gap.
  d.Add(10, 0x9000, {Entry(CoeValueType::U32, CoeValueType::U32, 0x16, 39, 2),
                     Entry(CoeValueType::U64, CoeValueType::U64, 0x27, 44, 6)});
  // Both entries go to value 45: the first becomes element 0, the second element 1. The record
  // therefore needs room for two elements there.
  d.Add(11, 0xA000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x11, 45, 2),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x12, 45, 3)});
  d.Add(13, 0xF083, {Entry(CoeValueType::Text, CoeValueType::Text, 0, 49, 0)});
  return d;
}

// Keeps the part of a request that tells which terminal and which object it goes to. Length and
// net id are the same for all reads of the sequence and are checked separately.
struct Read {
  uint16_t port;
  uint32_t indexGroup;
  uint32_t indexOffset;
};

std::vector<Read> Simplified(const std::vector<AdsRequestRecord>& reads) {
  std::vector<Read> out;
  for (const AdsRequestRecord& r : reads) out.push_back({r.targetPort, r.indexGroup, r.indexOffset});
  return out;
}

// The size check comes first because the loop indexes both vectors by the expected size. A failed
// ASSERT leaves only this helper, so the calling test goes on.
void ExpectReads(const std::vector<Read>& actual, const std::vector<Read>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].port, expected[i].port) << "read " << i;
    EXPECT_EQ(actual[i].indexGroup, expected[i].indexGroup) << "read " << i;
    EXPECT_EQ(actual[i].indexOffset, expected[i].indexOffset) << "read " << i;
  }
}

// The object list has a fixed offset, while an SDO read carries the object index in the upper 16
// bits of its offset.
Read ObjectList(uint16_t port) { return {port, QB_ADSIGRP_COE_OBJECTLIST, kPresence}; }
Read Object(uint16_t port, uint32_t offset) { return {port, QB_ADSIGRP_COE_SDO, offset}; }

// --- the phases ---------------------------------------------------------------------

class ProviderPhaseTest : public ProviderPlant {
 protected:
  // The modules refer to this dictionary, so it is a member that lasts for the whole test rather
  // than a temporary.
  TestDictionary dictionary = FamilyDictionary();
};

TEST_F(ProviderPhaseTest, ObjectListsThenTheFirstListOncePerModuleThenTheSecondListForEver) {
  DataModule& m1 = AddModule(1001, dictionary);
  DataModule& m2 = AddModule(1002, dictionary);
  DataModule& m3 = AddModule(1003, dictionary);
  // 0x6000 is listed but the dictionary has no table for it, so it must neither mark a kind nor
  // cause a read.
  master.SetObjectList(kDeviceId, 1001, {0x1000, 0x8000, 0x9000, 0xA000, 0xF083, 0x6000});
  master.SetObjectList(kDeviceId, 1002, {0x8000});
  // The third terminal has no object list: the read fails.
  std::vector<std::pair<int, size_t>> received;  // module, reads sent by then
  // The index is captured by value because the loop variable is gone when the callback runs.
  // Storing the number of reads sent so far shows at which point of the sequence each module was
  // told.
  for (int i = 0; i < 3; ++i)
    modules[i]->onReceived = [this, i, &received] { received.push_back({i + 1, Reads().size()}); };
  Start();

  ASSERT_TRUE(RunUntilReceived());
  EXPECT_EQ(provider.Phase(), ModuleDataProvider::kPhaseSecondList);
  Run(60);

  const std::vector<Read> reads = Simplified(Reads());
  // Module 1 has five kinds of the first list, module 2 has one and module 3 none. In the second
  // list, module 1 is read for 8, 10 and 11, module 2 for 8, module 3 is passed over, and the
  // round starts again with module 1.
  const std::vector<Read> expectedStart = {
      ObjectList(1001), ObjectList(1002), ObjectList(1003),
      // module 1: 13, 1, 8, 10, 11 of the first list (2, 3, 4 and 9 it has not)
      Object(1001, 0xF0830000), Object(1001, 0x10000000), Object(1001, 0x80000100), Object(1001, 0x90000100),
      Object(1001, 0xA0000100),
      // module 2: only 8; module 3 nothing
      Object(1002, 0x80000100),
      // the second list, module after module
      Object(1001, 0x80000100), Object(1001, 0x90000100), Object(1001, 0xA0000100), Object(1002, 0x80000100),
      Object(1001, 0x80000100), Object(1001, 0x90000100)};
  // The sequence goes on without end, so only its beginning is compared. Taking the smaller size
  // keeps the range inside the vector when too few reads were sent; ExpectReads then reports the
  // difference.
  ExpectReads(std::vector<Read>(reads.begin(), reads.begin() + std::min(reads.size(), expectedStart.size())),
              expectedStart);

  // Each module hears once, after its own first-list reads.
  EXPECT_EQ(received, (std::vector<std::pair<int, size_t>>{{1, 8}, {2, 9}, {3, 9}}));
  for (DataModule* m : {&m1, &m2, &m3}) {
    EXPECT_EQ(m->receivedCalls, 1u);
    EXPECT_TRUE(m->lastReceived);
  }
  // Every read asks the module's terminal for 1024 bytes.
  for (const AdsRequestRecord& r : Reads()) {
    EXPECT_EQ(r.length, 1024u);
    EXPECT_TRUE(std::equal(r.netId.begin(), r.netId.end(), kNetId.begin()));
  }
  // The position is the request kind: 1, 8, 10, 11 and 13 are set, matching 0x1000, 0x8000,
  // 0x9000, 0xA000 and 0xF083.
  const uint8_t expected1[14] = {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(expected1), std::end(expected1), m1.record.supported));
  // A failed object list read leaves all flags at zero, yet the module was still told above that
  // its data had been received.
  for (uint8_t flag : m3.record.supported) EXPECT_EQ(flag, 0);
}

// A module without a supported kind takes one cycle per kind of the first
// list and finishes in the cycle after.
TEST_F(ProviderPhaseTest, AModuleThatSupportsNothingFinishesTheCycleAfterItsKinds) {
  DataModule& m1 = AddModule(1001, dictionary);
  DataModule& m2 = AddModule(1002, dictionary);
  master.SetObjectList(kDeviceId, 1001, {0x8000});
  master.SetObjectList(kDeviceId, 1002, {0x7777});
  uint32_t finished1 = 0, finished2 = 0;
  // The cycle number is noted inside the callback, so the difference measures the time module 2
  // takes and does not depend on how long the object lists took.
  m1.onReceived = [&] { finished1 = cycle; };
  m2.onReceived = [&] { finished2 = cycle; };
  Start();
  ASSERT_TRUE(RunUntilReceived());
  // Nine kinds are passed over at one per cycle, and the tenth cycle finishes the module: 9 + 1 =
  // 10.
  EXPECT_EQ(finished2 - finished1, 10u);
  EXPECT_EQ(Reads().size(), 3u);  // two object lists and module 1's 0x8000
}

// A module whose object list cannot even be asked for (no callback in its
// record, or a removed module's empty place) no longer holds phase 0.
TEST_F(ProviderPhaseTest, AnObjectListThatIsNotAskedForDoesNotStallThePhases) {
  DataModule& withoutCallback = AddModule(1001, dictionary);
  // The record keeps its place in the unit but has nobody to build its request, so no read may go
  // out for port 1001.
  withoutCallback.record.callback = nullptr;
  // The empty place sits between two modules, so the provider has to step over it to get to the
  // third one.
  unit.modules.PushBack(nullptr);
  DataModule& served = AddModule(1003, dictionary);
  master.SetObjectList(kDeviceId, 1003, {0x8000});
  Start();

  Run(80);
  EXPECT_EQ(provider.Phase(), ModuleDataProvider::kPhaseSecondList);
  EXPECT_EQ(served.receivedCalls, 1u);
  // The module that could not be asked is still told once, since passing through the first list
  // does not depend on having supported kinds.
  EXPECT_EQ(withoutCallback.receivedCalls, 1u);
  const std::vector<Read> reads = Simplified(Reads());
  ASSERT_GE(reads.size(), 3u);
  // The list read is followed by object 0x8000 twice: once for the first list and once as the
  // start of the second list, where module 1003 is the only one with anything to read.
  ExpectReads({reads.begin(), reads.begin() + 3},
              {ObjectList(1003), Object(1003, 0x80000100), Object(1003, 0x80000100)});
  for (const Read& r : reads) EXPECT_EQ(r.port, 1003);
}

// A read that fails, is answered late or never finishes as a failure: the
// provider moves on as for a successful read.
TEST_F(ProviderPhaseTest, FailedAndLateReadsMoveOn) {
  DataModule& m1 = AddModule(1001, dictionary);
  master.SetObjectList(kDeviceId, 1001, {0x1000, 0x8000});
  AdsScript late;
  late.delay = 5;
  // 0x1000 is a single value, so its offset is 0x10000000, and 0x8000 has several entries, so its
  // offset is 0x80000100. A script with other offsets would not match the reads.
  master.Script(kDeviceId, 1001, QB_ADSIGRP_COE_SDO, 0x10000000, late);
  AdsScript refused;
  refused.code = 0x0706;
  master.Script(kDeviceId, 1001, QB_ADSIGRP_COE_SDO, 0x80000100, refused);
  Start();
  ASSERT_TRUE(RunUntilReceived());
  EXPECT_EQ(m1.receivedCalls, 1u);
  // The object list, the late read and the refused read make three. A repeat of either failed read
  // would raise the number.
  EXPECT_EQ(Reads().size(), 3u);
  // The late answer must have come in before the module is told, otherwise it would still be
  // outstanding here.
  EXPECT_EQ(master.AnswersOutstanding(), 0u);
}

TEST_F(ProviderPhaseTest, WithAnEmptySecondListTheModulesAreOnlyStepped) {
  AddModule(1001, dictionary);
  AddModule(1002, dictionary);
  master.SetObjectList(kDeviceId, 1001, {0x8000});
  Start(nullptr, 0);
  ASSERT_TRUE(RunUntilReceived());
  const size_t reads = Reads().size();
  EXPECT_EQ(provider.Phase(), ModuleDataProvider::kPhaseSecondList);
  const uint32_t index = provider.ModuleIndex();
  Run(1);
  // One cycle is enough to move on to another module, although there is nothing to ask for.
  EXPECT_NE(provider.ModuleIndex(), index);
  Run(50);
  EXPECT_EQ(Reads().size(), reads);
}

TEST_F(ProviderPhaseTest, WithoutModulesNothingHappens) {
  Start();
  Run(10);
  // The phase does not advance without modules, so the provider stays in the object list phase.
  EXPECT_EQ(provider.Phase(), ModuleDataProvider::kPhaseObjectLists);
  EXPECT_TRUE(Reads().empty());
}

// --- Init ---------------------------------------------------------------------------

TEST_F(ProviderPhaseTest, InitAttachesTheQueueToTheTasksAdsInterface) {
  // The count is compared with its value before Init, so references held by the fixture do not
  // matter.
  const uint32_t before = master.AdsReferences();
  {
    ModuleDataProvider own;
    ASSERT_EQ(own.Init(&server, 7, &unit), QB_OK);
    EXPECT_TRUE(own.Queue().IsAttached());
    EXPECT_NE(own.Queue().Port(), 0);
    EXPECT_EQ(own.Queue().GetOwner(), &own);
    EXPECT_EQ(own.TaskObjectId(), kTaskId);
    EXPECT_EQ(master.AdsReferences(), before + 1);
  }
  // Leaving the inner block destroys the provider, which must give back the one reference taken by
  // Init.
  EXPECT_EQ(master.AdsReferences(), before);
}

TEST_F(ProviderPhaseTest, APortThatCannotBeHadIsTracedAndAnswered) {
  master.FailPortRequest(QB_E_FAIL);
  EXPECT_EQ(provider.Init(&server, 0, &unit), QB_E_FAIL);
  EXPECT_FALSE(provider.Queue().IsAttached());
  const auto traces = server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 1u);
  // The result code of the failed port request is appended in hexadecimal, and Init returns the
  // same code to its caller.
  EXPECT_EQ(traces[0].text, "ModuleDataProvider: Could not initialize ads service. 80004005");
  EXPECT_EQ(traces[0].level, 0u);
}

TEST_F(ProviderPhaseTest, ATaskWithoutAdsOrAUnitWithoutLineFailsInit) {
  // This task is never given an ADS interface, so the object is found by its id but cannot serve
  // the provider.
  qbstandin::TaskObject bare{qbstandin::TaskSettings{0x02010011, "Task 2"}, 1};
  server.AddObject(0x02010011, static_cast<IComponentObject*>(&bare));
  unit.line.taskObjectId = 0x02010011;
  EXPECT_TRUE(QbFailed(provider.Init(&server, 0, &unit)));
  // The object lives on this test's stack and has to leave the server before it is destroyed.
  server.RemoveObject(0x02010011);

  unit.line.taskObjectId = 0x02019999;  // no such task
  EXPECT_TRUE(QbFailed(provider.Init(&server, 0, &unit)));
  // The task id is still the unknown one, but a missing line is found first and has its own result
  // code.
  unit.withLine = false;
  EXPECT_EQ(provider.Init(&server, 0, &unit), QB_DEV_NOTBOUND);
  EXPECT_EQ(provider.Init(nullptr, 0, &unit), QB_E_POINTER);
  EXPECT_EQ(provider.Init(&server, 0, nullptr), QB_E_POINTER);
  // Only the failed port request leaves a trace; these failures are told by the result alone.
  EXPECT_TRUE(server.traces.Snapshot().empty());
}

TEST_F(ProviderPhaseTest, ListsHoldRequestKindsOnly) {
  // Kinds run from 0 to 13, so a list with 14 in it is refused as a whole even though 8 is valid.
  const uint16_t tooHigh[] = {8, 14};
  EXPECT_FALSE(provider.SetFirstList(tooHigh, 2));
  // All elements are kind 0, which is valid, so only the length can be the reason for the refusal.
  // With 14 elements the same array is accepted.
  uint16_t fifteen[15] = {};
  EXPECT_FALSE(provider.SetSecondList(fifteen, 15));
  EXPECT_FALSE(provider.SetSecondList(nullptr, 1));
  EXPECT_TRUE(provider.SetSecondList(fifteen, 14));
  // A null list is accepted with the count 0 only; with the count 1 it is refused above.
  EXPECT_TRUE(provider.SetFirstList(nullptr, 0));
}

// --- the reads built ----------------------------------------------------------------

TEST_F(ProviderPhaseTest, IndexOffsetsOfWholeObjectsAndSingleValues) {
  struct Case {
    uint16_t objectIndex;
    std::vector<DataDescriptorEntry> entries;
    uint32_t indexOffset;
  };
  // The object index goes into the upper 16 bits, and several entries add 0x0100. So 0x8010 with
  // two entries gives 0x80100100, while a single entry gives 0x10180000 even when its own third
  // number is 4.
  const Case cases[] = {
      {0x8010, {Entry(5, 5, 1, 15, 2), Entry(5, 5, 2, 16, 3)}, 0x80100100},
      {0x6000, {Entry(7, 7, 0, 1, 0)}, 0x60000000},
      {0x1018, {Entry(7, 7, 4, 1, 0)}, 0x10180000},
  };
  DataModule& module = AddModule(0x1234, dictionary);
  for (const Case& c : cases) {
    TestDictionary own;
    DataDescriptorTable* table = own.Add(8, c.objectIndex, c.entries);
    // A new provider per case gives a free slot; a queued request would make the next one fail.
    ModuleDataProvider fresh;
    ASSERT_TRUE(callback.RequestKind(table, &fresh, &module));
    const AdsReadRequest& slot = fresh.GetRequestSlot();
    EXPECT_TRUE(slot.IsQueued());
    EXPECT_EQ(slot.indexGroup, 0xF302u);
    EXPECT_EQ(slot.indexOffset, c.indexOffset) << std::hex << c.objectIndex;
    EXPECT_EQ(slot.RequestedLength(), 1024u);
    EXPECT_EQ(slot.answerResult, QB_DEV_PENDING);
    EXPECT_EQ(slot.context, &callback);
    EXPECT_EQ(slot.completion, &ModuleDataProvider::OnDataAnswer);
    EXPECT_EQ(slot.target.port, 0x1234);
    EXPECT_TRUE(std::equal(kNetId.begin(), kNetId.end(), slot.target.netId));
    EXPECT_EQ(callback.Table(), table);
    EXPECT_EQ(callback.Module(), &module);
  }

  ModuleDataProvider fresh;
  ASSERT_TRUE(callback.RequestPresence(&fresh, &module));
  EXPECT_EQ(fresh.GetRequestSlot().indexGroup, 0xF3FCu);
  EXPECT_EQ(fresh.GetRequestSlot().indexOffset, 0x00010000u);
  EXPECT_EQ(fresh.GetRequestSlot().completion, &ModuleDataProvider::OnObjectListAnswer);
  // The callback still held the table of the last case. A presence read has no table and must
  // clear it.
  EXPECT_EQ(callback.Table(), nullptr);
  // One request in flight: the queued slot is not overwritten.
  EXPECT_FALSE(callback.RequestKind(dictionary.Slots()[8], &fresh, &module));
  EXPECT_EQ(fresh.GetRequestSlot().indexGroup, 0xF3FCu);
}

TEST_F(ProviderPhaseTest, TheRecordAsksOnlyForSupportedKindsWithATable) {
  DataModule& module = AddModule(1001, dictionary);
  ModuleDataProvider fresh;
  EXPECT_FALSE(module.record.RequestKind(&fresh, 8));  // not marked
  module.record.supported[8] = 1;
  module.record.supported[9] = 1;  // marked, but the dictionary has no object 9
  // The mark alone is not enough: without a table there is no object index to build an offset
  // from.
  EXPECT_FALSE(module.record.RequestKind(&fresh, 9));
  // 14 is one past the last kind and must be refused before it is used as an index.
  EXPECT_FALSE(module.record.RequestKind(&fresh, 14));
  // This succeeds only because the refused calls above left the slot free.
  EXPECT_TRUE(module.record.RequestKind(&fresh, 8));
  EXPECT_EQ(fresh.GetRequestSlot().indexOffset, 0x80000100u);

  ModuleDataRecord bare{};
  EXPECT_FALSE(bare.RequestKind(&fresh, 8));
  EXPECT_FALSE(bare.RequestPresence(&fresh));
}

// --- object lists -------------------------------------------------------------------

TEST_F(ProviderPhaseTest, AnObjectListMarksTheKindsOfTheListedObjects) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    std::vector<uint16_t> marked;
  };
  TestDictionary d;
  d.Add(3, 0x8010, {Entry(5, 5, 1, 15, 2), Entry(5, 5, 2, 16, 3)});
  d.Add(5, 0x8020, {Entry(7, 7, 0, 1, 0)});
  // Kinds 5 and 6 name the same object 0x8020. The search stops at the first match, so only kind 5
  // is marked.
  d.Add(6, 0x8020, {Entry(7, 7, 0, 1, 0)});  // the same object again: the first kind wins
  d.Add(9, 0x9000, {Entry(7, 7, 0, 1, 0)});
  // The answer is a row of little-endian 16-bit elements. In the odd case, 02 00 is the skipped
  // count, 00 90 is 0x9000 and marks kind 9, and the last byte 10 is dropped. The count says 2
  // there, but the length of the answer sets the end.
  const Case cases[] = {
      {"two listed objects", AnswerBytes().Put<uint16_t>(2).Put<uint16_t>(0x8010).Put<uint16_t>(0x8020).bytes, {3, 5}},
      {"the first element is a count, not an object", AnswerBytes().Put<uint16_t>(0x9000).bytes, {}},
      {"an odd byte is no element", {0x02, 0x00, 0x00, 0x90, 0x10}, {9}},
      {"an object the module has no table of", AnswerBytes().Put<uint16_t>(1).Put<uint16_t>(0x1234).bytes, {}},
      {"an empty answer", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataModule module(1001, d);
    ModuleDataProvider fresh;
    // The request comes first because it fills the slot and points the callback at this module,
    // whose record the handler then marks.
    ASSERT_TRUE(callback.RequestPresence(&fresh, &module));
    uint8_t buffer[64] = {};
    std::copy(c.answer.begin(), c.answer.end(), buffer);
    AdsReadRequest& slot = fresh.GetRequestSlot();
    slot.data = buffer;
    // The buffer is larger than the answer, so the length has to keep the handler from reading the
    // zeros behind it.
    slot.length = uint32_t(c.answer.size());
    ModuleDataProvider::OnObjectListAnswer(fresh.Queue(), slot, QB_OK);
    for (uint16_t kind = 0; kind < 14; ++kind) {
      const bool expected = std::find(c.marked.begin(), c.marked.end(), kind) != c.marked.end();
      EXPECT_EQ(module.record.supported[kind] != 0, expected) << "kind " << kind;
    }
  }

  // A failed read marks nothing, whatever the buffer holds.
  DataModule module(1001, d);
  ModuleDataProvider fresh;
  ASSERT_TRUE(callback.RequestPresence(&fresh, &module));
  // With a successful result these bytes would mark kind 3, so the flags can only stay zero
  // because of the result code.
  std::vector<uint8_t> answer = AnswerBytes().Put<uint16_t>(1).Put<uint16_t>(0x8010).bytes;
  AdsReadRequest& slot = fresh.GetRequestSlot();
  slot.data = answer.data();
  slot.length = uint32_t(answer.size());
  ModuleDataProvider::OnObjectListAnswer(fresh.Queue(), slot, QbDeviceError(0x710));
  for (uint8_t flag : module.record.supported) EXPECT_EQ(flag, 0);
}

// --- the cycle allocates nothing ----------------------------------------------------

TEST(ProviderAllocationTest, TheCycleAllocatesNothing) {
  qbstandin::ObjectServer server;
  qbstandin::TaskObject task{qbstandin::TaskSettings{kTaskId, "Task 1"}, 0};
  ecattest::QuietAds ads(20000);
  task.SetAdsInterface(&ads);
  server.AddObject(kTaskId, static_cast<IComponentObject*>(&task));
  std::array<uint8_t, 6> netId = kNetId;
  // Contents are stored by net id and offset without a port, so all four modules get the same
  // answers. Kinds 1, 8 and 11 are listed, which leaves 0x9000 and 0xF083 unread.
  ads.SetContent(netId, kPresence, AnswerBytes().Put<uint16_t>(3).Put<uint16_t>(0x1000).Put<uint16_t>(0x8000)
                                       .Put<uint16_t>(0xA000).bytes);
  ads.SetContent(netId, 0x10000000, AnswerBytes().Put<uint32_t>(0x00020192).bytes);
  // The first two bytes are no value; 4 lies at byte 2 and 5 at byte 3, as the entries of the
  // dictionary say.
  ads.SetContent(netId, 0x80000100, AnswerBytes().Put<uint16_t>(0x2A).Put<uint8_t>(4).Put<uint8_t>(5).bytes);
  ads.SetContent(netId, 0xA0000100, AnswerBytes().Put<uint16_t>(0x12).Put<uint8_t>(7).Put<uint8_t>(8).bytes);

  TestDictionary dictionary = FamilyDictionary();
  FakeUnit unit;
  ModuleDataCallback callback;
  std::vector<std::unique_ptr<DataModule>> modules;
  ValueSlots slots;
  for (uint16_t port = 1001; port <= 1004; ++port) {
    modules.push_back(std::make_unique<DataModule>(port, dictionary));
    DataModule& m = *modules.back();
    m.record.callback = &callback;
    // The record only holds pointers, so the memory for the values is handed out here, before the
    // measured cycles.
    for (uint16_t kind : {1, 15, 16, 39, 44, 49}) slots.Give(m.record, kind);
    slots.Give(m.record, 45, 2);
    unit.AddModule(&m);
  }
  ModuleDataProvider provider;
  ASSERT_EQ(provider.Init(&server, 0, &unit), QB_OK);
  ASSERT_TRUE(provider.SetFirstList(kFirstList, 9));
  ASSERT_TRUE(provider.SetSecondList(kSecondList, 3));

  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    for (int cycle = 0; cycle < 10000; ++cycle) provider.Cycle();
    // The count is taken inside the scope and checked outside it, so that allocations made by the
    // test macros do not add to it.
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_FALSE(ads.Overflowed());
  // A provider that got stuck would allocate nothing either, so the number of requests proves that
  // the cycles did work.
  EXPECT_GT(ads.Requests().size(), 1000u);
  for (auto& m : modules) {
    EXPECT_EQ(m->receivedCalls, 1u);
    EXPECT_EQ(ValueAt<uint32_t>(static_cast<uint8_t*>(m->record.data[1])), 0x00020192u);
    // Element 1 of value 45 comes from byte 3 of the answer, which holds 8.
    EXPECT_EQ(ValueAt<uint8_t>(static_cast<uint8_t*>(m->record.data[45]), 1), 8);
  }
  EXPECT_TRUE(slots.GuardsIntact());
  server.RemoveObject(kTaskId);
}

}  // namespace
}  // namespace providertest
