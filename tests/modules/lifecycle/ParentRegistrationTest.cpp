// INIT->PREOP of a module: its logger over the runtime event logger, the
// object base's step, the parent look-up (a part first, then the I/O
// driver) with the version check and the registration, and the family
// initialisation only after all that passed. A failed transition leaves the
// module in no parent's list and not registered at the object server, and
// a retry replaces the logger and counter without leaking them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/lifecycle/LifecycleSupport.h"

namespace moduletest {
namespace {

struct ParentCase {
  const char* name;
  ParentKind kind;
  bool registered;               // a parent object at the server
  bool otherVersion;
  QbResult refusal;              // what the parent answers the registration
  QbResult result;
  std::vector<uint32_t> messages;
  std::string text;              // the argument of 9029
};

const std::vector<ParentCase> kParentCases = {
    {"part", ParentKind::Part, true, false, QB_OK, QB_OK, {}, ""},
    {"driver", ParentKind::Driver, true, false, QB_OK, QB_OK, {}, ""},
    {"neither", ParentKind::Neither, true, false, QB_OK, QB_DEV_NOIFACE, {9029},
     "parent - part or IO driver object is expected"},
    {"no object", ParentKind::Part, false, false, QB_OK, QB_DEV_INVALIDOID, {9029},
     "parent - part or IO driver object is expected"},
    {"part of another version", ParentKind::Part, true, true, QB_OK, QB_DEV_VERSION, {9074}, ""},
    {"driver of another version", ParentKind::Driver, true, true, QB_OK, QB_DEV_VERSION, {9074}, ""},
    {"part refuses", ParentKind::Part, true, false, QB_DEV_INVALIDSTATE, QB_DEV_INVALIDSTATE, {9029}, "part"},
    {"driver refuses", ParentKind::Driver, true, false, QB_DEV_BUSY, QB_DEV_BUSY, {9029}, "IO driver object"},
};

class ParentRegistration : public LifecycleTest {};

TEST_F(ParentRegistration, EveryKindOfParent) {
  for (const ParentCase& c : kParentCases) {
    SCOPED_TRACE(c.name);
    runtime.eventLogger.events.Clear();
    const ObjectVersion version = c.otherVersion ? ObjectVersion{4, 0, 97, 0} : kModuleVersion;
    std::unique_ptr<ParentAtServer> parent;
    if (c.registered) parent = std::make_unique<ParentAtServer>(runtime.server, kPartId, c.kind, version);
    if (parent) (*parent)->acceptResult = c.refusal;

    ModuleObject<HallModule<MT0257_TypeInfo>> module;
    Configure(module.Get(), kPartId);
    EXPECT_EQ(ToPreop(module.Get()), c.result);
    uint32_t state = 0;
    module->GetObjState(&state);

    std::vector<uint32_t> ids = EventIds();
    EXPECT_EQ(ids, c.messages);
    if (!c.text.empty() && !Events().empty()) {
      ASSERT_EQ(Events()[0].arguments.size(), 1u);
      EXPECT_EQ(Events()[0].arguments[0], c.text);
    }
    // The family is initialised only after the registration passed.
    EXPECT_EQ(bool(module->DetectionObject()), QbSucceeded(c.result));
    // The report logger is the module's own whatever the outcome.
    EXPECT_EQ(module->ReportLogger(), module->Logger());
    EXPECT_NE(module->Logger(), nullptr);

    const bool accepted = QbSucceeded(c.result);
    EXPECT_EQ(state, accepted ? QB_STATE_PREOP : QB_STATE_INIT);
    EXPECT_EQ(runtime.server.IsRegistered(kModuleId), accepted);
    EXPECT_EQ(module->PartInterfaceHeld() != nullptr, accepted && c.kind == ParentKind::Part);
    EXPECT_EQ(module->DriverInterfaceHeld() != nullptr, accepted && c.kind == ParentKind::Driver);
    if (parent) {
      EXPECT_EQ((*parent)->modules.size(), accepted ? 1u : 0u);
      if (accepted) {
        EXPECT_EQ((*parent)->modules[0].Interface(), static_cast<IModuleHandle*>(module.Get()));
      }
      // The part writes its link only into a module it accepted.
      EXPECT_EQ((*parent)->partLinkCalls, accepted && c.kind == ParentKind::Part ? 1 : 0);
    }

    if (accepted) {
      EXPECT_EQ(ToInit(module.Get()), QB_OK);
      EXPECT_FALSE(runtime.server.IsRegistered(kModuleId));
      EXPECT_EQ((*parent)->removals, 1);
      EXPECT_TRUE((*parent)->modules.empty());
      EXPECT_EQ(module->PartInterfaceHeld(), nullptr);
      EXPECT_EQ(module->DriverInterfaceHeld(), nullptr);
    }
  }
}

// A report logger set from outside stays; only an empty one becomes the
// module's own.
TEST_F(ParentRegistration, AReportLoggerSetFromOutsideStays) {
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  ModuleObject<StandardModule<MT0002_TypeInfo>> module;
  Configure(module.Get(), kPartId);
  NullObjectLogger outside;
  module->SetReportLogger(&outside);
  ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  EXPECT_EQ(module->ReportLogger(), &outside);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
  EXPECT_EQ(module->ReportLogger(), &outside);
}

// A failing init entry ends the transition before the parent is asked.
TEST_F(ParentRegistration, TheObjectBaseFailureComesFirst) {
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  ModuleObject<StandardModule<MT0002_TypeInfo>> module;
  Configure(module.Get(), kPartId);
  EXPECT_EQ(module->SetObjState(QB_STATE_PREOP, nullptr, nullptr), QB_E_POINTER);
  EXPECT_EQ(part->registrations, 0);
  // The logger is made all the same, over no event logger.
  EXPECT_NE(module->Logger(), nullptr);
  EXPECT_EQ(module->EventLogger(), nullptr);
}

// Retries after failures: each replaces logger and counter, frees the ones
// before, and leaves nothing at the server; the one that succeeds holds the
// runtime event logger.
TEST_F(ParentRegistration, ARetryReplacesLoggerAndCounterWithoutLeaking) {
  ModuleObject<StandardModule<MT0002_TypeInfo>> module;
  Configure(module.Get(), kPartId);
  ASSERT_EQ(ToPreop(module.Get()), QB_DEV_INVALIDOID);
  SharedPtr<ObjectLogger> firstLogger = module->LoggerMembers().logger;
  SharedPtr<MessageCounter> firstCounter = module->LoggerMembers().counter;
  ASSERT_TRUE(firstLogger);
  firstLogger.Release();
  firstCounter.Release();

  const int64_t blocks = LiveBlocks();
  ASSERT_EQ(ToPreop(module.Get()), QB_DEV_INVALIDOID);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_FALSE(runtime.server.IsRegistered(kModuleId));

  SharedPtr<ObjectLogger> held = module->LoggerMembers().logger;
  SharedPtr<MessageCounter> heldCounter = module->LoggerMembers().counter;
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  EXPECT_NE(module->LoggerMembers().logger.Get(), held.Get());
  EXPECT_NE(module->LoggerMembers().counter.Get(), heldCounter.Get());
  EXPECT_EQ(module->EventLogger(), static_cast<IRuntimeEventLogger*>(&runtime.eventLogger));
  EXPECT_TRUE(runtime.server.IsRegistered(kModuleId));
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

}  // namespace
}  // namespace moduletest
