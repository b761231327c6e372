// The ADS server end to end: qbhost with the placed-track configuration and
// kyr_ads_test_server, each a process of its own behind the router's TCP
// front on loopback, asked by kyr_ads as a user would, checking what it
// prints and its exit status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "E2eProcess.h"

namespace adse2e {
namespace {

struct Front {
  std::string tcpPort;
  std::string target;  // NetId:port of the server
};

// "ADS: NetId a.b.c.d.e.f port P on 127.0.0.1:N"
bool ParseAdsLine(const std::string& line, Front* front) {
  char netId[32] = {};
  unsigned port = 0, tcp = 0;
  if (std::sscanf(line.c_str(), "ADS: NetId %31s port %u on 127.0.0.1:%u", netId, &port, &tcp) != 3) return false;
  front->tcpPort = std::to_string(tcp);
  front->target = std::string(netId) + ":" + std::to_string(port);
  return true;
}

// The first number behind "=" of a host watch line: Mover1's ActPosition.
bool WatchPosition(const std::string& line, double* position) {
  const size_t at = line.find(" = ");
  return at != std::string::npos && std::sscanf(line.c_str() + at + 3, "%lf", position) == 1;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyr_ads_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Starts the program and waits for its ADS line.
  void StartServer(ServerProcess& server, const std::vector<std::string>& args, int timeoutMs) {
    ASSERT_TRUE(server.Start(args, dir_ + "/server.err"));
    const std::optional<std::string> line = server.WaitForPrefix("ADS: ", timeoutMs);
    ASSERT_TRUE(line.has_value()) << ::testing::PrintToString(server.AllLines()) << ReadFileText(dir_ + "/server.err");
    ASSERT_TRUE(ParseAdsLine(*line, &front_)) << *line;
  }
  void StartTestServer(ServerProcess& server) {
    StartServer(server, {KYR_ADS_TEST_SERVER_PATH, "--ads-port", "0", "--seconds", "120"}, 20000);
  }
  ClientRun Ads(const std::vector<std::string>& words) {
    std::vector<std::string> args = {KYR_ADS_PATH, "--port", front_.tcpPort, "--target", front_.target};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(args, dir_);
  }
  // A command that must succeed; its output.
  ClientRun Good(const std::vector<std::string>& words) {
    ClientRun run = Ads(words);
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(words) << "\n" << run.Text();
    EXPECT_TRUE(run.Has("result: 0x0 no error")) << run.Text();
    return run;
  }
  // A command that must answer this ADS result (exit status 2).
  void Refused(const std::vector<std::string>& words, const std::string& result) {
    const ClientRun run = Ads(words);
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(words) << "\n" << run.Text();
    EXPECT_TRUE(run.Has("result: " + result)) << ::testing::PrintToString(words) << "\n" << run.Text();
  }

  std::string dir_;
  Front front_;
};

TEST_F(EndToEnd, TheHostAnswersItsUnitsGroupsAndTheServersDispatchToTheClient) {
  // The placed-track configuration with a watch of Mover1's positions
  // (ActPositions, 0x03080286) every 4000 cycles: the position the host reports.
  std::string config = ReadFileText(QB_PLACED_TRACK_CONFIG);
  const std::string state = R"("state": "OP",)";
  const size_t at = config.find(state);
  ASSERT_NE(at, std::string::npos);
  config.insert(at, R"("watch": [ { "object": "Mover1", "pid": "0x03080286", "types": [ "f64", "f64", "u32", "u32" ],
                                     "period": 4000 } ],
  )");
  const std::string path = dir_ + "/placed-track-watched.json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(config.data(), 1, config.size(), f);
    std::fclose(f);
  }
  ServerProcess host;
  // 50 s of cycles at most; the test ends the run with SIGINT.
  StartServer(host, {QBHOST_PATH, "--config", path, "--ads-port", "0", "--realtime", "200000"}, 40000);
  EXPECT_EQ(front_.target, "127.0.0.1.1.1:30000");
  // The movers are placed once a watch line shows them.
  const std::optional<std::string> before = host.WaitForPrefix("watch at cycle ", 30000);
  ASSERT_TRUE(before.has_value()) << ::testing::PrintToString(host.AllLines());

  EXPECT_TRUE(Good({"state"}).Has("ADS state 0, device state 0"));

  // Row 0 is Mover1, whose position the host's watch prints every 4000
  // cycles; the simulated sensors' noise moves it by hundredths of a mm.
  const ClientRun position = Good({"mover-position", "0"});
  double read = NAN;
  ASSERT_EQ(position.out.size(), 2u) << position.Text();
  ASSERT_EQ(std::sscanf(position.out[0].c_str(), "mover 0 ActPosition %lf", &read), 1) << position.Text();
  EXPECT_TRUE(std::isfinite(read));
  const std::optional<std::string> after = host.WaitForPrefix("watch at cycle ", 10000);
  ASSERT_TRUE(after.has_value());
  double watchedBefore = NAN, watchedAfter = NAN;
  ASSERT_TRUE(WatchPosition(*before, &watchedBefore) && WatchPosition(*after, &watchedAfter)) << *before << *after;
  EXPECT_NEAR(read, watchedBefore, 0.1);
  EXPECT_NEAR(read, watchedAfter, 0.1);
  // The other rows are other movers, hundreds of mm away.
  const ClientRun second = Good({"mover-position", "1"});
  double other = NAN;
  ASSERT_EQ(std::sscanf(second.out[0].c_str(), "mover 1 ActPosition %lf", &other), 1) << second.Text();
  EXPECT_GT(std::fabs(other - read), 100.0);
  const ClientRun beyond = Ads({"mover-position", "4"});
  EXPECT_EQ(beyond.exitCode, 2) << beyond.Text();
  EXPECT_TRUE(beyond.Has("no mover row 4: the unit answers 4 rows (416 bytes)")) << beyond.Text();

  // A sum read over the unit's own group answers what the plain read does.
  const ClientRun sum = Good({"sum-read", "3:0x3080324:416", "3:0x3080324:415"});
  ASSERT_EQ(sum.out.size(), 3u) << sum.Text();
  EXPECT_EQ(sum.out[0].rfind("[0] result: 0x0 no error, 416 bytes: ", 0), 0u) << sum.Text();
  EXPECT_EQ(sum.out[1], "[1] result: 0x705 invalid size, 0 bytes: ");
  // Only handles (0xF005) and the instance byte (0xF008) can be watched:
  // the unit's own groups cannot.
  Refused({"notify", "3", "0x3080324", "8", "3", "0", "0", "1"}, "0x701 service not supported");

  Refused({"read", "3", "0x3080324", "415"}, "0x705 invalid size");
  Refused({"read", "0x7777", "0", "4"}, "0x701 service not supported");
  Refused({"upload"}, "0x710 symbol not found or no symbols loaded");
  Refused({"read-name", "MAIN.b_dint"}, "0x710 symbol not found or no symbols loaded");

  // A table downloaded into the unit: its symbols are listed, but their
  // values have no address in this system (the unit maps no index group).
  const std::string table = dir_ + "/table.bin";
  ASSERT_EQ(RunProgram({KYR_ADS_TEST_SERVER_PATH, "--write-table", table}, dir_).exitCode, 0);
  Good({"download", table});
  const ClientRun listed = Good({"upload"});
  EXPECT_TRUE(listed.Has("6 symbols, 310 bytes")) << listed.Text();
  EXPECT_TRUE(listed.Has("symbol MAIN.b_dint (DINT): group 0x4020 offset 0x4 size 4")) << listed.Text();
  Refused({"read-name", "MAIN.b_dint"}, "0x706 invalid value or missing address");
  Refused({"read-name", "MAIN.f_axis.state"}, "0x702 invalid index group");

  EXPECT_EQ(host.Stop(SIGINT, 30000), 6);
  const std::string err = ReadFileText(dir_ + "/server.err");
  EXPECT_NE(err.find("interrupted after"), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

TEST_F(EndToEnd, TheTestServerAnswersHandlesAndValuesByName) {
  ServerProcess server;
  StartTestServer(server);
  EXPECT_EQ(front_.target, "127.0.0.1.1.1:30000");

  const ClientRun handle = Good({"handle", "MAIN.b_dint"});
  EXPECT_TRUE(handle.Has("handle 0x01000001")) << handle.Text();
  EXPECT_TRUE(Good({"read", "0xF005", "0x01000001", "4"}).Has("data (4 bytes): 78563412"));
  Good({"release", "0x01000001"});

  // Members, array elements and whole structures by name.
  EXPECT_TRUE(Good({"read-name", "MAIN.f_axis.state"}).Has("data (4 bytes): 03000000"));
  EXPECT_TRUE(Good({"read-name", "MAIN.f_axis.id", "2"}).Has("data (2 bytes): 2a00"));
  EXPECT_TRUE(Good({"read-name", "MAIN.e_pos[2]"}).Has("data (8 bytes): 0000000000c47240"));  // 300.25
  EXPECT_TRUE(Good({"read-name", "MAIN.f_axis"}).Has("data (16 bytes): 000000000000f83f030000002a000000"));
  // A shorter length gets the value's first bytes.
  EXPECT_TRUE(Good({"read-name", "MAIN.b_dint", "2"}).Has("data (2 bytes): 7856"));
  Refused({"read-name", "MAIN.nothing"}, "0x710 symbol not found or no symbols loaded");
  Refused({"read-name", "MAIN.e_pos[4]"}, "0x721 invalid array index");

  Good({"write-name", "MAIN.a_int", "0700"});
  EXPECT_TRUE(Good({"read-name", "MAIN.a_int"}).Has("data (2 bytes): 0700"));
  Good({"write-name", "MAIN.f_axis.state", "09000000"});
  EXPECT_TRUE(Good({"read-name", "MAIN.f_axis"}).Has("data (16 bytes): 000000000000f83f090000002a000000"));
  Refused({"write-name", "MAIN.a_int", "010203"}, "0x705 invalid size");

  // The task keeps counting its cycles into MAIN.d_counter.
  const auto counter = [&] {
    const ClientRun run = Good({"read-name", "MAIN.d_counter"});
    unsigned bytes[4] = {};
    if (run.out.empty() || std::sscanf(run.out[0].c_str(), "data (4 bytes): %2x%2x%2x%2x", &bytes[0], &bytes[1],
                                       &bytes[2], &bytes[3]) != 4)
      return 0u;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
  };
  const unsigned first = counter();
  ::usleep(20000);
  EXPECT_GT(counter(), first);

  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_EQ(ReadFileText(dir_ + "/server.err"), "");
}

TEST_F(EndToEnd, TheTestServerAnswersASumReadOfThreeValues) {
  ServerProcess server;
  StartTestServer(server);
  // MAIN.a_int, MAIN.b_dint and MAIN.c_lreal by handle (indices 0-2), and
  // one handle past the table whose error stands in its own result.
  const ClientRun sum =
      Good({"sum-read", "0xF005:0x01000000:2", "0xF005:0x01000001:4", "0xF005:0x01000002:8", "0xF005:0x01000009:4"});
  ASSERT_EQ(sum.out.size(), 5u) << sum.Text();
  EXPECT_EQ(sum.out[0], "[0] result: 0x0 no error, 2 bytes: fdff");
  EXPECT_EQ(sum.out[1], "[1] result: 0x0 no error, 4 bytes: 78563412");
  EXPECT_EQ(sum.out[2], "[2] result: 0x0 no error, 8 bytes: 0000000000000440");  // 2.5
  EXPECT_EQ(sum.out[3], "[3] result: 0x703 invalid index offset or index, 0 bytes: ");
  // A length that the value does not fill delivers what it has.
  const ClientRun longer = Good({"sum-read", "0xF005:0x01000000:8", "0xF005:0x01000001:4"});
  EXPECT_TRUE(longer.Has("[0] result: 0x0 no error, 2 bytes: fdff")) << longer.Text();
  EXPECT_TRUE(longer.Has("[1] result: 0x0 no error, 4 bytes: 78563412")) << longer.Text();
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_EQ(ReadFileText(dir_ + "/server.err"), "");
}

TEST_F(EndToEnd, ACyclicNotificationDeliversTenSamplesOfTheCycleCounter) {
  ServerProcess server;
  StartTestServer(server);
  // Mode 3 (cyclic), every cycle, at most 1 ms between packets.
  const ClientRun run = Good({"notify", "MAIN.d_counter", "4", "3", "0", "10000", "10"});
  ASSERT_EQ(run.out.size(), 13u) << run.Text();
  EXPECT_EQ(run.out[0].rfind("notification handle ", 0), 0u) << run.Text();
  unsigned long long lastTime = 0;
  unsigned lastCount = 0;
  for (int i = 1; i <= 10; ++i) {
    unsigned n = 0, b[4] = {};
    unsigned long long time = 0;
    ASSERT_EQ(std::sscanf(run.out[size_t(i)].c_str(), "sample %u time %llu, 4 bytes: %2x%2x%2x%2x", &n, &time, &b[0],
                          &b[1], &b[2], &b[3]),
              6)
        << run.out[size_t(i)];
    EXPECT_EQ(n, unsigned(i));
    const unsigned count = b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
    EXPECT_GE(time, lastTime);
    EXPECT_GT(count, lastCount);  // sampled in successive runs of the cycle
    lastTime = time;
    lastCount = count;
  }
  EXPECT_EQ(run.out[11], "delete notification:");
  EXPECT_EQ(run.out[12], "result: 0x0 no error");
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_EQ(ReadFileText(dir_ + "/server.err"), "");
}

TEST_F(EndToEnd, TheJsonChannelDescribesReadsAndWritesSymbols) {
  ServerProcess server;
  StartTestServer(server);
  EXPECT_TRUE(Good({"json", R"({"symbol":"MAIN.f_axis"})"})
                  .Has(R"({"symbol":"MAIN.f_axis","value":{"speed":1.5,"state":3,"id":42}})"));
  EXPECT_TRUE(Good({"json", R"({"symbol":"MAIN.e_pos"})"})
                  .Has(R"({"symbol":"MAIN.e_pos","value":[100.0,200.5,300.25,400.125]})"));
  // A value stored through the channel is read back, by it and by name.
  EXPECT_TRUE(Good({"json", R"({"symbol":"MAIN.b_dint","value":7})"}).Has(R"({"symbol":"MAIN.b_dint","value":7})"));
  EXPECT_TRUE(Good({"read-name", "MAIN.b_dint"}).Has("data (4 bytes): 07000000"));
  EXPECT_TRUE(Good({"json", R"({"symbol":"MAIN.nothing"})"})
                  .Has(R"({"symbol":"MAIN.nothing","error":{"MAIN.nothing":"unknown"}})"));
  Refused({"json", R"({"symbol":)"}, "0x700 JSON text not readable");
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_EQ(ReadFileText(dir_ + "/server.err"), "");
}

// A thousand random frames (seeded): noise, lying headers and well-formed
// requests of every command with drawn groups and lengths. The front closes
// what it cannot frame; the server answers what reaches it; afterwards it
// still answers a valid request.
TEST_F(EndToEnd, TheServerStaysUpThroughAThousandRandomFrames) {
  ServerProcess server;
  StartTestServer(server);
  const ClientRun raw = Ads({"raw-random", "20261220", "1000"});
  EXPECT_EQ(raw.exitCode, 0) << raw.Text();
  EXPECT_TRUE(raw.Has("result: 0x0 no error")) << raw.Text();
  // (Random WriteControl requests may have changed the ADS state.)
  Good({"state"});
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_EQ(ReadFileText(dir_ + "/server.err"), "");
}

TEST_F(EndToEnd, TheClientsExitStatusTellsUsageConnectionAndAdsErrorsApart) {
  // A port nobody listens on: bound, then closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
  ::close(fd);
  front_ = {std::to_string(ntohs(a.sin_port)), "127.0.0.1.1.1:30000"};
  EXPECT_EQ(Ads({"state"}).exitCode, 3);

  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"read", "3", "0x3080324"},
                                             {"read", "3", "-1", "4"},
                                             {"read", "0x1G", "0", "4"},
                                             {"write", "3", "0", "abc"},
                                             {"sum-read", "3:0"},
                                             {"notify", "MAIN.a_int", "2", "3", "0", "0"},
                                             {"no-such-command"}}) {
    const ClientRun run = Ads(words);
    EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(words) << run.Text();
  }
  EXPECT_EQ(RunProgram({KYR_ADS_PATH, "state"}, dir_).exitCode, 1);  // no --port

  // A server that answers no request: the request times out.
  ServerProcess server;
  StartTestServer(server);
  front_.target = "127.0.0.1.1.1:30000";
  EXPECT_EQ(Ads({"state"}).exitCode, 0);
  std::vector<std::string> args = {KYR_ADS_PATH, "--port", front_.tcpPort, "--target", "127.0.0.1.1.1:30999",
                                   "state"};
  const ClientRun unknownPort = RunProgram(args, dir_);
  EXPECT_EQ(unknownPort.exitCode, 2) << unknownPort.Text();
  EXPECT_TRUE(unknownPort.Has("AMS error: 7 target port unknown")) << unknownPort.Text();
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
}

}  // namespace
}  // namespace adse2e
