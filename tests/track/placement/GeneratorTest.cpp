// The noise record behind the placement and the jitter, written through the
// processing unit's parameters: its operations and the generator sequences
// that the seed and fixed-seed writes start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fakes/UnitWorld.h"
#include "qb/QbOsSysControl.h"

namespace placementtest {
namespace {

using namespace QbIoKyr;

// Writes the noise parameters of a processing unit and checks the record behind them: which seed
// starts the generator, what the sampling operations make of its draws, and which writes are
// refused. Expected sequences come from a separate calculation in Lcg and are compared with what
// Draw takes from the record's generator. This function stands in for the system clock and reads
// the fixture's tick value, so that seeds taken from the time can be predicted.
uint64_t ReadClock(void* context) { return *static_cast<uint64_t*>(context); }

// The state wraps at 32 bits, and each step yields bits 16 to 30, so results lie in 0 to 32767.
// From state 1 the first step gives 2745024, which yields 41.
std::vector<uint16_t> Lcg(uint32_t state, int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) {
    state = state * 214013u + 2531011u;
    out.push_back(static_cast<uint16_t>((state >> 16) & 0x7FFF));
  }
  return out;
}

// Takes the generator by reference, so each call moves it on and the next call continues the
// sequence.
std::vector<uint16_t> Draw(Random& random, int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) out.push_back(random.Next15());
  return out;
}

class NoiseParameters : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    // The clock is set before the unit is made, because making the unit already takes seeds.
    QbStandInSetClock(ReadClock, ReadClock, &ticks);
    UnitWorld::SetUp();
    MakeUnit();
  }
  void TearDown() override {
    UnitWorld::TearDown();
    // The clock holds a pointer to this fixture's ticks, so it is reset before the fixture goes
    // away, but only after the base has finished with it.
    QbStandInSetClock(nullptr, nullptr, nullptr);
  }
  NoiseRecord& Noise() { return unit->Noise(); }
  template <typename T>
  QbResult Write(uint32_t pid, const T& value, uint32_t size = sizeof(T)) {
    // The size can be given apart from the type, which lets a test send a wrong one.
    return unit->SetObjPara(pid, size, &value, 0);
  }
  uint32_t ReadU32(uint32_t pid) {
    uint32_t value = 0, size = 4;
    void* data = &value;
    EXPECT_EQ(unit->GetObjPara(pid, size, data, 0), QB_OK);
    return value;
  }

  // The upper half is not zero, so a seed that took in more than the low 32 bits would show.
  uint64_t ticks = 0x0000'0007'0001'0000ull;
};

TEST_F(NoiseParameters, FixedSeedRestartsFromTheSeedLastWritten) {
  ASSERT_EQ(Write<uint32_t>(0x03080280, 4711), QB_OK);
  EXPECT_EQ(ReadU32(0x03080280), 4711u);
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 1), QB_OK);
  EXPECT_EQ(ReadU32(0x0308027F), 1u);
  EXPECT_EQ(Draw(Noise().Generator, 6), Lcg(4711, 6));
  // Every fixed write starts the same sequence again.
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 1), QB_OK);
  EXPECT_EQ(Draw(Noise().Generator, 6), Lcg(4711, 6));
  // A new seed counts from the next fixed write on: until then the
  // sequence goes on.
  ASSERT_EQ(Write<uint32_t>(0x03080280, 99), QB_OK);
  const std::vector<uint16_t> eight = Lcg(4711, 8);
  // Six values are already drawn, so these two must be the seventh and eighth of the old sequence,
  // not the first two of seed 99.
  EXPECT_EQ(Draw(Noise().Generator, 2), std::vector<uint16_t>(eight.begin() + 6, eight.end()));
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 1), QB_OK);
  EXPECT_EQ(Draw(Noise().Generator, 6), Lcg(99, 6));
  // The draws of the record's operations come from the same sequence.
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 1), QB_OK);
  const std::vector<uint16_t> r = Lcg(99, 3);
  // Each operation uses one draw, in this order. A draw of 0 to 32767 is scaled to 60 to 70 here,
  // 40 to 50 for the start and -0.01 to 0.01 for the symmetric sample.
  EXPECT_DOUBLE_EQ(Noise().SampleSpacing(), 60.0 + r[0] * 10.0 / 32767.0);
  EXPECT_DOUBLE_EQ(Noise().SampleStart(), 40.0 + r[1] * 10.0 / 32767.0);
  EXPECT_DOUBLE_EQ(Noise().SampleSymmetric(), r[2] * 0.02 / 32767.0 - 0.01);
}

TEST_F(NoiseParameters, AFreeSeedComesFromTheTickCountAndAGrowingOffset) {
  const uint32_t low = static_cast<uint32_t>(ticks);
  // Made and set to its defaults with the unit: two offsets used.
  EXPECT_EQ(Noise().Generator.offset, 2u * Random::kSeedOffsetStep);
  ASSERT_EQ(Write<uint32_t>(0x03080280, 4711), QB_OK);
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 0), QB_OK);
  EXPECT_EQ(ReadU32(0x0308027F), 0u);
  // After a free write this parameter reads back the seed the generator really started from. The
  // written 4711 stays in the record and returns with the next fixed write.
  const uint32_t first = ReadU32(0x03080280);
  EXPECT_EQ(first, low + 2u * Random::kSeedOffsetStep);
  EXPECT_EQ(Draw(Noise().Generator, 4), Lcg(first, 4));
  // In the same tick the next free seed still differs.
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 0), QB_OK);
  EXPECT_EQ(ReadU32(0x03080280), first + Random::kSeedOffsetStep);
  ticks += 12345;
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 0), QB_OK);
  // Relative to the first free seed, two more offset steps have been used and the clock has moved
  // by 12345.
  EXPECT_EQ(ReadU32(0x03080280), first + 2u * Random::kSeedOffsetStep + 12345u);
  // Fixed again: back to the record's seed.
  ASSERT_EQ(Write<uint32_t>(0x0308027F, 1), QB_OK);
  EXPECT_EQ(ReadU32(0x03080280), 4711u);
  EXPECT_EQ(Draw(Noise().Generator, 4), Lcg(4711, 4));
}

TEST_F(NoiseParameters, EveryValueReachesTheRecordAndWrongWritesAreRefused) {
  struct Case {
    uint32_t pid;
    uint32_t width;
    const void* field;
  };
  NoiseRecord& n = Noise();
  const Case cases[] = {
      {0x0308022E, 8, &n.Spacing},        {0x0308022D, 8, &n.StartPosition},
      {0x03080231, 8, &n.JitterRange},    {0x03080232, 8, &n.SpacingNoise},
      {0x03080282, 1, &n.Shortcut},       {0x0308022F, 1, &n.JitterEnabled},
      {0x03080285, 1, &n.PlacementNoiseEnabled}, {0x0308027D, 4, &n.IdGenerationMode},
      {0x03080230, 4, &n.PlacementMode},  {0x03080280, 4, &n.Seed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.pid);
    // Room for the one byte too many of the size test.
    uint8_t bytes[9] = {};
    // Distinct bytes, 0x11, 0x22 and so on, reveal a wrong width or byte order. Eight-byte fields
    // get a real double instead.
    for (uint32_t i = 0; i < c.width && i < 8; ++i) bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
    if (c.width == 8) {
      const double value = 123.5;
      std::memcpy(bytes, &value, 8);
    }
    EXPECT_EQ(unit->SetObjPara(c.pid, c.width + 1, bytes, 0), QB_DEV_SIZE);
    EXPECT_EQ(unit->SetObjPara(c.pid, c.width, bytes, 0), QB_OK);
    EXPECT_EQ(std::memcmp(c.field, bytes, c.width), 0);
    uint8_t back[8] = {};
    uint32_t size = c.width;
    void* data = back;
    EXPECT_EQ(unit->GetObjPara(c.pid, size, data, 0), QB_OK);
    EXPECT_EQ(std::memcmp(back, bytes, c.width), 0);
  }
  EXPECT_EQ(Write<uint32_t>(0x0308027F, 1, 2), QB_DEV_SIZE);
  // Only in INIT.
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  EXPECT_EQ(Write<double>(0x0308022E, 1.0), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Write<uint32_t>(0x03080280, 5), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Write<uint32_t>(0x0308027F, 1), QB_DEV_INVALIDSTATE);
  // The refused write of 1.0 left the value from the table loop in place.
  EXPECT_DOUBLE_EQ(n.Spacing, 123.5);
}

TEST(NoiseRecordOperations, SwitchedOffSamplesAreThePlainValuesAndAssignKeepsTheGenerator) {
  NoiseRecord a;
  a.SetDefaults();
  a.PlacementNoiseEnabled = 0;
  a.JitterEnabled = 0;
  const uint32_t state = a.Generator.state;
  EXPECT_DOUBLE_EQ(a.SampleSpacing(), 60.0);
  EXPECT_DOUBLE_EQ(a.SampleStart(), 40.0);
  EXPECT_DOUBLE_EQ(a.SampleSymmetric(), 0.0);
  EXPECT_EQ(a.Generator.state, state);  // nothing drawn
  NoiseRecord b;
  b.Spacing = 1.0;
  b.StartPosition = 2.0;
  b.JitterRange = 3.0;
  b.SpacingNoise = 4.0;
  b.Seed = 77;
  b.Shortcut = 1;
  b.JitterEnabled = 1;
  b.PlacementNoiseEnabled = 1;
  b.IdGenerationMode = 2;
  b.PlacementMode = 2;
  b.Generator.state = 0xABCD;
  // Assign copies the settings and switches but leaves out the seed and the generator: a keeps
  // seed 0 rather than 77, and its own state.
  a.Assign(b);
  EXPECT_EQ(a.Spacing, 1.0);
  EXPECT_EQ(a.StartPosition, 2.0);
  EXPECT_EQ(a.JitterRange, 3.0);
  EXPECT_EQ(a.SpacingNoise, 4.0);
  EXPECT_EQ(a.Shortcut, 1);
  EXPECT_EQ(a.JitterEnabled, 1);
  EXPECT_EQ(a.PlacementNoiseEnabled, 1);
  EXPECT_EQ(a.IdGenerationMode, 2u);
  EXPECT_EQ(a.PlacementMode, 2u);
  EXPECT_EQ(a.Seed, 0u);
  EXPECT_EQ(a.Generator.state, state);
  // The ranges: both ends reachable, nothing outside.
  a.Generator.state = 0;
  double lo = 1e9, hi = -1e9;
  // With the assigned range of 3.0 a draw of 0 gives -1.5 and 32767 gives 1.5. 200000 draws are
  // about six times the 32768 possible values, and the fixed start state makes the run repeatable.
  for (int i = 0; i < 200000; ++i) {
    const double j = a.SampleSymmetric();
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  EXPECT_DOUBLE_EQ(lo, -1.5);
  EXPECT_DOUBLE_EQ(hi, 1.5);
}

}  // namespace
}  // namespace placementtest
