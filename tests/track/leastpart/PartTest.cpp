// The least part: it registers with its processing unit, keeps the modules
// that register with it and answers their count and ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/RepositoryObjectTable.h"
#include "framework/object/InitListBuilder.h"
#include "track/ControlArea.h"
#include "core/fakes/FakeMotorModule.h"
#include "track/leastpart/LeastTrackModelFixture.h"

namespace leastparttest {
namespace {

using Core::Part;

// Tests put the part they create into `part` and leave its way down to TearDown. A test that gives
// up the last reference itself has to set `part` to nullptr afterwards, or TearDown would go on
// with a destroyed object.
class PartTest : public LeastTrackModelTest {
 protected:
  void TearDown() override {
    if (part) {
      // The way down goes one state at a time: a part in OP passes SAFEOP before INIT. The final
      // Release has to answer 0, so a reference that a test or the part's partners forgot to give
      // back fails here.
      uint32_t state = 0;
      part->GetObjState(&state);
      if (state == QB_STATE_OP) {
        EXPECT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
      }
      EXPECT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
      EXPECT_EQ(part->Release(), 0u);
    }
    LeastTrackModelTest::TearDown();
  }

  Part* MakePartInPreop() {
    part = Make<Part>(kPartId, "Part1");
    EXPECT_EQ(MoveTo(part, QB_STATE_PREOP), QB_OK);
    return part;
  }

  // `size` goes in as the room at `data` and comes back as what the part reported, so the tests
  // set it anew before a read whenever the last call may have changed it.
  QbResult Read(uint32_t pid, void* data, uint32_t& size, uint32_t selector = 0) {
    void* at = data;
    return part->GetObjPara(pid, size, at, selector);
  }
  uint32_t Count() {
    // The start value is one that no test expects, so a call that answers QB_OK without writing
    // the count does not pass for an empty list.
    uint32_t count = 0xFFFF;
    EXPECT_EQ(part->GetModuleCount(&count), QB_OK);
    return count;
  }

  Part* part = nullptr;
  // Alive until the part has let go of them in TearDown.
  coretest::FakeMotorModule motorA;
  FakeModuleObject moduleA{0x05010001}, moduleB{0x05010002}, moduleC{0x05010003};
};

TEST_F(PartTest, RegistersWithItsUnitAndLeavesItAgain) {
  MakePartInPreop();
  ASSERT_EQ(unit->parts.Size(), 1u);
  // The list holds IPart pointers. With several bases the IPart address may differ from that of
  // the Part object, hence the cast before comparing.
  EXPECT_EQ(unit->parts[0].Interface(), static_cast<IPart*>(part));
  ASSERT_EQ(unit->partViews.size(), 1u);
  PartInterface* view = unit->partViews[0];
  EXPECT_EQ(view->GetPartId(), kPartId);
  EXPECT_EQ(view->GetSecondaryKey(), nullptr);
  EXPECT_EQ(view->GetGlobalNumber(), 1u);
  EXPECT_TRUE(runtime.server.IsRegistered(kPartId));
  EXPECT_TRUE(Events().empty());

  PartInterface* out = nullptr;
  EXPECT_EQ(part->GetObject(&out), QB_OK);
  EXPECT_EQ(out, view);
  EXPECT_EQ(part->GetObject(nullptr), QB_E_POINTER);

  // Leaving for INIT empties the unit's entry but does not erase it, which is why index 0 can
  // still be looked at on the next line.
  ASSERT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(unit->parts[0].Interface(), nullptr);
  EXPECT_FALSE(runtime.server.IsRegistered(kPartId));
  EXPECT_EQ(part->Release(), 0u);
  part = nullptr;
}

// One way for a registration to fail. `unitAnswer` matters just where `parentId` is the unit's own
// id; with the other parents the unit is not asked and the way up ends earlier.
struct ParentCase {
  const char* name;
  uint32_t parentId;
  QbResult unitAnswer;
  const char* text;  // of message 9029
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParentCase. Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class PartParent : public PartTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(PartParent, WithoutAUnitThatTakesItThePartStaysInInit) {
  const ParentCase& c = GetParam();
  // An object that is no processing unit.
  FakeChild* other = NewComponentObject<FakeChild>(kTrackClass);
  // This reference belongs to the test, next to the one of the object server. RemoveObject at the
  // end gives back the server's, and the Release after it has to be the last.
  other->AddRef();
  ASSERT_EQ(runtime.server.AddObject(0x03050001, static_cast<IComponentObject*>(other)), QB_OK);
  unit->addPartResult = c.unitAnswer;

  // The candidate is kept out of `part`, so TearDown passes it by and the test releases it itself.
  Part* candidate = Make<Part>(kPartId, "Part1", c.parentId);
  EXPECT_TRUE(QbFailed(MoveTo(candidate, QB_STATE_PREOP)));
  uint32_t state = 0;
  candidate->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_FALSE(runtime.server.IsRegistered(kPartId));
  EXPECT_EQ(unit->parts.Size(), 0u);
  // The whole list is compared, so a second message would fail the test as much as a wrong text.
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, std::string>>{{9029, c.text}}));
  EXPECT_EQ(candidate->Release(), 0u);
  runtime.server.RemoveObject(0x03050001);
  EXPECT_EQ(other->Release(), 0u);
}

// A parent that is absent or of another class gives the longer text with "is expected"; a unit
// that was found but refuses gives the class name alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartParent,
    ::testing::Values(ParentCase{"NoSuchObject", 0x03059999, QB_OK, "parent - KyrProcessingUnit is expected"},
                      ParentCase{"NotAUnit", 0x03050001, QB_OK, "parent - KyrProcessingUnit is expected"},
                      ParentCase{"UnitRefuses", kUnitId, QB_DEV_INVALIDSTATE, "KyrProcessingUnit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartTest, AParentOfAnotherVersionIsRefused) {
  unit->values[0x03080510] = {4, 0, 0, 0, 0, 0, 0, 0, 98, 0, 0, 0, 1, 0, 0, 0};
  part = Make<Part>(kPartId, "Part1");
  EXPECT_EQ(MoveTo(part, QB_STATE_PREOP), QB_DEV_VERSION);
  ASSERT_FALSE(Events().empty());
  EXPECT_EQ(Events()[0].first, 9074u);
  EXPECT_EQ(unit->parts.Size(), 0u);
}

TEST_F(PartTest, ModulesAreListedOnceAndRemovedByIdentity) {
  MakePartInPreop();
  FakeModuleHandle first, second, secondAgain;
  // The part compares identities and not pointers. `secondAgain` has its own address but names
  // `second` as its identity, so adding it changes nothing and removing it takes `second` out.
  secondAgain.identity = &second;  // another interface of the second module
  EXPECT_EQ(part->AddModule(nullptr), QB_E_POINTER);
  EXPECT_EQ(part->AddModule(&first), QB_OK);
  EXPECT_EQ(part->AddModule(&second), QB_OK);
  EXPECT_EQ(part->AddModule(&secondAgain), QB_OK);
  EXPECT_EQ(part->AddModule(&first), QB_OK);
  EXPECT_EQ(Count(), 2u);
  // A fake handle starts with one reference and the list adds one, which gives 2. The second
  // AddModule of the same handle must not add a third, and the duplicate `secondAgain` stays at 1.
  EXPECT_EQ(first.refs, 2u);  // the part's reference
  EXPECT_EQ(secondAgain.refs, 1u);

  IModuleHandle* out = nullptr;
  EXPECT_EQ(part->GetModule(1, &out), QB_OK);
  EXPECT_EQ(out, &second);
  // Its own reference, the list's and the one handed out with `out` make 3. GetModule passes a
  // reference to the caller, who has to release it.
  EXPECT_EQ(second.refs, 3u);
  out->Release();
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(part->GetModule(2, &out), QbDeviceError(0x21));
  EXPECT_EQ(part->GetModule(0, nullptr), QB_E_POINTER);
  EXPECT_EQ(part->GetModuleCount(nullptr), QB_E_POINTER);

  // Removed through another of its interfaces; the entry stays, empty.
  EXPECT_EQ(part->RemoveModule(&secondAgain), QB_OK);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(Count(), 2u);
  // `out` starts non-null to show that the part itself writes the null. An emptied entry answers
  // QB_OK with a null pointer, so callers have to check the pointer as well as the result.
  out = &first;
  EXPECT_EQ(part->GetModule(1, &out), QB_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(part->RemoveModule(&second), QB_DEV_NONAME);
  EXPECT_EQ(part->RemoveModule(nullptr), QB_E_POINTER);

  // A module that comes back takes the emptied entry.
  EXPECT_EQ(part->AddModule(&second), QB_OK);
  EXPECT_EQ(Count(), 2u);
  out = nullptr;
  EXPECT_EQ(part->GetModule(1, &out), QB_OK);
  EXPECT_EQ(out, &second);
  out->Release();
  // Going to INIT releases the modules and clears the list, so the count drops to 0. RemoveModule,
  // by contrast, keeps the entry and with it the count and the indexes of the others.
  ASSERT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(part->Release(), 0u);
  part = nullptr;
}

TEST_F(PartTest, ModuleCountAndIds) {
  MakePartInPreop();
  for (FakeModuleObject* m : {&moduleA, &moduleB, &moduleC}) ASSERT_EQ(part->AddModule(m), QB_OK);
  // Only modules that answer their motor module count as the part's own.
  EXPECT_TRUE(part->Modules().Empty());
  // Three modules are listed, but none has given a motor module, so the part's own list is empty
  // and the step up is refused.
  EXPECT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  // Module A is taken out and added again once it has a motor. It goes back into entry 0, which it
  // had just emptied, so the ids below still read A, B, C and the count is 3, not 4.
  ASSERT_EQ(part->RemoveModule(&moduleA), QB_OK);
  moduleA.motor = &motorA;
  ASSERT_EQ(part->AddModule(&moduleA), QB_OK);

  uint32_t count = 0;
  uint32_t size = sizeof count;
  EXPECT_EQ(Read(0x03080207, &count, size), QB_OK);
  EXPECT_EQ(count, 3u);
  // The size has to match exactly: eight bytes of room are refused for a four-byte count, and
  // `size` comes back as 4.
  uint64_t wide = 0;
  size = sizeof wide;
  EXPECT_EQ(Read(0x03080207, &wide, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 4u);

  uint32_t ids[3] = {};
  size = sizeof ids;
  EXPECT_EQ(Read(0x03080208, ids, size), QB_DEV_INVALIDSTATE);  // outside OP
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  // Three ids need 3 * 4 = 12 bytes. With room for one the part reports 12 and does not spill into
  // the second element, which is still 0.
  size = 4;
  EXPECT_EQ(Read(0x03080208, ids, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(ids[1], 0u);
  size = sizeof ids;
  EXPECT_EQ(Read(0x03080208, ids, size), QB_OK);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 3), (std::vector<uint32_t>{0x05010001, 0x05010002, 0x05010003}));
  // A removed module's empty entry is left out.
  ASSERT_EQ(part->RemoveModule(&moduleB), QB_OK);
  // Two ids are left, so 8 bytes come back and module C moves up to index 1. A position in this
  // answer is therefore not an index for GetModule.
  size = sizeof ids;
  EXPECT_EQ(Read(0x03080208, ids, size), QB_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(ids[1], 0x05010003u);
}

TEST_F(PartTest, OriginTransformIsKeptInTheBoundRecordOnceThereIsOne) {
  MakePartInPreop();
  const uint8_t written[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(part->SetObjPara(0x03080260, 12, written, 0), QB_OK);
  EXPECT_EQ(part->SetObjPara(0x03080260, 8, written, 0), QB_DEV_SIZE);
  uint8_t read[12] = {};
  uint32_t size = 8;
  EXPECT_EQ(Read(0x03080260, read, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);  // not told the size
  size = 12;
  EXPECT_EQ(Read(0x03080260, read, size), QB_OK);
  EXPECT_EQ(std::memcmp(read, written, 12), 0);

  // Binding carries the value written before into the record. From then on the record is where the
  // value lives: a write lands in its bytes, and the 42 put there directly is what the next read
  // returns.
  PartRecord record{};
  unit->partViews[0]->BindRecord(&record);
  EXPECT_EQ(std::memcmp(record.bytes, written, 12), 0);
  const uint8_t later[12] = {9, 9, 9};
  EXPECT_EQ(part->SetObjPara(0x03080260, 12, later, 0), QB_OK);
  EXPECT_EQ(std::memcmp(record.bytes, later, 12), 0);
  record.bytes[0] = 42;
  EXPECT_EQ(Read(0x03080260, read, size), QB_OK);
  EXPECT_EQ(read[0], 42);
}

TEST_F(PartTest, ParametersItDoesNotKnow) {
  MakePartInPreop();
  uint32_t value = 0;
  uint32_t size = sizeof value;
  EXPECT_EQ(part->SetObjPara(0x1234, 4, &value, 0), QB_DEV_UNKNOWNPARA);
  // 0x9234 differs from 0x1234 just in bit 0x8000. With that bit set an unknown parameter is
  // answered as ignored instead of being refused.
  EXPECT_EQ(part->SetObjPara(0x9234, 4, &value, 0), QB_S_IGNORED);
  EXPECT_EQ(Read(0x1234, &value, size), QB_DEV_UNKNOWNPARA);
  // The parameter is known and the size fits, so the selector 1 is the sole reason for this
  // refusal.
  EXPECT_EQ(Read(0x03080207, &value, size, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(part->SetObjPara(0x03080260, 12, &value, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(Read(DataAreaPid(0, 0), &value, size), QB_DEV_NODATAAREA);
  char text[48] = {};
  size = sizeof text;
  EXPECT_EQ(Read(0x03080287, text, size), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
}

// Control areas configured under the part register with it in their own
// INIT->PREOP; of overlapping areas the first registered wins.
TEST_F(PartTest, FindsTheFirstRegisteredControlAreaAtAPosition) {
  MakePartInPreop();
  std::vector<Core::ControlArea*> areas;
  // The stretches overlap between 50 and 100, which is where the order of registration decides.
  const double stretches[][2] = {{0.0, 100.0}, {50.0, 150.0}};
  uint32_t id = 0x03060001;
  for (const auto& stretch : stretches) {
    Core::ControlArea* area = Make<Core::ControlArea>(id++, "Area", kPartId);
    objtest::InitListBuilder list;
    list.Add(Core::kPidAreaStart, &stretch[0], 8).Add(Core::kPidAreaEnd, &stretch[1], 8);
    // The limits travel in the init list of the same call that registers the area, so SetObjState
    // is called directly to pass them along.
    ASSERT_EQ(area->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK);
    areas.push_back(area);
  }
  // Returns the object behind the area found, or null. `area` starts as a bogus non-null pointer,
  // so a part that finds nothing must write the null itself. The reference handed out is released
  // here, or the areas' last Release at the end would not answer 0.
  auto found = [&](double position, QbResult expected) -> Core::ControlArea* {
    IControlArea* area = reinterpret_cast<IControlArea*>(1);
    EXPECT_EQ(part->FindControlArea(position, &area), expected) << position;
    if (!area) return nullptr;
    Core::ControlArea* object = nullptr;
    area->GetObject(&object);
    area->Release();
    return object;
  };
  // 75 lies in both stretches and goes to the first area, 120 lies in the second alone, and 200 in
  // neither.
  EXPECT_EQ(found(75.0, QB_OK), areas[0]);
  EXPECT_EQ(found(120.0, QB_OK), areas[1]);
  EXPECT_EQ(found(200.0, QB_S_IGNORED), nullptr);
  EXPECT_EQ(part->FindControlArea(10.0, nullptr), QB_E_POINTER);

  // The first area leaves; the second is found where both were.
  ASSERT_EQ(MoveTo(areas[0], QB_STATE_INIT), QB_OK);
  EXPECT_EQ(found(75.0, QB_OK), areas[1]);
  EXPECT_EQ(found(25.0, QB_S_IGNORED), nullptr);
  // An area that never registered.
  Core::ControlArea* stranger = Make<Core::ControlArea>(0x03060009, "Stranger", kPartId);
  IControlArea* strangerArea = nullptr;
  ASSERT_EQ(stranger->QueryInterface(IID_IControlArea, reinterpret_cast<void**>(&strangerArea)), QB_OK);
  EXPECT_EQ(part->RemoveControlArea(strangerArea), QB_DEV_NONAME);
  strangerArea->Release();
  EXPECT_EQ(stranger->Release(), 0u);
  EXPECT_EQ(part->AddControlArea(nullptr), QB_E_POINTER);
  // The first area is in INIT already; asking for that state again is expected to succeed, so the
  // loop needs no special case.
  for (Core::ControlArea* area : areas) {
    EXPECT_EQ(MoveTo(area, QB_STATE_INIT), QB_OK);
    EXPECT_EQ(area->Release(), 0u);
  }
}

TEST_F(PartTest, InterfacesThePartAnswers) {
  part = Make<Part>(kPartId, "Part1");
  // The three ids have to yield one and the same pointer, since that pointer is what tells whether
  // two interfaces belong to one object.
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
    void* out = nullptr;
    ASSERT_EQ(part->QueryInterface(iid, &out), QB_OK);
    EXPECT_EQ(out, static_cast<IComponentObject*>(part));
    part->Release();
  }
  void* out = nullptr;
  ASSERT_EQ(part->QueryInterface(IID_IPart, &out), QB_OK);
  EXPECT_EQ(out, static_cast<IPart*>(part));
  part->Release();
  EXPECT_EQ(part->QueryInterface(IID_ITrack, &out), QB_DEV_NOIFACE);
  // A refused query clears `out`, which still held the IPart pointer from the query before.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(part->Release(), 0u);
  part = nullptr;
}

}  // namespace
}  // namespace leastparttest
