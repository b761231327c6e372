// The QbOsSys stand-in and the allocation counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "qb/AllocationCounter.h"
#include "qb/QbOsSysControl.h"

namespace {

TEST(QbOsSysTest, MemoryCountsAndInjectedFailures) {
  QbMemStats before{}, after{};
  // The counters cover the whole process, so the test compares differences and not totals.
  QbStandInGetMemStats(&before);
  void* p = QbMemAllocate(100, nullptr, 0);
  ASSERT_NE(p, nullptr);
  // Counted as a reallocation only, not as a free plus an allocation, which is why one allocation
  // and one free remain in the sums below.
  p = QbMemReallocate(p, 200, nullptr, 0);
  ASSERT_NE(p, nullptr);
  QbMemFree(p);
  // Freeing null is allowed and leaves the count of frees alone.
  QbMemFree(nullptr);
  QbStandInGetMemStats(&after);
  EXPECT_EQ(after.allocations - before.allocations, 1u);
  EXPECT_EQ(after.reallocations - before.reallocations, 1u);
  EXPECT_EQ(after.frees - before.frees, 1u);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);

  // The argument is the number of allocations that still succeed: with 1, the first call below
  // works and the second returns null. Passing -1 ends the failures, and this has to happen before
  // other code allocates.
  QbStandInFailAllocationsAfter(1);
  void* ok = QbMemAllocate(8, nullptr, 0);
  void* failed = QbMemAllocate(8, nullptr, 0);
  QbStandInFailAllocationsAfter(-1);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(failed, nullptr);
  QbMemFree(ok);
}

// Serves as both clocks in the next test; it reads through the context on each call, so the
// variable behind it must outlive the setting.
uint64_t FixedClock(void* context) { return *static_cast<uint64_t*>(context); }

TEST(QbOsSysTest, ClockSourceReplacesRealClocks) {
  uint64_t now = 0;
  // The bound below is 153036 days, from 1601 to 2020, times 864000000000 ticks a day.
  OsQuerySystemTime(&now);
  // Real system time: after 2020-01-01 in 100-ns ticks since 1601.
  EXPECT_GT(now, 132223104000000000ull);
  uint64_t fixed = 123456789;
  QbStandInSetClock(FixedClock, FixedClock, &fixed);
  OsQuerySystemTime(&now);
  EXPECT_EQ(now, 123456789u);
  EXPECT_EQ(OsQueryTickCount100Ns(), 123456789u);
  // Null brings back the real clocks, and must do so before the local variable they read goes out
  // of scope.
  QbStandInSetClock(nullptr, nullptr, nullptr);
  EXPECT_NE(OsQueryTickCount100Ns(), 123456789u);
}

TEST(QbOsSysTest, DebugPrintIsCaptured) {
  std::string captured;
  // A lambda without captures converts to a plain function pointer, so the string travels through
  // the context. Appending keeps text that arrives in several pieces.
  QbStandInSetDebugPrintSink([](void* ctx, const char* text) { *static_cast<std::string*>(ctx) += text; },
                             &captured);
  DebugPrintStringT("Quorbel: hello\n");
  QbStandInSetDebugPrintSink(nullptr, nullptr);
  EXPECT_EQ(captured, "Quorbel: hello\n");
}

TEST(QbOsSysTest, RegistryFromFileTextAndU32) {
  std::string path = ::testing::TempDir() + "/qb_registry.txt";
  {
    // The block closes the stream, so the text is written out before the file is loaded.
    std::ofstream out(path);
    out << "# comment\n"
        << "SOFTWARE\\Vantorel\\Quorbel3\\TargetDir=/tmp/target dir\n"
        << "SOFTWARE\\Vantorel\\Quorbel3\\System\\MinAdsWatchSize=0x40\r\n";
  }
  ASSERT_TRUE(QbStandInLoadRegistry(path.c_str()));
  char text[64];
  // The size goes both ways: the buffer's capacity on the way in, the value's size on the way out.
  uint32_t size = sizeof text;
  EXPECT_EQ(OsRegQueryDirect("SOFTWARE\\Vantorel\\Quorbel3", "TargetDir", QB_REG_TEXT, text, &size), QB_OK);
  EXPECT_STREQ(text, "/tmp/target dir");
  uint32_t value = 0;
  size = 4;
  EXPECT_EQ(OsRegQueryDirect("SOFTWARE\\Vantorel\\Quorbel3\\System", "MinAdsWatchSize", QB_REG_U32, &value, &size),
            QB_OK);
  EXPECT_EQ(value, 0x40u);
  char small[4];
  size = sizeof small;
  EXPECT_EQ(OsRegQueryDirect("SOFTWARE\\Vantorel\\Quorbel3", "TargetDir", QB_REG_TEXT, small, &size), QB_DEV_SIZE);
  // The 15 characters of "/tmp/target dir" plus the terminating zero: a buffer that is too small
  // learns the size it needs.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(OsRegQueryDirect("SOFTWARE\\Vantorel\\Quorbel3", "Missing", QB_REG_TEXT, text, &size), QB_DEV_NOTFOUND);
  // A u32 value that is not one is refused, never wrapped.
  for (const char* bad : {"-1", "4294967296", "12abc", ""}) {
    // Among the values are a negative one, 2^32 as the first number too large for 32 bits, and
    // digits followed by letters. The 7 set beforehand shows that a refusal leaves the output
    // untouched.
    QbStandInSetRegistryValue("Key", "Value", bad);
    value = 7;
    size = 4;
    EXPECT_EQ(OsRegQueryDirect("Key", "Value", QB_REG_U32, &value, &size), QB_DEV_INVALIDVALUE) << bad;
    EXPECT_EQ(value, 7u);
  }
  // The registry outlasts a single test, so its values are cleared for those that follow.
  QbStandInClearRegistry();
  EXPECT_FALSE(QbStandInLoadRegistry("/nonexistent/registry.txt"));
}

TEST(QbOsSysTest, SpinLockExcludes) {
  OsSpinLock lock;
  OsInitializeSpinLockEx(&lock, false);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      OsAcquireSpinLockEx(&lock, false);
      // A plain increment reads, adds and writes back; without the lock the two threads would
      // overwrite each other's results and the sum could fall short of 2 x 20000.
      ++counter;
      OsReleaseSpinLockEx(&lock, false);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  OsDeleteSpinLockEx(&lock, false);
  EXPECT_EQ(counter, 40000);
}

TEST(QbOsSysTest, ModuleInfoFindsLoadedLibrary) {
  uint32_t size = 0;
  char path[260];
  uint64_t base = OsGetModuleInfo("libQbOsSys.so", &size, path, sizeof path);
  EXPECT_NE(base, 0u);
  EXPECT_GT(size, 0u);
  EXPECT_NE(std::strstr(path, "libQbOsSys.so"), nullptr);
  EXPECT_EQ(OsGetModuleInfo("NotLoaded.qmx", &size, path, sizeof path), 0u);
  // The size was above 0 after the first lookup, so this shows that a failed one resets it.
  EXPECT_EQ(size, 0u);
}

TEST(AllocationCounterTest, SeesMallocAndNewInMarkedRegion) {
  qbstandin::AllocationScope scope;
  EXPECT_EQ(scope.Count(), 0u);
  // The volatile pointer keeps the compiler from dropping an allocation whose memory is never
  // used.
  void* volatile p = std::malloc(32);
  EXPECT_EQ(scope.Count(), 1u);
  int* volatile q = new int(5);
  EXPECT_EQ(scope.Count(), 2u);
  delete q;
  std::free(p);
  EXPECT_EQ(scope.Count(), 2u);  // frees are not allocations
  {
    qbstandin::AllocationPause pause;
    void* volatile r = std::malloc(32);
    std::free(r);
  }
  EXPECT_EQ(scope.Count(), 2u);
  void* volatile r = std::malloc(32);
  std::free(r);
  EXPECT_EQ(scope.Count(), 3u);  // counting goes on after the pause
}

TEST(AllocationCounterTest, GlobalRegionSeesOtherThreads) {
  std::atomic<int> phase{0};
  // The thread starts before the region and waits, so what its creation allocates is not counted.
  // Phase 1 lets it allocate, and phase 2 reports that it is done.
  std::thread t([&] {
    while (phase.load() == 0) {
    }
    for (int i = 0; i < 100; ++i) {
      void* volatile p = std::malloc(16);
      std::free(p);
    }
    phase.store(2);
  });
  qbstandin::BeginGlobalRegion();
  phase.store(1);
  // Waits on the phase and not on join, so the region ends before the thread is cleaned up.
  while (phase.load() != 2) {
  }
  // The sanitizers' allocators may add a few of their own.
  EXPECT_GE(qbstandin::EndGlobalRegion(), 100u);
  t.join();
}

}  // namespace
