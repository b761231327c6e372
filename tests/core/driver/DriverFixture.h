// A stand-in runtime whose object creator makes the driver's children from
// the fakes (or, where a test says so, from the least part and track), and
// drivers made as the class factory makes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KyrIoDriver.h"
#include "core/SharedValueTable.h"
#include "common/DriverFakes.h"
#include "server/Runtime.h"

namespace drivertest {

inline constexpr uint32_t kDriverId = 0x03010010u;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test that stopped half-way may have left fakes behind.
    FakeUnit::live = 0;
    FakeChild::live = 0;
    ProcessingUnitRegistry::Create();
    factory.Add(runtime.server, CLSID_KyrProcessingUnit, [this] { return MakeUnit(); });
  }
  void TearDown() override {
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }

  // Fakes for the default part and track.
  void UseFakeChildren() {
    factory.Add(runtime.server, kPartClass, [this] { return MakeChild(kPartClass, parts); });
    factory.Add(runtime.server, kTrackClass, [this] { return MakeChild(kTrackClass, tracks); });
  }

  // A driver with one reference, as the runtime holds it.
  static KyrIoDriver* MakeDriver(const char* name = "Kyr1", uint32_t id = kDriverId) {
    KyrIoDriver* driver = NewComponentObject<KyrIoDriver>();
    driver->AddRef();
    driver->SetObjectName(name);
    driver->SetObjectId(id);
    return driver;
  }

  QbResult MoveTo(KyrIoDriver* driver, uint32_t state, const void* initList = nullptr) {
    return driver->SetObjState(state, &runtime.server, initList);
  }

  // The driver in PREOP with its fake children.
  KyrIoDriver* MakeDriverInPreop(const char* name = "Kyr1", uint32_t id = kDriverId) {
    KyrIoDriver* driver = MakeDriver(name, id);
    EXPECT_EQ(MoveTo(driver, QB_STATE_PREOP), QB_OK);
    return driver;
  }

  // Down to INIT (through SAFEOP from OP) and released.
  void Finish(KyrIoDriver* driver) {
    uint32_t state = 0;
    driver->GetObjState(&state);
    if (state == QB_STATE_OP) {
      EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
    }
    EXPECT_EQ(MoveTo(driver, QB_STATE_INIT), QB_OK);
    EXPECT_EQ(driver->Release(), 0u);
  }

  std::vector<std::string> TraceTexts() const {
    std::vector<std::string> texts;
    for (const auto& t : runtime.server.traces.Snapshot()) texts.push_back(t.text);
    return texts;
  }
  bool Traced(const std::string& text) const {
    for (const auto& t : TraceTexts())
      if (t == text) return true;
    return false;
  }
  std::vector<qbstandin::ServerLogRecord> LoggedWithId(uint32_t id) const {
    std::vector<qbstandin::ServerLogRecord> found;
    for (const auto& entry : runtime.server.serverLogger.entries.Snapshot())
      if (entry.id == id) found.push_back(entry);
    return found;
  }

  FakeUnit* Unit() { return units.empty() ? nullptr : units.back(); }
  FakeChild* PartChild() { return parts.empty() ? nullptr : parts.back(); }
  FakeChild* TrackChild() { return tracks.empty() ? nullptr : tracks.back(); }

  // Declared before the runtime, which gives its reference back first.
  TestClassFactory factory;
  qbstandin::Runtime runtime;
  Journal journal;
  // Every fake made, newest last; only the ones still alive may be used.
  std::vector<FakeUnit*> units;
  std::vector<FakeChild*> parts;
  std::vector<FakeChild*> tracks;
  // Set before a child is made: the transition the next one fails.
  std::string nextUnitFails, nextPartFails, nextTrackFails;
  uint32_t nextTrackFailingWrite = 0;

 private:
  IComponentObject* MakeUnit() {
    FakeUnit* unit = NewComponentObject<FakeUnit>();
    unit->script.journal = &journal;
    unit->script.failing = nextUnitFails;
    units.push_back(unit);
    return unit;
  }
  IComponentObject* MakeChild(const QbGuid& classId, std::vector<FakeChild*>& made) {
    FakeChild* child = NewComponentObject<FakeChild>(classId);
    child->script.journal = &journal;
    const bool isPart = classId == kPartClass;
    child->script.failing = isPart ? nextPartFails : nextTrackFails;
    if (!isPart) child->failingWrite = nextTrackFailingWrite;
    made.push_back(child);
    return static_cast<IComponentObject*>(child);
  }
};

}  // namespace drivertest
