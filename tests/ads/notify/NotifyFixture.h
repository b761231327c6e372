// The notification tests' server and fixture: the TestServer of the server
// tests (symbols in a 128-byte block), downloaded and with its watch-client
// lists made, a test clock for the system time, and the add and delete
// requests sent through the stand-in router by the recording client port,
// to which the server's notification packets go as well.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../server/TestServer.h"
#include "ads/CAdsWatchClientList.h"
#include "qb/QbOsSysControl.h"

namespace adsnotifytest {

using namespace QbIoKyr;
using adsservertest::Data;
using adsservertest::kByteGroup;
using adsservertest::Symbol;
using adsservertest::WordAt;
using adsservertest::Words;
using routertest::Delivered;

class NotifyServer : public adsservertest::TestServer {
 public:
  using CAdsWatchServerR0::nextNotificationHandle_;

  // Counts the packets asked for; with failPackets none is given.
  uint32_t packetsAllocated = 0;
  bool failPackets = false;
  void* AllocNotePacket(uint32_t size) override {
    ++packetsAllocated;
    if (failPackets) return nullptr;
    return TestServer::AllocNotePacket(size);
  }
  // Set: the block has no addresses (every read by address fails).
  bool noAddresses = false;
  // Set: the next address asked for while the tables are busy (inside an
  // install) runs the notifications first; their answer in busyRun.
  bool probeBusy = false;
  uint32_t busyRun = 0;
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    if (probeBusy && SymbolTables().Busy()) {
      probeBusy = false;
      busyRun = RunNotificationCycle(0, 0);
    }
    if (noAddresses) return nullptr;
    return TestServer::AddressOfIndex(indexGroup, indexOffset, length, flags);
  }
  // Set: a read of nothing (the test read of a length-0 watch) answers
  // this many bytes.
  uint32_t testReadLength = 0;
  uint32_t ReadByHandle(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* out) override {
    if (testReadLength && *length == 0) {
      *length = testReadLength;
      return 0;
    }
    return TestServer::ReadByHandle(indexGroup, indexOffset, length, out);
  }
  // Set: sent packets are held here (without allocating) instead of going
  // to the router; released by ReleaseHeld.
  bool holdPackets = false;
  std::vector<AmsHeader*> held;
  uint32_t SendAmsPacket(AmsHeader* message) override {
    if (holdPackets && held.size() < held.capacity()) {
      held.push_back(message);
      return 0;
    }
    return TestServer::SendAmsPacket(message);
  }
  void ReleaseHeld() {
    for (AmsHeader* message : held) FreeNotePacket(message);
    held.clear();
  }

  CAdsWatchClient* ClientIn(uint32_t slot, int32_t index = 0) {
    CAdsWatchClientList* list = WatchClientList(slot);
    return list ? list->At(index) : nullptr;
  }
  int32_t ClientsIn(uint32_t slot) {
    CAdsWatchClientList* list = WatchClientList(slot);
    return list ? list->Count() : -1;
  }
};

// One sample, stamp and packet of a notification stream as the client got it.
struct Sample {
  uint32_t handle;
  Data bytes;
};
struct Stamp {
  uint64_t time;
  std::vector<Sample> samples;
};
struct Packet {
  uint32_t invokeId = 0;
  std::vector<Stamp> stamps;
};

// Reads a device notification back; a fault in its layout fails the test.
inline Packet ParseNotification(const Delivered& d) {
  Packet p;
  p.invokeId = d.header.invokeId;
  EXPECT_EQ(d.header.commandId, 8u);
  EXPECT_EQ(d.header.stateFlags, 4u);
  EXPECT_EQ(d.header.errorCode, 0u);
  const Data& b = d.data;
  EXPECT_EQ(WordAt(b, 0) + 4u, b.size()) << "the notification length";
  size_t at = 8;
  const uint32_t stamps = WordAt(b, 4);
  for (uint32_t s = 0; s < stamps && at + 12 <= b.size(); ++s) {
    Stamp stamp;
    std::memcpy(&stamp.time, b.data() + at, 8);
    const uint32_t samples = WordAt(b, at + 8);
    at += 12;
    for (uint32_t k = 0; k < samples && at + 8 <= b.size(); ++k) {
      Sample sample{WordAt(b, at), {}};
      const uint32_t size = WordAt(b, at + 4);
      at += 8;
      EXPECT_LE(at + size, b.size());
      if (at + size > b.size()) return p;
      sample.bytes.assign(b.begin() + long(at), b.begin() + long(at + size));
      at += size;
      stamp.samples.push_back(sample);
    }
    p.stamps.push_back(stamp);
  }
  EXPECT_EQ(at, b.size()) << "nothing behind the last sample";
  return p;
}

// 1 ms in 100 ns: the base cycle value of the lists.
inline constexpr uint32_t kBaseCycle = 10000;
inline constexpr uint64_t kStartTime = 133000000000000003ull;

class NotifyFixture : public adsservertest::ServerFixture<NotifyServer> {
 protected:
  struct Added {
    uint32_t result = 0xFFFFFFFF;
    uint32_t handle = 0xFFFFFFFF;
  };

  void SetUp() override {
    QbStandInSetClock(&NotifyFixture::Clock, &NotifyFixture::Clock, this);
    ServerFixture::SetUp();
    ASSERT_EQ(Download(8), 0u);
    ASSERT_EQ(server.InitWatchClientLists(kBaseCycle, taskIndices), 0u);
  }
  void TearDown() override {
    ServerFixture::TearDown();
    QbStandInSetClock(nullptr, nullptr, nullptr);
  }
  static uint64_t Clock(void* context) { return static_cast<NotifyFixture*>(context)->now; }

  static Data Attributes(uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle) {
    return Words({length, mode, maxDelay, cycle, 0, 0, 0, 0});
  }
  Added Add(uint32_t group, uint32_t offset, uint32_t length, uint32_t mode, uint32_t maxDelay = 0,
            uint32_t cycle = 0) {
    Data request = Words({group, offset});
    const Data a = Attributes(length, mode, maxDelay, cycle);
    request.insert(request.end(), a.begin(), a.end());
    const std::vector<Delivered> answers = Ask(kAdsCommandAddNotification, request);
    Added added;
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].data.size() != 8) return added;
    added.result = WordAt(answers[0].data, 0);
    added.handle = WordAt(answers[0].data, 4);
    return added;
  }
  // A watch of a symbol of the test table by its static handle.
  Added AddSymbol(uint32_t symbol, uint32_t length, uint32_t mode, uint32_t maxDelay = 0, uint32_t cycle = 0) {
    return Add(0xF005, Handle(symbol), length, mode, maxDelay, cycle);
  }
  uint32_t Delete(uint32_t handle) {
    const std::vector<Delivered> answers = Ask(kAdsCommandDeleteNotification, Words({handle}));
    EXPECT_EQ(answers.size(), 1u);
    return answers.size() == 1 ? WordAt(answers[0].data, 0) : 0xFFFFFFFF;
  }
  // One cycle's processing at the test clock; the notifications it sent.
  std::vector<Delivered> Run() {
    const size_t before = client.Messages().size();
    lastRun = server.ProcessQueuedRequests();
    EXPECT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    std::vector<Delivered> all = client.Messages();
    std::vector<Delivered> sent;
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].header.commandId == kAdsCommandDeviceNotification) sent.push_back(all[i]);
    return sent;
  }
  void SetDint(int32_t value) { std::memcpy(server.block.data() + 4, &value, 4); }
  static Data DintBytes(int32_t value) {
    Data d(4);
    std::memcpy(d.data(), &value, 4);
    return d;
  }
  AdsDynSymbolArrayEntry* MakeEntry(uint32_t symbol, uint32_t offset, uint32_t size, uint32_t flags = 0,
                                    uint32_t group = kByteGroup) {
    return MakeDynEntry(symbol, group, offset, size, flags);
  }

  uint64_t now = kStartTime;
  uint32_t taskIndices = 1;
  uint32_t lastRun = 0xFFFFFFFF;
};

}  // namespace adsnotifytest
