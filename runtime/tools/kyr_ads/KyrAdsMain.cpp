// kyr_ads: a command-line ADS client over the stand-in AMS router's TCP
// front (qbhost --ads-port, kyr_ads_test_server). One command per run; it
// prints what the server answered and its result, and exits 0 on result 0,
// 1 on a usage error, 2 on an ADS error (result or AMS error) and 3 when the
// connection fails or a request is not answered within the timeout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AdsClient.h"
#include "AdsCodeNames.h"

namespace {

using namespace kyrads;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitAds = 2;
constexpr int kExitConnection = 3;

// Answers by name and JSON replies may be long; the server answers no more
// than the value or the text holds.
constexpr uint32_t kLongAnswer = 1u << 20;
// Bounds the mover read to 8192 rows of 104 bytes, 851,968 bytes in all.
constexpr uint32_t kMaxMovers = 8192;
// Limits both the table file that is sent and the table size accepted before an upload is read.
constexpr uint32_t kMaxDownloadBytes = 16u << 20;

// Goes to stdout when asked for with --help and to stderr after a mistake, so that error text does
// not mix with a command's output.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kyr_ads --port TCPPORT [--netid NETID] [--source-port N] [--target NETID[:PORT]]\n"
               "               [--target-port PORT] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
               "  Connects to 127.0.0.1:TCPPORT (the host's --ads-port) as NETID (default\n"
               "  127.0.0.2.1.1) port N (default 32905) and asks the ADS server at NETID:PORT\n"
               "  (default 127.0.0.1.1.1:30000, as the host prints it). Numbers are decimal or\n"
               "  0x hex; HEX is data as hex bytes (\"0a00\"); each request waits --timeout\n"
               "  seconds (default 5) for its answer.\n"
               "commands:\n"
               "  state                          ADS state and device state\n"
               "  info                           device name and version\n"
               "  read GROUP OFFSET LENGTH       read by index group and offset\n"
               "  write GROUP OFFSET HEX         write by index group and offset\n"
               "  readwrite GROUP OFFSET LENGTH HEX\n"
               "  read-name PATH [LENGTH]        a symbol's value by name\n"
               "  write-name PATH HEX            a symbol's value by name (handle, write, release)\n"
               "  handle PATH                    a symbol handle (release it with release)\n"
               "  release HANDLE\n"
               "  sum-read GROUP:OFFSET:LENGTH...  one sum read (0xF084) of them all\n"
               "  notify GROUP OFFSET LENGTH MODE CYCLE MAXDELAY COUNT\n"
               "  notify PATH LENGTH MODE CYCLE MAXDELAY COUNT\n"
               "                                 adds a device notification (MODE 3 cyclic,\n"
               "                                 4 on change, ...; CYCLE and MAXDELAY in 100 ns),\n"
               "                                 prints COUNT samples with their time stamps\n"
               "                                 and deletes it. Only index groups 0xF005 (a\n"
               "                                 handle, which PATH takes) and 0xF008 can be\n"
               "                                 watched: other groups, such as the processing\n"
               "                                 unit's own, answer 0x701\n"
               "  download FILE                  writes a table file to 0xF00D\n"
               "  upload                         lists the symbols of the loaded table\n"
               "  json TEXT                      a request on the JSON channel 0xF070\n"
               "  mover-position N               ActPosition of mover row N of the processing\n"
               "                                 unit (group 3, ServolinInput column)\n"
               "  raw HEX                        sends HEX as it is, prints the first frame back\n"
               "  raw-random SEED COUNT          sends COUNT random frames (seeded), then asks\n"
               "                                 for the state on a new connection\n"
               "exit status: 0 result 0, 1 usage, 2 ADS error, 3 connection error or timeout\n");
}

// The defaults hold for whatever ParseOptions finds no option for, except tcpPort: its 0 is no
// usable port, so --port has to be given.
struct Options {
  uint16_t tcpPort = 0;
  AmsAddress own{{{127, 0, 0, 2, 1, 1}}, 32905};
  AmsAddress target{{{127, 0, 0, 1, 1, 1}}, 30000};
  int timeoutMs = 5000;
  std::vector<std::string> words;  // the command and its arguments
};

int UsageError(const char* what) {
  std::fprintf(stderr, "kyr_ads: %s\n", what);
  return kExitUsage;
}

// Prints its own message on failure, so callers just return the usage exit code. The output is
// left alone then.
bool Number(const std::string& text, uint64_t max, uint64_t* out, const char* what) {
  if (ParseNumber(text, max, out)) return true;
  std::fprintf(stderr, "kyr_ads: %s '%s' is not a number from 0 to %llu (decimal or 0x hex)\n", what, text.c_str(),
               static_cast<unsigned long long>(max));
  return false;
}

bool Number32(const std::string& text, uint32_t* out, const char* what) {
  uint64_t v = 0;
  if (!Number(text, 0xFFFFFFFFu, &v, what)) return false;
  *out = uint32_t(v);
  return true;
}

bool Hex(const std::string& text, Bytes* out) {
  if (ParseHex(text, out)) return true;
  std::fprintf(stderr, "kyr_ads: '%s' is not hex bytes (two hex digits each)\n", text.c_str());
  return false;
}

// Answers 0 to go on, -1 after help, else the exit code.
int ParseOptions(int argc, char** argv, Options& o) {
  // Tracked apart from tcpPort so that a missing --port gets its own message at the end.
  bool havePort = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // The first word without leading dashes is the command, and option parsing stops there. A
    // later word such as --timeout is taken as an argument of the command.
    if (arg.rfind("--", 0) != 0) break;
    if (arg == "--help") {
      Usage(stdout);
      return -1;
    }
    // Every option other than --help takes a value, and this test stands before the name is looked
    // up, so an unknown option in last place is reported as lacking its value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kyr_ads: %s needs a value\n", arg.c_str());
      return kExitUsage;
    }
    const std::string value = argv[++i];
    uint64_t n = 0;
    if (arg == "--port") {
      if (!Number(value, 65535, &n, "--port") || n == 0) return kExitUsage;
      o.tcpPort = uint16_t(n);
      havePort = true;
    } else if (arg == "--netid") {
      if (!ParseNetId(value, &o.own.netId)) return UsageError("--netid needs a NetId a.b.c.d.e.f");
    } else if (arg == "--source-port") {
      if (!Number(value, 65535, &n, "--source-port")) return kExitUsage;
      o.own.port = uint16_t(n);
    } else if (arg == "--target") {
      // Without a colon, substr gets npos and yields the whole text, so the NetId parses the same
      // way and the port keeps its value. A later --target-port overrides a port given here, and
      // the other way round.
      const size_t colon = value.find(':');
      if (!ParseNetId(value.substr(0, colon), &o.target.netId))
        return UsageError("--target needs a NetId a.b.c.d.e.f, optionally with :PORT");
      if (colon != std::string::npos) {
        if (!Number(value.substr(colon + 1), 65535, &n, "--target port")) return kExitUsage;
        o.target.port = uint16_t(n);
      }
    } else if (arg == "--target-port") {
      if (!Number(value, 65535, &n, "--target-port")) return kExitUsage;
      o.target.port = uint16_t(n);
    } else if (arg == "--timeout") {
      if (!Number(value, 3600, &n, "--timeout") || n == 0) return kExitUsage;
      // At most 3600 seconds, so the product of 3,600,000 fits an int.
      o.timeoutMs = int(n) * 1000;
    } else {
      std::fprintf(stderr, "kyr_ads: unknown option '%s'\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    }
  }
  for (; i < argc; ++i) o.words.push_back(argv[i]);
  if (o.words.empty()) {
    Usage(stderr);
    return kExitUsage;
  }
  if (!havePort) return UsageError("--port TCPPORT is needed (the host's --ads-port)");
  return 0;
}

// One connected client and the rules for printing answers.
class Session {
 public:
  // Keeps a reference to the options, which must therefore outlive the session; main holds them
  // until Run has returned.
  explicit Session(const Options& o) : o_(o), client_(o.own, o.target) {}
  // Runs while client_ still exists, since members are destroyed after this body, so the counters
  // can be read on whichever path a command ends.
  ~Session() { ReportDrops(); }

  bool Connect() {
    std::string why;
    if (client_.Connect(o_.tcpPort, o_.timeoutMs, &why)) return true;
    std::fprintf(stderr, "kyr_ads: cannot connect to 127.0.0.1:%u: %s\n", o_.tcpPort, why.c_str());
    return false;
  }

  // The answer, or the exit code 3 with its message.
  bool Ask(uint16_t command, const Bytes& data, uint32_t answerLimit, Response* out) {
    // The timeout applies to this one request; a command that asks several times may take a
    // multiple of it. True covers answers that carry an error, which callers tell apart with Good
    // or Outcome.
    const AdsClient::Wait w = client_.Request(command, data, answerLimit, o_.timeoutMs, out);
    if (w == AdsClient::Wait::kDone) return true;
    std::fprintf(stderr, "kyr_ads: %s\n",
                 w == AdsClient::Wait::kTimeout ? "no answer within the timeout" : "the connection was closed");
    return false;
  }

  // Prints the AMS error or the result; answers the exit code.
  static int Outcome(const Response& r) {
    // The AMS error comes first because such an answer may have no data, and Result() would then
    // give 0xFFFFFFFF, which is not a code the server sent.
    if (r.amsError != 0) {
      std::printf("AMS error: %s\n", AmsErrorText(r.amsError).c_str());
      return kExitAds;
    }
    const uint32_t result = r.Result();
    std::printf("result: %s\n", AdsResultText(result).c_str());
    return result == 0 ? kExitOk : kExitAds;
  }
  static bool Good(const Response& r) { return r.amsError == 0 && r.Result() == 0; }

  AdsClient& Client() { return client_; }
  const Options& Opts() const { return o_; }

 private:
  // Silent when nothing was dropped. It writes to stderr, so the counts stay apart from the
  // answers on stdout.
  void ReportDrops() {
    const DropCounts& d = client_.Drops();
    if (d.Total() == 0) return;
    std::fprintf(stderr,
                 "kyr_ads: dropped %llu frames from the server (%llu length mismatch, %llu not outstanding, "
                 "%llu too long, %llu other)\n",
                 U(d.Total()), U(d.badLength), U(d.notOutstanding), U(d.tooLong), U(d.other));
  }
  static unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

  const Options& o_;
  AdsClient client_;
};

// Builds the 12 bytes {group, offset, length}. The write, read-write and notification requests
// start with the same three fields and extend them.
Bytes ReadRequest(uint32_t group, uint32_t offset, uint32_t length) {
  Bytes b;
  Append32(b, group);
  Append32(b, offset);
  Append32(b, length);
  return b;
}
// The length field is taken from the value itself, so the two cannot disagree: 2 bytes of value
// give 12 + 2 = 14 bytes with length 2.
Bytes WriteRequest(uint32_t group, uint32_t offset, const Bytes& value) {
  Bytes b = ReadRequest(group, offset, uint32_t(value.size()));
  AppendBytes(b, value);
  return b;
}
// A second length, that of the value sent along, follows the read length, so the value starts at
// byte 16 rather than 12.
Bytes ReadWriteRequest(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& value) {
  Bytes b = ReadRequest(group, offset, readLength);
  Append32(b, uint32_t(value.size()));
  AppendBytes(b, value);
  return b;
}
// The path goes out without a terminating zero; its length is carried by the request's write
// length.
Bytes PathBytes(const std::string& path) { return Bytes(path.begin(), path.end()); }

// Prints nothing for a failed answer, so callers may use it before Outcome without a check of
// their own.
void PrintData(const Response& r) {
  if (r.amsError != 0 || r.Result() != 0) return;
  std::printf("data (%zu bytes): %s\n", r.PayloadSize(), HexText(r.Payload(), r.PayloadSize()).c_str());
}

// --- the commands ----------------------------------------------------------------------------

int Arity(const std::vector<std::string>& w, size_t least, size_t most) {
  // The first word is the command itself, hence the - 1. Run calls this before it indexes any
  // argument, which keeps those accesses inside the vector.
  if (w.size() - 1 < least || w.size() - 1 > most) {
    std::fprintf(stderr, "kyr_ads: %s takes %zu%s arguments\n", w[0].c_str(), least,
                 most == least ? "" : most == least + 1 ? " or one more" : " or more");
    return kExitUsage;
  }
  return 0;
}

int State(Session& s) {
  Response r;
  if (!s.Ask(kCmdReadState, {}, 0, &r)) return kExitConnection;
  // The states follow the 4-byte result. Reading data[4] to data[7] needs no size check, because
  // without an AMS error the client accepts this answer only at exactly 8 bytes.
  if (Session::Good(r)) std::printf("ADS state %u, device state %u\n", Get16(&r.data[4]), Get16(&r.data[6]));
  return Session::Outcome(r);
}

int Info(Session& s) {
  Response r;
  if (!s.Ask(kCmdReadDeviceInfo, {}, 0, &r)) return kExitConnection;
  if (r.amsError == 0) {
    // The name field is 16 bytes and may fill them without a zero, so the 17th byte keeps the text
    // terminated. The answer is {result, version, name}, 4 + 4 + 16 = 24 bytes.
    char name[17] = {};
    std::memcpy(name, &r.data[8], 16);
    std::printf("device \"%s\", version 0x%08X\n", name, Get32(&r.data[4]));
  }
  return Session::Outcome(r);
}

int Read(Session& s, uint32_t group, uint32_t offset, uint32_t length) {
  Response r;
  // The length goes in twice: in the request for the server, and as the limit above which the
  // client drops the answer.
  if (!s.Ask(kCmdRead, ReadRequest(group, offset, length), length, &r)) return kExitConnection;
  PrintData(r);
  return Session::Outcome(r);
}

int Write(Session& s, uint32_t group, uint32_t offset, const Bytes& value) {
  Response r;
  if (!s.Ask(kCmdWrite, WriteRequest(group, offset, value), 0, &r)) return kExitConnection;
  return Session::Outcome(r);
}

int ReadWrite(Session& s, uint32_t group, uint32_t offset, uint32_t length, const Bytes& value) {
  Response r;
  if (!s.Ask(kCmdReadWrite, ReadWriteRequest(group, offset, length, value), length, &r)) return kExitConnection;
  PrintData(r);
  return Session::Outcome(r);
}

// The handle of a path; false with the exit code in *code.
bool HandleOf(Session& s, const std::string& path, uint32_t* handle, int* code) {
  // Asks with the path as written data and expects 4 bytes back. It prints nothing on success, so
  // the commands built on it decide what to show.
  Response r;
  if (!s.Ask(kCmdReadWrite, ReadWriteRequest(kGroupHandleByName, 0, 4, PathBytes(path)), 4, &r)) {
    *code = kExitConnection;
    return false;
  }
  if (!Session::Good(r) || r.PayloadSize() != 4) {
    std::printf("handle of %s:\n", path.c_str());
    *code = Session::Outcome(r);
    // The server reported success but sent some other size, so Outcome gave 0; the code is changed
    // to an ADS error, or the caller would return 0 without a handle.
    if (*code == kExitOk) {
      std::fprintf(stderr, "kyr_ads: the handle answer holds %zu bytes, not 4\n", r.PayloadSize());
      *code = kExitAds;
    }
    return false;
  }
  *handle = Get32(r.Payload());
  return true;
}

// Used both as a command and as the last step of others. Those pass quietOnSuccess, so a release
// that works adds no second result line, while one that fails says which handle it was.
int ReleaseHandle(Session& s, uint32_t handle, bool quietOnSuccess) {
  Bytes value(4);
  Put32(value.data(), handle);
  Response r;
  if (!s.Ask(kCmdWrite, WriteRequest(kGroupReleaseHandle, 0, value), 0, &r)) return kExitConnection;
  if (quietOnSuccess && Session::Good(r)) return kExitOk;
  if (quietOnSuccess) std::printf("release of handle 0x%08X:\n", handle);
  return Session::Outcome(r);
}

// The handle is not released here; the user gets its number and passes it to the release command.
int Handle(Session& s, const std::string& path) {
  uint32_t handle = 0;
  int code = 0;
  if (!HandleOf(s, path, &handle, &code)) return code;
  std::printf("handle 0x%08X\n", handle);
  // HandleOf printed nothing, so the result line the other commands end with is written here with
  // code 0.
  std::printf("result: %s\n", AdsResultText(0).c_str());
  return kExitOk;
}

int ReadName(Session& s, const std::string& path, uint32_t length) {
  // The value-by-name group takes the path as written data and answers with the value, so no
  // handle is needed.
  return ReadWrite(s, kGroupValueByName, 0, length, PathBytes(path));
}

int WriteName(Session& s, const std::string& path, const Bytes& value) {
  uint32_t handle = 0;
  int code = 0;
  if (!HandleOf(s, path, &handle, &code)) return code;
  Response r;
  // Here the handle stands in the offset field of the request.
  if (!s.Ask(kCmdWrite, WriteRequest(kGroupValueByHandle, handle, value), 0, &r)) return kExitConnection;
  const int written = Session::Outcome(r);
  // Runs even when the server refused the write, so the handle does not stay allocated. The
  // write's failure takes precedence over the release's in the exit code.
  const int released = ReleaseHandle(s, handle, true);
  return written != kExitOk ? written : released;
}

struct SumItem {
  uint32_t group, offset, length;
};

// GROUP:OFFSET:LENGTH each; false after the usage message.
bool ParseSumItems(const std::vector<std::string>& items, std::vector<SumItem>* list, uint64_t* total) {
  *total = 0;
  for (const std::string& text : items) {
    // When there is no first colon, b becomes npos too, and one test below covers both. For
    // 0x4020:8:4, a is 6 and b is 8, so OFFSET is the one character from position 7. A third colon
    // is refused.
    const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
    SumItem it{};
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) {
      std::fprintf(stderr, "kyr_ads: '%s' is not GROUP:OFFSET:LENGTH\n", text.c_str());
      return false;
    }
    if (!Number32(text.substr(0, a), &it.group, "GROUP") || !Number32(text.substr(a + 1, b - a - 1), &it.offset, "OFFSET") ||
        !Number32(text.substr(b + 1), &it.length, "LENGTH"))
      return false;
    *total += 8 + uint64_t(it.length);
    list->push_back(it);
  }
  // Each item counts its length plus 8 bytes for its result and delivered length, so items of 4
  // and 10 bytes need 12 + 18 = 30. The sum is 64-bit, so large lengths cannot wrap past this
  // limit, and below it the narrowing to 32 bits in SumRead is exact.
  if (*total > kLongAnswer) {
    UsageError("the sum's answer would exceed 1 MiB");
    return false;
  }
  return true;
}

int SumRead(Session& s, const std::vector<SumItem>& list, uint64_t total) {
  Bytes headers;
  // Each item is written as its own 12-byte {group, offset, length}, back to back; the number of
  // items travels in the offset field of the outer request.
  for (const SumItem& it : list) AppendBytes(headers, ReadRequest(it.group, it.offset, it.length));
  Response r;
  if (!s.Ask(kCmdReadWrite, ReadWriteRequest(kGroupSumReadDelivered, uint32_t(list.size()), uint32_t(total), headers),
             uint32_t(total), &r))
    return kExitConnection;
  if (Session::Good(r)) {
    // n pairs {result, delivered length}, then the delivered bytes packed.
    const uint8_t* p = r.Payload();
    const size_t size = r.PayloadSize();
    if (size < 8 * list.size()) {
      std::fprintf(stderr, "kyr_ads: the sum's answer holds %zu bytes, less than its %zu results\n", size,
                   8 * list.size());
      return kExitAds;
    }
    // Data starts behind all the pairs. For two items of 4 and 10 bytes of which 4 and 0 are
    // delivered, the first is read at 16 and the second at 20 with nothing to print.
    size_t at = 8 * list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      const uint32_t result = Get32(p + 8 * i), delivered = Get32(p + 8 * i + 4);
      // The position stays within size because each delivered length is checked before it is
      // added, so size - at cannot wrap. A wrong length ends the listing, as the start of the
      // items after it would be unknown.
      if (delivered > list[i].length || delivered > size - at) {
        std::fprintf(stderr, "kyr_ads: sub-answer %zu claims %u bytes, more than asked or sent\n", i, delivered);
        return kExitAds;
      }
      std::printf("[%zu] result: %s, %u bytes: %s\n", i, AdsResultText(result).c_str(), delivered,
                  HexText(p + at, delivered).c_str());
      at += delivered;
    }
  }
  return Session::Outcome(r);
}

// When byPath is set, path is used and group and offset stay 0 until Notify replaces them with the
// handle group and the handle.
struct NotifyRequest {
  bool byPath = false;
  std::string path;
  uint32_t group = 0, offset = 0, length = 0, mode = 0, cycle = 0, maxDelay = 0, count = 0;
};

// (GROUP OFFSET | PATH) LENGTH MODE CYCLE MAXDELAY COUNT; false after the usage message.
bool ParseNotify(const std::vector<std::string>& a, NotifyRequest* n) {
  // The count alone tells the two forms apart: six arguments mean a path, seven a group and an
  // offset. Arity must have limited it to these two, since the indexes below reach a[k + 4], which
  // is a[5] or a[6].
  n->byPath = a.size() == 6;
  const size_t k = n->byPath ? 1 : 2;
  if (n->byPath)
    n->path = a[0];
  else if (!Number32(a[0], &n->group, "GROUP") || !Number32(a[1], &n->offset, "OFFSET"))
    return false;
  return Number32(a[k], &n->length, "LENGTH") && Number32(a[k + 1], &n->mode, "MODE") &&
         Number32(a[k + 2], &n->cycle, "CYCLE") && Number32(a[k + 3], &n->maxDelay, "MAXDELAY") &&
         Number32(a[k + 4], &n->count, "COUNT");
}

int Notify(Session& s, const NotifyRequest& n) {
  const bool byPath = n.byPath;
  uint32_t group = n.group, offset = n.offset;
  const uint32_t length = n.length, mode = n.mode, cycle = n.cycle, maxDelay = n.maxDelay, count = n.count;
  int code = 0;
  uint32_t handle = 0;
  if (byPath) {
    if (!HandleOf(s, n.path, &handle, &code)) return code;
    group = kGroupValueByHandle;
    offset = handle;
  }
  // The request is 40 bytes: group, offset, length, mode, maximum delay, cycle and 16 zero bytes.
  // The delay goes before the cycle here, while the command line gives the cycle first.
  Bytes add = ReadRequest(group, offset, length);
  Append32(add, mode);
  Append32(add, maxDelay);
  Append32(add, cycle);
  add.resize(add.size() + 16, 0);
  Response r;
  // Holds if the request itself gets no answer; the branches below replace it otherwise.
  code = kExitConnection;
  if (s.Ask(kCmdAddNotification, add, 0, &r)) {
    if (!Session::Good(r)) {
      std::printf("add notification:\n");
      code = Session::Outcome(r);
    } else {
      const uint32_t notification = Get32(&r.data[4]);
      std::printf("notification handle %u\n", notification);
      code = kExitOk;
      // No increment in the header, because samples of another handle are skipped without
      // counting. A count of 0 goes straight to the deletion. The timeout applies to each wait,
      // not to the whole series.
      for (uint32_t got = 0; got < count;) {
        NotificationSample sample;
        const AdsClient::Wait w = s.Client().NextSample(s.Opts().timeoutMs, &sample);
        if (w != AdsClient::Wait::kDone) {
          std::fprintf(stderr, "kyr_ads: %s after %u of %u samples\n",
                       w == AdsClient::Wait::kTimeout ? "no sample within the timeout" : "the connection was closed",
                       got, count);
          code = kExitConnection;
          break;
        }
        if (sample.handle != notification) continue;
        ++got;
        std::printf("sample %u time %llu, %zu bytes: %s\n", got, static_cast<unsigned long long>(sample.time),
                    sample.bytes.size(), HexText(sample.bytes.data(), sample.bytes.size()).c_str());
      }
      // Also reached after a sample timeout, when the connection is still up and the notification
      // would otherwise go on. After a closed connection there is nothing to send on.
      if (s.Client().Connected()) {
        Bytes del(4);
        Put32(del.data(), notification);
        Response d;
        if (!s.Ask(kCmdDeleteNotification, del, 0, &d)) {
          code = kExitConnection;
        } else {
          std::printf("delete notification:\n");
          const int deleted = Session::Outcome(d);
          // An earlier failure is kept, so a successful deletion does not hide a missing sample.
          if (code == kExitOk) code = deleted;
        }
      }
    }
  }
  // The path's handle is released after the notification that watches it, and also when adding
  // that notification was refused.
  if (byPath && s.Client().Connected()) {
    const int released = ReleaseHandle(s, handle, true);
    if (code == kExitOk) code = released;
  }
  return code;
}

bool ReadWholeFile(const std::string& path, Bytes* out) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test then
  // refuses such files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxDownloadBytes) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  out->clear();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again here because the file may grow after fstat. One exit serves three
    // cases: n is 0 at the end of the file and gives true, while a read error or too many bytes
    // gives false.
    if (n <= 0 || out->size() + size_t(n) > kMaxDownloadBytes) {
      ::close(fd);
      return n == 0;
    }
    out->insert(out->end(), buffer, buffer + n);
  }
}

int Download(Session& s, const std::string& path) {
  Bytes table;
  // The file is read after the connection is made, and an unreadable one ends as a usage error
  // without a request being sent.
  if (!ReadWholeFile(path, &table)) {
    std::fprintf(stderr, "kyr_ads: cannot read '%s' (a regular file of at most 16 MiB)\n", path.c_str());
    return kExitUsage;
  }
  return Write(s, kGroupSymbolDownload, 0, table);
}

// The symbol entries of an upload, each checked against its own length.
void PrintSymbols(const uint8_t* p, size_t size, uint32_t count) {
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // An entry has 30 fixed bytes before its texts. Since at grows by lengths already checked
    // against the rest, size - at cannot wrap.
    if (size - at < 30) break;
    const uint32_t length = Get32(p + at);
    if (length < 30 || length > size - at) break;
    const uint8_t* e = p + at;
    const size_t nameLength = Get16(e + 24), typeLength = Get16(e + 26);
    // Both texts are followed by one more byte, so a 5-character name with a 4-character type
    // needs at least 30 + 5 + 1 + 4 + 1 = 41 bytes. An entry may be longer; the step to the next
    // one uses its stated length.
    if (30 + nameLength + 1 + typeLength + 1 > length) break;
    const std::string name(reinterpret_cast<const char*>(e + 30), nameLength);
    const std::string type(reinterpret_cast<const char*>(e + 31 + nameLength), typeLength);
    std::printf("symbol %s (%s): group 0x%X offset 0x%X size %u\n", name.c_str(), type.c_str(), Get32(e + 4),
                Get32(e + 8), Get32(e + 12));
    at += length;
  }
  // Shows what was left when a malformed entry ended the loop, or when the data hold more than
  // count entries.
  if (at != size) std::printf("(%zu bytes not listed)\n", size - at);
}

// Two reads: the first gets the symbol count and the byte size, the second asks for that many
// bytes. The listing goes by the size that really arrived, so a shorter second answer is not read
// past its end.
int Upload(Session& s) {
  Response info;
  if (!s.Ask(kCmdRead, ReadRequest(kGroupUploadInfo, 0, 8), 8, &info)) return kExitConnection;
  if (!Session::Good(info) || info.PayloadSize() != 8) {
    std::printf("upload information:\n");
    return Session::Outcome(info);
  }
  const uint32_t count = Get32(info.Payload()), bytes = Get32(info.Payload() + 4);
  std::printf("%u symbols, %u bytes\n", count, bytes);
  // Checked before the second read, because the number comes from the server and would become both
  // the requested length and the accepted limit.
  if (bytes > kMaxDownloadBytes) {
    std::fprintf(stderr, "kyr_ads: the table is larger than 16 MiB\n");
    return kExitAds;
  }
  Response r;
  if (!s.Ask(kCmdRead, ReadRequest(kGroupSymbolUpload, 0, bytes), bytes, &r)) return kExitConnection;
  if (Session::Good(r)) PrintSymbols(r.Payload(), r.PayloadSize(), count);
  return Session::Outcome(r);
}

int Json(Session& s, const std::string& text) {
  Bytes request(text.begin(), text.end());
  // The request text is sent with a terminating zero, unlike the symbol paths.
  request.push_back(0);
  Response r;
  if (!s.Ask(kCmdReadWrite, ReadWriteRequest(kGroupJson, 0, kLongAnswer, request), kLongAnswer, &r))
    return kExitConnection;
  if (Session::Good(r)) {
    // Trailing zero bytes are cut off before printing. The limit on the answer keeps n at 1 MiB or
    // less, so it fits the int that the precision takes.
    size_t n = r.PayloadSize();
    while (n > 0 && r.Payload()[n - 1] == 0) --n;
    std::printf("%.*s\n", int(n), reinterpret_cast<const char*>(r.Payload()));
  }
  return Session::Outcome(r);
}

int MoverPosition(Session& s, uint32_t row) {
  // Asks for the column at its largest size and learns from the answer how many rows there are, so
  // no separate query for the mover count is needed.
  const uint32_t length = kMaxMovers * kServolinInputBytes;
  Response r;
  if (!s.Ask(kCmdRead, ReadRequest(kGroupMoverImages, kOffsetServolinInputs, length), length, &r)) return kExitConnection;
  if (Session::Good(r)) {
    const size_t rows = r.PayloadSize() / kServolinInputBytes;
    // An answer of 1040 bytes holds 10 rows, so row 9 is the last one accepted. A size that is no
    // multiple of 104 is refused too, since the row borders would be uncertain.
    if (r.PayloadSize() % kServolinInputBytes != 0 || row >= rows) {
      std::printf("no mover row %u: the unit answers %zu rows (%zu bytes)\n", row, rows, r.PayloadSize());
      std::printf("result: %s\n", AdsResultText(0).c_str());
      return kExitAds;
    }
    double position;
    // Row 3 starts at byte 3 * 104 = 312. The bytes are put together as a little-endian integer
    // and copied into the double, which avoids an unaligned access; 17 digits are enough to give
    // back the same double.
    const uint64_t bits = Get64(r.Payload() + size_t(row) * kServolinInputBytes);
    std::memcpy(&position, &bits, 8);
    std::printf("mover %u ActPosition %.17g\n", row, position);
  }
  return Session::Outcome(r);
}

int Raw(Session& s, const Bytes& bytes) {
  // Goes around Send, so no request is recorded, and the reply is taken with NextRawFrame, which
  // does not look for one either. The frame is shown whatever it contains.
  if (!s.Client().SendRaw(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "kyr_ads: the connection was closed\n");
    return kExitConnection;
  }
  Bytes frame;
  const AdsClient::Wait w = s.Client().NextRawFrame(s.Opts().timeoutMs, &frame);
  if (w != AdsClient::Wait::kDone) {
    std::fprintf(stderr, "kyr_ads: %s\n", w == AdsClient::Wait::kTimeout ? "no frame within the timeout"
                                                                          : "the connection was closed");
    return kExitConnection;
  }
  std::printf("frame (%zu bytes): %s\n", frame.size(), HexText(frame.data(), frame.size()).c_str());
  return kExitOk;
}

// A random frame: mostly well-formed frames to the server whose command,
// flags and data are drawn (index groups the server knows, lengths small
// and a few of the largest), some with a header whose data length lies,
// some plain noise. Lengths that would ask the server for huge blocks are
// kept to reads, whose answers are bounded by the data served.
Bytes RandomFrame(std::mt19937_64& rng, const AmsAddress& own, const AmsAddress& target, bool* breaksStream) {
  static const uint32_t kGroups[] = {0xF003, 0xF004, 0xF005, 0xF006, 0xF007, 0xF008, 0xF009, 0xF00B,
                                     0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF011, 0xF012, 0xF018, 0xF01C,
                                     0xF01E, 0xF070, 0xF080, 0xF081, 0xF082, 0xF083, 0xF084, 0xF085,
                                     0xF086, 0xF088, 0xF090, 0xF091, 0xF0A0, 0x4020, 0x4021, 1,
                                     2,      3,      5,      0};
  static const uint32_t kSmall[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 24, 40, 64, 100, 1000};
  const auto pick = [&rng](auto& table) { return table[rng() % (sizeof table / sizeof table[0])]; };
  // Of ten kinds, 0 is noise and 1 gets a false data length; the other eight keep matching lengths
  // in prefix and header. All choices come from the one generator, so adding or moving a draw
  // changes the frames that follow for the same seed.
  const uint32_t kind = uint32_t(rng() % 10);
  *breaksStream = false;
  if (kind == 0) {  // noise
    Bytes b(1 + rng() % 64);
    for (uint8_t& x : b) x = uint8_t(rng());
    *breaksStream = true;
    return b;
  }
  // Twelve entries: ids 0 and 10 lie just outside the commands this client names, and the last is
  // any 16-bit value. The 12 in the next line must follow the size of this table.
  const uint16_t commands[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, uint16_t(rng())};
  const uint16_t command = commands[rng() % 12];
  const uint16_t flags = rng() % 8 == 0 ? uint16_t(rng()) : kStateAdsCommand;
  Bytes data;
  const uint32_t group = rng() % 6 == 0 ? uint32_t(rng()) : pick(kGroups);
  Append32(data, group);
  Append32(data, rng() % 3 == 0 ? uint32_t(rng()) : pick(kSmall));
  // The largest length is drawn in a quarter of the reads (command 2); otherwise it comes from the
  // small table.
  const uint32_t length = command == 2 && rng() % 4 == 0 ? 0xFFFFFFFFu : pick(kSmall);
  Append32(data, length);
  // A read-write carries a second length. Half the time it repeats the first, and the bytes added
  // below need not match either of them.
  if (command == 9) Append32(data, rng() % 2 ? length : pick(kSmall));
  const size_t tail = rng() % 3 == 0 ? 0 : size_t(pick(kSmall));
  for (size_t i = 0; i < tail; ++i) data.push_back(uint8_t(rng() % 4 == 0 ? 0 : rng()));
  // A third of the requests are cut to a size from 0 to the full one, so a request may end inside
  // one of its own fields while the frame around it stays consistent.
  if (rng() % 3 == 0) data.resize(rng() % (data.size() + 1));  // cut anywhere
  Bytes frame = BuildFrame(target, own, command, flags, rng() % 16 == 0 ? uint32_t(rng()) : 0, uint32_t(rng()),
                           data.data(), uint32_t(data.size()));
  if (kind == 1) {  // the header's data length lies
    // The header claims 1 to 100 bytes more than the frame carries, while the prefix keeps the
    // true length.
    Put32(frame.data() + kFramePrefixBytes + kHdrDataLength, uint32_t(data.size()) + 1 + uint32_t(rng() % 100));
    *breaksStream = true;
  }
  return frame;
}

int RawRandom(const Options& o, uint64_t seed, uint32_t count) {
  std::mt19937_64 rng(seed);
  uint64_t connections = 0, answers = 0;
  {
    // The inner block destroys this client, and with it its connection, before the closing state
    // request opens a new one.
    AdsClient client(o.own, o.target);
    for (uint32_t i = 0; i < count; ++i) {
      // Also makes the first connection. Later ones follow when a send or a read has closed the
      // client or the loop below has done so.
      if (!client.Connected()) {
        std::string why;
        if (!client.Connect(o.tcpPort, o.timeoutMs, &why)) {
          std::fprintf(stderr, "kyr_ads: cannot connect to 127.0.0.1:%u after %u frames: %s\n", o.tcpPort, i,
                       why.c_str());
          return kExitConnection;
        }
        ++connections;
      }
      bool breaks = false;
      const Bytes frame = RandomFrame(rng, o.own, o.target, &breaks);
      // The return value is not needed: a failed send closes the client, and the next round
      // connects again.
      client.SendRaw(frame.data(), frame.size());
      // Take what came back so far; a frame the front refuses closes the
      // connection (waited for, so the next frame starts on a new one).
      Bytes back;
      for (;;) {
        const AdsClient::Wait w = client.NextRawFrame(breaks ? 200 : 0, &back);
        if (w == AdsClient::Wait::kDone) {
          ++answers;
          continue;
        }
        // The front neither answered nor hung up within 200 ms, perhaps because the noise was
        // shorter than the frame it announced. Closing here keeps the next frame from being taken
        // as the rest of this one.
        if (w == AdsClient::Wait::kTimeout && breaks) client.Close();
        break;
      }
    }
  }
  std::printf("sent %u random frames on %llu connections, %llu frames came back\n", count,
              static_cast<unsigned long long>(connections), static_cast<unsigned long long>(answers));
  // The exit code is that of this state request, so it tells whether the server still answers
  // after the random frames, whatever it replied to them. With COUNT 0 this is all that happens.
  Session s(o);
  if (!s.Connect()) return kExitConnection;
  return State(s);
}

int Run(const Options& o) {
  const std::vector<std::string>& w = o.words;
  const std::string& c = w[0];
  // Shared by the commands: a, b and n hold whichever numbers the chosen one takes, parsed in the
  // first chain of tests and passed on in the second. A mistake in the arguments thus ends the run
  // before anything is sent.
  uint32_t a = 0, b = 0, n = 0;
  Bytes data;
  int code = 0;
  std::vector<SumItem> sumItems;
  uint64_t sumTotal = 0;
  NotifyRequest notify;
  // Check the arguments before connecting.
  if (c == "state" || c == "info" || c == "upload") {
    // The assignment inside the test is meant: Arity gives 0 to go on or the usage exit code,
    // which is returned as it is.
    if ((code = Arity(w, 0, 0))) return code;
  } else if (c == "read") {
    if ((code = Arity(w, 3, 3))) return code;
    if (!Number32(w[1], &a, "GROUP") || !Number32(w[2], &b, "OFFSET") || !Number32(w[3], &n, "LENGTH"))
      return kExitUsage;
  } else if (c == "write") {
    if ((code = Arity(w, 3, 3))) return code;
    if (!Number32(w[1], &a, "GROUP") || !Number32(w[2], &b, "OFFSET") || !Hex(w[3], &data)) return kExitUsage;
  } else if (c == "readwrite") {
    if ((code = Arity(w, 4, 4))) return code;
    if (!Number32(w[1], &a, "GROUP") || !Number32(w[2], &b, "OFFSET") || !Number32(w[3], &n, "LENGTH") ||
        !Hex(w[4], &data))
      return kExitUsage;
  } else if (c == "read-name") {
    if ((code = Arity(w, 1, 2))) return code;
    // Without a LENGTH argument up to 1 MiB is asked for, and the server's answer shows the real
    // size.
    n = kLongAnswer;
    if (w.size() == 3 && !Number32(w[2], &n, "LENGTH")) return kExitUsage;
  } else if (c == "write-name") {
    if ((code = Arity(w, 2, 2))) return code;
    if (!Hex(w[2], &data)) return kExitUsage;
  } else if (c == "handle" || c == "download" || c == "json") {
    if ((code = Arity(w, 1, 1))) return code;
  } else if (c == "release") {
    if ((code = Arity(w, 1, 1))) return code;
    if (!Number32(w[1], &a, "HANDLE")) return kExitUsage;
  } else if (c == "sum-read") {
    if ((code = Arity(w, 1, 500))) return code;
    // Skips the command word, so the parser sees the items alone; notify does the same below.
    if (!ParseSumItems(std::vector<std::string>(w.begin() + 1, w.end()), &sumItems, &sumTotal)) return kExitUsage;
  } else if (c == "notify") {
    if ((code = Arity(w, 6, 7))) return code;
    if (!ParseNotify(std::vector<std::string>(w.begin() + 1, w.end()), &notify)) return kExitUsage;
  } else if (c == "mover-position") {
    if ((code = Arity(w, 1, 1))) return code;
    if (!Number32(w[1], &a, "N")) return kExitUsage;
  } else if (c == "raw") {
    if ((code = Arity(w, 1, 1))) return code;
    if (!Hex(w[1], &data)) return kExitUsage;
  } else if (c == "raw-random") {
    if ((code = Arity(w, 2, 2))) return code;
    uint64_t seed = 0;
    if (!Number(w[1], UINT64_MAX, &seed, "SEED") || !Number32(w[2], &n, "COUNT")) return kExitUsage;
    // Leaves before the shared session is made, because this command opens and closes connections
    // of its own.
    return RawRandom(o, seed, n);
  } else {
    std::fprintf(stderr, "kyr_ads: unknown command '%s'\n", c.c_str());
    Usage(stderr);
    return kExitUsage;
  }
  Session s(o);
  if (!s.Connect()) return kExitConnection;
  // Must name each command accepted above other than raw-random. One that is missing here would
  // fall through to Raw at the end and send whatever data holds.
  if (c == "state") return State(s);
  if (c == "info") return Info(s);
  if (c == "read") return Read(s, a, b, n);
  if (c == "write") return Write(s, a, b, data);
  if (c == "readwrite") return ReadWrite(s, a, b, n, data);
  if (c == "read-name") return ReadName(s, w[1], n);
  if (c == "write-name") return WriteName(s, w[1], data);
  if (c == "handle") return Handle(s, w[1]);
  if (c == "release") return ReleaseHandle(s, a, false);
  if (c == "sum-read") return SumRead(s, sumItems, sumTotal);
  if (c == "notify") return Notify(s, notify);
  if (c == "download") return Download(s, w[1]);
  if (c == "upload") return Upload(s);
  if (c == "json") return Json(s, w[1]);
  if (c == "mover-position") return MoverPosition(s, a);
  return Raw(s, data);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the first output. Line buffering shows each line, such as a notification
  // sample, as soon as it is complete even when stdout is a pipe or a file, and keeps it in step
  // with the messages on stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  // The -1 that follows --help becomes exit status 0; other nonzero codes are returned unchanged.
  if (const int code = ParseOptions(argc, argv, options); code != 0) return code < 0 ? 0 : code;
  return Run(options);
}
