// Parameters by id: version parameters and size negotiation, data-area byte
// and bit ids, the pointer protocols, and the IParameterPointer and IAdiImage
// adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FixtureObject.h"
#include "server/ObjectServer.h"

namespace objtest {
namespace {

// Reads one parameter into data. The size goes by reference, so the caller sees the size the
// object reports; a change to the buffer pointer itself would stay in the local copy.
QbResult Read(FixtureObject& object, uint32_t pid, uint32_t& size, void* data, uint32_t selector = 0) {
  void* buffer = data;
  return object.GetObjPara(pid, size, buffer, selector);
}

// --- version parameters -------------------------------------------------------------

struct TextReadCase {
  uint32_t size;
  QbResult result;
  uint32_t sizeAfter;
};

TEST(VersionParameterTest, TextReadNegotiatesTheSize) {
  FixturePtr object = MakeFixture();
  for (const TextReadCase& c : {TextReadCase{0, QB_DEV_SIZE, 9}, TextReadCase{4, QB_DEV_SIZE, 9},
                                TextReadCase{8, QB_DEV_SIZE, 9}, TextReadCase{9, QB_OK, 9},
                                TextReadCase{48, QB_OK, 48}}) {
    char text[48];
    std::memset(text, 'x', sizeof text);
    uint32_t size = c.size;
    EXPECT_EQ(Read(*object, kPidVersionText, size, text), c.result) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    if (QbSucceeded(c.result)) {
      EXPECT_STREQ(text, "4.0.98.0");
    } else {
      EXPECT_EQ(text[0], 'x');
    }
  }
}

// The text field is handed out writable. Filled to its last byte, it is
// read as the longest text the field holds with its NUL: never a byte of
// what lies behind it.
TEST(VersionParameterTest, AFilledTextFieldIsReadWithinTheField) {
  FixturePtr object = MakeFixture();
  uint32_t fieldSize = kVersionTextSize;
  void* field = nullptr;
  ASSERT_EQ(object->GetObjParaPtr(kPidVersionText, fieldSize, &field), QB_OK);
  // This overwrites the field's last byte too, so no NUL is left inside it to stop a read.
  std::memset(field, 'A', kVersionTextSize);

  char text[64];
  uint32_t size = 4;
  EXPECT_EQ(Read(*object, kPidVersionText, size, text), QB_DEV_SIZE);
  EXPECT_EQ(size, kVersionTextSize);
  std::memset(text, 'x', sizeof text);
  size = sizeof text;
  ASSERT_EQ(Read(*object, kPidVersionText, size, text), QB_OK);
  EXPECT_EQ(std::string(text), std::string(kVersionTextSize - 1, 'A'));
  // The caller's buffer is 64 bytes and the field 48, so bytes 48 to 63 show whether the copy ran
  // on past the field.
  for (size_t i = kVersionTextSize; i < sizeof text; ++i) EXPECT_EQ(text[i], 'x') << i;

  // A shorter text written into the field reads as written.
  std::memcpy(field, "5.1", 4);
  // The four bytes written above include the NUL, which hides the A bytes still behind it. Size is
  // set again because a read may change it.
  size = sizeof text;
  ASSERT_EQ(Read(*object, kPidVersionText, size, text), QB_OK);
  EXPECT_STREQ(text, "5.1");
}

// The four numbers take 16 bytes. Unlike the text read, a successful read lowers a larger size to
// what was written: 20 becomes 16.
TEST(VersionParameterTest, NumbersReadNegotiatesTheSize) {
  FixturePtr object = MakeFixture();
  uint32_t version[5] = {};
  uint32_t size = 12;
  EXPECT_EQ(Read(*object, kPidVersion, size, version), QB_DEV_SIZE);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(version[0], 0u);
  size = 20;
  EXPECT_EQ(Read(*object, kPidVersion, size, version), QB_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::vector<uint32_t>(version, version + 5), (std::vector<uint32_t>{4, 0, 98, 0, 0}));
}

TEST(VersionParameterTest, OtherVersionsAreFormatted) {
  struct Versioned final : ObjectBase {
    Versioned() : ObjectBase(kFixtureClass, 10, 2, 1234, 7) {}
    void Destroy(uint32_t) override {}
  } object;
  EXPECT_STREQ(object.VersionText(), "10.2.1234.7");
  EXPECT_EQ(object.Version().build, 1234u);
}

// --- ids the class does not know; selectors --------------------------------------------

TEST(ParameterRulesTest, SelectorAndUnknownIds) {
  FixturePtr object = MakeFixture();
  uint32_t data = 0;
  uint32_t size = 4;
  EXPECT_EQ(Read(*object, kPidValue, size, &data, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(object->SetObjPara(kPidValue, 4, &data, 1), QB_DEV_SELECTOR);
  // Size 4 is also too small for this parameter, yet the selector is what gets reported, because
  // it is checked first.
  EXPECT_EQ(Read(*object, kPidVersion, size, &data, 2), QB_DEV_SELECTOR);
  EXPECT_EQ(Read(*object, DataAreaPid(1, 0), size, &data, 1), QB_DEV_SELECTOR);

  EXPECT_EQ(Read(*object, 0x123u, size, &data), QB_DEV_UNKNOWNPARA);
  // Bit 0x8000 softens only writes: reading such an unknown id is an error, while the write below
  // returns QB_S_IGNORED.
  EXPECT_EQ(Read(*object, 0x8123u, size, &data), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(object->SetObjPara(0x123u, 4, &data, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(object->SetObjPara(0x8123u, 4, &data, 0), QB_S_IGNORED);
  // Read-only ids cannot be written.
  EXPECT_EQ(object->SetObjPara(kPidVersionText, 9, "1.2.3.4", 0), QB_DEV_UNKNOWNPARA);
}

// A class without parameters of its own still answers the version
// parameters: its children's version check reads them.
TEST(ParameterRulesTest, PlainObjectBaseAnswersOnlyTheVersionParameters) {
  struct Plain final : ObjectBase {
    Plain() : ObjectBase(kFixtureClass) {}
    void Destroy(uint32_t) override {}
  } object;
  uint32_t numbers[4] = {};
  uint32_t size = sizeof numbers;
  void* buffer = numbers;
  ASSERT_EQ(object.GetObjPara(kPidVersion, size, buffer, 0), QB_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(numbers[0], 4u);
  EXPECT_EQ(numbers[2], 98u);
  EXPECT_EQ(buffer, numbers);

  char text[48] = {};
  size = 4;
  buffer = text;
  EXPECT_EQ(object.GetObjPara(kPidVersionText, size, buffer, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 9u);
  size = sizeof text;
  ASSERT_EQ(object.GetObjPara(kPidVersionText, size, buffer, 0), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");

  size = 16;
  buffer = numbers;
  EXPECT_EQ(object.GetObjPara(kPidVersion, size, buffer, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(object.GetObjPara(0x123u, size, buffer, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(object.SetObjPara(kPidVersion, 16, numbers, 0), QB_DEV_UNKNOWNPARA);
  // This base treats 0x8123 like other unknown ids; the fixture's class answers QB_S_IGNORED for
  // the same write.
  EXPECT_EQ(object.SetObjPara(0x8123u, 4, numbers, 0), QB_DEV_UNKNOWNPARA);
}

TEST(ParameterRulesTest, FixedWidthWriteNeedsExactSize) {
  FixturePtr object = MakeFixture();
  uint64_t data = 0x1122334455667788ull;
  // Neither a longer nor a shorter write is accepted, and value keeps its 0: a four-byte parameter
  // is not partly filled or cut from a longer one.
  EXPECT_EQ(object->SetObjPara(kPidValue, 8, &data, 0), QB_DEV_SIZE);
  EXPECT_EQ(object->SetObjPara(kPidValue, 2, &data, 0), QB_DEV_SIZE);
  EXPECT_EQ(object->value, 0u);
  EXPECT_EQ(object->SetObjPara(kPidValue, 4, nullptr, 0), QB_E_POINTER);
  EXPECT_EQ(object->SetObjPara(kPidValue, 4, &data, 0), QB_OK);
  // The write takes the first four bytes of data in memory, which on a little-endian machine are
  // the low half, 0x55667788.
  EXPECT_EQ(object->value, 0x55667788u);
}

// --- GetObjParaPtr ----------------------------------------------------------------------

struct PointerCase {
  const char* name;
  uint32_t pid;
  uint32_t size;
  // False passes a null out pointer, which together with size 0 makes the call a size query.
  bool withOut;
  QbResult result;
  uint32_t sizeAfter;
};

// Size and out pointer together choose what the call does. Size 0 without an out pointer asks for
// the size, size 0 with one gives QB_DEV_NODATAAREA, and another size without one gives
// QB_E_POINTER. A size that is too large is refused and left unchanged, whereas GetObjPara reports
// the size a version parameter needs.
TEST(ParameterPointerTest, StorageProtocol) {
  FixturePtr object = MakeFixture();
  // Area 2 has 32 bytes, so an id at offset 30 has two left: a query reports 2 and a request for 3
  // is refused.
  const PointerCase cases[] = {
      {"text size query", kPidVersionText, 0, false, QB_OK, 48},
      {"text size 0 with out", kPidVersionText, 0, true, QB_DEV_NODATAAREA, 0},
      {"text whole field", kPidVersionText, 48, true, QB_OK, 48},
      {"text too large", kPidVersionText, 49, true, QB_DEV_SIZE, 49},
      {"text no out", kPidVersionText, 8, false, QB_E_POINTER, 8},
      {"numbers size query", kPidVersion, 0, false, QB_OK, 16},
      {"numbers", kPidVersion, 16, true, QB_OK, 16},
      {"numbers too large", kPidVersion, 17, true, QB_DEV_SIZE, 17},
      {"own value", kPidValue, 4, true, QB_OK, 4},
      {"own value query", kPidValue, 0, false, QB_OK, 4},
      {"unknown", 0x123u, 4, true, QB_DEV_UNKNOWNPARA, 4},
      {"area size query", DataAreaPid(2, 30), 0, false, QB_OK, 2},
      {"area bytes", DataAreaPid(2, 30), 2, true, QB_OK, 2},
      {"area past end", DataAreaPid(2, 30), 3, true, QB_DEV_SIZE, 3},
      {"no such area", DataAreaPid(7, 0), 1, true, QB_DEV_NODATAAREA, 1},
  };
  for (const PointerCase& c : cases) {
    uint32_t size = c.size;
    void* out = nullptr;
    EXPECT_EQ(object->GetObjParaPtr(c.pid, size, c.withOut ? &out : nullptr), c.result) << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    if (QbSucceeded(c.result) && c.withOut) {
      EXPECT_NE(out, nullptr) << c.name;
    }
    if (QbFailed(c.result)) {
      EXPECT_EQ(out, nullptr) << c.name;
    }
  }
  uint32_t size = 48;
  void* out = nullptr;
  ASSERT_EQ(object->GetObjParaPtr(kPidVersionText, size, &out), QB_OK);
  // The pointer leads into the object itself, so writes through it change the parameter.
  EXPECT_EQ(out, object->VersionText());
  size = 2;
  ASSERT_EQ(object->GetObjParaPtr(DataAreaPid(2, 30), size, &out), QB_OK);
  EXPECT_EQ(out, object->area2 + 30);
}

TEST(ParameterPointerTest, AdapterForwardsWithSelectorZero) {
  FixturePtr object = MakeFixture();
  IParameterPointer* pp = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IParameterPointer, reinterpret_cast<void**>(&pp)), QB_OK);
  EXPECT_EQ(object->RefCount(), 2u);

  EXPECT_EQ(pp->CheckParaPtr(kPidVersion, 16), QB_OK);
  EXPECT_EQ(pp->CheckParaPtr(kPidVersion, 17), QB_DEV_SIZE);
  EXPECT_EQ(pp->CheckParaPtr(kPidVersion, 0), QB_DEV_NODATAAREA);  // a scratch out pointer is passed

  uint32_t value = 0x5A5A;
  EXPECT_EQ(pp->SetPara(kPidValue, 4, &value), QB_OK);
  uint32_t read = 0;
  uint32_t size = 4;
  EXPECT_EQ(pp->GetPara(kPidValue, &size, &read), QB_OK);
  EXPECT_EQ(read, 0x5A5Au);
  // The adapter takes the size by pointer where the object takes a reference, so a null size must
  // be caught before it is followed.
  EXPECT_EQ(pp->GetPara(kPidValue, nullptr, &read), QB_E_POINTER);

  void* out = nullptr;
  size = 4;
  EXPECT_EQ(pp->GetParaPtr(kPidValue, &size, &out), QB_OK);
  EXPECT_EQ(out, &object->value);
  EXPECT_EQ(pp->GetParaPtr(kPidValue, nullptr, &out), QB_E_POINTER);
  pp->Release();
  EXPECT_EQ(object->RefCount(), 1u);
}

// --- GetDataAreaPointer and the data-area ids ---------------------------------------------

struct AreaCase {
  const char* name;
  uint32_t area;
  uint32_t offset;
  uint32_t size;
  bool withOut;
  // Value 1 allows a size to be cut to the area's end. With 0 or 2 a size that is too large is
  // refused.
  uint32_t flags;
  QbResult result;
  uint32_t sizeAfter;
};

TEST(DataAreaTest, PointerProtocol) {
  FixturePtr object = MakeFixture();
  // Area 1 has 8 bytes. At offset 6 two remain, so size 4 is refused or cut to 2. At offset 4,
  // adding 0xFFFFFFFE wraps to 2 in 32 bits and would seem to fit, so the size must be compared
  // with the 4 bytes that remain instead. Clipping needs at least one byte: offset 8 fails even
  // with flag 1, though a size query there answers 0.
  const AreaCase cases[] = {
      {"no such area", 9, 0, 1, true, 0, QB_DEV_NODATAAREA, 1},
      {"size query", 1, 3, 0, false, 0, QB_OK, 5},
      {"size query at end", 1, 8, 0, false, 0, QB_OK, 0},
      {"size query past end", 1, 9, 0, false, 0, QB_DEV_NODATAAREA, 0},
      {"size 0 with out", 1, 0, 0, true, 0, QB_DEV_NODATAAREA, 0},
      {"no out", 1, 0, 4, false, 0, QB_E_POINTER, 4},
      {"offset at end", 1, 8, 1, true, 1, QB_DEV_INVALIDVALUE, 1},
      {"offset far out", 1, 0xFFFFFFu, 1, true, 1, QB_DEV_INVALIDVALUE, 1},
      {"past end refused", 1, 6, 4, true, 0, QB_DEV_SIZE, 4},
      {"past end clipped", 1, 6, 4, true, 1, QB_OK, 2},
      {"wrapping size refused", 1, 4, 0xFFFFFFFEu, true, 2, QB_DEV_SIZE, 0xFFFFFFFEu},
      {"wrapping size clipped", 1, 4, 0xFFFFFFFEu, true, 1, QB_OK, 4},
      {"largest size refused", 2, 1, 0xFFFFFFFFu, true, 0, QB_DEV_SIZE, 0xFFFFFFFFu},
      {"whole area", 2, 0, 32, true, 0, QB_OK, 32},
  };
  for (const AreaCase& c : cases) {
    uint32_t size = c.size;
    void* out = nullptr;
    EXPECT_EQ(object->GetDataAreaPointer(c.area, c.offset, size, c.withOut ? &out : nullptr, c.flags), c.result)
        << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    if (QbSucceeded(c.result) && c.withOut) {
      uint8_t* base = c.area == 1 ? object->area1 : object->area2;
      EXPECT_EQ(out, base + c.offset) << c.name;
    }
  }
  // An area that exists but has no memory behind it gives QB_E_POINTER, as distinct from
  // QB_DEV_NODATAAREA for an unknown area.
  object->area2Bound = false;
  uint32_t size = 4;
  void* out = nullptr;
  EXPECT_EQ(object->GetDataAreaPointer(2, 0, size, &out, 0), QB_E_POINTER);
}

TEST(DataAreaTest, ReachedThroughTheBasePointer) {
  FixturePtr object = MakeFixture();
  DataAreaObjectBase* base = object.get();
  uint32_t size = 8;
  void* out = nullptr;
  EXPECT_EQ(base->GetDataAreaPointer(1, 0, size, &out, 0), QB_OK);
  EXPECT_EQ(out, object->area1);
}

TEST(DataAreaTest, ByteIdsReadAndWrite) {
  FixturePtr object = MakeFixture();
  const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
  // Offset 29 plus 3 is 32, so the write stops exactly at the end of the area; byte 28 shows that
  // the byte before it did not change.
  EXPECT_EQ(object->SetObjPara(DataAreaPid(2, 29), 3, bytes, 0), QB_OK);
  EXPECT_EQ(std::vector<uint8_t>(object->area2 + 28, object->area2 + 32),
            (std::vector<uint8_t>{0, 0xAA, 0xBB, 0xCC}));
  uint8_t read[8] = {};
  uint32_t size = 8;  // clipped to what the area has behind the offset
  EXPECT_EQ(Read(*object, DataAreaPid(2, 29), size, read), QB_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0}));
}

TEST(DataAreaTest, BitIdsTouchOnlyTheirBit) {
  FixturePtr object = MakeFixture();
  // The high bits start set and the low ones clear, so a write that touches a neighbour shows.
  // Setting bit 3 adds 0x08 and gives 0xF8.
  object->area1[2] = 0xF0;
  const uint32_t pid = 0xC1000013u;  // area 1, bit 19: byte 2, bit 3
  ASSERT_EQ(pid, DataAreaBitPid(1, 19));
  uint8_t one = 1, zero = 0, other = 0x80;
  EXPECT_EQ(object->SetObjPara(pid, 1, &one, 0), QB_OK);
  EXPECT_EQ(object->area1[2], 0xF8);
  // Starting from 0xFF shows that the read sets the whole byte: 1 for a set bit, not the mask
  // 0x08, and 0 for a clear one.
  uint8_t read = 0xFF;
  uint32_t size = 1;
  EXPECT_EQ(Read(*object, pid, size, &read), QB_OK);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(object->SetObjPara(pid, 1, &zero, 0), QB_OK);
  EXPECT_EQ(object->area1[2], 0xF0);
  EXPECT_EQ(Read(*object, pid, size, &read), QB_OK);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(object->SetObjPara(pid, 1, &other, 0), QB_OK);  // any non-zero byte sets it
  EXPECT_EQ(object->area1[2], 0xF8);
  EXPECT_EQ(object->SetObjPara(DataAreaBitPid(1, 64), 1, &one, 0), QB_DEV_INVALIDVALUE);  // byte 8
}

// Outside reads and writes with sizes that do not fit: a result code, and no
// byte touched outside the area (the areas are exactly sized heap blocks).
struct OutsideCase {
  const char* name;
  uint32_t pid;
  uint32_t size;
  bool nullData;
  // A read is cut to the area's end and succeeds where a write of the same size is refused, so a
  // case carries both results.
  QbResult readResult;
  QbResult writeResult;
};

TEST(DataAreaTest, OutsideAccessNeverLeavesTheArea) {
  const OutsideCase cases[] = {
      {"wrapping offset + size", DataAreaPid(1, 4), 0xFFFFFFFEu, false, QB_OK, QB_DEV_SIZE},
      {"largest size", DataAreaPid(1, 1), 0xFFFFFFFFu, false, QB_OK, QB_DEV_SIZE},
      {"size past end", DataAreaPid(1, 6), 4, false, QB_OK, QB_DEV_SIZE},
      {"zero size", DataAreaPid(1, 0), 0, false, QB_DEV_NODATAAREA, QB_DEV_NODATAAREA},
      {"largest offset", DataAreaPid(1, 0xFFFFFF), 1, false, QB_DEV_INVALIDVALUE, QB_DEV_INVALIDVALUE},
      {"null data", DataAreaPid(1, 0), 4, true, QB_E_POINTER, QB_E_POINTER},
      {"null data bit", DataAreaBitPid(1, 3), 1, true, QB_E_POINTER, QB_E_POINTER},
      {"unbound area", DataAreaPid(2, 0), 4, false, QB_E_POINTER, QB_E_POINTER},
      {"missing area", DataAreaPid(63, 0), 4, false, QB_DEV_NODATAAREA, QB_DEV_NODATAAREA},
  };
  for (const OutsideCase& c : cases) {
    FixturePtr object = MakeFixture();
    object->area2Bound = false;
    std::memset(object->area1, 0x11, kArea1Size);
    // The buffer can be smaller than the size passed, so the test itself relies on the read
    // stopping at the area's end. With the largest size at offset 1, seven bytes are copied.
    uint8_t buffer[kArea1Size];
    std::memset(buffer, 0x22, sizeof buffer);
    void* data = c.nullData ? nullptr : buffer;

    uint32_t size = c.size;
    EXPECT_EQ(Read(*object, c.pid, size, data), c.readResult) << c.name;
    if (QbSucceeded(c.readResult)) {
      // Offset 4 leaves 4 bytes, offset 1 leaves 7 and offset 6 leaves 2.
      uint32_t room = kArea1Size - ByteOffsetOfPid(c.pid);
      EXPECT_EQ(size, room) << c.name;
    }
    // Passes c.size again, because size now holds what the read reported.
    EXPECT_EQ(object->SetObjPara(c.pid, c.size, c.nullData ? nullptr : buffer, 0), c.writeResult) << c.name;
    // A refused write must not store even the part that would have fitted, so all eight bytes
    // still hold 0x11.
    if (QbFailed(c.writeResult)) {
      EXPECT_EQ(std::vector<uint8_t>(object->area1, object->area1 + kArea1Size),
                std::vector<uint8_t>(kArea1Size, 0x11))
          << c.name;
    }
  }
}

// --- IAdiImage ------------------------------------------------------------------------------

TEST(AdiImageTest, PointerHoldsTheObjectInOp) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  // Lending a pointer takes the object to OP, which is possible only from SAFEOP.
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  IAdiImage* image = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IAdiImage, reinterpret_cast<void**>(&image)), QB_OK);

  void* pointer = nullptr;
  EXPECT_EQ(image->GetImagePtr(4, 2, 1, &pointer), QB_OK);  // size, offset, area
  EXPECT_EQ(pointer, object->area1 + 2);
  EXPECT_EQ(object->State(), QB_STATE_OP);  // LockOp took it to OP
  // One hold belongs to the OP state and one to the lent pointer.
  EXPECT_EQ(object->OpLockCount(), 2u);

  // The runtime's leave waits for the pointer to come back.
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  // The state request has given up its hold and returned QB_OK, but the pointer's hold keeps the
  // object in OP. Returning the pointer drops the last one and completes the leave.
  EXPECT_EQ(object->State(), QB_STATE_OP);
  EXPECT_EQ(image->ReleaseImagePtr(pointer), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  EXPECT_EQ(object->CallCount(Handler::OS), 1);

  image->Release();
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

TEST(AdiImageTest, FailedPointerGivesTheHoldBack) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  IAdiImage* image = &object->adiImage;

  void* pointer = reinterpret_cast<void*>(1);
  EXPECT_EQ(image->GetImagePtr(4, 0, 1, nullptr), QB_E_POINTER);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_EQ(image->GetImagePtr(4, 0, 1, &pointer), QB_DEV_INVALIDSTATE);  // OP only from SAFEOP
  EXPECT_EQ(pointer, nullptr);

  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  EXPECT_EQ(image->GetImagePtr(4, 0, 9, &pointer), QB_DEV_NODATAAREA);
  EXPECT_EQ(image->GetImagePtr(4, 6, 1, &pointer), QB_DEV_SIZE);  // no clipping for pointers
  EXPECT_EQ(image->GetImagePtr(0, 0, 1, &pointer), QB_DEV_NODATAAREA);
  EXPECT_EQ(pointer, nullptr);
  // Each failed call must leave no hold behind. One left over would keep the object in OP after
  // the SAFEOP request below.
  EXPECT_EQ(object->OpLockCount(), 1u);
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

TEST(AdiImageTest, ImageSize) {
  FixturePtr object = MakeFixture();
  IAdiImage* image = &object->adiImage;
  uint32_t size = 0;
  EXPECT_EQ(image->GetImageSize(1, &size), QB_OK);
  EXPECT_EQ(size, kArea1Size);
  EXPECT_EQ(image->GetImageSize(2, &size), QB_OK);
  EXPECT_EQ(size, kArea2Size);
  // The marker 77 shows that a failed call leaves the size unchanged.
  size = 77;
  EXPECT_EQ(image->GetImageSize(5, &size), QB_DEV_NODATAAREA);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(image->GetImageSize(1, nullptr), QB_E_POINTER);
  EXPECT_EQ(object->State(), QB_STATE_INIT);  // sizes need no OP
}

}  // namespace
}  // namespace objtest
