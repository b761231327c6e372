/*
 * Checks the static access to memory and clock, which forwards to one bound source, and a small
 * helper that clears bytes. A recording source notes sizes and pointers instead of allocating. The
 * binding is shared by the tests, so the first one has to unbind its source before the second can
 * check the behaviour without any.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/sync/ModuleMemory.h"
#include "qb/QbOsSysControl.h"

using namespace QbIoKyr;

namespace {

class RecordingSource final : public ModuleMemorySource {
 public:
  explicit RecordingSource(uint64_t time) : time_(time) {}
  // Hands out the same block whatever the size, so requests should stay within its 64 bytes.
  void* AllocateMemory(size_t size) override {
    sizes.push_back(size);
    return storage_;
  }
  void FreeMemory(void* pointer) override { freed.push_back(pointer); }
  uint64_t GetSystemTime() override { return time_; }

  std::vector<size_t> sizes;
  std::vector<void*> freed;
  void* Storage() { return storage_; }

 private:
  uint64_t time_;
  alignas(16) unsigned char storage_[64] = {};
};

uint64_t FixedClock(void*) { return 0x1122334455667788ull; }

TEST(ModuleMemory, ForwardsToTheFirstBoundSourceUntilItUnbinds) {
  RecordingSource first(100), second(200);
  ASSERT_TRUE(ModuleMemory::Bind(&first));
  EXPECT_FALSE(ModuleMemory::Bind(&second));
  EXPECT_EQ(ModuleMemory::Allocate(24), first.Storage());
  ModuleMemory::Free(first.Storage());
  // Null is not passed on: the source must have noted one freed pointer only.
  ModuleMemory::Free(nullptr);
  EXPECT_EQ(ModuleMemory::SystemTime(), 100u);
  EXPECT_EQ(first.sizes, std::vector<size_t>{24});
  EXPECT_EQ(first.freed, std::vector<void*>{first.Storage()});

  ModuleMemory::Unbind(&second);  // not the bound one: nothing changes
  EXPECT_EQ(ModuleMemory::SystemTime(), 100u);
  ModuleMemory::Unbind(&first);
  EXPECT_EQ(ModuleMemory::Source(), nullptr);
  EXPECT_TRUE(second.sizes.empty());
}

TEST(ModuleMemory, WithoutSourceNothingIsAllocatedAndTheClockIsTheSystemLibrarys) {
  ASSERT_EQ(ModuleMemory::Source(), nullptr);
  EXPECT_EQ(ModuleMemory::Allocate(16), nullptr);
  ModuleMemory::Free(reinterpret_cast<void*>(0x1000));  // must not be touched
  QbStandInSetClock(FixedClock, nullptr, nullptr);
  EXPECT_EQ(ModuleMemory::SystemTime(), 0x1122334455667788ull);
  // Removes the fixed clock, which would otherwise stay in place for later tests.
  QbStandInSetClock(nullptr, nullptr, nullptr);
}

TEST(MemsetWrapper, ClearsExactlyTheBytesAsked) {
  unsigned char bytes[8];
  std::memset(bytes, 0xAB, sizeof bytes);
  // Clears indexes 1 to 5; the 0xAB at 0, 6 and 7 would reveal a write outside the range.
  MemsetWrapper(bytes + 1, 5);
  const unsigned char expected[8] = {0xAB, 0, 0, 0, 0, 0, 0xAB, 0xAB};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  MemsetWrapper(nullptr, 5);
}

}  // namespace
