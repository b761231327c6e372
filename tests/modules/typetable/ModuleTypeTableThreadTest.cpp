// Readers in several tasks share the built table without locks; only the
// handles' counts change, and those atomically.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/module/StaticObjectRegistry.h"
#include "framework/util/UtilTestSupport.h"
#include "modules/ModuleTypeTable.h"

namespace {

using QbIoKyr::ModuleStaticObjects;
using QbIoKyr::SharedPtr;
using QbIoKyr::Core::ModuleTypeRecord;
using QbIoKyr::Core::ModuleTypeTable;

// Four threads each look up codes 5000 times in the one shared table, while a handle taken
// beforehand stays alive. Failures are only counted inside the threads and judged after the join.
// The use count and the live block count then show that no reader left a reference behind.
TEST(ModuleTypeTableThreadTest, ConcurrentReadersShareTheTableAndItsRecords) {
  ModuleStaticObjects().Clear();
  const int64_t before = utiltest::LiveBlocks();
  ModuleTypeTable::Build();
  SharedPtr<ModuleTypeRecord> held = ModuleTypeTable::Instance()->Find(2);
  const uint32_t codes[] = {2, 12, 257, 513, 1025, 514};
  std::atomic<uint64_t> mismatches{0};
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; i < 5000; ++i) {
        // The thread's index shifts the walk, so thread 0 starts at code 2 and thread 3 at 513;
        // 514 is the one code expected to have no record.
        const uint32_t code = codes[(i + t) % (sizeof codes / sizeof codes[0])];
        SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance();
        SharedPtr<ModuleTypeRecord> record = table->Find(code);
        const bool expected = code != 514;
        if (static_cast<bool>(record) != expected) mismatches.fetch_add(1);
        if (record && record->SelectRevision(i % 40).teachingRanges[0].max != 1.0) mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0u);
  EXPECT_EQ(ModuleTypeTable::Instance()->Find(2).UseCount(), 3u);  // table, held, this copy
  ModuleStaticObjects().RunAll();
  EXPECT_EQ(held.UseCount(), 1u);
  // The handle outlives RunAll, so the block count can match the starting value only after this
  // release.
  held.Release();
  EXPECT_EQ(utiltest::LiveBlocks(), before);
}

}  // namespace
