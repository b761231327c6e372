// The base-unit interface as a runtime object before a start-up binds it to
// its node: its own parameters, the node entries, the OP-only commands and
// its registration with the LYP controller.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/fakes/RegistrationFakes.h"
#include "ona/lyp/LypObjectFixture.h"

namespace lyptest {
namespace {

using namespace Core::QbCom::BaseUnitPid;

// Checks how a base-unit interface answers while no node is bound to it, and how it joins and
// leaves its controller. The first tests read and write parameters by ID in chosen object states
// and compare result codes, returned sizes and traces. The later ones move the interface between
// INIT and PREOP, where it registers with its parent, first against a real controller and then
// against one whose answers the test picks. The parent must already stand in the object server
// when the interface goes to PREOP, or the interface stays in INIT.
class BaseUnitInterfaceTest : public LypObjectTest {
 protected:
  // The unit and controller in PREOP, the interface in `state`.
  LypBaseUnitInterface* InState(uint32_t state) {
    // Comes first because the interface looks up its controller by ID and registers with it on the
    // way to PREOP.
    ControllerInPreop();
    LypBaseUnitInterface* object = Make<LypBaseUnitInterface>(kInterfaceId, "BaseUnit1", kControllerId);
    // A new object is already in INIT, so that state needs no move.
    if (state > QB_STATE_INIT) {
      EXPECT_EQ(MoveTo(object, state), QB_OK);
    }
    return object;
  }
};

struct ReadCase {
  uint32_t pid;
  // The size the caller offers, which the call may overwrite.
  uint32_t size;
  QbResult result;
  // The size after the call. Entries of fixed size report the size they need even when they
  // refuse: kActiveValue offered 8 bytes answers QB_DEV_SIZE and 4. Entries sized by the start-up
  // and unknown IDs leave the offered size as it was.
  uint32_t sizeOut;
};

TEST_F(BaseUnitInterfaceTest, UnboundNodeEntriesAnswerInvalidStateAfterTheirSizeTest) {
  // Even in OP the object has no node here, so QB_DEV_INVALIDSTATE in the table comes from the
  // missing node and not from the object state.
  LypBaseUnitInterface* object = InState(QB_STATE_OP);
  const ReadCase cases[] = {
      // Exact sizes are tested first.
      {kActiveValue, 4, QB_DEV_INVALIDSTATE, 4},
      {kActiveValue, 8, QB_DEV_SIZE, 4},
      {kDurationCopy, 4, QB_DEV_INVALIDSTATE, 4},
      {kRemainingTime, 3, QB_DEV_SIZE, 4},
      {kCyclicPayload, 5, QB_DEV_INVALIDSTATE, 5},
      {kCyclicPayload, 8, QB_DEV_SIZE, 5},
      {kPollAnswer, 5, QB_DEV_INVALIDSTATE, 5},
      {kStatusWord, 2, QB_DEV_INVALIDSTATE, 2},
      {kStatusWord, 4, QB_DEV_SIZE, 2},
      {kNearbyCount, 1, QB_DEV_INVALIDSTATE, 1},
      {kRowPriority, 2, QB_DEV_INVALIDSTATE, 2},
      {kLastSequence, 4, QB_DEV_INVALIDSTATE, 4},
      {kFramesSent, 8, QB_DEV_INVALIDSTATE, 8},
      {kAnswersReceived, 4, QB_DEV_SIZE, 8},
      // Sized by the start-up: the node first.
      {kSendLog, 4000, QB_DEV_INVALIDSTATE, 4000},
      {kReceiveLog, 0, QB_DEV_INVALIDSTATE, 0},
      {kQueueA, 64, QB_DEV_INVALIDSTATE, 64},
      {kQueueB, 64, QB_DEV_INVALIDSTATE, 64},
      {kFrameBuffers, 256, QB_DEV_INVALIDSTATE, 256},
      {kFrameBuffersAgain, 256, QB_DEV_INVALIDSTATE, 256},
      // Register ids of the database need the node's mover row.
      {0x0308037A, 8, QB_DEV_UNKNOWNPARA, 8},
      {0x03080599, 8, QB_DEV_UNKNOWNPARA, 8},
      // The object's own values.
      {kMoverId, 2, QB_DEV_SIZE, 4},
      {kPriority, 8, QB_OK, 2},
      {kTimedValue, 4, QB_OK, 4},
      {kDuration, 4, QB_OK, 4},
      {0x03002090, 2, QB_OK, 2},
      {0x03002060, 4, QB_OK, 4},
      {0x03080510, 16, QB_OK, 16},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "pid 0x" << c.pid << " size " << std::dec << c.size);
    uint8_t buffer[4096];
    // Marks the start of the buffer, so that the check below can show a failed read wrote nothing
    // to its first byte.
    std::memset(buffer, 0xCD, 16);
    // A copy, because Read changes the size through its reference.
    uint32_t size = c.size;
    EXPECT_EQ(Read(object, c.pid, buffer, size), c.result);
    EXPECT_EQ(size, c.sizeOut);
    if (QbFailed(c.result)) {
      EXPECT_EQ(buffer[0], 0xCD);
    }
  }
  uint32_t size = 4;
  uint8_t buffer[4];
  EXPECT_EQ(Read(object, kMoverId, buffer, size, 1), QB_DEV_SELECTOR);
}

struct WriteCase {
  const char* name;
  uint32_t pid;
  // The object state the case belongs to. The loop below skips the case in the other three.
  uint32_t state;
  uint32_t size;
  QbResult result;
};

TEST_F(BaseUnitInterfaceTest, WritesFollowTheirStateSizeAndNodeRules) {
  const WriteCase cases[] = {
      {"context value in INIT", 0x03002090, QB_STATE_INIT, 2, QB_OK},
      {"context value in PREOP", 0x03002090, QB_STATE_PREOP, 2, QB_DEV_INVALIDSTATE},
      {"context value of 4 bytes", 0x03002090, QB_STATE_INIT, 4, QB_DEV_SIZE},
      {"task in INIT", 0x03002060, QB_STATE_INIT, 4, QB_OK},
      {"task in OP", 0x03002060, QB_STATE_OP, 4, QB_DEV_INVALIDSTATE},
      {"mover id in INIT", kMoverId, QB_STATE_INIT, 4, QB_OK},
      {"mover id in PREOP", kMoverId, QB_STATE_PREOP, 4, QB_DEV_INVALIDSTATE},
      {"mover id in SAFEOP", kMoverId, QB_STATE_SAFEOP, 4, QB_DEV_INVALIDSTATE},
      {"mover id in OP", kMoverId, QB_STATE_OP, 4, QB_E_NOTIMPL},
      {"mover id of 2 bytes", kMoverId, QB_STATE_OP, 2, QB_DEV_SIZE},
      {"priority in OP", kPriority, QB_STATE_OP, 2, QB_OK},
      {"priority of 4 bytes", kPriority, QB_STATE_INIT, 4, QB_DEV_SIZE},
      {"timed value", kTimedValue, QB_STATE_OP, 4, QB_OK},
      {"duration of 8 bytes", kDuration, QB_STATE_OP, 8, QB_DEV_SIZE},
      // OP entries do nothing and answer 0 in other states, whatever the size.
      {"read address in SAFEOP", kReadAddress, QB_STATE_SAFEOP, 1, QB_OK},
      {"send data of 7 bytes in PREOP", kSendData, QB_STATE_PREOP, 7, QB_OK},
      {"timed-value trigger in INIT", kTriggerTimedValue, QB_STATE_INIT, 0, QB_OK},
      {"command in SAFEOP", kDispatchCommand, QB_STATE_SAFEOP, 4, QB_OK},
      // In OP: sizes first, then the node.
      {"send data of 7 bytes", kSendData, QB_STATE_OP, 7, QB_DEV_SIZE},
      {"send data", kSendData, QB_STATE_OP, 8, QB_DEV_INVALIDSTATE},
      {"read data of 3 bytes", kReadData, QB_STATE_OP, 3, QB_DEV_SIZE},
      {"read data", kReadData, QB_STATE_OP, 2, QB_DEV_INVALIDSTATE},
      {"read register of 9 bytes", kReadRegister, QB_STATE_OP, 9, QB_DEV_SIZE},
      {"read register", kReadRegister, QB_STATE_OP, 8, QB_DEV_INVALIDSTATE},
      {"write register of 256 bytes", kWriteRegister, QB_STATE_OP, 256, QB_DEV_SIZE},
      {"write register", kWriteRegister, QB_STATE_OP, 264, QB_DEV_INVALIDSTATE},
      {"read address", kReadAddress, QB_STATE_OP, 0, QB_DEV_INVALIDSTATE},
      {"device info", kReadDeviceInfo, QB_STATE_OP, 3, QB_DEV_INVALIDSTATE},
      {"timed-value trigger", kTriggerTimedValue, QB_STATE_OP, 0, QB_DEV_INVALIDSTATE},
      {"command", kDispatchCommand, QB_STATE_OP, 4, QB_DEV_INVALIDSTATE},
      {"unknown", 0x03080599, QB_STATE_OP, 4, QB_DEV_UNKNOWNPARA},
      {"unknown with bit 0x8000", 0x03088599, QB_STATE_INIT, 4, QB_S_IGNORED},
      {"read-only value", kStatusWord, QB_STATE_OP, 2, QB_DEV_UNKNOWNPARA},
  };
  // Goes through the states with a fresh object each time, so values written in one state cannot
  // affect the cases of the next.
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
    LypBaseUnitInterface* object = InState(state);
    for (const WriteCase& c : cases) {
      if (c.state != state) continue;
      SCOPED_TRACE(c.name);
      const size_t tracesBefore = Traces().size();
      // One byte more than the case needs, so data() is a real address even for writes of size 0.
      // Four bytes of 0x11 also form a small finite float, which kTimedValue accepts, whereas it
      // refuses a NaN.
      std::vector<uint8_t> bytes(c.size + 1, 0x11);
      EXPECT_EQ(object->SetObjPara(c.pid, c.size, bytes.data(), 0), c.result);
      // Only the two untested commands trace without a node.
      const bool traced = state == QB_STATE_OP && (c.pid == kReadAddress || c.pid == kReadDeviceInfo);
      // Compares with the count taken before the write, so a stray trace from a case that should
      // be silent fails under that case's name.
      EXPECT_EQ(Traces().size(), tracesBefore + (traced ? 1 : 0));
    }
    // The value and its size would be valid for kPriority, so the refusal can only come from
    // selector 1.
    EXPECT_EQ(object->SetObjPara(kPriority, 2, "\1\0", 1), QB_DEV_SELECTOR);
    // The objects go before the unit returns to INIT. InState can then bring up unit, controller
    // and interface again under the same IDs.
    ReleaseObjects();
    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  }
  // Collected over all four states, so this also proves that neither command traced outside OP.
  // The order is that of the table.
  EXPECT_EQ(TracesWith("(DEBUG)"), (std::vector<std::string>{"BaseUnit1: (DEBUG) Read address is triggered...",
                                                               "BaseUnit1: (DEBUG) Read device info is triggered..."}));
}

TEST_F(BaseUnitInterfaceTest, ValuesWrittenAreReadBackAndTheMoverIdIsKeptInEveryState) {
  LypBaseUnitInterface* object = InState(QB_STATE_INIT);
  EXPECT_EQ(Write(object, kPriority, uint16_t{5}), QB_OK);
  EXPECT_EQ(Write(object, kTimedValue, 2.0f), QB_OK);
  EXPECT_EQ(Write(object, kDuration, 0.5f), QB_OK);
  // Refused before it is stored: the read further down still finds the 0.5 written just before.
  EXPECT_EQ(Write(object, kDuration, std::numeric_limits<float>::infinity()), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(Write(object, kTimedValue, std::numeric_limits<float>::quiet_NaN()), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(Write(object, kMoverId, uint32_t{3}), QB_OK);
  ASSERT_EQ(MoveTo(object, QB_STATE_OP), QB_OK);
  // In OP the write answers QB_E_NOTIMPL but still takes effect, as the next check finds 4 and not
  // the earlier 3. A caller must not read this result as "value unchanged".
  EXPECT_EQ(Write(object, kMoverId, uint32_t{4}), QB_E_NOTIMPL);
  EXPECT_EQ(object->MoverId(), 4u);
  float value = 0;
  uint32_t size = 4;
  ASSERT_EQ(Read(object, kDuration, &value, size), QB_OK);
  EXPECT_EQ(value, 0.5f);
  ASSERT_EQ(Read(object, kTimedValue, &value, size), QB_OK);
  EXPECT_EQ(value, 2.0f);
  uint16_t priority = 0;
  // Set back to 2, since the float reads left the size at 4 and a priority has two bytes.
  size = 2;
  ASSERT_EQ(Read(object, kPriority, &priority, size), QB_OK);
  EXPECT_EQ(priority, 5u);
  void* self = nullptr;
  EXPECT_EQ(object->GetObject(&self), QB_OK);
  EXPECT_EQ(self, object);
  // Starts as a valid pointer, so that the check for null proves the refused query cleared it.
  void* out = object;
  EXPECT_EQ(object->QueryInterface(IID_ILypBaseUnitRegistry, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(object->QueryInterface(IID_ILypBaseUnit, &out), QB_OK);
  EXPECT_EQ(out, static_cast<ILypBaseUnit*>(object));
  static_cast<ILypBaseUnit*>(out)->Release();
}

// --- registration with the controller ------------------------------------------------------------------

TEST_F(LypObjectTest, AnInterfaceRegistersWithItsControllerAndLeavesIt) {
  LypController* controller = ControllerInPreop();
  // Both reference counts are noted before registration, so that the return to INIT can be checked
  // for references left behind in either direction.
  const uint32_t controllerRefs = RefsOf(controller);
  LypBaseUnitInterface* object = Make<LypBaseUnitInterface>(kInterfaceId, "BaseUnit1", kControllerId);
  const uint32_t refs = RefsOf(object);
  ASSERT_EQ(MoveTo(object, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(controller->GetBaseUnitEntries()->Size(), 1u);
  EXPECT_EQ((*controller->GetBaseUnitEntries())[0].Id(), kInterfaceId);
  EXPECT_EQ(RefsOf(object), refs + 2);  // the object server's and the controller's
  // Only asks for a rise, so the exact number of references an interface takes on its controller
  // is not fixed here.
  EXPECT_GT(RefsOf(controller), controllerRefs);
  EXPECT_EQ(TracesWith("registered"), (std::vector<std::string>{"LypController1 BaseUnitInterface is registered"}));
  EXPECT_TRUE(Events().empty());

  ASSERT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
  // Leaving clears the interface pointer but keeps the entry in the list. Code that walks the
  // entries therefore has to expect null.
  EXPECT_EQ((*controller->GetBaseUnitEntries())[0].Interface(), nullptr);
  EXPECT_EQ(RefsOf(object), refs);
  EXPECT_EQ(RefsOf(controller), controllerRefs);
  // The same object can register again.
  ASSERT_EQ(MoveTo(object, QB_STATE_PREOP), QB_OK);
  // Registering again adds a second entry and does not reuse the cleared one, so the size of the
  // list is not the number of registered interfaces.
  EXPECT_EQ(controller->GetBaseUnitEntries()->Size(), 2u);
}

// A controller as the interface sees it, with its answers to choose.
class ChoosyController final : public coretest::FakeLypControllerObject {
 public:
  using FakeLypControllerObject::FakeLypControllerObject;
  // The defaults accept the interface and report the matching version, so a case changes only the
  // answer it wants to see refused.
  QbResult registerResult = QB_OK;
  ObjectVersion version = kModuleVersion;
  QbResult Register(IBaseInterface*) override { return registerResult; }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t) override {
    // Only the version is answered, which is what the interface compares before it accepts the
    // controller.
    if (pid != 0x03080510) return QB_DEV_UNKNOWNPARA;
    return ReadParameterValue(version, size, data);
  }
};

struct InterfaceParentCase {
  // Also used as the name of the generated test, so it may hold only letters, digits and
  // underscores.
  const char* name;
  uint32_t parentId;
  QbResult registerResult;
  ObjectVersion version;
  uint32_t event;
  // Null where the text is not compared, as in the version case, which checks the event ID alone.
  const char* text;
};

class InterfaceParent : public LypObjectTest, public ::testing::WithParamInterface<InterfaceParentCase> {};

TEST_P(InterfaceParent, WithoutAControllerThatTakesItTheInterfaceStaysInInit) {
  const InterfaceParentCase& c = GetParam();
  ASSERT_EQ(ToPreop(), QB_OK);
  ChoosyController controller(0x03060007);
  controller.registerResult = c.registerResult;
  controller.version = c.version;
  // Added in all cases, although the first two name another parent. They fail because of the ID
  // they were given and not because no controller exists.
  ASSERT_EQ(runtime.server.AddObject(0x03060007, static_cast<IComponentObject*>(&controller)), QB_OK);
  LypBaseUnitInterface* object = Make<LypBaseUnitInterface>(kInterfaceId, "BaseUnit1", c.parentId);
  // Accepts any failure code. The event checked below tells the reasons apart.
  EXPECT_TRUE(QbFailed(MoveTo(object, QB_STATE_PREOP)));
  uint32_t state = 0;
  object->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  // The failed step must also undo the interface's own entry in the object server, or its ID would
  // stay taken.
  EXPECT_FALSE(runtime.server.IsRegistered(kInterfaceId));
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, c.event);
  if (c.text) {
    EXPECT_EQ(events[0].second, c.text);
  }
  // The controller is a local object, so the server has to give it up before the test ends.
  runtime.server.RemoveObject(0x03060007);
  // Back to the single reference it started with, so neither the server nor the refused interface
  // still holds the controller.
  EXPECT_EQ(controller.refs.load(), 1);
}

// The first two cases fail at finding a controller and the third at Register. In the last one
// Register would succeed, but the version with 97 as its third number does not match, which gives
// event 9074.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceParent,
    ::testing::Values(
        InterfaceParentCase{"NoSuchObject", 0x03069999, QB_OK, kModuleVersion, 9029,
                            "parent - KyrLypController is expected"},
        // The processing unit is no LYP controller.
        InterfaceParentCase{"TheUnit", coretest::kUnitId, QB_OK, kModuleVersion, 9029,
                            "parent - KyrLypController is expected"},
        InterfaceParentCase{"ControllerRefuses", 0x03060007, QB_DEV_NOMEMORY, kModuleVersion, 9029, "KyrLypController"},
        InterfaceParentCase{"OtherVersion", 0x03060007, QB_OK, ObjectVersion{4, 0, 97, 0}, 9074, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lyptest
