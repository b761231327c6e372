// The JSON request channel (read-write of group 0xF070) through the router,
// the re-emission, SetValueFromJson, the value and attribute texts and the
// datatype descriptions, over the JSON test table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../server/RecordingMethodBackend.h"
#include "JsonServer.h"
#include "ads/AdsTypeNames.h"
#include "ads/CAdsJsonWriter.h"
#include "ads/CAdsWatchServerR0.h"

namespace {

using namespace QbIoKyr;
using namespace adsjsontest;
using adsservertest::Data;

// Fixture for the tests below. SetUp installs the JSON test table and puts -3 at kIntAt and 1.5 at
// kRealAt, so a test that has stored nothing reads these two back. Requests go through the router
// with Ask, while results are checked in the server's block itself. A reply that merely echoes the
// request therefore cannot pass for a stored value.
class JsonChannel : public adsservertest::ServerFixture<JsonServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure here keeps gtest from running the test body, so no test works against a
    // server without its table.
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(JsonTable(), 16)), 0u);
    const int16_t minus3 = -3;
    std::memcpy(server.block.data() + kIntAt, &minus3, 2);
    const float real = 1.5f;
    std::memcpy(server.block.data() + kRealAt, &real, 4);
  }
  // The result starts at a value that is not the success code 0, so a reply nobody filled in
  // cannot look like a good one. The text stays empty when the request fails.
  struct Reply {
    uint32_t result = 0xFFFFFFFF;
    std::string text;
  };
  // The request text with its NUL (withNul false: without).
  Reply Ask(const std::string& json, uint32_t readLength = 4096, bool withNul = true) {
    Data request(json.begin(), json.end());
    if (withNul) request.push_back(0);
    const Answer answer = ReadWrite(0xF070, 0, readLength, request);
    Reply reply;
    reply.result = answer.result;
    if (answer.result == 0) {
      EXPECT_FALSE(answer.data.empty());
      EXPECT_EQ(answer.data.back(), 0) << "the reply carries its NUL";
      if (!answer.data.empty()) reply.text.assign(answer.data.begin(), answer.data.end() - 1);
    }
    return reply;
  }
  // Copies the bytes out instead of casting the pointer, so the offset needs no alignment. The
  // caller picks a T as wide as the symbol stored there.
  template <typename T>
  T At(uint32_t offset) {
    T v;
    std::memcpy(&v, server.block.data() + offset, sizeof v);
    return v;
  }
  // Looks the installed table up at each call, so the count is still the right one after a test
  // has downloaded another table. Tests expect 0 at their end: a request that resolves a path such
  // as MAIN.arr[1] must not keep its entry.
  uint32_t UsedDynamicEntries() { return server.SymbolTables().Installed()->nUsedDynSymbol; }
};

TEST_F(JsonChannel, ReadsStoresAndAnswersSymbols) {
  struct Case {
    const char* request;
    const char* reply;
  };
  // Replies are compared byte for byte, so member order and the absence of spaces count too. An
  // unknown symbol is reported inside the reply while the ADS result stays 0. The timestamp is
  // null because the time hook answers 0 here. The number 18446744073709551615 is 2^64 - 1, which
  // a detour through a double would turn into ...616.
  const Case cases[] = {
      {R"({"symbol":"MAIN.aInt"})", R"({"symbol":"MAIN.aInt","value":-3})"},
      {R"({"symbol":"MAIN.r"})", R"({"symbol":"MAIN.r","value":1.5})"},
      {R"({"symbol":"MAIN.nope"})", R"({"symbol":"MAIN.nope","error":{"MAIN.nope":"unknown"}})"},
      {R"( [ {"symbol":"MAIN.aInt"} , {"symbol":"MAIN.r"} ] )",
       R"([{"symbol":"MAIN.aInt","value":-3},{"symbol":"MAIN.r","value":1.5}])"},
      {R"({"symbol":"MAIN.aInt","datatype":null})", R"({"symbol":"MAIN.aInt","value":-3,"datatype":"INT"})"},
      {R"({"symbol":"MAIN.aInt","info":0})",
       R"({"symbol":"MAIN.aInt","value":-3,"info":{"comment":"an integer","size":2}})"},
      {R"({"symbol":"MAIN.aInt","timestamp":0})", R"({"symbol":"MAIN.aInt","value":-3,"timestamp":null})"},
      {R"({"symbol":"MAIN.aInt","note":[1,{"a":"b"},true,null,-2.5,18446744073709551615]})",
       R"({"symbol":"MAIN.aInt","value":-3,"note":[1,{"a":"b"},true,null,-2.5,18446744073709551615]})"},
      {R"({"datatype":"T_Nope"})", R"({"datatype":null})"},
      {R"({"symbol":"MAIN.arr[1]"})", R"({"symbol":"MAIN.arr[1]","value":0})"},
      {R"("just text")", R"("just text")"},
      {R"({"symbol":"MAIN.state"})", R"({"symbol":"MAIN.state","value":0,"enum":"Off"})"},
  };
  for (const Case& c : cases) {
    const Reply r = Ask(c.request);
    EXPECT_EQ(r.result, 0u) << c.request;
    EXPECT_EQ(r.text, c.reply) << c.request;
  }
  // The temporary handles of member paths are given back.
  EXPECT_EQ(UsedDynamicEntries(), 0u);
  EXPECT_EQ(At<int16_t>(kIntAt), -3) << "nothing stored without a value member";
}

// The steps build on each other: the 7 stored first is what the last case of the table reads back.
TEST_F(JsonChannel, ValueMembersAreStoredAndReadBack) {
  Reply r = Ask(R"({"symbol":"MAIN.aInt","value":7})");
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.aInt","value":7})");
  EXPECT_EQ(At<int16_t>(kIntAt), 7);

  r = Ask(R"({"symbol":"MAIN.arr","value":[1,2,3]})");
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.arr","value":[1,2,3]})");
  EXPECT_EQ(At<int16_t>(kArrAt + 4), 3);
  // One element too many fails the request with 0x700, unlike a string that is too long, which the
  // cases below answer with result 0 and the old value.
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.arr","value":[4,5,6,7]})").result, 0x700u) << "a fourth element";
  EXPECT_EQ(At<int16_t>(kFbAt), 0) << "nothing past the array";

  struct Case {
    const char* request;
    const char* reply;
  };
  // The order matters: "much too long" has 13 characters for a STRING(9), so the "hello" of the
  // case before it stays, not a cut text. The replies come from the stored value: 2 written to a
  // REAL returns as 2.0, and y before x returns in the order of the type.
  const Case cases[] = {
      {R"({"symbol":"MAIN.st","value":{"y":-6,"x":5}})", R"({"symbol":"MAIN.st","value":{"x":5,"y":-6}})"},
      {R"({"symbol":"MAIN.lr","value":0.25})", R"({"symbol":"MAIN.lr","value":0.25})"},
      {R"({"symbol":"MAIN.r","value":2})", R"({"symbol":"MAIN.r","value":2.0})"},
      {R"({"symbol":"MAIN.s","value":"hello"})", R"({"symbol":"MAIN.s","value":"hello"})"},
      {R"({"symbol":"MAIN.s","value":"much too long"})", R"({"symbol":"MAIN.s","value":"hello"})"},
      {R"({"symbol":"MAIN.bFlag","value":true})", R"({"symbol":"MAIN.bFlag","value":true})"},
      {R"({"symbol":"MAIN.state","value":1})", R"({"symbol":"MAIN.state","value":1,"enum":"On"})"},
      {R"({"symbol":"MAIN.arr[2]","value":9})", R"({"symbol":"MAIN.arr[2]","value":9})"},
      {R"({"symbol":"MAIN.aInt","timestamp":5})", R"({"symbol":"MAIN.aInt","value":7,"timestamp":null})"},
  };
  // The upper four bits are set beforehand to show that a bit store leaves its neighbours alone.
  // Storing true adds 0x08, so 0xF0 becomes 0xF8.
  server.block[kFlagByte] = 0xF0;
  for (const Case& c : cases) {
    const Reply reply = Ask(c.request);
    EXPECT_EQ(reply.result, 0u) << c.request;
    EXPECT_EQ(reply.text, c.reply) << c.request;
  }
  EXPECT_EQ(server.block[kFlagByte], 0xF8) << "only the symbol's bit is set";
  EXPECT_EQ(At<int16_t>(kArrAt + 4), 9);
  EXPECT_EQ(At<int16_t>(kIntAt), 7) << "a value after another key is not stored";
  EXPECT_EQ(UsedDynamicEntries(), 0u);
}

// A bit symbol whose group carries the bit (0x4028 + bit, byte offset):
// the import and the value text take bit 5 of its byte.
TEST_F(JsonChannel, ABitSymbolWhoseGroupCarriesTheBit) {
  // Here the offset counts bytes and the bit number sits in the group: 0x402D - 0x4028 = 5, which
  // is mask 0x20.
  constexpr uint32_t kCarriedByte = 104;
  adstabletest::Tables t = JsonTable();
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.x_carried", .type = "BOOL", .group = 0x402D, .offset = kCarriedByte,
                                 .size = 1, .adsType = 33, .flags = kSymFlagBitValue});
  // This second download takes the place of the table from SetUp; it is the same table with one
  // more symbol.
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 16)), 0u);
  // Bit 7 is set first, so 0x80 must become 0x80 + 0x20 = 0xA0. A store of the whole byte would
  // lose it.
  server.block[kCarriedByte] = 0x80;
  Reply r = Ask(R"({"symbol":"MAIN.x_carried","value":true})");
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.x_carried","value":true})");
  EXPECT_EQ(server.block[kCarriedByte], 0xA0) << "bit 5 alone set";
  // 0xDF has every bit but bit 5 and must read false; 0x20 below has bit 5 alone and must read
  // true. A test of the byte against zero would get the first one wrong.
  server.block[kCarriedByte] = 0xDF;
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.x_carried"})").text, R"({"symbol":"MAIN.x_carried","value":false})");
  server.block[kCarriedByte] = 0x20;
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.x_carried"})").text, R"({"symbol":"MAIN.x_carried","value":true})");
}

TEST_F(JsonChannel, MemberKeysGoThroughThePathParser) {
  // Keys are stored in the order of the request: "arr" writes [1,2,3], then "arr[1]" replaces the
  // middle element, which gives [1,7,3]. "inner.y" comes before "inner", whose object names only
  // x, so the 9 in y has to survive it.
  Reply r = Ask(R"({"symbol":"MAIN.w","value":{"n":1,"arr":[1,2,3],"arr[1]":7,"inner.y":9,"inner":{"x":4},)"
                R"("flag":true}})");
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.w","value":{"n":1,"arr":[1,7,3],"flag":true,"inner":{"x":4,"y":9}}})");
  EXPECT_EQ(server.block[kBoxAt + 8], 1) << "the bit member's bit alone";
  EXPECT_EQ(At<int32_t>(kBoxAt + 16), 9);
  // An index past the bound, a member that does not exist, an array for a single value and an
  // array with one element too many.
  for (const char* bad :
       {R"({"symbol":"MAIN.w","value":{"arr[3]":1}})", R"({"symbol":"MAIN.w","value":{"inner.z":1}})",
        R"({"symbol":"MAIN.w","value":{"n":[1]}})", R"({"symbol":"MAIN.w","value":{"arr":[1,2,3,4]}})"})
    EXPECT_EQ(Ask(bad).result, 0x700u) << bad;
  EXPECT_EQ(server.block[kBoxAt + 8], 1) << "nothing past the member array";
  // A copied text: short keys through the scratch text, the same answer.
  uint32_t size = 256;
  char text[256];
  // Only arr[2] and inner.x change. The other values in the answer, such as n and y, are those the
  // first request of this test stored.
  ASSERT_EQ(server.JsonReemit(R"({"symbol":"MAIN.w","value":{"arr[2]":5,"inner.x":-1}})", &size, text), 0u);
  EXPECT_STREQ(text, R"({"symbol":"MAIN.w","value":{"n":1,"arr":[1,2,5],"flag":true,"inner":{"x":-1,"y":9}}})");
  EXPECT_EQ(UsedDynamicEntries(), 0u);
}

TEST_F(JsonChannel, ListsDescribesAndStampsWithoutASymbol) {
  // The hook's time counts steps of 100 ns since 1601, so 15000000 of them are 1.5 s. The answer
  // drops the trailing zeros of the fraction.
  server.time = 125911584000000000ull + 15000000;  // 1.5 s after 2000-01-01
  Reply r = Ask(R"({"symbol":"MAIN.aInt","timestamp":0})");
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.aInt","value":-3,"timestamp":"2000-01-01T00:00:01.5"})");
  // y starts at 4 although x takes 2 bytes: the description shows the real offsets, and the total
  // of 8 includes the gap.
  r = Ask(R"({"datatype":"T_Pt"})");
  EXPECT_EQ(r.text,
            R"({"datatype":{"name":"T_Pt","items":[{"name":"x","type":"INT","offs":0,"size":2},)"
            R"({"name":"y","type":"DINT","offs":4,"size":4}],"size":8}})");
  r = Ask(R"({"symbols":0})");
  ASSERT_EQ(r.result, 0u);
  // rfind with position 0 can only match at the start, so this is a prefix test. The list is
  // checked at its two ends alone, and symbols in between can change without breaking the test.
  EXPECT_EQ(r.text.rfind(R"({"symbols":[{"symbol":"MAIN.aInt","datatype":"INT"},{"symbol":"MAIN.arr",)", 0), 0u)
      << r.text;
  EXPECT_NE(r.text.find(R"({"symbol":"MAIN.w","datatype":"T_Box"}]})"), std::string::npos) << r.text;
}

TEST_F(JsonChannel, MethodCallsWithParameters) {
  // The server works with a pointer to this local backend. Setting the backend to null further
  // down also ends that use before the local goes away.
  adsservertest::RecordingBackend backend;
  server.SetMethodCallBackend(&backend);
  backend.result = 3;
  // Parameters are checked before the call: a missing or an unknown one is named in the reply, the
  // result stays 0 and the backend is not reached.
  Reply r = Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1}})");
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.fb#Add","error":{"b":"missing"}})");
  EXPECT_EQ(backend.calls, 0);

  r = Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"c":4}})");
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.fb#Add","error":{"c":"unknown"}})");
  EXPECT_EQ(backend.calls, 0);

  // The request gives b before a, yet the call words and the reply follow the declared order. The
  // backend's result 3 becomes the "value" of the reply.
  r = Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"b":2,"a":1}})");
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.fb#Add","value":3,"parameter":{"a":1,"b":2}})");
  ASSERT_EQ(backend.calls, 1);
  ASSERT_EQ(backend.words.size(), 3u);
  // The first word is the address of the instance MAIN.fb in the block; the parameters follow it,
  // one word each.
  EXPECT_EQ(backend.words[0], uint64_t(uintptr_t(server.block.data() + kFbAt)));
  EXPECT_EQ(backend.words[1], 1u);
  EXPECT_EQ(backend.words[2], 2u);

  // This system's backend: no function to call.
  server.SetMethodCallBackend(nullptr);
  r = Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"b":2}})");
  // 1810 is 0x712 in decimal. The failed call is reported under the symbol's own name, again with
  // result 0 for the request.
  EXPECT_EQ(r.text, R"({"symbol":"MAIN.fb#Add","error":{"MAIN.fb#Add":1810}})");
  EXPECT_EQ(UsedDynamicEntries(), 0u);
}

TEST_F(JsonChannel, RequestAndReplyLengths) {
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.aInt"})", 4096, false).result, 0x706u) << "no NUL";
  EXPECT_EQ(ReadWrite(0xF070, 0, 4096, {}).result, 0x705u) << "empty request";
  const std::string reply = R"({"symbol":"MAIN.aInt","value":-3})";
  // The read length has to hold the text and its NUL. The reply has 33 characters, so 33 is
  // refused and 34 is enough.
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.aInt"})", uint32_t(reply.size())).result, 0x705u) << "no room for the NUL";
  const Reply fits = Ask(R"({"symbol":"MAIN.aInt"})", uint32_t(reply.size() + 1));
  EXPECT_EQ(fits.result, 0u);
  EXPECT_EQ(fits.text, reply);
  EXPECT_EQ(Ask(R"({"symbol":)").result, 0x700u);
  EXPECT_EQ(Ask(R"({"symbol":"MAIN.aInt"} x)").result, 0x700u) << "text after the root";
  // This request is a single NUL byte. It passes the length check that refused the empty request
  // above with 0x705 and fails in the parser instead.
  EXPECT_EQ(Ask("").result, 0x700u);
}

TEST_F(JsonChannel, HostileRequestsAreRefused) {
  // Each is answered with its code, and nothing beyond the values is
  // written.
  const std::vector<uint8_t> before(server.block.begin(), server.block.end());
  struct Case {
    std::string request;
    uint32_t result;
  };
  // Nesting is limited to 64 levels. 10000 levels must end with a code and not exhaust the stack;
  // the pair 65 and 64 below pins the limit itself.
  const std::string nested = std::string(10000, '[') + std::string(10000, ']');
  const std::string longKey = R"({"symbol":"MAIN.st","value":{")" + std::string(300, 'x') + R"(":1}})";
  const Case cases[] = {
      {R"({"symbol":"MAIN.c_tiny","value":5})", 0x700},  // 8 bytes of type id 21 into a 1-byte value
      {R"({"symbol":"MAIN.c_tiny","value":[5]})", 0x700},
      {nested, 0x700},
      {std::string(65, '[') + std::string(65, ']'), 0x700},
      {longKey, 0x700},
      {R"({"symbol":"MAIN.st","value":{"z":1}})", 0x700},
      {R"({"symbol":"MAIN.st","value":{"x\u0000y":1}})", 0x700},
      {R"({"symbol":"MAIN.aInt","value":{"x":1}})", 0x700},
      {R"({"symbol":"MAIN.aInt","value":[1]})", 0x700},
      {R"({"symbol":"MAIN.arr","value":[[1]]})", 0x700},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request).result, c.result) << c.request.substr(0, 60);
  // The whole block is compared, so a stray write anywhere in it shows, not only one to the
  // symbols named in the requests.
  EXPECT_EQ(std::vector<uint8_t>(server.block.begin(), server.block.end()), before);
  // 64 levels are taken.
  EXPECT_EQ(Ask(std::string(64, '[') + std::string(64, ']')).result, 0u);

  // A 2 MB text: too long for the reply, and no overrun of a STRING(9).
  const std::string big(2 << 20, 'a');
  const std::string note = R"({"note":")" + big + R"("})";
  // Calls the channel directly, without the router. The write length counts the NUL, and the reply
  // may take 4096 bytes, far less than the 2 MB note it would have to repeat.
  EXPECT_EQ(server.JsonRequestChannel(AmsAddr{}, 1, 0xF070, 0, 4096, uint32_t(note.size() + 1), note.c_str()),
            0x705u);
  // Replies that outgrow the read length end the parse early.
  std::string many = "[";
  for (int i = 0; i < 20000; ++i) many += std::string(i ? "," : "") + R"({"symbols":0})";
  many += "]";
  EXPECT_EQ(Ask(many).result, 0x705u);
  const std::string store = R"({"symbol":"MAIN.s","value":")" + big + R"("})";
  uint32_t size = 0;
  // The result is 0 although nothing is stored: a string too long for its symbol is skipped, not
  // refused. The comparison with the earlier bytes proves it. Without a buffer the call only
  // reports a length.
  EXPECT_EQ(server.JsonReemit(store.c_str(), &size, nullptr), 0u);
  EXPECT_EQ(std::vector<uint8_t>(server.block.begin(), server.block.end()), before);
  EXPECT_EQ(UsedDynamicEntries(), 0u);
}

TEST_F(JsonChannel, ReemissionLeavesTheTextAndCopiesTheReply) {
  const std::string text = R"({"symbol":"MAIN.aInt"})";
  const std::string reply = R"({"symbol":"MAIN.aInt","value":-3})";
  uint32_t size = 0;
  // Called without a buffer, JsonReemit reports the length of the reply without its NUL.
  ASSERT_EQ(server.JsonReemit(text.c_str(), &size, nullptr), 0u);
  EXPECT_EQ(size, reply.size());
  char buffer[64];
  // The fill shows that the call ends the text itself: without a NUL from it, the string built
  // below would run on into the x bytes.
  std::memset(buffer, 'x', sizeof buffer);
  size = uint32_t(reply.size() - 1);
  EXPECT_EQ(server.JsonReemit(text.c_str(), &size, buffer), 0x705u);
  // size is both input and output, so it is set to the room available again before the next call.
  size = sizeof buffer;
  ASSERT_EQ(server.JsonReemit(text.c_str(), &size, buffer), 0u);
  EXPECT_EQ(std::string(buffer), reply);
  EXPECT_EQ(text, R"({"symbol":"MAIN.aInt"})");
  EXPECT_EQ(server.JsonReemit("{", &size, nullptr), 0x700u);
}

TEST_F(JsonChannel, SetValueFromJsonStoresTheWholeTextOrNothing) {
  struct Case {
    const char* type;
    uint32_t size;
    const char* json;
    uint32_t result;
    std::vector<uint8_t> value;  // after the call, starting from 0x11 bytes
  };
  const std::vector<uint8_t> untouched4(4, 0x11), untouched8(8, 0x11);
  // Bytes left at 0x11 were not written: the gap after x in T_Pt, the rest of a STRING behind its
  // NUL, and the whole value after a refused text. Values are little-endian, so -2 is FE FF FF FF
  // and 1.5 is 00 00 C0 3F. A string given for a DINT is taken as base64: "AQIDBA==" decodes to
  // the four bytes 1, 2, 3, 4.
  const Case cases[] = {
      {"DINT", 4, " -2 ", 0, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"REAL", 4, "1.5", 0, {0, 0, 0xC0, 0x3F}},
      {"T_Pt", 8, R"({"x":1,"y":2})", 0, {1, 0, 0x11, 0x11, 2, 0, 0, 0}},
      {"T_Pt", 8, R"({"x.any":3})", 0, {3, 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {"ARRAY [0..2] OF INT", 6, "[1,2,3]", 0, {1, 0, 2, 0, 3, 0}},
      {"ARRAY [0..2] OF INT", 6, "[1,2,3,4]", 0x700, std::vector<uint8_t>(6, 0x11)},
      {"T_Pt", 8, R"({"z":1})", 0x700, untouched8},
      {"T_Pt", 8, R"({"x":"text"})", 0x700, untouched8},
      {"T_Tiny", 1, "5", 0x700, {0x11}},
      {"DINT", 4, "", 0x700, untouched4},
      {"DINT", 4, "1 2", 0x700, untouched4},
      {"DINT", 4, "null", 0, untouched4},
      {"DINT", 4, "[1]", 0x700, untouched4},
      {"DINT", 2, "5", 0, {0x11, 0x11}},     // another size: nothing changed
      {"T_Nope", 4, "5", 0, untouched4},     // unknown type: nothing changed
      {"STRING(9)", 10, R"("abc")", 0, {'a', 'b', 'c', 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {"DINT", 4, R"("AQIDBA==")", 0, {1, 2, 3, 4}},
  };
  // Result 0 alone does not mean that something was stored: null, a wrong size and an unknown type
  // give it too. That is why the bytes are compared as well.
  for (const Case& c : cases) {
    std::vector<uint8_t> value(c.size, 0x11);
    EXPECT_EQ(server.SetValueFromJson(c.type, c.size, value.data(), c.json), c.result) << c.type << " " << c.json;
    EXPECT_EQ(value, c.value) << c.type << " " << c.json;
  }
}

TEST_F(JsonChannel, ValueAndAttributeTexts) {
  const float values[2] = {1.5f, 2.0f};
  uint32_t size = 0;
  // The first call only asks for the size, the second fills a buffer made from it.
  ASSERT_EQ(server.ValueJsonText("ARRAY [1..2] OF REAL", 8, values, &size, nullptr), 0u);
  std::string text(size, '\0');
  ASSERT_EQ(server.ValueJsonText("ARRAY [1..2] OF REAL", 8, values, &size, text.data()), 0u);
  EXPECT_STREQ(text.c_str(), "[1.5,2.0]");

  CAdsJsonWriter writer;
  // Two REAL elements need 8 bytes, so 7 is refused. The writer still gets "null", which keeps the
  // text around a failed value well formed.
  EXPECT_EQ(server.ValueJson(&writer, "ARRAY [1..2] OF REAL", 7, values), 0x717u);
  EXPECT_EQ(std::string(writer.Text(), writer.Length()), "null");
  writer.Reset();
  EXPECT_EQ(server.ValueJson(&writer, "T_Nope", 8, values), 0x70Cu);
  EXPECT_EQ(server.ValueJson(nullptr, "REAL", 4, values), 0x70Bu);
  // The writer collects what is written to it, so it is emptied before the next text is compared.
  writer.Reset();
  const uint8_t point[8] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(server.ValueJson(&writer, "T_Pt", 8, point), 0u);
  EXPECT_EQ(std::string(writer.Text(), writer.Length()), R"({"x":1,"y":-2})");
  char small[4];
  size = sizeof small;
  EXPECT_EQ(server.ValueJsonText("T_Pt", 8, point, &size, small), 0x705u);

  size = 256;
  char attributes[256];
  ASSERT_EQ(server.AttributesJsonText("T_Outer", "unit", &size, attributes), 0u);
  EXPECT_STREQ(attributes, R"({"b":{"unit":"cm"},"b[0..3].x":{"unit":"mm"}})");
  size = 256;
  ASSERT_EQ(server.AttributesJsonText("T_Outer", "note|unit", &size, attributes), 0u);
  EXPECT_STREQ(attributes, R"({"b":{"note":"n","unit":"cm"},"b[0..3].x":{"unit":"mm"}})");
  size = 256;
  // T_Tiny also has an attribute "unit". The filter part "un" is only the start of that name and
  // must not select it.
  ASSERT_EQ(server.AttributesJsonText("T_Tiny", "doc|un", &size, attributes), 0u);
  EXPECT_STREQ(attributes, R"({"doc":"tiny"})") << "a filter name must match the whole attribute name";
  size = 256;
  // When no attribute matches, the text is null and not an empty object.
  ASSERT_EQ(server.AttributesJsonText("T_Pt", "unit", &size, attributes), 0u);
  EXPECT_STREQ(attributes, "null");
}

TEST_F(JsonChannel, DatatypeDescriptionsAsTexts) {
  struct Case {
    const char* type;
    const char* text;
  };
  // Keys without content differ by kind: an enumeration without values keeps "enums":{}, while the
  // attribute "unit" of T_Tiny has no value and leaves the "value" key out.
  const Case cases[] = {
      {"T_Pt", R"({"name":"T_Pt","items":[{"name":"x","type":"INT","offs":0,"size":2},)"
               R"({"name":"y","type":"DINT","offs":4,"size":4}],"size":8})"},
      {"E_State", R"({"name":"E_State","type":"DINT","enums":{"Off":0,"On":1},"size":4})"},
      {"T_Empty", R"({"name":"T_Empty","type":"INT","enums":{},"size":2})"},
      {"T_Tiny", R"({"name":"T_Tiny","comment":"one byte","size":1,)"
                 R"("attributes":[{"name":"unit"},{"name":"doc","value":"tiny"}]})"},
      {"ARRAY [0..2] OF INT", R"({"name":"ARRAY [0..2] OF INT","type":"INT","array":[{"lBound":0,"elements":3}],)"
                              R"("size":6})"},
  };
  for (const Case& c : cases) {
    CAdsJsonWriter writer;
    const uint8_t* type = FindDatatypeIn(server.SymbolTables().Installed(), c.type);
    ASSERT_NE(type, nullptr) << c.type;
    EXPECT_TRUE(server.DescribeDatatype(type, writer));
    EXPECT_EQ(std::string(writer.Text(), writer.Length()), c.text);
  }
}

TEST_F(JsonChannel, UsedDatatypes) {
  const SymbolData* data = server.SymbolTables().Installed();
  TypeNameSet set;
  // The walk goes from T_Outer to the array type of b, then to its element type T_In. T_Outer
  // itself is not counted, which leaves 2; asking for simple types as well adds the INT of x and
  // gives 3.
  EXPECT_TRUE(server.CollectUsedDatatypes(data, false, set, FindDatatypeIn(data, "T_Outer")));
  // Structured types only: the array type and its element structure.
  ASSERT_EQ(set.Count(), 2u);
  EXPECT_STREQ(set.First()->key, "ARRAY [0..3] OF T_In");
  // Emptying the set here makes the count of 3 below the work of the second walk alone.
  CAdsWatchServerR0::FreeNameSet(set);
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_TRUE(server.CollectUsedDatatypes(data, true, set, FindDatatypeIn(data, "T_Outer")));
  EXPECT_EQ(set.Count(), 3u) << "with INT";
  // INT is built from no other type, and the call answers false for it.
  EXPECT_FALSE(server.CollectUsedDatatypes(data, true, set, FindDatatypeIn(data, "INT")));
}

}  // namespace
