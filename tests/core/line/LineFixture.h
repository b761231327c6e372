// A processing line in PREOP at a stand-in runtime, with a capturing logger,
// a registry and a Repository whose creators the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/KyrConfigBlock.h"
#include "core/KyrProcessingLine.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/NeighbourFakes.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"

namespace coretest {

// The line runs against a real Repository or a faked or failing one, depending on the mode a
// derived fixture passes in. Member order matters, because repository's constructor already takes
// the address of runtime.server.
class LineFixture : public ::testing::Test {
 protected:
  explicit LineFixture(FakeRepository::Mode mode = FakeRepository::Mode::Real) : repository(&runtime.server, mode) {}

  void SetUp() override {
    registry.config = &config;
    repository.registry = &registry;
    repository.logger = &logger;
    line = MakeLine();
  }

  // The line goes to INIT while it is still referenced, and only then is the reference from
  // MakeLine given back. A test that replaces the line must therefore leave a valid one here.
  void TearDown() override {
    StepDown(line);
    line->Release();
    if (State(&task) != QB_STATE_INIT) task.SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  }

  // The reference added here belongs to the caller. The neighbours are set after the step to
  // PREOP, so they can still be changed before the first module or mover.
  KyrProcessingLine* MakeLine(uint32_t lineIndex = 0) {
    KyrProcessingLine* l = NewComponentObject<KyrProcessingLine>();
    l->AddRef();
    uint32_t id = 0;
    runtime.server.AssignObjectId(&id);
    l->SetObjectId(id);
    l->SetObjectName("ProcessingLine");
    EXPECT_EQ(l->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    l->SetLineIndex(lineIndex);
    l->SetLogger(&logger);
    l->SetRepository(&repository);
    l->SetRegistry(&registry);
    return l;
  }

  // The task object that the test scripts, registered at the server.
  uint32_t RegisterTask() {
    uint32_t id = 0;
    runtime.server.AssignObjectId(&id);
    task.SetObjectId(id);
    task.SetObjectName("ScriptedTask");
    EXPECT_EQ(task.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    return id;
  }

  // Down one state at a time, as far as INIT.
  void StepDown(IComponentObject* object) {
    // Targets run downwards and are skipped when already reached: from SAFEOP the object gets
    // PREOP, then INIT.
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      if (State(object) > target) object->SetObjState(target, &runtime.server, nullptr);
    }
  }

  uint32_t State(IComponentObject* object) {
    uint32_t state = 0;
    object->GetObjState(&state);
    return state;
  }

  // The pointers refer into logger.reports, so clearing or extending that list invalidates them.
  std::vector<const Report*> ReportsOf(uint32_t id) const {
    std::vector<const Report*> out;
    for (const Report& r : logger.reports) {
      if (r.id == id) out.push_back(&r);
    }
    return out;
  }

  // Declared first and so destroyed last, after the members that use its server.
  qbstandin::Runtime runtime;
  CallLog log;
  CapturingLogger logger;
  KyrConfigBlock config;
  ObjectRegistry registry;
  FakeRepository repository;
  ScriptedTask task;
  KyrProcessingLine* line = nullptr;
};

}  // namespace coretest
