// The teaching data file in the cycle: the master line applies the records
// and takes both digests between the two barriers, while the other tasks
// read the modules' teaching data in their own steps before barrier 1, as
// the sensor steps do. Lock-step runs the tasks at once, serialised mode
// interleaves them by seed; nothing on the way allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "TeachingFileSupport.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/MemoryReader.h"
#include "framework/util/Md5.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"

namespace teachingtest {
namespace {

using namespace qbstandin;

constexpr uint32_t kTasks = 3;
constexpr uint32_t kModules = 6;
constexpr uint64_t kCycles = 20;

TEST(TeachingFileInTheCycle, TheMasterLineAppliesAndDigestsBetweenTheBarriers) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    for (uint64_t seed : {1u, 7u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << ", seed " << seed);
      TeachingSystem system;
      FileBytes bytes;
      bytes.Header(kModules);
      std::vector<uint8_t> allData;
      for (uint32_t i = 0; i < kModules; ++i) {
        TeachingModule& m = system.Add(0x03020001 + i, 2, "Axis", 64);
        RecordFields r = FieldsOf(m);
        r.data = Pattern(64, uint8_t(i + 1));
        allData.insert(allData.end(), r.data.begin(), r.data.end());
        AppendRecord(bytes, r);
      }
      FileSystemAccess access{nullptr};
      TeachingDataFile file;
      ASSERT_EQ(file.Init(&system.registry, &access, &system.logger), QB_OK);
      MemoryReader reader(bytes.Bytes().data(), uint32_t(bytes.Size()));
      file.MutableContent().Read(reader, "QbIoKyr.TeachingData.0", &system.logger);
      ASSERT_TRUE(file.IsLoadedComplete());
      uint8_t digest[Md5::kDigestSize];
      Md5().Digest(allData.data(), allData.size(), digest);
      system.config.TeachingDigestCheck = 1;
      std::memcpy(system.config.TeachingDigest, digest, sizeof digest);

      Runtime runtime;
      HarnessConfig config;
      config.mode = mode;
      config.taskCount = kTasks;
      config.seed = seed;
      Harness harness(runtime, config);
      qbtest::TwoBarrierRun run(runtime, harness);
      uint64_t readSums[kTasks] = {};  // each task writes its own
      bool started = false;  // the harness's own first cycles are not counted
      bool applied = false;
      bool allVerified = true;
      QbResult applyResult = QB_E_FAIL;
      run.driver.onInput = [&](const qbtest::CallInfo& call) {
        const uint32_t task = qbtest::TaskIdOf(call.task) - config.firstTaskId;
        for (uint32_t i = task; i < kModules; i += kTasks) {
          for (uint8_t byte : system.At(i).data) readSums[task] += byte;
        }
        run.results[0].fetch_or(uint32_t(run.service->Wait(run.barrier1, 0)));
        if (task != 0 || !started) return;
        if (!applied) {
          applyResult = file.Apply();
          applied = true;
        }
        allVerified = file.VerifyDigest() && allVerified;
        file.ComputeDigest();
      };
      run.Register();
      ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
      started = true;

      BeginGlobalRegion();
      const bool ran = harness.RunCycles(kCycles);
      const uint64_t allocations = EndGlobalRegion();
      ASSERT_TRUE(ran) << harness.FailureText();
      EXPECT_EQ(allocations, 0u);
      EXPECT_EQ(run.results[0].load(), 0u);
      EXPECT_EQ(run.results[1].load(), 0u);
      EXPECT_EQ(applyResult, QB_OK);
      EXPECT_TRUE(allVerified);
      EXPECT_EQ(std::memcmp(file.ComputedDigest(), digest, sizeof digest), 0);
      EXPECT_EQ(file.WarningCount() + file.ErrorCount(), 0u);
      for (uint32_t i = 0; i < kModules; ++i) {
        EXPECT_EQ(system.At(i).accepted, 1u);
        EXPECT_EQ(system.At(i).data, Pattern(64, uint8_t(i + 1)));
      }
      // The cycles up to the first applying one read zeros, every later one
      // the applied data.
      for (uint32_t task = 0; task < kTasks; ++task) {
        uint64_t perCycle = 0;
        for (uint32_t i = task; i < kModules; i += kTasks)
          for (uint8_t byte : Pattern(64, uint8_t(i + 1))) perCycle += byte;
        EXPECT_EQ(readSums[task], perCycle * (kCycles - 1)) << "task " << task;
      }
    }
  }
}

}  // namespace
}  // namespace teachingtest
