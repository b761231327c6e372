// What kyr_ads_test_server runs, as a class the load test runs in its own
// process too: the test server of the ADS server tests (TestServer, group
// 0x4020 over its block) on the stand-in runtime, its own table downloaded
// through the router, the watch-client lists made, one real-time task whose
// output call counts the cycles into MAIN.d_counter and runs the server's
// cycle step (queued requests, then the notification run), and the router's
// TCP front on 127.0.0.1.
//
// The cycle step is timed on the task's thread into a fixed histogram;
// nothing in the cycle allocates or locks except what the server's step
// itself does.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "../server/TestServer.h"
#include "harness/Harness.h"
#include "server/TcpFront.h"

namespace qbtest {
class FnIoDriver;
}

namespace adse2e {

class AdsTestServerHost {
 public:
  // Histogram of the cycle step in 50 ns bins up to one 250 us cycle; the
  // last bin takes everything longer.
  static constexpr uint32_t kStepBinNs = 50;
  static constexpr uint32_t kStepBins = 250000 / kStepBinNs + 1;

  // Over the cycles whose step ran (a deferred step only tries the locks).
  struct StepFigures {
    uint64_t cycles = 0;    // all cycles
    uint64_t ranSteps = 0;  // cycles that ran the notifications (the ring drained unless that was deferred)
    uint64_t medianNs = 0;  // bin resolution
    uint64_t p99Ns = 0;
    uint64_t longestNs = 0;
    uint64_t deferredRuns = 0;  // notification runs the server left for the next cycle
    uint64_t deferredDrains = 0;  // request-ring drains left so (a request held the lock)
    uint64_t failedRuns = 0;    // runs that answered an error other than "not initialised"
  };

  AdsTestServerHost();
  ~AdsTestServerHost();
  AdsTestServerHost(const AdsTestServerHost&) = delete;
  AdsTestServerHost& operator=(const AdsTestServerHost&) = delete;

  // Everything up and cycling; tcpPort 0 lets the system pick one.
  bool Start(uint16_t tcpPort, std::string* error);
  void Stop();

  uint16_t TcpPort() const { return front_ ? front_->ListeningPort() : 0; }
  std::string NetIdText() const;
  uint16_t ServerPort() const;
  // Starts the step figures afresh (the load test does before its run).
  void ResetStepFigures();
  StepFigures Figures() const;

 private:
  void OutputCycle();

  qbstandin::Runtime runtime_;
  mutable adsservertest::TestServer server_;  // its port's address is read through non-const calls
  std::unique_ptr<qbtest::FnIoDriver> driver_;
  std::unique_ptr<qbstandin::Harness> harness_;
  std::unique_ptr<qbstandin::TcpFront> front_;
  std::thread cycling_;
  std::atomic<bool> stop_{false};
  uint64_t cookie_ = 0;
  bool acquired_ = false;
  bool connected_ = false;
  // Written by the task thread, read by others: relaxed counters.
  std::array<std::atomic<uint32_t>, kStepBins> steps_{};
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> cyclesAtReset_{0};
  std::atomic<uint64_t> longestNs_{0};
  std::atomic<uint64_t> failedRuns_{0};
  std::atomic<uint64_t> deferredAtReset_{0};
  std::atomic<uint64_t> drainsAtReset_{0};
};

}  // namespace adse2e
