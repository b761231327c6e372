// The noise record's generator drawn from several threads at once, as every
// processing line's jitter and the mover-ID detection draw from it: every
// draw takes one step of the sequence, none is lost or taken twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/NoiseRecord.h"

namespace placementtest {
namespace {

using namespace QbIoKyr;

TEST(SharedGenerator, ConcurrentDrawsTakeEveryStepOfTheSequenceOnce) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 20000;
  NoiseRecord noise;
  noise.SetSeed(2024);
  noise.SetFixedSeed(1);
  std::vector<std::vector<uint16_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&noise, &drawn, t] {
      drawn[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(noise.Generator.Next15());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The same number of steps alone gives the same state and the same values.
  Random alone;
  alone.fixed = 1;
  alone.seed = 2024;
  alone.Reseed();
  std::vector<uint16_t> expected, all;
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(alone.Next15());
  for (const auto& values : drawn) all.insert(all.end(), values.begin(), values.end());
  EXPECT_EQ(noise.Generator.state, alone.state);
  std::sort(expected.begin(), expected.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace placementtest
