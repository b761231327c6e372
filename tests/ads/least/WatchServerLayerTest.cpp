// The least ADS layer under the processing unit: local reads through the
// read indication, responses through the port, the port's address and
// connection, packet memory, and what happens to messages that arrive
// outside a task (handled at once).
#include <gtest/gtest.h>

#include "AdsTestServer.h"
#include "framework/module/RuntimeServices.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace adstest {
namespace {

// Exercises the server layer from the test's own thread, without a task, so each request is
// finished when the call returns. Local reads go through LocalRead to OnAdsRead and back through
// AdsReadRes, which completes the waiting request; requests from a client enter through
// AmsPort::Deliver and their responses leave through the port. TestServer records both directions
// for the checks. Tests that deliver messages also compare the live memory blocks before and after
// the server's lifetime.
int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

class WatchServerLayerTest : public ::testing::Test {
 protected:
  // Acquire here and Release in TearDown are a pair; a test that releases the services itself must
  // acquire them again before it ends.
  void SetUp() override { ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK); }
  void TearDown() override { RuntimeServices::Release(nullptr); }

  qbstandin::Runtime runtime;
};

TEST_F(WatchServerLayerTest, GroupsNobodyServesAreNotSupported) {
  CAdsQueuedWatchServer layer;
  uint8_t data[16] = {};
  // Starts at a value the call cannot leave by chance, so the 0 below proves that a failed read
  // also writes the length.
  uint32_t got = 99;
  EXPECT_EQ(layer.LocalRead(0x4020, 0, sizeof data, data, &got), kAdsErrorNotSupported);
  EXPECT_EQ(got, 0u);
}

TEST_F(WatchServerLayerTest, LocalReadsCarryTheAnswerOrItsFailure) {
  TestServer server;
  struct Case {
    uint32_t room;
    uint32_t result;
    uint32_t length;
  } cases[] = {
      {6, kAdsOk, 6},                // exactly the data
      {64, kAdsOk, 6},               // more room than data
      {5, kAdsErrorInvalidSize, 0},  // one byte short: the server refuses
  };
  for (const Case& c : cases) {
    // The filler makes bytes behind the answer recognisable: with 64 bytes of room, index 6 must
    // still be 0xEE after 6 bytes were copied.
    std::vector<uint8_t> data(c.room, 0xEE);
    uint32_t got = 99;
    EXPECT_EQ(server.LocalRead(kServedGroup, 7, c.room, data.data(), &got), c.result) << c.room;
    EXPECT_EQ(got, c.length) << c.room;
    if (c.result == kAdsOk) {
      EXPECT_TRUE(std::equal(server.served.begin(), server.served.end(), data.begin()));
      if (c.room > 6) {
        EXPECT_EQ(data[6], 0xEE);  // nothing behind the answer
      }
    }
  }
  const std::vector<ReadSeen> reads = server.Reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_TRUE(AmsAddr::SameAddress(reads[0].source, kLocalAmsAddr));
  // Each local read gets an invoke id of its own, by which its answer finds it.
  EXPECT_NE(reads[0].invokeId, reads[1].invokeId);
  EXPECT_EQ(reads[2].indexOffset, 7u);
  EXPECT_TRUE(server.Responses().empty());  // local answers never go out
}

// Two results differ here: AdsReadRes tells the server that 6 bytes do not fit into 4, while the
// reader gets the "not allowed" of a request nobody completed. The buffer keeps its 9 and the
// length becomes 0, so no part of the answer is delivered.
TEST_F(WatchServerLayerTest, ALocalAnswerLargerThanItsRoomLeavesTheRequestUnanswered) {
  // The server answers 6 bytes whatever it is asked; the completion refuses
  // them for a 4-byte request, so the request keeps "not answered".
  class Careless : public TestServer {
    void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t) override {
      lastDelivery = AdsReadRes(source, invokeId, kAdsOk, static_cast<uint32_t>(served.size()), served.data());
    }

   public:
    uint32_t lastDelivery = 0;
  } server;
  uint8_t data[4] = {9, 9, 9, 9};
  uint32_t got = 1;
  EXPECT_EQ(server.LocalRead(kServedGroup, 0, sizeof data, data, &got), kAdsErrorNotAllowed);
  EXPECT_EQ(server.lastDelivery, kAdsErrorInvalidSize);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(data[0], 9);
}

TEST_F(WatchServerLayerTest, CompletionsOfUnknownRequestsAndAnswersWithoutData) {
  CAdsQueuedWatchServer layer;
  const uint8_t byte = 1;
  EXPECT_EQ(layer.CompleteLocalRequest(12345, kAdsOk, 1, &byte), kAdsErrorNoPendingRequest);
  // The id is unknown here too, but the missing data is what gets reported.
  EXPECT_EQ(layer.AdsReadRes(kLocalAmsAddr, 12345, kAdsOk, 4, nullptr), kAdsErrorLengthWithoutData);
  uint32_t got = 0;
  // With a buffer this layer answers "not supported" for the same group, so the different error
  // comes from the null buffer.
  EXPECT_EQ(layer.LocalRead(kServedGroup, 0, 4, nullptr, &got), kAdsErrorNotAllowed);
}

// OnAdsRead makes its nested read before it answers, so the outer requests stay pending meanwhile.
// Depth 9 gives 1 + 9 = 10 requests at once, which fit; depth 10 needs an eleventh, which is
// refused as busy. The outermost read succeeds either way, because the refusal ends only the
// innermost one.
TEST_F(WatchServerLayerTest, AtMostTenLocalRequestsArePendingAtOnce) {
  for (uint32_t depth : {9u, 10u}) {
    TestServer server;
    server.nestDepth = depth;
    uint8_t data[8];
    uint32_t got = 0;
    EXPECT_EQ(server.LocalRead(kServedGroup, 0, sizeof data, data, &got), kAdsOk);
    EXPECT_EQ(server.innermostResult, depth < AdsHandleTable::kNodes ? kAdsOk : kAdsErrorBusy)
        << depth;
  }
}

TEST_F(WatchServerLayerTest, ConnectsAtTheRouterOnTheFreePortNumber) {
  TestServer server;
  EXPECT_FALSE(server.IsConnected());
  EXPECT_EQ(server.ConnectPort(nullptr, 0xFFFF, 0xFFFFFFFF, false), QB_E_POINTER);
  EXPECT_FALSE(server.IsConnected());

  // The baseline for the reference checks: connecting adds one reference, connecting again adds
  // none, and disconnecting returns to this value.
  const uint32_t realtimeRefs = runtime.realtimeSystem.refs.Value();
  EXPECT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  EXPECT_TRUE(server.IsConnected());
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), realtimeRefs + 1);
  EXPECT_EQ(server.Port().PortNumber(), qbstandin::AmsRouter::kDefaultFirstFreePort);
  EXPECT_TRUE(server.Port().IsRegistered());
  EXPECT_TRUE(runtime.runtimeSystem.router.IsRegistered(server.Port().PortNumber()));
  const uint8_t loopback[6] = {127, 0, 0, 1, 1, 1};
  EXPECT_EQ(std::memcmp(server.Port().Address().netId, loopback, 6), 0);
  // A second connect keeps one reference and the port.
  EXPECT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), realtimeRefs + 1);
  EXPECT_TRUE(server.Port().IsRegistered());

  EXPECT_EQ(server.Port().NotifyRouter(), 1u);
  EXPECT_EQ(server.QueryPortState(), 0u);
  AmsAddr address;
  // Filled with a pattern so that the comparison below can hold only if GetAmsAddress really wrote
  // the address.
  std::memset(&address, 0xAB, sizeof address);
  EXPECT_EQ(server.GetAmsAddress(&address), &address);
  EXPECT_TRUE(AmsAddr::SameAddress(address, server.Port().Address()));
  EXPECT_EQ(server.GetAmsAddress(nullptr), nullptr);

  server.DisconnectPort();
  EXPECT_FALSE(server.IsConnected());
  EXPECT_FALSE(server.Port().IsRegistered());
  EXPECT_FALSE(runtime.runtimeSystem.router.IsRegistered(qbstandin::AmsRouter::kDefaultFirstFreePort));
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), realtimeRefs);
  server.DisconnectPort();  // twice is harmless
}

// Covers two points of failure: first the realtime system object is absent, then the router
// refuses the port number. In both cases the server must end up unconnected, unregistered and
// without a router.
TEST_F(WatchServerLayerTest, AFailedConnectKeepsNothing) {
  TestServer server;
  ASSERT_EQ(runtime.server.RemoveObject(QB_OID_REALTIME_SYSTEM), QB_OK);
  const QbResult r = server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false);
  EXPECT_TRUE(QbFailed(r));
  EXPECT_FALSE(server.IsConnected());
  EXPECT_FALSE(server.Port().IsRegistered());
  EXPECT_FALSE(server.Port().HasRouter());
  // A router that refuses the registration: the port number is taken.
  ASSERT_EQ(runtime.server.AddObject(QB_OID_REALTIME_SYSTEM, static_cast<IComponentObject*>(&runtime.realtimeSystem)),
            QB_OK);
  TestServer first;
  ASSERT_EQ(first.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  // Asks for the number that the first server already holds, where the other connects pass 0xFFFF
  // and get a free one.
  EXPECT_EQ(server.ConnectPort(&runtime.server, first.Port().PortNumber(), 0xFFFFFFFF, false), QB_DEV_NOTBOUND);
  EXPECT_FALSE(server.Port().IsRegistered());
  EXPECT_FALSE(server.Port().HasRouter());
  EXPECT_FALSE(server.IsConnected());
}

// Deliver is called outside a task, so the requests bypass the ring and the queue count stays 0.
// The three cover a served group, an unknown group and a length of 2 that is too short for 6
// bytes. They are recorded as reads in any case, because OnAdsRead records before it decides.
TEST_F(WatchServerLayerTest, MessagesOutsideATaskAreHandledAtOnceAndFreed) {
  const int64_t before = LiveBlocks();
  {
    TestServer server;
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    AmsPort::Deliver(&server.Port(), NewReadRequest(41, kServedGroup, 3, 64));
    AmsPort::Deliver(&server.Port(), NewReadRequest(42, 0x9999, 0, 64));
    AmsPort::Deliver(&server.Port(), NewReadRequest(43, kServedGroup, 0, 2));
    EXPECT_EQ(server.QueuedCount(), 0u);
    const std::vector<ReadSeen> reads = server.Reads();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_TRUE(AmsAddr::SameAddress(reads[0].source, kClient));
    EXPECT_EQ(reads[0].invokeId, 41u);
    EXPECT_EQ(reads[0].indexOffset, 3u);
    EXPECT_EQ(reads[0].length, 64u);
    const std::vector<ResponseSent> sent = server.Responses();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].result, kAdsOk);
    EXPECT_EQ(sent[0].length, 6u);
    EXPECT_EQ(sent[1].result, kAdsErrorNotSupported);
    EXPECT_EQ(sent[2].result, kAdsErrorInvalidSize);
    EXPECT_EQ(sent[2].length, 0u);
    EXPECT_TRUE(AmsAddr::SameAddress(sent[1].target, kClient));
    // Handed to the router (which finds no route to the client and drops
    // the responses).
    for (const ResponseSent& s : sent) EXPECT_EQ(s.delivery, kAdsOk);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

// A read request carries three 32-bit values, 12 bytes, so a data length of 11 is one too few and
// is answered with an error before OnAdsRead. The write and the message marked as a response get
// no answer at all. The ignored messages must be freed as well, which the block count checks.
TEST_F(WatchServerLayerTest, MalformedAndOtherMessagesGetNoIndication) {
  const int64_t before = LiveBlocks();
  {
    TestServer server;
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    AmsHeader* shortRead = NewReadRequest(1, kServedGroup, 0, 8);
    shortRead->dataLength = 11;
    AmsHeader* write = NewReadRequest(2, kServedGroup, 0, 8);
    write->commandId = 3;
    AmsHeader* response = NewReadRequest(3, kServedGroup, 0, 8);
    response->stateFlags |= kAmsStateResponse;
    for (AmsHeader* m : {shortRead, write, response}) AmsPort::Deliver(&server.Port(), m);
    EXPECT_TRUE(server.Reads().empty());
    const std::vector<ResponseSent> sent = server.Responses();
    ASSERT_EQ(sent.size(), 1u);  // the short read is answered, the others are not reads
    EXPECT_EQ(sent[0].invokeId, 1u);
    EXPECT_EQ(sent[0].result, kAdsErrorInvalidSize);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(WatchServerLayerTest, PacketMemoryComesFromTheSystemServiceElseThePort) {
  TestServer server;
  const int64_t before = LiveBlocks();
  void* packet = server.AllocPacket(64);
  ASSERT_NE(packet, nullptr);
  // One allocation is one live block, so the count shows both that the packet came from the
  // counted memory and that FreePacket gave it back.
  EXPECT_EQ(LiveBlocks(), before + 1);
  server.FreePacket(packet);
  EXPECT_EQ(LiveBlocks(), before);
  server.FreePacket(nullptr);

  // Without the module's services neither the system service nor a router
  // gives memory.
  RuntimeServices::Release(nullptr);
  EXPECT_EQ(server.AllocPacket(64), nullptr);
  // Restores the services for the Release in TearDown.
  ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
}

}  // namespace
}  // namespace adstest
