// Type names and sizes, name suffixes, the method parameter layout and the
// ordered type-name set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdsTableBytes.h"
#include "ads/AdsTypeNames.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbOsSysControl.h"

namespace adstabletest {
namespace {

using namespace QbIoKyr;

// STRING(n) takes n + 1 bytes and WSTRING(n) takes 2 * (n + 1), with n = 80 when no length is
// given: 81 and 162. A length that is zero, negative, above 65535, not a number or not closed
// gives size 4 but keeps type id 30 or 31. Names are case-sensitive, and unknown ones answer size
// 4 and type id 65, as LTIME does.
TEST(TypeNamesTest, SizesAndTypeIdsByName) {
  struct Row {
    const char* name;
    uint32_t size, adsType;
  };
  const Row rows[] = {
      {"BOOL", 1, 33},       {"BYTE", 1, 17},         {"USINT", 1, 17},       {"SINT", 1, 16},
      {"WORD", 2, 18},       {"UINT", 2, 18},         {"INT", 2, 2},          {"DWORD", 4, 19},
      {"UDINT", 4, 19},      {"DINT", 4, 3},          {"REAL", 4, 4},         {"LWORD", 8, 21},
      {"ULINT", 8, 21},      {"LINT", 8, 20},         {"LREAL", 8, 5},        {"LTIME", 4, 65},
      {"STRING", 81, 30},    {"STRING(80)", 81, 30},  {"STRING(1)", 2, 30},   {"STRING(x)", 4, 30},
      {"STRING(0)", 4, 30},  {"STRING(-3)", 4, 30},   {"STRING(65535)", 65536, 30},
      {"STRING(65536)", 4, 30}, {"STRING(99999999999)", 4, 30}, {"STRING(8", 4, 30},
      {"WSTRING", 162, 31},  {"WSTRING(10)", 22, 31}, {"WSTRING(-1)", 4, 31}, {"WSTRING(70000)", 4, 31},
      {"Bool", 4, 65},       {"T_Other", 4, 65},      {"", 4, 65},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetTypeSizeByName(r.name), r.size) << r.name;
    EXPECT_EQ(GetAdsTypeByName(r.name), r.adsType) << r.name;
  }
}

// A name found in the installed datatypes answers the size stored there. Otherwise the rules for
// names apply, which give LREAL its 8 bytes and an unknown name 4.
TEST(TypeNamesTest, SizesFromTheTableFirst) {
  AdsSymbolTables tables;
  Tables t;
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  // A dimension is given as lower bound and element count, so this one has 3 * 4 elements of 2
  // bytes, which makes 24. The lower bound of 1 does not matter for the size.
  t.Add(DatatypeSpec{.name = "T_Arr", .type = "INT", .size = 24, .dims = {{0, 3}, {1, 4}}});
  // A count of zero marks an open dimension. It is left out of the product and reported through
  // the last argument, so the size is 5 * 2 = 10 with one open dimension.
  t.Add(DatatypeSpec{.name = "T_Open", .type = "INT", .size = 0, .dims = {{0, 0}, {0, 5}}});
  // The element type is not in the table, so the array's byte size is 0 even though the entry
  // states a size of 4.
  t.Add(DatatypeSpec{.name = "T_Lost", .type = "T_None", .size = 4, .dims = {{0, 2}}});
  t.Add(DatatypeSpec{.name = "T_Rec", .size = 12});
  ASSERT_EQ(Write(tables, kAdsGroupNewSymbolData, NewSymbolData(t, 0, 0x8)), 0u);
  const SymbolData* data = tables.Installed();
  EXPECT_EQ(GetTypeSize("T_Rec", data), 12u);
  EXPECT_EQ(GetTypeSize("LREAL", data), 8u);
  EXPECT_EQ(GetTypeSize("T_Missing", data), 4u);
  uint32_t open = 0;
  EXPECT_EQ(GetArrayByteSize("T_Arr", data, &open), 24u);
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(GetArrayByteSize("T_Open", data, &open), 10u);
  EXPECT_EQ(open, 1u);
  EXPECT_EQ(GetArrayByteSize("T_Lost", data, &open), 0u);
  EXPECT_EQ(GetArrayByteSize("T_Missing", data, &open), 0u);
  EXPECT_EQ(GetArrayByteSize("T_Arr", nullptr, &open), 0u);
}

// One input and what Parse makes of it. A null text means that the matching separator pointer must
// be null too. The pair counts are bytes, two hex digits each, so "0A0B" counts 2.
struct SuffixCase {
  const char* text;
  bool parsed;
  const char* name;
  const char* method;        // none: no '#'
  const char* nameArgs;      // none: no arguments
  const char* methodArgs;
  uint32_t namePairs, methodPairs;
};

TEST(TypeNamesTest, SymbolNameSuffixSplits) {
  // An odd number of digits is no argument list, and the parentheses stay part of the name. A
  // character that is not a hex digit refuses the whole text instead, even when the other part is
  // well formed. A '#' at the very start is no separator but belongs to the name, and a name that
  // would be empty is refused.
  const SuffixCase cases[] = {
      {"Obj#Move(0A0B)", true, "Obj", "Move", nullptr, "0A0B", 0, 2},
      {"Obj#Move(0A0)", true, "Obj", "Move(0A0)", nullptr, nullptr, 0, 0},
      {"Obj#Move", true, "Obj", "Move", nullptr, nullptr, 0, 0},
      {"Obj(ff01)#Go(10)", true, "Obj", "Go", "ff01", "10", 2, 1},
      {"Obj(ff0)#Go(10)", true, "Obj(ff0)", "Go", nullptr, "10", 0, 1},
      {"Obj(01)", true, "Obj", nullptr, "01", nullptr, 1, 0},
      {"Obj()", false, "Obj()", nullptr, nullptr, nullptr, 0, 0},
      {"Obj(0G)", false, "Obj(0G)", nullptr, nullptr, nullptr, 0, 0},
      {"#Move(01)", true, "#Move", nullptr, "01", nullptr, 1, 0},
      {"(01)", false, "(01)", nullptr, nullptr, nullptr, 0, 0},
      {"Plain", false, "Plain", nullptr, nullptr, nullptr, 0, 0},
      {"Obj#Move(0G)", false, "Obj#Move(0G)", nullptr, nullptr, nullptr, 0, 0},
      {"Obj(0x)#Move(01)", false, "Obj(0x)#Move(01)", nullptr, nullptr, nullptr, 0, 0},
  };
  for (const SuffixCase& c : cases) {
    // Parse cuts the text by writing into it, so it needs a writable copy. The suffix points into
    // this buffer, which therefore has to stay unchanged until the checks are done.
    std::string buffer = c.text;
    SymbolNameSuffix suffix;
    EXPECT_EQ(suffix.Parse(buffer.data()), c.parsed) << c.text;
    if (!c.parsed) {
      // The comparison covers the buffer's full length, so a terminator left behind by a refused
      // parse would be noticed.
      EXPECT_EQ(buffer, c.text) << "restored";
      EXPECT_EQ(suffix.hash, nullptr);
      EXPECT_EQ(suffix.nameOpen, nullptr);
      continue;
    }
    EXPECT_STREQ(suffix.name, c.name) << c.text;
    if (c.method)
      EXPECT_STREQ(suffix.method, c.method) << c.text;
    else
      EXPECT_EQ(suffix.hash, nullptr) << c.text;
    // nameOpen marks the place of the opening parenthesis, so the digits begin one character
    // later.
    if (c.nameArgs)
      EXPECT_STREQ(suffix.nameOpen + 1, c.nameArgs) << c.text;
    else
      EXPECT_EQ(suffix.nameOpen, nullptr) << c.text;
    if (c.methodArgs)
      EXPECT_STREQ(suffix.methodOpen + 1, c.methodArgs) << c.text;
    else
      EXPECT_EQ(suffix.methodOpen, nullptr) << c.text;
    EXPECT_EQ(suffix.namePairs, c.namePairs) << c.text;
    EXPECT_EQ(suffix.methodPairs, c.methodPairs) << c.text;
  }
}

TEST(MethodParameterLayoutTest, InitCountsParametersAndBoundsSlots) {
  // Flag 0x1 makes an input parameter and 0x2 alone an output.
  const Bytes method = MethodEntry("Move", 5, {0x1, 0x2, 0x1 | 0x10, 0x6});
  MethodParameterLayout layout;
  int marker = 0;
  ASSERT_EQ(layout.Init(method.data(), &marker, 0), 0u);
  EXPECT_EQ(layout.parameterCount, 4u);
  EXPECT_EQ(layout.boundsSlots, 1u);
  // A single bounds slot fits the array inside the layout, so no memory of its own is needed;
  // seven slots in the next test do need some.
  EXPECT_EQ(layout.slots, layout.inlineSlots);
  EXPECT_EQ(layout.returnSize, 4u);
  EXPECT_EQ(layout.returnFloating, 1u);
  EXPECT_EQ(layout.returnBuffer, &marker);
  EXPECT_EQ(layout.Parameter(0)->input, 1);
  EXPECT_EQ(layout.Parameter(1)->input, 0);
  EXPECT_EQ(layout.Parameter(2)->input, 1);
  // The valid indexes end at parameterCount - 1, and the index after them answers null rather than
  // an address past the array.
  EXPECT_EQ(layout.Parameter(4), nullptr);

  // Buffer: references as offsets + 1, the by-reference output without
  // input moved into the input reference and zeroed.
  layout.inputBytes = 8;
  layout.outputBytes = 12;
  // A reference is stored as offset + 1 so that 0 can mean none. This is offset 0 of the input
  // part; the 5 and the 9 below are offsets 4 and 8 of the output part. The last one ends at 8 + 4
  // = 12, exactly the size of that part.
  layout.Parameter(0)->inputReference = 1;
  layout.Parameter(0)->size = 4;
  layout.Parameter(1)->outputReference = 5;
  layout.Parameter(1)->size = 4;
  layout.Parameter(3)->outputReference = 9;
  layout.Parameter(3)->size = 4;
  layout.Parameter(3)->byReference = 1;
  ASSERT_EQ(layout.AllocateBuffer(), 0u);
  // Input and output share one allocation, with the output part directly behind the 8 input bytes.
  // The return value moves to its start, in place of the marker given to Init, and the first
  // output follows at 4.
  uint8_t* second = layout.buffer + 8;
  EXPECT_EQ(layout.returnBuffer, second);
  EXPECT_EQ(layout.Parameter(0)->inputReference, reinterpret_cast<uint64_t>(layout.buffer));
  EXPECT_EQ(layout.Parameter(1)->outputReference, reinterpret_cast<uint64_t>(second + 4));
  EXPECT_EQ(layout.Parameter(3)->inputReference, reinterpret_cast<uint64_t>(second + 8));
  EXPECT_EQ(layout.Parameter(3)->outputReference, 0u);
}

TEST(MethodParameterLayoutTest, ManySlotsTheirMemoryAndBadReferences) {
  const Bytes method = MethodEntry("Many", 0, std::vector<uint32_t>(7, 0x1 | 0x20));
  MethodParameterLayout layout;
  ASSERT_EQ(layout.Init(method.data(), nullptr, 8), 0u);
  EXPECT_EQ(layout.boundsSlots, 7u);
  EXPECT_NE(layout.slots, layout.inlineSlots);
  EXPECT_EQ(layout.returnSize, 8u);
  QbStandInFailAllocationsAfter(0);
  // Init asks for slot memory again even though this layout already has some, so the failing
  // allocation shows here.
  EXPECT_EQ(layout.Init(method.data(), nullptr, 0), 0x70Au);
  QbStandInFailAllocationsAfter(-1);
  // Nothing to allocate for two empty parts; a reference past its part is
  // refused.
  MethodParameterLayout small;
  const Bytes one = MethodEntry("One", 0, {0x1});
  ASSERT_EQ(small.Init(one.data(), nullptr, 0), 0u);
  EXPECT_EQ(small.AllocateBuffer(), 0u);
  EXPECT_EQ(small.buffer, nullptr);
  small.inputBytes = 4;
  // Stored 2 means offset 1, and 1 + 4 = 5 exceeds the 4 input bytes.
  small.Parameter(0)->inputReference = 2;
  small.Parameter(0)->size = 4;
  EXPECT_EQ(small.AllocateBuffer(), 0x705u);
  QbStandInFailAllocationsAfter(0);
  // The same bad reference now gives the memory error, so the buffer is allocated before the
  // references are checked.
  EXPECT_EQ(small.AllocateBuffer(), 0x70Au);
  QbStandInFailAllocationsAfter(-1);
}

// The length of a key counts its terminator, which is why "T_A" is passed with 4. The names are
// mixed so that the sorted walk differs from the order of insertion.
TEST(TypeNameSetTest, OrderAndDuplicates) {
  TypeNameSet set;
  const std::vector<std::string> names = {"T_M", "INT", "T_A", "ARRAY [0..9] OF INT", "T_AB", "int", "T_Z", "T_A2",
                                          "B", "A", "C"};
  int marker[16];
  for (size_t i = 0; i < names.size(); ++i) {
    auto result = set.Insert({names[i].c_str(), uint32_t(names[i].size() + 1)}, &marker[i]);
    EXPECT_TRUE(result.inserted) << names[i];
    EXPECT_EQ(result.set, &set);
    EXPECT_STREQ(result.node->key, names[i].c_str());
  }
  // Inserting an existing key changes nothing: the node found is returned with the value of the
  // first insertion, and the null passed here is dropped.
  auto again = set.Insert({"T_A", 4}, nullptr);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.node->value, &marker[2]);
  EXPECT_EQ(set.Count(), names.size());
  EXPECT_EQ(set.Find({"T_AB", 5})->value, &marker[4]);
  // A prefix of stored keys is not a match.
  EXPECT_EQ(set.Find({"T_", 3}), nullptr);
  // In-order walk: bytes compared unsigned and case-sensitively, the shorter
  // key first.
  std::vector<std::string> walked;
  for (TypeNameSet::Node* n = set.First(); n; n = set.Next(n)) walked.push_back(n->key);
  // "int" comes last because lowercase letters have higher codes than uppercase ones, and "T_A2"
  // precedes "T_AB" because digits come before letters.
  EXPECT_EQ(walked, (std::vector<std::string>{"A", "ARRAY [0..9] OF INT", "B", "C", "INT", "T_A", "T_A2", "T_AB",
                                              "T_M", "T_Z", "int"}));
  // A node without memory raises the runtime exception.
  QbStandInFailAllocationsAfter(0);
  // Starting at zero makes the check below fail if nothing is thrown.
  uint32_t code = 0;
  try {
    set.Insert({"New", 4}, nullptr);
  } catch (const RuntimeException& e) {
    code = e.code;
  }
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(code, 0xE8910102u);
  // The failed insertion must leave the set as it was.
  EXPECT_EQ(set.Count(), names.size());
}

}  // namespace
}  // namespace adstabletest
