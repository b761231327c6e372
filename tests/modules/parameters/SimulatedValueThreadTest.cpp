// Ids 0x3080339 and 0x308033A while the master line's cycle writes the
// store values behind them: every read is one of the values written, whole
// (ThreadSanitizer sees the read as the relaxed load it is).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/SimulatedModuleIo.h"
#include "modules/parameters/ParameterSupport.h"
#include "signals/ModuleDrive.h"

namespace moduletest {
namespace {

using SimulatedValueThreadTest = ParameterTest;

// The two store values the links hand out, as the simulation's hooks do.
double g_values[2] = {};

const void* GroupValue(ModuleDrive*, Core::Simulation::IoModuleSimulation*) { return &g_values[0]; }
const void* OwnValue(ModuleDrive*, Core::Simulation::IoModuleSimulation*) { return &g_values[1]; }

constexpr ModuleParameterLinks kStoreLinks{&GroupValue, &OwnValue};

// A value whose two halves differ, so that a torn read is none of them.
double Written(uint32_t n) { return double(n) * 1.0000001 + (n % 2 ? 1e300 : -1e-300); }

TEST_F(SimulatedValueThreadTest, ReadsSeeWholeValuesWhileTheCycleWritesThem) {
  InstallModuleParameterLinks(&kStoreLinks);
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
  ASSERT_TRUE(module->Motor()->AttachRecord(kDriveRecordKind, &drive));
  // Only the pointer is kept and handed to the links.
  alignas(8) uint8_t simulatedToken[8] = {};
  module->Motor()->AttachSimulatedModule(reinterpret_cast<Core::Simulation::IoModuleSimulation*>(simulatedToken));

  constexpr uint32_t kWrites = 4096;
  std::atomic<bool> stop{false};
  std::thread cycle([&] {
    for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); n = (n + 1) % kWrites) {
      StoreRelaxed(g_values[0], Written(n));
      StoreRelaxed(g_values[1], Written(kWrites - 1 - n));
    }
  });
  uint32_t changes = 0;
  double last = 0.0;
  for (uint32_t reads = 0; reads < 20000; ++reads) {
    for (uint32_t id : {0x308033Au, 0x3080339u}) {
      ReadResult r = ReadPara(module->Object(), id, 8);
      ASSERT_EQ(r.result, QB_OK);
      double value = 0.0;
      std::memcpy(&value, r.bytes.data(), 8);
      bool known = value == 0.0;
      for (uint32_t n = 0; n < kWrites && !known; ++n) known = value == Written(n);
      ASSERT_TRUE(known) << "a value never written: " << value;
      if (id == 0x308033Au && value != last) ++changes;
      if (id == 0x308033Au) last = value;
    }
  }
  stop.store(true);
  cycle.join();
  EXPECT_GT(changes, 0u);
  module->Motor()->AttachSimulatedModule(nullptr);
  module->Motor()->AttachRecord(kDriveRecordKind, nullptr);
}

}  // namespace
}  // namespace moduletest
