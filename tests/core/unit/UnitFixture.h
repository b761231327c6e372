// Processing units made as the module makes them: the module-wide unit
// registry exists and the detection and teaching objects come from the
// creators that the module file installs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/KyrIoDriver.h"
#include "core/KyrProcessingUnit.h"
#include "core/NeighbourInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/SharedValueTable.h"
#include "framework/object/ObjectMemory.h"
#include "core/fakes/CurrentTablesFake.h"
#include "core/fakes/RegistrationFakes.h"
#include "server/Runtime.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"

namespace coretest {

using namespace QbIoKyr;

inline constexpr NeighbourCreators kCreators{&MoverDetection::Create, &MoverIdDetection::Create,
                                             &TeachingDataFile::Create, &TeachingProcedure::Create};

class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessingUnitRegistry::Create();
    InstallNeighbourCreators(&kCreators);
    children.RegisterAt(server);
  }
  void TearDown() override {
    children.UnregisterAt(server);
    InstallNeighbourCreators(nullptr);
    ProcessingUnitRegistry::Destroy();
    SharedValueTable::DestroyModuleReference();
  }

  // A unit with one reference, as the runtime holds it.
  static KyrProcessingUnit* MakeUnit(const char* name = "Kyr1") {
    KyrProcessingUnit* unit = NewComponentObject<KyrProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName(name);
    return unit;
  }

  // Up the state machine with default handlers, as far as `state`.
  void MoveTo(KyrProcessingUnit* unit, uint32_t state) {
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
      if (s > state) break;
      ASSERT_EQ(unit->SetObjState(s, &server, nullptr), QB_OK) << s;
    }
  }

  static double AreaEntry(KyrProcessingUnit* unit, uint32_t offset, QbResult* result = nullptr) {
    double value = -1;
    uint32_t size = sizeof value;
    void* data = &value;
    const QbResult r = unit->GetObjPara(DataAreaPid(kSharedValueArea, offset), size, data, 0);
    if (result) *result = r;
    return value;
  }

  // The runtime's objects (the real-time system the start-up takes among
  // them) and the module's current tables.
  qbstandin::Runtime runtime;
  qbstandin::ObjectServer& server = runtime.server;
  FakeCurrentTables tables;
  // The lines and units the Repository creates.
  ChildFactory children;
};

}  // namespace coretest
