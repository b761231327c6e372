// The notification run on the master line's output call while another
// thread adds and deletes watches of another client through the router, in
// lock-step and seeded serialised mode: the notification lock keeps the two
// apart (a run that finds it held is deferred), so the steady client gets
// exactly one packet per run that happened, none lost or doubled, and every
// packet of both clients is well formed. And a run beside a read by handle
// that holds the request lock goes ahead, while one beside an add halfway
// is deferred.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "NotifyFixture.h"
#include "ads/AdsDynEntryTree.h"
#include "common/HarnessConfigOf.h"
#include "harness/Harness.h"

namespace adsnotifytest {
namespace {

using namespace qbstandin;
using adsservertest::kDint;
using adsservertest::kInt;

class OutputCall final : public ICyclicIoDriver {
 public:
  explicit OutputCall(NotifyServer& server) : server_(server) {}
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    if (server_.ProcessQueuedRequests() != 0) failedRuns.fetch_add(1);
    runs.fetch_add(1);
    return QB_OK;
  }
  std::atomic<uint32_t> runs{0};
  std::atomic<uint32_t> failedRuns{0};

 private:
  NotifyServer& server_;
};

struct ModeCase {
  HarnessMode mode;
  uint64_t seed;
};

// Requests that stop inside their handling until let go: a read by handle
// of gatedHandle (which leaves the run alone) and, with gateAdds, every
// add of a watch (which changes what the run reads).
class GatedServer : public NotifyServer {
 public:
  // Two groups no handler answers (0x701): the server calls reads of the
  // first its own plain reads, as a derived server does with its groups.
  static constexpr uint32_t kOwnGroup = 0x7001;
  static constexpr uint32_t kOtherGroup = 0x7002;
  using CAdsQueuedWatchServer::NotificationLock;
  bool OwnReadLeavesNotificationsAlone(uint32_t indexGroup) const override { return indexGroup == kOwnGroup; }
  std::atomic<uint32_t> gatedGroup{0};
  std::atomic<uint32_t> gatedHandle{0};
  std::atomic<bool> gateAdds{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> open{false};
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override {
    if ((indexGroup == 0xF005 && indexOffset == gatedHandle.load()) || indexGroup == gatedGroup.load()) Wait();
    NotifyServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
  }
  void OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, const AdsNotificationAttrib& attributes) override {
    if (gateAdds.load()) Wait();
    NotifyServer::OnAdsAddDeviceNotification(source, invokeId, indexGroup, indexOffset, attributes);
  }

 private:
  void Wait() {
    inside = true;
    while (!open.load()) std::this_thread::yield();
  }
};

// Tells, at every address asked for while probing, whether another thread
// could take the notification lock then.
class ProbingServer : public GatedServer {
 public:
  bool probing = false;
  int lockFreeAtLastAddress = -1;  // 1 free, 0 held elsewhere
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    if (probing) {
      bool free = false;
      std::thread other([&] {
        if (NotificationLock().try_lock()) {
          free = true;
          NotificationLock().unlock();
        }
      });
      other.join();
      lockFreeAtLastAddress = free ? 1 : 0;
    }
    return GatedServer::AddressOfIndex(indexGroup, indexOffset, length, flags);
  }
};

template <class Server>
class ThreadFixture : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    ASSERT_NE(steady.Register(), 0u);
    ASSERT_NE(churning.Register(), 0u);
    std::memcpy(serverAddress.netId, server.Port().Address().netId, 6);
    serverAddress.port = server.Port().PortNumber();
    const Data table = adstabletest::SymbolDownload(adsservertest::TestTable(), 8);
    Data request = Words({0xF00D, 0, uint32_t(table.size())});
    request.insert(request.end(), table.begin(), table.end());
    ASSERT_EQ(steady.Send(serverAddress, kAdsCommandWrite, routertest::kRequest, 1, request.data(),
                          uint32_t(request.size())),
              QB_OK);
    ASSERT_EQ(server.InitWatchClientLists(2500, 1), 0u);
  }
  void TearDown() override {
    server.ShutdownWatchClients();
    server.DisconnectPort();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    RuntimeServices::Release(nullptr);
  }
  uint32_t Handle(uint32_t index) const { return uint32_t(server.SymbolTables().InstanceByte()) << 24 | index; }
  // The steady client's cyclic watch of kDint, which sends at every run:
  // its notification handle, 0 when it is refused.
  uint32_t AddSteadyWatch() {
    const Data add = AddRequest(Handle(kDint), 4, kAdsTransCyclic, 0);
    if (steady.Send(serverAddress, kAdsCommandAddNotification, routertest::kRequest, 2, add.data(),
                    uint32_t(add.size())) != QB_OK ||
        steady.Messages().empty() || routertest::U32At(steady.Messages().back().data, 0) != 0)
      return 0;
    return routertest::U32At(steady.Messages().back().data, 4);
  }
  static Data AddRequest(uint32_t handle, uint32_t length, uint32_t mode, uint32_t maxDelay) {
    Data request = Words({0xF005, handle, length, mode, maxDelay, 0, 0, 0, 0, 0});
    return request;
  }

  Runtime runtime;
  Server server;
  routertest::TestPort steady{runtime.runtimeSystem, 31000};
  routertest::TestPort churning{runtime.runtimeSystem, 31001};
  QbAmsAddr serverAddress{};
};

class NotificationThreads : public ThreadFixture<NotifyServer> {};
class GatedThreads : public ThreadFixture<GatedServer> {};
class ProbedRequests : public ThreadFixture<ProbingServer> {};

TEST_F(ProbedRequests, AReadByNameTakesTheNotificationLockOnlyWhenItTakesAnEntry) {
  // MAIN.s is a T_S {INT x; INT y}.
  adstabletest::Tables t;
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.a_int", .type = "INT", .group = kByteGroup, .offset = 0, .size = 2});
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.s", .type = "T_S", .group = kByteGroup, .offset = 40, .size = 4});
  t.Add(adstabletest::DatatypeSpec{.name = "INT", .size = 2});
  t.Add(adstabletest::DatatypeSpec{
      .name = "T_S",
      .size = 4,
      .subItems = {adstabletest::DatatypeEntry({.name = "x", .type = "INT", .size = 2, .offs = 0}),
                   adstabletest::DatatypeEntry({.name = "y", .type = "INT", .size = 2, .offs = 2})}});
  const Data table = adstabletest::SymbolDownload(t, 8);
  Data download = Words({0xF00D, 0, uint32_t(table.size())});
  download.insert(download.end(), table.begin(), table.end());
  ASSERT_EQ(churning.Send(serverAddress, kAdsCommandWrite, routertest::kRequest, 19, download.data(),
                          uint32_t(download.size())),
            QB_OK);
  ASSERT_EQ(routertest::U32At(churning.Messages().back().data, 0), 0u);
  server.forbidCaching = true;
  struct Case {
    const char* name;
    int lockFree;
  };
  // A symbol's own name uses its static handle; a member's name takes an
  // entry from the pools, and the lock with it.
  for (const Case& c : {Case{"MAIN.a_int", 1}, Case{"MAIN.s.y", 0}}) {
    SCOPED_TRACE(c.name);
    server.probing = true;
    server.lockFreeAtLastAddress = -1;
    const size_t before = churning.Messages().size();
    const uint32_t length = uint32_t(std::strlen(c.name));
    Data request = Words({0xF004, 0, 2, length});
    request.insert(request.end(), c.name, c.name + length);
    ASSERT_EQ(churning.Send(serverAddress, kAdsCommandReadWrite, routertest::kRequest, 20, request.data(),
                            uint32_t(request.size())),
              QB_OK);
    server.probing = false;
    ASSERT_EQ(churning.Messages().size(), before + 1);
    EXPECT_EQ(routertest::U32At(churning.Messages().back().data, 0), 0u);
    EXPECT_EQ(routertest::U32At(churning.Messages().back().data, 4), 2u);
    EXPECT_EQ(server.lockFreeAtLastAddress, c.lockFree);
    // Let go with the request (and with the pool block it asked for, whose
    // answer comes on the router's thread).
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    bool free = false;
    std::thread other([&] {
      if (server.NotificationLock().try_lock()) {
        free = true;
        server.NotificationLock().unlock();
      }
    });
    other.join();
    EXPECT_TRUE(free);
  }
}

TEST_P(NotificationThreads, AddsAndDeletesBesideTheRunLoseAndDoubleNoPacket) {
  Harness harness(runtime, qbtest::HarnessConfigOf(GetParam().mode, 1, GetParam().seed));
  OutputCall call(server);
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&call, nullptr, 210, &cookie), QB_OK);
  // Added on the harness's clock, at which the runs sample.
  // The steady client: one cyclic watch that sends at every run.
  const uint32_t steadyHandle = AddSteadyWatch();
  ASSERT_NE(steadyHandle, 0u);


  std::atomic<bool> done{false};
  std::atomic<uint32_t> refused{0};
  std::atomic<uint32_t> rounds{0};
  // The answers of the churning client's requests (delivered on its own
  // thread, inside its send): invoke id, result and handle of the last one.
  std::atomic<uint32_t> answeredInvoke{0}, answeredResult{0}, answeredHandle{0};
  churning.onMessage = [&](routertest::TestPort&, const QbAmsHeader& header) {
    if (header.commandId != kAdsCommandAddNotification && header.commandId != kAdsCommandDeleteNotification) return;
    const auto* data = reinterpret_cast<const uint8_t*>(&header + 1);
    uint32_t result = 0, handle = 0;
    std::memcpy(&result, data, 4);
    if (header.dataLength >= 8) std::memcpy(&handle, data + 4, 4);
    answeredResult = result;
    answeredHandle = handle;
    answeredInvoke = header.invokeId;
  };
  std::thread churn([&] {
    uint32_t invoke = 100;
    auto ask = [&](uint16_t command, const Data& data) {
      ++invoke;
      if (churning.Send(serverAddress, command, routertest::kRequest, invoke, data.data(), uint32_t(data.size())) !=
              QB_OK ||
          answeredInvoke.load() != invoke || answeredResult.load() != 0)
        refused.fetch_add(1);
      return answeredHandle.load();
    };
    for (uint32_t i = 0; i < 3000 && !done.load(); ++i) {
      // Two watches, one of a longer length (the buffer grows), then both
      // deleted: the client comes and goes.
      const uint32_t first = ask(kAdsCommandAddNotification, AddRequest(Handle(kInt), 2, kAdsTransCyclic, 0));
      const uint32_t second =
          ask(kAdsCommandAddNotification, AddRequest(Handle(kDint), 4096 + (i % 64), kAdsTransOnChange, 0));
      ask(kAdsCommandDeleteNotification, Words({first}));
      ask(kAdsCommandDeleteNotification, Words({second}));
      rounds.fetch_add(1);
      // Leave room for a run now and then, so that runs happen between
      // the rounds as well as beside them.
      if (i % 4 == 3) {
        const uint64_t ran = call.runs.load() - server.DeferredRuns();
        for (int k = 0; k < 100000 && !done.load() && call.runs.load() - server.DeferredRuns() == ran; ++k)
          std::this_thread::yield();
      }
    }
  });
  const bool ran = harness.RunCycles(300);
  done = true;
  churn.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  harness.Task(0).RemoveIoDriver(cookie);

  EXPECT_EQ(refused.load(), 0u);
  EXPECT_GT(rounds.load(), 0u);
  EXPECT_EQ(call.failedRuns.load(), 0u);
  const uint64_t happened = call.runs.load() - server.DeferredRuns();
  std::vector<Delivered> packets;
  for (const Delivered& d : steady.Messages())
    if (d.header.commandId == kAdsCommandDeviceNotification) packets.push_back(d);
  EXPECT_GT(happened, 0u);
  EXPECT_EQ(packets.size(), happened) << "one packet per run that was not deferred";
  uint64_t last = 0;
  for (const Delivered& d : packets) {
    const Packet p = ParseNotification(d);
    ASSERT_EQ(p.stamps.size(), 1u);
    ASSERT_EQ(p.stamps[0].samples.size(), 1u);
    EXPECT_EQ(p.stamps[0].samples[0].handle, steadyHandle);
    EXPECT_GT(p.stamps[0].time, last) << "no packet twice";
    last = p.stamps[0].time;
  }
  for (const Delivered& d : churning.Messages())
    if (d.header.commandId == kAdsCommandDeviceNotification) ParseNotification(d);
  EXPECT_EQ(server.ClientsIn(1), 1) << "the churning client went with its last watch";
}

TEST_P(GatedThreads, AReadHalfwayLeavesTheRunAloneAnAddHalfwayDefersIt) {
  Harness harness(runtime, qbtest::HarnessConfigOf(GetParam().mode, 1, GetParam().seed));
  OutputCall call(server);
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&call, nullptr, 210, &cookie), QB_OK);
  // The steady client's watch sends at every run.
  ASSERT_NE(AddSteadyWatch(), 0u);
  const auto packets = [&] {
    size_t n = 0;
    for (const Delivered& d : steady.Messages()) n += d.header.commandId == kAdsCommandDeviceNotification;
    return n;
  };
  const auto answersOf = [&](uint16_t command) {
    std::vector<Delivered> found;
    for (const Delivered& d : churning.Messages())
      if (d.header.commandId == command) found.push_back(d);
    return found;
  };
  // Both value paths once before the threads meet (the addresses cached).
  const Data read = Words({0xF005, Handle(kInt), 2});
  ASSERT_EQ(churning.Send(serverAddress, kAdsCommandRead, routertest::kRequest, 10, read.data(),
                          uint32_t(read.size())),
            QB_OK);
  ASSERT_EQ(answersOf(kAdsCommandRead).size(), 1u);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  ASSERT_EQ(packets(), 1u);

  // A read by handle holding the request lock: the ring waits, the runs go on.
  server.gatedHandle = Handle(kInt);
  std::thread reader([&] {
    churning.Send(serverAddress, kAdsCommandRead, routertest::kRequest, 11, read.data(), uint32_t(read.size()));
  });
  while (!server.inside.load()) std::this_thread::yield();
  uint64_t deferred = server.DeferredRuns();
  const uint64_t drains = server.DeferredDrains();
  const bool readRan = harness.RunCycles(3);
  EXPECT_EQ(server.DeferredRuns(), deferred) << "no run beside a read is deferred";
  EXPECT_EQ(server.DeferredDrains(), drains + 3);
  EXPECT_EQ(packets(), 4u);
  server.open = true;
  reader.join();
  ASSERT_TRUE(readRan) << harness.FailureText();
  const std::vector<Delivered> reads = answersOf(kAdsCommandRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].header.invokeId, 11u);
  EXPECT_EQ(routertest::U32At(reads[1].data, 0), 0u);
  EXPECT_EQ(routertest::U32At(reads[1].data, 4), 2u);

  // A watch that holds its entry (a property) would give it back to the
  // pools if it went in a run: runs beside a read wait while one exists.
  AdsDynSymbolArrayEntry* property = nullptr;
  {
    // Made as a request makes one, holding the lock of the run.
    std::lock_guard<std::recursive_mutex> lock(server.NotificationLock());
    SymbolData* data = server.SymbolTables().Installed();
    property = server.TakeDynEntry(data);
    ASSERT_NE(property, nullptr);
    property->iGroup = kByteGroup;
    property->iOffs = 4;
    property->size = 4;
    property->flags = kDynFlagInvoke | kDynFlagProperty;
    property->pSym = data->handleTable[kDint];
    property->refCnt = 1;
    ASSERT_TRUE(DynTreeInsert(&property->pSym->dynEntryTree, property));
  }
  const Data heldAdd = AddRequest(property->handle, 4, kAdsTransCyclic, 0);
  ASSERT_EQ(steady.Send(serverAddress, kAdsCommandAddNotification, routertest::kRequest, 3, heldAdd.data(),
                        uint32_t(heldAdd.size())),
            QB_OK);
  ASSERT_EQ(routertest::U32At(steady.Messages().back().data, 0), 0u);
  const uint32_t heldHandle = routertest::U32At(steady.Messages().back().data, 4);
  EXPECT_EQ(server.WatchEntryHolds(), 1u);
  server.open = false;
  server.inside = false;
  std::thread heldReader([&] {
    churning.Send(serverAddress, kAdsCommandRead, routertest::kRequest, 13, read.data(), uint32_t(read.size()));
  });
  while (!server.inside.load()) std::this_thread::yield();
  deferred = server.DeferredRuns();
  const bool heldRan = harness.RunCycles(2);
  EXPECT_EQ(server.DeferredRuns(), deferred + 2) << "runs beside a read wait while an entry is held";
  EXPECT_EQ(packets(), 4u);
  server.open = true;
  heldReader.join();
  ASSERT_TRUE(heldRan) << harness.FailureText();
  const Data heldDelete = Words({heldHandle});
  ASSERT_EQ(steady.Send(serverAddress, kAdsCommandDeleteNotification, routertest::kRequest, 4, heldDelete.data(),
                        uint32_t(heldDelete.size())),
            QB_OK);
  ASSERT_EQ(routertest::U32At(steady.Messages().back().data, 0), 0u);
  EXPECT_EQ(server.WatchEntryHolds(), 0u);
  EXPECT_EQ(property->refCnt, 1u) << "given back by the delete";
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());

  // An add halfway: every run meanwhile is deferred.
  server.gatedHandle = 0;
  server.open = false;
  server.inside = false;
  server.gateAdds = true;
  const Data add = AddRequest(Handle(kInt), 2, kAdsTransCyclic, 0);
  std::thread adder([&] {
    churning.Send(serverAddress, kAdsCommandAddNotification, routertest::kRequest, 12, add.data(),
                  uint32_t(add.size()));
  });
  while (!server.inside.load()) std::this_thread::yield();
  deferred = server.DeferredRuns();
  const bool addRan = harness.RunCycles(3);
  EXPECT_EQ(server.DeferredRuns(), deferred + 3) << "every run beside the add is deferred";
  EXPECT_EQ(packets(), 4u);
  server.open = true;
  adder.join();
  ASSERT_TRUE(addRan) << harness.FailureText();
  const std::vector<Delivered> adds = answersOf(kAdsCommandAddNotification);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(routertest::U32At(adds[0].data, 0), 0u);

  // Both clients are sampled by the next run.
  server.gateAdds = false;
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  harness.Task(0).RemoveIoDriver(cookie);
  EXPECT_EQ(server.DeferredRuns(), deferred + 3);
  EXPECT_EQ(packets(), 5u);
  EXPECT_EQ(answersOf(kAdsCommandDeviceNotification).size(), 1u);
  EXPECT_EQ(call.failedRuns.load(), 0u);
}

TEST_P(GatedThreads, AReadOfAGroupTheServerCallsPlainLeavesTheRunAlone) {
  Harness harness(runtime, qbtest::HarnessConfigOf(GetParam().mode, 1, GetParam().seed));
  OutputCall call(server);
  uint64_t cookie = 0;
  ASSERT_EQ(harness.Task(0).AddIoDriver(&call, nullptr, 210, &cookie), QB_OK);
  ASSERT_NE(AddSteadyWatch(), 0u);

  struct Case {
    uint32_t group;
    uint64_t deferredRuns;  // of three cycles beside the read halfway
  };
  uint32_t invoke = 20;
  for (const Case& c : {Case{GatedServer::kOwnGroup, 0}, Case{GatedServer::kOtherGroup, 3}}) {
    SCOPED_TRACE(c.group);
    server.open = false;
    server.inside = false;
    server.gatedGroup = c.group;
    const Data read = Words({c.group, 0, 4});
    const uint32_t id = ++invoke;
    std::thread reader([&] {
      churning.Send(serverAddress, kAdsCommandRead, routertest::kRequest, id, read.data(), uint32_t(read.size()));
    });
    while (!server.inside.load()) std::this_thread::yield();
    const uint64_t deferred = server.DeferredRuns();
    const bool ran = harness.RunCycles(3);
    EXPECT_EQ(server.DeferredRuns() - deferred, c.deferredRuns);
    server.open = true;
    reader.join();
    server.gatedGroup = 0;
    ASSERT_TRUE(ran) << harness.FailureText();
    ASSERT_FALSE(churning.Messages().empty());
    EXPECT_EQ(churning.Messages().back().header.invokeId, id);
    EXPECT_EQ(routertest::U32At(churning.Messages().back().data, 0), 0x701u);
  }
  harness.Task(0).RemoveIoDriver(cookie);
  EXPECT_EQ(call.failedRuns.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, GatedThreads,
                         ::testing::Values(ModeCase{HarnessMode::LockStep, 1}, ModeCase{HarnessMode::Serialised, 7},
                                           ModeCase{HarnessMode::Serialised, 1234}));

INSTANTIATE_TEST_SUITE_P(Modes, NotificationThreads,
                         ::testing::Values(ModeCase{HarnessMode::LockStep, 1}, ModeCase{HarnessMode::Serialised, 7},
                                           ModeCase{HarnessMode::Serialised, 1234}));

}  // namespace
}  // namespace adsnotifytest
