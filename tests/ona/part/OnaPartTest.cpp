// The Ona part under a processing unit: its parameters, the track object it
// looks up, the newer-generation switch of its parent, the placing of its
// modules by their starts, and the position indices the unit's start-up
// has it assign.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/UnitWorld.h"
#include "framework/object/InitListBuilder.h"
#include "ona/OnaPart.h"
#include "ona/part/OnaTestModule.h"
#include "server/ConverterPartner.h"
#include "track/Part.h"

namespace onatest {
namespace {

using Core::QbCom::OnaPart;
using objtest::InitListBuilder;

constexpr uint32_t kPartId = 0x03020001;
constexpr uint32_t kTrackObjectId = 0x05030001;
constexpr uint32_t kBareObjectId = 0x05030002;

class OnaPart_ : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
    GiveAuxiliaryLine();
    ASSERT_EQ(UnitWorld::ToPreop(), QB_OK);
    bare.answersConversion = false;
    bare.answersObject = false;
    ASSERT_EQ(runtime.server.AddObject(kTrackObjectId, static_cast<IComponentObject*>(&track)), QB_OK);
    ASSERT_EQ(runtime.server.AddObject(kBareObjectId, static_cast<IComponentObject*>(&bare)), QB_OK);
  }
  void TearDown() override {
    for (OnaPart* part : parts) {
      uint32_t state = 0;
      part->GetObjState(&state);
      if (state == QB_STATE_SAFEOP) part->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
      part->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(part->Release(), 0u);
    }
    parts.clear();
    UnitWorld::TearDown();
    runtime.server.RemoveObject(kTrackObjectId);
    runtime.server.RemoveObject(kBareObjectId);
    EXPECT_EQ(track.refs.Value(), 0u);
    EXPECT_EQ(bare.refs.Value(), 0u);
  }

  OnaPart* NewPart(uint32_t id = kPartId, const char* name = "OnaPart1") {
    OnaPart* part = NewComponentObject<OnaPart>();
    part->AddRef();
    part->SetObjectId(id);
    part->SetObjectName(name);
    part->SetParentId(coretest::kUnitId);
    parts.push_back(part);
    return part;
  }
  QbResult ToPreop(OnaPart* part, double length, uint32_t trackObject = 0) {
    InitListBuilder list;
    list.Add(Core::QbCom::kPidOnaPartLength, &length, 8);
    if (trackObject) list.AddU32(Core::QbCom::kPidOnaPartMcTrack, trackObject);
    return part->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
  }
  OnaPart* PartInPreop(double length, uint32_t id = kPartId, const char* name = "OnaPart1") {
    OnaPart* part = NewPart(id, name);
    EXPECT_EQ(ToPreop(part, length), QB_OK);
    return part;
  }
  OnaTestModule& Module(uint32_t id, float start, double length) {
    // On the task of the unit's only line.
    modules.push_back(std::make_unique<OnaTestModule>(id, start, length, coretest::kAuxiliaryTask));
    return *modules.back();
  }
  std::vector<uint32_t> Order(OnaPart* part) {
    std::vector<uint32_t> ids;
    for (IMotorModule* m : part->Modules()) ids.push_back(m->GetObjectId());
    return ids;
  }
  std::vector<std::string> Traces() {
    std::vector<std::string> texts;
    for (const auto& t : runtime.server.traces.Snapshot())
      if (t.level == 1) texts.push_back(t.text);
    return texts;
  }
  KyrConfigBlock& Config() { return *unit->Registry().config; }

  qbstandin::McTrackObject track{kTrackObjectId, "McTrack1"};
  qbstandin::McTrackObject bare{kBareObjectId, "Bare1"};
  std::vector<OnaPart*> parts;
  std::vector<std::unique_ptr<OnaTestModule>> modules;
};

TEST_F(OnaPart_, Parameters) {
  OnaPart* part = NewPart();
  const double length = 1000.0;
  EXPECT_EQ(part->SetObjPara(0x3080206, 8, &length, 0), QB_OK);
  EXPECT_EQ(part->PartLength(), 1000.0);
  EXPECT_EQ(part->GetLength(), 1000.0);
  EXPECT_EQ(part->StartExtension(), 1000.0f);  // until the first module
  const double negative = -1.0;
  EXPECT_EQ(part->SetObjPara(0x3080206, 8, &negative, 0), QbResult(0x9811070B));
  const double nan = std::nan("");
  EXPECT_EQ(part->SetObjPara(0x3080206, 8, &nan, 0), QbResult(0x9811070B));
  EXPECT_EQ(part->SetObjPara(0x3080206, 4, &length, 0), QbResult(0x98110705));
  EXPECT_EQ(part->SetObjPara(0x3080206, 8, &length, 1), QbResult(0x98110702));
  const uint32_t id = kTrackObjectId;
  EXPECT_EQ(part->SetObjPara(0x3080509, 2, &id, 0), QbResult(0x98110705));
  EXPECT_EQ(part->SetObjPara(0x3080509, 4, &id, 0), QB_OK);
  EXPECT_EQ(part->ObjectIdOfMcTrack(), kTrackObjectId);
  EXPECT_EQ(*part->GetSecondaryKey(), kTrackObjectId);
  // Reads need the value's size.
  double readLength = 0.0;
  uint32_t size = 4;
  void* data = &readLength;
  EXPECT_EQ(part->GetObjPara(0x3080206, size, data, 0), QbResult(0x98110705));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(part->GetObjPara(0x3080206, size, data, 0), QB_OK);
  EXPECT_EQ(readLength, 1000.0);
  uint32_t readId = 0;
  size = 2;
  data = &readId;
  EXPECT_EQ(part->GetObjPara(0x3080509, size, data, 0), QbResult(0x98110705));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(part->GetObjPara(0x3080509, size, data, 0), QB_OK);
  EXPECT_EQ(readId, kTrackObjectId);
  // Other ids are the part's.
  uint32_t task = 0x02010010;
  EXPECT_EQ(part->SetObjPara(Core::kPidPartTaskObjectId, 4, &task, 0), QB_OK);

  // After INIT both are refused.
  ASSERT_EQ(part->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(part->SetObjPara(0x3080206, 8, &length, 0), QbResult(0x98110712));
  EXPECT_EQ(part->SetObjPara(0x3080509, 4, &id, 0), QbResult(0x98110712));
}

TEST_F(OnaPart_, TrackObjectAndParent) {
  // Without a track object nothing is looked up.
  OnaPart* plain = NewPart(kPartId, "Plain");
  Config().OnaEnabled = 0;
  ASSERT_EQ(ToPreop(plain, 500.0), QB_OK);
  EXPECT_EQ(plain->TrackRecord().conversion, nullptr);
  EXPECT_EQ(track.refs.Value(), 1u);
  // The check of the parent switched the unit to the newer generation.
  EXPECT_EQ(Config().OnaEnabled, 1u);

  // With one: both interfaces held, the part filed under the track's id.
  OnaPart* part = NewPart(kPartId + 1, "Tracked");
  ASSERT_EQ(ToPreop(part, 500.0, kTrackObjectId), QB_OK);
  EXPECT_NE(part->TrackRecord().conversion, nullptr);
  EXPECT_EQ(part->TrackRecord().object, static_cast<IComponentObject*>(&track));
  EXPECT_EQ(track.refs.Value(), 3u);
  EXPECT_EQ(unit->Registry().FindPartBySecondId(kTrackObjectId), static_cast<PartInterface*>(part));
  EXPECT_EQ(unit->Registry().FindPartById(kPartId + 1), static_cast<PartInterface*>(part));
  EXPECT_EQ(Core::SecondaryKeyRecordOf(part->GetSecondaryKey()), &part->TrackRecord());
  ASSERT_EQ(part->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(track.refs.Value(), 1u);
  EXPECT_EQ(unit->Registry().FindPartBySecondId(kTrackObjectId), nullptr);

  // An object without IMcTrack: INIT->PREOP fails with the lookup's code
  // and leaves nothing registered.
  OnaPart* refused = NewPart(kPartId + 2, "Refused");
  EXPECT_EQ(ToPreop(refused, 500.0, kBareObjectId), QbResult(0x9811071A));
  EXPECT_EQ(unit->Registry().FindPartById(kPartId + 2), nullptr);
  EXPECT_EQ(bare.refs.Value(), 1u);
  void* found = nullptr;
  EXPECT_TRUE(QbFailed(runtime.server.GetObjectInterface(kPartId + 2, IID_IPart, &found)));
  // No such object at all.
  OnaPart* missing = NewPart(kPartId + 3, "Missing");
  EXPECT_TRUE(QbFailed(ToPreop(missing, 500.0, 0x05039999)));
}

// Modules registering in an order, by start and length -> the sorted
// order, each module's gap, the extensions and each registration's result.
struct PlacementCase {
  const char* name;
  double partLength;
  struct Entry {
    uint32_t id;
    float start;
    double length;
    QbResult result;
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> order;
  std::vector<double> gaps;  // in sorted order; the first module's stays 0
  float startExtension;
  float endExtension;
  std::vector<std::string> traces;
};

TEST_F(OnaPart_, AddElementPlacesByStart) {
  const QbResult refused(0x9811070B);
  const std::vector<PlacementCase> cases = {
      {"3, 1, 2",
       1000.0,
       {{3, 600.0f, 250.0, QB_OK}, {1, 50.0f, 250.0, QB_OK}, {2, 310.0f, 250.0, QB_OK}},
       {1, 2, 3},
       {0.0, 10.0, 40.0},
       50.0f,
       150.0f,
       {}},
      {"equal starts",
       1000.0,
       {{1, 100.0f, 250.0, QB_OK}, {2, 100.0f, 250.0, refused}},
       {1},
       {0.0},
       100.0f,
       650.0f,
       {"OnaPart1: Module1 (0x00000001) and Module2 (0x00000002) are overlapping!"}},
      {"ends at the length", 500.0, {{1, 250.0f, 250.0, QB_OK}}, {1}, {0.0}, 250.0f, 0.0f, {}},
      {"2.5 mm too long",
       500.0,
       {{1, 0.0f, 250.0, QB_OK}, {2, 252.5f, 250.0, refused}},
       {1},
       {0.0},
       0.0f,
       250.0f,
       {"OnaPart1: part length is to short by 2.500000 mm"}},
      // Mended: a module refused at the first place leaves the start
      // extension and the first module's gap as they were.
      {"refused first module",
       1000.0,
       {{2, 300.0f, 250.0, QB_OK}, {1, 100.0f, 250.0, refused}},
       {2},
       {0.0},
       300.0f,
       450.0f,
       {"OnaPart1: Module2 (0x00000002) and Module1 (0x00000001) are overlapping!"}},
      {"overlap behind",
       1000.0,
       {{1, 0.0f, 250.0, QB_OK}, {3, 600.0f, 250.0, QB_OK}, {2, 240.0f, 250.0, refused}},
       {1, 3},
       {0.0, 350.0},
       0.0f,
       150.0f,
       {"OnaPart1: Module2 (0x00000002) and Module1 (0x00000001) are overlapping!"}},
  };
  uint32_t n = 0;
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    runtime.server.traces.Clear();
    OnaPart* part = PartInPreop(c.partLength, kPartId + n++);
    std::vector<OnaTestModule*> made;
    for (const auto& e : c.entries) {
      OnaTestModule& m = Module(e.id, e.start, e.length);
      made.push_back(&m);
      EXPECT_EQ(part->AddModule(&m), e.result) << e.id;
      // The part's list holds its own reference; the call's is given back.
      EXPECT_EQ(m.refs, QbSucceeded(e.result) ? 2u : 1u) << e.id;
    }
    EXPECT_EQ(Order(part), c.order);
    for (size_t i = 0; i < c.order.size() && i < c.gaps.size(); ++i)
      EXPECT_EQ(part->Modules()[i]->GetColumn16(), c.gaps[i]) << i;
    EXPECT_EQ(part->StartExtension(), c.startExtension);
    EXPECT_EQ(part->EndExtension(), c.endExtension);
    EXPECT_EQ(Traces(), c.traces);
    // The list and the vector agree; a refused module got no logger.
    uint32_t count = 0;
    part->GetModuleCount(&count);
    EXPECT_EQ(count, c.order.size());
    for (OnaTestModule* m : made) EXPECT_EQ(m->loggerHandOvers, m->refs == 2u ? 1u : 0u) << m->objectId;
    // What the topology computes ends at the configured length when the
    // modules fill it.
    double geometry = part->StartExtension() + part->EndExtension();
    for (IMotorModule* m : part->Modules()) geometry += m->GetColumn16() + m->GetLength();
    if (c.order.size() == c.entries.size()) EXPECT_EQ(geometry, c.partLength);
    part->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  }
}

TEST_F(OnaPart_, AddModuleEdges) {
  OnaPart* part = PartInPreop(1000.0);
  EXPECT_EQ(part->AddModule(nullptr), QbResult(0x80004003));
  OnaTestModule& noMotor = Module(1, 0.0f, 100.0);
  noMotor.motorResult = QB_E_NOTIMPL;
  EXPECT_EQ(part->AddModule(&noMotor), QB_E_NOTIMPL);
  EXPECT_EQ(noMotor.refs, 1u);
  OnaTestModule& a = Module(2, 0.0f, 100.0);
  ASSERT_EQ(part->AddModule(&a), QB_OK);
  // Registered again: listed once.
  EXPECT_EQ(part->AddModule(&a), QB_OK);
  EXPECT_EQ(part->Modules().Size(), 1u);
  EXPECT_EQ(a.refs, 2u);
  // A module whose gap cannot be set any more (its settings are bound).
  OnaTestModule& bound = Module(3, 200.0f, 100.0);
  bound.offsetResult = QbResult(0x98110712);
  EXPECT_EQ(part->AddModule(&bound), QbResult(0x98110712));
  EXPECT_EQ(part->Modules().Size(), 1u);
  EXPECT_EQ(part->EndExtension(), 900.0f);
}

TEST_F(OnaPart_, AssignModuleIndices) {
  OnaPart* part = PartInPreop(1000.0);
  OnaTestModule& a = Module(1, 500.0f, 100.0);
  OnaTestModule& b = Module(2, 0.0f, 100.0);
  OnaTestModule& c = Module(3, 200.0f, 100.0);
  for (OnaTestModule* m : {&a, &b, &c}) ASSERT_EQ(part->AddModule(m), QB_OK);
  EXPECT_EQ(part->AssignModuleIndices(), QB_OK);
  EXPECT_EQ(b.positionIndex, 0u);
  EXPECT_EQ(c.positionIndex, 1u);
  EXPECT_EQ(a.positionIndex, 2u);
  // The first failure stops the numbering and is answered.
  c.indexResult = QbResult(0x98110712);
  a.positionIndex = 7;
  EXPECT_EQ(part->AssignModuleIndices(), QbResult(0x98110712));
  EXPECT_EQ(a.positionIndex, 7u);
  // Through the core's view of the part.
  c.indexResult = QB_OK;
  PartInterface* view = part;
  EXPECT_EQ(view->AssignModuleIndices(), QB_OK);
  EXPECT_EQ(a.positionIndex, 2u);
  EXPECT_EQ(static_cast<PartInterface*>(unit->Registry().FindPartById(kPartId))->AssignModuleIndices(), QB_OK);
}

// The unit's start-up with the newer generation: step 8 numbers the
// modules of every part in start order; a standard part with modules fails
// the step with its answer, after every part was called.
TEST_F(OnaPart_, StartUpAssignsPositionIndices) {
  OnaPart* first = PartInPreop(1000.0, kPartId, "OnaPart1");
  OnaPart* second = PartInPreop(600.0, kPartId + 1, "OnaPart2");
  OnaTestModule& a = Module(1, 600.0f, 250.0);
  OnaTestModule& b = Module(2, 0.0f, 250.0);
  OnaTestModule& c = Module(3, 300.0f, 250.0);
  OnaTestModule& d = Module(4, 100.0f, 250.0);
  for (OnaTestModule* m : {&a, &b, &c}) ASSERT_EQ(first->AddModule(m), QB_OK);
  ASSERT_EQ(second->AddModule(&d), QB_OK);
  ASSERT_EQ(Config().OnaEnabled, 1u);
  for (OnaTestModule* m : {&a, &b, &c, &d}) m->positionIndex = 99;
  const QbResult r = unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
  EXPECT_EQ(r, QB_OK);
  EXPECT_EQ(b.positionIndex, 0u);
  EXPECT_EQ(c.positionIndex, 1u);
  EXPECT_EQ(a.positionIndex, 2u);
  EXPECT_EQ(d.positionIndex, 0u);
}

TEST_F(OnaPart_, AStandardPartFailsTheNewerGenerationsStep) {
  OnaPart* ona = PartInPreop(1000.0, kPartId, "OnaPart1");
  Core::Part* standard = NewComponentObject<Core::Part>();
  standard->AddRef();
  standard->SetObjectId(kPartId + 1);
  standard->SetObjectName("Standard");
  standard->SetParentId(coretest::kUnitId);
  ASSERT_EQ(standard->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  OnaTestModule& a = Module(1, 0.0f, 250.0);
  OnaTestModule& b = Module(2, 500.0f, 250.0);
  ASSERT_EQ(standard->AddModule(&a), QB_OK);
  ASSERT_EQ(ona->AddModule(&b), QB_OK);
  b.positionIndex = 99;
  EXPECT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_E_NOTIMPL);
  EXPECT_EQ(b.positionIndex, 0u);  // numbered all the same
  ASSERT_EQ(standard->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(standard->Release(), 0u);
}

}  // namespace
}  // namespace onatest
