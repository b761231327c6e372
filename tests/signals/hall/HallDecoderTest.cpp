// The 15-coil hall decoder over record bytes: packed pairs, the places of a
// slot, deltas, completion of the collection, the run-on flag, slots that do
// not exist, the corrected slice and the restarts.
#include <gtest/gtest.h>

#include "HallTestSupport.h"

namespace {

using namespace QbIoKyr;
using halltest::BoundHall;

struct PairCase {
  uint8_t b0, b1, b2;
  int16_t first, second;
};

TEST(HallDecoder, UnpacksTheThreePackedPairsOfARecord) {
  const PairCase cases[] = {
      {0x23, 0xF1, 0x7F, 0x123, 0x7FF},  // (291, 2047)
      {0x00, 0x08, 0x80, -2048, -2048},  // 2048 - 4096 both
      {0xFF, 0xFF, 0xFF, -1, -1},
      {0x00, 0x00, 0x00, 0, 0},
      {0xFF, 0x07, 0x00, 2047, 0},
  };
  for (const PairCase& c : cases) {
    HallDecoder<54, 6> decoder;
    uint8_t record[64] = {};
    for (uint32_t g = 0; g < 3; ++g) {
      record[1 + 3 * g] = c.b0;
      record[2 + 3 * g] = c.b1;
      record[3 + 3 * g] = c.b2;
    }
    decoder.input = record;
    decoder.Unpack();
    for (uint32_t g = 0; g < 3; ++g) {
      EXPECT_EQ(decoder.unpacked[2 * g], c.first) << int(c.b0) << " group " << g;
      EXPECT_EQ(decoder.unpacked[2 * g + 1], c.second) << int(c.b0) << " group " << g;
    }
  }
}

TEST(HallDecoder, ASlotPlacesItsSixValuesAndTheNinthDifferentSlotCompletes) {
  BoundHall<257> h;
  halltest::PackPair(&h.record[1], 11, 12);
  halltest::PackPair(&h.record[4], 21, 22);
  halltest::PackPair(&h.record[7], 31, 32);
  h.Cycle(4);
  // Slot 4: values 8, 9, 26, 27, 44, 45.
  const uint32_t places[] = {8, 9, 26, 27, 44, 45};
  const double values[] = {11, 12, 21, 22, 31, 32};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(h.raw[places[i]], values[i]) << places[i];
    EXPECT_EQ(h.evaluation.Decoder().filled[places[i]], 1) << places[i];
  }
  uint32_t filled = 0;
  for (uint8_t flag : h.evaluation.Decoder().filled) filled += flag;
  EXPECT_EQ(filled, 6u);
  EXPECT_EQ(h.evaluation.Decoder().valueOffset, 8u);
  // Corrected = raw x 1.0 before any teaching.
  for (uint32_t i = 0; i < 54; ++i) EXPECT_EQ(h.corrected[i], h.raw[i]) << i;

  // A repeated slot changes no flag; the state stays 2 until the ninth
  // different slot, in whose cycle it leaves.
  h.Cycle(4);
  for (uint8_t slot : {0, 1, 2, 3, 5, 6, 7}) {
    h.Cycle(slot);
    EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallCollecting)) << int(slot);
  }
  h.Cycle(8);
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
  EXPECT_EQ(h.evaluation.Decoder().mode, kDecoderRunning);
}

TEST(HallDecoder, RunningAppliesTheDeltasBeforeTheSlotsAbsoluteValues) {
  BoundHall<257> h;
  h.Collect();
  ASSERT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
  struct DeltaCase {
    uint8_t code;
    double change;
  };
  const DeltaCase cases[] = {{0x00, 0.0}, {0x01, 3.0}, {0x7F, 1047.0}, {0x80, -1047.0}, {0xFF, -3.0}, {0x6E, 445.0}};
  for (const DeltaCase& c : cases) {
    const double before = h.raw[20];
    halltest::PackPair(&h.record[1], 100, 101);
    h.Cycle(0, c.code);
    // Value 20 is not a place of slot 0: only its delta moves it.
    EXPECT_EQ(h.raw[20], before + c.change) << int(c.code);
    // Values 0 and 1 take the slot's absolute values over their deltas.
    EXPECT_EQ(h.raw[0], 100.0);
    EXPECT_EQ(h.raw[1], 101.0);
    EXPECT_EQ(h.corrected[20], h.raw[20]);
  }
}

TEST(HallDecoder, ValuesBeyondTheTypesCountTakeAbsoluteValuesButNoDeltasNorProducts) {
  BoundHall<259> h;  // 46 values corrected of 54
  h.Collect();
  halltest::PackPair(&h.record[7], 500, 501);  // group 2, slot 8: values 52 and 53
  h.Cycle(8, 0x01);
  EXPECT_EQ(h.raw[52], 500.0);
  EXPECT_EQ(h.raw[45], 3.0);      // delta of the last corrected value
  EXPECT_EQ(h.corrected[45], 3.0);
  EXPECT_EQ(h.corrected[52], -1.0);  // beyond the 46: left as it was
}

TEST(HallDecoder, RunOnZeroHoldsTheSnapshotAndItsProducts) {
  BoundHall<257> h;
  h.evaluation.RestartCollection(0);
  halltest::PackPair(&h.record[1], 7, 8);
  h.Collect();
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallSnapshotHeld));
  EXPECT_EQ(h.evaluation.Decoder().mode, kDecoderHeld);
  const std::vector<double> held = h.corrected;
  halltest::PackPair(&h.record[1], 900, 901);
  h.Cycle(0, 0x7F);
  EXPECT_EQ(h.corrected, held);
  EXPECT_EQ(h.raw[0], 7.0);
}

TEST(HallDecoder, SlotsNineToFifteenPlaceNothingButTheirDeltasApply) {
  for (uint8_t slot = 9; slot <= 15; ++slot) {
    BoundHall<257> h;
    halltest::PackPair(&h.record[1], 1000, 1001);
    h.Cycle(slot);
    // Collecting: no flag, no value.
    for (uint8_t flag : h.evaluation.Decoder().filled) EXPECT_EQ(flag, 0) << int(slot);
    for (double v : h.raw) EXPECT_EQ(v, 0.0) << int(slot);
    // Running: the deltas still move every value.
    h.Collect();
    const std::vector<double> before = h.raw;
    h.Cycle(slot, 0x02);
    for (uint32_t i = 0; i < 54; ++i) EXPECT_EQ(h.raw[i], before[i] + 7.0) << int(slot) << " " << i;
    // The upper nibble of byte 0 is not part of the slot.
    h.Cycle(uint8_t(0xF0 | 3));
    EXPECT_EQ(h.evaluation.Decoder().valueOffset, 6u);
  }
}

TEST(HallDecoder, BeforeTheIdentityNothingIsDecoded) {
  HallSensorEvaluation<257> evaluation;
  evaluation.Initialize();
  std::vector<double> raw(54, 5.0);
  evaluation.BindRawValues(raw.data(), raw.data() + 53);
  evaluation.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallInitialised));
  EXPECT_EQ(raw[0], 5.0);
  // Decoding with no raw values bound writes nothing either.
  HallSensorEvaluation<257> unbound;
  unbound.Initialize();
  uint8_t record[64] = {0x04};
  unbound.StartDecoding(record);
  unbound.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(unbound.GetState(), uint32_t(kHallCollecting));
}

TEST(HallCorrectedOutput, FullSliceTakenShorterKeptAndTheViewCoversTheTypesCount) {
  HallSensorEvaluation<259> evaluation;
  evaluation.Initialize();
  std::vector<double> slice(54), other(50), tiny(40);
  evaluation.SetCorrectedOutput(slice.data(), slice.data() + 53);
  EXPECT_EQ(evaluation.CorrectedView().values, slice.data());
  EXPECT_EQ(evaluation.CorrectedView().count, 46u);
  EXPECT_EQ(evaluation.CorrectedByteSize(), 46u * 8);
  EXPECT_EQ(evaluation.Decoder().correctedFirst, slice.data());
  EXPECT_EQ(evaluation.Decoder().correctedLast, slice.data() + 53);
  // 50 >= 46 but not 54: the slice before stays.
  evaluation.SetCorrectedOutput(other.data(), other.data() + 49);
  EXPECT_EQ(evaluation.CorrectedView().values, slice.data());
  EXPECT_EQ(evaluation.Decoder().correctedFirst, slice.data());
  // Below 46, and null: nothing.
  evaluation.SetCorrectedOutput(tiny.data(), tiny.data() + 39);
  evaluation.SetCorrectedOutput(nullptr, slice.data());
  EXPECT_EQ(evaluation.CorrectedView().values, slice.data());
  const double* values = nullptr;
  uint32_t count = 0;
  evaluation.GetCorrectedView(&values, &count);
  EXPECT_EQ(values, slice.data());
  EXPECT_EQ(count, 46u);
}

TEST(HallRestart, FromAnyStateToCollectingWithTheCallersRunOnFlag) {
  for (const uint8_t runOn : {uint8_t(1), uint8_t(0)}) {
    BoundHall<258> h;
    h.Collect();
    h.evaluation.StartTeaching();
    ASSERT_EQ(h.evaluation.GetState(), uint32_t(kHallTeaching));
    h.evaluation.RestartCollection(runOn);
    EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallCollecting));
    EXPECT_EQ(h.evaluation.RunOnFlag(), runOn);
    EXPECT_EQ(h.evaluation.Decoder().mode, kDecoderCollecting);
    for (uint8_t flag : h.evaluation.Decoder().filled) EXPECT_EQ(flag, 0);
    h.Collect();
    EXPECT_EQ(h.evaluation.GetState(), runOn ? uint32_t(kHallRunning) : uint32_t(kHallSnapshotHeld));
  }
}

}  // namespace
