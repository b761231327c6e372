// The ADS device base and the port layer over the stand-in router: every
// command against the defaults, truncated and lying requests, the AMS
// error 11 forms, confirmations, local completion and the port's own
// helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ServerOverRouter.h"

namespace adsservertest {
namespace {

std::vector<uint8_t> WithTail(std::vector<uint8_t> head, std::initializer_list<uint8_t> tail) {
  head.insert(head.end(), tail);
  return head;
}

// The name array is 16 bytes and its unused end is zero-filled. Copying all 16 rather than the
// text alone gives the fixed answer of 8 + 16 = 24 bytes.
std::vector<uint8_t> DeviceInfoAnswer() {
  std::vector<uint8_t> out = Bytes({0x701, 0});
  const char name[16] = "NO_NAME_DEVICE";
  out.insert(out.end(), name, name + 16);
  return out;
}

// The rows share one server and must stay in this order. WriteControl 5 is accepted and the next
// ReadState shows 5; WriteControl 7 is refused with 0x701, and the ReadState after it must still
// show 5.
TEST_F(ServerOverRouter, EveryCommandGetsTheDefaultAnswer) {
  struct Case {
    const char* what;
    uint16_t command;
    std::vector<uint8_t> data;
    bool answered;
    std::vector<uint8_t> answer;
  } cases[] = {
      {"ReadDeviceInfo", 1, {}, true, DeviceInfoAnswer()},
      {"Read", 2, Bytes({0x4020, 0, 4}), true, Bytes({0x701, 0})},
      {"Write", 3, WithTail(Bytes({0x4020, 0, 2}), {0xAA, 0xBB}), true, Bytes({0x701})},
      {"ReadState before WriteControl", 4, {}, true, Bytes({0, 0})},
      {"WriteControl 5", 5, Bytes({5, 0}), true, Bytes({0})},
      {"ReadState after WriteControl 5", 4, {}, true, Bytes({0, 5})},
      {"WriteControl 7", 5, Bytes({7, 0}), true, Bytes({0x701})},
      {"ReadState keeps 5", 4, {}, true, Bytes({0, 5})},
      {"WriteControl 15 with data", 5, WithTail(Bytes({15, 2}), {1, 2}), true, Bytes({0})},
      {"AddDeviceNotification", 6, std::vector<uint8_t>(40, 0), true, Bytes({0x701, 0})},
      {"DeleteDeviceNotification (the server's: no watch-client lists)", 7, Bytes({9}), true, Bytes({0x718})},
      {"DeviceNotification", 8, Bytes({0}), false, {}},
      {"ReadWrite", 9, Bytes({0x4020, 0, 4, 0}), true, Bytes({0x701, 0})},
      {"command 0", 0, Bytes({1, 2, 3}), false, {}},
      {"command 10", 10, Bytes({1, 2, 3}), false, {}},
  };
  uint32_t invoke = 0;
  // The id is raised before every request, also for the silent commands, so an answer that belongs
  // to an earlier row fails the invoke id check below.
  for (const Case& c : cases) {
    const std::vector<Delivered> answers = Ask(c.command, c.data, ++invoke);
    // This must be an ASSERT, since answers[0] is read below and would not exist if the server had
    // stayed silent.
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.what;
    if (!c.answered) continue;
    EXPECT_EQ(answers[0].header.invokeId, invoke) << c.what;
    EXPECT_EQ(answers[0].header.commandId, c.command) << c.what;
    EXPECT_EQ(answers[0].header.stateFlags, kResponse) << c.what;
    EXPECT_EQ(answers[0].header.errorCode, 0u) << c.what;
    EXPECT_EQ(answers[0].data, c.answer) << c.what;
  }
  // State 15 came with two data bytes, so this shows that a payload does not keep the state from
  // being taken over.
  EXPECT_EQ(server.AdsState(), 15u);
}

// Two refusals are told apart. A message shorter than the command's fixed part gives 0x705; one
// whose length field claims more than it carries gives 0x706. The huge lengths target 32-bit sums:
// the 16 fixed bytes of a ReadWrite plus 0xFFFFFFF0 wrap to 0, which a check by plain addition
// would accept. Command 8 has no answer even when malformed.
TEST_F(ServerOverRouter, TruncatedAndLyingRequestsAreRefusedWithoutReadingPastTheMessage) {
  struct Case {
    const char* what;
    uint16_t command;
    std::vector<uint8_t> data;
    bool answered;
    uint32_t result;
  } cases[] = {
      {"Read of 11 bytes", 2, std::vector<uint8_t>(11, 0), true, 0x705},
      {"Write of 11 bytes", 3, std::vector<uint8_t>(11, 0), true, 0x705},
      {"Write claiming 3 bytes, carrying 2", 3, WithTail(Bytes({1, 0, 3}), {1, 2}), true, 0x706},
      {"Write claiming 2^32-1 bytes", 3, WithTail(Bytes({1, 0, 0xFFFFFFFF}), {1}), true, 0x706},
      {"WriteControl of 7 bytes", 5, std::vector<uint8_t>(7, 0), true, 0x705},
      {"WriteControl claiming data", 5, Bytes({5, 1}), true, 0x706},
      {"AddDeviceNotification of 39 bytes", 6, std::vector<uint8_t>(39, 0), true, 0x705},
      {"DeleteDeviceNotification of 3 bytes", 7, std::vector<uint8_t>(3, 0), true, 0x705},
      {"DeviceNotification of 3 bytes", 8, std::vector<uint8_t>(3, 0), false, 0},
      {"DeviceNotification claiming more", 8, Bytes({8, 0}), false, 0},
      {"ReadWrite of 15 bytes", 9, std::vector<uint8_t>(15, 0), true, 0x705},
      {"ReadWrite claiming write data", 9, Bytes({1, 0, 4, 1}), true, 0x706},
      {"ReadWrite with a wrapping write length", 9, WithTail(Bytes({1, 0, 4, 0xFFFFFFF0}), {1}), true, 0x706},
  };
  uint32_t invoke = 100;
  for (const Case& c : cases) {
    const std::vector<Delivered> answers = Ask(c.command, c.data, ++invoke);
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.what;
    if (!c.answered) continue;
    EXPECT_EQ(answers[0].header.commandId, c.command) << c.what;
    // Just the leading result word is compared, because the commands differ in what follows it.
    EXPECT_EQ(routertest::U32At(answers[0].data, 0), c.result) << c.what;
  }
  EXPECT_EQ(server.reads, 0u);
  // The WriteControl row that claims a missing byte asks for state 5. A state still at 0 shows
  // that the length is checked before the state is changed.
  EXPECT_EQ(server.AdsState(), 0u);
}

TEST_F(ServerOverRouter, MessagesThatAreNoAdsCommandGetAmsError11Once) {
  // The fourth argument replaces the state flags with 0, so the otherwise well-formed read is not
  // marked as an ADS request.
  std::vector<Delivered> answers = Ask(2, Bytes({0x4020, 0, 4}), 5, 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.errorCode, kAmsErrorNotServed);
  EXPECT_EQ(answers[0].header.dataLength, 0u);
  EXPECT_EQ(answers[0].header.invokeId, 5u);
  EXPECT_EQ(answers[0].header.stateFlags, kAmsStateResponse);
  // Already carrying 11: only freed.
  EXPECT_TRUE(Ask(2, {}, 6, 0, kAmsErrorNotServed).empty());
}

// A response produces no reply, so each Ask comes back empty and the outcome shows only in
// readConfirmations. The dropped first response leaves no entry, which is why index 0 holds invoke
// id 2. A message with an AMS error is confirmed although it has no data: the header's error
// becomes the result, with length 0.
TEST_F(ServerOverRouter, ResponsesReachTheConfirmationsAndShortOnesAreDropped) {
  EXPECT_TRUE(Ask(2, Bytes({0, 2}), 1, kResponse).empty());        // result 0, length 2, no data: dropped
  EXPECT_TRUE(Ask(2, Bytes({0, 4, 0xABCD}), 2, kResponse).empty());  // a whole one
  EXPECT_TRUE(Ask(2, {}, 3, kResponse, kAmsErrorQueueFull).empty());  // AMS error 4
  ASSERT_EQ(server.readConfirmations.size(), 2u);
  EXPECT_EQ(server.readConfirmations[0].invokeId, 2u);
  EXPECT_EQ(server.readConfirmations[0].length, 4u);
  EXPECT_EQ(server.readConfirmations[1].invokeId, 3u);
  EXPECT_EQ(server.readConfirmations[1].result, kAmsErrorQueueFull);
  EXPECT_EQ(server.readConfirmations[1].length, 0u);
  EXPECT_FALSE(server.readConfirmations[1].withData);
}

TEST_F(ServerOverRouter, ReadResponsesAreOneMessageAndAnEmptyOneIsEightBytes) {
  const QbAmsAddr c = client.Address();
  AmsAddr target;
  // The two address types are distinct but share the 8-byte layout of a six-byte net id and a
  // two-byte port, so the bytes are copied across.
  std::memcpy(&target, &c, 8);
  EXPECT_EQ(server.AdsReadRes(target, 77, kAdsOk, 0, nullptr), kAdsOk);
  const uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(server.AdsReadWriteRes(target, 78, kAdsOk, 4, four), kAdsOk);
  // Refused before anything is sent, so the four calls up to here and the next line leave three
  // messages.
  EXPECT_EQ(server.AdsReadRes(target, 79, kAdsOk, 4, nullptr), kAdsErrorLengthWithoutData);
  EXPECT_EQ(server.AdsReadRes(target, 80, 0x710, 4, four), kAdsOk);  // a failure goes without data
  const std::vector<Delivered> all = client.Messages();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].data, Bytes({0, 0}));
  EXPECT_EQ(all[1].header.commandId, 9);
  EXPECT_EQ(all[1].data, WithTail(Bytes({0, 4}), {1, 2, 3, 4}));
  EXPECT_EQ(all[2].data, Bytes({0x710, 0}));
  // A response packet with a failing result is sent with length 0.
  uint8_t* packet = server.AllocResponsePacket(16, 0x70C);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(server.SendResponsePacket(false, target, 81, packet), kAdsOk);
  ASSERT_EQ(client.Messages().size(), 4u);
  // Space for 16 data bytes was reserved, yet the failing result cuts the message to its two
  // leading words.
  EXPECT_EQ(client.Messages()[3].data, Bytes({0x70C, 0}));
  // In 32 bits, this length plus the 8 bytes of result and length and the 32-byte header would
  // wrap to 24, so a small block must not be handed out for it.
  EXPECT_EQ(server.AllocResponsePacket(0xFFFFFFF0, 0), nullptr);  // past the largest message
}

TEST_F(ServerOverRouter, RequestsFromTheLocalMarkerNetIdAreRefused) {
  // A request claiming the server's local source must not reach the
  // indications, nor complete a pending local request.
  auto* m = static_cast<QbAmsHeader*>(runtime.runtimeSystem.AllocMessage(32 + 12, 0));
  *m = QbAmsHeader{serverAddress, {{255, 255, 0, 0, 0, 0}, 0}, 2, kRequest, 12, 0, 1};
  // A complete, valid read request, which leaves the source address as the sole ground for
  // refusing it.
  const uint32_t data[3] = {0x4020, 0, 4};
  std::memcpy(m + 1, data, 12);
  EXPECT_EQ(runtime.runtimeSystem.SendMessage(m), QB_OK);
  // Delivery has to be finished before the counter is looked at; otherwise a count of 0 could just
  // mean the message had not arrived yet.
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(server.reads, 0u);
}

// A pending request is found by its invoke id and completed by writing through the pointer to the
// caller's record. Without an entry, both calls report kAdsErrorNoPendingRequest.
TEST_F(ServerOverRouter, LocalCompletionsAndSubResponses) {
  EXPECT_EQ(server.CompleteLocalRequest(4242, kAdsOk, 0, nullptr), kAdsErrorNoPendingRequest);
  EXPECT_EQ(server.CollectSubResponse(4242, kAdsOk, 1), kAdsErrorNoPendingRequest);
  // Starts with a failure code, so the later result 0 proves that the completion wrote it. The
  // record lives on the stack and must be removed from the pending list before the test returns.
  LocalRequestRecord record{kAdsErrorNotAllowed, 0, nullptr};
  ASSERT_TRUE(server.PendingRequests().Insert(4242, {&record, nullptr}));
  EXPECT_EQ(server.AdsAddDeviceNotificationRes(kLocalAmsAddr, 4242, kAdsOk, 17), kAdsOk);
  EXPECT_EQ(record.result, 0u);
  // An added notification's handle travels in the length field.
  EXPECT_EQ(record.length, 17u);
  EXPECT_EQ(server.AdsDelDeviceNotificationRes(kLocalAmsAddr, 4242, 0x714), kAdsOk);
  EXPECT_EQ(record.result, 0x714u);
  EXPECT_EQ(record.length, 0u);
  // Still finds the entry after two completions: completing fills the record but leaves removal to
  // whoever inserted it.
  EXPECT_TRUE(server.PendingRequests().Remove(4242));
  EXPECT_TRUE(client.Messages().empty()) << "local answers never go out";
}

// A name holds at most 30 characters. Appending to an empty name adds no dot and cuts the text, so
// 40 letters become 30. After 29 characters the dot would take the last place, so appending "x"
// changes nothing.
TEST(AmsPortHelpers, NamesSubnetBitsAndKeptRegistrationValues) {
  AmsPort port(0, "", 4, 1);
  std::string part(40, 'p');
  port.AppendPortName(part.c_str());
  EXPECT_EQ(std::string(port.Name()), std::string(30, 'p'));
  port.SetPortName(std::string(29, 'n').c_str());
  port.AppendPortName("x");
  EXPECT_EQ(std::string(port.Name()), std::string(29, 'n'));
  port.SetPortName("Unit");
  port.AppendPortName("Ads");
  EXPECT_STREQ(port.Name(), "Unit.Ads");
  port.AppendPortName(nullptr);
  EXPECT_STREQ(port.Name(), "Unit.Ads");

  struct Case {
    AmsAddr address;
    uint32_t value;
    bool changed;
    uint8_t fourth;
  } cases[] = {{{{127, 254, 1, 7, 1, 1}, 0}, 2, true, 6},
               {{{127, 254, 1, 7, 1, 1}, 0}, 0xFFFFFFFF, false, 7},
               {{{127, 0, 0, 1, 1, 1}, 0}, 2, false, 1}};
  // The loop variable is not const because the call edits the address in place. Value 2 turns the
  // fourth byte 7 into 6; 0xFFFFFFFF, or the address beginning 127.0, leaves it as it was.
  for (Case& c : cases) {
    EXPECT_EQ(SetLocalSubnetBits(c.address, c.value), c.changed);
    EXPECT_EQ(c.address.netId[3], c.fourth);
  }
}

TEST_F(ServerOverRouter, RegisterKeepsOrReplacesThePortNumberAndParameter) {
  AmsPort port(0, "Extra", 4, 1);
  // 0xFFFF and 0xFFFFFFFF mean "keep what the port has". The port has number 0 here, so the router
  // assigns one, while the parameter stays at the constructor's 4.
  EXPECT_EQ(port.Register(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  EXPECT_NE(port.PortNumber(), 0);
  EXPECT_EQ(port.ParameterA(), 4u);
  const uint16_t assigned = port.PortNumber();
  EXPECT_EQ(port.Release(), QB_OK);
  EXPECT_EQ(port.Register(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
  EXPECT_EQ(port.PortNumber(), assigned) << "kept, not assigned again";
  port.Release();
  EXPECT_EQ(port.Register(&runtime.server, 31500, 9, false), QB_OK);
  EXPECT_EQ(port.PortNumber(), 31500);
  EXPECT_EQ(port.ParameterA(), 9u);
  EXPECT_TRUE(runtime.runtimeSystem.router.IsRegistered(31500));
  // Called while 31500 is still registered. The look-up gives up that registration and makes no
  // new one, as the next two checks show.
  EXPECT_EQ(port.Register(&runtime.server, 31501, 9, true), QB_OK);  // look-up only
  EXPECT_FALSE(port.IsRegistered());
  EXPECT_FALSE(runtime.runtimeSystem.router.IsRegistered(31500));
}

}  // namespace
}  // namespace adsservertest
