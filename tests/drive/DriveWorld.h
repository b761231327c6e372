// A drive object among fakes of everything it binds to: its mover under a
// part under a processing unit, its NC axis, its eight modules and two tasks
// of the stand-in runtime. The fixture of the drive's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/DriveFakes.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"

namespace drivetest {

using objtest::InitListBuilder;

inline constexpr uint32_t kTask = 0x02010010;
inline constexpr uint32_t kOtherTask = 0x02010020;
inline constexpr uint32_t kUnitId = 0x03010000;
inline constexpr uint32_t kPartId = 0x03020000;
inline constexpr uint32_t kMoverId = 0x03030000;
inline constexpr uint32_t kAxisId = 0x05000120;
inline constexpr uint32_t kDriveId = 0x05100100;

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qbstandin::TaskSettings settings;
    settings.objectId = kTask;
    settings.name = "Task A";
    settings.cycleTimeNs = taskCycleNs;
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    settings.objectId = kOtherTask;
    settings.name = "Task B";
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    for (FakeObject* o : std::initializer_list<FakeObject*>{&unit, &part, &mover, &axis})
      ASSERT_EQ(runtime.server.AddObject(o->objectId, static_cast<IComponentObject*>(o)), QB_OK);
    filter1.isFilter = true;
    filter2.isFilter = true;
    encoder.values[0x0510011Bu] = 3;

    drive = NewComponentObject<CQbServolin>();
    drive->AddRef();
    drive->AdoptManager(CQbServolinManager::GetInstance(false));
    drive->SetObjectId(kDriveId);
    drive->SetParentId(kAxisId);
    drive->SetObjectName("Drive 1");
  }
  void TearDown() override {
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    EXPECT_EQ(drive->Release(), 0u);  // and with it the manager
  }

  // The init list: both image links to the mover, the task, and extras.
  QbResult ToPreop(uint32_t task = kTask, InitListBuilder list = InitListBuilder()) {
    const ImageLink in{kMoverId, 1, 0, 0}, out{kMoverId, 2, 0, 0};
    list.Add(1, &in, 16).Add(2, &out, 16).AddU32(0x03002060u, task);
    return drive->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
  }
  // A control module of class M under the drive, taken to PREOP and, with
  // toSafeop, on to SAFEOP (where it links itself to the drive, which holds
  // it from then on); its exchange interface in `exchange`. Null when a step
  // is refused.
  template <typename M>
  M* MakeModule(uint32_t objectId, const char* name, bool toSafeop, IDriveExchange*& exchange) {
    M* module = NewComponentObject<M>();
    module->AddRef();
    module->SetObjectId(objectId);
    module->SetParentId(kDriveId);
    module->SetObjectName(name);
    bool made = module->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr) == QB_OK;
    if (made && toSafeop) made = module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr) == QB_OK;
    void* out = nullptr;
    if (made) made = module->QueryInterface(IID_IDriveExchange, &out) == QB_OK;
    exchange = static_cast<IDriveExchange*>(out);
    module->Release();
    return made ? module : nullptr;
  }
  IServolinModuleRegistry* Registry() {
    void* out = nullptr;
    EXPECT_EQ(drive->QueryInterface(IID_IServolinModuleRegistry, &out), QB_OK);
    drive->Release();
    return static_cast<IServolinModuleRegistry*>(out);
  }
  // Interpolator, encoder, position and velocity control, filter 1 and
  // feed-forward, as they reach PREOP->SAFEOP.
  void LinkSix() {
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
    ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    ASSERT_EQ(r->RegisterFeedForward(&feedForward), QB_OK);
  }
  QbResult Walk(std::initializer_list<uint32_t> states) {
    for (uint32_t s : states) {
      QbResult r = drive->SetObjState(s, &runtime.server, nullptr);
      if (QbFailed(r)) return r;
    }
    return QB_OK;
  }
  int Events(uint32_t id) {
    int n = 0;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) n += e.id == id;
    return n;
  }
  std::vector<std::string> EventArguments(uint32_t id) {
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.id == id) return e.arguments;
    return {};
  }

  uint32_t taskCycleNs = 250000;
  FakeUnit unit{kUnitId, 6264, 0};
  FakeObject part{kPartId, "Part", kUnitId};
  FakeMover mover{kMoverId, kPartId, kTask};
  FakeAxis axis{kAxisId};
  ExchangeJournal journal;
  FakeModule interpolator{0x05200001, "Interpolator", &journal};
  FakeModule encoder{0x05200002, "Encoder", &journal};
  FakeModule position{0x05200003, "Position", &journal};
  FakeModule velocity{0x05200004, "Velocity", &journal};
  FakeModule filter1{0x05200005, "Filter1", &journal};
  FakeModule feedForward{0x05200006, "FeedForward", &journal};
  FakeModule filter2{0x05200007, "Filter2", &journal};
  FakeModule tuning{0x05200008, "Tuning", &journal};
  qbstandin::Runtime runtime;
  CQbServolin* drive = nullptr;
};


}  // namespace drivetest
