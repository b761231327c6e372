// The request senders, the registry's MinAdsWatchSize, the keyed tables,
// the forwarded-message path of the port layer and the port's copy helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ServerOverRouter.h"
#include "ads/AdsHashPool.h"
#include "qb/QbOsSysControl.h"

namespace adsservertest {
namespace {

// The eight copied bytes are the six of the net id and the two of the port. QbAmsAddr and AmsAddr
// must therefore keep the same layout, since nothing converts between them.
AmsAddr ClientAddress(const TestPort& client) {
  AmsAddr a;
  std::memcpy(&a, &client.Address(), 8);
  return a;
}

// The senders run inside the initializer of cases, and a braced list is evaluated in order, so
// case i must use invoke id i + 1 for the loop below to match it. Expected data is in
// little-endian byte order: 0x4020 becomes 0x20, 0x40, 0, 0.
TEST_F(ServerOverRouter, RequestSendersBuildEachCommandsData) {
  const AmsAddr to = ClientAddress(client);
  const AmsAddr from{{10, 0, 0, 9, 1, 1}, 444};
  const uint8_t two[2] = {0xAA, 0xBB};
  AdsNotificationAttrib attributes{};
  // Ascending values make a shifted or reordered attribute byte show up in the comparison.
  for (uint32_t i = 0; i < 32; ++i) attributes.bytes[i] = uint8_t(i);
  std::vector<uint8_t> notification = Bytes({0x4020, 8});
  notification.insert(notification.end(), attributes.bytes, attributes.bytes + 32);
  struct Case {
    const char* what;
    uint32_t result;
    uint16_t command;
    std::vector<uint8_t> data;
  } cases[] = {
      {"ReadDeviceInfo", server.AdsReadDeviceInfoReq(to, 1), 1, {}},
      {"WriteControl", server.AdsWriteControlReq(to, 2, 5, 3, 2, two), 5, {5, 0, 3, 0, 2, 0, 0, 0, 0xAA, 0xBB}},
      {"ReadState", server.AdsReadStateReq(to, 3), 4, {}},
      {"Write", server.AdsWriteReq(to, 4, 0x4020, 7, 2, two), 3,
       {0x20, 0x40, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}},
      {"Read", server.AdsReadReq(to, 5, 0x4020, 7, 16), 2, Bytes({0x4020, 7, 16})},
      {"ReadWrite", server.AdsReadWriteReq(to, 6, 0x4020, 7, 16, 2, two), 9,
       {0x20, 0x40, 0, 0, 7, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}},
      {"AddDeviceNotification", server.AdsAddDeviceNotificationReq(to, 7, 0x4020, 8, attributes), 6, notification},
      {"DeleteDeviceNotification", server.AdsDelDeviceNotificationReq(to, 8, 33), 7, Bytes({33})},
      {"DeviceNotification", server.AdsDeviceNotificationReq(to, 9, 2, two), 8, {2, 0, 0, 0, 0xAA, 0xBB}},
      {"Read from another source", server.AdsReadReqFrom(from, to, 10, 1, 2, 3), 2, Bytes({1, 2, 3})},
  };
  const std::vector<Delivered> got = client.Messages();
  // Stops the test on a mismatch, because the loop indexes both arrays and got[9] is read after
  // it.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.result, kAdsOk) << c.what;
    EXPECT_EQ(got[i].header.commandId, c.command) << c.what;
    EXPECT_EQ(got[i].header.invokeId, i + 1) << c.what;
    EXPECT_EQ(got[i].header.stateFlags, kRequest) << c.what;
    EXPECT_EQ(got[i].data, c.data) << c.what;
  }
  // Index 9 is the last case, whose source address was passed in by the caller; the first case
  // carries the server's own port instead.
  EXPECT_EQ(std::memcmp(&got[9].header.source, &from, 8), 0);
  EXPECT_EQ(got[0].header.source.port, server.Port().PortNumber());
  // A length without data, and a length past the largest message.
  EXPECT_EQ(server.AdsWriteReq(to, 11, 1, 2, 4, nullptr), kAdsErrorLengthWithoutData);
  // With the 12 bytes of group, offset and length in front, this size passes 32 bits: 0xFFFFFFF8 +
  // 12 wraps to 4. A check made on the wrapped sum would let it through.
  EXPECT_EQ(server.AdsWriteReq(to, 12, 1, 2, 0xFFFFFFF8, two), kAdsErrorInvalidSize);
  // Neither refused request reached the client.
  EXPECT_EQ(client.Messages().size(), got.size());
  // An unregistered port cannot send: no success.
  server.DisconnectPort();
  // TearDown disconnects once more after this, so DisconnectPort has to tolerate a repeated call.
  EXPECT_EQ(server.AdsReadReq(to, 13, 1, 2, 3), kAdsErrorInvalidState);
}

// Smaller values are raised to 4096, while 4097 is kept as it is, without rounding. Read as
// unsigned, "-5" would be 4294967291 and pass the minimum, so the expected 4096 also pins down how
// negative text is treated.
TEST(WatchServerSettings, MinAdsWatchSizeComesFromTheRegistryAndIsAtLeast4096) {
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {{nullptr, 4096}, {"1000", 4096}, {"4097", 4097}, {"8192", 8192}, {"-5", 4096}};
  for (const Case& c : cases) {
    QbStandInSetRegistryValue(CAdsWatchServerR0::kRegistryKey, CAdsWatchServerR0::kMinAdsWatchSizeValue, c.value);
    CAdsQueuedWatchServer server;
    EXPECT_EQ(server.MinAdsWatchSize(), c.expected) << (c.value ? c.value : "absent");
  }
  // The registry value outlives this test, so it is removed again for the tests that follow.
  QbStandInSetRegistryValue(CAdsWatchServerR0::kRegistryKey, CAdsWatchServerR0::kMinAdsWatchSizeValue, nullptr);
}

TEST(WatchServerTables, TheHandleTableHoldsTenAndReusesFreedNodes) {
  AdsHandleTable table;
  LocalRequestRecord records[11] = {};
  // Keys 0, 97, 194 ... share one bucket.
  for (uint32_t i = 0; i < AdsHandleTable::kNodes; ++i)
    EXPECT_TRUE(table.Insert(i * AdsHandleTable::kBuckets, {&records[i], nullptr})) << i;
  EXPECT_FALSE(table.Insert(5000, {&records[10], nullptr}));
  // Replacing a value needs no free node, so it succeeds even though the table is full.
  EXPECT_TRUE(table.Insert(0, {&records[10], nullptr})) << "an existing key takes the new value";
  AdsHandleValue v{};
  ASSERT_TRUE(table.Find(0, &v));
  EXPECT_EQ(v.request, &records[10]);
  // Key 388 sits among others in the shared bucket. Finding key 485 afterwards shows that removing
  // one entry leaves its neighbours reachable.
  EXPECT_TRUE(table.Remove(4 * AdsHandleTable::kBuckets));
  EXPECT_FALSE(table.Remove(4 * AdsHandleTable::kBuckets));
  EXPECT_FALSE(table.Find(4 * AdsHandleTable::kBuckets, &v));
  ASSERT_TRUE(table.Find(5 * AdsHandleTable::kBuckets, &v));
  EXPECT_EQ(v.request, &records[5]);
  // The same key was refused above; the node freed by the removal now takes it, which brings the
  // count back to the limit.
  EXPECT_TRUE(table.Insert(5000, {&records[10], nullptr}));
  EXPECT_EQ(table.Count(), AdsHandleTable::kNodes);
}

TEST(WatchServerTables, HashPoolsGrowByFiveTimesTheirNodes) {
  AdsAddressModeTable modes(4, 97);
  ASSERT_TRUE(modes.Usable());
  for (uint8_t i = 0; i < 30; ++i) EXPECT_TRUE(modes.Set(AmsAddr{{10, 0, 0, i, 1, 1}, 851}, i));
  // Each growth adds five times the nodes held so far: 4 + 20 = 24, then 24 + 120 = 144. Thirty
  // entries do not fit in 24, so the second growth is needed.
  EXPECT_EQ(modes.NodeCount(), 4u + 20u + 120u);
  EXPECT_EQ(modes.Count(), 30u);
  uint32_t mode = 0;
  EXPECT_TRUE(modes.Get(AmsAddr{{10, 0, 0, 17, 1, 1}, 851}, &mode));
  EXPECT_EQ(mode, 17u);
  EXPECT_FALSE(modes.Get(AmsAddr{{10, 0, 0, 17, 1, 1}, 852}, &mode)) << "the port is part of the key";
  EXPECT_TRUE(modes.Remove(AmsAddr{{10, 0, 0, 17, 1, 1}, 851}));
  EXPECT_FALSE(modes.Get(AmsAddr{{10, 0, 0, 17, 1, 1}, 851}, &mode));

  AdsGuidTable guids(2, 7);
  int a = 0, b = 0;
  const QbGuid ga{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Differs from ga in the last byte alone, so a lookup that compared less than the whole id could
  // return the wrong pointer.
  const QbGuid gb{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};
  EXPECT_TRUE(guids.Set(ga, &a));
  EXPECT_TRUE(guids.Set(gb, &b));
  void* found = nullptr;
  EXPECT_TRUE(guids.Get(gb, &found));
  EXPECT_EQ(found, &b);
}

TEST_F(ServerOverRouter, PortHelpersCopyAndResize) {
  AmsPort& port = server.Port();
  // The size includes the 32-byte header, so this leaves room for six data bytes.
  AmsHeader* m = port.AllocMessage(32 + 6);
  ASSERT_NE(m, nullptr);
  port.FillHeader(m, 2, 6, kLocalAmsAddr, 9, 0, kAmsStateAdsCommand);
  std::memcpy(AmsData(m), "abcdef", 6);
  // The copy is cut to the new size, and its dataLength follows: 36 - 32 = 4.
  AmsHeader* shorter = port.DuplicateMessageSized(m, 32 + 4);
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(shorter->dataLength, 4u);
  EXPECT_EQ(std::memcmp(AmsData(shorter), "abcd", 4), 0);
  // A response swaps the addresses of the request and starts without data; the response bit is
  // added to the request's flags.
  AmsHeader* response = port.AllocResponseTo(m);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->dataLength, 0u);
  EXPECT_EQ(response->stateFlags, kAmsStateAdsCommand | kAmsStateResponse);
  EXPECT_TRUE(AmsAddr::SameAddress(response->target, port.Address()));
  EXPECT_TRUE(AmsAddr::SameAddress(response->source, kLocalAmsAddr));
  // The header fields are carried over, but dataLength comes from the requested size, 42 - 32 =
  // 10, and not from the six bytes of the original.
  AmsHeader* headerOnly = port.AllocWithHeader(m, 32 + 10);
  ASSERT_NE(headerOnly, nullptr);
  EXPECT_EQ(headerOnly->dataLength, 10u);
  EXPECT_EQ(headerOnly->invokeId, 9u);
  // Each helper returned a message of its own, and the caller has to free all four.
  for (AmsHeader* x : {m, shorter, response, headerOnly}) port.FreeMessage(x);
}

// The port layer as the final layer: messages flagged 0x0400 go to the
// installed reference, and are answered with its error, or 11 without one.
TEST_F(ServerOverRouter, ForwardedMessagesGoToTheInstalledReference) {
  class PortLayerOnly : public CAdsPortWatchServer {};
  PortLayerOnly layer;
  ASSERT_EQ(layer.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  QbAmsAddr target;
  std::memcpy(&target, &layer.Port().Address(), 8);
  // The answer decides who owns the message. With 0 the sink has taken it and must free it; with
  // an error it leaves the message alone, and the port layer uses it to answer the sender.
  struct Sink : IAmsMessageSink {
    uint32_t answer = 0;
    int taken = 0;
    AmsPort* port = nullptr;
    uint32_t TakeAmsMessage(AmsHeader* message) override {
      ++taken;
      if (answer == 0) port->FreeMessage(message);
      return answer;
    }
  } sink;
  // Must be set before a message is forwarded, since the sink frees through this pointer.
  sink.port = &layer.Port();
  const uint16_t forwarded = kRequest | kAmsStateForwarded;
  ASSERT_EQ(client.Send(target, 2, forwarded, 1), QB_OK);
  ASSERT_EQ(client.Messages().size(), 1u);
  EXPECT_EQ(client.Messages()[0].header.errorCode, kAmsErrorNotServed);
  EXPECT_EQ(layer.Port().InstallReference(&sink), 0u);
  ASSERT_EQ(client.Send(target, 2, forwarded, 2), QB_OK);
  EXPECT_EQ(sink.taken, 1);
  // The count stays at one: a message the sink accepts produces no answer from the layer.
  EXPECT_EQ(client.Messages().size(), 1u);
  sink.answer = 0x13;
  ASSERT_EQ(client.Send(target, 2, forwarded, 3), QB_OK);
  ASSERT_EQ(client.Messages().size(), 2u);
  EXPECT_EQ(client.Messages()[1].header.errorCode, 0x13u);
  // The sink is declared after the layer and so is destroyed first; clearing the reference keeps
  // the port from holding a pointer to it.
  EXPECT_EQ(layer.Port().ClearReference(), 0u);
  EXPECT_EQ(layer.Port().AnswerThird4(1, 2, 3), 3u);
  EXPECT_EQ(layer.Port().AnswerFifth8(1, 2, 3, 4, 5), 5u);
  EXPECT_EQ(layer.Port().AnswerZero7(), 0u);
  layer.DisconnectPort();
}

}  // namespace
}  // namespace adsservertest
