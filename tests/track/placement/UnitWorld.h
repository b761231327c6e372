// A processing unit in operating mode 1 as the module makes it, on one or
// two task lines: the real lines, I/O and mover units, mover detection,
// parts, a track and movers made through the runtime's object creator, and
// modules of 250 mm on the lines' tasks. What the tests of start-up,
// release and redetection without module sensors run on the harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/KyrProcessingLine.h"
#include "core/KyrProcessingUnit.h"
#include "core/MoverProcessingUnit.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "core/fakes/ClassTableFactory.h"
#include "core/fakes/CurrentTablesFake.h"
#include "diagnostics/DumpWriter.h"
#include "framework/module/ClassTable.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypSystems.h"
#include "server/Runtime.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/SignalChainCache.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "simulation/KyrSimulation.h"
#include "track/IdDetectionClient.h"
#include "track/KyrTrack.h"
#include "track/ModulePositionTables.h"
#include "track/Mover.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"
#include "track/Part.h"
#include "track/topology/TrackModules.h"

namespace placementtest {

using namespace QbIoKyr;
using objtest::InitListBuilder;

// Its value is passed with every object that Create makes, so Build has to give the unit this same
// id before the first of them is created.
inline constexpr uint32_t kUnitObjectId = 0x03010010;
// Line t runs on task kLineTask + t, so up to 16 lines (0x02010010 to 0x0201001F) fit below the
// detection task's id.
inline constexpr uint32_t kLineTask = 0x02010010;
inline constexpr uint32_t kDetectionTask = 0x02010020;

// The implicit conversion lets the compiler adjust the address to the interface, and null stays
// null. It is a named function because the table of view creators below takes its address.
inline PartInterface* PartViewOf(Core::Part* part) { return part; }

// The entries are positional, so their order has to follow the fields of the struct. The unit
// classes receive the address of this table, which is why it has static storage and not that of a
// fixture.
inline constexpr NeighbourCreators kUnitCreators{&MoverDetection::Create, &MoverIdDetection::Create,
                                                 &TeachingDataFile::Create, &TeachingProcedure::Create};
inline constexpr NeighbourViewCreators kUnitViewCreators{&ModulePositionTables::Create,
                                                         &SignalChainCache::Create,
                                                         &CoilCurrentPattern::Create,
                                                         &IdDetectionClient::Create,
                                                         &LypModuleSystem::Create,
                                                         &LypBaseUnitSystem::Create,
                                                         &Core::Simulation::KyrSimulation::ModuleSimulation,
                                                         &Core::Simulation::KyrSimulation::CreateOwned,
                                                         &DumpWriter::Create,
                                                         &PartViewOf};

// SetUp registers each row's class id with the one factory and TearDown unregisters the same rows,
// so a further class needs just a row here. KyrProcessingUnit has none, since Build makes it
// directly and not through the object creator.
inline constexpr ClassTableRow kUnitClasses[] = {
    {CLSID_KyrProcessingLine, "QbIoKyr!QbIoKyr::KyrProcessingLine", &CreateComponent<KyrProcessingLine>},
    {Core::CLSID_IoProcessingUnit, "QbIoKyr!QbIoKyr::Core::IoProcessingUnit", &CreateComponent<Core::IoProcessingUnit>},
    {Core::CLSID_MoverProcessingUnit, "QbIoKyr!QbIoKyr::Core::MoverProcessingUnit",
     &CreateComponent<Core::MoverProcessingUnit>},
    {Core::CLSID_Part, "QbIoKyr!QbIoKyr::Core::Part", &CreateComponent<Core::Part>},
    {Core::CLSID_KyrTrack, "QbIoKyr!QbIoKyr::Core::KyrTrack", &CreateComponent<Core::KyrTrack>},
    {Core::CLSID_Mover, "QbIoKyr!QbIoKyr::Core::Mover", &CreateComponent<Core::Mover>},
};

using UnitClasses = coretest::ClassTableFactory<kUnitClasses, std::size(kUnitClasses)>;

// A test calls Build once; SetUp before it provides the creators and classes that Build relies on,
// and TearDown undoes both. The fixture keeps a reference to the unit and to each object made
// through Create, while modules and their handles are plain C++ objects that it owns.
class PlacedUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kUnitCreators);
    InstallNeighbourViewCreators(&kUnitViewCreators);
    for (const ClassTableRow& row : kUnitClasses) ASSERT_EQ(runtime.server.RegisterClass(row.classId, &classes), QB_OK);
    // The reference obtained here is given back in TearDown, after the last object made through it
    // is released.
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  // The unit leaves operation first, while its part, track and movers still exist. They are then
  // released, and the unit's own reference goes last.
  void TearDown() override {
    if (unit) {
      uint32_t state = 0;
      unit->GetObjState(&state);
      // From OP the way down leads through SAFEOP, the reverse of the way up in Build; from a
      // lower state the unit goes straight to INIT.
      if (state == QB_STATE_OP) unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr);
      unit->SetObjState(QB_STATE_INIT, nullptr, nullptr);
    }
    // Backwards through the order of creation: the movers go before the track, and the track
    // before the part it was configured with.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      uint32_t state = 0;
      (*it)->GetObjState(&state);
      if (state == QB_STATE_OP) (*it)->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      (*it)->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      (*it)->Release();
    }
    objects.clear();
    if (unit) {
      // A count of 0 shows that the fixture held the last reference, so an object that kept one to
      // the unit makes the test fail here.
      EXPECT_EQ(unit->Release(), 0u);
    }
    unit = nullptr;
    creator->Release();
    for (const ClassTableRow& row : kUnitClasses) runtime.server.UnregisterClass(row.classId);
    InstallNeighbourViewCreators(nullptr);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }

  // Makes an object in PREOP and keeps its reference in objects for TearDown, so callers must not
  // release the pointer they get. A failure is recorded with the object's name and yields null; it
  // uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value.
  IComponentObject* Create(const QbGuid& clsid, uint32_t id, const char* name, const void* initList) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id,
                                       kUnitObjectId, name, QB_STATE_PREOP, initList);
    EXPECT_EQ(r, QB_OK) << name;
    if (QbFailed(r)) return nullptr;
    objects.push_back(object);
    return object;
  }

  // `lines` tasks with `modulesPerLine` modules and `moversPerLine` movers
  // each, on one part of one closed track; with a detection task the
  // detection runs on a line of its own.
  void Build(uint32_t lines, uint32_t modulesPerLine, uint32_t moversPerLine, bool detectionTask) {
    lineCount = lines;
    // Tasks get consecutive CPUs from 1: two lines give 0x02010010 on CPU 1 and 0x02010011 on CPU
    // 2, and a detection task then takes CPU 3.
    for (uint32_t t = 0; t < lines; ++t) AddTask(kLineTask + t, t + 1);
    if (detectionTask) AddTask(kDetectionTask, lines + 1);
    unit = NewComponentObject<KyrProcessingUnit>();
    // This is the reference that TearDown releases and expects to be the last.
    unit->AddRef();
    unit->SetObjectName("Kyr1");
    unit->SetObjectId(kUnitObjectId);
    // The settings are written before the change to PREOP, so they are in place when the unit
    // starts up.
    WriteUnit<uint32_t>(0x0308022C, 1);  // no module I/O
    WriteUnit<uint8_t>(0x030802E3, 0);   // no teaching
    WriteUnit<uint32_t>(0x03080280, 815);
    WriteUnit<uint32_t>(0x0308027F, 1);
    WriteUnit<double>(0x0308022E, 100.0);  // spacing: every mover on a module of its own
    if (detectionTask) WriteUnit<uint32_t>(0x03002061, kDetectionTask);
    ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);

    // The cast relies on the class id: the table creates a Core::Part for it. Null from a failed
    // Create stays null and is caught by the next line.
    Core::Part* part = static_cast<Core::Part*>(Create(Core::CLSID_Part, kFirstPart, "Part1", nullptr));
    ASSERT_NE(part, nullptr);
    for (uint32_t t = 0; t < lines; ++t) {
      for (uint32_t k = 0; k < modulesPerLine; ++k) {
        auto module = std::make_unique<topologytest::TrackModule>();
        // Ids and position indices run on across the lines: with two lines of four modules, the
        // second line starts at 0x05010005 with index 4. Both are read before the module is
        // appended.
        module->objectId = 0x05010001u + static_cast<uint32_t>(modules.size());
        module->positionIndex = static_cast<uint32_t>(modules.size());
        module->taskObjectId = kLineTask + t;
        module->part = part;
        // The handle and the part are given raw pointers. Holding modules and handles by
        // unique_ptr keeps their addresses fixed while the vectors grow.
        auto handle = std::make_unique<topologytest::TrackModuleHandle>(module.get());
        ASSERT_EQ(static_cast<IPart*>(part)->AddModule(handle.get()), QB_OK);
        modules.push_back(std::move(module));
        handles.push_back(std::move(handle));
      }
    }
    AddTrackAndMoversAndGoToOp(lines, moversPerLine);
  }

  // The closed track over the part, `moversPerLine` movers on each line's
  // task, and the unit, then the movers, taken to OP.
  void AddTrackAndMoversAndGoToOp(uint32_t lines, uint32_t moversPerLine) {
    InitListBuilder trackList;
    // Names the part by the id it was created with in Build, so the part has to exist under
    // kFirstPart before the track is made.
    const PartConfig config{kFirstPart, 1};
    const uint8_t closed = 1, included = 1;
    trackList.Add(Core::kPidTrackPartConfigs, &config, sizeof config)
        .Add(Core::kPidTrackIsClosed, &closed, 1)
        .Add(Core::kPidTrackIsIncludedInDetection, &included, 1);
    ASSERT_NE(Create(Core::CLSID_KyrTrack, kTrack, "Track1", trackList.Data()), nullptr);
    for (uint32_t t = 0; t < lines; ++t) {
      for (uint32_t k = 0; k < moversPerLine; ++k) {
        InitListBuilder list;
        // This entry puts the mover on its line's task.
        list.AddU32(Core::MoverPid::TaskObjectId, kLineTask + t);
        const std::string name = "Mover" + std::to_string(movers.size() + 1);
        // The numbering continues over the lines, so the third mover is "Mover3" with id
        // 0x03070003 whichever line it is on.
        auto* mover = static_cast<Core::Mover*>(
            Create(Core::CLSID_Mover, 0x03070001 + static_cast<uint32_t>(movers.size()), name.c_str(), list.Data()));
        ASSERT_NE(mover, nullptr);
        movers.push_back(mover);
      }
    }
    // Neither the unit nor a mover skips a state: PREOP, SAFEOP, then OP, with the runtime's
    // server passed at each step.
    ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    for (Core::Mover* m : movers) {
      ASSERT_EQ(m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(m->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    }
  }

  // Creates a task with a cycle of 250 µs. taskIds keeps the order of creation, so the lines come
  // first and a detection task last.
  void AddTask(uint32_t id, uint32_t cpu) {
    qbstandin::TaskSettings settings;
    settings.objectId = id;
    settings.name = "Task" + std::to_string(cpu);
    settings.cycleTimeNs = 250000;
    settings.cpuId = cpu;
    taskIds.push_back(id);
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
  }

  // The size sent is that of T, so callers name the type explicitly: a bare 1 would go out as an
  // int even where the parameter takes one byte. A refusal is reported with the parameter id in
  // hex.
  template <typename T>
  void WriteUnit(uint32_t pid, const T& value) {
    ASSERT_EQ(unit->SetObjPara(pid, sizeof value, &value, 0), QB_OK) << std::hex << pid;
  }
  // The value starts zeroed, so a refused read that writes nothing returns 0 besides failing the
  // test.
  template <typename T>
  T ReadUnit(uint32_t pid) {
    T value{};
    uint32_t size = sizeof value;
    void* data = &value;
    EXPECT_EQ(unit->GetObjPara(pid, size, data, 0), QB_OK) << std::hex << pid;
    return value;
  }
  // These readers ask the unit anew at each call, so a test can follow the values from cycle to
  // cycle.
  uint32_t Result() { return ReadUnit<uint32_t>(0x030802ED); }
  uint32_t MoversDetected() { return ReadUnit<uint32_t>(0x030802B7); }
  uint32_t MoversValid() { return ReadUnit<uint32_t>(0x0308033E); }
  uint8_t AllValid() { return ReadUnit<uint8_t>(0x03080256); }
  // Counts the movers that are included and also have a valid position. It asks the movers
  // themselves, which gives a test a figure independent of the unit's own parameters.
  uint32_t Included() {
    uint32_t n = 0;
    for (Core::Mover* m : movers) n += m->IsIncluded() && m->IsPositionValid() ? 1 : 0;
    return n;
  }

  static constexpr uint32_t kFirstPart = 0x05000001;
  static constexpr uint32_t kTrack = 0x05030001;

  // Declared first and therefore destroyed last, after the factory and the module storage below.
  qbstandin::Runtime runtime;
  coretest::FakeCurrentTables tables;
  UnitClasses classes;
  IObjectCreator* creator = nullptr;
  KyrProcessingUnit* unit = nullptr;
  uint32_t lineCount = 0;
  std::vector<uint32_t> taskIds;
  // Holds one reference per object, in order of creation; movers below points to some of the same
  // objects without a reference of its own.
  std::vector<IComponentObject*> objects;
  std::vector<Core::Mover*> movers;
  // Declared before the handles, which point into it, so the handles are destroyed first. Both
  // outlive the part, which TearDown releases.
  std::vector<std::unique_ptr<topologytest::TrackModule>> modules;
  std::vector<std::unique_ptr<topologytest::TrackModuleHandle>> handles;
};

}  // namespace placementtest
