// Dynamic pools (growth through the router's memory service, the guarded
// answer, entries by handle, return of the pools), the entry tree's AVL
// invariants, the watch-client lists with their statistics, and the table
// information operations with the upload digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "ads/AdsDynEntryTree.h"
#include "framework/util/Md5.h"
#include "qb/QbOsSysControl.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

using Pools = ServerFixture<TestServer>;

// Takes n entries as the path parser does, counting each.
void TakeEntries(CAdsWatchServerR0& server, uint32_t n) {
  // The installed table is looked up on each call, so entries come from whatever table the last
  // download left. The fatal assertion in the loop leaves just this helper, and the calling test
  // goes on after it.
  SymbolData* data = server.SymbolTables().Installed();
  for (uint32_t i = 0; i < n; ++i) {
    AdsDynSymbolArrayEntry* e = server.TakeDynEntry(data);
    ASSERT_NE(e, nullptr);
    e->refCnt = 1;
    server.NoteDynEntryUse(data);
  }
}

// The low-water mark is traced from both sides: 2048 - 1947 leaves 101 free entries and asks for
// nothing, while one more taken leaves 100 and starts a request. The new pool holds four times the
// entries the table has so far.
TEST_F(Pools, TheRouterGrowsThePoolsAndTakesThemBack) {
  ASSERT_EQ(Download(2048), 0u);
  SymbolData* data = server.SymbolTables().Installed();
  TakeEntries(server, 1947);
  EXPECT_FALSE(server.PoolRequestPending()) << "101 entries are left";
  TakeEntries(server, 1);
  // The answer comes back through the router asynchronously, so the pool counts may be read only
  // once the router is idle.
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_FALSE(server.PoolRequestPending());
  // 4 x 2048 entries, 160 bytes each.
  EXPECT_EQ(data->poolCounts[1], 8192u);
  EXPECT_EQ(data->nDynSymbolPools, 2048u + 8192u);
  EXPECT_EQ(runtime.runtimeSystem.router.ServiceBlocks(), 1u);
  // A dynamic handle is built from the instance byte in bits 24 to 31, bit 23 as the mark of a
  // dynamic entry, and the entry's index below that. Indices run on across pools, so 2048 + 5 is
  // entry 5 of pool 1.
  const uint32_t top = uint32_t(server.SymbolTables().InstanceByte()) << 24 | 0x800000;
  AdsDynSymbolArrayEntry* fifth = server.AdsGetDynSymbolArrayEntry(top | (2048 + 5));
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth, data->poolEntries[1][5]);
  EXPECT_EQ(fifth->handle, top | (2048 + 5));
  EXPECT_EQ(data->poolEntries[1][0]->handle, top | 2048) << "handles continue at 2048";
  // With 10240 entries the last valid index is 10239, so this one lies just past the end and must
  // not resolve.
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(top | (2048 + 8192)), nullptr);
  // The new entries joined the free list behind the 100 left.
  uint32_t free = 0;
  for (AdsDynSymbolArrayEntry* e = data->freeHead; e; e = e->next) ++free;
  EXPECT_EQ(free, 100u + 8192u);
  // The six words end with the dynamic entries available, 10240, and those in use, 1947 + 1 =
  // 1948. The last word depends on the NoteDynEntryUse call made for each entry taken.
  EXPECT_EQ(Read(0xF00F, 0, 24).data, Words({kSymbols, uint32_t(TestTable().symbols.size()), 2,
                                             uint32_t(TestTable().datatypes.size()), 2048 + 8192, 1948}));

  // A new table frees the old one: its pool goes back to the router.
  ASSERT_EQ(Download(4), 0u);
  // Giving the block back is also a message to the router, so the block count is settled only
  // after this wait.
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(runtime.runtimeSystem.router.ServiceBlocks(), 0u);
}

// A server whose requests to the router's memory service are kept instead
// of sent, so that a test answers them itself.
class PoolServer : public TestServer {
 public:
  struct Request {
    bool read;
    uint32_t invokeId, group, offset, length;
    uint64_t address;
  };
  // Requests in the order sent. For a read the address stays 0, because the block's address
  // arrives only with the answer.
  std::vector<Request> requests;
  uint32_t AdsReadReq(const AmsAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset,
                      uint32_t length) override {
    // Only traffic to the memory service is held back; requests to other targets still take the
    // normal path.
    if (!AmsAddr::SameAddress(target, kAmsRouterMemoryService))
      return TestServer::AdsReadReq(target, invokeId, group, offset, length);
    requests.push_back({true, invokeId, group, offset, length, 0});
    // Returning 0 reports a successful send. The server therefore regards the request as
    // outstanding until the test calls OnAdsReadCon.
    return 0;
  }
  uint32_t AdsWriteReq(const AmsAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t length,
                       const void* data) override {
    if (!AmsAddr::SameAddress(target, kAmsRouterMemoryService))
      return TestServer::AdsWriteReq(target, invokeId, group, offset, length, data);
    uint64_t address = 0;
    // Eight bytes of payload are taken as the address of a block being given back. Any other
    // length leaves the recorded address at 0, so a malformed return shows up in the comparison.
    if (length == 8) std::memcpy(&address, data, 8);
    requests.push_back({false, invokeId, group, offset, length, address});
    return 0;
  }
};

class PoolAnswers : public ServerFixture<PoolServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Four entries keep the numbers small: the first growth asks for 4 x 4 = 16 entries, or 2560
    // bytes.
    ASSERT_EQ(Download(4), 0u);
  }
  void TearDown() override {
    // The fixture is torn down before the blocks are freed, since the server's pool entries may
    // lie inside them until then.
    ServerFixture::TearDown();
    for (void* block : blocks_) std::free(block);
  }
  // An answer {address, bytes, 0} of a block the test owns.
  Data PoolAnswer(uint32_t bytes) {
    // The block is zeroed, and a size of 0 still allocates one byte, so the answer's address is
    // that of a real allocation. The address fills bytes 0 to 7 of the answer, the size bytes 8 to
    // 11, and the rest stays zero.
    void* block = std::calloc(1, bytes ? bytes : 1);
    blocks_.push_back(block);
    Data answer(16, 0);
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    std::memcpy(answer.data(), &address, 8);
    std::memcpy(answer.data() + 8, &bytes, 4);
    return answer;
  }
  // Counts over a snapshot of the router's log, so callers let the router go idle first and then
  // compare with an earlier count.
  size_t FailureLogs() {
    size_t n = 0;
    for (const qbstandin::AdsLogEntry& e : runtime.runtimeSystem.router.LogRecords().Snapshot())
      if (e.text.find("AdsIncreaseDynSymPool Con Failed!") != std::string::npos) ++n;
    return n;
  }
  // Blocks handed out as pools. They belong to the fixture, because a return is merely recorded by
  // PoolServer and frees nothing.
  std::vector<void*> blocks_;
};

TEST_F(PoolAnswers, RequestsStayWithinTheHandleRangeAndOneAtATime) {
  SymbolData* data = server.SymbolTables().Installed();
  server.AdsIncreaseDynSymPool();
  ASSERT_EQ(server.requests.size(), 1u);
  const PoolServer::Request r = server.requests[0];
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.invokeId, 0xFE0000u);
  EXPECT_EQ(r.group, 4u);
  // The size wanted travels in the offset field, in bytes: 16 entries of 160 bytes each.
  EXPECT_EQ(r.offset, 16u * 160u);
  EXPECT_EQ(r.length, 12u);
  server.AdsIncreaseDynSymPool();
  EXPECT_EQ(server.requests.size(), 1u) << "one request outstanding";

  // Near the bound the request keeps every index below 2^23.
  server.ShutdownWatchClients();
  // The earlier request was never answered, yet after the shutdown and a new download another one
  // may go out. The shutdown itself adds no request, as no pool had been received.
  ASSERT_EQ(Download(4), 0u);
  data = server.SymbolTables().Installed();
  // Four times this count would pass the limit, so the request is cut to what remains: 0x800000 -
  // 0x7FF000 = 0x1000 entries. An index of 2^23 or more would run into the bit that marks dynamic
  // handles.
  data->nDynSymbolPools = 0x7FF000;
  server.AdsIncreaseDynSymPool();
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].offset, 0x1000u * 160u);
  server.ShutdownWatchClients();
  ASSERT_EQ(Download(4), 0u);
  server.SymbolTables().Installed()->nDynSymbolPools = 0x800000;
  server.AdsIncreaseDynSymPool();
  EXPECT_EQ(server.requests.size(), 2u) << "nothing left to ask for";
  // The true count is put back before the teardown, since the table really holds four entries.
  server.SymbolTables().Installed()->nDynSymbolPools = 4;
}

// A request stays pending through answers that do not fit it, and only the matching one ends it.
// Otherwise a stray message could cancel the request or plant a foreign block as a pool.
TEST_F(PoolAnswers, OnlyTheAnswerToThePendingRequestInstallsAPool) {
  SymbolData* data = server.SymbolTables().Installed();
  const uint32_t requested = 16 * 160;
  // Not pending: a well-formed answer is dropped.
  server.OnAdsReadCon(kAmsRouterMemoryService, 0xFE0000, 0, 16, PoolAnswer(requested).data());
  EXPECT_EQ(data->poolCounts[1], 0u);

  server.AdsIncreaseDynSymPool();
  ASSERT_TRUE(server.PoolRequestPending());
  struct Forged {
    const char* what;
    AmsAddr source;
    uint32_t result, length, bytes;
  };
  const AmsAddr foreignClient{{10, 9, 8, 7, 1, 1}, 1};
  const AmsAddr otherPort{{127, 0, 0, 1, 1, 1}, 851};
  // Each row is named after the property that does not fit the pending request. The invoke id is
  // the right one throughout, so it cannot be what causes the refusal.
  const Forged forged[] = {
      {"another NetId", foreignClient, 0, 16, requested},
      {"another port", otherPort, 0, 16, requested},
      {"a 12-byte answer", kAmsRouterMemoryService, 0, 12, requested},
      {"more bytes than asked", kAmsRouterMemoryService, 0, 16, requested + 160},
      {"fewer bytes than asked", kAmsRouterMemoryService, 0, 16, requested - 160},
  };
  // The count is taken before the loop, and each row must then add exactly one failure record.
  size_t logs = FailureLogs();
  for (const Forged& f : forged) {
    SCOPED_TRACE(f.what);
    server.OnAdsReadCon(f.source, 0xFE0000, f.result, f.length, PoolAnswer(f.bytes).data());
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    EXPECT_EQ(data->poolCounts[1], 0u);
    EXPECT_EQ(data->nDynSymbolPools, 4u);
    EXPECT_TRUE(server.PoolRequestPending()) << "still waiting for the answer";
    EXPECT_EQ(FailureLogs(), ++logs);
  }
  // A forged answer through the router, from the client's port.
  Data response = Words({0, 16});
  const Data body = PoolAnswer(requested);
  // The response is built as a read answer on the wire: result 0, length 16, then the 16 bytes of
  // the pool answer. Apart from its sender it matches the pending request.
  response.insert(response.end(), body.begin(), body.end());
  ASSERT_EQ(client.Send(serverAddress, kAdsCommandRead, routertest::kResponse, 0xFE0000, response.data(),
                        uint32_t(response.size())),
            QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(data->poolCounts[1], 0u);
  EXPECT_TRUE(server.PoolRequestPending());

  // The answer itself.
  server.OnAdsReadCon(kAmsRouterMemoryService, 0xFE0000, 0, 16, PoolAnswer(requested).data());
  EXPECT_FALSE(server.PoolRequestPending());
  EXPECT_EQ(data->poolCounts[1], 16u);
  // The four entries of the download plus the 16 of the new pool.
  EXPECT_EQ(data->nDynSymbolPools, 20u);
  EXPECT_EQ(data->poolBlocks[1], blocks_.back());

  // The table's end gives the block back.
  void* block = blocks_.back();
  // Clearing the list leaves the return of the block as the one request to be seen after the
  // shutdown. That return is a write to the same group the pool was asked from, with the block's
  // address as its data.
  server.requests.clear();
  server.ShutdownWatchClients();
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_FALSE(server.requests[0].read);
  EXPECT_EQ(server.requests[0].group, 4u);
  EXPECT_EQ(server.requests[0].offset, 0u);
  EXPECT_EQ(server.requests[0].address, reinterpret_cast<uintptr_t>(block));
}

TEST_F(PoolAnswers, ARefusedRequestMayBeAskedAgain) {
  server.AdsIncreaseDynSymPool();
  // A failure reported by the memory service itself ends the request, unlike the ill-fitting
  // answers of the previous test. No data comes with it, so the result has to be examined before
  // the data pointer is used.
  server.OnAdsReadCon(kAmsRouterMemoryService, 0xFE0000, 0x70A, 0, nullptr);
  EXPECT_FALSE(server.PoolRequestPending());
  server.AdsIncreaseDynSymPool();
  EXPECT_EQ(server.requests.size(), 2u);
}

TEST_F(PoolAnswers, AllSevenPoolsUsedIsLoggedAndNothingAsked) {
  SymbolData* data = server.SymbolTables().Installed();
  // Pool 0 comes with the download, so growth starts at 1. Each pool brings four times the current
  // total and so multiplies it by five: 4, 20, 100, 500 and on to 312500. Each answer repeats the
  // size just asked for, because another size would be refused.
  for (uint32_t pool = 1; pool < kDynamicPools; ++pool) {
    server.AdsIncreaseDynSymPool();
    ASSERT_EQ(server.requests.size(), pool);
    server.OnAdsReadCon(kAmsRouterMemoryService, 0xFE0000, 0, 16, PoolAnswer(server.requests.back().offset).data());
    ASSERT_EQ(data->poolCounts[pool], server.requests.back().offset / 160);
  }
  EXPECT_EQ(data->nDynSymbolPools, 4u * 5 * 5 * 5 * 5 * 5 * 5 * 5);
  // Every handle resolves to its own entry.
  const uint32_t top = uint32_t(server.SymbolTables().InstanceByte()) << 24 | 0x800000;
  // The indices sit at pool edges: 0 and 3 bound pool 0, 4 opens pool 1, 23 lies in pool 2, 99
  // ends it, 100 opens pool 3, and 312499 is the last entry of all.
  for (uint32_t i : {0u, 3u, 4u, 23u, 99u, 100u, 312499u})
    EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(top | i)->handle, top | i);
  server.AdsIncreaseDynSymPool();
  EXPECT_EQ(server.requests.size(), 7u);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  bool logged = false;
  for (const qbstandin::AdsLogEntry& e : runtime.runtimeSystem.router.LogRecords().Snapshot())
    logged |= e.text.find("AdsIncreaseDynSymPool no pool available") != std::string::npos;
  EXPECT_TRUE(logged);
}

// --- the entry tree -----------------------------------------------------------

struct TreeCheck {
  uint32_t nodes = 0;
  bool ok = true;
};
// In the tree, next leads to the smaller child and prev to the larger one, the same next field
// that links the free list. The stored height is returned, which is sound because each node's
// height is itself compared with those of its children.
uint32_t CheckNode(const AdsDynSymbolArrayEntry* n, TreeCheck& check) {
  if (!n) return 0;
  const uint32_t l = CheckNode(n->next, check), r = CheckNode(n->prev, check);
  ++check.nodes;
  if (n->treeHeight != 1 + std::max(l, r)) check.ok = false;
  // The heights are unsigned, so the smaller is subtracted from the larger to keep the difference
  // from wrapping.
  if ((l > r ? l - r : r - l) > 1) check.ok = false;
  // A result of 0 fails as well, since the tree holds no two equal entries.
  if (n->next && DynEntryCompare(*n->next, *n) >= 0) check.ok = false;
  if (n->prev && DynEntryCompare(*n->prev, *n) <= 0) check.ok = false;
  return n->treeHeight;
}

TEST(DynEntryTree, StaysAnOrderedAvlTreeUnderRandomInsertsAndRemovals) {
  constexpr uint32_t kEntries = 2000;
  // The vector gets its full size at once, because the tree stores pointers into it and a
  // reallocation would leave them dangling.
  std::vector<AdsDynSymbolArrayEntry> entries(kEntries);
  // A fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(70);
  for (uint32_t i = 0; i < kEntries; ++i) {
    entries[i] = {};
    // There are 300 x 4 x 2 = 2400 possible keys for 2000 entries, so equal keys are to be
    // expected and the refusal of duplicates gets exercised.
    entries[i].iOffs = random() % 300;
    entries[i].size = 1 + random() % 4;
    entries[i].flags = (random() % 4 == 0) ? kDynFlagProperty : 0;
  }
  AdsDynSymbolArrayEntry* root = nullptr;
  std::set<uint32_t> in;  // indices in the tree
  for (uint32_t step = 0; step < 10000; ++step) {
    const uint32_t i = random() % kEntries;
    if (in.count(i)) {
      ASSERT_TRUE(DynTreeRemove(&root, &entries[i]));
      in.erase(i);
      // Height 0 marks an entry that is in no tree; a node inside has at least 1.
      EXPECT_EQ(entries[i].treeHeight, 0u);
    } else {
      // The lookup has to come before the insert, since afterwards an equal entry is found in
      // either case. A refused entry stays out of the index set, so the set keeps mirroring the
      // tree.
      const bool equalIn = DynTreeFind(root, entries[i]) != nullptr;
      EXPECT_EQ(DynTreeInsert(&root, &entries[i]), !equalIn);
      if (!equalIn) in.insert(i);
    }
    // The full check visits all nodes, so it runs at every 500th step and once more after the
    // last.
    if (step % 500 == 0 || step == 9999) {
      TreeCheck check;
      CheckNode(root, check);
      ASSERT_TRUE(check.ok) << "step " << step;
      ASSERT_EQ(check.nodes, in.size());
    }
  }
  // The pointer is compared, not just the key: the entry found must be the very one that was
  // inserted.
  for (uint32_t i : in) EXPECT_EQ(DynTreeFind(root, entries[i]), &entries[i]);
  uint32_t walked = 0;
  DynTreeWalk(root, [&](AdsDynSymbolArrayEntry*) { ++walked; });
  EXPECT_EQ(walked, in.size());
  // An entry not in the tree is not removed, even when an equal one is.
  AdsDynSymbolArrayEntry twin = entries[*in.begin()];
  EXPECT_FALSE(DynTreeRemove(&root, &twin));
}

TEST(DynEntryTree, OrderFollowsTheFieldsAndTheChain) {
  AdsDynSymbolArrayEntry a{}, b{};
  a.iOffs = b.iOffs = 4;
  EXPECT_EQ(DynEntryCompare(a, b), 0);
  b.flags = kDynFlagInvoke;
  EXPECT_LT(DynEntryCompare(a, b), 0) << "a set flag sorts after";
  b.flags = 0;
  AdsDynSymbolArrayEntry step{};
  step.iOffs = 8;
  b.pDeRef = &step;
  EXPECT_LT(DynEntryCompare(a, b), 0) << "the shorter chain first";
  // A separate copy of the step shows that chains are compared by content and not by pointer.
  AdsDynSymbolArrayEntry step2 = step;
  a.pDeRef = &step2;
  EXPECT_EQ(DynEntryCompare(a, b), 0) << "equal chains";
  // With chains of equal length the fields of the steps decide, and the larger size sorts later.
  step2.size = 1;
  EXPECT_GT(DynEntryCompare(a, b), 0);
}

// --- watch-client lists -------------------------------------------------------

class CountedClient : public CAdsWatchClient {
 public:
  CountedClient(const AmsAddr& address, uint32_t key, uint32_t count) : CAdsWatchClient(address, key), count_(count) {}
  uint32_t NotificationCount() const override { return count_; }

 private:
  uint32_t count_;
};

using WatchLists = ServerFixture<TestServer>;

TEST_F(WatchLists, StatisticsAndClientQueriesOverTheLists) {
  EXPECT_EQ(Read(0xF091, 0, 4).result, 0x718u);
  ASSERT_EQ(server.InitWatchClientLists(2500, 1), 0u);
  // The second argument is the highest list index, so 1 gives lists 0 and 1. Growing to 3 later
  // gives four lists.
  EXPECT_EQ(server.WatchClientListCount(), 2u);
  EXPECT_EQ(server.InitWatchClientLists(1, 5), 0u) << "made once";
  EXPECT_EQ(server.WatchClientListCount(), 2u);
  EXPECT_EQ(Read(0xF091, 0, 8).data, Words({0, 0}));

  const AmsAddr first{{1, 2, 3, 4, 1, 1}, 851};
  AmsAddr own;
  // An address is eight bytes, six of NetId and two of port, and the copy takes both.
  std::memcpy(&own, &client.Address(), 8);
  ASSERT_TRUE(server.AddWatchClient(1, new CountedClient(first, server.ClientKey(), 3)));
  // The client already in list 1 must survive the growth; the table read below still shows it
  // there.
  ASSERT_EQ(server.GrowWatchClientLists(3), 0u);
  EXPECT_EQ(server.WatchClientListCount(), 4u);
  ASSERT_TRUE(server.AddWatchClient(3, new CountedClient(own, server.ClientKey(), 5)));
  EXPECT_FALSE(server.AddWatchClient(4, nullptr));

  // The first word sums the notifications, 3 + 5 = 8, and a read of eight bytes adds the number of
  // clients.
  EXPECT_EQ(Read(0xF091, 0, 4).data, Words({8}));
  EXPECT_EQ(Read(0xF091, 0, 8).data, Words({8, 2}));
  Data table = Words({8, 2});
  // Each client takes 12 bytes: its address and a word with the list index in the low byte and the
  // notification count above it. List 1 with 3 notifications gives 0x301.
  auto addClient = [&](const AmsAddr& address, uint32_t word) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    table.insert(table.end(), bytes, bytes + 8);
    const Data w = Words({word});
    table.insert(table.end(), w.begin(), w.end());
  };
  addClient(first, 1 | 3 << 8);
  addClient(own, 3 | 5 << 8);
  EXPECT_EQ(Read(0xF091, 0, 32).data, table);
  // The whole table is 8 + 2 x 12 = 32 bytes. A longer read returns just those, while 31 bytes are
  // refused rather than filled in part.
  EXPECT_EQ(Read(0xF091, 0, 1000).data, table);
  EXPECT_EQ(Read(0xF091, 0, 31).result, 0x705u);

  Data ownBytes(8), otherBytes(8);
  std::memcpy(ownBytes.data(), &own, 8);
  AmsAddr other = own;
  // Only the port differs, so the query must match the full address and not the NetId alone.
  other.port = 1234;
  std::memcpy(otherBytes.data(), &other, 8);
  EXPECT_EQ(ReadWrite(0xF090, 0, 4, ownBytes).data, Words({1}));
  EXPECT_EQ(ReadWrite(0xF090, 0, 4, otherBytes).data, Words({0}));

  EXPECT_EQ(server.ShutdownWatchClients(), 0u);
  EXPECT_FALSE(server.HasWatchClientLists());
  EXPECT_EQ(Read(0xF091, 0, 8).result, 0x718u);
}

TEST_F(WatchLists, AFailedSetUpLeavesNothingAndMayBeRepeated) {
  // Between none and three allocations succeed before one fails. All four rounds must fail, so a
  // set-up for three lists needs at least four allocations, and each partial result has to be
  // undone.
  for (int64_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    QbStandInFailAllocationsAfter(n);
    const uint32_t result = server.InitWatchClientLists(2500, 2);
    // Failing is switched off before the checks, so that allocations made by the test framework
    // are not hit.
    QbStandInFailAllocationsAfter(-1);
    EXPECT_EQ(result, 0x70Au);
    EXPECT_FALSE(server.HasWatchClientLists());
    EXPECT_EQ(server.WatchClientListCount(), 0u);
  }
  ASSERT_EQ(server.InitWatchClientLists(2500, 2), 0u);
  EXPECT_EQ(server.WatchClientListCount(), 3u);
  QbStandInFailAllocationsAfter(1);
  // The new lists must be complete before they replace the old ones, or a failure halfway would
  // lose the clients.
  EXPECT_EQ(server.GrowWatchClientLists(6), 0x70Au);
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(server.WatchClientListCount(), 3u) << "the old lists stay";
  EXPECT_EQ(server.ShutdownWatchClients(), 0u);
}

// --- information --------------------------------------------------------------

using Information = ServerFixture<TestServer>;

TEST_F(Information, DescriptionsLocationsAndSums) {
  ASSERT_EQ(Download(), 0u);
  const adstabletest::Tables t = TestTable();
  char name[16];
  EXPECT_EQ(server.TypeNameAtAddress(kByteGroup, 34, 4, name, sizeof name), 0u);
  EXPECT_STREQ(name, "T_Pair");
  // The name has six characters and needs seven bytes with its NUL.
  EXPECT_EQ(server.TypeNameAtAddress(kByteGroup, 34, 4, name, 6), 0x705u) << "no room for the NUL";
  // The address is right but the size is not: a type is reported only if the size fits too.
  EXPECT_EQ(server.TypeNameAtAddress(kByteGroup, 34, 3, name, sizeof name), 0x70Cu);
  EXPECT_EQ(server.TypeNameAtAddress(0, 1, 2, name, sizeof name), 0u);
  EXPECT_STREQ(name, "INT");
  EXPECT_EQ(server.DatatypeAtAddress(0x6000, 1, 2), nullptr);

  uint64_t sizes = 0, lengths = 0;
  for (uint32_t i = 0; i < kSymbols; ++i) {
    // The sums are built here from the raw entries, independently of SymbolSizeSum, whose flag
    // selects which of the two is returned.
    const uint8_t* e = server.SymbolTables().Installed()->pSymbolArray[i].entry;
    sizes += SymbolSize(e);
    lengths += SymbolLength(e);
  }
  EXPECT_EQ(server.SymbolSizeSum(false), sizes);
  EXPECT_EQ(server.SymbolSizeSum(true), lengths);

  uint32_t length = 0;
  EXPECT_EQ(server.SymbolDescription("", &length, nullptr), 0x705u);
  EXPECT_EQ(length, t.symbols.size());
  Data buffer(2000);
  // The length goes in as the room available and comes back as the bytes used, so it is set anew
  // before each call.
  length = uint32_t(buffer.size());
  // The lookup ignores case, and the entry returned keeps the spelling of the table.
  ASSERT_EQ(server.SymbolDescription("main.b_dint", &length, buffer.data()), 0u);
  EXPECT_EQ(Data(buffer.begin(), buffer.begin() + length),
            adstabletest::SymbolEntry({.name = "MAIN.b_dint", .type = "DINT", .group = kByteGroup, .offset = 4, .size = 4,
                                       .adsType = 3}));
  length = uint32_t(buffer.size());
  EXPECT_EQ(server.SymbolDescription("MAIN.none", &length, buffer.data()), 0x710u);
  length = uint32_t(buffer.size());
  ASSERT_EQ(server.DatatypeDescription("T_Pair", &length, buffer.data()), 0u);
  EXPECT_EQ(length, adstabletest::DatatypeEntry({.name = "T_Pair", .size = 4}).size());
  length = 4;
  char typeName[4];
  EXPECT_EQ(server.SymbolTypeNameOf("MAIN.b_dint", &length, typeName), 0x705u);
  // On too little room the length still reports what is needed, here four characters and the NUL,
  // so a caller can retry with the right size.
  EXPECT_EQ(length, 5u);
  length = 5;
  char typeName5[5];
  ASSERT_EQ(server.SymbolTypeNameOf("MAIN.b_dint", &length, typeName5), 0u);
  EXPECT_STREQ(typeName5, "DINT");

  uint32_t group = 0, offset = 0, size = 0;
  ASSERT_EQ(server.HandleLocation(Handle(kLreal), &group, &offset, &size), 0u);
  EXPECT_EQ(group, kByteGroup);
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(size, 8u);
  // Symbols are counted from 0, so this handle names the one just past the last.
  EXPECT_EQ(server.HandleLocation(Handle(kSymbols), &group, &offset, &size), 0x703u);
  uint8_t guid[16];
  EXPECT_EQ(server.GetHandleInfo(0, guid, &size, &group, &offset), 0x709u);
  ASSERT_EQ(server.GetHandleInfo(Handle(kDint), guid, &size, &group, &offset), 0u);
  // The test never fills the array, so the zeros must have been written by the server.
  EXPECT_EQ(Data(guid, guid + 16), Data(16, 0)) << "no GUID flag";
  EXPECT_EQ(size, 4u);
}

TEST_F(Information, TheUploadDigest) {
  uint8_t digest[16];
  EXPECT_EQ(server.UploadDigest(digest), 0x80004005u) << "no table";
  // An empty table: the block is six zero words and a zero pool count.
  ASSERT_EQ(Write(0xF00D, 0, Data(24, 0)), 0u);
  ASSERT_EQ(server.UploadDigest(digest), 0u);
  // This digest is a constant, so the case does not lean on the Md5 class that the later
  // comparisons use.
  const uint8_t known[16] = {0x1c, 0x9e, 0x99, 0xe4, 0x8a, 0x49, 0x5f, 0xe8,
                             0x1d, 0x38, 0x8f, 0xdb, 0x49, 0x00, 0xe5, 0x9f};
  EXPECT_EQ(Data(digest, digest + 16), Data(known, known + 16));

  // With both tables: counts, the two digests and the pool count.
  ASSERT_EQ(Download(7), 0u);
  const SymbolData* data = server.SymbolTables().Installed();
  const uint32_t bytes = CAdsWatchServerR0::UploadDigestBlockSize(data);
  // Six words, two digests of 16 bytes and the pool count give 60 bytes, which puts the count at
  // offset 56.
  ASSERT_EQ(bytes, 24u + 32u + 4u);
  Data block(bytes);
  CAdsWatchServerR0::BuildUploadDigestBlock(data, block.data());
  const adstabletest::Tables t = TestTable();
  // The last two words are zero even with a pool of 7, unlike the dynamic counts in a read of
  // 0xF00F; the pool size enters the block only at its end.
  EXPECT_EQ(Data(block.begin(), block.begin() + 24),
            Words({kSymbols, uint32_t(t.symbols.size()), 2, uint32_t(t.datatypes.size()), 0, 0}));
  uint8_t part[16];
  Md5 md5;
  md5.Digest(t.symbols.data(), t.symbols.size(), part);
  EXPECT_EQ(Data(block.begin() + 24, block.begin() + 40), Data(part, part + 16));
  // The same Md5 object is used again, so each Digest call must start from a fresh state.
  md5.Digest(t.datatypes.data(), t.datatypes.size(), part);
  EXPECT_EQ(Data(block.begin() + 40, block.begin() + 56), Data(part, part + 16));
  EXPECT_EQ(WordAt(block, 56), 7u);
  ASSERT_EQ(server.UploadDigest(digest), 0u);
  // The upload digest is the MD5 of the whole block, so a change in the counts, in either table or
  // in the pool size alters it.
  md5.Digest(block.data(), block.size(), part);
  EXPECT_EQ(Data(digest, digest + 16), Data(part, part + 16));
}

}  // namespace
}  // namespace adsservertest
