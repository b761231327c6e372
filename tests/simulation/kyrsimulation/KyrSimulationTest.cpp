// The simulation object as the Repository makes, moves and sets it up.
#include <gtest/gtest.h>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "server/Runtime.h"
#include "simulation/KyrSimulation.h"

namespace coretest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::KyrSimulation;

TEST(KyrSimulation, SetUpFilesItInTheRegistryWithItsConfiguration) {
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  ASSERT_TRUE(simulation);
  ObjectRegistry registry;
  KyrConfigBlock config;
  simulation->SetOwnedByRepository(true);
  simulation->SetConfig(&config);
  simulation->Setup(&registry);
  EXPECT_EQ(registry.simulation, simulation.Get());
  EXPECT_TRUE(simulation->IsOwnedByRepository());
  auto* object = static_cast<KyrSimulation*>(simulation->GetComponentObject());
  EXPECT_EQ(object->Config(), &config);
  EXPECT_EQ(object->Registry(), &registry);
  simulation->Cycle();
}

TEST(KyrSimulation, AnOwnedObjectOutlivesTheServersReferences) {
  qbstandin::Runtime runtime;
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  ASSERT_TRUE(simulation);
  IComponentObject* object = simulation->GetComponentObject();
  uint32_t id = 0;
  runtime.server.AssignObjectId(&id);
  object->SetObjectId(id);
  for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK) << state;
  }
  EXPECT_FALSE(runtime.server.IsRegistered(id));
  uint32_t state = 0;
  EXPECT_EQ(object->GetObjState(&state), QB_OK);  // still there: the shared block owns it
  EXPECT_EQ(state, QB_STATE_INIT);
}

TEST(KyrSimulation, WithoutAFactoryInstanceThereIsNoModuleSimulation) {
  ComponentObjectRef reference;
  EXPECT_EQ(KyrSimulation::ModuleSimulation(reference), nullptr);
  EXPECT_FALSE(reference);
}

}  // namespace
}  // namespace coretest
