// The 45-coil record: fifteen packed values, the places of a slot, slots
// beyond the multiplex, teaching by component triples, restarts with the
// fit model's derived fields.
#include <gtest/gtest.h>

#include "signals/hall/HallTestSupport.h"

namespace {

using namespace QbIoKyr;
using halltest::BoundHall;

// The record bytes of fifteen 12-bit values behind the slot nibble.
void Pack45(uint8_t* b, uint8_t slot, const int16_t (&v)[15]) {
  // Clears only the 23 bytes of packed values; delta codes a test has set from byte 23 on survive
  // another call.
  std::memset(b, 0, 23);
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t even = uint32_t(v[2 * k]) & 0xFFF;
    // Value 2k starts in the high nibble of byte 3k. The low nibble already holds the top four
    // bits of the value before it, so it is kept.
    b[3 * k] = uint8_t((b[3 * k] & 0x0F) | ((even & 0x0F) << 4));
    b[3 * k + 1] = uint8_t(even >> 4);
    // The eighth pass has only value 14, which ends in byte 22; an odd partner would read past v.
    if (2 * k + 1 < 15) {
      const uint32_t odd = uint32_t(v[2 * k + 1]) & 0xFFF;
      b[3 * k + 2] = uint8_t(odd & 0xFF);
      b[3 * k + 3] = uint8_t((b[3 * k + 3] & 0xF0) | (odd >> 8));
    }
  }
  // The slot shares byte 0 with the low nibble of value 0, so it must stay below 16.
  b[0] = uint8_t((b[0] & 0xF0) | slot);
}

TEST(Hall45Decoder, TheExampleRecordAndTheFifteenPlacesOfASlot) {
  HallDecoder<135, 15> decoder;
  // Value 0 is 0x341 = 833. Value 1 is 0xA56 = 2646, and 2646 - 4096 = -1450 by its sign bit. The
  // low nibble of 0x15 is the slot, 5.
  uint8_t record[158] = {0x15, 0x34, 0x56, 0x9A};
  decoder.input = record;
  decoder.Unpack();
  EXPECT_EQ(decoder.unpacked[0], 833);
  EXPECT_EQ(decoder.unpacked[1], -1450);

  BoundHall<513> h;
  int16_t values[15];
  // Odd entries are negative, from -1899 up, to cover sign extension within the 12-bit range.
  for (int16_t u = 0; u < 15; ++u) values[u] = int16_t(100 + u - (u % 2 ? 2000 : 0));
  Pack45(h.record.data(), 8, values);
  // Called directly, because Cycle would overwrite all of byte 0 and with it the low nibble of
  // value 0.
  h.evaluation.ProcessSensors(nullptr, nullptr);
  // Slot 8 starts at 3 x 8 = 24; each further triple lies 27 places on.
  const uint32_t places[15] = {24, 25, 26, 51, 52, 53, 78, 79, 80, 105, 106, 107, 132, 133, 134};
  for (uint32_t u = 0; u < 15; ++u) {
    EXPECT_EQ(h.raw[places[u]], double(values[u])) << u;
    EXPECT_EQ(h.evaluation.Decoder().filled[places[u]], 1) << u;
  }
  EXPECT_EQ(h.evaluation.Decoder().valueOffset, 24u);
  // Slot 8 is already filled, so these eight complete the collection in a different order.
  for (uint8_t slot = 0; slot < 8; ++slot) {
    Pack45(h.record.data(), slot, values);
    h.evaluation.ProcessSensors(nullptr, nullptr);
  }
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
  // Deltas over all 135 values, codes from byte 23.
  std::memset(h.record.data() + 23, 0x7F, 135);
  Pack45(h.record.data(), 12, values);  // no slot: no places
  // Copied first, because the cycle updates the raw values in place.
  const std::vector<double> before = h.raw;
  h.evaluation.ProcessSensors(nullptr, nullptr);
  for (uint32_t i = 0; i < 135; ++i) {
    EXPECT_EQ(h.raw[i], before[i] + 1047.0) << i;
    // No teaching has run, so every factor is still 1.0.
    EXPECT_EQ(h.corrected[i], h.raw[i]) << i;
  }
}

TEST(Hall45Teaching, ComponentsZeroAndOneFollowMinimaTwoMaxima) {
  BoundHall<513> h;
  // Component 0's nominal value is 0.0 on every type: its factor stays.
  h.evaluation.SetTeachingTargets(300.0, 800.0, 850.0);
  for (uint8_t slot = 0; slot < 9; ++slot) h.Cycle(slot);
  h.evaluation.StartTeaching();
  int16_t values[15] = {};
  values[0] = -600;  // sensor 0 (slot 0): components 0, 1, 2
  values[1] = -400;
  values[2] = 425;
  values[3] = -200;  // sensor 9: above - threshold, nothing
  values[4] = 250;   // component 1 positive: not a minimum
  values[5] = 299;   // component 2 below the threshold
  Pack45(h.record.data(), 0, values);
  h.evaluation.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(h.evaluation.TeachingFactor(0), 1.0);
  EXPECT_EQ(h.evaluation.TeachingExtreme(0), -600.0);
  // The sign stays in the quotient: 800 / -400 = -2 turns the minimum into a positive corrected
  // value.
  EXPECT_EQ(h.evaluation.TeachingFactor(1), 800.0 / -400.0);
  EXPECT_EQ(h.evaluation.TeachingFactor(2), 850.0 / 425.0);
  EXPECT_EQ(h.evaluation.TeachingFactor(27), 1.0);
  EXPECT_EQ(h.evaluation.TeachingFactor(28), 1.0);
  EXPECT_EQ(h.evaluation.TeachingFactor(29), 1.0);
  h.evaluation.FinishTeaching();
  EXPECT_EQ(h.evaluation.Decoder().factors[0], 1.0);
  EXPECT_EQ(h.evaluation.Decoder().factors[1], -2.0);
  EXPECT_EQ(h.evaluation.Decoder().factors[2], 2.0);
}

TEST(Hall45Restart, TheFitModelTakesTheHalfWindowOfTheCaller) {
  BoundHall<513> h;
  const SharedPtr<HallFitModel>& model = h.evaluation.Model();
  ASSERT_TRUE(model);
  h.evaluation.RestartCollection(1);
  EXPECT_EQ(model->HalfWindowRows(), 50u);
  // 750 mm at two rows per mm; 45 sensors over that length give 0.06 per mm and 0.03 per row.
  EXPECT_EQ(model->LengthInRows(), 1500u);
  EXPECT_EQ(model->SensorZeroRow(), 104u);
  EXPECT_FLOAT_EQ(model->SensorsPerMm(), 0.06f);
  EXPECT_FLOAT_EQ(model->SensorsPerRow(), 0.03f);
  h.evaluation.RestartCollection(0);
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(h.evaluation.RunOnFlag(), 0);
  for (uint8_t flag : h.evaluation.Decoder().filled) EXPECT_EQ(flag, 0);
  EXPECT_EQ(h.evaluation.GetTable(), nullptr);
  EXPECT_EQ(h.evaluation.GetFitModel().Get(), model.Get());
}

}  // namespace
