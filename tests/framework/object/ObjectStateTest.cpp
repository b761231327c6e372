// The state machine: transitions and their handlers, the OP lock, deferred
// leaves of OP, registration at the object server.
#include <gtest/gtest.h>

#include <vector>

#include "FixtureObject.h"
#include "server/ObjectServer.h"

namespace objtest {
namespace {

// Tests make a handler answer this value and then expect the same value back from SetObjState, so
// a handler's own result has to pass through unchanged.
constexpr QbResult kFailure = QbDeviceError(0x07);
constexpr uint32_t kObjectId = 0x0A000001u;

// Brings a fresh fixture to state with every handler succeeding.
void MoveTo(FixtureObject& object, IObjectServer* server, uint32_t state) {
  // OP can be entered from SAFEOP only, so it takes two requests. An object that is already in
  // SAFEOP may come here as well: the first request then asks for the current state, which answers
  // QB_OK and runs no handler.
  if (state == QB_STATE_OP) {
    ASSERT_EQ(object.SetObjState(QB_STATE_SAFEOP, server, nullptr), QB_OK);
    ASSERT_EQ(object.SetObjState(QB_STATE_OP, server, nullptr), QB_OK);
  } else {
    ASSERT_EQ(object.SetObjState(state, server, nullptr), QB_OK);
  }
  ASSERT_EQ(object.State(), state);
  object.ClearCalls();
}

// One row of the table: from, holders, to and failing set the scene, and state, result, calls and
// opLocks are what must be found after the single request.
struct TransitionCase {
  const char* name;
  uint32_t from;
  uint32_t holders;  // TryLockOp holds taken before the request
  uint32_t to;
  Handler failing;   // Handler::Count: none fails
  uint32_t state;
  QbResult result;
  // Handlers in the order they ran, separated by a space; "" means that none ran. "LeaveLocked" is
  // the hook of a leave that finds holders, as in the row that asks an object with one holder to
  // go to SAFEOP.
  const char* calls;
  // An object in OP counts one hold of its own besides those of its holders. With one holder the
  // counter is 2; a refused request leaves it at 2, while a deferred leave gives up the object's
  // own hold and leaves 1.
  uint32_t opLocks;  // counter afterwards
};

// gtest finds this overload through the argument's namespace and prints the row's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class TransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(TransitionTest, StateResultAndHandlers) {
  const TransitionCase& c = GetParam();
  // Declared before the object and therefore destroyed after it, so the server is still there when
  // the test's pointer lets the object go.
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, c.from);
  // TryLockOp is refused outside OP, so a row with holders needs OP as its start state, and the
  // holds can be taken only after MoveTo.
  for (uint32_t i = 0; i < c.holders; ++i) ASSERT_EQ(object->TryLockOp(), QB_OK);
  // Set after MoveTo, because the way to the start state may run this very handler and needs it to
  // succeed.
  if (c.failing != Handler::Count) object->SetResult(c.failing, kFailure);

  EXPECT_EQ(object->SetObjState(c.to, &server, nullptr), c.result);
  EXPECT_EQ(object->State(), c.state);
  EXPECT_EQ(object->Calls(), c.calls);
  EXPECT_EQ(object->OpLockCount(), c.opLocks);

  // Leave the object in INIT so that the server sees it go.
  if (c.failing != Handler::Count) object->SetResult(c.failing, QB_OK);
  // In the deferred row this gives back the last hold: the counter goes from 1 to 0, the leave
  // runs here, and the next line finds SAFEOP. In the row with counter 2 it drops to 1, the object
  // stays in OP, and the next line has to request the leave.
  for (uint32_t i = 0; i < c.holders; ++i) object->UnlockOp();
  if (object->State() == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &server, nullptr);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

constexpr uint32_t I = QB_STATE_INIT, P = QB_STATE_PREOP, S = QB_STATE_SAFEOP, O = QB_STATE_OP;
constexpr Handler kNone = Handler::Count;

// One request may take two steps between INIT and SAFEOP, but OP is entered from and left to
// SAFEOP only. If the second step fails, the first one stands: from INIT to SAFEOP with PS
// failing, IP has already brought the object to PREOP, and there it stays. The targets 16, 3 and 0
// are no states and are refused before any handler runs. The names become test names, so they must
// be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, TransitionTest,
    ::testing::Values(
        TransitionCase{"SameState", P, 0, P, kNone, P, QB_OK, "", 0},
        TransitionCase{"InitToPreop", I, 0, P, kNone, P, QB_OK, "IP", 0},
        TransitionCase{"InitToSafeopRunsTwo", I, 0, S, kNone, S, QB_OK, "IP PS", 0},
        TransitionCase{"InitToOpRefused", I, 0, O, kNone, I, QB_DEV_INVALIDSTATE, "", 0},
        TransitionCase{"PreopToOpRefused", P, 0, O, kNone, P, QB_DEV_INVALIDSTATE, "", 0},
        TransitionCase{"SafeopToOp", S, 0, O, kNone, O, QB_OK, "SO", 1},
        TransitionCase{"OpToSafeop", O, 0, S, kNone, S, QB_OK, "OS", 0},
        TransitionCase{"OpToPreopRefused", O, 0, P, kNone, O, QB_DEV_INVALIDSTATE, "", 1},
        TransitionCase{"OpToInitRefused", O, 0, I, kNone, O, QB_DEV_INVALIDSTATE, "", 1},
        TransitionCase{"SafeopToInitRunsTwo", S, 0, I, kNone, I, QB_OK, "SP PI", 0},
        TransitionCase{"PreopToInit", P, 0, I, kNone, I, QB_OK, "PI", 0},
        TransitionCase{"FailingIpStaysInit", I, 0, P, Handler::IP, I, kFailure, "IP", 0},
        TransitionCase{"FailingPsAfterIpStaysPreop", I, 0, S, Handler::PS, P, kFailure, "IP PS", 0},
        TransitionCase{"FailingSoStaysSafeop", S, 0, O, Handler::SO, S, kFailure, "SO", 0},
        TransitionCase{"FailingOsRestoresOpAndItsHold", O, 0, S, Handler::OS, O, kFailure, "OS", 1},
        TransitionCase{"FailingSpRestoresSafeop", S, 0, P, Handler::SP, S, kFailure, "SP", 0},
        TransitionCase{"FailingPiRestoresPreop", S, 0, I, Handler::PI, P, kFailure, "SP PI", 0},
        TransitionCase{"LeaveWithHolderDeferred", O, 1, S, kNone, O, QB_OK, "LeaveLocked", 1},
        TransitionCase{"LockedObjectStillRefusesInit", O, 1, I, kNone, O, QB_DEV_INVALIDSTATE, "", 2},
        TransitionCase{"TargetAboveOpRefused", S, 0, 16, kNone, S, QB_DEV_INVALIDSTATE, "", 0},
        TransitionCase{"TargetBetweenStatesRefused", I, 0, 3, kNone, I, QB_DEV_INVALIDSTATE, "", 0},
        TransitionCase{"TargetZeroRefused", P, 0, 0, kNone, P, QB_DEV_INVALIDSTATE, "", 0}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// The list belongs to the first step of a request. From INIT to SAFEOP that is IP, so PS, the
// second step, sees null; from PREOP to SAFEOP PS comes first and gets the caller's pointer
// itself.
TEST(ObjectStateTest, ListGoesToIpOnlyAndPsGetsItFromPreop) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  const uint8_t emptyList[12] = {};
  // Starts out non-null so that the null expected below can come only from PS having run and
  // stored what it was given.
  object->listSeenByPS = emptyList;
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, emptyList), QB_OK);
  EXPECT_EQ(object->listSeenByPS, nullptr);

  // Back to PREOP only, not to INIT, so that the next request begins with PS.
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, emptyList), QB_OK);
  EXPECT_EQ(object->listSeenByPS, emptyList);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// Going up, a handler runs in the state it leaves; going down, in the state it
// enters, except that OP is left only once OS has finished.
TEST(ObjectStateTest, HandlersSeeTheStateChangeUpAfterAndDownBefore) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  // This single request runs SP and then PI. The state moves before each of them, so SP already
  // sees PREOP and PI sees INIT.
  ASSERT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
  // The round trip above runs each of the six handlers once, so one remembered state per handler
  // is enough to compare with.
  const struct {
    Handler handler;
    uint32_t state;
  } seen[] = {{Handler::IP, I}, {Handler::PS, P}, {Handler::SO, S},
              {Handler::OS, O}, {Handler::SP, P}, {Handler::PI, I}};
  for (const auto& c : seen) EXPECT_EQ(object->StateSeenBy(c.handler), c.state) << int(c.handler);
}

// The counter starts at 1 for the object itself and reaches 3 with two holders. The request gives
// up the object's own hold, which leaves 2; the first unlock makes it 1 and changes nothing else,
// and the second makes it 0 and runs OS inside UnlockOp.
TEST(ObjectStateTest, DeferredLeaveRunsOnLastUnlock) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_OP);
  ASSERT_EQ(object->TryLockOp(), QB_OK);
  ASSERT_EQ(object->TryLockOp(), QB_OK);

  // QB_OK means here that the leave was accepted, not that it has happened: the state still reads
  // OP until the last holder is gone.
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->targetSeenByHook, QB_STATE_SAFEOP);
  // Holds the target of a pending leave, and 0 when none is pending.
  EXPECT_EQ(object->DeferredState(), QB_STATE_SAFEOP);
  // A second request while the leave is pending gives up no further hold.
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->OpLockCount(), 2u);
  EXPECT_EQ(object->State(), QB_STATE_OP);

  EXPECT_EQ(object->UnlockOp(), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_OP);
  EXPECT_EQ(object->CallCount(Handler::OS), 0);

  EXPECT_EQ(object->UnlockOp(), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  EXPECT_EQ(object->CallCount(Handler::OS), 1);
  EXPECT_EQ(object->OpLockCount(), 0u);
  EXPECT_EQ(object->DeferredState(), 0u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// The last holder gives OP back while the leave's hook runs: the request
// itself then performs the leave instead of leaving it pending.
TEST(ObjectStateTest, LastHolderLeavingDuringTheHookLeavesAtOnce) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_OP);
  ASSERT_EQ(object->TryLockOp(), QB_OK);
  // The hook runs inside SetObjState, so this unlock happens in the middle of the request. OS must
  // still appear exactly once in the call log: neither lost nor run by both the unlock and the
  // request.
  object->duringLeaveLocked = [&] { EXPECT_EQ(object->UnlockOp(), QB_OK); };
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->Calls(), "LeaveLocked OS");
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  EXPECT_EQ(object->OpLockCount(), 0u);
  EXPECT_EQ(object->DeferredState(), 0u);
  object->duringLeaveLocked = nullptr;
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// A leave that fails has to take the object's own hold again. The counter is then back at 1, so a
// holder's lock and unlock go to 2 and back to 1, and the next leave finds no foreign hold to wait
// for.
TEST(ObjectStateTest, FailedLeaveKeepsOpUsable) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_OP);
  object->SetResult(Handler::OS, kFailure);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), kFailure);

  // Back in OP the object holds OP again: holds can be taken ...
  ASSERT_EQ(object->TryLockOp(), QB_OK);
  ASSERT_EQ(object->UnlockOp(), QB_OK);
  // ... and the next leave runs at once instead of waiting for a holder.
  object->SetResult(Handler::OS, QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  EXPECT_EQ(object->OpLockCount(), 0u);
  EXPECT_EQ(object->DeferredState(), 0u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// A handler that raises the runtime exception fails like one that answers a
// failure: the caller gets a result code and the state stays consistent.
TEST(ObjectStateTest, RaisingHandlersFailWithoutLeavingTheObject) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_SAFEOP);
  // Running out of memory has a result code of its own, whereas the string position exception
  // raised further down comes back as the general QB_E_FAIL.
  object->duringSO = [] { QbRaise(QB_EXC_OUTOFMEMORY); };
  EXPECT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_DEV_NOMEMORY);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  // The entry failed, so no hold of the object's own may remain outside OP.
  EXPECT_EQ(object->OpLockCount(), 0u);

  object->duringSO = nullptr;
  // The raising hook has to be gone by now, since this runs SO again.
  MoveTo(*object, &server, QB_STATE_OP);
  object->duringOS = [] { QbRaise(QB_EXC_STRINGPOS); };
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_E_FAIL);
  EXPECT_EQ(object->State(), QB_STATE_OP);
  // After the failed leave the object is in OP again and has its own hold back.
  EXPECT_EQ(object->OpLockCount(), 1u);

  object->duringOS = nullptr;
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
}

// The request gives up the object's own hold and leaves the holder's, so the counter is 1. The
// unlock takes it to 0 and runs OS; as OS fails, the object takes its own hold again, which makes
// 1, and the pending leave is dropped rather than tried again at the next unlock.
TEST(ObjectStateTest, FailedDeferredLeaveKeepsOpUsable) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_OP);
  ASSERT_EQ(object->TryLockOp(), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  // Setting the result after the request is early enough, because a deferred OS does not run
  // before the unlock.
  object->SetResult(Handler::OS, kFailure);

  EXPECT_EQ(object->UnlockOp(), QB_OK);  // the leave's own result goes nowhere
  EXPECT_EQ(object->CallCount(Handler::OS), 1);
  EXPECT_EQ(object->State(), QB_STATE_OP);
  EXPECT_EQ(object->OpLockCount(), 1u);
  EXPECT_EQ(object->DeferredState(), 0u);
  EXPECT_EQ(object->TryLockOp(), QB_OK);
  object->UnlockOp();
  object->SetResult(Handler::OS, QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// While OS runs, on whatever thread, the object is leaving OP: it still
// reads OP, and every transition request is answered busy, so nothing
// moves it on (or back) before OS has finished.
struct RequestWhileLeaving {
  const char* name;
  bool deferred;    // performed by the last holder's UnlockOp
  QbResult leave;   // OS's result
  uint32_t stateAfter;
};

// The requests are made from inside OS on the leaving thread. Each row runs OS once, either
// directly in SetObjState or in the last UnlockOp, with a result that lets the object go or keeps
// it in OP.
TEST(ObjectStateTest, RequestsWhileOsRunsAreBusy) {
  const RequestWhileLeaving cases[] = {
      {"direct", false, QB_OK, S},
      {"direct, OS fails", false, kFailure, O},
      {"deferred", true, QB_OK, S},
      {"deferred, OS fails", true, kFailure, O},
  };
  for (const RequestWhileLeaving& c : cases) {
    qbstandin::ObjectServer server;
    FixturePtr object = MakeFixture();
    MoveTo(*object, &server, QB_STATE_OP);
    object->SetResult(Handler::OS, c.leave);
    std::vector<uint32_t> statesInOs;
    std::vector<QbResult> answers;
    object->duringOS = [&] {
      statesInOs.push_back(object->State());
      // Even a request for OP, the state the object still reads, is answered busy; the shortcut
      // for the current state does not apply during a leave.
      for (uint32_t target : {I, P, S, O}) answers.push_back(object->SetObjState(target, &server, nullptr));
      // LockOp reports busy like a transition request, while TryLockOp gives its plain refusal
      // QB_E_FAIL, the same as outside OP.
      answers.push_back(object->LockOp());
      answers.push_back(object->TryLockOp());
    };
    if (c.deferred) {
      ASSERT_EQ(object->TryLockOp(), QB_OK);
      ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK) << c.name;
      // UnlockOp answers QB_OK even in the row where OS fails; that failure shows only in the
      // state and counter checked below.
      EXPECT_EQ(object->UnlockOp(), QB_OK) << c.name;
    } else {
      EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), c.leave) << c.name;
    }
    // Exactly one entry also proves that none of the inner requests started a second OS.
    EXPECT_EQ(statesInOs, std::vector<uint32_t>{O}) << c.name;
    EXPECT_EQ(answers, (std::vector<QbResult>{QB_DEV_ACCESS, QB_DEV_ACCESS, QB_DEV_ACCESS, QB_DEV_ACCESS,
                                              QB_DEV_ACCESS, QB_E_FAIL}))
        << c.name;
    EXPECT_EQ(object->Calls(), c.deferred ? "LeaveLocked OS" : "OS") << c.name;
    EXPECT_EQ(object->State(), c.stateAfter) << c.name;
    EXPECT_EQ(object->OpLockCount(), c.stateAfter == O ? 1u : 0u) << c.name;
    EXPECT_EQ(object->DeferredState(), 0u) << c.name;

    // Once OS has finished, requests are served again.
    object->duringOS = nullptr;
    object->SetResult(Handler::OS, QB_OK);
    // An object kept in OP refuses INIT, as OP is left to SAFEOP only; one that reached SAFEOP
    // goes down to INIT right here.
    EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr),
              c.stateAfter == O ? QB_DEV_INVALIDSTATE : QB_OK)
        << c.name;
    if (c.stateAfter == O) {
      EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    }
    // For an object that is in INIT already this asks for the current state and answers QB_OK.
    EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK) << c.name;
  }
}

// While SO runs the object still reads SAFEOP, so a second request for OP would look permissible
// by the state alone. It has to be turned away, or SO would run twice and the object's own hold
// would be counted twice.
TEST(ObjectStateTest, SecondEntryToOpIsBusy) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_SAFEOP);
  // Starts as QB_OK so that the test also fails if the hook never runs.
  QbResult inner = QB_OK;
  object->duringSO = [&] { inner = object->SetObjState(QB_STATE_OP, &server, nullptr); };
  EXPECT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  EXPECT_EQ(inner, QB_DEV_ACCESS);
  EXPECT_EQ(object->CallCount(Handler::SO), 1);
  EXPECT_EQ(object->OpLockCount(), 1u);
  object->duringSO = nullptr;
  object->SetObjState(QB_STATE_SAFEOP, &server, nullptr);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// A cyclic user that tries a hold while the object is still entering OP is
// refused; a hold given then could not be given back.
TEST(ObjectStateTest, NoHoldWhileEnteringOp) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_SAFEOP);
  QbResult tried = QB_OK;
  object->duringSO = [&] {
    tried = object->TryLockOp();
    // Gives back a hold that was granted against expectation, so that it does not also hold up the
    // leave below.
    if (QbSucceeded(tried)) object->UnlockOp();
  };
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  EXPECT_EQ(tried, QB_E_FAIL);
  EXPECT_EQ(object->OpLockCount(), 1u);
  object->duringSO = nullptr;
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// LockOp differs from TryLockOp in that it brings an object from SAFEOP to OP first. The counter
// then reads 2, the object's own hold and the caller's; a second LockOp makes 3, and two unlocks
// return it to 1 without leaving OP.
TEST(ObjectStateTest, OpLockOperations) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_SAFEOP);

  EXPECT_EQ(object->TryLockOp(), QB_E_FAIL);
  EXPECT_EQ(object->OpLockCount(), 0u);
  // With nothing held outside OP an unlock is an error, and the counter must stay at 0.
  EXPECT_EQ(object->UnlockOp(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(object->OpLockCount(), 0u);

  EXPECT_EQ(object->LockOp(), QB_OK);  // moves to OP, then holds it
  EXPECT_EQ(object->State(), QB_STATE_OP);
  EXPECT_EQ(object->Calls(), "SO");
  EXPECT_EQ(object->OpLockCount(), 2u);
  EXPECT_EQ(object->LockOp(), QB_OK);
  EXPECT_EQ(object->OpLockCount(), 3u);
  EXPECT_EQ(object->UnlockOp(), QB_OK);
  EXPECT_EQ(object->UnlockOp(), QB_OK);
  EXPECT_EQ(object->OpLockCount(), 1u);
  EXPECT_EQ(object->State(), QB_STATE_OP);

  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  object->ClearCalls();
  // From PREOP the way to OP is closed to LockOp as it is to a direct request, and no handler runs
  // on the way.
  EXPECT_EQ(object->LockOp(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(object->Calls(), "");
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// The first unlock takes the counter from 1 to 0 with no leave pending, so the object stays in OP.
// A further decrement of an unsigned 0 would give a huge count that looks like holders, and the
// next leave would wait for them; here the leave has to run at once and end at 0.
TEST(ObjectStateTest, UnbalancedUnlockDoesNotWrapTheCounter) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture();
  MoveTo(*object, &server, QB_STATE_OP);
  EXPECT_EQ(object->UnlockOp(), QB_OK);  // takes the object's own hold
  EXPECT_EQ(object->UnlockOp(), QB_OK);
  EXPECT_EQ(object->OpLockCount(), 0u);
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object->State(), QB_STATE_SAFEOP);
  EXPECT_EQ(object->OpLockCount(), 0u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// --- registration ----------------------------------------------------------------

TEST(ObjectRegistrationTest, HeldAndRegisteredFromPreopToInit) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_TRUE(server.IsRegistered(kObjectId));
  EXPECT_EQ(server.refs.Value(), 1u);
  EXPECT_EQ(object->RefCount(), 2u);  // the test's and the server's

  ASSERT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
  EXPECT_FALSE(server.IsRegistered(kObjectId));
  EXPECT_EQ(server.refs.Value(), 0u);
  EXPECT_EQ(object->RefCount(), 1u);
}

// An object with id 0 reaches PREOP without an entry at the server, and going back must succeed
// although there is nothing to remove.
TEST(ObjectRegistrationTest, IdZeroIsNotRegistered) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(0);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_TRUE(server.ObjectIds().empty());
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
}

TEST(ObjectRegistrationTest, NoServerStaysInit) {
  FixturePtr object = MakeFixture();
  EXPECT_EQ(object->SetObjState(QB_STATE_PREOP, nullptr, nullptr), QB_E_POINTER);
  EXPECT_EQ(object->State(), QB_STATE_INIT);
}

// Both objects share one id, so cleaning up after the second one's failure must not remove the
// entry by id alone: it belongs to the first. The second never left INIT and needs no way back.
TEST(ObjectRegistrationTest, DuplicateIdFailsAndLeavesTheOtherObject) {
  qbstandin::ObjectServer server;
  FixturePtr first = MakeFixture(kObjectId);
  FixturePtr second = MakeFixture(kObjectId);
  ASSERT_EQ(first->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_EQ(second->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_DEV_INVALIDOID);
  EXPECT_EQ(second->State(), QB_STATE_INIT);
  EXPECT_TRUE(server.IsRegistered(kObjectId));  // still the first one
  EXPECT_EQ(first->RefCount(), 2u);
  first->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// A failed INIT->PREOP, whether in the base steps or in the class's own
// binding after them, leaves the object unregistered so that a retry works.
TEST(ObjectRegistrationTest, FailedInitToPreopCanBeRetried) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);
  object->SetResult(Handler::IP, kFailure);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), kFailure);
  EXPECT_FALSE(server.IsRegistered(kObjectId));
  EXPECT_EQ(object->RefCount(), 1u);

  object->SetResult(Handler::IP, QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_TRUE(server.IsRegistered(kObjectId));
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

}  // namespace
}  // namespace objtest
