// Log records: the bytes Format builds, the format parser's cases, the room
// rules, and the server's log member, which sends only while its port is
// registered and reaches the router's log sink on port 100.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ServerOverRouter.h"

namespace adsservertest {
namespace {

class CapturingLog final : public AdsLogMessage {
 public:
  // Copies the record and reports success, so the tests can look at the raw bytes without a server
  // or router.
  uint32_t Emit(AdsLogRecord& r) override {
    record = r;
    ++emitted;
    return kAdsOk;
  }
  AdsLogRecord record{};
  int emitted = 0;
};

TEST(AdsLogMessageRecord, FormatOfABareTextBuildsTheRecordByteByByte) {
  CapturingLog log;
  ASSERT_EQ(Format(&log, 0x54, "abc"), kAdsOk);
  ASSERT_EQ(log.emitted, 1);
  uint8_t expected[AdsLogRecord::kBytes] = {};
  // The 4 bytes are "abc" and its NUL. The level was given as 0x54 but is stored as 0x14, so bit
  // 0x40 doesn't reach the record. All bytes not set here must be zero.
  const uint32_t argumentBytes = 4, level = 0x14;
  std::memcpy(expected + 20, &argumentBytes, 4);
  std::memcpy(expected + 24, &level, 4);
  std::memcpy(expected + 48, "abc", 4);
  EXPECT_EQ(std::memcmp(log.record.bytes, expected, sizeof expected), 0);
  // 48 bytes before the text, 4 for the text with its NUL, and 1 more make 53.
  EXPECT_EQ(RecordLength(log.record), 53u);
  EXPECT_STREQ(AdsLogMessage().GetDeviceName(), "Unknown Device");
  EXPECT_EQ(Format(nullptr, 0x14, "abc"), kAdsErrorNotSupported);
  // The base class has nowhere to send a record, so it answers just like a null log.
  AdsLogMessage plain;
  EXPECT_EQ(Format(&plain, 0x14, "abc"), kAdsErrorNotSupported);
}

TEST(AdsLogMessageRecord, FormatsAreParsedAsTheBuilderTakesThem) {
  struct Case {
    const char* format;
    uint32_t result;
    // One letter for each argument taken from the call. A star counts separately because it takes
    // an int of its own, "%ld" is a plain d since long has 32 bits on Windows, and "%llx" becomes
    // L for 64 bits. "%%" takes nothing.
    const char* conversions;
  } cases[] = {
      {"100%% done", kAdsOk, ""},
      {"%5.2f", kAdsOk, "f"},
      {"%*d", kAdsOk, "*d"},
      {"%llx", kAdsOk, "L"},
      {"%lls", kAdsErrorInvalidParameter, ""},
      {"%ld", kAdsOk, "d"},
      {"ends in %", kAdsErrorInvalidParameter, ""},
      {"ends in %-", kAdsErrorInvalidParameter, ""},
      {"%k", kAdsErrorInvalidParameter, ""},
      {"%s and %p and %q", kAdsOk, "spq"},
  };
  for (const Case& c : cases) {
    char conversions[kMaxLogConversions] = {};
    // Starts at a wrong value, so the parser must set it even when there are no conversions.
    uint32_t count = 99;
    EXPECT_EQ(ParseLogFormat(c.format, conversions, &count), c.result) << c.format;
    if (c.result == kAdsOk) EXPECT_EQ(std::string(conversions, count), c.conversions) << c.format;
  }
}

TEST(AdsLogMessageRecord, ArgumentsAreTypedEntriesWithinTheRoom) {
  CapturingLog log;
  ASSERT_EQ(Format(&log, 0x11, "%s=%5.2f [%*d] %llx", "v", 1.5, 4, 7, 0x1122334455ull), kAdsOk);
  const uint8_t* e = log.record.bytes + 48;
  EXPECT_STREQ(reinterpret_cast<const char*>(e), "%s=%5.2f [%*d] %llx");
  // The arguments follow the format's NUL without padding: "v" and its NUL take 2 bytes, the
  // double is at 2, the star's width at 10, the int at 14 and the 64-bit value at 18. They may be
  // unaligned, hence the memcpy calls.
  e += std::strlen("%s=%5.2f [%*d] %llx") + 1;
  EXPECT_STREQ(reinterpret_cast<const char*>(e), "v");
  double d;
  std::memcpy(&d, e + 2, 8);
  EXPECT_EQ(d, 1.5);
  uint32_t w, v;
  std::memcpy(&w, e + 10, 4);
  std::memcpy(&v, e + 14, 4);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(v, 7u);
  uint64_t big;
  std::memcpy(&big, e + 18, 8);
  EXPECT_EQ(big, 0x1122334455ull);

  EXPECT_EQ(Format(&log, 0x14, nullptr), kAdsErrorInvalidParameter);
  // Two limits with different codes: 257 characters are refused as a parameter, while 254 get past
  // that check and don't fit the record. 253 plus the NUL is the longest that fits.
  EXPECT_EQ(Format(&log, 0x14, std::string(257, 'a').c_str()), kAdsErrorInvalidParameter);
  EXPECT_EQ(Format(&log, 0x14, std::string(254, 'a').c_str()), kAdsErrorOutOfMemory);
  EXPECT_EQ(Format(&log, 0x14, std::string(253, 'a').c_str()), kAdsOk);
  EXPECT_EQ(Format(&log, 0x14, "%s", static_cast<const char*>(nullptr)), kAdsErrorInvalidParameter);
  // Fifteen 32-bit arguments fill the type text; a sixteenth does not fit.
  EXPECT_EQ(Format(&log, 0x14, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            kAdsOk);
  EXPECT_EQ(Format(&log, 0x14, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                   16),
            kAdsErrorOutOfMemory);

  AdsLogRecord record{};
  EXPECT_FALSE(SetDeviceName(record, "seventeen chars..") );
  EXPECT_TRUE(SetDeviceName(record, "sixteen chars..."));
  EXPECT_EQ(std::memcmp(record.bytes + 28, "sixteen chars...", 16), 0);
  // The name field is 16 bytes from 28 on, so a full-length name ends right before byte 44, which
  // must stay zero.
  EXPECT_EQ(record.bytes[44], 0);
}

TEST_F(ServerOverRouter, TheServersLogGoesToPort100OnlyWhileRegistered) {
  AdsLogMessage* log = server.GetLogMessage();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(Format(log, kAdsLogWarning, "CAdsWatchServerR0::Demo('%s') %d", "a.b", 12), kAdsOk);
  const std::vector<qbstandin::AdsLogEntry> records = runtime.runtimeSystem.router.LogRecords().Snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, kAdsLogWarning);
  // The sink shows the finished text, so format and arguments arrived together and were joined
  // correctly.
  EXPECT_EQ(records[0].text, "CAdsWatchServerR0::Demo('a.b') 12");
  EXPECT_EQ(records[0].deviceName, "");
  EXPECT_NE(records[0].time, 0u);
  // Without a registered port the same log object refuses the record, and the sink's count must
  // stay at 1.
  server.DisconnectPort();
  EXPECT_EQ(Format(log, kAdsLogWarning, "after"), kAdsErrorInvalidState);
  EXPECT_EQ(runtime.runtimeSystem.router.LogRecords().Size(), 1u);
  // A server that was never connected has to give the same answer as one that was disconnected.
  CAdsQueuedWatchServer never;
  EXPECT_EQ(Format(never.GetLogMessage(), kAdsLogError, "abc"), kAdsErrorInvalidState);
}

}  // namespace
}  // namespace adsservertest
