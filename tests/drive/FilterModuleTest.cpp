// The filter module: its settings write with the checks in order, the
// redesign asked through the drive's registry (and put back when refused),
// the cycle step before and after a bank attaches it, the usage gating and
// the stage reset on the drive's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drive/CQbSvFilter.h"
#include "drive/FilterBank.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// The drive's registry as the filter sees it: slot 10 counts redesigns and
// answers what the test sets.
class CountingRegistry final : public IServolinModuleRegistry {
 public:
  uint32_t AddRef() override { return ++references; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_E_NOINTERFACE; }
  uint32_t Release() override { return --references; }
  QbResult RegisterInterpolator(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterPositionControl(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterVelocityControl(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterEncoder(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterFilter(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterFeedForward(IBaseInterface*) override { return QB_OK; }
  QbResult RegisterTuningAssistant(IBaseInterface*) override { return QB_OK; }
  QbResult UpdateGroupFilters() override {
    ++redesigns;
    return answer;
  }
  uint32_t references = 1;
  int redesigns = 0;
  QbResult answer = QB_OK;
};

class FilterModuleTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    filter = MakeModule<CQbSvFilter>(0x05200005, "Filter A", false, exchange);
    ASSERT_NE(filter, nullptr);
    block.PositionWeights[0] = 1.0;  // outside every area
  }
  void TearDown() override {
    filter->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    filter->Release();
    EXPECT_EQ(registry.references, 1u);  // the filter gave its reference back
    drivetest::DriveTest::TearDown();
  }
  // Links to the counting registry and attaches a one-stage bank designed from `settings`.
  void Attach(const FilterSettingsBlock& settings) {
    filter->OnLinked(&registry);
    CoefficientStore& store = group.Store();
    ASSERT_EQ(store.InsertDriveStages(0, 1, &settings), QB_OK);
    store.DesignStage(0, 0.00025);
    FilterBank* bank = group.Rebuild();
    bankSettings = store.Settings(0);
    ASSERT_EQ(filter->AttachBuffers(bankSettings, bank->StageHandle(0, 0)), QB_OK);
  }
  QbResult Write(const FilterSettingsBlock& s) { return filter->SetObjPara(kPidFilterSettings, sizeof s, &s, 0); }
  FilterSettingsBlock Read() {
    FilterSettingsBlock s{};
    uint32_t size = sizeof s;
    void* at = &s;
    EXPECT_EQ(filter->GetObjPara(kPidFilterSettings, size, at, 0), QB_OK);
    return s;
  }
  double Step(double current) {
    block.CurrentCommand = current;
    EXPECT_EQ(exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0), QB_OK);
    block.SwitchOnEdge = block.EnableEdge = 0;
    return block.CurrentCommand;
  }

  CQbSvFilter* filter = nullptr;
  IDriveExchange* exchange = nullptr;
  CountingRegistry registry;
  GroupFilterBank group;
  FilterSettingsBlock* bankSettings = nullptr;
  DriveDataBlock block{};
};

// A first-order low-pass at 100 Hz.
constexpr FilterSettingsBlock kLowPass{1, 0, 100.0, 0.7, 0.0, 0.0};

TEST_F(FilterModuleTest, BeforeAttachmentTheCommandPassesAndWritesStayLocal) {
  EXPECT_TRUE(filter->OwnsBuffers());
  ASSERT_EQ(Write(kLowPass), QB_OK);
  const FilterSettingsBlock back = Read();
  EXPECT_EQ(std::memcmp(&kLowPass, &back, sizeof back), 0);
  block.SwitchOnEdge = 1;
  for (double x : {1.0, -2.5, 7.0}) EXPECT_EQ(Step(x), x);
  EXPECT_EQ(exchange->Execute(0, 0x05100204, &block, nullptr, 0), QB_OK);  // another id: nothing, 0
}

TEST_F(FilterModuleTest, FieldsOutOfRangeAreRefusedInOrder) {
  ASSERT_EQ(Write(kLowPass), QB_OK);
  const struct {
    FilterSettingsBlock block;
    const char* name;
    const char* high;
  } cases[] = {
      {{8, 3, -1, 3, -1, 3}, "Filter Type", "7"},  // the first failing field is named
      {{1, 3, -1, 3, -1, 3}, "Usage", "2"},
      {{1, 0, 5001, 3, -1, 3}, "LowPassFrequency", "5000"},
      {{1, 0, 10, 2.5, -1, 3}, "LowPassDamping", "2"},
      {{1, 0, 10, 1, NAN, 3}, "HighPassFrequency", "5000"},
      {{1, 0, 10, 1, 10, -0.1}, "HighPassDamping", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime.eventLogger.events.Clear();
    EXPECT_EQ(Write(c.block), QbResult(0x706));
    const std::vector<std::string> args = EventArguments(5001);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[2], c.name);
    EXPECT_EQ(args[3], "0");
    EXPECT_EQ(args[4], c.high);
    const FilterSettingsBlock back = Read();
    EXPECT_EQ(std::memcmp(&kLowPass, &back, sizeof back), 0);  // the old contents stay
  }
  EXPECT_EQ(filter->SetObjPara(kPidFilterSettings, 39, &kLowPass, 0), QB_DEV_SIZE);
}

TEST_F(FilterModuleTest, RedesignsAreAskedOnlyForNewBytesAndARefusalPutsTheBlockBack) {
  Attach(kLowPass);
  ASSERT_EQ(Write(kLowPass), QB_OK);  // the same 40 bytes
  EXPECT_EQ(registry.redesigns, 0);
  FilterSettingsBlock next = kLowPass;
  next.LowPassFrequency = 200.0;
  ASSERT_EQ(Write(next), QB_OK);
  EXPECT_EQ(registry.redesigns, 1);
  EXPECT_EQ(bankSettings->LowPassFrequency, 200.0);  // written into the bank's block
  registry.answer = QbResult(0x98110704);           // a parameter set exists
  FilterSettingsBlock refused = next;
  refused.LowPassFrequency = 300.0;
  refused.Usage = 1;
  EXPECT_EQ(Write(refused), QbResult(0x98110704));
  EXPECT_EQ(registry.redesigns, 2);
  EXPECT_EQ(Read().LowPassFrequency, 200.0);  // describes the running filter
  EXPECT_EQ(Read().Usage, 0u);
}

TEST_F(FilterModuleTest, UsageGatingAndTheSwitchOnReset) {
  Attach(kLowPass);
  // Filtering: a step input rises towards 1 from below.
  const double first = Step(1.0);
  EXPECT_GT(first, 0.0);
  EXPECT_LT(first, 1.0);
  const double second = Step(1.0);
  EXPECT_GT(second, first);
  // A switch-on edge clears the state: the first value again.
  block.SwitchOnEdge = 1;
  EXPECT_DOUBLE_EQ(Step(1.0), first);
  block.EnableEdge = 1;
  EXPECT_DOUBLE_EQ(Step(1.0), first);

  const struct {
    uint32_t usage;
    double weights[4];
    bool filtered;
  } cases[] = {
      {1, {0, 0, 1.0, 0}, false},   // usage 1 inside an area
      {1, {1.0, 0, 0, 0}, true},    // usage 1 outside
      {2, {1.0, 0, 0, 0}, false},   // usage 2 outside every area
      {2, {0, 0, 0.5, 0.5}, true},  // usage 2 inside
      {0, {0, 0, 1.0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    FilterSettingsBlock s = kLowPass;
    s.Usage = c.usage;
    ASSERT_TRUE(QbSucceeded(Write(s)));
    std::memcpy(block.PositionWeights, c.weights, sizeof c.weights);
    block.SwitchOnEdge = 1;
    const double y = Step(1.0);
    if (c.filtered)
      EXPECT_DOUBLE_EQ(y, first);
    else
      EXPECT_EQ(y, 1.0);
  }
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) Step(0.001 * i);
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
