// The ADS load test: the test server of kyr_ads_test_server (run in this
// process, on one real-time task behind the router's TCP front) and
// several client connections on loopback, each keeping requests in flight:
// 4-byte reads by handle, 0xF084 sums of 50 reads by handle and reads by
// name, mixed 8:1:1, until each connection has sent its requests or the time
// is up; meanwhile the first connection watches the task's cycle counter
// by a cyclic notification (every cycle, sent every 100 ms), so that the
// notification run has work under the load. Every answer is checked (its invoke id, command and sizes by the
// client; here its result and value); a queue-full answer (AMS error 4) is
// counted apart. It reports requests per second, the latency quantiles, the
// server's cycle step (request drain and notification run) and the
// notification runs it deferred, and fails only on a wrong or missing
// answer, never on a time.
//   ads_load [--connections N] [--in-flight N] [--requests N] [--seconds S] [--sums | --no-sums]
//            [--no-notify]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../../tests/ads/e2e/AdsTestServerHost.h"
#include "../../tests/ads/e2e/E2eTable.h"
#include "kyr_ads/AdsClient.h"

namespace {

using namespace kyrads;
using Clock = std::chrono::steady_clock;

// The length of one sum request. Each inner read takes 12 bytes in the request (group, handle,
// size) and 12 in the answer (result, length, 4-byte value), so both sides carry 600 bytes.
constexpr uint32_t kSumReads = 50;
constexpr int kAnswerTimeoutMs = 10000;
const char kByName[] = "MAIN.b_dint";

// The values index sent[3] here and in main, so a new kind needs larger arrays and a wider loop
// there.
enum Kind : uint8_t { kByHandle, kSum, kName };

struct Settings {
  uint32_t connections = 8;
  uint32_t inFlight = 32;
  uint32_t requests = 20000;
  uint32_t seconds = 20;
  bool sums = true;
  bool notify = true;  // connection 0 watches the cycle counter meanwhile
};

// Filled by one connection's thread alone and read by main after the join, so it needs no lock.
struct ConnectionResult {
  std::string failure;  // empty: every answer was right
  // Requests sent, by Kind; a request counts whether or not its answer came.
  uint64_t sent[3] = {};
  uint64_t queueFull = 0;
  uint64_t drops = 0;
  uint64_t samples = 0;
  std::vector<uint32_t> latencyNs;
};

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) Append32(b, w);
  return b;
}

// Copies the four bytes first because the value can lie at an unaligned place in the answer.
bool IsValue(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v == adse2e::kDintValue;
}

void RunConnection(uint32_t index, uint16_t tcpPort, const AmsAddress& server, const Settings& settings,
                   const Clock::time_point& end, std::atomic<uint32_t>& ready, ConnectionResult& out) {
  // Each connection its own NetId: the front sends answers back by NetId.
  AmsAddress own{{{127, 0, 0, 2, 1, uint8_t(1 + index)}}, 32905};
  AdsClient client(own, server);
  // For the steps before the start barrier only. It counts the connection as ready even though it
  // failed, since the others would otherwise spin at the barrier for ever. Past the barrier a
  // failure is written straight to out.failure, so that no connection is counted twice.
  const auto fail = [&](const std::string& why) {
    out.failure = "connection " + std::to_string(index) + ": " + why;
    ready.fetch_add(1);
  };
  std::string why;
  if (!client.Connect(tcpPort, 5000, &why)) return fail("cannot connect: " + why);
  Response r;
  const Bytes path(kByName, kByName + sizeof kByName - 1);
  // Read-write header: group, offset, bytes to read, bytes to write, then the name itself. The
  // name goes without its terminating zero, so "MAIN.b_dint" counts as 11 bytes.
  Bytes handleRequest = Words({kGroupHandleByName, 0, 4, uint32_t(path.size())});
  AppendBytes(handleRequest, path);
  if (client.Request(kCmdReadWrite, handleRequest, 4, kAnswerTimeoutMs, &r) != AdsClient::Wait::kDone ||
      r.amsError != 0 || r.Result() != 0 || r.PayloadSize() != 4)
    return fail("no handle for " + std::string(kByName));
  const uint32_t handle = Get32(r.Payload());

  // The watch of the cycle counter: mode 3 (cyclic), every cycle, at most
  // 100 ms (in 100 ns) between packets.
  uint32_t notification = 0;
  const bool watching = index == 0 && settings.notify;
  if (watching) {
    const char counter[] = "MAIN.d_counter";
    Bytes request = Words({kGroupHandleByName, 0, 4, uint32_t(sizeof counter - 1)});
    AppendBytes(request, reinterpret_cast<const uint8_t*>(counter), sizeof counter - 1);
    if (client.Request(kCmdReadWrite, request, 4, kAnswerTimeoutMs, &r) != AdsClient::Wait::kDone ||
        r.amsError != 0 || r.Result() != 0 || r.PayloadSize() != 4)
      return fail("no handle for MAIN.d_counter");
    // Group, handle, length, mode, longest delay, cycle time, then 16 reserved bytes. The delay is
    // 1000000 x 100 ns = 100 ms, and a cycle time of 0 asks for every cycle.
    const Bytes add = Words({kGroupValueByHandle, Get32(r.Payload()), 4, 3, 1000000, 0, 0, 0, 0, 0});
    if (client.Request(kCmdAddNotification, add, 0, kAnswerTimeoutMs, &r) != AdsClient::Wait::kDone ||
        r.amsError != 0 || r.Result() != 0)
      return fail("the notification was not added");
    // The notification handle follows the 4-byte result in the answer; the delete after the load
    // needs it.
    notification = Get32(&r.data[4]);
  }

  const Bytes byHandle = Words({kGroupValueByHandle, handle, 4});
  // For a sum the offset field holds the number of inner reads; the next two words are the bytes
  // to read and to write, 600 each. The 50 inner reads are appended below and all ask for the same
  // handle.
  Bytes sum = Words({kGroupSumReadDelivered, kSumReads, kSumReads * 12, kSumReads * 12});
  for (uint32_t i = 0; i < kSumReads; ++i) AppendBytes(sum, Words({kGroupValueByHandle, handle, 4}));
  Bytes byName = Words({kGroupValueByName, 0, 4, uint32_t(path.size())});
  AppendBytes(byName, path);
  const uint32_t sumAnswer = kSumReads * 12;
  // 8:1:1 (8:0:1 without sums), spread out.
  std::vector<Kind> mix = {kByHandle, kByHandle, kByHandle, kByHandle, kSum, kByHandle,
                           kByHandle, kByHandle, kByHandle, kName};
  // Index 4 is the kSum entry, so this has to follow any reordering of the list. Nine entries
  // stay: eight by handle, one by name.
  if (!settings.sums) mix.erase(mix.begin() + 4);

  struct InFlight {
    Clock::time_point sentAt;
    Kind kind;
  };
  // Requests still waiting for an answer, by invoke id. Its size is the current window, and an
  // entry goes as soon as its answer arrives, so a second answer with the same id is reported as
  // not sent.
  std::unordered_map<uint32_t, InFlight> inFlight;
  inFlight.reserve(settings.inFlight * 2);
  out.latencyNs.reserve(settings.requests);
  uint64_t sent = 0;
  // Start barrier: no connection sends load before all have connected and fetched their handles,
  // or failed trying.
  ready.fetch_add(1);
  while (ready.load() < settings.connections) std::this_thread::yield();

  // Picks the kind by the running count, which moves on only after a successful send. With ten
  // entries, requests 4, 14, 24 and so on are sums and 9, 19, 29 go by name, so 20000 requests
  // make 16000, 2000 and 2000.
  const auto sendNext = [&]() -> bool {
    const Kind kind = mix[sent % mix.size()];
    uint32_t id = 0;
    const bool ok = kind == kByHandle ? client.Send(kCmdRead, byHandle, 4, &id)
                    : kind == kSum    ? client.Send(kCmdReadWrite, sum, sumAnswer, &id)
                                      : client.Send(kCmdReadWrite, byName, 4, &id);
    if (!ok) return false;
    // The clock is read after Send returns, so the latency leaves out the send call itself. The
    // entry is in place before this thread takes the next answer.
    inFlight[id] = InFlight{Clock::now(), kind};
    ++out.sent[kind];
    ++sent;
    return true;
  };
  // Stops new requests only; those already in flight are still awaited and checked.
  const auto more = [&] { return sent < settings.requests && Clock::now() < end; };
  // Fills the window first. After that each answer lets one new request go, which holds the window
  // at its size until more() turns false and it drains.
  while (inFlight.size() < settings.inFlight && more())
    if (!sendNext()) return (void)(out.failure = "connection " + std::to_string(index) + ": closed while sending");
  while (!inFlight.empty()) {
    const AdsClient::Wait w = client.NextResponse(kAnswerTimeoutMs, &r);
    if (w != AdsClient::Wait::kDone) {
      out.failure = "connection " + std::to_string(index) + ": " + std::to_string(inFlight.size()) + " answers " +
                    (w == AdsClient::Wait::kTimeout ? "missing" : "lost with the connection");
      break;
    }
    const auto it = inFlight.find(r.invokeId);
    if (it == inFlight.end()) {
      out.failure = "connection " + std::to_string(index) + ": an answer to a request it did not send";
      break;
    }
    const Kind kind = it->second.kind;
    // Taken before the answer is checked, so queue-full answers count in the latencies too. The
    // 32-bit value is capped at about 4.29 s, while an answer may take up to 10 s.
    out.latencyNs.push_back(uint32_t(
        std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - it->second.sentAt).count(),
                          UINT32_MAX)));
    inFlight.erase(it);
    bool right = false;
    // Queue full is a permitted answer under load. The request stays in the sent count and is not
    // repeated.
    if (r.amsError == 4) {
      ++out.queueFull;
      right = true;
    } else if (r.amsError == 0 && r.Result() == 0) {
      if (kind != kSum) {
        right = r.PayloadSize() == 4 && IsValue(r.Payload());
      } else if (r.PayloadSize() == 12 * kSumReads) {
        // The answer holds 50 pairs of result and length first, then the 50 values. Read 1 thus
        // has its pair at byte 8 and its value at 400 + 4 = 404; the last value ends at 600.
        right = true;
        for (uint32_t i = 0; i < kSumReads && right; ++i)
          right = Get32(r.Payload() + 8 * i) == 0 && Get32(r.Payload() + 8 * i + 4) == 4 &&
                  IsValue(r.Payload() + 8 * kSumReads + 4 * i);
      }
    }
    if (!right) {
      char text[160];
      std::snprintf(text, sizeof text, "connection %u: wrong answer to a %s: AMS error %u, result 0x%X, %zu bytes",
                    index, kind == kByHandle ? "read by handle" : kind == kSum ? "sum" : "read by name", r.amsError,
                    r.Result(), r.PayloadSize());
      out.failure = text;
      break;
    }
    if (more() && !sendNext()) {
      out.failure = "connection " + std::to_string(index) + ": closed while sending";
      break;
    }
    // Emptied after every answer, so that samples do not pile up in the client during a long run.
    out.samples += client.DiscardSamples();
  }
  // Without a failure the loop above ended with nothing in flight, so no load answer is
  // outstanding when the delete is sent.
  if (watching && out.failure.empty()) {
    const Bytes del = Words({notification});
    if (client.Request(kCmdDeleteNotification, del, 0, kAnswerTimeoutMs, &r) != AdsClient::Wait::kDone ||
        r.amsError != 0 || r.Result() != 0)
      out.failure = "connection 0: the notification was not deleted";
    out.samples += client.DiscardSamples();
  }
  // Dropped frames fail the connection even if every answer was right, but an earlier failure
  // keeps its text.
  out.drops = client.Drops().Total();
  if (out.failure.empty() && out.drops != 0)
    out.failure = "connection " + std::to_string(index) + ": " + std::to_string(out.drops) + " frames dropped";
}

// Takes a whole decimal number from 1 to 10000000 and leaves *out alone otherwise; "12x", "0" and
// a missing value are refused. The minus sign is tested because strtoul would negate such a number
// rather than reject it.
bool Count(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end || text[0] == '-' || v == 0 || v > 10000000) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering, so that each line appears at once even when the output goes to a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint32_t* into = arg == "--connections" ? &settings.connections
                     : arg == "--in-flight" ? &settings.inFlight
                     : arg == "--requests"  ? &settings.requests
                     : arg == "--seconds"   ? &settings.seconds
                                            : nullptr;
    if (arg == "--no-sums" || arg == "--sums") {
      settings.sums = arg == "--sums";
    } else if (arg == "--no-notify") {
      settings.notify = false;
    } else if (into && Count(value, into)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: ads_load [--connections N] [--in-flight N] [--requests N] [--seconds S] [--sums | --no-sums] [--no-notify]\n");
      return 2;
    }
  }
  // The connection's index plus one is the last byte of its NetId. At 200 the ids run from 1 to
  // 200; beyond 255 the byte would wrap and two connections would share a NetId.
  if (settings.connections > 200) settings.connections = 200;

  adse2e::AdsTestServerHost host;
  std::string why;
  if (!host.Start(0, &why)) {
    std::fprintf(stderr, "ads_load: the test server did not start: %s\n", why.c_str());
    return 1;
  }
  AmsAddress server;
  ParseNetId(host.NetIdText(), &server.netId);
  server.port = host.ServerPort();

  // Sized before the threads start and not resized afterwards, because each thread holds a
  // reference to its own element.
  std::vector<ConnectionResult> results(settings.connections);
  std::vector<std::thread> threads;
  std::atomic<uint32_t> ready{0};
  host.ResetStepFigures();
  // The clock starts before the threads do, so connecting counts towards both the time limit and
  // the rates below.
  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::seconds(settings.seconds);
  for (uint32_t i = 0; i < settings.connections; ++i)
    threads.emplace_back(RunConnection, i, host.TcpPort(), std::cref(server), std::cref(settings), std::cref(end),
                         std::ref(ready), std::ref(results[i]));
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const adse2e::AdsTestServerHost::StepFigures steps = host.Figures();
  host.Stop();

  uint64_t sent[3] = {}, queueFull = 0, samples = 0;
  std::vector<uint32_t> latencies;
  int failures = 0;
  for (const ConnectionResult& r : results) {
    for (int k = 0; k < 3; ++k) sent[k] += r.sent[k];
    queueFull += r.queueFull;
    samples += r.samples;
    latencies.insert(latencies.end(), r.latencyNs.begin(), r.latencyNs.end());
    if (!r.failure.empty()) {
      std::printf("FAILED: %s\n", r.failure.c_str());
      ++failures;
    }
  }
  const uint64_t total = sent[0] + sent[1] + sent[2];
  // The entry at rank q x (n - 1), rounded down, in microseconds: of 1000 latencies the median is
  // index 499 and p99 index 989. nth_element reorders the vector but keeps its contents, so later
  // calls and the maximum stay right.
  const auto quantile = [&](double q) -> double {
    if (latencies.empty()) return 0;
    const size_t k = std::min(latencies.size() - 1, size_t(q * double(latencies.size() - 1)));
    std::nth_element(latencies.begin(), latencies.begin() + long(k), latencies.end());
    return double(latencies[k]) / 1000.0;
  };
  const double median = quantile(0.5), p99 = quantile(0.99);
  const double longest = latencies.empty() ? 0 : double(*std::max_element(latencies.begin(), latencies.end())) / 1000.0;
  const auto U = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("ADS load: %u connections x %u in flight, %llu requests (%llu by handle, %llu sums of %u, %llu by name) "
              "in %.2f s\n",
              settings.connections, settings.inFlight, U(total), U(sent[kByHandle]), U(sent[kSum]), kSumReads,
              U(sent[kName]), seconds);
  // A sum counts as 50 values, so ten requests of the full mix read 8 + 1 + 50 = 59 values.
  std::printf("requests per second: %.0f (values read per second: %.0f)\n", double(total) / seconds,
              double(sent[kByHandle] + sent[kName] + kSumReads * sent[kSum]) / seconds);
  std::printf("latency: median %.1f us, p99 %.1f us, max %.1f us\n", median, p99, longest);
  std::printf("answers with AMS error 4 (queue full): %llu\n", U(queueFull));
  // The share is taken of a 250000 ns cycle: a median of 5000 ns prints as 5.00 us and 2.00 %.
  std::printf("cycle step (request drain and notification run): median %.2f us (%.2f %% of the 250 us cycle), "
              "p99 %.2f us, longest %.2f us over the %llu steps that ran\n",
              double(steps.medianNs) / 1000, 100.0 * double(steps.medianNs) / 250000.0, double(steps.p99Ns) / 1000,
              double(steps.longestNs) / 1000, U(steps.ranSteps));
  std::printf("deferred notification runs: %llu of %llu cycles\n", U(steps.deferredRuns), U(steps.cycles));
  std::printf("deferred request-ring drains: %llu of %llu cycles\n", U(steps.deferredDrains), U(steps.cycles));
  if (settings.notify) std::printf("notification samples received: %llu\n", U(samples));
  // Reported for information; it does not change the exit code.
  if (steps.failedRuns) std::printf("notification runs that failed: %llu\n", U(steps.failedRuns));
  // A run that sent nothing fails as well, since it has checked nothing.
  if (failures || total == 0) {
    std::printf("ads_load: FAILED (%d connections with a wrong or missing answer)\n", failures);
    return 1;
  }
  return 0;
}
