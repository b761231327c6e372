// The identification across threads: the pulse step on a harness task, the
// evaluation on the call service's own worker thread, the state read and a
// pulse time written from the configuration thread meanwhile, in lock-step
// and serialised runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "movercontrol/ForcePulseIdentification.h"
#include "movercontrol/plant/PlantFixture.h"
#include "server/CallService.h"

namespace planttest {
namespace {

constexpr uint32_t kContainer = 0x06010001;
constexpr uint32_t kServiceId = 0x05090001;
constexpr uint32_t kIdentId = 0x06030001;

class IdentificationThreads : public Plant, public ::testing::WithParamInterface<qbstandin::HarnessMode> {
 protected:
  void TearDown() override {
    service.Stop();
    if (ident) Finish(ident);
    Plant::TearDown();
    runtime.server.RemoveObject(kServiceId);
  }
  qbstandin::CallService service{kServiceId, "CallService"};
  IComponentObject* ident = nullptr;
};

TEST_P(IdentificationThreads, PulseInTheTaskEvaluationOnTheWorker) {
  ASSERT_EQ(runtime.server.AddObject(kServiceId, static_cast<IComponentObject*>(&service)), QB_OK);
  MakeContainer(kContainer);
  PlantMover& m = AddMover(kTaskId, 300.0, kContainer);
  Start({MoveScript(Trapezoid{300.0, 300.0}, 400)});
  auto* object = NewComponentObject<ForcePulseIdentification>();
  object->AddRef();
  object->SetObjectId(kIdentId);
  object->SetObjectName("Ident");
  ident = static_cast<IComponentObject*>(static_cast<ObjectBase*>(object));
  InitListBuilder list;
  list.AddU32(kPidIdentCallService, kServiceId).AddU32(kPidIdentController, m.controller->ObjectId());
  ASSERT_EQ(ident->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK);
  ASSERT_EQ(ident->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(ident->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  service.Start();

  qbstandin::HarnessConfig config;
  config.mode = GetParam();
  config.seed = 5;
  qbstandin::Harness harness(runtime, config);
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(800)) << harness.FailureText();
  const uint32_t any = 0;
  ASSERT_EQ(ident->SetObjPara(kPidIdentStart, 4, &any, 0), QB_OK);
  // The configuration thread meanwhile: state reads and a pulse time that
  // waits for the next start.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> highest{0};
  std::thread configuration([&] {
    while (!stop.load()) {
      uint32_t s = 0, size = 4;
      void* data = &s;
      if (ident->GetObjPara(kPidIdentState, size, data, 0) == QB_OK && s > highest.load()) highest.store(s);
      const double t = 0.02;
      ident->SetObjPara(kPidIdentPulseTime, sizeof t, &t, 0);
      std::this_thread::yield();
    }
  });
  const bool ran = harness.RunCycles(1100);
  // The worker evaluates on its own.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (object->TestState() <= 9 && object->TestState() >= IdentState::StartRequested &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.store(true);
  configuration.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  const uint32_t end = object->TestState();
  EXPECT_TRUE(end == IdentState::Failed || end == IdentState::FrictionFailed || end == IdentState::Finished) << end;
  EXPECT_GE(highest.load(), IdentState::PulseRunning);
  EXPECT_EQ(service.Calls(), 1u);
  EXPECT_EQ(object->Schedule().PulseEnd, 40u);  // the new pulse time waits for a start
  EXPECT_EQ(RecordOf(m).OperationMode, 8);
  service.Stop();
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, IdentificationThreads,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
}  // namespace planttest
