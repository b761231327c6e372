// The LYP controller as a runtime object: its parameters, its registry of
// base-unit interfaces and its registration with the processing unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/DriverFakes.h"
#include "framework/object/InitListBuilder.h"
#include "ona/lyp/LypObjectFixture.h"

namespace lyptest {
namespace {

// Checks the controller from outside through its parameters, reference counts, registry pointers
// and logged events. Tables of read and write cases run against a new controller in each of four
// states, and an init list is followed from the move to PREOP into the shared settings. The
// registration tests take reference counts first, then expect a refused or undone step to leave
// them as they were. Controllers in OP go down through SAFEOP before INIT, and the last Release
// comes only after that.
struct ParameterCase {
  uint32_t pid;
  uint32_t state;       // the controller's state at the access
  uint32_t size;        // bytes offered
  // Zero in the accepted cases; the one case with 1 expects QB_DEV_SELECTOR.
  uint32_t selector;
  QbResult result;
  // The size the call leaves behind. A buffer that is too short gets the size needed, so 1 byte
  // offered for 0x03002090 comes back as 2.
  uint32_t sizeOut;
  uint32_t value;       // the first sizeOut bytes, little-endian (reads)
};

// GoogleTest finds this by argument-dependent lookup when the read test calls PrintToString;
// without it a failing case would show up as raw bytes. Pid and state print in hex, the size in
// decimal.
void PrintTo(const ParameterCase& c, std::ostream* os) {
  *os << std::hex << "pid 0x" << c.pid << " state " << c.state << " size " << std::dec << c.size;
}

class LypControllerParameters : public LypObjectTest {
 protected:
  // Starts from PREOP and goes one way only: down for INIT, up for SAFEOP or OP, nowhere for PREOP
  // itself. The second test relies on the state constants rising in that order. The checks are
  // EXPECT because ASSERT needs a function that returns void.
  LypController* InState(uint32_t state) {
    LypController* controller = ControllerInPreop();
    if (state == QB_STATE_INIT) {
      EXPECT_EQ(MoveTo(controller, QB_STATE_INIT), QB_OK);
    }
    if (state >= QB_STATE_SAFEOP) {
      EXPECT_EQ(MoveTo(controller, state), QB_OK);
    }
    return controller;
  }
};

// Every LypSettings id with its default, in field order.
struct SettingDefault {
  uint32_t pid;
  uint32_t size;
  // The raw bytes read as an integer. Float settings such as the reach 0x03080365 fit as well,
  // since 0.0f has all bits zero.
  uint32_t value;
};
const SettingDefault kSettingDefaults[] = {
    {0x0308038B, 1, 0},   {0x0308050A, 1, 0}, {0x0308050C, 1, 4}, {0x0308052A, 1, 100}, {0x0308052B, 1, 100},
    {0x03080504, 1, 0},   {0x0308051A, 1, 0}, {0x0308051E, 4, 8}, {0x0308051F, 4, 8},   {0x0308052C, 4, 4},
    {0x03080501, 4, 0},   {0x03080500, 4, 0}, {0x0308051B, 4, 0}, {0x03080508, 4, 0},   {0x0308035B, 1, 0},
    {0x0308035C, 4, 0},   {0x0308035D, 4, 0}, {0x0308035E, 4, 0}, {0x0308035F, 4, 0},   {0x03080362, 4, 0},
    {0x03080363, 4, 0},   {0x03080364, 4, 0}, {0x03080365, 4, 0}, {0x03080360, 4, 0},
};

// Each case names the one state it runs in, so the table is walked once per state and cases of
// other states are passed over.
TEST_F(LypControllerParameters, ReadsFollowTheSizeAndSelectorRules) {
  std::vector<ParameterCase> cases = {
      {0x03002090, QB_STATE_INIT, 2, 0, QB_OK, 2, 0},
      {0x03002090, QB_STATE_INIT, 8, 0, QB_OK, 2, 0},
      {0x03002090, QB_STATE_INIT, 1, 0, QB_DEV_SIZE, 2, 0},
      {0x03002060, QB_STATE_OP, 3, 0, QB_DEV_SIZE, 4, 0},
      {0x03080506, QB_STATE_PREOP, 4, 0, QB_OK, 4, 0},
      {0x03080507, QB_STATE_PREOP, 4, 0, QB_DEV_INVALIDSTATE, 4, 0},
      {0x03080507, QB_STATE_OP, 0, 0, QB_OK, 0, 0},
      {0x03080510, QB_STATE_INIT, 16, 0, QB_OK, 16, 4},
      {0x03080510, QB_STATE_INIT, 15, 0, QB_DEV_SIZE, 16, 0},
      {0x03080287, QB_STATE_INIT, 3, 0, QB_DEV_SIZE, 9, 0},
      {0x0308050C, QB_STATE_INIT, 1, 1, QB_DEV_SELECTOR, 1, 0},
      {0x03080599, QB_STATE_INIT, 4, 0, QB_DEV_UNKNOWNPARA, 4, 0},
      {0x03088599, QB_STATE_INIT, 4, 0, QB_DEV_UNKNOWNPARA, 4, 0},  // bit 0x8000 only matters for writes
      // 0x3080505 is the unit's parameter, not the controller's.
      {0x03080505, QB_STATE_INIT, 4, 0, QB_DEV_UNKNOWNPARA, 4, 0},
  };
  // Each setting gives two cases: a full read in SAFEOP and a read one byte short in INIT. The
  // 4-byte 0x0308051E is offered 3 bytes and must report 4; the 1-byte 0x0308038B is offered 0 and
  // must report 1.
  for (const SettingDefault& d : kSettingDefaults) {
    cases.push_back({d.pid, QB_STATE_SAFEOP, d.size, 0, QB_OK, d.size, d.value});
    cases.push_back({d.pid, QB_STATE_INIT, d.size - 1, 0, QB_DEV_SIZE, d.size, 0});
  }
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
    LypController* controller = InState(state);
    for (const ParameterCase& c : cases) {
      if (c.state != state) continue;
      SCOPED_TRACE(::testing::PrintToString(c));
      uint8_t buffer[32];
      // The fill pattern shows whether a refused read wrote to the buffer; the else branch below
      // looks for it in the first byte.
      std::memset(buffer, 0xCD, sizeof buffer);
      uint32_t size = c.size;
      EXPECT_EQ(Read(controller, c.pid, buffer, size, c.selector), c.result);
      // The accepted read with 0 bytes offered is the id list in OP with no unit registered, where
      // nothing is to be copied and the size stays 0.
      EXPECT_EQ(size, c.size == 0 && c.result == QB_OK ? 0u : c.sizeOut);
      if (c.result == QB_OK) {
        uint32_t value = 0;
        // At most the first four bytes are compared, so of the 16 bytes of 0x03080510 only the
        // leading 4 counts. For shorter values the upper bytes stay zero from the initialisation,
        // and an empty result compares as 0.
        std::memcpy(&value, buffer, std::min<uint32_t>(c.sizeOut, 4));
        EXPECT_EQ(value, c.value);
      } else {
        EXPECT_EQ(buffer[0], 0xCD);
      }
    }
    // OP is left by way of SAFEOP; the other states go to INIT in one move.
    if (state == QB_STATE_OP) {
      ASSERT_EQ(MoveTo(controller, QB_STATE_SAFEOP), QB_OK);
    }
    ASSERT_EQ(MoveTo(controller, QB_STATE_INIT), QB_OK);
    Forget(controller);
    // A result of 0 means nobody else still holds the controller, so the moves down must have
    // given back what registration took.
    EXPECT_EQ(controller->Release(), 0u);
    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  }
}

struct WriteCase {
  const char* name;
  uint32_t pid;
  uint32_t state;
  // Its length is also the size passed to the write, so a wrong-size case is just a list of
  // another length, such as {16} for the 4-byte queue A.
  std::vector<uint8_t> bytes;
  uint32_t selector;
  QbResult result;
  bool stored;  // the bytes read back afterwards
};

// Low byte first, as the parameters are laid out: 0x02010020 becomes 20 00 01 02.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Copies the bit pattern with memcpy, which avoids an aliasing violation and keeps NaN and
// infinity intact. 120.0f is 0x42F00000 and becomes 00 00 F0 42.
std::vector<uint8_t> F32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return U32(v);
}

// Cases of one state share a controller, so accepted writes stay in force for later ones. A
// refused write is therefore compared with the value read just before it, not with the default: in
// OP device type 1 is stored, then 255 is refused and 1 must still be there.
TEST_F(LypControllerParameters, WritesFollowTheStateAndSizeRules) {
  const std::vector<WriteCase> cases = {
      {"context value in INIT", 0x03002090, QB_STATE_INIT, {0x34, 0x12}, 0, QB_OK, true},
      {"context value of 4 bytes", 0x03002090, QB_STATE_INIT, U32(5), 0, QB_DEV_SIZE, false},
      {"context value in PREOP", 0x03002090, QB_STATE_PREOP, {1, 0}, 0, QB_DEV_INVALIDSTATE, false},
      {"task in INIT", 0x03002060, QB_STATE_INIT, U32(0x02010020), 0, QB_OK, true},
      {"task of 2 bytes", 0x03002060, QB_STATE_INIT, {1, 2}, 0, QB_DEV_SIZE, false},
      {"task in OP", 0x03002060, QB_STATE_OP, U32(0x02010020), 0, QB_DEV_INVALIDSTATE, false},
      {"block size in OP", 0x0308050C, QB_STATE_OP, {6}, 0, QB_OK, true},
      {"block size of 4 bytes", 0x0308050C, QB_STATE_PREOP, U32(6), 0, QB_DEV_SIZE, false},
      {"queue A in SAFEOP", 0x0308051E, QB_STATE_SAFEOP, U32(16), 0, QB_OK, true},
      {"queue A of 1 byte", 0x0308051E, QB_STATE_SAFEOP, {16}, 0, QB_DEV_SIZE, false},
      {"wait time", 0x03080508, QB_STATE_OP, F32(0.002f), 0, QB_OK, true},
      {"reach", 0x03080365, QB_STATE_INIT, F32(120.0f), 0, QB_OK, true},
      {"reach not a number", 0x03080365, QB_STATE_INIT, F32(std::numeric_limits<float>::quiet_NaN()), 0,
       QB_DEV_INVALIDVALUE, false},
      {"gain infinite", 0x03080362, QB_STATE_OP, F32(std::numeric_limits<float>::infinity()), 0, QB_DEV_INVALIDVALUE,
       false},
      {"device type 1", 0x0308038B, QB_STATE_OP, {1}, 0, QB_OK, true},
      {"device type 2", 0x0308038B, QB_STATE_INIT, {2}, 0, QB_DEV_INVALIDVALUE, false},
      {"device type 255", 0x0308038B, QB_STATE_OP, {255}, 0, QB_DEV_INVALIDVALUE, false},
      {"selector", 0x0308050C, QB_STATE_INIT, {6}, 3, QB_DEV_SELECTOR, false},
      {"slot count is read only", 0x03080506, QB_STATE_INIT, U32(1), 0, QB_DEV_UNKNOWNPARA, false},
      {"unknown", 0x03080599, QB_STATE_INIT, U32(1), 0, QB_DEV_UNKNOWNPARA, false},
      {"unknown with bit 0x8000", 0x03088599, QB_STATE_OP, U32(1), 0, QB_S_IGNORED, false},
  };
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
    LypController* controller = InState(state);
    for (const WriteCase& c : cases) {
      if (c.state != state) continue;
      SCOPED_TRACE(c.name);
      // Both start zeroed, so all eight bytes can be compared after a refusal even if the
      // parameter is shorter.
      uint8_t before[8] = {}, after[8] = {};
      uint32_t size = sizeof before;
      const QbResult known = Read(controller, c.pid, before, size);
      EXPECT_EQ(controller->SetObjPara(c.pid, uint32_t(c.bytes.size()), c.bytes.data(), c.selector), c.result);
      size = sizeof after;
      // An id that cannot be read has no value to compare, so only the write's result counts. The
      // slot count 0x03080506 does get past this: its write is refused as unknown, yet it reads
      // back.
      if (QbFailed(known)) continue;
      ASSERT_EQ(Read(controller, c.pid, after, size), QB_OK);
      if (c.stored) {
        // Must hold before the memcmp, which uses this size to read from the case's bytes.
        ASSERT_EQ(size, c.bytes.size());
        EXPECT_EQ(std::memcmp(after, c.bytes.data(), size), 0);
      } else {
        EXPECT_EQ(std::memcmp(after, before, sizeof after), 0);
      }
    }
    if (state == QB_STATE_OP) {
      ASSERT_EQ(MoveTo(controller, QB_STATE_SAFEOP), QB_OK);
    }
    ASSERT_EQ(MoveTo(controller, QB_STATE_INIT), QB_OK);
    Forget(controller);
    EXPECT_EQ(controller->Release(), 0u);
    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  }
}

// The list is applied during the move from INIT to PREOP, so settings and registry are checked
// only after that move.
TEST_F(LypControllerParameters, AnInitListSetsSettingsAndTheProcessingUnitSeesThem) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LypController* controller = Make<LypController>(kControllerId, "LypController1", coretest::kUnitId);
  const float reach = 80.0f;
  objtest::InitListBuilder list;
  list.AddBytes(0x03002090, {7, 0})
      .AddU32(0x03002060, 0x02010020)
      .AddBytes(0x03080504, {1})
      .AddU32(0x03080500, 12)
      .AddU32(0x03080501, 5)
      .Add(0x03080365, &reach, 4)
      .AddBytes(0x0308038B, {1});
  ASSERT_EQ(MoveTo(controller, QB_STATE_PREOP, list.Data()), QB_OK);
  LypSettings* settings = unit->Repo().Registry().lypSettings;
  // The same object, not a copy: what the controller stores is what users of the registry read.
  ASSERT_EQ(settings, controller->GetSettings());
  EXPECT_EQ(settings->FrameLogging, 1u);
  EXPECT_EQ(settings->SendLogDepth, 12u);
  EXPECT_EQ(settings->ReceiveLogDepth, 5u);
  EXPECT_EQ(settings->NeighbourReach, 80.0f);
  EXPECT_EQ(settings->DeviceType, 1u);
  EXPECT_EQ(settings->BlockSize, 4u);  // untouched: the default
  // The frame-log pool as the unit's register read sees it.
  LypControllerInterface* view = unit->Repo().Registry().lypController;
  ASSERT_EQ(view, static_cast<LypControllerInterface*>(controller));
  EXPECT_EQ(view->GetEnableByte(), 1u);
  // Count A is the send log depth from 0x03080500 and count B the receive log depth from
  // 0x03080501.
  EXPECT_EQ(view->GetRegisterCountA(), 12u);
  EXPECT_EQ(view->GetRegisterCountB(), 5u);
  EXPECT_EQ(view->GetSetting(), 0u);
  uint16_t context = 0;
  uint32_t size = 2;
  EXPECT_EQ(Read(controller, 0x03002090, &context, size), QB_OK);
  EXPECT_EQ(context, 7u);
}

// The first entry is valid and the second is not, as device type 3 is out of range. The error must
// come out of the transition, with the controller still in INIT and absent from the unit's
// registry.
TEST_F(LypControllerParameters, AFailingInitListEntryStopsTheTransition) {
  ASSERT_EQ(ToPreop(), QB_OK);
  LypController* controller = Make<LypController>(kControllerId, "LypController1", coretest::kUnitId);
  objtest::InitListBuilder list;
  list.AddBytes(0x0308050C, {2}).AddBytes(0x0308038B, {3});
  const QbResult r = MoveTo(controller, QB_STATE_PREOP, list.Data());
  // The mask drops bits 12 to 15 on both sides, so the code still matches if the transition
  // changes those bits.
  EXPECT_EQ(r & 0xFFFF0FFF, QB_DEV_INVALIDVALUE & 0xFFFF0FFF);
  EXPECT_EQ(unit->Repo().Registry().lypController, nullptr);
  uint32_t state = 0;
  controller->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
}

// --- registration ----------------------------------------------------------------------------------

TEST_F(LypObjectTest, RegistersTheBaseUnitsAndListsTheirIdsInOp) {
  LypController* controller = ControllerInPreop();
  LypBaseUnitInterface* units[3];
  const uint32_t ids[3] = {0x03070001, 0x03070002, 0x03070003};
  const char* names[3] = {"Unit1", "Unit2", "Unit3"};
  for (int i = 0; i < 3; ++i) units[i] = Make<LypBaseUnitInterface>(ids[i], names[i], kControllerId);
  // Taken before any registration. It later serves for units 0 and 2 as well, because all three
  // are made the same way.
  const uint32_t before = RefsOf(units[1]);
  void* asRegistry = nullptr;
  // QueryInterface adds a reference, which the Release at the end of the test gives back.
  ASSERT_EQ(controller->QueryInterface(IID_ILypBaseUnitRegistry, &asRegistry), QB_OK);
  auto* registry = static_cast<ILypBaseUnitRegistry*>(asRegistry);
  for (LypBaseUnitInterface* u : units) ASSERT_EQ(registry->Register(static_cast<ILypBaseUnit*>(u)), QB_OK);
  EXPECT_EQ(RefsOf(units[1]), before + 1);
  EXPECT_EQ(TracesWith("BaseUnitInterface is registered"),
            std::vector<std::string>(3, "LypController1 BaseUnitInterface is registered"));

  // The second leaves by its primary interface: the same object.
  ASSERT_EQ(registry->Unregister(static_cast<IComponentObject*>(units[1])), QB_OK);
  EXPECT_EQ(RefsOf(units[1]), before);
  // Already gone, so a second attempt finds nothing, whichever interface pointer names the unit.
  EXPECT_EQ(registry->Unregister(static_cast<ILypBaseUnit*>(units[1])), QB_DEV_NONAME);
  // Has the controller as its parent but never registered; parentage alone does not put it in the
  // list.
  LypBaseUnitInterface* stranger = Make<LypBaseUnitInterface>(0x03070009, "Stranger", kControllerId);
  EXPECT_EQ(registry->Unregister(static_cast<ILypBaseUnit*>(stranger)), QB_DEV_NONAME);
  EXPECT_EQ(registry->Register(nullptr), QB_E_POINTER);
  EXPECT_EQ(registry->Unregister(nullptr), QB_E_POINTER);

  uint32_t slots = 0, size = 4;
  ASSERT_EQ(Read(controller, 0x03080506, &slots, size), QB_OK);
  // Still 3 after one unit left: the count covers the vacated slot, while the id list below leaves
  // it out.
  EXPECT_EQ(slots, 3u);
  uint32_t listed[4] = {};
  size = sizeof listed;
  EXPECT_EQ(Read(controller, 0x03080507, listed, size), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(MoveTo(controller, QB_STATE_OP), QB_OK);
  size = 4;
  EXPECT_EQ(Read(controller, 0x03080507, listed, size), QB_DEV_SIZE);
  // Two remaining units at 4 bytes each. The refused read reports this size, so a caller can come
  // back with a large enough buffer.
  EXPECT_EQ(size, 8u);
  size = sizeof listed;
  ASSERT_EQ(Read(controller, 0x03080507, listed, size), QB_OK);
  EXPECT_EQ(size, 8u);
  // Ids come in slot order with the gap closed, so the third unit's id follows the first's
  // directly.
  EXPECT_EQ(listed[0], ids[0]);
  EXPECT_EQ(listed[1], ids[2]);

  // PREOP->INIT gives every reference back.
  ASSERT_EQ(MoveTo(controller, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(controller, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(RefsOf(units[0]), before);
  EXPECT_EQ(RefsOf(units[2]), before);
  EXPECT_EQ(unit->Repo().Registry().lypController, nullptr);
  registry->Release();
}

TEST_F(LypObjectTest, TheControllerRegistersWithItsUnitAndLeavesIt) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // Taken before the controller exists and compared again after its return to INIT, while both
  // controllers are still alive. Merely existing, or failing to reach PREOP, must therefore hold
  // no reference to the unit.
  const uint32_t unitRefs = UnitRefs();
  LypController* controller = Make<LypController>(kControllerId, "LypController1", coretest::kUnitId);
  const uint32_t refs = RefsOf(controller);
  ASSERT_EQ(MoveTo(controller, QB_STATE_PREOP), QB_OK);
  EXPECT_TRUE(runtime.server.IsRegistered(kControllerId));
  EXPECT_EQ(unit->Repo().Registry().lypController, static_cast<LypControllerInterface*>(controller));
  EXPECT_EQ(unit->Repo().LypController().Id(), kControllerId);
  EXPECT_GT(UnitRefs(), unitRefs);  // the controller holds its unit
  EXPECT_TRUE(Events().empty());

  // A second controller at the same unit.
  LypController* second = Make<LypController>(0x03060002, "LypController2", coretest::kUnitId);
  // A unit takes one controller at a time. The refused one must leave no trace in the object
  // server and must not displace the first in the registry.
  EXPECT_EQ(MoveTo(second, QB_STATE_PREOP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, std::string>>{{9029, "KyrProcessingUnit"}}));
  EXPECT_FALSE(runtime.server.IsRegistered(0x03060002));
  EXPECT_EQ(unit->Repo().Registry().lypController, static_cast<LypControllerInterface*>(controller));

  ASSERT_EQ(MoveTo(controller, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(unit->Repo().Registry().lypController, nullptr);
  EXPECT_EQ(unit->Repo().LypController().Interface(), nullptr);
  EXPECT_FALSE(runtime.server.IsRegistered(kControllerId));
  EXPECT_EQ(UnitRefs(), unitRefs);
  EXPECT_EQ(RefsOf(controller), refs);
  // Now the second one is taken.
  EXPECT_EQ(MoveTo(second, QB_STATE_PREOP), QB_OK);
}

struct ParentCase {
  // Becomes the end of the test's name through the generator below, so it must be unique and may
  // hold only letters, digits and underscores.
  const char* name;
  uint32_t parentId;
  const char* text;
};

class ControllerParent : public LypObjectTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ControllerParent, WithoutAProcessingUnitTheControllerStaysInInit) {
  const ParentCase& c = GetParam();
  ASSERT_EQ(ToPreop(), QB_OK);
  // A runtime object of another class.
  LypController* other = Make<LypController>(0x03060005, "NotAUnit", 0);
  // Added by hand, without a move to PREOP, so the test also has to remove it by hand at the end.
  // Only the AnotherClass case uses it as parent.
  ASSERT_EQ(runtime.server.AddObject(0x03060005, static_cast<IComponentObject*>(other)), QB_OK);
  LypController* controller = Make<LypController>(kControllerId, "LypController1", c.parentId);
  EXPECT_TRUE(QbFailed(MoveTo(controller, QB_STATE_PREOP)));
  uint32_t state = 0;
  controller->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_FALSE(runtime.server.IsRegistered(kControllerId));
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, std::string>>{{9029, c.text}}));
  EXPECT_EQ(unit->Repo().Registry().lypController, nullptr);
  runtime.server.RemoveObject(0x03060005);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerParent,
                         ::testing::Values(ParentCase{"NoSuchObject", 0x03069999, "parent - KyrProcessingUnit is expected"},
                                           ParentCase{"AnotherClass", 0x03060005, "parent - KyrProcessingUnit is expected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LypObjectTest, AUnitOfAnotherVersionIsRefused) {
  drivertest::FakeUnit* fake = NewComponentObject<drivertest::FakeUnit>();
  // The test's own reference, given back by the Release at the end; a result of 0 there shows the
  // refused controller kept none.
  fake->AddRef();
  fake->SetObjectName("OldUnit");
  // Four little-endian words: 4, 0, 97, 0. The first equals the one the controller reports for the
  // same id, so the mismatch has to be found in a later word.
  fake->values[0x03080510] = {4, 0, 0, 0, 0, 0, 0, 0, 97, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(runtime.server.AddObject(0x03010099, static_cast<IComponentObject*>(fake)), QB_OK);
  LypController* controller = Make<LypController>(kControllerId, "LypController1", 0x03010099);
  EXPECT_EQ(MoveTo(controller, QB_STATE_PREOP), QB_DEV_VERSION);
  // Has to stop the test on failure, because the next line indexes the first event.
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].first, 9074u);
  runtime.server.RemoveObject(0x03010099);
  EXPECT_EQ(fake->Release(), 0u);
}

}  // namespace
}  // namespace lyptest
