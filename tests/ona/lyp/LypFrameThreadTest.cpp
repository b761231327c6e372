// A base unit of one harness task pushing its frames into the queue of a
// LYP module that the other task processes, with a test-side far end that
// answers each frame after the send pass: the frame layer's hand-over
// between the lines needs no lock and shows no race.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>

#include "harness/Harness.h"
#include "ona/LypFrameLayer.h"
#include "ona/lyp/LypSystemsFixture.h"
#include "runtime/harness/TestCallees.h"

namespace lyptest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

TEST_F(LypSystemsTest, AUnitOfOneTaskTalksThroughAModuleOfTheOther) {
  constexpr uint64_t kCycles = 400;
  Set<uint8_t>(0x0308035B, 1);
  Set<float>(0x0308035D, 80.0f);
  Set<uint8_t>(0x03080504, 1);
  Set<uint32_t>(0x03080500, 8);
  Set<uint32_t>(0x03080501, 8);
  AddPart({&AddModule(16, kTask2)});  // processed by the second task
  AddMover(0x03040001, kTask1);
  AddUnit(kTask1, 0x03040001);        // the unit runs on the first
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  logger.SetKindEnabled(MessageKind::Debug, false);
  struct Io {
    uint8_t setData[8], actData[8];
    uint16_t status, control, setValues1, setValues2;
  } io{};
  LypModuleInternal* module = moduleSystem->Record(0);
  module->setData = io.setData;
  module->actData = io.actData;
  module->status = &io.status;
  module->control = &io.control;
  module->setValues1 = &io.setValues1;
  module->setValues2 = &io.setValues2;
  SdkVector<ProcessingRange> moduleRanges;
  moduleRanges.PushBack(MakeProcessingRange(0, 0));
  const LypSettings settings = LypSettingsOf(&registry);

  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  config.taskCount = 2;
  config.firstTaskId = kTask1;
  Harness harness(runtime, config);
  // The two task barriers of the line's cycle: after the input step and
  // before the second output step.
  std::barrier<> lines(2);
  TaskInfo taskInfo[2];
  qbtest::FnIoDriver driver;
  driver.onInput = [&](const qbtest::CallInfo& call) {
    const uint32_t t = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    TaskInfo& info = taskInfo[t];
    ++info.valueA;
    info.valueB = info.valueA * 250000;
    if (t == 1) {
      moduleSystem->ClearReceiveFlags(0, &moduleRanges);
      moduleSystem->ReceiveRanges(&info, &moduleRanges);
    }
    lines.arrive_and_wait();
  };
  driver.onOutput = [&](const qbtest::CallInfo& call) {
    const uint32_t t = uint32_t(reinterpret_cast<uintptr_t>(call.context));
    if (t == 0) {
      LypRequest request{};
      request.position_mm = 60.0f;
      const uint8_t payload[5] = {1, 2, 3, 4, 5};
      SendFrameCore(*baseUnits, 0, settings, taskInfo[0], kLypFramePollData, payload, 255, 0, request, nullptr);
      PushRequest(*moduleSystem->Queue(0), request);
    }
    lines.arrive_and_wait();
    if (t == 1) {
      moduleSystem->SendRanges(&taskInfo[1], &moduleRanges);
      // The far end: it answers the frame with node address 1, the frame's
      // counter and four data bytes, and toggles the answer bit.
      const uint8_t header = static_cast<uint8_t>(0x80 | 1 << 3 | (io.setData[0] & 3));
      const uint8_t answer[8] = {header, 0, 0x10, 0x20, 0x30, uint8_t(taskInfo[1].valueA), 0x5A, 0};
      if (io.setData[0] & 0x80) {
        std::memcpy(io.actData, answer, 8);
        io.status ^= 0x0008;
      }
    }
  };
  uint64_t cookies[2] = {};
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(harness.Task(i).AddIoDriver(&driver, reinterpret_cast<void*>(uintptr_t(i)), 210, &cookies[i]), QB_OK);
  const bool ran = harness.RunCycles(kCycles);
  for (uint32_t i = 0; i < 2; ++i) harness.Task(i).RemoveIoDriver(cookies[i]);
  ASSERT_TRUE(ran) << harness.FailureText();

  const LypMoverRecord& mover = *baseUnits->MoverRecord(0);
  EXPECT_EQ(mover.framesSent, kCycles);
  // Every frame but the last is answered in the next cycle's receive pass.
  EXPECT_EQ(mover.answersReceived, kCycles - 1);
  EXPECT_EQ(mover.pollAnswerByte, 0x5A);
  EXPECT_EQ(baseUnits->SendLog(0)->count, 8u);
  EXPECT_EQ(baseUnits->ReceiveLog(0)->count, 8u);
  EXPECT_EQ(moduleSystem->Expectations(0)->overflow, 0u);
}

}  // namespace
}  // namespace lyptest
