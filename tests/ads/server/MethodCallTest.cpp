// Method calls: the marshalled arguments of both calling conventions as a
// recording backend sees them, the answers after the call (return value,
// outputs, compaction), and the refusals of malformed parameter lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/AdsCodes.h"
#include "ads/AdsMethodCall.h"
#include "RecordingMethodBackend.h"

namespace {

using namespace QbIoKyr;
using Bytes = std::vector<uint8_t>;
using adsservertest::RecordingBackend;

// Copies bytes, so the offset needs no alignment. The caller must have made the buffer large
// enough.
void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// One parameter of a method under test. lengthParameter is the number, counted from 1, of an
// earlier parameter that holds the element count; 0 means there is none.
struct Param {
  uint32_t size;
  uint32_t alignment;
  uint32_t adsType;
  uint32_t flags;
  uint16_t lengthParameter = 0;
  bool stringType = false;
};

constexpr uint32_t kIn = 0x1, kOut = 0x2, kRef = 0x4, kBack = 0x8, kBounds1 = 0x10;

// A MethodInfoEntry in the download form. declaredParameters above
// params.size() leaves entries missing.
Bytes Method(uint32_t methodFlags, uint32_t returnSize, uint32_t returnAlignment, uint32_t returnType,
             const std::vector<Param>& params, uint32_t vtableIndex = 7, int declaredParameters = -1) {
  // A fixed part of 56 bytes, then the name "M" padded to 4, so the first parameter entry starts
  // at 60. Each entry is 48 bytes and begins with its own size.
  Bytes b(56);
  Put32(b, 8, vtableIndex);
  Put32(b, 12, returnSize);
  Put32(b, 16, returnAlignment);
  Put32(b, 40, returnType);
  Put32(b, 44, methodFlags);
  Put16(b, 48, 1);
  // The declared count normally equals the number of entries; only the test for a missing entry
  // sets it higher.
  Put16(b, 54, uint16_t(declaredParameters < 0 ? params.size() : size_t(declaredParameters)));
  b.insert(b.end(), {'M', 0, 0, 0});
  for (const Param& p : params) {
    Bytes e(48);
    Put32(e, 0, 48);
    Put32(e, 4, p.size);
    Put32(e, 8, p.alignment);
    Put32(e, 12, p.adsType);
    Put32(e, 16, p.flags);
    if (p.stringType) {
      Put32(e, 24, 0x18071995);
      e[39] = 0x1A;
    }
    Put16(e, 40, p.lengthParameter);
    b.insert(b.end(), e.begin(), e.end());
  }
  // Written last, when all entries are in: a method with one parameter has 56 + 4 + 48 = 108
  // bytes.
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }
// Reads 8 bytes, so at + 8 must not pass the end of the buffer.
uint64_t At(const Bytes& b, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

struct Fixture : ::testing::Test {
  RecordingBackend backend;
  alignas(8) uint8_t instance[16] = {};
  uint8_t out[256] = {};
  // Goes in as the room in out and comes back as the number of bytes answered. A test that calls
  // more than once must set it again, or the second call sees only the first answer's size as
  // room.
  uint32_t length = sizeof out;

  uint32_t Call(const Bytes& method, const Bytes& input, bool adjust = false, bool outputIsReturn = false) {
    return InvokeMethod(backend, method.data(), instance, uint32_t(input.size()), input.empty() ? nullptr : input.data(),
                        &length, out, 0, adjust, outputIsReturn);
  }
};

using MethodCallTest = Fixture;

TEST_F(MethodCallTest, X64SixteenByteReturnTravelsFirstThenTheInstance) {
  const Bytes method = Method(0, 16, 8, 65, {});
  ASSERT_EQ(Call(method, {}), 0u);
  ASSERT_EQ(backend.words.size(), 2u);
  // The callee gets the address of the answer buffer itself, so a 16-byte result needs no copy
  // afterwards.
  EXPECT_EQ(backend.words[0], Word(out));
  EXPECT_EQ(backend.words[1], Word(instance));
  EXPECT_EQ(backend.function.vtableIndex, 7u);
  EXPECT_EQ(backend.function.instance, instance);
  EXPECT_EQ(length, 16u);
}

TEST_F(MethodCallTest, X64FiveValuesOneWordEachWithFloatingFlags) {
  // DINT, LREAL, INT, REAL, BYTE by value; the backend puts words 1-4 in
  // registers and the rest behind the home area.
  const Bytes method = Method(0, 4, 4, 3, {{4, 4, 3, kIn}, {8, 8, 5, kIn}, {2, 2, 2, kIn}, {4, 4, 4, kIn}, {1, 1, 17, kIn}});
  // Inputs are packed without padding: offsets 0, 4, 12, 14 and 18, 19 bytes in all. The REAL at
  // 14 is unaligned and so is copied in.
  Bytes input(19);
  Put32(input, 0, 0x11223344);
  const double lreal = 2.5;
  std::memcpy(input.data() + 4, &lreal, 8);
  Put16(input, 12, 0x5566);
  const float real = 1.5f;
  std::memcpy(input.data() + 14, &real, 4);
  input[18] = 0x77;
  backend.result = 0xAAAAAAAA12345678ull;
  ASSERT_EQ(Call(method, input), 0u);
  ASSERT_EQ(backend.words.size(), 6u);
  EXPECT_EQ(backend.words[0], Word(instance));
  EXPECT_EQ(backend.words[1], 0x11223344u);
  uint64_t lrealWord;
  std::memcpy(&lrealWord, &lreal, 8);
  EXPECT_EQ(backend.words[2], lrealWord);
  EXPECT_EQ(backend.words[3], 0x5566u);
  uint32_t realBits;
  std::memcpy(&realBits, &real, 4);
  EXPECT_EQ(backend.words[4], realBits);
  EXPECT_EQ(backend.words[5], 0x77u);
  // Bit n stands for word n, and word 0 is the instance. The LREAL is word 2 and the REAL word 4,
  // which gives 0x14.
  EXPECT_EQ(backend.floating, (1u << 2) | (1u << 4));
  // A 4-byte integer return is the low bytes of the result.
  EXPECT_EQ(length, 4u);
  uint32_t answer;
  std::memcpy(&answer, out, 4);
  EXPECT_EQ(answer, 0x12345678u);
}

TEST_F(MethodCallTest, X64FloatingReturnsComeFromXmm0) {
  const float real = 3.25f;
  // The upper half is filled with junk, because a REAL uses only the low 4 bytes. The integer
  // result gets another value, so taking the return from the wrong register would be noticed.
  uint64_t xmm = 0xDEADBEEF00000000ull;
  uint32_t bits;
  std::memcpy(&bits, &real, 4);
  xmm |= bits;
  backend.xmm0 = xmm;
  backend.result = 0x1111111111111111ull;
  ASSERT_EQ(Call(Method(0, 4, 4, 4, {}), {}), 0u);
  float got;
  std::memcpy(&got, out, 4);
  EXPECT_EQ(got, real);

  const double lreal = -7.125;
  std::memcpy(&backend.xmm0, &lreal, 8);
  // The first call left 4 here, too little room for the 8 bytes of an LREAL.
  length = sizeof out;
  ASSERT_EQ(Call(Method(0, 8, 8, 5, {}), {}), 0u);
  double got8;
  std::memcpy(&got8, out, 8);
  EXPECT_EQ(got8, lreal);
}

TEST_F(MethodCallTest, PlcBlockOfBoolInputAndLrealOutput) {
  const Bytes method = Method(0x1, 0, 0, 0, {{1, 1, 33, kIn}, {8, 8, 5, kOut}});
  const double answer = 42.75;
  backend.onPlc = [&](uint8_t* block) { std::memcpy(block + 16, &answer, 8); };
  ASSERT_EQ(Call(method, {1}, true), 0u);
  // Instance at 0, BOOL at 8, LREAL aligned up to 16: that ends at 24 and is rounded up to a
  // multiple of 16.
  ASSERT_EQ(backend.block.size(), 32u);
  EXPECT_EQ(At(backend.block, 0), Word(instance));
  EXPECT_EQ(backend.block[8], 1);
  // The recording holds the block as it was handed over: the output slot is zero there, although
  // onPlc writes 42.75 into it.
  EXPECT_EQ(At(backend.block, 16), 0u);
  EXPECT_EQ(backend.function.adjustInstance, 1);
  EXPECT_EQ(length, 8u);
  double got;
  std::memcpy(&got, out, 8);
  EXPECT_EQ(got, answer);
}

TEST_F(MethodCallTest, PlcBlockWithReturnAreaAndReferences) {
  // INT input, ARRAY by reference input (count from parameter 1), DINT
  // return aligned 4, by-reference output: instance, INT at 8, pointer at
  // 16, return at 24, pointer at 32; 40 rounded to 48.
  const Bytes method =
      Method(0x1, 4, 4, 3, {{2, 2, 2, kIn}, {2, 2, 2, kIn | kRef, 1}, {4, 4, 3, kOut | kRef}});
  // The first INT is the count 3, so the array takes the next 3 * 2 = 6 bytes. The callee gets a
  // pointer straight into this buffer, which must therefore live until the call ends.
  Bytes input = {3, 0, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2};
  backend.onPlc = [&](uint8_t* block) {
    const uint32_t r = 0xCAFE;
    std::memcpy(block + 24, &r, 4);
    uint8_t* ref;
    std::memcpy(&ref, block + 32, 8);
    const uint32_t v = 0xBEEF;
    std::memcpy(ref, &v, 4);
  };
  ASSERT_EQ(Call(method, input), 0u);
  ASSERT_EQ(backend.block.size(), 48u);
  EXPECT_EQ(backend.block[8], 3);
  EXPECT_EQ(At(backend.block, 16), Word(input.data() + 2));
  // The return value takes the first 4 bytes of the answer, so the by-reference output is written
  // directly behind it.
  EXPECT_EQ(At(backend.block, 32), Word(out + 4));
  EXPECT_EQ(length, 8u);
  uint32_t r, v;
  std::memcpy(&r, out, 4);
  std::memcpy(&v, out + 4, 4);
  EXPECT_EQ(r, 0xCAFEu);
  EXPECT_EQ(v, 0xBEEFu);
}

TEST_F(MethodCallTest, ByReferenceArrayWithBoundsCarriesItsElementsAndTheBounds) {
  // One dimension, bounds {1, 3}, INT elements, input and output.
  const Bytes method = Method(0, 0, 0, 0, {{2, 2, 2, kIn | kOut | kRef | kBounds1}});
  // One pair of bounds, then 3 - 1 + 1 = 3 elements of 2 bytes: 8 + 6 = 14.
  Bytes input(8 + 6);
  Put32(input, 0, 1);
  Put32(input, 4, 3);
  Put16(input, 8, 10);
  Put16(input, 10, 20);
  Put16(input, 12, 30);
  ASSERT_EQ(Call(method, input), 0u);
  // Instance, the bounds descriptor, the array.
  ASSERT_EQ(backend.words.size(), 3u);
  // Since the parameter is also an output, bounds and elements are first copied to the answer
  // buffer and the callee works on that copy.
  EXPECT_EQ(backend.words[1], Word(out));
  EXPECT_EQ(backend.words[2], Word(out + 8));
  ASSERT_EQ(length, 14u);
  EXPECT_EQ(0, std::memcmp(out, input.data(), 14));
}

TEST_F(MethodCallTest, OutputsShrinkToTheirLengthAfterTheCall) {
  // Output count (UDINT by value, PLC block) and an output array of up to
  // count-in elements; the callee reports 1 of 4.
  const Bytes method = Method(0x1, 0, 0, 0,
                              {{4, 4, 19, kIn | kOut}, {4, 4, 19, kOut | kRef, 1}, {2, 2, 2, kOut}});
  Bytes input(4);
  Put32(input, 0, 4);
  backend.onPlc = [&](uint8_t* block) {
    // count at 8, array pointer at 16, INT output at 24
    const uint32_t one = 1;
    std::memcpy(block + 8, &one, 4);
    uint8_t* array;
    std::memcpy(&array, block + 16, 8);
    // Fills all 4 * 4 = 16 bytes reserved from the incoming count, though only one element is
    // reported.
    std::memset(array, 0x5A, 16);
    block[24] = 0x34;
    block[25] = 0x12;
  };
  ASSERT_EQ(Call(method, input), 0u);
  ASSERT_EQ(length, 4u + 4u + 2u);
  uint32_t count;
  std::memcpy(&count, out, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[4], 0x5A);
  EXPECT_EQ(out[7], 0x5A);
  // Before the call the INT's place is 4 + 16 = 20. With one element left of the array it moves up
  // to 4 + 4 = 8.
  EXPECT_EQ(out[8], 0x34);
  EXPECT_EQ(out[9], 0x12);
}

TEST_F(MethodCallTest, PointerBackOutputAnswersTheValueBehindThePointer) {
  const Bytes method = Method(0x1, 0, 0, 0, {{4, 4, 3, kOut | kRef | kBack}});
  uint32_t held = 0x01020304;
  // The callee replaces the pointer in its slot with its own. The answer is read from there after
  // the call, so held must still exist at that point.
  backend.onPlc = [&](uint8_t* block) {
    uint32_t* p = &held;
    std::memcpy(block + 8, &p, 8);
  };
  ASSERT_EQ(Call(method, {}), 0u);
  ASSERT_EQ(length, 4u);
  uint32_t got;
  std::memcpy(&got, out, 4);
  EXPECT_EQ(got, held);
}

TEST_F(MethodCallTest, StringInputIsItsTextAndNul) {
  const Bytes method = Method(0, 0, 0, 0, {{81, 1, 30, kIn | kRef, 0, true}, {2, 2, 2, kIn}});
  // The parameter is declared with 81 bytes, but only the text and its NUL are taken from the
  // input. The INT therefore follows at offset 4.
  Bytes input = {'a', 'b', 'c', 0, 9, 0};
  ASSERT_EQ(Call(method, input), 0u);
  ASSERT_EQ(backend.words.size(), 3u);
  EXPECT_EQ(backend.words[1], Word(input.data()));
  EXPECT_EQ(backend.words[2], 9u);
}

TEST_F(MethodCallTest, RefusalsAndTheirCodes) {
  struct Case {
    const char* what;
    Bytes method;
    Bytes input;
    uint32_t room;
    uint32_t code;
  };
  Bytes bigBounds(8), reversed(8), text = {'x', 'y', 'z'};
  // 0 to 0xFFFFFFFF would be 2^32 elements, which is 0 in 32 bits, so this must be refused and not
  // taken for an empty array. The pair 5, 4 also comes to 0 but has its own code, 0x70B.
  Put32(bigBounds, 0, 0);
  Put32(bigBounds, 4, 0xFFFFFFFF);
  Put32(reversed, 0, 5);
  Put32(reversed, 4, 4);
  // Each list has one fault, and the room is ample except where the room itself is tested. In the
  // last case the count times 0x80000000 doesn't fit in 64 bits.
  const std::vector<Case> cases = {
      {"length parameter of size 3", Method(0, 0, 0, 0, {{3, 1, 65, kIn}, {2, 2, 2, kIn | kRef, 1}}), {1, 0, 0, 0, 0},
       256, 0x70B},
      {"length parameter not earlier", Method(0, 0, 0, 0, {{2, 2, 2, kIn | kRef, 2}, {4, 4, 19, kIn}}),
       {0, 0, 0, 0}, 256, 0x70B},
      {"missing parameter entry", Method(0, 0, 0, 0, {{4, 4, 3, kIn}}, 7, 2), {0, 0, 0, 0}, 256, 0x70C},
      {"inputs not all consumed", Method(0, 0, 0, 0, {{2, 2, 2, kIn}}), {1, 2, 3}, 256, 0x705},
      {"input short", Method(0, 0, 0, 0, {{4, 4, 3, kIn}}), {1, 2}, 256, 0x705},
      {"output beyond the room", Method(0, 4, 4, 3, {{8, 8, 5, kOut}}), {}, 8, 0x705},
      {"return above the room", Method(0, 8, 8, 5, {}), {}, 4, 0x705},
      {"string without NUL", Method(0, 0, 0, 0, {{81, 1, 30, kIn | kRef, 0, true}}), text, 256, 0x705},
      {"bounds 0..0xFFFFFFFF", Method(0, 0, 0, 0, {{2, 2, 2, kIn | kRef | kBounds1}}), bigBounds, 256, 0x705},
      {"bounds upper below lower", Method(0, 0, 0, 0, {{2, 2, 2, kIn | kRef | kBounds1}}), reversed, 256, 0x70B},
      {"bounds without their pairs", Method(0, 0, 0, 0, {{2, 2, 2, kIn | kRef | kBounds1}}), {1, 2}, 256, 0x705},
      {"64 KiB PLC block", Method(0x1, 0, 0, 0, {{65536, 1, 65, kIn}}), Bytes(65536, 0xEE), 256, 0x705},
      {"count times size overflows", Method(0, 0, 0, 0, {{8, 8, 21, kIn}, {0x80000000u, 1, 65, kIn | kRef, 1}}),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 256, 0x705},
  };
  for (const Case& c : cases) {
    backend.calls = 0;
    // Set for each case, because the call can change it.
    length = c.room;
    EXPECT_EQ(Call(c.method, c.input), c.code) << c.what;
    // Every refusal has to come before the call: the method must not run with arguments that are
    // only partly built.
    EXPECT_EQ(backend.calls, 0) << c.what;
  }
  length = sizeof out;
  const Bytes plain = Method(0, 0, 0, 0, {});
  EXPECT_EQ(InvokeMethod(backend, plain.data(), nullptr, 0, nullptr, &length, out, 0, false, false), 0x704u);
}

TEST_F(MethodCallTest, OutputLengthAsReturnSizeAndTheModuleBackend) {
  const Bytes getter = Method(0x1, 4, 4, 3, {});
  length = 8;
  // With the last argument true the size of the return is the room given, 8, and not the 4 bytes
  // of the entry. The block is then 8 for the instance plus 8 for the return.
  ASSERT_EQ(Call(getter, {}, false, true), 0u);
  EXPECT_EQ(backend.block.size(), 16u);
  EXPECT_EQ(length, 8u);

  NoMethodCallBackend none;
  length = 8;
  EXPECT_EQ(InvokeMethod(none, getter.data(), instance, 0, nullptr, &length, out, 0, false, false), 0x712u);
  // Both calling conventions have to give the same refusal.
  const Bytes x64 = Method(0, 4, 4, 3, {});
  EXPECT_EQ(InvokeMethod(none, x64.data(), instance, 0, nullptr, &length, out, 0, false, false), 0x712u);
}

TEST_F(MethodCallTest, GuardedCallAnswersAFaultAsCallFault) {
  // The backend throws during the call. The guarded form must turn that into a result code and let
  // no exception out.
  backend.throws = true;
  const Bytes method = Method(0x1, 0, 0, 0, {});
  EXPECT_EQ(GuardedInvokeMethod(backend, method.data(), instance, 0, nullptr, &length, out, 0, false, false),
            0x72Cu);
}

}  // namespace
