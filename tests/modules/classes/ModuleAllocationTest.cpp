// Every motor module class built through the class factory while the
// runtime allocator fails from the n-th allocation on, for n = 0, 1, 2, ...
// until a build succeeds: each failed build answers 0x9811070A and leaves
// no block behind, and the build that succeeds is given back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deliverables/ExpectedClasses.h"
#include "deliverables/LoadedModuleFixture.h"
#include "qb/QbOsSysControl.h"

namespace moduletest {
namespace {

using deliverabletest::ExpectedClass;
using deliverabletest::LiveBlocks;
using deliverabletest::LoadedModule;

// Far above what any module class takes: the loop ends long before.
constexpr int64_t kAllocationBound = 1000;

std::vector<ExpectedClass> ModuleClasses() {
  std::vector<ExpectedClass> classes;
  for (const ExpectedClass& c : deliverabletest::kQbIoKyrClasses)
    if (std::string(c.name).find("_TypeInfo>") != std::string::npos) classes.push_back(c);
  return classes;
}

class ModuleAllocationTest : public ::testing::TestWithParam<ExpectedClass> {
 protected:
  void SetUp() override { module.Load(); }
  void TearDown() override {
    QbStandInFailAllocationsAfter(-1);
    module.Unload();
  }
  LoadedModule module{"QbIoKyr.qmx"};
};

TEST_P(ModuleAllocationTest, EveryFailedAllocationUnwindsTheWholeObject) {
  const int64_t before = LiveBlocks();
  int64_t n = 0;
  IComponentObject* object = nullptr;
  for (; n < kAllocationBound && !object; ++n) {
    QbResult result = QB_OK;
    QbStandInFailAllocationsAfter(n);
    object = module.Create(GetParam().classId, &result);
    QbStandInFailAllocationsAfter(-1);
    if (object) {
      EXPECT_EQ(result, QB_OK) << n;
    } else {
      EXPECT_EQ(result, QB_DEV_NOMEMORY) << n;
      EXPECT_EQ(LiveBlocks(), before) << "blocks left after failing at allocation " << n;
    }
  }
  ASSERT_NE(object, nullptr);
  // A class without a single allocation of its own would not be watched.
  EXPECT_GT(n, 1);
  EXPECT_GT(LiveBlocks(), before);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(AllModuleClasses, ModuleAllocationTest, ::testing::ValuesIn(ModuleClasses()),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace moduletest
