// Two lines' providers read their modules' data at the same time, each in
// its own task, through the one EtherCAT master: every module ends up with
// its own terminal's values and nothing else.
#include <gtest/gtest.h>

#include "ProviderFixture.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"

namespace providertest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

// Runs two providers, each called from the input step of its own task, while both send their reads
// through one shared master. Each terminal answers with values made from its port, task and module
// number, so a mixed-up answer shows as a wrong value in a record. The master is attached to the
// tasks before Init, and the drivers are removed from the tasks before the lines they refer to are
// destroyed.
constexpr uint32_t kTasks = 2;
constexpr uint32_t kModulesPerTask = 3;

// Task 0 gets ports 1001 to 1003 and task 1 gets 1101 to 1103. The ranges stay apart as long as a
// task has at most 100 modules.
uint16_t PortOf(uint32_t task, uint32_t module) { return uint16_t(1001 + 100 * task + module); }

TestDictionary LineDictionary() {
  TestDictionary d;
  d.Add(1, 0x1000, {Entry(CoeValueType::U32, CoeValueType::U32, 0, 1, 0)});
  // Value 17 arrives as a 16-bit integer at byte 3 and is stored as a float, so the test also
  // covers a conversion.
  d.Add(8, 0x8000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x29, 15, 2),
                    Entry(CoeValueType::U16, CoeValueType::F32, 0x2B, 17, 3)});
  d.Add(11, 0xA000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x11, 45, 2),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x12, 45, 3)});
  return d;
}

// Holds what one task works on. The provider is declared after the unit, callback and modules it
// uses, so it is destroyed before them.
struct Line {
  FakeUnit unit;
  ModuleDataCallback callback;
  std::vector<std::unique_ptr<DataModule>> modules;
  ModuleDataProvider provider;
  qbtest::FnIoDriver driver;
  uint64_t cookie = 0;
};

TEST(ModuleDataProviderThreads, EachLineReadsItsOwnModules) {
  // The whole setup is built anew for each mode, so no phase or value carries over from the first
  // run to the second.
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    SCOPED_TRACE(mode == HarnessMode::LockStep ? "lock-step" : "serialised");
    qbstandin::Runtime runtime;
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = kTasks;
    Harness harness(runtime, config);
    qbstandin::EtherCatMaster master{runtime.server};
    for (uint32_t t = 0; t < kTasks; ++t) master.AttachTo(harness.Task(t));
    master.AddDevice({kDeviceId, "Coupler 1", kNetId});

    const TestDictionary dictionary = LineDictionary();
    ValueSlots slots;
    // The lines are held by pointer because the provider, the records and the driver's callback
    // keep addresses inside them, which must not move when the vector grows.
    std::vector<std::unique_ptr<Line>> lines;
    for (uint32_t t = 0; t < kTasks; ++t) {
      lines.push_back(std::make_unique<Line>());
      Line& line = *lines.back();
      // Init finds its ADS interface through this task id, so it must be set before Init is
      // called.
      line.unit.line.taskObjectId = harness.Task(t).ObjectId();
      for (uint32_t m = 0; m < kModulesPerTask; ++m) {
        const uint16_t port = PortOf(t, m);
        master.SetObjectList(kDeviceId, port, {0x1000, 0x8000, 0xA000});
        master.SetContent(kDeviceId, port, QB_ADSIGRP_COE_SDO, 0x10000000, AnswerBytes().Put<uint32_t>(port).bytes);
        // The port appears twice: its low byte at byte 2 for value 15 and all of it at byte 3 for
        // value 17. Port 1001 gives 233 and port 1101 gives 77, so the low bytes differ between
        // the tasks too.
        master.SetContent(kDeviceId, port, QB_ADSIGRP_COE_SDO, 0x80000100,
                          AnswerBytes().Put<uint16_t>(0x2E).Put<uint8_t>(uint8_t(port)).Put<uint16_t>(port).bytes);
        master.SetContent(kDeviceId, port, QB_ADSIGRP_COE_SDO, 0xA0000100,
                          AnswerBytes().Put<uint16_t>(0x12).Put<uint8_t>(uint8_t(t)).Put<uint8_t>(uint8_t(m)).bytes);
        line.modules.push_back(std::make_unique<DataModule>(port, dictionary));
        DataModule& module = *line.modules.back();
        module.record.callback = &line.callback;
        for (uint16_t kind : {1, 15, 17}) slots.Give(module.record, kind);
        slots.Give(module.record, 45, 2);
        line.unit.AddModule(&module);
      }
      ASSERT_EQ(line.provider.Init(&runtime.server, 0, &line.unit), QB_OK);
      ASSERT_TRUE(line.provider.SetFirstList(kFirstList, 9));
      ASSERT_TRUE(line.provider.SetSecondList(kSecondList, 3));
      line.driver.onInput = [&line](auto&) { line.provider.Cycle(); };
      ASSERT_EQ(harness.Task(t).AddIoDriver(&line.driver, nullptr, 210, &line.cookie), QB_OK);
    }

    ASSERT_TRUE(harness.RunCycles(300)) << harness.FailureText();
    // The harness is done running here, and the cookie from AddIoDriver names the driver to take
    // out.
    for (uint32_t t = 0; t < kTasks; ++t) harness.Task(t).RemoveIoDriver(lines[t]->cookie);

    for (uint32_t t = 0; t < kTasks; ++t) {
      Line& line = *lines[t];
      EXPECT_EQ(line.provider.Phase(), ModuleDataProvider::kPhaseSecondList);
      for (uint32_t m = 0; m < kModulesPerTask; ++m) {
        DataModule& module = *line.modules[m];
        const uint16_t port = PortOf(t, m);
        EXPECT_EQ(module.receivedCalls, 1u);
        auto* values = module.record.data;
        EXPECT_EQ(ValueAt<uint32_t>(static_cast<uint8_t*>(values[1])), port);
        EXPECT_EQ(ValueAt<uint8_t>(static_cast<uint8_t*>(values[15])), uint8_t(port));
        // Port numbers of this size are exact in a float, so comparing for equality is correct.
        EXPECT_EQ(ValueAt<float>(static_cast<uint8_t*>(values[17])), float(port));
        // Element 0 holds the task and element 1 the module, so a value from the other line or
        // from a neighbour would be noticed.
        EXPECT_EQ(ValueAt<uint8_t>(static_cast<uint8_t*>(values[45]), 0), t);
        EXPECT_EQ(ValueAt<uint8_t>(static_cast<uint8_t*>(values[45]), 1), m);
      }
    }
    EXPECT_TRUE(slots.GuardsIntact());
  }
}

}  // namespace
}  // namespace providertest
