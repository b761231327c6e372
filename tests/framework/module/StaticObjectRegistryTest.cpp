// The static destructor registry: its 128 places, the caution text of an
// overflow, the order of the destructors at unloading and of the late ones
// at the last shutdown.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"
#include "framework/module/StaticObjectRegistry.h"

namespace {

using QbIoKyr::StaticInitialiserStep;
using QbIoKyr::StaticObjectRegistry;

// Drives a registry of destructor callbacks through filling, overflow, start and unloading. The
// callbacks take no arguments, so DestroyA to DestroyD report by appending 1 to 4 to this vector,
// and its order is the order in which they ran. RunAll works through what is registered from last
// to first and empties the registry. StartRun draws the line after which registrations count as
// late, and RunLate takes only those.
std::vector<int> g_calls;
void NoOp() {}
void DestroyA() { g_calls.push_back(1); }
void DestroyB() { g_calls.push_back(2); }
void DestroyC() { g_calls.push_back(3); }
void DestroyD() { g_calls.push_back(4); }

// An initialiser step has no parameter, so it finds the registry through this pointer, which must
// be set before StartRun.
StaticObjectRegistry* g_startRegistry = nullptr;
void RegisterCDuringStart() { g_startRegistry->Register(&DestroyC); }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  StaticObjectRegistry registry;
};

TEST_F(RegistryTest, TheHundredAndTwentyNinthRegistrationFailsWithACaution) {
  for (uint32_t i = 0; i < StaticObjectRegistry::kCapacity; ++i) ASSERT_EQ(registry.Register(&NoOp), QB_OK);
  // Capturing starts once all places are filled, so the single text expected below belongs to the
  // refused registration.
  moduletest::DebugPrintCapture prints;
  EXPECT_EQ(registry.Register(&DestroyA), QbCode(0xFFFFFFFFu));
  EXPECT_EQ(registry.Count(), 128u);
  EXPECT_EQ(registry.Failures(), 1u);

  char address[32];
  // Sixteen upper-case hex digits with leading zeros, matching the caution text exactly.
  std::snprintf(address, sizeof address, "0x%016" PRIX64, reinterpret_cast<uint64_t>(&DestroyA));
  ASSERT_EQ(prints.Texts().size(), 1u);
  EXPECT_EQ(prints.Texts()[0],
            std::string("Quorbel: Caution! Too many static instances. Number of static objects exceeds #128. "
                        "Destructor at address ") +
                address + " will not be called on shutdown!\n");

  // The lost destructor is not called at unloading.
  registry.RunAll();
  EXPECT_TRUE(g_calls.empty());
  // RunAll resets the failure count as well, from 1 back to 0.
  EXPECT_EQ(registry.Failures(), 0u);
}

TEST_F(RegistryTest, NullDestructorIsRefused) {
  moduletest::DebugPrintCapture prints;
  // Null is treated like an overflow: same result code, one failure counted, one text printed, and
  // no place used.
  EXPECT_EQ(registry.Register(nullptr), QbCode(0xFFFFFFFFu));
  EXPECT_EQ(registry.Count(), 0u);
  EXPECT_EQ(registry.Failures(), 1u);
  EXPECT_EQ(prints.Texts().size(), 1u);
}

TEST_F(RegistryTest, UnloadingRunsTheDestructorsLastFirst) {
  registry.Register(&DestroyA);
  registry.Register(&DestroyB);
  registry.Register(&DestroyC);
  registry.RunAll();
  EXPECT_EQ(g_calls, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(registry.Count(), 0u);
}

TEST_F(RegistryTest, LateDestructorsRunFirstAndOnlyThey) {
  registry.Register(&DestroyA);
  registry.Register(&DestroyB);
  g_startRegistry = &registry;
  const StaticInitialiserStep start[] = {{"start", &RegisterCDuringStart}};
  registry.StartRun(start, 1);
  EXPECT_TRUE(registry.Started());
  registry.Register(&DestroyD);
  // C, registered by the start step itself, and D, registered after it, are late; A and B came
  // before.
  EXPECT_EQ(registry.LateCount(), 2u);

  registry.RunLate();
  EXPECT_EQ(g_calls, (std::vector<int>{4, 3}));
  EXPECT_EQ(registry.Count(), 2u);
  // RunLate has removed D and C, so this adds only 2 and 1 and no destructor runs twice.
  registry.RunAll();
  EXPECT_EQ(g_calls, (std::vector<int>{4, 3, 2, 1}));
}

}  // namespace
