// A table exchanged on another thread while the cycle runs on a harness
// task: an online-change download through the router and an owner's block
// both hold the request lock while they install, so every cycle meanwhile
// defers its run (nothing is sampled from a half-installed table), and a
// run from inside the install sees the busy flag and answers 0x708.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ads/AdsTypeDesc.h"
#include "framework/module/MemoryWrappers.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

using namespace qbstandin;

// Holds the install at its first address query until the test lets go.
class PausingServer : public TestServer {
 public:
  std::atomic<bool> armed{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> go{false};
  std::atomic<uint32_t> runInside{0};
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    if (armed.exchange(false)) {
      runInside = ProcessQueuedRequests();
      paused = true;
      for (int i = 0; i < 10000 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TestServer::AddressOfIndex(indexGroup, indexOffset, length, flags);
  }
};

adstabletest::Tables ItfTable() {
  adstabletest::Tables t;
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.a", .type = "INT", .offset = 0, .size = 2});
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.itf", .type = "I_Thing", .offset = 8, .size = 8,
                                 .flags = kSymFlagInterfacePointer});
  return t;
}

class OnlineChangeThreads : public ServerFixture<PausingServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure()) return;
    HarnessConfig config;
    config.mode = HarnessMode::LockStep;
    config.taskCount = 1;
    harness = std::make_unique<Harness>(runtime, config);
    ASSERT_EQ(harness->Task(0).AddIoDriver(&calls, nullptr, 210, &cookie), QB_OK);
    calls.onOutput = [this](const qbtest::CallInfo&) { lastRun = server.ProcessQueuedRequests(); };
  }
  void TearDown() override {
    harness->Task(0).RemoveIoDriver(cookie);
    harness.reset();
    ServerFixture::TearDown();
  }
  void SendDownload(uint32_t invokeId, bool online) {
    const adstabletest::Bytes table = adstabletest::SymbolDownload(ItfTable(), 8, online ? 1 : 0);
    Data request = Words({0xF00D, 0, uint32_t(table.size())});
    request.insert(request.end(), table.begin(), table.end());
    EXPECT_EQ(client.Send(serverAddress, kAdsCommandWrite, routertest::kRequest, invokeId, request.data(),
                          uint32_t(request.size())),
              QB_OK);
  }
  // Runs install on its own thread, holds it inside the install while
  // three cycles run, then lets it finish.
  void ExchangeWhileCyclesRun(const std::function<void()>& install) {
    server.armed = true;
    std::thread installer(install);
    for (int i = 0; i < 10000 && !server.paused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.paused.load());
    const uint64_t deferred = server.DeferredRuns();
    lastRun = 99;
    EXPECT_TRUE(harness->RunCycles(3)) << harness->FailureText();
    EXPECT_EQ(server.DeferredRuns(), deferred + 3) << "every cycle meanwhile deferred its run";
    EXPECT_EQ(lastRun.load(), kAdsOk);
    server.go = true;
    installer.join();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    server.go = false;
    server.paused = false;
    EXPECT_EQ(server.runInside.load(), kAdsErrorBusy);
    EXPECT_FALSE(server.SymbolTables().Busy());
    // The next cycle runs again.
    EXPECT_TRUE(harness->RunCycles(1)) << harness->FailureText();
    EXPECT_EQ(server.DeferredRuns(), deferred + 3);
    EXPECT_EQ(lastRun.load(), kAdsErrorNotificationsNotReady);
  }

  std::unique_ptr<Harness> harness;
  qbtest::FnIoDriver calls;
  uint64_t cookie = 0;
  std::atomic<uint32_t> lastRun{99};
};

TEST_F(OnlineChangeThreads, ADownloadOnAnotherThreadDefersTheCyclesRuns) {
  SendDownload(1, false);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  const uint32_t handle = uint32_t(server.SymbolTables().InstanceByte()) << 24;
  ExchangeWhileCyclesRun([&] { SendDownload(2, true); });
  const std::vector<routertest::Delivered> answers = client.Messages();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(routertest::U32At(answers[1].data, 0), 0u);
  EXPECT_EQ(server.SymbolTables().Installed()->pSymbolArray[0].handle, handle) << "kept by name";
}

TEST_F(OnlineChangeThreads, AnOwnersBlockOnAnotherThreadDefersTheCyclesRuns) {
  CAdsBasicTypeDesc itf("I_Thing", 8, 0, 0, QbGuid{}, 0, "");
  CAdsItemDesc item("Mod1.", "Itf", &itf, kByteGroup, 16, kSymFlagInterfacePointer, "");
  const CAdsItemDesc* list[] = {&item};
  uint8_t* block = nullptr;
  ASSERT_EQ(BuildAdsSymbolBlock(1, list, &block), 0u);
  std::atomic<uint32_t> result{99};
  ExchangeWhileCyclesRun([&] { result = server.AddSymbolBlock(block); });
  EXPECT_EQ(result.load(), 0u);
  EXPECT_NE(server.SymbolTables().FindSymbol("Mod1.Itf"), nullptr);
  server.ShutdownWatchClients();
  QbMemFreeWrapper(block);
}

}  // namespace
}  // namespace adsservertest
