// Adding and deleting device notifications: the answers of every refusal,
// clients per address and slot, handles, note buffers, the alignment of
// cyclic watches, the first sample of on-change watches and the use count of
// held dynamic entries.
#include <gtest/gtest.h>

#include "NotifyFixture.h"
#include "ads/AdsDynEntryTree.h"

namespace adsnotifytest {
namespace {

using adsservertest::kBits;
using adsservertest::kDint;
using adsservertest::kInt;
using adsservertest::kSymbols;

using WatchClients = NotifyFixture;

TEST_F(WatchClients, AddsOfOneAddressShareOneClientWithConsecutiveHandles) {
  const Added cyclic = AddSymbol(kDint, 4, kAdsTransCyclic, 1000000, 100000);
  const Added onChange = AddSymbol(kInt, 2, kAdsTransOnChange);
  ASSERT_EQ(cyclic.result, 0u);
  ASSERT_EQ(onChange.result, 0u);
  EXPECT_EQ(cyclic.handle, 1u) << "handles start at 1";
  EXPECT_EQ(onChange.handle, 2u);
  ASSERT_EQ(server.ClientsIn(1), 1);
  CAdsWatchClient* c = server.ClientIn(1);
  EXPECT_EQ(std::memcmp(&c->Address(), &client.Address(), 8), 0);
  EXPECT_EQ(c->NotificationCount(), 2u);
  EXPECT_EQ(server.ClientsIn(0), 0) << "slot 0 never has clients";
  // The note buffer is ready: header, zeroed notification data.
  EXPECT_EQ(c->WatchSize(), 4096u);
  EXPECT_EQ(c->NoteBufSize(), 4096u + 25);
  EXPECT_EQ(c->StampOffset(), 40u);
  const auto* header = reinterpret_cast<const AmsHeader*>(c->NoteBuffer());
  EXPECT_EQ(std::memcmp(&header->target, &client.Address(), 8), 0);
  EXPECT_EQ(std::memcmp(&header->source, &serverAddress, 8), 0);
  EXPECT_EQ(header->commandId, 8u);
  EXPECT_EQ(header->stateFlags, 4u);
  EXPECT_EQ(header->dataLength, 4096u + 25 + 4);
  EXPECT_EQ(header->invokeId, 0u);
  EXPECT_EQ(WordAt(Data(c->NoteBuffer(), c->NoteBuffer() + 40), 32), 4096u + 25);
  EXPECT_EQ(WordAt(Data(c->NoteBuffer(), c->NoteBuffer() + 40), 36), 0u);

  // Another port of the same NetId is another client.
  routertest::TestPort second{runtime.runtimeSystem, 31001};
  ASSERT_NE(second.Register(), 0u);
  const Data request = [] {
    Data r = Words({0xF005, 0});
    const Data a = Attributes(4, kAdsTransCyclic, 0, 0);
    r.insert(r.end(), a.begin(), a.end());
    return r;
  }();
  Data withHandle = request;
  std::memcpy(withHandle.data() + 4, Data(Words({Handle(kDint)})).data(), 4);
  ASSERT_EQ(second.Send(serverAddress, kAdsCommandAddNotification, routertest::kRequest, 7, withHandle.data(),
                        uint32_t(withHandle.size())),
            QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(server.ClientsIn(1), 2);
  EXPECT_EQ(Read(0xF091, 0, 8).data, Words({3, 2})) << "three notifications of two clients";
}

TEST_F(WatchClients, EveryRefusalAnswersItsCode) {
  struct Case {
    const char* what;
    uint32_t group, offset, length, mode, cycle;
    uint32_t result;
    bool handleDrawn;
  };
  const uint32_t otherInstance = Handle(kDint) - 0x01000000u;
  const Case cases[] = {
      {"another group", kByteGroup, 4, 4, kAdsTransCyclic, 0, 0x701, false},
      {"handle of another instance", 0xF005, otherInstance, 4, kAdsTransCyclic, 0, 0x711, false},
      {"static index at the count", 0xF005, Handle(kSymbols), 4, kAdsTransCyclic, 0, 0x703, false},
      {"dynamic entry not in use", 0xF005, Handle(0x800003), 4, kAdsTransCyclic, 0, 0x703, false},
      {"dynamic beyond the pools", 0xF005, Handle(0x800100), 4, kAdsTransCyclic, 0, 0x703, false},
      {"task index beyond the lists", 0xF005, Handle(kDint), 4, kAdsTransEveryRun, 1, 0x70B, false},
      {"task index 0xFFFFFFFF (no wrap to slot 0)", 0xF005, Handle(kDint), 4, kAdsTransEveryRun, 0xFFFFFFFF, 0x70B,
       false},
      {"mode 31 with two lists", 0xF005, Handle(kDint), 4, 31, 0, 0x70B, false},
      {"length beyond a message", 0xF005, Handle(kDint), 0xFFFFFFF0, kAdsTransCyclic, 0, 0x717, false},
      {"instance byte group", 0xF008, 0x12345678, 1, kAdsTransCyclic, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Added added = Add(c.group, c.offset, c.length, c.mode, 0, c.cycle);
    EXPECT_EQ(added.result, c.result);
    EXPECT_EQ(added.handle != 0, c.handleDrawn);
  }
  // An entry whose symbol vanished.
  AdsDynSymbolArrayEntry* entry = MakeEntry(kDint, 4, 4);
  ASSERT_NE(entry, nullptr);
  DynTreeRemove(&entry->pSym->dynEntryTree, entry);
  entry->pSym = nullptr;
  server.SymbolTables().AddInvalidated(entry);
  EXPECT_EQ(Add(0xF005, entry->handle, 4, kAdsTransCyclic).result, 0x722u);
  EXPECT_EQ(server.ReleaseDynamicHandle(entry->handle), 0u);

  // The existing client: a length of 0, and one its buffer cannot take.
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic).result, 0u);
  EXPECT_EQ(AddSymbol(kDint, 0, kAdsTransCyclic).result, 0x717u);
  EXPECT_EQ(AddSymbol(kDint, uint32_t(CAdsWatchServerR0::kMaxWatchSize) + 1, kAdsTransCyclic).result, 0x717u);

  // A sum command's sub-request whose invoke id has none pending.
  uint32_t handle = 99;
  AdsNotificationAttrib attributes;
  std::memcpy(attributes.bytes, Attributes(4, kAdsTransCyclic, 0, 0).data(), 32);
  EXPECT_EQ(server.AddNotification(kLocalAmsAddr, 4711, 0xF005, Handle(kDint), attributes, &handle, 0), 0x715u);
  EXPECT_EQ(server.DeleteNotification(kLocalAmsAddr, 4711, 1), 0x715u);
  // From outside, the marker NetId never reaches the indications.
  EXPECT_EQ(server.ClientsIn(1), 1);
}

TEST_F(WatchClients, WithoutTablesOrListsOrMemory) {
  // No lists.
  ASSERT_EQ(server.ShutdownWatchClients(), 0u);
  ASSERT_EQ(Download(8), 0u);
  EXPECT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic).result, 0x718u);
  EXPECT_EQ(Delete(1), 0x718u);
  EXPECT_EQ(server.ProcessQueuedRequests(), 0x718u);
  // No table.
  ASSERT_EQ(server.ShutdownWatchClients(), 0u);
  ASSERT_EQ(server.InitWatchClientLists(kBaseCycle, 1), 0u);
  EXPECT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic).result, 0x710u);
  EXPECT_EQ(server.ProcessQueuedRequests(), 0u) << "lists without clients";
  ASSERT_EQ(Download(8), 0u);

  // Out of memory: the client, its note buffer, the watch record, the
  // compare buffer. The client made before a later failure stays.
  AdsNotificationAttrib attributes;
  std::memcpy(attributes.bytes, Attributes(4, kAdsTransOnChange, 0, 0).data(), 32);
  AmsAddr address;
  std::memcpy(&address, &client.Address(), 8);
  auto addFailingAfter = [&](int64_t n) {
    uint32_t handle = 99;
    QbStandInFailAllocationsAfter(n);
    const uint32_t r = server.AddNotification(address, 1, 0xF005, Handle(kDint), attributes, &handle, 0);
    QbStandInFailAllocationsAfter(-1);
    return r;
  };
  for (int64_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(addFailingAfter(n), 0x70Au);
    EXPECT_EQ(server.ClientsIn(1), 0) << "no client without its buffer and its place in the list";
  }
  EXPECT_EQ(addFailingAfter(3), 0x70Au) << "the watch record";
  ASSERT_EQ(server.ClientsIn(1), 1);
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 0u);
  EXPECT_EQ(addFailingAfter(1), 0x70Au) << "the compare buffer";
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 1u) << "the record whose initialisation failed stays";
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).Length(), 0u);
}

TEST_F(WatchClients, ALongerLengthGrowsTheBufferKeepingItsStamps) {
  const Added first = AddSymbol(kDint, 4, kAdsTransCyclic, 100000000, 0);
  ASSERT_EQ(first.result, 0u);
  SetDint(0x11223344);
  EXPECT_TRUE(Run().empty()) << "collected, not sent";
  CAdsWatchClient* c = server.ClientIn(1);
  const uint64_t stamps = c->StampOffset();
  EXPECT_EQ(stamps, 40u + 12 + 8 + 4);
  const Data before(c->NoteBuffer() + 36, c->NoteBuffer() + stamps);

  const Added longer = AddSymbol(kInt, 10000, kAdsTransCyclic, 100000000, 0);
  ASSERT_EQ(longer.result, 0u);
  c = server.ClientIn(1);
  EXPECT_EQ(c->WatchSize(), 10000u);
  EXPECT_EQ(c->NoteBufSize(), 10025u);
  EXPECT_EQ(c->StampOffset(), stamps);
  EXPECT_EQ(Data(c->NoteBuffer() + 36, c->NoteBuffer() + stamps), before);
  const auto* header = reinterpret_cast<const AmsHeader*>(c->NoteBuffer());
  EXPECT_EQ(header->dataLength, 10025u + 4);

  // GrowNoteBuffer refuses sizes beyond 32 bits and below the stamps.
  EXPECT_FALSE(c->GrowNoteBuffer(uint64_t(1) << 32));
  EXPECT_FALSE(c->GrowNoteBuffer(stamps - 41));
  EXPECT_EQ(c->WatchSize(), 10000u);
}

TEST_F(WatchClients, ALengthOfZeroIsTakenFromATestReadForANewClient) {
  const Added zero = AddSymbol(kDint, 0, kAdsTransCyclic);
  ASSERT_EQ(zero.result, 0u);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).Length(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Run().empty());
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 1u) << "kept, never sampled";
}

TEST_F(WatchClients, CyclicWatchesAreAlignedToTheirMaximumDelay) {
  // A single cyclic watch starts at a multiple of its maximum delay.
  now = kStartTime;
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic, 10000, 0).result, 0u);
  CAdsWatch& first = server.ClientIn(1)->Watches().At(0);
  EXPECT_EQ(first.StartTime() % 10000, 0);
  EXPECT_GE(first.StartTime(), int64_t(kStartTime));
  EXPECT_LT(first.StartTime(), int64_t(kStartTime) + 10000);
  EXPECT_EQ(first.LastTime(), first.StartTime());
  // One added later with the same delay shares both times; one of another
  // delay above 500 ms is left where it was added.
  now += 123457;
  ASSERT_EQ(AddSymbol(kInt, 2, kAdsTransCyclic, 10000, 0).result, 0u);
  ASSERT_EQ(AddSymbol(kInt, 2, kAdsTransCyclic, 6000000, 0).result, 0u);
  ASSERT_EQ(AddSymbol(kInt, 2, kAdsTransOnChange, 10000, 0).result, 0u);
  CAdsWatchArray& watches = server.ClientIn(1)->Watches();
  EXPECT_EQ(watches.At(1).StartTime(), watches.At(0).StartTime());
  EXPECT_EQ(watches.At(1).LastTime(), watches.At(0).LastTime());
  EXPECT_EQ(watches.At(2).StartTime(), int64_t(now));
  EXPECT_EQ(watches.At(3).LastTime(), int64_t(now)) << "on-change watches are not aligned";
}

TEST_F(WatchClients, InitTakesTheCycleTimeLessHalfTheBaseAndOnChangeStartsChanged) {
  SetDint(0x01020304);
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic, 0, 100000).result, 0u);
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic, 0, kBaseCycle).result, 0u);
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransOnChange, 20000, 0).result, 0u);
  CAdsWatchArray& watches = server.ClientIn(1)->Watches();
  EXPECT_EQ(watches.At(0).CycleTime(), 100000u - kBaseCycle / 2);
  EXPECT_EQ(watches.At(1).CycleTime(), 0u) << "not above the base";
  EXPECT_EQ(watches.At(0).DelayFactor(), 1u);
  CAdsWatch& onChange = watches.At(2);
  ASSERT_NE(onChange.CompareData(), nullptr);
  EXPECT_EQ(Data(onChange.CompareData(), onChange.CompareData() + 4), (Data{0xFB, 0xFC, 0xFD, 0xFE}));
  EXPECT_TRUE(onChange.Dirty());
  EXPECT_EQ(onChange.StartTime(), int64_t(now) - 20000);
  EXPECT_EQ(onChange.LastTime(), int64_t(now));
}

TEST_F(WatchClients, DeletesFindTheHandleAndRemoveTheLastWatchsClient) {
  const Added a = AddSymbol(kDint, 4, kAdsTransCyclic);
  const Added b = AddSymbol(kInt, 2, kAdsTransCyclic);
  ASSERT_EQ(a.result | b.result, 0u);
  EXPECT_EQ(Delete(77), 0x714u);
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 2u) << "an unknown handle changes nothing";
  EXPECT_EQ(Delete(a.handle), 0u);
  EXPECT_EQ(Delete(a.handle), 0x714u);
  ASSERT_EQ(server.ClientsIn(1), 1);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).Handle(), b.handle);
  EXPECT_EQ(Delete(b.handle), 0u);
  EXPECT_EQ(server.ClientsIn(1), 0) << "the client went with its last watch";
  // Another client's handle is not this client's.
  routertest::TestPort second{runtime.runtimeSystem, 31001};
  ASSERT_NE(second.Register(), 0u);
  const Added c = AddSymbol(kInt, 2, kAdsTransCyclic);
  ASSERT_EQ(second.Send(serverAddress, kAdsCommandDeleteNotification, routertest::kRequest, 9,
                        Words({c.handle}).data(), 4),
            QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  ASSERT_EQ(second.Messages().size(), 1u);
  EXPECT_EQ(WordAt(second.Messages()[0].data, 0), 0x714u);
  EXPECT_EQ(server.ClientsIn(1), 1);
}

TEST_F(WatchClients, TheHandleCounterWrapsTo0x716AndThenGoesOnAt1) {
  server.nextNotificationHandle_ = 0xFFFFFFFE;
  const Added last = AddSymbol(kDint, 4, kAdsTransCyclic);
  EXPECT_EQ(last.result, 0u);
  EXPECT_EQ(last.handle, 0xFFFFFFFEu) << "bit 31 does not make a watch free";
  // 0xFFFFFFFF marks a free record and 0 is no handle: both refused.
  for (uint32_t drawn : {0xFFFFFFFFu, 0u}) {
    const Added refused = AddSymbol(kDint, 4, kAdsTransCyclic);
    EXPECT_EQ(refused.result, 0x716u);
    EXPECT_EQ(refused.handle, drawn);
  }
  const Added next = AddSymbol(kDint, 4, kAdsTransCyclic);
  EXPECT_EQ(next.result, 0u);
  EXPECT_EQ(next.handle, 1u);
  SetDint(5);
  const std::vector<Delivered> sent = Run();
  ASSERT_EQ(sent.size(), 1u);
  const Packet p = ParseNotification(sent[0]);
  ASSERT_EQ(p.stamps.size(), 1u);
  ASSERT_EQ(p.stamps[0].samples.size(), 2u);
  EXPECT_EQ(p.stamps[0].samples[0].handle, 0xFFFFFFFEu);
  EXPECT_EQ(p.stamps[0].samples[1].handle, 1u);
  EXPECT_EQ(Delete(0xFFFFFFFEu), 0u);
  EXPECT_EQ(Delete(0xFFFFFFFFu), 0x714u);
}

TEST_F(WatchClients, SlotsOfTheModes) {
  ASSERT_EQ(server.ShutdownWatchClients(), 0u);
  ASSERT_EQ(Download(8), 0u);
  ASSERT_EQ(server.InitWatchClientLists(kBaseCycle, 16), 0u);
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransEveryRun, 0, 0).result, 0u);
  EXPECT_EQ(server.ClientsIn(1), 1) << "mode 5, task index 0";
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransOnChangeEveryRun, 0, 2).result, 0u);
  EXPECT_EQ(server.ClientsIn(3), 1) << "mode 6, task index 2";
  ASSERT_EQ(AddSymbol(kDint, 4, 31, 0, 0).result, 0u);
  EXPECT_EQ(server.ClientsIn(16), 1) << "mode 31 in slot 16 of 17";
  ASSERT_EQ(AddSymbol(kDint, 4, 0, 0, 5).result, 0u);
  ASSERT_EQ(AddSymbol(kDint, 4, 15, 0, 5).result, 0u);
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 3u) << "modes without a slot of their own";
  EXPECT_EQ(AddSymbol(kDint, 4, kAdsTransEveryRun, 0, 16).result, 0x70Bu);
}

TEST_F(WatchClients, HeldDynamicEntriesCountTheWatchUntilItsDelete) {
  // A property entry is held by its watch; a plain member entry is not.
  AdsDynSymbolArrayEntry* property = MakeEntry(kDint, 4, 4, kDynFlagInvoke | kDynFlagProperty);
  AdsDynSymbolArrayEntry* member = MakeEntry(kDint, 4, 2);
  ASSERT_TRUE(property && member);
  const Added held = Add(0xF005, property->handle, 4, kAdsTransCyclic);
  const Added plain = Add(0xF005, member->handle, 2, kAdsTransCyclic);
  ASSERT_EQ(held.result | plain.result, 0u);
  EXPECT_EQ(property->refCnt, 2u);
  EXPECT_EQ(member->refCnt, 1u);
  EXPECT_EQ(server.WatchEntryHolds(), 1u);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).DynEntryHandle(), property->handle);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(1).DynEntryHandle(), 0u);
  EXPECT_EQ(Delete(held.handle), 0u);
  EXPECT_EQ(property->refCnt, 1u) << "given back by the delete";
  EXPECT_EQ(server.WatchEntryHolds(), 0u);
  // A client's release while the watch holds the entry leaves it in use.
  const Added again = Add(0xF005, property->handle, 4, kAdsTransCyclic);
  ASSERT_EQ(again.result, 0u);
  EXPECT_EQ(server.ReleaseDynamicHandle(property->handle), 0u);
  EXPECT_EQ(property->refCnt, 1u);
  EXPECT_EQ(Delete(again.handle), 0u);
  EXPECT_EQ(property->refCnt, 0u) << "the last use";
  EXPECT_EQ(server.WatchEntryHolds(), 0u);
}

TEST_F(WatchClients, AServerGoingWithClientsFreesTheirBuffersAtItsPort) {
  const uint64_t liveBefore = runtime.runtimeSystem.router.LiveMessages();
  {
    NotifyServer other;
    ASSERT_EQ(other.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    ASSERT_EQ(other.InitWatchClientLists(kBaseCycle, 1), 0u);
    AmsAddr address;
    std::memcpy(&address, &client.Address(), 8);
    AdsNotificationAttrib attributes;
    std::memcpy(attributes.bytes, Attributes(4, kAdsTransCyclic, 0, 0).data(), 32);
    uint32_t handle = 0;
    ASSERT_EQ(other.AddNotification(address, 1, 0xF008, 0, attributes, &handle, 0), 0u);
    EXPECT_EQ(runtime.runtimeSystem.router.LiveMessages(), liveBefore + 1) << "the note buffer";
  }
  EXPECT_EQ(runtime.runtimeSystem.router.LiveMessages(), liveBefore);
}

}  // namespace
}  // namespace adsnotifytest
