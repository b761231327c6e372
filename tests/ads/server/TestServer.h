// A server whose symbols have data: TestServer maps index group 0x4020
// (byte offsets), 0x4021 (bit offsets) and 0x4028-0x402F (bit addresses
// whose group carries the bit: byte offsets) onto a bounded block of bytes,
// and the fixture downloads a small table of symbols in that block (and a
// few without data) through the router as an outside client, then asks
// through the same client.
//
// A fixture whose tests also call the server directly holds its request
// lock for them (HoldRequestLock), as a request handled from the router
// does: an answer the router delivers on its own thread meanwhile (a pool
// block the direct calls asked for) waits until the router is asked again
// (Ask lets the lock go until the router is idle) or the test ends.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "../tables/AdsTableBytes.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/CAdsQueuedWatchServer.h"
#include "framework/module/RuntimeServices.h"
#include "runtime/router/RouterTestPort.h"

namespace adsservertest {

using namespace QbIoKyr;
using routertest::Delivered;
using routertest::TestPort;
using Data = std::vector<uint8_t>;

inline constexpr uint32_t kByteGroup = 0x4020;
inline constexpr uint32_t kBitGroup = 0x4021;
// 0x4028 + bit: the bit of the byte at the offset.
inline constexpr uint32_t kBitInGroupFirst = 0x4028, kBitInGroupLast = 0x402F;

class TestServer : public CAdsQueuedWatchServer {
 public:
  static constexpr uint32_t kBlockBytes = 128;
  std::array<uint8_t, kBlockBytes> block{};
  uint32_t addressQueries = 0;
  // Set: the addresses answered may not be cached.
  bool forbidCaching = false;

  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    ++addressQueries;
    *flags = forbidCaching ? 0x2 : 0;
    return AddressInBlock(block.data(), kBlockBytes, indexGroup, indexOffset, length);
  }
  // The address of the two groups in a block of that many bytes, and in
  // length what lies from there to the block's end; null for another
  // group. Only what lies inside the block has an address.
  static void* AddressInBlock(uint8_t* bytes, uint64_t size, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t* length) {
    uint64_t byte;
    if (indexGroup == kByteGroup || (indexGroup >= kBitInGroupFirst && indexGroup <= kBitInGroupLast))
      byte = indexOffset;
    else if (indexGroup == kBitGroup)
      byte = indexOffset / 8;
    else
      return nullptr;
    if (byte + *length > size) return nullptr;
    *length = uint32_t(size - byte);
    return bytes + byte;
  }
  using CAdsWatchServerR0::ReadByHandle;
  using CAdsQueuedWatchServer::RequestLock;

  // Set: device notifications the server sends are kept here instead.
  bool keepNotifications = false;
  struct SentNotification {
    AmsAddr target;
    std::vector<uint8_t> data;  // behind the length field
  };
  std::vector<SentNotification> notifications;
  uint32_t AdsDeviceNotificationReq(const AmsAddr& target, uint32_t invokeId, uint32_t length,
                                    const void* data) override {
    if (!keepNotifications) return CAdsQueuedWatchServer::AdsDeviceNotificationReq(target, invokeId, length, data);
    const auto* bytes = static_cast<const uint8_t*>(data);
    notifications.push_back({target, std::vector<uint8_t>(bytes, bytes + length)});
    return 0;
  }
};

// The table: index = position in download order, which is also the
// order of the names, so that lookups by name find them.
enum Symbol : uint32_t {
  kInt,       // INT at byte 0
  kDint,      // DINT at byte 4
  kLreal,     // LREAL at byte 8
  kFlag,      // one bit at bit 133 (byte 16, bit 5)
  kBits,      // 12 bits at bit 166 (byte 20, bit 6)
  kReadOnly,  // read-only INT at byte 24
  kRef,       // reference symbol (group 0xF01D)
  kNowhere,   // INT of a group without data
  kOutside,   // DINT at byte 126, reaching past the block
  kPair,      // T_Pair at byte 32, 4 bytes
  kSymbols
};

inline adstabletest::Tables TestTable() {
  using adstabletest::SymbolSpec;
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "MAIN.a_int", .type = "INT", .group = kByteGroup, .offset = 0, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.b_dint", .type = "DINT", .group = kByteGroup, .offset = 4, .size = 4, .adsType = 3});
  t.Add(SymbolSpec{.name = "MAIN.c_lreal", .type = "LREAL", .group = kByteGroup, .offset = 8, .size = 8, .adsType = 5});
  t.Add(SymbolSpec{.name = "MAIN.d_flag", .type = "BOOL", .group = kBitGroup, .offset = 133, .size = 1,
                   .adsType = 33, .flags = kSymFlagBitValue});
  t.Add(SymbolSpec{.name = "MAIN.e_bits", .type = "BIT12", .group = kBitGroup, .offset = 166, .size = 12,
                   .adsType = 33, .flags = kSymFlagBitValue});
  t.Add(SymbolSpec{.name = "MAIN.f_ro", .type = "INT", .group = kByteGroup, .offset = 24, .size = 2,
                   .flags = kSymFlagReadOnly});
  t.Add(SymbolSpec{.name = "MAIN.g_ref", .type = "REFERENCE TO INT", .group = 0xF01D, .offset = 0, .size = 8});
  t.Add(SymbolSpec{.name = "MAIN.h_nowhere", .type = "INT", .group = 0x5000, .offset = 0, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.i_outside", .type = "DINT", .group = kByteGroup, .offset = 126, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.j_pair", .type = "T_Pair", .group = kByteGroup, .offset = 32, .size = 4});
  t.Add(adstabletest::DatatypeSpec{.name = "INT", .size = 2});
  t.Add(adstabletest::DatatypeSpec{.name = "T_Pair", .size = 4});
  return t;
}

inline Data Words(std::initializer_list<uint32_t> words) {
  Data out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}
inline uint32_t WordAt(const Data& d, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= d.size()) std::memcpy(&v, d.data() + at, 4);
  return v;
}

template <typename Server = TestServer>
class ServerFixture : public ::testing::Test {
 protected:
  struct Answer {
    uint32_t result = 0xFFFFFFFF;
    Data data;
  };

  void SetUp() override {
    ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    ASSERT_NE(client.Register(), 0u);
    std::memcpy(serverAddress.netId, server.Port().Address().netId, 6);
    serverAddress.port = server.Port().PortNumber();
  }
  void TearDown() override {
    if (direct_.owns_lock()) direct_.unlock();
    server.ShutdownWatchClients();
    server.DisconnectPort();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    RuntimeServices::Release(nullptr);
  }
  // Downloads the test table; answers the download's result.
  uint32_t Download(uint32_t dynamicEntries = 4) {
    return Write(0xF00D, 0, adstabletest::SymbolDownload(TestTable(), dynamicEntries));
  }
  uint32_t Handle(uint32_t index) const { return uint32_t(server.SymbolTables().InstanceByte()) << 24 | index; }

  // A dynamic entry of the installed table as the path parser leaves one:
  // taken, filled, counted, in its symbol's tree.
  AdsDynSymbolArrayEntry* MakeDynEntry(uint32_t symbol, uint32_t group, uint32_t offset, uint32_t size,
                                       uint32_t flags = 0) {
    SymbolData* data = server.SymbolTables().Installed();
    AdsDynSymbolArrayEntry* e = server.TakeDynEntry(data);
    if (!e) return nullptr;
    e->iGroup = group;
    e->iOffs = offset;
    e->size = size;
    e->flags = flags;
    e->pSym = data->handleTable[symbol];
    e->refCnt = 1;
    EXPECT_TRUE(DynTreeInsert(&e->pSym->dynEntryTree, e));
    server.NoteDynEntryUse(data);
    return e;
  }

  // From here on the test's direct calls hold the server's request lock.
  void HoldRequestLock() { direct_ = std::unique_lock<std::recursive_mutex>(server.RequestLock()); }

  std::vector<Delivered> Ask(uint16_t command, const Data& data) {
    const size_t before = client.Messages().size();
    // The request is handled under the lock its arrival takes; an answer
    // on the router's own thread must not wait for this one meanwhile.
    const bool held = direct_.owns_lock();
    if (held) direct_.unlock();
    EXPECT_EQ(client.Send(serverAddress, command, routertest::kRequest, ++invoke_, data.data(), uint32_t(data.size())),
              QB_OK);
    EXPECT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    if (held) direct_.lock();
    std::vector<Delivered> all = client.Messages();
    return std::vector<Delivered>(all.begin() + long(before), all.end());
  }
  uint32_t Write(uint32_t group, uint32_t offset, const Data& value) {
    Data request = Words({group, offset, uint32_t(value.size())});
    request.insert(request.end(), value.begin(), value.end());
    const std::vector<Delivered> answers = Ask(kAdsCommandWrite, request);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].data.size() != 4) return 0xFFFFFFFF;
    return WordAt(answers[0].data, 0);
  }
  Answer Read(uint32_t group, uint32_t offset, uint32_t length) {
    return Answered(Ask(kAdsCommandRead, Words({group, offset, length})));
  }
  Answer ReadWrite(uint32_t group, uint32_t offset, uint32_t readLength, const Data& value) {
    Data request = Words({group, offset, readLength, uint32_t(value.size())});
    request.insert(request.end(), value.begin(), value.end());
    return Answered(Ask(kAdsCommandReadWrite, request));
  }
  Answer Answered(const std::vector<Delivered>& answers) {
    Answer answer;
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].data.size() < 8) return answer;
    answer.result = WordAt(answers[0].data, 0);
    EXPECT_EQ(answers[0].data.size(), 8u + WordAt(answers[0].data, 4));
    answer.data.assign(answers[0].data.begin() + 8, answers[0].data.end());
    return answer;
  }

  qbstandin::Runtime runtime;
  Server server;
  TestPort client{runtime.runtimeSystem, 31000};
  QbAmsAddr serverAddress{};
  uint32_t invoke_ = 100;
  // Held for the test's direct calls (HoldRequestLock); gone before the server.
  std::unique_lock<std::recursive_mutex> direct_;
};

}  // namespace adsservertest
