// The ADS client against a scripted server on a loopback socket: the
// server is not trusted, so every frame that does not belong to an
// outstanding request, disagrees with its own lengths or carries more than
// its request can get is dropped and counted, and the client keeps its
// framing and takes the right answer behind them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kyr_ads/AdsClient.h"

namespace {

using namespace kyrads;

// Plays the server's side of a connection by hand: the fixture listens on a loopback port, lets
// client_ connect and accepts the connection as peer_. A test sends a request through the client,
// reads it off the socket with TakeRequest to learn its invoke id, and writes crafted frames back
// with Put. Await or NextSample then shows what the client took, and Drops() shows under which
// heading the other frames were counted. The last test needs no connection and checks the text
// parsers.
const AmsAddress kClient{{{127, 0, 0, 2, 1, 1}}, 32905};
const AmsAddress kServer{{{127, 0, 0, 1, 1, 1}}, 30000};

class ScriptedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The port was left at 0, so the system picks a free one, and getsockname below reads which it
    // is.
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size), 0);
    std::string why;
    // Connecting before accept works in a single thread because the listening socket queues the
    // connection.
    ASSERT_TRUE(client_.Connect(ntohs(a.sin_port), 1000, &why)) << why;
    peer_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that failed half way, when peer_ may still be -1.
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }

  // The request the client sent: its invoke id.
  uint32_t TakeRequest(size_t dataBytes) {
    Bytes frame(kFramePrefixBytes + kAmsHeaderBytes + dataBytes);
    size_t got = 0;
    // TCP may deliver the request in pieces, so reading goes on until the whole frame is there.
    // Each wait ends after 2 seconds, so a request that never comes fails the test instead of
    // hanging it.
    while (got < frame.size()) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(peer_, frame.data() + got, frame.size() - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    // ASSERT can't be used in a function that returns a value, so a short frame is recorded and
    // the function goes on.
    EXPECT_EQ(got, frame.size());
    return Get32(frame.data() + kFramePrefixBytes + kHdrInvokeId);
  }
  // With MSG_NOSIGNAL, writing to a connection the client has closed fails the assertion instead
  // of ending the process with SIGPIPE.
  void Put(const Bytes& bytes) { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // The defaults make a proper answer from kServer to kClient, so a test spells out just what it
  // wants to be wrong.
  static Bytes Answer(uint32_t invokeId, uint16_t command, const Bytes& data, uint32_t error = 0,
                      const AmsAddress& from = kServer, const AmsAddress& to = kClient,
                      uint16_t flags = kStateAdsCommand | kStateResponse) {
    return BuildFrame(to, from, command, flags, error, invokeId, data.data(), uint32_t(data.size()));
  }
  // The length is given apart from the payload so that a test can make the two disagree.
  static Bytes ReadAnswer(uint32_t result, uint32_t length, const Bytes& payload) {
    Bytes b;
    Append32(b, result);
    Append32(b, length);
    AppendBytes(b, payload);
    return b;
  }
  // The request is three u32 words, hence the 12 bytes taken off the socket. The length goes into
  // the last word and also to Send, and answers with a longer payload are dropped.
  uint32_t SendRead(uint32_t length) {
    Bytes request;
    Append32(request, 0x4020);
    Append32(request, 0);
    Append32(request, length);
    uint32_t id = 0;
    EXPECT_TRUE(client_.Send(kCmdRead, request, length, &id));
    EXPECT_EQ(TakeRequest(12), id);
    return id;
  }

  AdsClient client_{kClient, kServer};
  int listener_ = -1;
  int peer_ = -1;
};

// Nine wrong frames come before the right one: four match no request, two have bad lengths, one is
// too long and two are no responses. The counters checked at the end add up to the same nine, so a
// frame counted under another heading fails the test.
TEST_F(ScriptedServer, FramesThatDoNotBelongAreDroppedAndCountedAndTheRightAnswerIsTaken) {
  const uint32_t id = SendRead(4);
  const Bytes value = {0x78, 0x56, 0x34, 0x12};
  Bytes script;
  // Another invoke id, another command, another sender, another receiver.
  AppendBytes(script, Answer(id + 100, kCmdRead, ReadAnswer(0, 4, value)));
  AppendBytes(script, Answer(id, kCmdWrite, ReadAnswer(0, 4, value)));
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 4, value), 0, AmsAddress{{{10, 0, 0, 1, 1, 1}}, 30000}));
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 4, value), 0, kServer, AmsAddress{{{127, 0, 0, 2, 1, 1}}, 1}));
  // The header's data length lies about the frame.
  Bytes lying = Answer(id, kCmdRead, ReadAnswer(0, 4, value));
  // The data really has 12 bytes: result, length and 4 of payload. The frame prefix stays right,
  // so the client can still find the start of the next frame.
  Put32(lying.data() + kFramePrefixBytes + kHdrDataLength, 11);
  AppendBytes(script, lying);
  // The inner length disagrees with the data; more than the 4 bytes asked.
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 2, value)));
  // Inner length and payload agree on 8 here, so the limit of 4 is the one rule broken.
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 8, Bytes(8, 1))));
  // No ADS command at all; a request the client takes no part in.
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 4, value), 0, kServer, kClient, 0));
  AppendBytes(script, Answer(id, kCmdRead, ReadAnswer(0, 4, value), 0, kServer, kClient, kStateAdsCommand));
  // And the answer itself, split so that it arrives in two pieces.
  const Bytes right = Answer(id, kCmdRead, ReadAnswer(0, 4, value));
  // The cut at 20 bytes falls inside the header, since 6 prefix bytes and 32 header bytes come
  // before the data.
  AppendBytes(script, Bytes(right.begin(), right.begin() + 20));
  Put(script);
  ::usleep(20000);
  Put(Bytes(right.begin() + 20, right.end()));

  Response r;
  ASSERT_EQ(client_.Await(id, 2000, &r), AdsClient::Wait::kDone);
  EXPECT_EQ(r.amsError, 0u);
  EXPECT_EQ(r.Result(), 0u);
  ASSERT_EQ(r.PayloadSize(), 4u);
  EXPECT_EQ(Bytes(r.Payload(), r.Payload() + 4), value);
  const DropCounts& d = client_.Drops();
  EXPECT_EQ(d.notOutstanding, 4u);
  EXPECT_EQ(d.badLength, 2u);
  EXPECT_EQ(d.tooLong, 1u);
  EXPECT_EQ(d.other, 2u);
  EXPECT_EQ(client_.Outstanding(), 0u);
  // A second answer to the same request is no longer outstanding.
  Put(right);
  // The wait finds no answer for the finished request, yet the frame is read and counted during
  // it, which takes the counter from 4 to 5.
  EXPECT_EQ(client_.Await(id, 200, &r), AdsClient::Wait::kTimeout);
  EXPECT_EQ(client_.Drops().notOutstanding, 5u);
}

// A normal answer to a read of 2 has at most 10 bytes: result, length and 2 of payload. The
// request had 12, so with an AMS error 12 bytes are taken, while 13 are dropped as too long.
TEST_F(ScriptedServer, AnAnswerWithAnAmsErrorMayCarryBackNoMoreThanItsRequest) {
  // A full request queue turns the request into its own answer: 12 bytes.
  const uint32_t first = SendRead(2);
  Bytes request;
  Append32(request, 0x4020);
  Append32(request, 0);
  Append32(request, 2);
  Put(Answer(first, kCmdRead, Bytes(request.size() + 1, 0), 4));  // one byte more than both limits
  Put(Answer(first, kCmdRead, request, 4));
  Response r;
  // The dropped frame didn't end the request, so the second frame can still answer it.
  ASSERT_EQ(client_.Await(first, 2000, &r), AdsClient::Wait::kDone);
  EXPECT_EQ(r.amsError, 4u);
  EXPECT_EQ(client_.Drops().tooLong, 1u);
  // The short form {error 4, data u32 0}.
  const uint32_t second = SendRead(4);
  // Four bytes couldn't even hold the result and length of a normal read answer; the AMS error in
  // the header lets them pass.
  Put(Answer(second, kCmdRead, Bytes(4, 0), 4));
  ASSERT_EQ(client_.Await(second, 2000, &r), AdsClient::Wait::kDone);
  EXPECT_EQ(r.amsError, 4u);
}

// The answer to this command has exactly 8 bytes. One of 6 counts as a bad length and one of 12 as
// too long, and the request stays open for the right one.
TEST_F(ScriptedServer, FixedAnswersOfAnotherSizeAreDropped) {
  uint32_t id = 0;
  ASSERT_TRUE(client_.Send(kCmdReadState, {}, 0, &id));
  EXPECT_EQ(TakeRequest(0), id);
  Put(Answer(id, kCmdReadState, Bytes(6, 0)));
  Put(Answer(id, kCmdReadState, Bytes(12, 0)));
  Bytes state = {0, 0, 0, 0, 5, 0, 0, 0};
  Put(Answer(id, kCmdReadState, state));
  Response r;
  ASSERT_EQ(client_.Await(id, 2000, &r), AdsClient::Wait::kDone);
  // The first 4 bytes are the result, so the state is the 16-bit word at offset 4.
  EXPECT_EQ(Get16(&r.data[4]), 5u);
  EXPECT_EQ(client_.Drops().badLength, 1u);
  EXPECT_EQ(client_.Drops().tooLong, 1u);
}

TEST_F(ScriptedServer, APrefixThatCannotBeFramedClosesTheConnection) {
  const uint32_t id = SendRead(4);
  Bytes bad = Answer(id, kCmdRead, ReadAnswer(0, 4, Bytes(4, 0)));
  // A wrong prefix leaves no length to go by and so no start of a next frame. The connection is
  // closed, where a bad frame behind a good prefix is just dropped.
  bad[0] = 1;  // reserved word not 0
  Put(bad);
  Response r;
  EXPECT_EQ(client_.Await(id, 2000, &r), AdsClient::Wait::kClosed);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(ScriptedServer, AFrameLongerThanTheCapClosesTheConnectionBeforeItIsRead) {
  const uint32_t id = SendRead(4);
  Bytes prefix(6, 0);
  Put32(prefix.data() + 2, kMaxFrameBytes + 1);
  // Nothing follows the 6 prefix bytes. A client that waited for the body would run into kTimeout,
  // so kClosed shows that the length alone decided.
  Put(prefix);
  Response r;
  EXPECT_EQ(client_.Await(id, 2000, &r), AdsClient::Wait::kClosed);
}

TEST_F(ScriptedServer, NotificationsAreTakenSampleBySampleOrDroppedWhole) {
  // Builds a length, a stamp count, and per stamp a 64-bit time with the low word first, a sample
  // count and the samples, each as handle, size and bytes.
  const auto notification = [](const std::vector<std::pair<uint64_t, std::vector<std::pair<uint32_t, Bytes>>>>& stamps) {
    Bytes b(8);
    Put32(b.data() + 4, uint32_t(stamps.size()));
    for (const auto& [time, samples] : stamps) {
      b.resize(b.size() + 8);
      Put32(b.data() + b.size() - 8, uint32_t(time));
      Put32(b.data() + b.size() - 4, uint32_t(time >> 32));
      Append32(b, uint32_t(samples.size()));
      for (const auto& [handle, bytes] : samples) {
        Append32(b, handle);
        Append32(b, uint32_t(bytes.size()));
        AppendBytes(b, bytes);
      }
    }
    // The length doesn't count its own 4 bytes and is filled in last, when the size is known. The
    // good frame below has 66 bytes and says 62.
    Put32(b.data(), uint32_t(b.size() - 4));
    return b;
  };
  const Bytes good = notification({{133485408000000000ull, {{7, {1, 0, 0, 0}}, {8, {2, 0}}}},
                                   {133485408000100000ull, {{7, {3, 0, 0, 0}}}}});
  Bytes cut = good;
  // The last sample still claims 4 bytes but has 3 left. The samples before it are whole, yet none
  // may be delivered.
  cut.resize(cut.size() - 1);
  Put32(cut.data(), uint32_t(cut.size() - 4));  // consistent length, a sample cut short
  Put(Answer(0, kCmdDeviceNotification, cut, 0, kServer, kClient, kStateAdsCommand));
  // A notification answers no request, so one for another port is counted under other and not as
  // notOutstanding.
  Put(Answer(0, kCmdDeviceNotification, good, 0, kServer, AmsAddress{{{127, 0, 0, 2, 1, 1}}, 99}, kStateAdsCommand));
  Put(Answer(0, kCmdDeviceNotification, good, 0, kServer, kClient, kStateAdsCommand));
  NotificationSample s;
  ASSERT_EQ(client_.NextSample(2000, &s), AdsClient::Wait::kDone);
  EXPECT_EQ(s.time, 133485408000000000ull);
  EXPECT_EQ(s.handle, 7u);
  EXPECT_EQ(s.bytes, (Bytes{1, 0, 0, 0}));
  ASSERT_EQ(client_.NextSample(2000, &s), AdsClient::Wait::kDone);
  EXPECT_EQ(s.handle, 8u);
  EXPECT_EQ(s.bytes, (Bytes{2, 0}));
  ASSERT_EQ(client_.NextSample(2000, &s), AdsClient::Wait::kDone);
  EXPECT_EQ(s.time, 133485408000100000ull);
  EXPECT_EQ(s.bytes, (Bytes{3, 0, 0, 0}));
  // The good frame holds three samples. A fourth here would have come from one of the two dropped
  // frames.
  EXPECT_EQ(client_.NextSample(100, &s), AdsClient::Wait::kTimeout);
  EXPECT_EQ(client_.Drops().badLength, 1u);
  EXPECT_EQ(client_.Drops().other, 1u);
}

TEST(AdsWire, NumbersNetIdsAndHexAreReadStrictly) {
  uint64_t v = 0;
  EXPECT_TRUE(ParseNumber("0x3080324", 0xFFFFFFFF, &v));
  EXPECT_EQ(v, 0x3080324u);
  EXPECT_TRUE(ParseNumber("010", 0xFFFFFFFF, &v));  // decimal, not octal
  EXPECT_EQ(v, 10u);
  // The limit itself is allowed: 4294967295 passes, and 4294967296 in the list below does not.
  EXPECT_TRUE(ParseNumber("4294967295", 0xFFFFFFFF, &v));
  for (const char* bad : {"", "0x", "-1", "+1", " 1", "1 ", "0x1G", "4294967296", "0x100000000", "1e3"})
    EXPECT_FALSE(ParseNumber(bad, 0xFFFFFFFF, &v)) << bad;
  NetId id;
  EXPECT_TRUE(ParseNetId("127.0.0.2.1.1", &id));
  EXPECT_EQ(NetIdText(id), "127.0.0.2.1.1");
  for (const char* bad : {"127.0.0.2.1", "127.0.0.2.1.1.1", "127.0.0.2.1.256", "127..0.2.1.1", "a.0.0.2.1.1", "1.2.3.4.5.0001"})
    EXPECT_FALSE(ParseNetId(bad, &id)) << bad;
  Bytes b;
  EXPECT_TRUE(ParseHex("0aFF", &b));
  EXPECT_EQ(b, (Bytes{0x0A, 0xFF}));
  // Empty text is valid hex for no bytes, although it is no valid number above. Three digits fail
  // because each byte takes two.
  EXPECT_TRUE(ParseHex("", &b));
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(ParseHex("abc", &b));
  EXPECT_FALSE(ParseHex("0g", &b));
}

}  // namespace
