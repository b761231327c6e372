// The sum commands as an outside client sees them through the router, over
// the test table: the answer layouts of the seven groups, the sub-results
// of failing and silent sub-requests, the size checks against crafted
// counts and lengths (nothing read or written outside the message), the
// pending-entry limit with sums inside sums, and the client a notification
// sum acts for.
#include <gtest/gtest.h>

#include <string>

#include "TestServer.h"
#include "ads/CAdsWatchClientList.h"
#include "ads/CAdsWatchServerSum.h"

namespace adsservertest {
namespace {

constexpr uint32_t kSilentGroup = 0x4030;  // its read handler sends no answer

class SumServer : public TestServer {
 public:
  // Set: no response message can be had.
  bool failPackets = false;
  uint32_t packetsTaken = 0;  // response messages asked for
  uint8_t* AllocResponsePacket(uint32_t length, uint32_t result) override {
    ++packetsTaken;
    if (failPackets) return nullptr;
    return TestServer::AllocResponsePacket(length, result);
  }
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override {
    if (indexGroup == kSilentGroup) return;
    TestServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
  }

  // Set: add and delete indications are recorded and answered here, with
  // the client their pending entry names.
  bool recordNotifications = false;
  struct Indication {
    uint32_t group, offset, handle;
    AdsNotificationAttrib attributes;
    bool hasClient;
    AmsAddr client;
  };
  std::vector<Indication> adds, deletes;
  uint32_t nextHandle = 0x100;
  Indication Record(uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t handle) {
    Indication i{group, offset, handle, {}, false, {}};
    AdsHandleValue pending{};
    if (PendingRequests().Find(invokeId, &pending) && pending.client) {
      i.hasClient = true;
      i.client = *pending.client;
    }
    return i;
  }
  void OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, const AdsNotificationAttrib& attributes) override {
    if (!recordNotifications)
      return TestServer::OnAdsAddDeviceNotification(source, invokeId, indexGroup, indexOffset, attributes);
    Indication i = Record(invokeId, indexGroup, indexOffset, 0);
    i.attributes = attributes;
    adds.push_back(i);
    // A symbol without data: the handle drawn goes with the error.
    const uint32_t result = indexOffset == 0xDEAD ? kAdsErrorSymbolVanished : kAdsOk;
    AdsAddDeviceNotificationRes(source, invokeId, result, nextHandle++);
  }
  void OnAdsDelDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle) override {
    if (!recordNotifications) return TestServer::OnAdsDelDeviceNotification(source, invokeId, handle);
    deletes.push_back(Record(invokeId, 0, 0, handle));
    AdsDelDeviceNotificationRes(source, invokeId, handle == 0xBAD ? 0x714u : kAdsOk);
  }
};

Data Cat(std::initializer_list<Data> parts) {
  Data out;
  for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Data Text(const std::string& s) { return Data(s.begin(), s.end()); }
Data Attributes(uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle) {
  Data a = Words({length, mode, maxDelay, cycle});
  a.resize(32, 0);
  return a;
}

class SumCommands : public ServerFixture<SumServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    for (uint32_t i = 0; i < TestServer::kBlockBytes; ++i) server.block[i] = uint8_t(0x30 + i);
    ASSERT_EQ(Download(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(server.PendingRequests().Count(), 0u) << "every sum removes its pending entry";
    ServerFixture::TearDown();
  }
  Data BlockBytes(uint32_t at, uint32_t n) const {
    return Data(server.block.begin() + at, server.block.begin() + at + n);
  }
  Answer Sum(uint32_t group, uint32_t n, uint32_t readLength, const Data& write) {
    return ReadWrite(group, n, readLength, write);
  }
  const QbAmsAddr& ClientAddress() const { return client.Address(); }
};

TEST_F(SumCommands, SumWriteWritesEveryBlockInHeaderOrder) {
  // n = 2 with lengths 4 and 2: 24 header bytes and 6 data bytes.
  const Data write = Cat({Words({0xF005, Handle(kDint), 4, 0xF005, Handle(kInt), 2}), Words({0x11223344}),
                          Data{0xAB, 0xCD}});
  ASSERT_EQ(write.size(), 30u);
  const Answer a = Sum(kAdsGroupSumWrite, 2, 8, write);
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.data, Words({0, 0}));
  EXPECT_EQ(BlockBytes(4, 4), Words({0x11223344}));
  EXPECT_EQ(BlockBytes(0, 2), (Data{0xAB, 0xCD}));

  // A failing write stands in its result; the others are done.
  const Data mixed = Cat({Words({0xF005, Handle(kReadOnly), 2, 0xF005, Handle(kInt), 2}), Data{1, 2, 3, 4}});
  const Answer b = Sum(kAdsGroupSumWrite, 2, 8, mixed);
  EXPECT_EQ(b.result, 0u);
  EXPECT_EQ(b.data, Words({kAdsErrorReadOnly, 0}));
  EXPECT_EQ(BlockBytes(0, 2), (Data{3, 4}));

  // The answer's header, filled in place: a ReadWrite response to the
  // client under its invoke id, data length 8 + the answer.
  const std::vector<Delivered> m = Ask(kAdsCommandReadWrite, Cat({Words({kAdsGroupSumWrite, 2, 8, 30}), write}));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.commandId, kAdsCommandReadWrite);
  EXPECT_EQ(m[0].header.stateFlags, 0x0005u);
  EXPECT_EQ(m[0].header.invokeId, invoke_);
  EXPECT_EQ(m[0].header.errorCode, 0u);
  EXPECT_EQ(m[0].header.dataLength, 16u);
  EXPECT_EQ(std::memcmp(&m[0].header.target, &ClientAddress(), 8), 0);
  EXPECT_EQ(std::memcmp(&m[0].header.source, &serverAddress, 8), 0);
  EXPECT_EQ(m[0].data, Words({0, 8, 0, 0}));
}

TEST_F(SumCommands, PackedReadsStartWhereThePreviousAnswerEnded) {
  // The INT delivers 2 of the 4 bytes asked; the DINT's data follows at once.
  const Answer a = Sum(kAdsGroupSumReadPacked, 2, 16 + 8, Words({0xF005, Handle(kInt), 4, 0xF005, Handle(kDint), 4}));
  EXPECT_EQ(a.result, 0u);
  ASSERT_EQ(a.data.size(), 16u + 2 + 4);
  EXPECT_EQ(a.data, Cat({Words({0, 2, 0, 4}), BlockBytes(0, 2), BlockBytes(4, 4)}));

  // A failing read delivers nothing and moves nothing.
  const Answer b = Sum(kAdsGroupSumReadPacked, 3, 24 + 14,
                       Words({0xF005, Handle(kDint), 4, 0xF005, 0x01007F00, 2, 0xF005, Handle(kLreal), 8}));
  EXPECT_EQ(b.result, 0u);
  EXPECT_EQ(b.data, Cat({Words({0, 4, kAdsErrorInvalidOffset, 0, 0, 8}), BlockBytes(4, 4), BlockBytes(8, 8)}));

  // More write data than the n headers need is left alone.
  const Answer c = Sum(kAdsGroupSumReadPacked, 1, 12, Words({0xF005, Handle(kDint), 4, 0xF005, Handle(kInt), 2}));
  EXPECT_EQ(c.data, Cat({Words({0, 4}), BlockBytes(4, 4)}));
}

TEST_F(SumCommands, ReadsOfTheServerByItselfTakeNoMessage) {
  // A static handle of each kind (bytes, bits), a dynamic member and a
  // failing read: the sum's answer is the one message taken.
  AdsDynSymbolArrayEntry* member = MakeDynEntry(kPair, kByteGroup, 34, 2, 0);
  ASSERT_NE(member, nullptr);
  member->cachedAddress = server.block.data() + 34;
  server.packetsTaken = 0;
  const Answer a = Sum(kAdsGroupSumReadPacked, 5, 40 + 2 + 4 + 8 + 2 + 2,
                       Words({0xF005, Handle(kInt), 2, 0xF005, Handle(kDint), 4, 0xF005, Handle(kNowhere), 8, 0xF005,
                              Handle(kBits), 2, 0xF005, member->handle, 2}));
  EXPECT_EQ(server.packetsTaken, 1u);
  EXPECT_EQ(a.result, 0u);
  uint16_t bits = 0;
  for (uint32_t i = 0; i < 12; ++i)
    bits |= uint16_t(((server.block[(166 + i) / 8] >> ((166 + i) % 8)) & 1) << i);
  EXPECT_EQ(a.data, Cat({Words({0, 2, 0, 4, kAdsErrorInvalidValue, 0, 0, 2, 0, 2}), BlockBytes(0, 2),
                         BlockBytes(4, 4), Data{uint8_t(bits), uint8_t(bits >> 8)}, BlockBytes(34, 2)}));

  // Read-write by path inside a sum answers in place as well.
  const Data path = Text("MAIN.c_lreal");
  server.packetsTaken = 0;
  const Answer b = Sum(kAdsGroupSumReadWrite, 1, 8 + 8, Cat({Words({0xF004, 0, 8, uint32_t(path.size())}), path}));
  EXPECT_EQ(server.packetsTaken, 1u);
  EXPECT_EQ(b.data, Cat({Words({0, 8}), BlockBytes(8, 8)}));

  // A local read into a caller's buffer takes none; a failing one leaves
  // the buffer as it was.
  server.packetsTaken = 0;
  uint8_t value[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t got = 0;
  EXPECT_EQ(server.LocalRead(0xF005, Handle(kDint), 8, value, &got), 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(Data(value, value + 8), Cat({BlockBytes(4, 4), Data{0xEE, 0xEE, 0xEE, 0xEE}}));
  uint8_t untouched[2] = {0x5A, 0x5A};
  EXPECT_EQ(server.LocalRead(0xF005, Handle(kBits), 1, untouched, &got), kAdsErrorInvalidSize);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Data(untouched, untouched + 2), (Data{0x5A, 0x5A}));
  EXPECT_EQ(server.packetsTaken, 0u);
}

TEST_F(SumCommands, SumReadWriteCarriesEachSubAnswerAndItsError) {
  // Handles by name: one with read length 0 (its handler answers 0x705),
  // one with room for the handle.
  const Data name = Text("MAIN.b_dint");
  const Data write = Cat({Words({0xF003, 0, 0, uint32_t(name.size()), 0xF003, 0, 4, uint32_t(name.size())}), name,
                          name});
  const Answer a = Sum(kAdsGroupSumReadWrite, 2, 16 + 4, write);
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.data, Words({kAdsErrorInvalidSize, 0, 0, 4, Handle(kDint)}));

  // An empty name as the last sub-request: its block is empty.
  const Answer e = Sum(kAdsGroupSumReadWrite, 2, 16 + 8,
                       Cat({Words({0xF003, 0, 4, uint32_t(name.size()), 0xF003, 0, 4, 0}), name}));
  EXPECT_EQ(e.result, 0u);
  EXPECT_EQ(e.data, Words({0, 4, kAdsErrorSymbolNotFound, 0, Handle(kDint)}));

  // Read-write by path takes its block; a plain read sub-request in the
  // same sum (write length 0) reads by group and offset.
  const Data path = Text("MAIN.c_lreal");
  const Answer b = Sum(kAdsGroupSumReadWrite, 2, 16 + 8 + 12,
                       Cat({Words({0xF004, 0, 8, uint32_t(path.size()), 0xF007, 0, 12, uint32_t(path.size())}), path,
                            path}));
  EXPECT_EQ(b.result, 0u);
  EXPECT_EQ(b.data, Cat({Words({0, 8, 0, 12}), BlockBytes(8, 8), Words({kByteGroup, 8, 8})}));
}

TEST_F(SumCommands, SumReadWithResultsZeroFillsTheFailingArea) {
  const Data headers = Words({0xF005, Handle(kDint), 4, 0xF005, Handle(kNowhere), 2, 0xF005, Handle(kLreal), 8});
  // Index offset n: three results, then every area at its full length.
  const Answer a = Sum(kAdsGroupSumRead, 3, 12 + 14, headers);
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.data, Cat({Words({0, kAdsErrorInvalidGroup, 0}), BlockBytes(4, 4), Data{0, 0}, BlockBytes(8, 8)}));

  // Index offset 0: no result area; the first failing read is the answer.
  const Answer b = Sum(kAdsGroupSumRead, 0, 14, headers);
  EXPECT_EQ(b.result, kAdsErrorInvalidGroup);
  EXPECT_TRUE(b.data.empty());
  const Answer c = Sum(kAdsGroupSumRead, 0, 12, Words({0xF005, Handle(kDint), 4, 0xF005, Handle(kLreal), 8}));
  EXPECT_EQ(c.result, 0u);
  EXPECT_EQ(c.data, Cat({BlockBytes(4, 4), BlockBytes(8, 8)}));

  // An area longer than the value: the bytes behind it are zeros.
  const Answer d = Sum(kAdsGroupSumRead, 1, 4 + 6, Words({0xF005, Handle(kInt), 6}));
  EXPECT_EQ(d.data, Cat({Words({0}), BlockBytes(0, 2), Data{0, 0, 0, 0}}));
}

TEST_F(SumCommands, SumReadWithLengthsAnswersPairsAndFullAreas) {
  const Answer a = Sum(kAdsGroupSumReadLengths, 2, 16 + 4 + 2, Words({0xF005, Handle(kInt), 4, 0xF005, 0x02000000, 2}));
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.data, Cat({Words({0, 2, kAdsErrorInvalidHandleInstance, 2}), BlockBytes(0, 2), Data{0, 0, 0, 0}}));
}

TEST_F(SumCommands, SizeAndCountErrorsOfTheTable) {
  struct Case {
    const char* what;
    uint32_t group, n, readLength;
    Data write;
    uint32_t result;
  };
  const Data one = Words({0xF005, Handle(kDint), 4});
  const std::vector<Case> cases = {
      {"0xF083 count differs from the headers", kAdsGroupSumReadLengths, 2, 12, one, kAdsErrorInvalidOffset},
      {"0xF083 with index offset 0", kAdsGroupSumReadLengths, 0, 12, one, kAdsErrorInvalidOffset},
      {"0xF080 count differs from the headers", kAdsGroupSumRead, 3, 8, one, kAdsErrorInvalidOffset},
      {"0xF080 read length one short", kAdsGroupSumRead, 1, 7, one, kAdsErrorInvalidSize},
      {"0xF080 read length one over", kAdsGroupSumRead, 1, 9, one, kAdsErrorInvalidSize},
      {"0xF080 without headers", kAdsGroupSumRead, 0, 0, {}, kAdsErrorInvalidSize},
      {"0xF081 read length below 4n", kAdsGroupSumWrite, 1, 3, Cat({one, Words({1})}), kAdsErrorInvalidSize},
      {"0xF081 data one byte short", kAdsGroupSumWrite, 1, 4, Cat({one, Data{1, 2, 3}}), kAdsErrorInvalidSize},
      {"0xF084 read length below the lengths", kAdsGroupSumReadPacked, 1, 11, one, kAdsErrorInvalidSize},
      {"0xF084 more headers than the data", kAdsGroupSumReadPacked, 2, 24, one, kAdsErrorInvalidSize},
      {"0xF084 without write data", kAdsGroupSumReadPacked, 0, 0, {}, kAdsErrorInvalidSize},
      {"0xF085 not exactly 40n", kAdsGroupSumAddNotification, 1, 8, Cat({Words({0xF005, 0}), Data(31, 0)}),
       kAdsErrorInvalidSize},
      {"0xF085 read length below 8n", kAdsGroupSumAddNotification, 1, 7,
       Cat({Words({0xF005, Handle(kDint)}), Attributes(4, 4, 0, 0)}), kAdsErrorInvalidSize},
      {"0xF086 not exactly 4n", kAdsGroupSumDeleteNotification, 2, 8, Words({1}), kAdsErrorInvalidSize},
      {"0xF086 read length below 4n", kAdsGroupSumDeleteNotification, 2, 7, Words({1, 2}), kAdsErrorInvalidSize},
  };
  for (const Case& c : cases) {
    const Answer a = Sum(c.group, c.n, c.readLength, c.write);
    EXPECT_EQ(a.result, c.result) << c.what;
    EXPECT_TRUE(a.data.empty()) << c.what;
  }
  // Nothing was written by the refused writes.
  EXPECT_EQ(BlockBytes(4, 4), Data({0x34, 0x35, 0x36, 0x37}));
}

TEST_F(SumCommands, CraftedCountsAndLengthsNeverReachOutsideTheMessage) {
  struct Case {
    const char* what;
    uint32_t group, n, readLength;
    Data write;
    uint32_t result;
  };
  const Data attrib = Attributes(4, 4, 0, 0);
  const std::vector<Case> cases = {
      // 40 x 0x20000001 wraps to 40 in 32 bits.
      {"0xF085 n = 0x20000001 with 40 bytes", kAdsGroupSumAddNotification, 0x20000001, 8,
       Cat({Words({0xF005, Handle(kDint)}), attrib}), kAdsErrorInvalidSize},
      {"0xF086 n = 0x40000001 with 4 bytes", kAdsGroupSumDeleteNotification, 0x40000001, 4, Words({1}),
       kAdsErrorInvalidSize},
      // 0xFFFFFFFF + 0x1F wraps to 0x1E: 24 + 30 bytes would pass.
      {"0xF081 lengths past 2^32", kAdsGroupSumWrite, 2, 8,
       Cat({Words({0xF005, Handle(kDint), 0xFFFFFFFF, 0xF005, Handle(kInt), 0x1F}), Data(30, 0)}),
       kAdsErrorInvalidSize},
      {"0xF082 write lengths past 2^32", kAdsGroupSumReadWrite, 2, 16,
       Cat({Words({0xF005, 0, 0, 0xFFFFFFFF, 0xF005, 0, 0, 0x11}), Data(16, 0)}), kAdsErrorInvalidSize},
      {"0xF082 read lengths past 2^32", kAdsGroupSumReadWrite, 2, 16 + 0x10,
       Words({0xF005, 0, 0xFFFFFFF8, 0, 0xF005, 0, 0x18, 0}), kAdsErrorInvalidSize},
      {"0xF084 lengths past 2^32", kAdsGroupSumReadPacked, 2, 16 + 0x10,
       Words({0xF005, Handle(kDint), 0xFFFFFFF0, 0xF005, Handle(kInt), 0x20}), kAdsErrorInvalidSize},
      {"0xF080 lengths past 2^32", kAdsGroupSumRead, 2, 8 + 0x10,
       Words({0xF005, Handle(kDint), 0xFFFFFFF0, 0xF005, Handle(kInt), 0x20}), kAdsErrorInvalidSize},
      {"0xF083 lengths past 2^32", kAdsGroupSumReadLengths, 2, 16 + 0x10,
       Words({0xF005, Handle(kDint), 0xFFFFFFF0, 0xF005, Handle(kInt), 0x20}), kAdsErrorInvalidSize},
      {"0xF084 write length not a multiple of 12", kAdsGroupSumReadPacked, 1, 12,
       Cat({Words({0xF005, Handle(kDint), 4}), Data{0}}), kAdsErrorInvalidSize},
      {"0xF080 write length not a multiple of 12", kAdsGroupSumRead, 1, 8,
       Cat({Words({0xF005, Handle(kDint), 4}), Data{0}}), kAdsErrorInvalidSize},
      {"0xF081 block beyond the data", kAdsGroupSumWrite, 1, 4, Cat({Words({0xF005, Handle(kDint), 100}), Data(4, 0)}),
       kAdsErrorInvalidSize},
      {"0xF082 block beyond the data", kAdsGroupSumReadWrite, 1, 8, Cat({Words({0xF003, 0, 0, 100}), Data(4, 0)}),
       kAdsErrorInvalidSize},
      {"0xF084 answer past the largest message", kAdsGroupSumReadPacked, 1, 0x01000008,
       Words({0xF005, Handle(kDint), 0x01000000}), kAdsErrorInvalidSize},
      {"0xF080 answer past the largest message", kAdsGroupSumRead, 0, 0x01000000,
       Words({0xF005, Handle(kDint), 0x01000000}), kAdsErrorInvalidSize},
  };
  for (const Case& c : cases) {
    const Answer a = Sum(c.group, c.n, c.readLength, c.write);
    EXPECT_EQ(a.result, c.result) << c.what;
    EXPECT_TRUE(a.data.empty()) << c.what;
  }
  EXPECT_EQ(BlockBytes(0, 8), Data({0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}));
}

TEST(SumSizes, TheRulesOfTheTableAsAFunction) {
  // The rules of the table, one group at a time (n, read length, write
  // length, headers).
  AdsSumSizes sizes;
  const Data lengths = Words({0, 0, 4, 0, 0, 2});
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumWrite, 2, 8, 30, lengths.data(), &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 8u);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumWrite, 2, 8, 31, lengths.data(), &sizes), kAdsErrorInvalidSize);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumReadPacked, 2, 22, 24, lengths.data(), &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 22u);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumReadPacked, 2, 21, 24, lengths.data(), &sizes), kAdsErrorInvalidSize);
  const Data rw = Words({0, 0, 4, 3, 0, 0, 2, 5});
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumReadWrite, 2, 22, 40, rw.data(), &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 22u);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumReadWrite, 2, 22, 39, rw.data(), &sizes), kAdsErrorInvalidSize);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumAddNotification, 3, 24, 120, Data(120).data(), &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 24u);
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumDeleteNotification, 3, 12, 12, Data(12).data(), &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 12u);
  // n = 0 asks nothing and answers nothing (0xF084 still needs write data).
  EXPECT_EQ(CheckPortSumSizes(kAdsGroupSumDeleteNotification, 0, 0, 0, nullptr, &sizes), 0u);
  EXPECT_EQ(sizes.answerRoom, 0u);
  EXPECT_EQ(CheckPortSumSizes(0xF087, 1, 4, 4, Data(4).data(), &sizes), kAdsErrorNotSupported);
}

TEST_F(SumCommands, ASubRequestWithoutAnswerKeepsNotAllowed) {
  const Answer a = Sum(kAdsGroupSumReadPacked, 2, 16 + 8, Words({kSilentGroup, 0, 4, 0xF005, Handle(kDint), 4}));
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.data, Cat({Words({kAdsErrorNotAllowed, 0, 0, 4}), BlockBytes(4, 4)}));
  // Every group the server does not serve answers its own code.
  const Answer b = Sum(kAdsGroupSumWrite, 1, 4, Cat({Words({0x7777, 0, 1}), Data{9}}));
  EXPECT_EQ(b.data, Words({kAdsErrorNotSupported}));
}

TEST_F(SumCommands, SumsInsideSumsCountTowardsThePendingLimit) {
  // depth sums 0xF082, each with one sub-request that is the next sum,
  // around one 0xF084 that reads the DINT.
  auto nested = [&](uint32_t depth, uint32_t* readLength) {
    Data write = Words({0xF005, Handle(kDint), 4});
    uint32_t group = kAdsGroupSumReadPacked, length = 12;
    for (uint32_t i = 0; i < depth; ++i) {
      write = Cat({Words({group, 1, length, uint32_t(write.size())}), write});
      group = kAdsGroupSumReadWrite;
      length += 8;
    }
    *readLength = length;
    return std::pair<uint32_t, Data>(group, write);
  };
  // Nine around one: ten entries pending at the innermost read.
  uint32_t readLength = 0;
  auto [group, write] = nested(9, &readLength);
  Answer a = Sum(group, 1, readLength, write);
  ASSERT_EQ(a.result, 0u);
  Data expected = Cat({Words({0, 4}), BlockBytes(4, 4)});
  for (uint32_t i = 0; i < 9; ++i) expected = Cat({Words({0, uint32_t(expected.size())}), expected});
  EXPECT_EQ(a.data, expected);

  // Ten around one: the innermost sum finds no free entry, and the tenth
  // read-write sum answers that in its pair.
  auto [group2, write2] = nested(10, &readLength);
  a = Sum(group2, 1, readLength, write2);
  ASSERT_EQ(a.result, 0u);
  expected = Words({kAdsErrorBusy, 0});
  for (uint32_t i = 0; i < 9; ++i) expected = Cat({Words({0, uint32_t(expected.size())}), expected});
  EXPECT_EQ(a.data, expected);
  EXPECT_EQ(server.PendingRequests().Count(), 0u);
}

TEST_F(SumCommands, NoMessageAnswersOutOfMemoryAndFreesTheEntry) {
  server.failPackets = true;
  const Answer a = Sum(kAdsGroupSumReadPacked, 1, 12, Words({0xF005, Handle(kDint), 4}));
  EXPECT_EQ(a.result, kAdsErrorOutOfMemory);
  EXPECT_EQ(server.PendingRequests().Count(), 0u);
  const Answer b = Sum(kAdsGroupSumRead, 1, 8, Words({0xF005, Handle(kDint), 4}));
  EXPECT_EQ(b.result, kAdsErrorOutOfMemory);
  server.failPackets = false;
  EXPECT_EQ(Sum(kAdsGroupSumReadPacked, 1, 12, Words({0xF005, Handle(kDint), 4})).result, 0u);
}

TEST_F(SumCommands, NotificationSumsActForTheSendingClient) {
  server.recordNotifications = true;
  const Data add = Cat({Words({0xF005, Handle(kDint)}), Attributes(4, 4, 10000, 2500), Words({0xF005, 0xDEAD}),
                        Attributes(2, 3, 0, 0), Words({0xF008, 0}), Attributes(1, 3, 0, 0)});
  const Answer a = Sum(kAdsGroupSumAddNotification, 3, 24, add);
  EXPECT_EQ(a.result, 0u);
  // The failing sub-request's handle is not answered.
  EXPECT_EQ(a.data, Words({0, 0x100, kAdsErrorSymbolVanished, 0, 0, 0x102}));
  ASSERT_EQ(server.adds.size(), 3u);
  EXPECT_EQ(server.adds[0].group, 0xF005u);
  EXPECT_EQ(server.adds[0].offset, Handle(kDint));
  EXPECT_EQ(Data(server.adds[0].attributes.bytes, server.adds[0].attributes.bytes + 32), Attributes(4, 4, 10000, 2500));
  for (const auto& i : server.adds) {
    ASSERT_TRUE(i.hasClient);
    EXPECT_EQ(std::memcmp(&i.client, &ClientAddress(), 8), 0);
  }

  const Answer d = Sum(kAdsGroupSumDeleteNotification, 3, 12, Words({0x100, 0xBAD, 0x102}));
  EXPECT_EQ(d.result, 0u);
  EXPECT_EQ(d.data, Words({0, 0x714, 0}));
  ASSERT_EQ(server.deletes.size(), 3u);
  EXPECT_EQ(server.deletes[1].handle, 0xBADu);
  for (const auto& i : server.deletes) {
    ASSERT_TRUE(i.hasClient);
    EXPECT_EQ(std::memcmp(&i.client, &ClientAddress(), 8), 0);
  }

  // Inside a read-write sum the inner add still acts for the client.
  const Data inner = Cat({Words({0xF005, Handle(kInt)}), Attributes(2, 3, 0, 0)});
  const Answer n = Sum(kAdsGroupSumReadWrite, 1, 8 + 8,
                       Cat({Words({kAdsGroupSumAddNotification, 1, 8, uint32_t(inner.size())}), inner}));
  EXPECT_EQ(n.data, Words({0, 8, 0, 0x103}));
  ASSERT_EQ(server.adds.size(), 4u);
  ASSERT_TRUE(server.adds[3].hasClient);
  EXPECT_EQ(std::memcmp(&server.adds[3].client, &ClientAddress(), 8), 0);
}

TEST_F(SumCommands, NotificationSumsAnswerWhatTheIndicationsAnswer) {
  // The server's own indications, as they stand, answer each sub-request as
  // they answer the plain request.
  const Data attrib = Attributes(4, 4, 0, 0);
  const std::vector<Delivered> plainAdd = Ask(kAdsCommandAddNotification, Cat({Words({0xF005, Handle(kDint)}), attrib}));
  ASSERT_EQ(plainAdd.size(), 1u);
  const uint32_t plainResult = WordAt(plainAdd[0].data, 0);
  const Answer a = Sum(kAdsGroupSumAddNotification, 1, 8, Cat({Words({0xF005, Handle(kDint)}), attrib}));
  EXPECT_EQ(a.result, 0u);
  ASSERT_EQ(a.data.size(), 8u);
  EXPECT_EQ(WordAt(a.data, 0), plainResult);
  if (plainResult != 0) EXPECT_EQ(WordAt(a.data, 4), 0u);

  const std::vector<Delivered> plainDelete = Ask(kAdsCommandDeleteNotification, Words({0x7FFF0000}));
  ASSERT_EQ(plainDelete.size(), 1u);
  const Answer d = Sum(kAdsGroupSumDeleteNotification, 1, 4, Words({0x7FFF0000}));
  EXPECT_EQ(d.result, 0u);
  EXPECT_EQ(d.data, Words({WordAt(plainDelete[0].data, 0)}));
}

TEST_F(SumCommands, LocalRequestsReachEveryIndication) {
  // A write, a read and a read-write of the server by itself.
  AdsLocalRequest write;
  write.command = kAdsCommandWrite;
  write.indexGroup = 0xF005;
  write.indexOffset = Handle(kDint);
  const uint32_t value = 0x01020304;
  write.writeLength = 4;
  write.writeData = &value;
  uint32_t answered = 99;
  EXPECT_EQ(server.LocalRequest(write, 0, nullptr, &answered), 0u);
  EXPECT_EQ(answered, 0u);
  EXPECT_EQ(BlockBytes(4, 4), Words({value}));

  AdsLocalRequest read;
  read.command = kAdsCommandRead;
  read.indexGroup = 0xF005;
  read.indexOffset = Handle(kDint);
  uint32_t out = 0;
  EXPECT_EQ(server.LocalRequest(read, 4, &out, &answered), 0u);
  EXPECT_EQ(answered, 4u);
  EXPECT_EQ(out, value);

  const std::string name = "MAIN.b_dint";
  AdsLocalRequest byName;
  byName.command = kAdsCommandReadWrite;
  byName.indexGroup = 0xF003;
  byName.writeLength = uint32_t(name.size());
  byName.writeData = name.data();
  uint32_t handle = 0;
  EXPECT_EQ(server.LocalRequest(byName, 4, &handle, &answered), 0u);
  EXPECT_EQ(handle, Handle(kDint));
  EXPECT_EQ(answered, 4u);

  // A silent indication leaves 0x704 and answers nothing.
  read.indexGroup = kSilentGroup;
  EXPECT_EQ(server.LocalRequest(read, 4, &out, &answered), kAdsErrorNotAllowed);
  EXPECT_EQ(answered, 0u);

  // The notification indications, acting for the client given (or none).
  server.recordNotifications = true;
  const AmsAddr someone{{10, 1, 2, 3, 1, 1}, 851};
  AdsLocalRequest add;
  add.command = kAdsCommandAddNotification;
  add.indexGroup = 0xF005;
  add.indexOffset = Handle(kInt);
  AdsNotificationAttrib attributes{};
  add.attributes = &attributes;
  EXPECT_EQ(server.LocalRequest(add, 0, nullptr, &answered, &someone), 0u);
  EXPECT_EQ(answered, 0x100u) << "the handle";
  AdsLocalRequest remove;
  remove.command = kAdsCommandDeleteNotification;
  remove.indexOffset = 0x100;
  EXPECT_EQ(server.LocalRequest(remove, 0, nullptr, &answered), 0u);
  ASSERT_EQ(server.adds.size(), 1u);
  ASSERT_TRUE(server.adds[0].hasClient);
  EXPECT_EQ(std::memcmp(&server.adds[0].client, &someone, 8), 0);
  ASSERT_EQ(server.deletes.size(), 1u);
  EXPECT_EQ(server.deletes[0].handle, 0x100u);
  EXPECT_FALSE(server.deletes[0].hasClient);
  // An add without attributes is refused before any indication.
  add.attributes = nullptr;
  EXPECT_EQ(server.LocalRequest(add, 0, nullptr, &answered), kAdsErrorInvalidParameter);
  EXPECT_EQ(server.adds.size(), 1u);
}

// With the server's own add and delete indications and its watch-client
// lists: a notification added through 0xF085 belongs to the client that sent
// the sum, which can delete it by a plain delete or by 0xF086; another
// client can do neither.
class NotificationSums : public SumCommands {
 protected:
  void SetUp() override {
    SumCommands::SetUp();
    ASSERT_EQ(server.InitWatchClientLists(10000, 1), 0u);
    ASSERT_NE(other.Register(), 0u);
  }
  // A request from the other client; its one answer's data.
  Data FromOther(uint16_t command, const Data& data) {
    const size_t before = other.Messages().size();
    EXPECT_EQ(other.Send(serverAddress, command, routertest::kRequest, ++invoke_, data.data(), uint32_t(data.size())),
              QB_OK);
    EXPECT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    const std::vector<Delivered> all = other.Messages();
    EXPECT_EQ(all.size(), before + 1);
    return all.size() == before + 1 ? all.back().data : Data{};
  }
  uint32_t PlainDelete(uint32_t handle) {
    const std::vector<Delivered> answers = Ask(kAdsCommandDeleteNotification, Words({handle}));
    EXPECT_EQ(answers.size(), 1u);
    return answers.size() == 1 ? WordAt(answers[0].data, 0) : 0xFFFFFFFF;
  }
  CAdsWatchClient* ClientOf(const QbAmsAddr& address) {
    AmsAddr key;
    std::memcpy(&key, &address, 8);
    CAdsWatchClientList* list = server.WatchClientList(1);
    return list ? list->Find(key, server.ClientKey()) : nullptr;
  }
  TestPort other{runtime.runtimeSystem, 31001};
};

TEST_F(NotificationSums, AddedBySumBelongsToTheSenderAndIsDeletedEitherWay) {
  // A cyclic watch, an on-change watch on a symbol without data (its first
  // read fails) and an on-change watch.
  const Data add = Cat({Words({0xF005, Handle(kDint)}), Attributes(4, 3, 10000, 10000), Words({0xF005, Handle(kNowhere)}),
                        Attributes(2, 4, 0, 0), Words({0xF005, Handle(kInt)}), Attributes(2, 4, 0, 0)});
  const Answer a = Sum(kAdsGroupSumAddNotification, 3, 24, add);
  ASSERT_EQ(a.result, 0u);
  ASSERT_EQ(a.data.size(), 24u);
  const uint32_t first = WordAt(a.data, 4), third = WordAt(a.data, 20);
  EXPECT_EQ(WordAt(a.data, 0), 0u);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(WordAt(a.data, 8), kAdsErrorInvalidGroup) << "the failing first read";
  EXPECT_EQ(WordAt(a.data, 12), 0u) << "no handle with the error";
  EXPECT_EQ(WordAt(a.data, 16), 0u);
  EXPECT_EQ(third, first + 2) << "the failing add drew a handle too";

  // The watches are the sending client's, not the marker address's.
  CAdsWatchClient* owner = ClientOf(ClientAddress());
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(server.WatchClientList(1)->Count(), 1);
  EXPECT_EQ(ClientOf(other.Address()), nullptr);

  // Another client deletes neither way.
  EXPECT_EQ(WordAt(FromOther(kAdsCommandDeleteNotification, Words({first})), 0), 0x714u);
  const Data otherSum = FromOther(kAdsCommandReadWrite, Cat({Words({kAdsGroupSumDeleteNotification, 1, 4, 4}),
                                                            Words({third})}));
  EXPECT_EQ(WordAt(otherSum, 0), 0u);
  EXPECT_EQ(WordAt(otherSum, 8), 0x714u);

  // The sender deletes the first by a plain delete, the third by 0xF086.
  EXPECT_EQ(PlainDelete(first), 0u);
  EXPECT_EQ(PlainDelete(first), 0x714u) << "gone";
  const Answer d = Sum(kAdsGroupSumDeleteNotification, 2, 8, Words({third, first}));
  EXPECT_EQ(d.result, 0u);
  EXPECT_EQ(d.data, Words({0, 0x714}));

  // A notification added by a plain add is deleted by 0xF086 as well.
  const std::vector<Delivered> plain = Ask(kAdsCommandAddNotification, Cat({Words({0xF005, Handle(kLreal)}),
                                                                           Attributes(8, 3, 10000, 10000)}));
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(WordAt(plain[0].data, 0), 0u);
  EXPECT_EQ(Sum(kAdsGroupSumDeleteNotification, 1, 4, Words({WordAt(plain[0].data, 4)})).data, Words({0}));

  // Added inside a read-write sum, still the sender's.
  const Data inner = Cat({Words({0xF005, Handle(kDint)}), Attributes(4, 3, 10000, 10000)});
  const Answer n = Sum(kAdsGroupSumReadWrite, 1, 16,
                       Cat({Words({kAdsGroupSumAddNotification, 1, 8, uint32_t(inner.size())}), inner}));
  ASSERT_EQ(WordAt(n.data, 8), 0u);
  const uint32_t nested = WordAt(n.data, 12);
  EXPECT_EQ(WordAt(FromOther(kAdsCommandDeleteNotification, Words({nested})), 0), 0x714u);
  EXPECT_EQ(PlainDelete(nested), 0u);
}

}  // namespace
}  // namespace adsservertest
