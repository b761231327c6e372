// A whole signal chain: how it is built, how its four portions cover the
// scanned rows, what Start takes, a full candidate array, the results, the
// allocation-free run, and the cache through which modules share chains.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "qb/AllocationCounter.h"
#include "signals/CurrentTableStore.h"
#include "signals/SignalChain.h"
#include "signals/SignalChainCache.h"
#include "signals/encoder/EvaluationTestSupport.h"

namespace {

using namespace QbIoKyr;
using evaltest::CountingTable;

Core::SignalChainParameters Window(double low, double high, double a = 0.5, double b = 1.0, double c = 0.0) {
  return {a, b, c, low, high, {}};
}

// Runs an evaluation to its end and answers the result count.
int32_t RunToEnd(SignalChain& chain, const std::vector<double>& input, const ModuleKindLimits& limits = {}) {
  SignalChainRunState state = chain.Start({input.data(), int32_t(input.size())}, limits);
  int steps = 0;
  while (state.running && steps < 10) {
    chain.Step(&state);
    ++steps;
  }
  EXPECT_EQ(steps, 5);
  return state.count;
}

const PeakDetectorNode* DetectorOf(const SignalChain& chain) {
  SharedPtr<SignalNode> node = chain.Head();
  for (int i = 0; i < 3 && node; ++i) node = node->GetNext();
  return static_cast<const PeakDetectorNode*>(node.Get());
}

TEST(SignalChainBuild, TheFixedLayoutBindsWithoutErrors) {
  SharedPtr<CurrentTable> table = evaltest::StandardTable();
  ASSERT_TRUE(table);
  const ModuleKindLimits limits(0);
  SharedPtr<SignalChain> chain = SignalChain::Build(table, Window(-4.0, 254.0), limits);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->Block()->bindingErrors, 0u);
  EXPECT_EQ(chain->Table().Get(), table.Get());
  EXPECT_TRUE(chain->Selector()->IsBound());
  EXPECT_DOUBLE_EQ(chain->Selector()->HalfWidth(), limits.width - limits.tolerance);
  EXPECT_EQ(chain->Selector()->MinimumValue(), 1.0);

  // Group A, group B, their sum, the peak detector.
  const auto* groupA = static_cast<const TableDotNode*>(chain->Head().Get());
  const auto* groupB = static_cast<const TableDotNode*>(chain->Head()->GetNext().Get());
  ASSERT_TRUE(groupA && groupB);
  const std::vector<uint32_t> a(groupA->Columns().begin(), groupA->Columns().end());
  const std::vector<uint32_t> b(groupB->Columns().begin(), groupB->Columns().end());
  EXPECT_EQ(a, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
  EXPECT_EQ(b, (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 26, 27, 28, 29, 30, 31}));
  EXPECT_EQ(groupA->SelectedTable()->GetRowCount(), table->GetRowCount());
  EXPECT_EQ(groupA->SelectedTable()->Row(100)->GetEntryCount(), 20u);
  EXPECT_EQ(groupB->SelectedTable()->Row(100)->GetEntryCount(), 12u);
  const PeakDetectorNode* detector = DetectorOf(*chain);
  ASSERT_TRUE(detector);
  EXPECT_TRUE(detector->IsBound());
  EXPECT_FALSE(detector->GetNext());

  // The two products together are the product of the whole row.
  std::vector<double> input = evaltest::MoverSnapshot({125.0}, 1.0);
  RunToEnd(*chain, input);
  // The block holds the sum of the last row scanned.
  const double whole = table->RowDot(table->RowOfPosition(254.0), {input.data(), 32});
  EXPECT_NEAR(LoadItem<double>(chain->Block()->data + 40), whole, 1e-6 * (1.0 + whole));

  EXPECT_FALSE(SignalChain::Build({}, Window(0, 1), limits));
}

struct RangeCase {
  const char* name;
  uint32_t tableRows;
  double low;   // window, mm (rows every 0.5 mm from 0)
  double high;
  int64_t first;  // rows fed, -1 for none
  int64_t last;
};

TEST(SignalChainPortions, FourPortionsFeedEveryScannedRowOnce) {
  const RangeCase cases[] = {
      {"one row", 40, 5.0, 5.0, 10, 10},
      {"two rows", 40, 5.0, 5.5, 10, 11},
      {"three rows", 40, 5.0, 6.0, 10, 12},
      {"four rows", 40, 5.0, 6.5, 10, 13},
      {"remainder 1", 40, 5.0, 9.0, 10, 18},
      {"remainder 2", 40, 5.0, 9.5, 10, 19},
      {"remainder 3", 40, 5.0, 10.0, 10, 20},
      {"remainder 0", 40, 5.0, 10.5, 10, 21},
      {"517 rows", 600, 0.0, 258.0, 0, 516},
      {"518 rows", 600, 0.0, 258.5, 0, 517},
      {"a window beyond the last row", 20, 2.0, 30.0, 4, 19},
      // A window reaching past either end is cut to the table's rows, so the
      // movers inside the table are still found.
      {"a window starting before the table", 20, -1.0, 5.0, 0, 10},
      {"a window wider than the table", 20, -4.0, 254.0, 0, 19},
      {"a window before the table", 20, -9.0, -1.0, -1, -1},
      {"a window past the table", 20, 9.6, 20.0, -1, -1},
      {"a reversed window", 20, 5.0, 2.0, -1, -1},
  };
  for (const RangeCase& c : cases) {
    std::shared_ptr<std::vector<uint32_t>> counts;
    SharedPtr<CurrentTable> table = CountingTable(c.tableRows, 32, 0.5, 0.0, [](uint32_t) { return 1.0; }, &counts);
    SharedPtr<SignalChain> chain = SignalChain::Build(table, Window(c.low, c.high), ModuleKindLimits(0));
    ASSERT_TRUE(chain) << c.name;
    // The portions are consecutive and the last one ends at the range's end.
    uint64_t next = 0;
    bool seen = false;
    for (uint64_t k = 0; k < 4; ++k) {
      const RowPortion& p = chain->Portion(k);
      if (p.first > p.last) continue;
      if (seen) {
        EXPECT_EQ(p.first, next) << c.name << " portion " << k;
      }
      seen = true;
      next = p.last + 1;
    }
    RunToEnd(*chain, std::vector<double>(32, 1.0));
    for (uint32_t r = 0; r < c.tableRows; ++r) {
      const bool scanned = c.first >= 0 && int64_t(r) >= c.first && int64_t(r) <= c.last;
      // Each row is fed to both products once.
      EXPECT_EQ((*counts)[r], scanned ? 2u : 0u) << c.name << " row " << r;
    }
    const int64_t fed = c.first >= 0 ? c.last - c.first + 1 : 0;
    EXPECT_EQ(DetectorOf(*chain)->SampleCounter(), fed) << c.name;
  }
}

TEST(SignalChainPortions, FewerThanFourRowsAllGoToTheLastPortion) {
  std::shared_ptr<std::vector<uint32_t>> counts;
  SharedPtr<CurrentTable> table = CountingTable(40, 32, 0.5, 0.0, [](uint32_t) { return 1.0; }, &counts);
  SharedPtr<SignalChain> chain = SignalChain::Build(table, Window(5.0, 6.0), ModuleKindLimits(0));
  for (uint64_t k = 0; k < 3; ++k) EXPECT_GT(chain->Portion(k).first, chain->Portion(k).last) << k;
  EXPECT_EQ(chain->Portion(3).first, 10u);
  EXPECT_EQ(chain->Portion(3).last, 12u);
  // 518 rows: three portions of 129 and the last of 131.
  SharedPtr<CurrentTable> wide = CountingTable(600, 32, 0.5, 0.0, [](uint32_t) { return 1.0; }, &counts);
  SharedPtr<SignalChain> split = SignalChain::Build(wide, Window(0.0, 258.5), ModuleKindLimits(0));
  const RowPortion expected[] = {{0, 128}, {129, 257}, {258, 386}, {387, 517}};
  for (uint64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(split->Portion(k).first, expected[k].first) << k;
    EXPECT_EQ(split->Portion(k).last, expected[k].last) << k;
  }
}

// Two movers on the writer's standard table, for the runs below.
struct StandardChain {
  StandardChain() : table(evaltest::StandardTable()) {
    chain = SignalChain::Build(table, {1000000.0, 2000000.0, 9000000.0, -4.0, 254.0, {}}, ModuleKindLimits(0));
  }
  SharedPtr<CurrentTable> table;
  SharedPtr<SignalChain> chain;
};

TEST(SignalChainStart, RefusesInputsThatDoNotFitAndEndsWithNoResult) {
  StandardChain s;
  const std::vector<double> movers = evaltest::MoverSnapshot({80.0, 170.0}, 4.0);
  ASSERT_EQ(RunToEnd(*s.chain, movers), 2);
  const uint8_t* inputs = s.chain->Block()->data + 100;
  std::vector<uint8_t> before(inputs, inputs + 2048);

  std::vector<double> big(200, 5000.0);
  const struct {
    const char* name;
    const double* values;
    int32_t count;
  } refused[] = {{"negative", big.data(), -1},         {"33 values", big.data(), 33},
                 {"112 values", big.data(), 112},      {"200 values", big.data(), 200},
                 {"the smallest count", big.data(), INT32_MIN}, {"no values", nullptr, 5}};
  for (const auto& r : refused) {
    SignalChainRunState state = s.chain->Start({r.values, r.count}, ModuleKindLimits(0));
    EXPECT_EQ(state.running, 1u) << r.name;
    EXPECT_EQ(state.count, -1) << r.name;
    EXPECT_EQ(std::memcmp(inputs, before.data(), before.size()), 0) << r.name;
    s.chain->Step(&state);
    EXPECT_EQ(state.running, 0u) << r.name;
    EXPECT_EQ(state.count, 0) << r.name;
    EXPECT_EQ(s.chain->Result(0).position, 0.0) << r.name;
    // The candidates beyond the block were never written either.
    EXPECT_EQ(LoadItem<uint32_t>(s.chain->Block()->data + 50), 0u) << r.name;
  }
  EXPECT_EQ(s.chain->Block()->bindingErrors, 0u);

  // A snapshot of fewer values leaves none of the earlier one behind.
  ASSERT_EQ(RunToEnd(*s.chain, movers), 2);
  const std::vector<double> first(movers.begin(), movers.begin() + 10);
  RunToEnd(*s.chain, first);
  for (uint32_t i = 10; i < 32; ++i) EXPECT_EQ(LoadItem<double>(inputs + 8 * i), 0.0) << i;
  EXPECT_EQ(RunToEnd(*s.chain, {}), 0);
}

TEST(SignalChainRun, ResultsOutsideTheCountAreZeroPairs) {
  StandardChain s;
  ASSERT_EQ(RunToEnd(*s.chain, evaltest::MoverSnapshot({100.0}, 4.0)), 1);
  EXPECT_NEAR(s.chain->Result(0).position, 100.0, 1.0);
  for (const int32_t i : {-1, 1, 49, 50, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(s.chain->Result(i).position, 0.0) << i;
    EXPECT_EQ(s.chain->Result(i).value, 0.0) << i;
  }
}

TEST(SignalChainRun, StartAndItsFiveStepsAllocateNothing) {
  StandardChain s;
  const std::vector<double> movers = evaltest::MoverSnapshot({40.0, 125.0, 210.0}, 4.0);
  qbstandin::AllocationScope scope;
  int32_t found = 0;
  for (int run = 0; run < 20; ++run) found += RunToEnd(*s.chain, movers);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(found, 60);
}

TEST(SignalChainRun, AWindowWiderThanATableStartingAt0mmFindsTheMoversInside) {
  // The writer's standard table moved to start at 0 mm: the modules' window
  // -4 .. 254 mm starts before its first row. Uncut, no row was scanned and
  // no mover found.
  TableWriter::SyntheticLayout layout = evaltest::StandardLayout();
  layout.offset = 0.0;
  SharedPtr<CurrentTable> table = tabletest::ParseDescribed(TableWriter::SyntheticTable(layout));
  ASSERT_TRUE(table);
  ASSERT_DOUBLE_EQ(table->GetOffset(), 0.0);
  SharedPtr<SignalChain> chain =
      SignalChain::Build(table, {1000000.0, 2000000.0, 9000000.0, -4.0, 254.0, {}}, ModuleKindLimits(0));
  ASSERT_TRUE(chain);
  std::vector<double> input(size_t(layout.columns), 0.0);
  for (double position : {60.0, 180.0})
    for (int32_t c = 0; c < layout.columns; ++c) input[size_t(c)] += 4.0 * TableWriter::SyntheticValue(layout, c, position);
  ASSERT_EQ(RunToEnd(*chain, input), 2);
  EXPECT_NEAR(chain->Result(0).position, 60.0, 1.0);
  EXPECT_NEAR(chain->Result(1).position, 180.0, 1.0);
}

TEST(SignalChainRun, AFullCandidateArrayGivesNoResultAfterASelectionThatFoundMovers) {
  // Scores that rise four rows and fall four, over and over: one candidate
  // every 8 rows. The first 200 rows are a hundred times stronger, so that
  // an input of 1 passes threshold A there only (25 candidates), and an
  // input of 100 everywhere (125 candidates, more than the array holds).
  std::shared_ptr<std::vector<uint32_t>> counts;
  const double wave[] = {1, 2, 3, 4, 5, 4, 3, 2};
  SharedPtr<CurrentTable> table = CountingTable(
      1000, 32, 1.0, 0.0, [&](uint32_t r) { return wave[r % 8] * (r < 200 ? 100.0 : 1.0); }, &counts);
  SharedPtr<SignalChain> chain =
      SignalChain::Build(table, {150.0, 10.0, 500.0, 0.0, 999.0, {}}, ModuleKindLimits(0));
  std::vector<double> weak(32, 0.0);
  weak[0] = 1.0;
  const int32_t found = RunToEnd(*chain, weak);
  EXPECT_GT(found, 0);
  EXPECT_EQ(LoadItem<uint32_t>(chain->Block()->data + 50), 25u);

  std::vector<double> strong(32, 0.0);
  strong[0] = 100.0;
  EXPECT_EQ(RunToEnd(*chain, strong), 0);
  EXPECT_EQ(LoadItem<uint32_t>(chain->Block()->data + 50), 100u);
  EXPECT_EQ(chain->ResultCount(), 0u);
  EXPECT_EQ(chain->Result(0).position, 0.0);
}

// The store over the writer's synthetic tables, as the modules' identity
// steps ask it.
class SignalChainCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.WriteAllSynthetic();
    ASSERT_EQ(CurrentTableStore::Create(&runtime.server), QB_OK);
    cache = SignalChainCache::Create();
    ASSERT_TRUE(cache);
  }
  void TearDown() override {
    if (cache) cache->Destroy(1);
    CurrentTableStore::Destroy();
  }
  SharedPtr<CurrentTable> TableOf(uint32_t type, uint32_t revision) {
    return CurrentTableStore::Instance()->Get(type, revision);
  }

  qbstandin::Runtime runtime;
  tabletest::TableFolder folder{runtime};
  SignalChainCacheInterface* cache = nullptr;
};

TEST_F(SignalChainCacheTest, TypesSharingATableShareItsChain) {
  const ModuleKindLimits limits(0);
  SharedPtr<CurrentTable> type2 = TableOf(2, 0x110000);
  SharedPtr<CurrentTable> type3 = TableOf(3, 0x110000);
  ASSERT_TRUE(type2);
  ASSERT_EQ(type2.Get(), type3.Get());
  SharedPtr<SignalChain> first = SignalChain::GetOrCreate(cache, type2, Window(-4.0, 254.0, 1e6), limits);
  SharedPtr<SignalChain> second = SignalChain::GetOrCreate(cache, type3, Window(0.0, 100.0, 5e6), limits);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  // Built from the parameters of the first module that asked.
  EXPECT_EQ(first->Selector()->Parameters().thresholdA, 1e6);
  EXPECT_EQ(first->Selector()->Parameters().windowHigh, 254.0);
  EXPECT_EQ(cache->GetChainCount(), 1u);

  SharedPtr<SignalChain> other = SignalChain::GetOrCreate(cache, TableOf(4, 0x110000), Window(-4.0, 254.0), limits);
  ASSERT_TRUE(other);
  EXPECT_NE(other.Get(), first.Get());
  EXPECT_EQ(cache->GetChainCount(), 2u);

  // No table (type 8 below the new revisions has no file): no chain, and
  // nothing cached; nor without a cache.
  EXPECT_FALSE(TableOf(8, 0));
  EXPECT_FALSE(SignalChain::GetOrCreate(cache, TableOf(8, 0), Window(-4.0, 254.0), limits));
  EXPECT_EQ(cache->GetChainCount(), 2u);
  EXPECT_FALSE(SignalChain::GetOrCreate(nullptr, type2, Window(-4.0, 254.0), limits));
}

TEST_F(SignalChainCacheTest, KeepsItsChainsAndTheirTablesUntilItIsDestroyed) {
  SharedPtr<CurrentTable> table = TableOf(5, 0);
  ASSERT_TRUE(table);
  const uint32_t heldByStore = table.UseCount();
  SharedPtr<SignalChain> chain = SignalChain::GetOrCreate(cache, table, Window(-4.0, 254.0), ModuleKindLimits(0));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain.UseCount(), 2u);  // the cache and this test
  EXPECT_GT(table.UseCount(), heldByStore);
  chain.Release();
  EXPECT_TRUE(SignalChain::GetOrCreate(cache, table, Window(0, 1), ModuleKindLimits(0)));
  EXPECT_EQ(cache->GetChainCount(), 1u);
  cache->Destroy(1);
  cache = nullptr;
  EXPECT_EQ(table.UseCount(), heldByStore);
}

TEST_F(SignalChainCacheTest, AnInsertionKeepsTheChainThatCameFirst) {
  SharedPtr<CurrentTable> table = TableOf(6, 0);
  SignalChainCache* chains = SignalChainCache::Of(cache);
  SharedPtr<SignalChain> early = SignalChain::Build(table, Window(-4.0, 254.0), ModuleKindLimits(0));
  SharedPtr<SignalChain> late = SignalChain::Build(table, Window(-4.0, 254.0), ModuleKindLimits(0));
  EXPECT_EQ(chains->Insert(table.Get(), early).Get(), early.Get());
  EXPECT_EQ(chains->Insert(table.Get(), late).Get(), early.Get());
  EXPECT_EQ(late.UseCount(), 1u);
  EXPECT_EQ(chains->Find(table.Get()).Get(), early.Get());
  EXPECT_FALSE(chains->Insert(TableOf(7, 0).Get(), {}));
  EXPECT_FALSE(chains->Find(TableOf(7, 0).Get()));
  EXPECT_EQ(cache->GetChainCount(), 1u);
}

}  // namespace
