// Identity completions of modules in several lines' tasks, in the same
// start-up cycle, ask one cache for the chains of their tables: each table
// gets exactly one chain, and every task is handed that one.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "signals/SignalChain.h"
#include "signals/SignalChainCache.h"
#include "signals/encoder/EvaluationTestSupport.h"

namespace {

using namespace QbIoKyr;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kTasks = 4;
constexpr uint32_t kCycles = 12;

struct ModeCase {
  HarnessMode mode;
  uint64_t seed;
};

class ChainCacheInTasks : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChainCacheInTasks, OneChainPerTableWhateverTheInterleaving) {
  // Two tables, each shared by two of the tasks' modules.
  const SharedPtr<CurrentTable> tables[2] = {
      evaltest::StandardTable(),
      tabletest::ParseDescribed(TableWriter::SyntheticTable(*TableWriter::SyntheticLayoutOf("QbIoKyr.395324E19C62")))};
  ASSERT_TRUE(tables[0] && tables[1]);
  const Core::SignalChainParameters parameters{1000000.0, 2000000.0, 9000000.0, -4.0, 254.0, {}};
  const ModuleKindLimits limits(0);

  // A fresh cache for every cycle, so that each cycle races anew.
  std::array<SignalChainCacheInterface*, kCycles> caches{};
  for (auto& cache : caches) cache = SignalChainCache::Create();
  std::array<std::array<SharedPtr<SignalChain>, kTasks>, kCycles> handed;
  std::array<uint32_t, kTasks> cycleOf{};

  qbstandin::Runtime runtime;
  HarnessConfig config;
  config.mode = GetParam().mode;
  config.taskCount = kTasks;
  config.seed = GetParam().seed;
  config.timeout = std::chrono::milliseconds(60000);
  Harness harness(runtime, config);
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const uint32_t task = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    const uint32_t cycle = cycleOf[task]++;
    if (cycle >= kCycles) return;
    handed[cycle][task] = SignalChain::GetOrCreate(caches[cycle], tables[task % 2], parameters, limits);
  };
  std::vector<uint64_t> cookies(kTasks);
  for (uint32_t i = 0; i < kTasks; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);
  const bool ran = harness.RunCycles(kCycles);
  for (uint32_t i = 0; i < kTasks; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  ASSERT_TRUE(ran) << harness.FailureText();

  for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
    SignalChainCache* cache = SignalChainCache::Of(caches[cycle]);
    EXPECT_EQ(cache->GetChainCount(), 2u) << cycle;
    for (uint32_t task = 0; task < kTasks; ++task) {
      const SharedPtr<SignalChain>& chain = handed[cycle][task];
      ASSERT_TRUE(chain) << cycle << " " << task;
      EXPECT_EQ(chain.Get(), cache->Find(tables[task % 2].Get()).Get()) << cycle << " " << task;
      EXPECT_EQ(chain->Table().Get(), tables[task % 2].Get());
    }
    // The cache and the two tasks of each table hold it; a chain that lost
    // the race is gone.
    EXPECT_EQ(handed[cycle][0].UseCount(), 3u) << cycle;
    EXPECT_EQ(handed[cycle][1].UseCount(), 3u) << cycle;
  }
  for (auto& row : handed)
    for (auto& chain : row) chain.Release();
  for (auto* cache : caches) cache->Destroy(1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChainCacheInTasks,
                         ::testing::Values(ModeCase{HarnessMode::LockStep, 1}, ModeCase{HarnessMode::Serialised, 1},
                                           ModeCase{HarnessMode::Serialised, 7},
                                           ModeCase{HarnessMode::Serialised, 28}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.mode == HarnessMode::LockStep ? "LockStep" : "Serialised") +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
