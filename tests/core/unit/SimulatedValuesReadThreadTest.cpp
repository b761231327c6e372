// The unit's ADS reads of 0x3080339 (each module's power) and 0x308033A
// (the group sums) while the lines' passes and the master line's update
// store the values behind them: every value answered is one of the values
// written, whole, and ThreadSanitizer sees the read as the relaxed loads it
// is (a plain copy of the arrays would be a data race).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ads/AdsCodes.h"
#include "core/SimulatedModuleIo.h"
#include "core/fakes/UnitWorld.h"

namespace coretest {
namespace {

constexpr uint32_t kModules = 8;
constexpr uint32_t kWrites = 1024;

// A value whose two halves differ from its neighbours', so that a torn read
// is none of them.
double Written(uint32_t n) { return double(n) * 1.0000001 + (n % 2 ? 1e300 : -1e-300); }

class SimulatedValuesRead : public UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
  }
};

TEST_F(SimulatedValuesRead, ReadsAnswerWholeValuesWhileTheCycleStoresThem) {
  SimulatedModuleIo io;
  ASSERT_TRUE(io.Size(kModules, kModules * 15, 250));
  unit->Registry().simulatedIo = &io;
  std::atomic<bool> stop{false};
  std::thread cycle([&] {
    for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); n = (n + 1) % kWrites)
      for (uint32_t i = 0; i < kModules; ++i) {
        StoreRelaxed(io.modulePower[i], Written((n + i) % kWrites));
        StoreRelaxed(io.groupPower[i], Written((kWrites - 1 - n + i) % kWrites));
      }
  });
  std::vector<uint8_t> data(kModules * sizeof(double));
  uint32_t changes = 0;
  double last = 0.0;
  for (uint32_t reads = 0; reads < 4000; ++reads) {
    for (uint32_t offset : {0x03080339u, 0x0308033Au}) {
      uint32_t got = 0;
      ASSERT_EQ(unit->LocalRead(kAdsGroupModuleData, offset, uint32_t(data.size()), data.data(), &got), kAdsOk);
      ASSERT_EQ(got, data.size());
      for (uint32_t i = 0; i < kModules; ++i) {
        double value = 0.0;
        std::memcpy(&value, data.data() + i * sizeof(double), sizeof value);
        bool known = value == 0.0;
        for (uint32_t n = 0; n < kWrites && !known; ++n) known = value == Written(n);
        ASSERT_TRUE(known) << "a value never written: " << value;
        if (offset == 0x03080339u && i == 0) {
          if (value != last) ++changes;
          last = value;
        }
      }
    }
  }
  stop.store(true);
  cycle.join();
  EXPECT_GT(changes, 0u) << "the reads saw the values change";
  unit->Registry().simulatedIo = nullptr;
}

}  // namespace
}  // namespace coretest
