// The per-cycle conversion, teaching, the teaching data and the bindings of
// the encoder evaluation.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "EvaluationTestSupport.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbTypes.h"

namespace {

using namespace QbIoKyr;
using evaltest::BoundEvaluation;

// Drives an encoder evaluation through its states on buffers the test owns. Setting the channel
// count sizes it, binding the raw image makes it ready, and from then on each Accumulate writes
// raw value minus reference to the corrected output. Between StartTeaching and CompleteTeaching
// the same call adds up raw values instead, and completing turns the sums into the new references.
// References can also be imported, exported and cleared as bytes, two per channel.
TEST(EncoderAccumulate, SubtractsTheReferencesInThirtyTwoBits) {
  const struct {
    int16_t raw;
    int16_t reference;
    // The extreme pairs do not fit 16 bits: -32768 - 32767 is -65535, which would wrap to 1 in an
    // int16_t.
    double corrected;
  } cases[] = {
      {-32768, 32767, -65535.0}, {32767, -32768, 65535.0}, {100, 40, 60.0},
      {-5, -5, 0.0},             {0, 1, -1.0},              {-32768, 0, -32768.0},
  };
  const uint32_t n = uint32_t(std::size(cases));
  BoundEvaluation bound(n);
  std::vector<int16_t> references;
  for (const auto& c : cases) references.push_back(c.reference);
  // The size is given in bytes, hence 2 * n for n references.
  ASSERT_TRUE(bound.evaluation.ImportReferences(references.data(), 2 * n));
  for (uint32_t i = 0; i < n; ++i) bound.raw[i] = cases[i].raw;
  bound.evaluation.Accumulate();
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(bound.corrected[i], cases[i].corrected) << i;
}

TEST(EncoderAccumulate, WritesNothingBeforeItIsBoundOrWhileTeaching) {
  EncoderEvaluation evaluation;
  std::vector<int16_t> raw(32, 7);
  // Filled with -1.0, a value that raw 7 minus reference 0 cannot give, so an early write would be
  // seen.
  std::vector<double> corrected(32, -1.0);
  evaluation.Accumulate();  // state 0
  ASSERT_EQ(evaluation.SetChannelCount(32), 0u);
  // Ranges are given by first and last element, both included: + 31 makes 32 values.
  evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + 31);
  evaluation.Accumulate();  // state 1
  EXPECT_EQ(corrected[0], -1.0);
  ASSERT_EQ(evaluation.BindImage(raw.data(), raw.data() + 31), 0u);
  evaluation.Accumulate();
  EXPECT_EQ(corrected[0], 7.0);
  // Changed so that a conversion during the run would turn the 7.0 into 9.0.
  raw[0] = 9;
  evaluation.StartTeaching();
  evaluation.Accumulate();
  EXPECT_EQ(corrected[0], 7.0);  // the teaching run sums instead
  EXPECT_EQ(evaluation.Sums()[0], 9);
  EXPECT_EQ(evaluation.SampleCount(), 1u);
}

struct TeachingCase {
  const char* name;
  std::vector<int16_t> samples;  // of channel 0, one per cycle
  int16_t reference;             // afterwards
  // Whether CompleteTeaching reports a run with at least one sample.
  bool sampled;
};

// Truncation matters for negative sums: -7 / 2 is -3.5 and gives -3, where rounding down would
// give -4. The old reference 123 is not subtracted while teaching, as the samples -3 and -4 would
// then not average to -3.
TEST(EncoderTeaching, MeansTruncatedTowardZero) {
  const TeachingCase cases[] = {
      {"-7 over 2", {-3, -4}, -3, true},
      {"7 over 2", {3, 4}, 3, true},
      {"-1 over 3", {-1, 0, 0}, 0, true},
      {"one sample", {-32768}, -32768, true},
      {"no sample keeps the references", {}, 123, false},
  };
  for (const TeachingCase& c : cases) {
    BoundEvaluation bound(32);
    const std::vector<int16_t> old(32, 123);
    ASSERT_TRUE(bound.evaluation.ImportReferences(old.data(), 64));
    bound.evaluation.StartTeaching();
    EXPECT_EQ(bound.evaluation.State(), EncoderEvaluation::kTeaching) << c.name;
    for (int16_t s : c.samples) {
      bound.raw[0] = s;
      // The last channel is fed its old reference, so it must read 123 whether or not the run had
      // samples.
      bound.raw[31] = 123;
      bound.evaluation.Accumulate();
    }
    EXPECT_EQ(bound.evaluation.CompleteTeaching(), c.sampled) << c.name;
    EXPECT_EQ(bound.evaluation.State(), EncoderEvaluation::kBound) << c.name;
    EXPECT_EQ(bound.evaluation.References()[0], c.reference) << c.name;
    EXPECT_EQ(bound.evaluation.References()[31], 123) << c.name;
  }
}

TEST(EncoderTeaching, ALongRunDoesNotOverflowItsSums) {
  // A movement run lasts until it is stopped: 70000 cycles at the largest
  // raw value would overflow 32-bit sums.
  BoundEvaluation bound(32);
  bound.evaluation.StartTeaching();
  // Even channels take the lowest and odd ones the highest raw value, testing both signs. 70000 *
  // 32767 is 2293690000, above the 32-bit maximum of 2147483647.
  for (uint32_t i = 0; i < 32; ++i) bound.raw[i] = i % 2 ? 32767 : -32768;
  for (int cycle = 0; cycle < 70000; ++cycle) bound.evaluation.Accumulate();
  EXPECT_TRUE(bound.evaluation.CompleteTeaching());
  EXPECT_EQ(bound.evaluation.References()[0], -32768);
  EXPECT_EQ(bound.evaluation.References()[1], 32767);
}

TEST(EncoderTeaching, OnlyFromEvaluatingAndOnlyOnce) {
  EncoderEvaluation unbound;
  // Without a bound image the start is ignored and the state stays as constructed.
  unbound.StartTeaching();
  EXPECT_EQ(unbound.State(), EncoderEvaluation::kConstructed);
  EXPECT_FALSE(unbound.CompleteTeaching());

  BoundEvaluation bound(32);
  EXPECT_FALSE(bound.evaluation.CompleteTeaching());  // not teaching
  bound.evaluation.StartTeaching();
  bound.raw[0] = 10;
  bound.evaluation.Accumulate();
  // Had this restarted the run, the sample count below would be 1 instead of 2.
  bound.evaluation.StartTeaching();  // already teaching: the run goes on
  bound.evaluation.Accumulate();
  EXPECT_EQ(bound.evaluation.SampleCount(), 2u);
  EXPECT_TRUE(bound.evaluation.CompleteTeaching());
  // The first completion ended the run, so a second one has nothing to complete and must leave the
  // references alone.
  EXPECT_FALSE(bound.evaluation.CompleteTeaching());
  EXPECT_EQ(bound.evaluation.References()[0], 10);
  // A new run starts from empty sums.
  bound.evaluation.StartTeaching();
  // Sums and count are cleared by the start, not first by the next sample; otherwise the 20 of the
  // previous run would enter the next mean.
  EXPECT_EQ(bound.evaluation.Sums()[0], 0);
  EXPECT_EQ(bound.evaluation.SampleCount(), 0u);
}

TEST(EncoderTeachingData, ImportExportAndClearTwoBytesPerChannel) {
  BoundEvaluation bound(32);
  std::vector<int16_t> taught(32);
  for (uint32_t i = 0; i < 32; ++i) taught[i] = int16_t(1000 - 70 * int(i));
  // The size must match exactly: one channel too few (62 bytes), one too many (66) and a null
  // pointer are all refused, and the references keep their zeros.
  EXPECT_FALSE(bound.evaluation.ImportReferences(taught.data(), 62));
  EXPECT_FALSE(bound.evaluation.ImportReferences(taught.data(), 66));
  EXPECT_FALSE(bound.evaluation.ImportReferences(nullptr, 64));
  EXPECT_EQ(bound.evaluation.References()[0], 0);
  ASSERT_TRUE(bound.evaluation.ImportReferences(taught.data(), 64));

  uint8_t buffer[80] = {};
  // The buffer is larger than the data, so the position of 64 shows that just the references are
  // written, with no header or padding.
  StreamWriter writer(buffer, sizeof buffer);
  bound.evaluation.ExportReferences(&writer);
  EXPECT_EQ(writer.GetPosition(), 64);
  EXPECT_EQ(std::memcmp(buffer, taught.data(), 64), 0);
  // A null writer is accepted and the call simply returns.
  bound.evaluation.ExportReferences(nullptr);

  bound.evaluation.ClearReferences();
  for (int16_t r : bound.evaluation.References()) EXPECT_EQ(r, 0);
  // The references act at once.
  bound.raw[3] = 5;
  // Importing needs no new binding: the next Accumulate already subtracts 1000 - 210 = 790 from
  // raw 5 and gives -785.
  ASSERT_TRUE(bound.evaluation.ImportReferences(taught.data(), 64));
  bound.evaluation.Accumulate();
  EXPECT_EQ(bound.corrected[3], 5.0 - taught[3]);
}

TEST(EncoderBindImage, RefusesAWrongStateOrCountAndChangesNothing) {
  // Forty values leave room for a second valid range of 32 starting at 8, so its refusal below is
  // due to the state and not to its size.
  std::vector<int16_t> raw(40, 0);
  const struct {
    const char* name;
    bool sized;
    uint32_t lastIndex;  // the last raw value handed over
    uint32_t result;
    uint32_t stateAfter;
  } cases[] = {
      {"not sized", false, 31, uint32_t(QB_DEV_INVALIDSTATE), EncoderEvaluation::kConstructed},
      {"31 values", true, 30, uint32_t(QB_DEV_SIZE), EncoderEvaluation::kSized},
      {"33 values", true, 32, uint32_t(QB_DEV_SIZE), EncoderEvaluation::kSized},
      {"32 values", true, 31, 0u, EncoderEvaluation::kBound},
  };
  for (const auto& c : cases) {
    EncoderEvaluation evaluation;
    if (c.sized) {
      ASSERT_EQ(evaluation.SetChannelCount(32), 0u);
    }
    // The last element is included, so index 31 means 32 values. A refusal must leave the state as
    // it was and the raw pointer null.
    EXPECT_EQ(evaluation.BindImage(raw.data(), raw.data() + c.lastIndex), c.result) << c.name;
    EXPECT_EQ(evaluation.State(), c.stateAfter) << c.name;
    EXPECT_EQ(evaluation.RawFirst(), c.result == 0 ? raw.data() : nullptr) << c.name;
  }
  // A second binding is refused and the first range stays.
  EncoderEvaluation evaluation;
  ASSERT_EQ(evaluation.SetChannelCount(32), 0u);
  ASSERT_EQ(evaluation.BindImage(raw.data(), raw.data() + 31), 0u);
  EXPECT_EQ(evaluation.BindImage(raw.data() + 8, raw.data() + 39), uint32_t(QB_DEV_INVALIDSTATE));
  EXPECT_EQ(evaluation.RawFirst(), raw.data());
  // RawEnd points one past the last element, unlike the inclusive last pointer handed to
  // BindImage.
  EXPECT_EQ(evaluation.RawEnd(), raw.data() + 32);
  // Once bound, even a null range is answered with the state error.
  EXPECT_EQ(evaluation.BindImage(nullptr, nullptr), uint32_t(QB_DEV_INVALIDSTATE));
}

TEST(EncoderCorrectedOutput, OnlyASliceOfTheChannelCountIsTaken) {
  std::vector<double> values(64, 0.0);
  const struct {
    const char* name;
    uint32_t first;
    uint32_t last;
    bool taken;
  } cases[] = {{"31 values", 0, 30, false}, {"33 values", 0, 32, false}, {"32 values", 0, 31, true},
               {"another 32", 10, 41, true}, {"reversed", 41, 10, false}};
  EncoderEvaluation evaluation;
  ASSERT_EQ(evaluation.SetChannelCount(32), 0u);
  // The slice expected to be held. The cases share one evaluation and run in order, so a refused
  // slice must leave the one taken before: after "reversed" the slice starting at 10 is still
  // there.
  double* bound = nullptr;
  for (const auto& c : cases) {
    evaluation.SetCorrectedOutput(values.data() + c.first, values.data() + c.last);
    if (c.taken) bound = values.data() + c.first;
    EXPECT_EQ(evaluation.CorrectedView().values, bound) << c.name;
    EXPECT_EQ(evaluation.CorrectedView().count, bound ? 32u : 0u) << c.name;
    // 32 doubles of 8 bytes make 256.
    EXPECT_EQ(evaluation.CorrectedByteSize(), bound ? 256u : 0u) << c.name;
  }
  // A null at either end is ignored and does not unbind the held slice.
  evaluation.SetCorrectedOutput(nullptr, values.data() + 31);
  evaluation.SetCorrectedOutput(values.data(), nullptr);
  EXPECT_EQ(evaluation.CorrectedView().values, values.data() + 10);
}

}  // namespace

// The module reaches the evaluation only through its member interface: a
// taught run and the teaching data take the same way there.
TEST(EncoderTeachingData, TheModuleInterfaceReachesTheEvaluationsOwnTeaching) {
  BoundEvaluation bound(32);
  // Calls through the base type must end up in the same sums and references that the evaluation
  // itself uses.
  EncoderEvaluationSetup& member = bound.evaluation;
  EXPECT_EQ(member.GetTeachingDataSize(), 64u);

  member.StartTeaching();
  bound.raw[2] = 11;
  bound.evaluation.Accumulate();
  bound.raw[2] = 14;
  bound.evaluation.Accumulate();
  // Has no result to check, unlike CompleteTeaching, so success is read from the state and the
  // references.
  member.FinishTeaching();
  EXPECT_EQ(bound.evaluation.State(), EncoderEvaluation::kBound);
  EXPECT_EQ(bound.evaluation.References()[2], 12);  // 25 / 2, truncated

  std::vector<int16_t> data(32, 3);
  // The exact-size rule holds on this path too: 62 bytes are one channel short of 64.
  EXPECT_FALSE(member.SetTeachingData(data.data(), 62));
  ASSERT_TRUE(member.SetTeachingData(data.data(), 64));
  uint8_t buffer[64] = {};
  StreamWriter writer(buffer, sizeof buffer);
  member.ExportTeachingData(&writer);
  EXPECT_EQ(std::memcmp(buffer, data.data(), 64), 0);
  member.ResetTeachingData();
  for (int16_t r : bound.evaluation.References()) EXPECT_EQ(r, 0);
}
