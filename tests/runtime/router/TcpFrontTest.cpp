// The router's TCP front over real loopback sockets: well-formed requests
// reach a port and its answers come back on the socket; every bad frame
// closes its own connection or is dropped, and the router and the other
// connections keep working.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "RouterTestPort.h"
#include "server/TcpFront.h"

namespace routertest {
namespace {

using qbstandin::TcpFront;

// Checks a TcpFront by speaking its framing over loopback: a 6-byte prefix, the AMS header, then
// data. Client and Frame form the remote side, with Frame able to produce damaged prefixes. The
// fixture's server port answers each request, and the router carries that answer back through the
// front to the connection whose NetId matches. ExpectServed runs this round trip once and also
// proves that a connection still works after something bad was sent.
constexpr uint16_t kServerPort = 30010;
// The NetId differs from the router's local one, which a frame from outside may not claim as its
// source.
constexpr QbAmsAddr kPeer{{10, 1, 2, 3, 1, 1}, 33000};

// Owns one blocking socket from constructor to destructor, so it must not be copied: both copies
// would close the same descriptor. Every read is preceded by a poll with a time limit, so a silent
// front fails a test instead of hanging it.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL matters because the front closes connections on purpose in these tests; writing
  // to a closed one would otherwise raise SIGPIPE and end the process. The result is ignored, as
  // tests judge by what comes back.
  void Put(const std::vector<uint8_t>& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One send per byte, so the front has to put a frame together from several reads.
  void PutBytewise(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) ::send(fd_, &b, 1, MSG_NOSIGNAL);
  }
  // Closes one direction only: the front sees the end of the stream while this side can still read
  // its reaction.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  // Waits for n bytes; false on timeout or when the front closed.
  bool Get(void* into, size_t n, int timeoutMs = 3000) {
    auto* p = static_cast<uint8_t*>(into);
    // recv may return fewer bytes than asked, hence the loop. The timeout applies to each wait,
    // not to the whole read. With n of 0 it succeeds at once, which a frame without data needs.
    while (n > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
      const ssize_t got = ::recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  // The next frame's header and data.
  bool GetFrame(QbAmsHeader& header, std::vector<uint8_t>& data) {
    uint8_t prefix[6];
    if (!Get(prefix, 6) || !Get(&header, sizeof header)) return false;
    uint32_t length;
    std::memcpy(&length, prefix + 2, 4);
    // The prefix length counts header and data but not the prefix itself: an answer of 12 bytes
    // gives 44.
    if (length != 32 + header.dataLength) return false;
    data.resize(header.dataLength);
    return Get(data.data(), data.size());
  }
  // True when the front closed the connection (end of stream within the wait).
  bool ClosedByFront(int timeoutMs = 3000) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    uint8_t b;
    // poll also wakes for data, so the result of recv decides: 0 is an orderly end of stream, 1 is
    // an unexpected byte.
    return ::recv(fd_, &b, 1, 0) == 0;
  }
  // True when nothing arrives within the wait.
  bool Quiet(int timeoutMs = 200) {
    pollfd pfd{fd_, POLLIN, 0};
    // A close would make the socket readable too, so a true result means the connection is still
    // open as well as silent.
    return ::poll(&pfd, 1, timeoutMs) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::vector<uint8_t> Frame(const QbAmsHeader& header, const std::vector<uint8_t>& data, uint16_t reserved = 0,
                           int64_t lengthDelta = 0) {
  std::vector<uint8_t> out(6 + sizeof header);
  // Only the length field is changed, never the bytes that follow. The sum is signed so that the
  // delta may be negative: 44 with a delta of -44 + 31 gives 31, one less than a bare header.
  const uint32_t length = uint32_t(int64_t(sizeof header + data.size()) + lengthDelta);
  std::memcpy(out.data(), &reserved, 2);
  std::memcpy(out.data() + 2, &length, 4);
  std::memcpy(out.data() + 6, &header, sizeof header);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

QbAmsHeader ReadRequest(uint32_t invokeId, const QbAmsAddr& source = kPeer) {
  // The data length is fixed at 12, so a well-formed frame needs exactly the 12 bytes of
  // kReadData.
  return QbAmsHeader{{{127, 0, 0, 1, 1, 1}, kServerPort}, source, 2, kRequest, 12, 0, invokeId};
}
const std::vector<uint8_t> kReadData = {0x20, 0x40, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};

class TcpFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Register, so no message can arrive without a handler. The invoke id is echoed in
    // the third word, where ExpectServed looks for it at offset 8.
    server.onMessage = [](TestPort& self, const QbAmsHeader& request) {
      const uint32_t answer[3] = {0, 4, request.invokeId};
      self.Send(request.source, request.commandId, kResponse, request.invokeId, answer, sizeof answer);
    };
    ASSERT_NE(server.Register(), 0u);
    // The tests start on port 0 and ask ListeningPort where to connect, so no fixed number can
    // clash.
    ASSERT_TRUE(front.Start(0));
  }
  void TearDown() override {
    // The front stops first, so no connection can feed the router while it becomes idle. A test
    // may have stopped it already, so Stop has to allow a second call.
    front.Stop();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  }
  // One request over c answered on c.
  void ExpectServed(Client& c, uint32_t invokeId, const QbAmsAddr& source = kPeer) {
    c.Put(Frame(ReadRequest(invokeId, source), kReadData));
    QbAmsHeader header{};
    std::vector<uint8_t> data;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(c.GetFrame(header, data)) << invokeId;
    EXPECT_EQ(header.invokeId, invokeId);
    EXPECT_EQ(header.stateFlags, kResponse);
    EXPECT_EQ(std::memcmp(&header.target, &source, 8), 0);
    EXPECT_EQ(U32At(data, 8), invokeId);
  }

  // The order counts: front and server refer to the runtime, so it is built first and destroyed
  // last.
  qbstandin::Runtime runtime;
  TestPort server{runtime.runtimeSystem, kServerPort};
  TcpFront front{runtime.runtimeSystem.router, 4096};
};

TEST_F(TcpFrontTest, RequestsReachThePortAndAnswersComeBackOnTheSocket) {
  Client c(front.ListeningPort());
  ASSERT_TRUE(c.Connected());
  ExpectServed(c, 1);
  ExpectServed(c, 2);
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(front.ForwardedFrames(), 2u);
}

TEST_F(TcpFrontTest, EveryBadFrameClosesItsConnectionOrIsDroppedAndNothingElse) {
  const size_t liveBefore = runtime.runtimeSystem.router.LiveMessages();
  enum class Outcome { Closed, Dropped, Served };
  QbAmsHeader response = ReadRequest(10);
  response.stateFlags = kResponse;
  const std::vector<uint8_t> good = Frame(ReadRequest(10), kReadData);
  std::vector<uint8_t> twoFrames = good;
  const std::vector<uint8_t> second = Frame(ReadRequest(11), kReadData);
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  std::vector<uint8_t> cut = Frame(ReadRequest(10), kReadData);
  // Keeps the 6-byte prefix and the first 10 bytes of the header.
  cut.resize(6 + 10);
  std::vector<uint8_t> bigData(4096, 0);
  QbAmsHeader big = ReadRequest(10);
  // With 4096 data bytes the length field is 32 + 4096 = 4128, above the 4096 given to the front,
  // although header and prefix agree.
  big.dataLength = uint32_t(bigData.size());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool bytewise;
    bool closeAfter;
    Outcome outcome;
    uint32_t answers;
  } cases[] = {
      {"reserved not 0", Frame(ReadRequest(10), kReadData, 1), false, false, Outcome::Closed, 0},
      {"length 31", Frame(ReadRequest(10), kReadData, 0, -(32 + 12) + 31), false, false, Outcome::Closed, 0},
      {"length below the header's data length", Frame(ReadRequest(10), kReadData, 0, -1), false, false,
       Outcome::Closed, 0},
      {"length above the header's data length", Frame(ReadRequest(10), kReadData, 0, +1), false, false,
       Outcome::Closed, 0},
      {"length above the cap", Frame(big, bigData), false, false, Outcome::Closed, 0},
      {"header cut after 10 bytes, socket closed", cut, false, true, Outcome::Closed, 0},
      {"a frame in single bytes", good, true, false, Outcome::Served, 1},
      {"two frames in one send", twoFrames, false, false, Outcome::Served, 2},
      {"a response frame", Frame(response, kReadData), false, false, Outcome::Dropped, 0},
      {"source 255.255.0.0.0.0", Frame(ReadRequest(10, {{255, 255, 0, 0, 0, 0}, 0}), kReadData), false, false,
       Outcome::Dropped, 0},
      {"source the local NetId", Frame(ReadRequest(10, {{127, 0, 0, 1, 1, 1}, 30001}), kReadData), false, false,
       Outcome::Dropped, 0},
  };
  Client bystander(front.ListeningPort());
  ASSERT_TRUE(bystander.Connected());
  // The bystander has a NetId of its own because the client of each case uses kPeer.
  const QbAmsAddr bystanderNetId{{10, 7, 7, 7, 1, 1}, 33001};
  ExpectServed(bystander, 1, bystanderNetId);
  uint32_t bystanderInvoke = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t servedBefore = server.Messages().size();
    Client client(front.ListeningPort());
    ASSERT_TRUE(client.Connected());
    if (c.bytewise)
      client.PutBytewise(c.bytes);
    else
      client.Put(c.bytes);
    if (c.closeAfter) client.CloseWrite();
    for (uint32_t k = 0; k < c.answers; ++k) {
      QbAmsHeader header{};
      std::vector<uint8_t> data;
      ASSERT_TRUE(client.GetFrame(header, data));
      // Two frames in one send carry the ids 10 and 11, and the answers must keep that order.
      EXPECT_EQ(header.invokeId, 10 + k);
    }
    if (c.outcome == Outcome::Closed) {
      EXPECT_TRUE(client.ClosedByFront());
    } else {
      // The good request comes from kPeer even where the dropped frame named another source, so a
      // dropped first frame must not tie the connection to its NetId.
      EXPECT_TRUE(client.Quiet());
      // Still open: a good request on it is served.
      if (c.outcome == Outcome::Dropped) ExpectServed(client, 20);
    }
    // Closed cases add nothing, served ones add their answers, and dropped ones add just the
    // follow-up request with id 20.
    EXPECT_EQ(server.Messages().size(),
              servedBefore + c.answers + (c.outcome == Outcome::Dropped ? 1 : 0));
    // The router and the other connection keep working.
    ExpectServed(bystander, ++bystanderInvoke, bystanderNetId);
  }
  // Once the readers are joined every message they sent has been freed.
  front.Stop();
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(runtime.runtimeSystem.router.LiveMessages(), liveBefore);
}

TEST_F(TcpFrontTest, AConnectionKeepsTheNetIdOfItsFirstFrame) {
  Client c(front.ListeningPort());
  ASSERT_TRUE(c.Connected());
  ExpectServed(c, 1);
  // Port 33000 is the same as in kPeer, so the NetId alone causes the drop.
  const QbAmsAddr other{{10, 9, 9, 9, 1, 1}, 33000};
  c.Put(Frame(ReadRequest(2, other), kReadData));
  EXPECT_TRUE(c.Quiet());
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(front.DroppedFrames(), 1u);
  ExpectServed(c, 3);
}

TEST_F(TcpFrontTest, AnswersToAPeerThatLeftFindNoRoute) {
  {
    Client c(front.ListeningPort());
    ASSERT_TRUE(c.Connected());
    ExpectServed(c, 1);
  }
  // Wait until the front has seen the close.
  for (int i = 0; i < 300 && front.OpenConnections() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The route goes away with the connection. Sending earlier could still find it, so the loop
  // above allows about three seconds, 300 rounds of 10 ms.
  EXPECT_EQ(front.OpenConnections(), 0u);
  const uint64_t dropped = runtime.runtimeSystem.router.DroppedMessages();
  const uint32_t answer[3] = {0, 4, 5};
  // A response is used because a request without a route would be answered with an error; this one
  // can only be dropped, which adds exactly one to the count.
  EXPECT_EQ(server.Send(kPeer, 2, kResponse, 5, answer, sizeof answer), QB_OK);
  EXPECT_EQ(runtime.runtimeSystem.router.DroppedMessages(), dropped + 1);
}

}  // namespace
}  // namespace routertest
