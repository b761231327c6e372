/*
 * Brings up an ADS server inside the calling process, lets a task thread run its cycle step and
 * measures how long that step takes. Start builds in dependency order: runtime services, AMS port,
 * symbol table, watch-client lists, harness task, cycling thread and last the TCP front; any
 * failure goes through Stop, which takes down what was reached. From then on OutputCycle runs on
 * the task thread and shares only atomics with the threads that call ResetStepFigures and Figures.
 */
#include "AdsTestServerHost.h"

#include <chrono>
#include <cstring>

#include "E2eTable.h"
#include "framework/module/RuntimeServices.h"
#include "runtime/harness/TestCallees.h"
#include "runtime/router/RouterTestPort.h"
#include "server/AmsRouter.h"

namespace adse2e {

using namespace qbstandin;
using QbIoKyr::RuntimeServices;

// Constructor and destructor are defined here because the header only forward-declares FnIoDriver,
// and unique_ptr needs the complete type to destroy it.
AdsTestServerHost::AdsTestServerHost() = default;

AdsTestServerHost::~AdsTestServerHost() { Stop(); }

bool AdsTestServerHost::Start(uint16_t tcpPort, std::string* error) {
  // Stores the reason first, then undoes the partial start, so a failed Start leaves no thread
  // running and no port connected.
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Stop();
    return false;
  };
  // The counter is stored atomically: readers of the block run beside the cycle.
  uint8_t* counter = server_.block.data() + kCounterAt;
  // The std::atomic_ref in OutputCycle requires an aligned uint32_t.
  if (reinterpret_cast<uintptr_t>(counter) % alignof(uint32_t) != 0) return fail("the block is not aligned");
  if (RuntimeServices::Acquire(&runtime_.server) != QB_OK) return fail("the runtime services cannot be had");
  acquired_ = true;
  if (server_.ConnectPort(&runtime_.server, 0xFFFF, 0xFFFFFFFF, false) != QB_OK)
    return fail("the server's AMS port cannot be registered");
  connected_ = true;
  FillStartValues(server_.block.data());

  // The table goes in as a client's download through the router.
  {
    routertest::TestPort loader(runtime_.runtimeSystem, 31999);
    if (loader.Register() == 0) return fail("no port for the table download");
    QbAmsAddr target{};
    std::memcpy(target.netId, server_.Port().Address().netId, 6);
    target.port = server_.Port().PortNumber();
    const Bytes table = E2eTableDownload();
    // An ADS Write (command 3) carries index group, index offset and data length ahead of its
    // data, so a 100-byte table makes a 112-byte request.
    Bytes request(12);
    const uint32_t words[3] = {0xF00D, 0, uint32_t(table.size())};
    std::memcpy(request.data(), words, 12);
    request.insert(request.end(), table.begin(), table.end());
    if (loader.Send(target, 3, routertest::kRequest, 1, request.data(), uint32_t(request.size())) != QB_OK ||
        !runtime_.runtimeSystem.router.WaitIdle())
      return fail("the table download was not sent");
    const std::vector<routertest::Delivered> answers = loader.Messages();
    // Starts as an error value, so a missing, second or wrongly sized answer fails just like a
    // refused download.
    uint32_t result = 0xFFFFFFFF;
    if (answers.size() == 1 && answers[0].data.size() == 4) std::memcpy(&result, answers[0].data.data(), 4);
    if (result != 0) return fail("the table download answered " + std::to_string(result));
  }
  // One list slot: task index 0, base cycle 250 us in 100 ns.
  if (server_.InitWatchClientLists(2500, 1) != 0) return fail("the watch-client lists cannot be made");

  HarnessConfig config;
  config.mode = HarnessMode::Realtime;
  config.taskCount = 1;
  // Must agree with the 2500 x 100 ns given to InitWatchClientLists and with the 250000 ns behind
  // kStepBins.
  config.cycleTimeNs = 250000;
  config.stopRequest = &stop_;
  config.timeout = std::chrono::milliseconds(30000);
  try {
    harness_ = std::make_unique<Harness>(runtime_, config);
  } catch (const std::exception& e) {
    return fail(std::string("no task: ") + e.what());
  }
  driver_ = std::make_unique<qbtest::FnIoDriver>();
  driver_->onOutput = [this](const qbtest::CallInfo&) { OutputCycle(); };
  if (harness_->Task(0).AddIoDriver(driver_.get(), nullptr, 210, &cookie_) != QB_OK)
    return fail("the cycle cannot be registered at the task");
  // Any earlier Stop, also one from a failed Start, left this true; it has to be cleared before
  // the thread starts or the run would end at once.
  stop_ = false;
  // Until Stop: a stop request ends the run at the next cycle boundary.
  cycling_ = std::thread([this] { harness_->RunCycles(uint64_t{1} << 40); });

  front_ = std::make_unique<TcpFront>(runtime_.runtimeSystem.router);
  if (!front_->Start(tcpPort)) {
    // Dropped before fail, so that Stop does not stop a front that never listened.
    front_.reset();
    return fail("cannot listen on 127.0.0.1:" + std::to_string(tcpPort));
  }
  return true;
}

// Can be called repeatedly and after a partial start, since each step checks its own pointer,
// thread or flag. The order matters: the thread is joined before its driver is removed and the
// harness it runs in is destroyed, and the watch clients and port go only once no cycle can use
// them.
void AdsTestServerHost::Stop() {
  if (front_) front_->Stop();
  stop_ = true;
  if (cycling_.joinable()) cycling_.join();
  if (harness_ && cookie_) harness_->Task(0).RemoveIoDriver(cookie_);
  cookie_ = 0;
  harness_.reset();
  front_.reset();
  if (connected_) {
    server_.ShutdownWatchClients();
    server_.DisconnectPort();
    runtime_.runtimeSystem.router.WaitIdle();
    connected_ = false;
  }
  if (acquired_) RuntimeServices::Release(nullptr);
  acquired_ = false;
}

void AdsTestServerHost::OutputCycle() {
  // fetch_add returns the old value, so the first cycle publishes 1. The block holds only the low
  // 32 bits, which wrap after 2^32 cycles, about 12 days at 250 us.
  const uint64_t cycle = cycles_.fetch_add(1, std::memory_order_relaxed) + 1;
  // Relaxed: readers want some recent count, not an order with anything else.
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(server_.block.data() + kCounterAt))
      .store(uint32_t(cycle), std::memory_order_relaxed);
  const uint64_t deferred = server_.DeferredRuns();
  const auto begin = std::chrono::steady_clock::now();
  const uint32_t result = server_.ProcessQueuedRequests();
  const uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count());
  // Only this thread defers runs: a changed count means this step was left.
  if (server_.DeferredRuns() != deferred) return;
  // 0x718 is the "not initialised" answer and does not count as failed. A failed run is still
  // timed below.
  if (result != 0 && result != 0x718) failedRuns_.fetch_add(1, std::memory_order_relaxed);
  // 1234 ns falls into bin 24; 300000 ns would be bin 6000 and is held to the last one, 5000.
  steps_[std::min<uint64_t>(ns / kStepBinNs, kStepBins - 1)].fetch_add(1, std::memory_order_relaxed);
  if (ns > longestNs_.load(std::memory_order_relaxed)) longestNs_.store(ns, std::memory_order_relaxed);
}

std::string AdsTestServerHost::NetIdText() const {
  return AmsRouter::NetIdText(server_.Port().Address().netId);
}

uint16_t AdsTestServerHost::ServerPort() const { return server_.Port().PortNumber(); }

// Counts that must keep running are not zeroed but remembered as baselines: cycles_ also feeds
// MAIN.d_counter, and the deferral counts belong to the server.
void AdsTestServerHost::ResetStepFigures() {
  for (auto& bin : steps_) bin.store(0, std::memory_order_relaxed);
  longestNs_.store(0, std::memory_order_relaxed);
  failedRuns_.store(0, std::memory_order_relaxed);
  deferredAtReset_.store(server_.DeferredRuns(), std::memory_order_relaxed);
  drainsAtReset_.store(server_.DeferredDrains(), std::memory_order_relaxed);
  cyclesAtReset_.store(cycles_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

AdsTestServerHost::StepFigures AdsTestServerHost::Figures() const {
  StepFigures f;
  uint64_t total = 0;
  std::array<uint64_t, kStepBins> bins{};
  // Each bin is read once into a copy, so total and the quantiles agree even while the task thread
  // goes on counting.
  for (uint32_t i = 0; i < kStepBins; ++i) total += bins[i] = steps_[i].load(std::memory_order_relaxed);
  f.ranSteps = total;
  f.cycles = cycles_.load(std::memory_order_relaxed) - cyclesAtReset_.load(std::memory_order_relaxed);
  // Finds the bin holding the step of the wanted rank and returns its lower edge. With 1000 steps,
  // q 0.99 gives rank 989, the 990th shortest; if that lies in bin 24 the answer is 1200 ns.
  const auto quantile = [&](double q) -> uint64_t {
    if (total == 0) return 0;
    const uint64_t rank = uint64_t(q * double(total - 1));
    uint64_t seen = 0;
    for (uint32_t i = 0; i < kStepBins; ++i) {
      seen += bins[i];
      if (seen > rank) return uint64_t(i) * kStepBinNs;
    }
    return uint64_t(kStepBins - 1) * kStepBinNs;
  };
  f.medianNs = quantile(0.5);
  f.p99Ns = quantile(0.99);
  f.longestNs = longestNs_.load(std::memory_order_relaxed);
  f.deferredRuns = server_.DeferredRuns() - deferredAtReset_.load(std::memory_order_relaxed);
  f.deferredDrains = server_.DeferredDrains() - drainsAtReset_.load(std::memory_order_relaxed);
  f.failedRuns = failedRuns_.load(std::memory_order_relaxed);
  return f;
}

}  // namespace adse2e
