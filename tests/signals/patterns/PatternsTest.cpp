// The coil-current patterns and the signal chain cache as the Repository
// makes them.
#include <gtest/gtest.h>

#include "signals/CoilCurrentPatterns.h"
#include "signals/SignalChainCache.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Checks two factories through the objects they return: a pattern has to carry the kind and the
// six values it was created with, and a new cache has to hold no chains.
TEST(CoilCurrentPatterns, EachKindIsMadeWithItsParameters) {
  const CoilCurrentPatternKind kinds[] = {CoilCurrentPatternKind::Standard, CoilCurrentPatternKind::Type1,
                                          CoilCurrentPatternKind::P6263, CoilCurrentPatternKind::P6264,
                                          CoilCurrentPatternKind::P6265};
  for (CoilCurrentPatternKind kind : kinds) {
    // The third value is 15.0 plus the kind's number, so parameters shared between kinds would not
    // pass unnoticed.
    const CoilCurrentPatternParameters parameters{{13.0, 1.0 / 26, 15.0 + static_cast<double>(kind), 20.0, 0.0, 5.0}};
    SharedPtr<CoilCurrentPatternInterface> pattern = CoilCurrentPattern::Create(kind, parameters);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->GetKind(), kind);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pattern->GetParameters()->values[i], parameters.values[i]);
  }
  EXPECT_NE(dynamic_cast<CoilCurrentPattern6264*>(
                CoilCurrentPattern::Create(CoilCurrentPatternKind::P6264, {}).Get()),
            nullptr);
  // For the value 9 the factory must return an empty pointer, not a default pattern.
  EXPECT_FALSE(CoilCurrentPattern::Create(static_cast<CoilCurrentPatternKind>(9), {}));
}

TEST(SignalChainCache, IsMadeEmpty) {
  SignalChainCacheInterface* cache = SignalChainCache::Create();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetChainCount(), 0u);
  // Create returns a raw pointer, so the test has to end the cache itself.
  cache->Destroy(1);
}

}  // namespace
}  // namespace coretest
