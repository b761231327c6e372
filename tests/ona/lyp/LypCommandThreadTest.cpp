// Commands written by the configuration context while another thread reads
// the command queues and buffers as the parameter reads do: no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ona/lyp/LypSystemsFixture.h"

namespace lyptest {
namespace {

using namespace Core::QbCom::BaseUnitPid;

TEST_F(LypSystemsTest, CommandsAndQueueReadsOnTwoThreadsDoNotRace) {
  Set<uint32_t>(0x0308051E, 64);
  Set<uint32_t>(0x0308051F, 8);
  AddPart({&AddModule(16, kTask1)});
  AddMover(0x03040001);
  LypBaseUnitInterface* unit = AddUnit(kTask1, 0x03040001);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  ToOp(unit, 0x03070001);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0};
  std::thread reader([&] {
    std::vector<uint8_t> items(64 * 8), buffers(72 * 64);
    uint32_t sequence = 0;
    while (!done.load(std::memory_order_acquire)) {
      uint32_t size = uint32_t(items.size());
      void* at = items.data();
      EXPECT_EQ(unit->GetObjPara(kQueueA, size, at, 0), QB_OK);
      size = uint32_t(buffers.size());
      at = buffers.data();
      EXPECT_EQ(unit->GetObjPara(kFrameBuffers, size, at, 0), QB_OK);
      size = 4;
      at = &sequence;
      EXPECT_EQ(unit->GetObjPara(kLastSequence, size, at, 0), QB_OK);
      reads.fetch_add(1, std::memory_order_release);
    }
  });
  // The writes start once the reader runs, so the two overlap.
  while (reads.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  const uint8_t payload[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  for (int i = 0; i < 64; ++i) ASSERT_EQ(unit->SetObjPara(kDispatchCommand, sizeof payload, payload, 0), QB_OK);
  EXPECT_EQ(unit->SetObjPara(kDispatchCommand, sizeof payload, payload, 0), QB_DEV_INVALIDSTATE);  // full
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(commands->QueueA(0)->count, 64u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->lastSequence, 64u);
}

}  // namespace
}  // namespace lyptest
