// A processing unit in PREOP in a stand-in runtime whose object creator
// makes parts, tracks and control areas, as the runtime makes them from a
// configuration: the world in which the part and track tests move their
// objects through the states.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "core/fakes/UnitWorld.h"
#include "core/fakes/ClassTableFactory.h"
#include "framework/module/ClassTable.h"
#include "framework/object/InitListBuilder.h"
#include "track/ControlArea.h"
#include "track/KyrTrack.h"
#include "track/Part.h"
#include "track/topology/TopologyFixture.h"

namespace trackmodeltest {

using namespace QbIoKyr;
using objtest::InitListBuilder;
using topologytest::TrackModule;
using topologytest::TrackModuleHandle;
using coretest::kUnitId;

inline constexpr ClassTableRow kTrackModelClasses[] = {
    {Core::CLSID_Part, "QbIoKyr!QbIoKyr::Core::Part", &CreateComponent<Core::Part>},
    {Core::CLSID_KyrTrack, "QbIoKyr!QbIoKyr::Core::KyrTrack", &CreateComponent<Core::KyrTrack>},
    {Core::CLSID_ControlArea, "QbIoKyr!QbIoKyr::Core::ControlArea", &CreateComponent<Core::ControlArea>},
};

using TrackModelFactory = coretest::ClassTableFactory<kTrackModelClasses, std::size(kTrackModelClasses)>;

// A reported message: its id and its arguments as text.
struct Reported {
  uint32_t id;
  std::vector<std::string> arguments;
  bool operator==(const Reported&) const = default;
};

inline void PrintTo(const Reported& r, std::ostream* os) {
  *os << r.id << ::testing::PrintToString(r.arguments);
}

class TrackModelWorld : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    for (const ClassTableRow& row : kTrackModelClasses)
      ASSERT_EQ(runtime.server.RegisterClass(row.classId, &classes), QB_OK);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    MakeUnit();
    ASSERT_EQ(ToPreop(), QB_OK);
  }
  void TearDown() override {
    // Tracks first: they point at the parts, as the runtime takes the
    // objects down in reverse creation order.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) Finish(*it);
    objects.clear();
    creator->Release();
    for (const ClassTableRow& row : kTrackModelClasses) runtime.server.UnregisterClass(row.classId);
    UnitWorld::TearDown();
  }

  // Made through the object creator under the unit and taken to state;
  // null when that fails (the creator's answer in *result).
  IComponentObject* Create(const QbGuid& clsid, uint32_t id, const char* name, uint32_t state,
                           const void* initList = nullptr, QbResult* result = nullptr, uint32_t parentId = kUnitId) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id, parentId,
                                       name, state, initList);
    if (result) *result = r;
    if (QbFailed(r)) return nullptr;
    objects.push_back(object);
    return object;
  }

  Core::Part* CreatePart(uint32_t id, const char* name = "Part1", const void* initList = nullptr) {
    IComponentObject* object = Create(Core::CLSID_Part, id, name, QB_STATE_PREOP, initList);
    return object ? static_cast<Core::Part*>(object) : nullptr;
  }

  // A module of that length, gap and position index registered at the part.
  TrackModule& AddModule(IPart* part, double length, double gap = 0.0, uint32_t positionIndex = 0) {
    auto module = std::make_unique<TrackModule>();
    module->length = length;
    module->gap = gap;
    module->positionIndex = positionIndex;
    module->objectId = 0x05010001u + static_cast<uint32_t>(modules.size());
    auto handle = std::make_unique<TrackModuleHandle>(module.get());
    EXPECT_EQ(part->AddModule(handle.get()), QB_OK);
    modules.push_back(std::move(module));
    handles.push_back(std::move(handle));
    return *modules.back();
  }

  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    return object->SetObjState(state, &runtime.server, nullptr);
  }

  // Down to INIT (out of OP by SAFEOP), then the last reference.
  void Finish(IComponentObject* object) {
    uint32_t state = 0;
    object->GetObjState(&state);
    if (state == QB_STATE_OP) MoveTo(object, QB_STATE_SAFEOP);
    EXPECT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
    object->Release();
  }

  // What the unit's logger and the objects' own loggers reported, in order.
  std::vector<Reported> Messages() const {
    std::vector<Reported> found;
    for (const auto& e : runtime.server.serverLogger.entries.Snapshot()) found.push_back({e.id, e.arguments});
    for (const auto& e : runtime.eventLogger.events.Snapshot()) found.push_back({e.id, e.arguments});
    return found;
  }

  struct ReadResult {
    QbResult result;
    uint32_t size;
    std::vector<uint8_t> bytes;
  };
  static ReadResult Read(IComponentObject* object, uint32_t pid, uint32_t capacity, uint32_t selector = 0) {
    ReadResult read{QB_OK, capacity, std::vector<uint8_t>(capacity, 0xCD)};
    void* data = read.bytes.data();
    read.result = object->GetObjPara(pid, read.size, data, selector);
    return read;
  }
  template <typename T>
  static T ReadValue(IComponentObject* object, uint32_t pid) {
    T value{};
    uint32_t size = sizeof value;
    void* data = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, data, 0), QB_OK) << std::hex << pid;
    return value;
  }
  template <typename T>
  static QbResult Write(IComponentObject* object, uint32_t pid, const T& value) {
    return object->SetObjPara(pid, sizeof(T), &value, 0);
  }

  TrackModelFactory classes;
  IObjectCreator* creator = nullptr;
  std::vector<IComponentObject*> objects;
  std::vector<std::unique_ptr<TrackModule>> modules;
  std::vector<std::unique_ptr<TrackModuleHandle>> handles;
};

}  // namespace trackmodeltest
