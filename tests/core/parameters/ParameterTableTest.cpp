// Every id of the processing unit's parameter table: width, access class,
// pointer access and fresh value, in each of the four states.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "ParameterFixture.h"

namespace coretest {
namespace {

// The access classes as the write and read tests apply them. Init can be written only in INIT, and
// Any in each state. Cmd can be written but not read. Ro can be read but not written, and RoOp is
// a Ro that answers reads and pointer access only in OP.
enum class Cls { Init, Any, Cmd, Ro, RoOp };

// One row of the expected table. The pointer column tells whether pointer access is offered at
// all. checkFresh is switched off where no fixed number can be expected, or where the value is
// wider than the 8 bytes that fresh can hold.
struct Id {
  uint32_t pid;
  uint32_t width;
  Cls cls;
  bool pointer;
  uint64_t fresh;  // little-endian bytes of the fresh value
  bool checkFresh = true;
};

// GoogleTest finds this function through the argument's namespace and names a failing row by its
// id instead of dumping its bytes.
void PrintTo(const Id& id, std::ostream* os) { *os << std::hex << "0x" << id.pid; }

// Gives a float's bit pattern as a number, so that one column can hold integers and floating-point
// values alike: F32(5.0f) is 0x40A00000 and F64(60.0) is 0x404E000000000000.
constexpr uint64_t F32(float v) { return std::bit_cast<uint32_t>(v); }
constexpr uint64_t F64(double v) { return std::bit_cast<uint64_t>(v); }

// Each row runs through the three EveryId tests below, and its id also becomes part of the test's
// name, so an id may appear only once.
const Id kIds[] = {
    // configuration block
    {0x030802B3, 4, Cls::Init, true, 0},
    {0x00000091, 4, Cls::Init, true, 0},
    {0x00000090, 4, Cls::Init, true, 1},
    {0x03080292, 4, Cls::Init, true, 1},
    {0x00000048, 4, Cls::Init, true, 1},
    {0x0308022C, 4, Cls::Init, true, 0},
    {0x00000047, 4, Cls::Init, true, 1},
    {0x0308028C, 4, Cls::Init, true, 3},
    {0x030802B2, 4, Cls::Any, true, 0},
    {0x030802E0, 4, Cls::Init, true, 0},
    {0x030802B4, 4, Cls::Any, true, 0},
    {0x030802F1, 4, Cls::Any, true, 0},
    {0x03080293, 4, Cls::Init, true, 10},
    {0x0308022A, 4, Cls::Init, true, 0},
    {0x03080377, 1, Cls::Init, true, 0},
    {0x030802CB, 1, Cls::Init, true, 1},
    {0x030802B1, 1, Cls::Init, true, 0},
    {0x03080399, 1, Cls::Init, false, 0},
    {0x00000097, 1, Cls::Init, true, 0},
    {0x00000092, 1, Cls::Init, true, 0},
    {0x03080349, 1, Cls::Init, false, 0},
    {0x0308036E, 1, Cls::Init, false, 0},
    {0x00000057, 1, Cls::Init, true, 1},
    {0x00000049, 1, Cls::Init, true, 0},
    {0x03080333, 1, Cls::Init, true, 0},
    {0x03080334, 1, Cls::Init, true, 0},
    {0x03080335, 1, Cls::Init, true, 0},
    {0x03080336, 1, Cls::Init, true, 0},
    {0x03080337, 1, Cls::Init, true, 0},
    {0x00000046, 1, Cls::Init, true, 0},
    {0x03080283, 1, Cls::Any, true, 0},
    {0x03080284, 1, Cls::Init, true, 0},
    {0x0308033D, 1, Cls::Init, true, 0},
    {0x00000055, 1, Cls::Init, true, 0},
    {0x030802E3, 1, Cls::Init, true, 1},
    {0x03002108, 1, Cls::Init, true, 0},
    {0x0308034D, 4, Cls::Init, false, 0},
    {0x0308034E, 4, Cls::Init, false, 0},
    {0x030802F2, 4, Cls::Init, true, F32(5.0f)},
    {0x0308027A, 8, Cls::Init, true, F64(49.0)},  // read from the detection
    {0x0308034F, 2, Cls::Init, false, 3},
    {0x03080352, 2, Cls::Init, false, 4},
    {0x03080353, 2, Cls::Init, false, 6},
    {0x03080350, 4, Cls::Init, false, F32(32.0f)},
    {0x03080351, 4, Cls::Init, false, F32(48.0f)},
    {0x03080354, 4, Cls::Init, false, 0},
    {0x03080355, 4, Cls::Init, false, 0},
    {0x03080356, 4, Cls::Init, false, F32(3.0f)},
    {0x03080357, 4, Cls::Init, false, 0},
    // the unit and its noise record
    {0x03002090, 2, Cls::Init, true, 0},
    {0x03002060, 4, Cls::Init, true, 0},
    {0x03002061, 4, Cls::Any, true, 0},
    {0x03080233, 4, Cls::Init, true, 0},
    {0x03080281, 1, Cls::Init, true, 0},
    {0x0308022E, 8, Cls::Init, true, F64(60.0)},
    {0x0308022D, 8, Cls::Init, true, F64(40.0)},
    {0x03080231, 8, Cls::Init, true, F64(0.02)},
    {0x03080232, 8, Cls::Init, true, F64(10.0)},
    {0x03080282, 1, Cls::Init, true, 0},
    {0x0308022F, 1, Cls::Init, true, 1},
    {0x03080285, 1, Cls::Init, true, 1},
    {0x0308027D, 4, Cls::Init, true, 1},
    {0x03080230, 4, Cls::Init, true, 0},
    {0x03080280, 4, Cls::Init, true, 0, false},  // a seed drawn from the tick count
    {0x0308027F, 4, Cls::Init, true, 0},
    // mover-detection settings
    {0x03080246, 4, Cls::Any, true, 0},
    {0x03080247, 8, Cls::Any, true, F64(40 * 0.00025)},
    {0x03080248, 8, Cls::Any, true, F64(40 * 0.00025)},
    {0x03080249, 8, Cls::Any, true, F64(90.0)},
    {0x03080253, 4, Cls::Any, true, 0},
    {0x0308027B, 4, Cls::Any, true, 0},
    {0x03080100, 16, Cls::Init, true, 0, false},
    // commands
    {0x03080228, 4, Cls::Cmd, false, 0},
    {0x03080269, 4, Cls::Cmd, false, 0},
    {0x03080270, 4, Cls::Cmd, false, 0},
    {0x03080291, 4, Cls::Cmd, false, 0},
    {0x030802B5, 4, Cls::Cmd, false, 0},
    {0x00000098, 4, Cls::Cmd, false, 0},
    {0x03080250, 4, Cls::Cmd, false, 0},
    {0x00000044, 4, Cls::Cmd, false, 0},
    // read-only views
    {0x0000009C, 4, Cls::Ro, true, 0},
    {0x03080203, 4, Cls::Ro, true, 0},
    {0x0308020A, 4, Cls::Ro, true, 0},
    {0x0308020E, 4, Cls::Ro, true, 0},
    {0x0308031C, 4, Cls::Ro, true, 0},
    {0x000000A0, 4, Cls::Ro, true, 0},
    {0x03080256, 1, Cls::Ro, true, 0},
    {0x03080257, 4, Cls::Ro, true, 0},
    {0x03080258, 4, Cls::Ro, true, 0},
    {0x03080259, 4, Cls::Ro, true, 0},
    {0x030802EC, 4, Cls::Ro, true, 0},
    {0x03080225, 4, Cls::Ro, true, 0},
    {0x030802B7, 4, Cls::Ro, true, 0},
    {0x0308033E, 4, Cls::Ro, true, 0},
    {0x030802ED, 4, Cls::Ro, true, 0},
    {0x0308028F, 1, Cls::Ro, true, 0},
    {0x03080251, 1, Cls::Ro, true, 0},
    {0x03080252, 1, Cls::Ro, true, 0},
    {0x03080268, 1, Cls::Ro, true, 0},
    {0x03080255, 1, Cls::RoOp, true, 0},  // teaching on, not ready
    {0x030802E2, 1, Cls::RoOp, true, 1},  // no modules: all have defaults
    {0x0308022B, 1, Cls::Ro, true, 0},
    {0x030802E1, 4, Cls::Ro, true, 0},
    {0x03080290, 1, Cls::Ro, false, 0},
    {0x03080505, 4, Cls::Ro, false, 0},
    {0x030802DA, 2, Cls::Ro, true, 0},
};

// Copies the value's bytes into the low end of a zeroed 64-bit number on a little-endian machine,
// so the two bytes 03 00 give 3. Of a wider value only the first 8 bytes are taken.
uint64_t Value(const void* bytes, uint32_t width) {
  uint64_t v = 0;
  std::memcpy(&v, bytes, width < 8 ? width : 8);
  return v;
}

class EveryId : public ::testing::TestWithParam<Id> {};

// Reads each id once with its exact width and once with a byte less, in all four states.
TEST_P(EveryId, ReadsWithItsWidthAndClassInEveryState) {
  const Id& id = GetParam();
  for (uint32_t state : kStates) {
    // A new fixture for each state, so that nothing done in one state can colour the next.
    ParameterFixture f;
    std::vector<uint8_t> out;
    // Only the RoOp class depends on the state when read; an Init id restricts writes but can be
    // read everywhere.
    const bool hidden = id.cls == Cls::RoOp && state != QB_STATE_OP;
    QbResult r = f.Read(state, id.pid, out, id.width);
    // A command has no value to read, so its id is unknown to a read even in OP.
    if (id.cls == Cls::Cmd) {
      EXPECT_EQ(r, QB_DEV_UNKNOWNPARA) << "state " << state;
      continue;
    }
    if (hidden) {
      EXPECT_EQ(r, QB_DEV_INVALIDSTATE) << "state " << state;
      continue;
    }
    ASSERT_EQ(r, QB_OK) << "state " << state;
    // The size is checked as well as the result, because the read sets it to the value's true
    // width.
    EXPECT_EQ(f.lastSize, id.width);
    if (id.checkFresh) {
      EXPECT_EQ(Value(out.data(), id.width), id.fresh) << "state " << state;
    }

    // One byte too few is refused, yet the size still names the full width. For an id of one byte
    // this is a read of length 0.
    r = f.Read(state, id.pid, out, id.width - 1);
    EXPECT_EQ(r, QB_DEV_SIZE) << "state " << state;
    EXPECT_EQ(f.lastSize, id.width);
  }
}

TEST_P(EveryId, PointerAccessHandsOutTheValueItReads) {
  const Id& id = GetParam();
  for (uint32_t state : kStates) {
    ParameterFixture f;
    uint32_t size = 0;
    // With size 0 and no target the call only asks for the width, which the second call then has
    // to pass exactly.
    QbResult r = f.parameters.Pointer(state, id.pid, size, nullptr);
    // This comes before the class is looked at, so commands need no case of their own: their rows
    // have pointer access switched off.
    if (!id.pointer) {
      EXPECT_EQ(r, QB_DEV_UNKNOWNPARA) << "state " << state;
      continue;
    }
    if (id.cls == Cls::RoOp && state != QB_STATE_OP) {
      EXPECT_EQ(r, QB_DEV_INVALIDSTATE) << "state " << state;
      continue;
    }
    ASSERT_EQ(r, QB_OK) << "state " << state;
    EXPECT_EQ(size, id.width);
    void* at = nullptr;
    ASSERT_EQ(f.parameters.Pointer(state, id.pid, size, &at), QB_OK);
    ASSERT_NE(at, nullptr);
    // No read has been made on this fixture, so the address must already show the fresh value when
    // it is handed out.
    if (id.checkFresh) {
      EXPECT_EQ(Value(at, id.width), id.fresh) << "state " << state;
    }
    // A pointer request needs the exact width, so one byte more is refused as well.
    size = id.width + 1;
    EXPECT_EQ(f.parameters.Pointer(state, id.pid, size, &at), QB_DEV_SIZE);
  }
}

// Writes each row's fresh value back, which the range checks have to accept, and then tries it
// with one byte too many.
TEST_P(EveryId, WritesByClassWidthAndState) {
  const Id& id = GetParam();
  for (uint32_t state : kStates) {
    if (id.cls == Cls::Cmd && state == QB_STATE_OP) continue;  // commands act: their own tests
    ParameterFixture f;
    // The spare byte gives the wider write below valid memory to read from.
    std::vector<uint8_t> value(id.width + 1, 0);
    std::memcpy(value.data(), &id.fresh, id.width < 8 ? id.width : 8);
    // This id takes 16 bytes and its row carries only a placeholder 0, so real settings are filled
    // in here.
    if (id.pid == 0x03080100) {  // valid sample settings
      const MoverIdSampleSettings settings{100, 20, 0.1f, 0.01f};
      std::memcpy(value.data(), &settings, sizeof settings);
    }
    const QbResult exact = f.parameters.Write(state, id.pid, id.width, value.data());
    const QbResult wider = f.parameters.Write(state, id.pid, id.width + 1, value.data());
    switch (id.cls) {
      case Cls::Init:
        // The wrong width is answered with QB_DEV_SIZE in every state, also where the exact width
        // gets QB_DEV_INVALIDSTATE. The width is therefore judged before the state.
        EXPECT_EQ(exact, state == QB_STATE_INIT ? QB_OK : QB_DEV_INVALIDSTATE) << "state " << state;
        EXPECT_EQ(wider, QB_DEV_SIZE) << "state " << state;
        break;
      case Cls::Any:
        EXPECT_EQ(exact, QB_OK) << "state " << state;
        EXPECT_EQ(wider, QB_DEV_SIZE) << "state " << state;
        break;
      // OP was skipped above, so this covers the other three states, where a command is ignored
      // whatever its length and still answers QB_OK.
      case Cls::Cmd:
        EXPECT_EQ(exact, QB_OK) << "state " << state;
        EXPECT_EQ(wider, QB_OK) << "state " << state;
        break;
      case Cls::Ro:
      case Cls::RoOp:
        // To a write, a read-only id is the same as an id that does not exist, so neither state
        // nor width matters.
        EXPECT_EQ(exact, QB_DEV_UNKNOWNPARA) << "state " << state;
        EXPECT_EQ(wider, QB_DEV_UNKNOWNPARA) << "state " << state;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryId, ::testing::ValuesIn(kIds),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and wants each to be unique, so id 0x00000091 becomes x00000091.
                           char name[16];
                           std::snprintf(name, sizeof name, "x%08X", info.param.pid);
                           return std::string(name);
                         });

TEST(ParameterTable, AWrittenInitValueReadsBack) {
  ParameterFixture f;
  // The values are checked where they are kept as well, since the ids lead to different places:
  // the configuration block, its commutation part, the noise record and the parameters themselves.
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x0308022C, uint32_t{2}), QB_OK);
  EXPECT_EQ(f.config.OperationMode, 2u);
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_OP, 0x0308022C), 2u);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x0308034F, uint16_t{9}), QB_OK);
  EXPECT_EQ(f.config.Commutation.Setting1, 9);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x03080354, 1.5f), QB_OK);
  EXPECT_EQ(f.config.Commutation.Setting6, 1.5f);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x03080336, uint8_t{1}), QB_OK);
  EXPECT_EQ(f.config.DumpReason4, 1);
  // The neighbouring flag must stay 0, which shows that the one-byte write reached its own field
  // alone.
  EXPECT_EQ(f.config.DumpReason5, 0);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x0308022E, 75.0), QB_OK);
  EXPECT_EQ(f.noise.Spacing, 75.0);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x03002061, uint32_t{0x02010020}), QB_OK);
  EXPECT_EQ(f.parameters.auxTaskOid, 0x02010020u);
}

TEST(ParameterTable, AWrongWidthOrAnInitIdOutsideInitStoresNothing) {
  ParameterFixture f;
  const uint16_t two = 2;
  EXPECT_EQ(f.parameters.Write(QB_STATE_INIT, 0x0308022C, sizeof two, &two), QB_DEV_SIZE);
  EXPECT_EQ(f.Write(QB_STATE_PREOP, 0x0308022C, uint32_t{2}), QB_DEV_INVALIDSTATE);
  // Both refused writes carried a 2, so an unchanged 0 shows that neither was stored.
  EXPECT_EQ(f.config.OperationMode, 0u);
  // Width and state are right here, which leaves the missing data as the reason for the refusal.
  EXPECT_EQ(f.parameters.Write(QB_STATE_INIT, 0x0308022C, 4, nullptr), QB_E_POINTER);
}

TEST(ParameterTable, UnknownIdsAndTheIgnorableBit) {
  ParameterFixture f;
  std::vector<uint8_t> out;
  // None of these three has bit 0x8000 set, so a write finds no reason to pass over them.
  for (uint32_t pid : {0x03080299u, 0x00000001u, 0x030A0000u}) {
    EXPECT_EQ(f.Read(QB_STATE_OP, pid, out, 8), QB_DEV_UNKNOWNPARA) << std::hex << pid;
    EXPECT_EQ(f.Write(QB_STATE_INIT, pid, uint32_t{1}), QB_DEV_UNKNOWNPARA) << std::hex << pid;
    uint32_t size = 0;
    EXPECT_EQ(f.parameters.Pointer(QB_STATE_OP, pid, size, nullptr), QB_DEV_UNKNOWNPARA);
  }
  // Bit 0x8000 in an unknown id turns the write's answer into QB_S_IGNORED, in INIT and in OP
  // alike. Reading such an id still fails as unknown.
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x03088001u, uint32_t{1}), QB_S_IGNORED);
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x00008000u, uint8_t{1}), QB_S_IGNORED);
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x03088001u, out, 8), QB_DEV_UNKNOWNPARA);
  // A read-only id is unknown to a write, with the same bit rule.
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x030802ED, uint32_t{1}), QB_DEV_UNKNOWNPARA);
}

TEST(ParameterTable, ValuesThatWouldBreakTheUnitAreRefused) {
  struct Case {
    uint32_t pid;
    uint32_t value;
    QbResult result;
  };
  // Each id is tried up to its highest accepted value and just beyond it. 0xFFFFFFFF and
  // 0x80000000 would be negative as signed numbers, so they also catch a limit that is compared
  // with a sign.
  const Case cases[] = {
      {0x030802B3, 0, QB_OK}, {0x030802B3, 1, QB_OK}, {0x030802B3, 2, QB_DEV_INVALIDVALUE},
      {0x030802B3, 0xFFFFFFFF, QB_DEV_INVALIDVALUE},  {0x03080292, 2, QB_OK},
      {0x03080292, 3, QB_DEV_INVALIDVALUE},           {0x03080292, 0x80000000, QB_DEV_INVALIDVALUE},
      // The operating mode: 0 module sensors, 1 no module I/O, 2 simulation.
      {0x0308022C, 1, QB_OK},                         {0x0308022C, 2, QB_OK},
      {0x0308022C, 3, QB_DEV_INVALIDVALUE},           {0x0308022C, 7, QB_DEV_INVALIDVALUE},
  };
  for (const Case& c : cases) {
    ParameterFixture f;
    EXPECT_EQ(f.Write(QB_STATE_INIT, c.pid, c.value), c.result) << std::hex << c.pid << " " << c.value;
    const uint32_t stored = f.ReadAs<uint32_t>(QB_STATE_INIT, c.pid);
    if (c.result == QB_OK) {
      EXPECT_EQ(stored, c.value);
    } else {
      // A refused write leaves the fresh value, which is 0 or 1 for these ids and differs from
      // each refused value in the list.
      EXPECT_NE(stored, c.value);
    }
  }
}

TEST(ParameterTable, StartupReportPeriodRecountsItsCyclesAndRefusesWhatHasNoCount) {
  ParameterFixture f;
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x030802F2, 2.0f), QB_OK);
  // The count is derived from the period at 4000 cycles per unit, so 2.0 gives 8000. The two
  // fields must change together.
  EXPECT_EQ(f.config.StartupReportCycles, 8000u);
  // None of these can become a cycle count: a negative period, NaN, the infinities, and 1.0e10,
  // which would need 4.0e13 cycles, more than 32 bits hold. After each refusal both fields still
  // have the values of the good write.
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 1.0e10f}) {
    EXPECT_EQ(f.Write(QB_STATE_INIT, 0x030802F2, bad), QB_DEV_INVALIDVALUE) << bad;
    EXPECT_EQ(f.config.StartupReportPeriod, 2.0f);
    EXPECT_EQ(f.config.StartupReportCycles, 8000u);
  }
}

TEST(ParameterTable, MoverWidthIsWrittenToTheBlockAndReadFromTheDetection) {
  ParameterFixture f;
  // Writing and reading this id touch different objects. The 52.5 goes to the configuration block,
  // while reads go on giving the detection's 49.0 until the detection's own value changes.
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x0308027A, 52.5), QB_OK);
  EXPECT_EQ(f.config.MoverWidth, 52.5);
  EXPECT_EQ(f.ReadAs<double>(QB_STATE_INIT, 0x0308027A), 49.0);
  *f.detection.GetMoverWidth() = 52.5;
  EXPECT_EQ(f.ReadAs<double>(QB_STATE_OP, 0x0308027A), 52.5);
  EXPECT_EQ(f.Write(QB_STATE_PREOP, 0x0308027A, 60.0), QB_DEV_INVALIDSTATE);
}

TEST(ParameterTable, TheDigestIsWrittenToTheBlockAndReadFromTheTeachingFile) {
  ParameterFixture f;
  // One byte longer than a digest, so that the 17-byte write below has valid data behind it.
  uint8_t digest[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x00000054, 16, digest), QB_OK);  // class any
  EXPECT_EQ(std::memcmp(f.config.TeachingDigest, digest, 16), 0);
  EXPECT_EQ(f.parameters.Write(QB_STATE_INIT, 0x00000054, 15, digest), QB_DEV_SIZE);
  EXPECT_EQ(f.parameters.Write(QB_STATE_INIT, 0x00000054, 17, digest), QB_DEV_SIZE);

  std::vector<uint8_t> out;
  // The digest must be read with exactly 16 bytes. A larger buffer is refused too, unlike with the
  // lists, and the size then names the right length.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x00000054, out, 17), QB_DEV_SIZE);  // exactly 16
  EXPECT_EQ(f.lastSize, 16u);
  // The block still holds the written 1, 2, 3 and so on, while the file's digest now starts with
  // 0xAB and 0. Reading those two bytes back proves that the read goes to the file.
  f.file.ComputedDigest()[0] = 0xAB;
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x00000054, out, 16), QB_OK);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0);
  uint32_t size = 16;
  void* at = nullptr;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x00000054, size, &at), QB_OK);
  EXPECT_EQ(at, f.file.ComputedDigest());

  // Without a teaching procedure there is no digest to read.
  f.parameters.SetNeighbours(&f.detection, &f.idDetection, nullptr);
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x00000054, out, 16), QB_DEV_INVALIDSTATE);
  size = 16;
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x00000054, size, &at), QB_DEV_INVALIDSTATE);
}

TEST(ParameterTable, SeedAndFixedFlagFollowTheNoiseRecordsRules) {
  ParameterFixture f;
  // The seed is written before the fixed flag, because the flag restarts the generator from the
  // seed stored at that time.
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x03080280, uint32_t{777}), QB_OK);
  EXPECT_EQ(f.noise.Seed, 777u);
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_INIT, 0x03080280), 777u);
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x0308027F, uint32_t{1}), QB_OK);
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_INIT, 0x0308027F), 1u);
  EXPECT_EQ(f.noise.Generator.state, 777u);  // restarted from the seed
}

TEST(ParameterTable, DetectionSettingsGoThroughTheDetectionsOwnChecks) {
  ParameterFixture f;
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080247, 0.5), QB_OK);
  EXPECT_EQ(f.ReadAs<double>(QB_STATE_OP, 0x03080247), 0.5);
  // A value that the detection rejects is still answered with QB_OK, so the caller learns of it
  // only by reading back: the 0.5 stays. In the same way the 20.0 below leaves 90.0 in place.
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080247, 2.0), QB_OK);  // out of range: reported, kept
  EXPECT_EQ(f.ReadAs<double>(QB_STATE_OP, 0x03080247), 0.5);
  EXPECT_EQ(f.Write(QB_STATE_PREOP, 0x03080249, 20.0), QB_OK);
  EXPECT_EQ(f.ReadAs<double>(QB_STATE_OP, 0x03080249), 90.0);
  // The width is checked by the table before the detection sees the value, and a wrong one does
  // give an error.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080248, 4, "abcd"), QB_DEV_SIZE);

  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080246, uint32_t{1}), QB_OK);
  // The write sets the trigger in the detection, but a read of the same id is answered by the
  // mover-ID detection, so both sides are checked.
  EXPECT_EQ(f.detection.Trigger(), 1u);
  // The mover-ID detection gets the mode once the detection has started.
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_OP, 0x03080246), 0u);

  EXPECT_EQ(f.Write(QB_STATE_OP, 0x0308027B, uint32_t{1}), QB_OK);
  EXPECT_EQ(*f.idDetection.GetStopAtResult(), 1u);
}

TEST(ParameterTable, AllValidComparesTheTwoMoverCountsAndIsStoredInTheDetection) {
  struct Case {
    uint32_t detected, valid;
    uint8_t allValid;
  };
  // Equal counts are not enough, since 0 and 0 give 0: at least one mover must have been detected.
  // A difference in either direction also gives 0.
  for (const Case& c : {Case{0, 0, 0}, Case{3, 3, 1}, Case{3, 2, 0}, Case{2, 3, 0}}) {
    ParameterFixture f;
    *f.detection.GetValue(DetectionValue::MoversDetected) = c.detected;
    *f.detection.GetValue(DetectionValue::MoversValid) = c.valid;
    EXPECT_EQ(f.ReadAs<uint8_t>(QB_STATE_OP, 0x03080256), c.allValid);
    // This must follow the read, which works the flag out from the two counts and stores it in the
    // detection.
    EXPECT_EQ(*f.detection.GetAllValidFlag(), c.allValid);
    EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_OP, 0x030802B7), c.detected);
    EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_OP, 0x0308033E), c.valid);
  }
}

TEST(ParameterTable, MissingNeighboursAnswerInvalidState) {
  ParameterFixture f;
  // Takes away all three neighbours while the source and the configuration stay connected.
  f.parameters.SetNeighbours(nullptr, nullptr, nullptr);
  std::vector<uint8_t> out;
  // Each of these ids gets its value from one of the neighbours. Without it the read has to be
  // refused instead of giving a 0 that would look like a real value.
  for (uint32_t pid : {0x0308027Au, 0x03080257u, 0x03080256u, 0x03080246u, 0x03080247u, 0x03080251u,
                       0x030802E1u, 0x03080290u, 0x03080267u}) {
    EXPECT_EQ(f.Read(QB_STATE_OP, pid, out, 16), QB_DEV_INVALIDSTATE) << std::hex << pid;
  }
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080246, uint32_t{1}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080253, uint32_t{1}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080228, uint32_t{1}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x030802B5, uint32_t{1}), QB_DEV_INVALIDSTATE);
}

}  // namespace
}  // namespace coretest
