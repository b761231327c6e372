// The simulated module pass over the module position tables: the hardware
// pass's work, then the coil model per row in the sorted request order.
#include <gtest/gtest.h>

#include "core/SimulatedModuleIo.h"
#include "qb/AllocationCounter.h"
#include "simulation/CoilLoadModel.h"
#include "track/positiontables/TablesFixture.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using drivetest::ModuleSetup;
using drivetest::TablesFixture;

// A coil model that records the order of the requests it is handed and
// otherwise runs the real one.
class RecordingModel final : public SimulatedCoilModel {
 public:
  // The wrapped model does the calculation, so the powers and currents in the store are real ones
  // and only the bookkeeping is added.
  explicit RecordingModel(const CoilCurrentPattern* pattern) : real_(pattern) {}
  void Update(ModuleSimRecord& record, DriveRecord& drive) override {
    ++updates;
    real_.Update(record, drive);
  }
  void AddMoverPower(ModuleSimRecord& record, DriveRecord& drive, const CoilModelRequest& request) override {
    // Only the first 16 positions are kept while seen goes on counting. The ten-thousand-pass test
    // runs far beyond 16, and the fixed array keeps the recorder itself from allocating there.
    if (seen < 16) positions[seen] = request.position;
    ++seen;
    real_.AddMoverPower(record, drive, request);
  }
  double SumLoad(const ModuleSimRecord& record, const DriveRecord& drive) override {
    return real_.SumLoad(record, drive);
  }
  uint32_t updates = 0;
  uint32_t seen = 0;
  float positions[16] = {};

 private:
  Core::Simulation::StoreCoilModel real_;
};

class SimulatedPassTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kModules = 6;

  void SetUp() override {
    ASSERT_EQ(fixture.Initialize(), QB_OK);
    pattern = drivetest::SharedPattern(0);
    fixture.tables->SetCoilCurrentPattern(pattern);
    fixture.LinkAll();
    // The store takes the drive areas' place, as the simulation's set-up does.
    uint16_t coils[kModules];
    DriveRecord* drives[kModules];
    for (uint32_t i = 0; i < kModules; ++i) {
      coils[i] = uint16_t(fixture.modules[i].coilCount);
      drives[i] = fixture.tables->DriveAt(i)->GetDriveRecord();
    }
    // The model takes a raw pointer to the pattern, so the fixture's pattern member holds the
    // reference for as long as the model is in use.
    model = std::make_unique<RecordingModel>(static_cast<const CoilCurrentPattern*>(pattern.Get()));
    // Five modules of 15 coils and one of 45 give 120 coils; module m starts at coil 15 * m, so
    // the long module 5 starts at 75.
    ASSERT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(store, &fixture.registry, kModules, coils, drives, 250,
                                                              4000.0f, model.get()));
    // This pointer is what makes the pass run the coil model; a test below sets it to null to get
    // the hardware part alone.
    fixture.registry.simulatedIo = &store;
    for (uint32_t i = 0; i < kModules; ++i) {
      store.statusWords[i] = 0x0027;  // operation enabled
      // The same status word is presented once more than kStatusSettledCount, so the drives have
      // taken it as settled before a test runs its first pass.
      for (uint32_t k = 0; k <= kStatusSettledCount; ++k) fixture.tables->DriveAt(i)->UpdateStatus(nullptr);
    }
    fixture.tables->TaskRecord(0)->moverStates.counts[5] = 1;
  }
  // Ranges include both ends: (0, 1) covers modules 0 and 1. The list lives until the call
  // returns, and the pass gets only its address.
  void Pass(uint16_t line, std::initializer_list<ProcessingRange> list) {
    const SdkVector<ProcessingRange> ranges = TablesFixture::Ranges(list);
    fixture.tables->WriteSimulatedOutputs(line, &ranges);
  }
  // The record holds unsigned words, but currents can be negative, so they are read as signed
  // here.
  const int16_t* Set(uint32_t i) { return reinterpret_cast<const int16_t*>(fixture.tables->DriveAt(i)->GetDriveRecord()->setValues); }
  const int16_t* Actual(uint32_t i) { return fixture.tables->DriveAt(i)->GetDriveRecord()->actualCurrents; }

  TablesFixture fixture{std::vector<ModuleSetup>{{}, {}, {.line = 1}, {.line = 1}, {}, {.coils = 45}}};
  SharedPtr<CoilCurrentPatternInterface> pattern;
  SimulatedModuleIo store;
  std::unique_ptr<RecordingModel> model;
};

TEST_F(SimulatedPassTest, RequestsInPositionOrderForSetValuesAndPower) {
  // Pushed out of order on purpose: the model must see 15.5, 60, 120, not the order of arrival.
  ASSERT_TRUE(fixture.Push(0, 120.0f, 2.0f));
  ASSERT_TRUE(fixture.Push(0, 15.5f, 2.0f));
  ASSERT_TRUE(fixture.Push(0, 60.0f, 2.0f));
  Pass(0, {MakeProcessingRange(0, 1)});
  ASSERT_EQ(model->seen, 3u);
  EXPECT_EQ(model->positions[0], 15.5f);
  EXPECT_EQ(model->positions[1], 60.0f);
  EXPECT_EQ(model->positions[2], 120.0f);
  // Two updates for a single module with requests: the range also covers module 1, which has none.
  EXPECT_EQ(model->updates, 2u);
  // Set values of this pass, actual currents from them in the same pass.
  uint32_t written = 0;
  double sum = 0.0;
  for (uint32_t c = 0; c < 15; ++c) {
    if (Set(0)[c] != 0) ++written;
    // The conversion to int16_t drops the fraction towards zero: a set value of 15 gives 13.5 and
    // so 13.
    EXPECT_EQ(Actual(0)[c], int16_t(double(Set(0)[c]) * 0.9)) << c;
    sum += store.records[0].coilPower[c];
  }
  EXPECT_GT(written, 0u);
  EXPECT_DOUBLE_EQ(store.modulePower[0], sum);
  EXPECT_NE(sum, 0.0);
  // The queue is not emptied by the pass.
  EXPECT_EQ(fixture.tables->QueueAt(0)->Held(), 3u);
  // The control word went to the store: the one the hardware pass writes.
  const uint16_t simulated = store.controlWords[0];
  // Overwritten with a different pattern first, so that equality afterwards proves the hardware
  // pass wrote the word and did not just leave the old one standing.
  store.controlWords[0] = 0x5A5A;
  const SdkVector<ProcessingRange> ranges = TablesFixture::Ranges({MakeProcessingRange(0, 0)});
  fixture.tables->WriteDriveOutputs(0, &ranges);
  EXPECT_EQ(store.controlWords[0], simulated);
}

TEST_F(SimulatedPassTest, AModuleWithoutRequestsStillGetsItsUpdate) {
  store.setCounts[15 + 4] = 1000;  // module 1, coil 4 (written by an earlier pass)
  store.actualCounts[15 + 4] = 123;
  Pass(0, {MakeProcessingRange(1, 1)});
  // 1000 * 0.9 = 900, although no request reached the module in this pass.
  EXPECT_EQ(Actual(1)[4], 900);
  // The old actual value is saved before the new one replaces it; in the reverse order 900 would
  // stand here.
  EXPECT_EQ(store.records[1].previousActualCounts[4], 123);
  EXPECT_EQ(store.modulePower[1], 0.0);
  EXPECT_EQ(model->seen, 0u);
}

TEST_F(SimulatedPassTest, AnInvertedRangeProcessesNothing) {
  ASSERT_TRUE(fixture.Push(5, 30.0f, 2.0f));
  // Coil 60 is the first of module 4, which lies between the two swapped ends; a pass that sorted
  // them would change it.
  store.setCounts[60] = 1000;
  Pass(0, {MakeProcessingRange(5, 3)});
  EXPECT_EQ(model->updates, 0u);
  EXPECT_EQ(store.actualCounts[60], 0);
}

TEST_F(SimulatedPassTest, EachLineClearsAndWritesOnlyItsOwnRows) {
  ASSERT_TRUE(fixture.Push(2, 40.0f, 3.0f));
  ASSERT_TRUE(fixture.Push(0, 40.0f, 3.0f));
  Pass(1, {MakeProcessingRange(2, 3)});
  const double line1Power = store.modulePower[2];
  const double coil = store.records[2].coilPower[2];
  EXPECT_NE(line1Power, 0.0);
  Pass(0, {MakeProcessingRange(0, 1), MakeProcessingRange(4, 5)});
  EXPECT_EQ(store.modulePower[2], line1Power);
  EXPECT_EQ(store.records[2].coilPower[2], coil);
  EXPECT_NE(store.modulePower[0], 0.0);
}

TEST_F(SimulatedPassTest, WithoutAStoreOnlyTheHardwareWorkRuns) {
  fixture.registry.simulatedIo = nullptr;
  ASSERT_TRUE(fixture.Push(0, 40.0f, 3.0f));
  Pass(0, {MakeProcessingRange(0, 0)});
  EXPECT_EQ(model->updates, 0u);
  // The OR is non-zero as soon as one of the three coils got a set value, which shows that the
  // requests are still worked off without the coil model.
  EXPECT_NE(Set(0)[3] | Set(0)[4] | Set(0)[5], 0);
}

TEST_F(SimulatedPassTest, TenThousandPassesAllocateNothing) {
  ASSERT_TRUE(fixture.Push(0, 40.0f, 3.0f));
  ASSERT_TRUE(fixture.Push(5, 140.0f, -3.0f));
  // Built before the scope opens, because filling the list may allocate.
  const SdkVector<ProcessingRange> ranges = TablesFixture::Ranges({MakeProcessingRange(0, 5)});
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 10000; ++i) fixture.tables->WriteSimulatedOutputs(0, &ranges);
  EXPECT_EQ(scope.Count(), 0u);
  // Coil 120 - 45 + 8 = 83 is coil 8 of module 5; a positive sum shows that the passes did real
  // work and were not free of allocations for being idle.
  EXPECT_GT(store.load[store.CoilCount() - 45 + 8] + store.load[2], 0.0);
}

}  // namespace
}  // namespace simtest
