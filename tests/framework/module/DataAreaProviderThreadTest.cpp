// Tasks asking a built local provider for areas at the same time, some of
// them areas the build did not make: each area is made once, every task
// gets the same memory for it, and nothing is lost or torn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/module/DataAreaProvider.h"

namespace {

using namespace QbIoKyr;

TEST(DataAreaProviderThreadTest, AreasMadeOnDemandAreMadeOnceForAllTasks) {
  constexpr int kTasks = 4;
  constexpr uint32_t kAreas = 24;  // area 0 is built, the others made on demand
  ImageEntry entry(0, true);
  DataAreaProvider::AddArea(entry, {0, 0, 0, 16});
  ASSERT_EQ(DataAreaProvider::Build(entry, nullptr), QB_OK);
  IAdiImage* image = entry.image;

  std::atomic<int> ready{0};
  std::vector<std::vector<void*>> seen(kTasks, std::vector<void*>(kAreas, nullptr));
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kTasks) std::this_thread::yield();
      for (uint32_t i = 0; i < kAreas; ++i) {
        const uint32_t area = (i + uint32_t(t) * 5) % kAreas;  // each task in its own order
        void* p = nullptr;
        image->GetImagePtr(4, 0, area, &p);
        seen[t][area] = p;
        if (p) static_cast<uint8_t*>(p)[t] = 1;  // each task its own byte
      }
    });
  }
  for (std::thread& task : tasks) task.join();

  EXPECT_EQ(entry.localProvider->AreaCount(), kAreas);
  for (uint32_t area = 0; area < kAreas; ++area) {
    ASSERT_NE(seen[0][area], nullptr) << area;
    for (int t = 1; t < kTasks; ++t) EXPECT_EQ(seen[t][area], seen[0][area]) << area;
    EXPECT_EQ(entry.localProvider->AreaSize(area), area == 0 ? 16u : 1024u) << area;
    // Every task's write reached the one area.
    for (int t = 0; t < kTasks; ++t) EXPECT_EQ(static_cast<uint8_t*>(seen[0][area])[t], 1) << area;
  }
}

}  // namespace
