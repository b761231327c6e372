// kyr_ads_test_server: an ADS server with symbols that have data, for
// kyr_ads and the end-to-end tests. It runs the test server of the ADS
// server tests with its own table (see E2eTable.h) on one real-time task
// behind the router's TCP front, prints where clients find it and serves
// until SIGINT or SIGTERM (or --seconds), then prints its cycle figures.
//   kyr_ads_test_server [--ads-port N] [--seconds S]
//   kyr_ads_test_server --write-table FILE   writes the table's 0xF00D
//                                            download bytes to FILE
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "AdsTestServerHost.h"
#include "E2eTable.h"

namespace {

bool Count(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || text[0] == '-' || text[0] == '+' || v > max) return false;
  *out = v;
  return true;
}

int WriteTable(const char* path) {
  const adse2e::Bytes table = adse2e::E2eTableDownload();
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(table.data(), 1, table.size(), f) != table.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kyr_ads_test_server: cannot write '%s'\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned long port = 0, seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--write-table" && value) return WriteTable(value);
    if (arg == "--ads-port" && Count(value, 65535, &port)) {
      ++i;
    } else if (arg == "--seconds" && Count(value, 86400, &seconds) && seconds > 0) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: kyr_ads_test_server [--ads-port N] [--seconds S]\n"
                   "       kyr_ads_test_server --write-table FILE\n");
      return 1;
    }
  }
  // The signals are taken by sigtimedwait below, never by a handler.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  adse2e::AdsTestServerHost host;
  std::string why;
  if (!host.Start(uint16_t(port), &why)) {
    std::fprintf(stderr, "kyr_ads_test_server: %s\n", why.c_str());
    return 2;
  }
  std::printf("ADS: NetId %s port %u on 127.0.0.1:%u\n", host.NetIdText().c_str(), host.ServerPort(), host.TcpPort());
  timespec wait{};
  wait.tv_sec = seconds ? time_t(seconds) : time_t(86400) * 365;
  int signal = -1;
  do signal = sigtimedwait(&stops, nullptr, &wait);
  while (signal < 0 && errno == EINTR);
  host.Stop();
  const adse2e::AdsTestServerHost::StepFigures f = host.Figures();
  std::printf("%llu cycles; cycle step median %.2f us, p99 %.2f us, longest %.2f us over %llu steps that ran; "
              "%llu deferred notification runs\n",
              static_cast<unsigned long long>(f.cycles), double(f.medianNs) / 1000, double(f.p99Ns) / 1000,
              double(f.longestNs) / 1000, static_cast<unsigned long long>(f.ranSteps),
              static_cast<unsigned long long>(f.deferredRuns));
  return 0;
}
