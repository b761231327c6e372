// What the processing unit reaches of the teaching procedure and the
// teaching data file: the binding, the start-up gate, the four requests and
// the values they publish.
#include <gtest/gtest.h>

#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"

namespace signalstest {
namespace {

using namespace QbIoKyr;

// The member order matters: procedure takes the addresses of file and registry, so both are
// declared before it and outlive it. The registry gets its configuration in the constructor body,
// after procedure has been constructed.
struct Teaching {
  Teaching() { registry.config = &config; }
  ObjectRegistry registry;
  KyrConfigBlock config;
  TeachingDataFile file;
  TeachingProcedure procedure{&file, &registry};
  std::vector<uint8_t> request = std::vector<uint8_t>(TeachingProcedure::kRequestSize, 0);
};

// A made-up non-null address, passed on and compared but never to be dereferenced. A test that
// makes the procedure read a file needs a real object instead.
FileSystemAccess* SomeFiles() { return reinterpret_cast<FileSystemAccess*>(0x1000); }

TEST(TeachingDataFile, MadeNotLoadedWithAZeroDigest) {
  TeachingDataFile file;
  EXPECT_FALSE(file.IsLoaded());
  EXPECT_FALSE(file.IsLoadedComplete());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(file.ComputedDigest()[i], 0);
}

// A refused Init leaves the state at 0 and the file unbound, so the same object can be initialised
// later, as the third call does.
TEST(TeachingProcedure, InitNeedsRegistryAndFilesAndBindsTheFile) {
  Teaching t;
  EXPECT_EQ(t.procedure.Init(nullptr, SomeFiles(), nullptr), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(t.procedure.Init(&t.registry, nullptr, nullptr), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(*t.procedure.GetState(), 0u);
  EXPECT_EQ(t.file.Registry(), nullptr);
  EXPECT_EQ(t.procedure.Init(&t.registry, SomeFiles(), nullptr), QB_OK);
  EXPECT_EQ(*t.procedure.GetState(), TeachingProcedure::kStateWaitingForModules);
  EXPECT_EQ(t.file.Registry(), &t.registry);
  EXPECT_EQ(t.file.GetFileAccess(), SomeFiles());
  EXPECT_NE(t.file.GetLogger(), nullptr);  // the procedure's own null logger
}

// The three registry entries are null pointers, so Init may count the modules here but must not
// call into one.
TEST(TeachingProcedure, InitStartsWithTheFirstOfAllRegistryModules) {
  Teaching t;
  IMotorModule* modules[3] = {};
  for (IMotorModule* m : modules) t.registry.modules.PushBack(m);
  EXPECT_FALSE(t.procedure.IsStarted());
  ASSERT_EQ(t.procedure.Init(&t.registry, SomeFiles(), nullptr), QB_OK);
  EXPECT_TRUE(t.procedure.IsStarted());
  // Progress holds the current module, counted from 1, and then the total: 1 of 3.
  EXPECT_EQ(t.procedure.Progress()[0], 1u);
  EXPECT_EQ(t.procedure.Progress()[1], 3u);
  EXPECT_FALSE(t.procedure.AllModulesHaveDefaults());  // none processed yet
}

// The first check relies on a fresh configuration having teaching switched on; otherwise the gate
// would be open from the start.
TEST(TeachingProcedure, TheGateIsOpenWithTeachingOffOrOnceReady) {
  Teaching t;
  EXPECT_FALSE(t.procedure.IsReady());
  t.config.TeachingEnabled = 0;
  EXPECT_TRUE(t.procedure.IsReady());
  t.config.TeachingEnabled = 1;
  t.procedure.MarkReady();
  EXPECT_TRUE(t.procedure.IsReady());
  EXPECT_TRUE(t.procedure.AllModulesHaveDefaults());  // no modules, none counted
}

// Each refused call has one thing wrong: first the state, then the configuration, the size (1027
// instead of 1028) and the pointer. The different codes tell a caller which condition to look at.
TEST(TeachingProcedure, StartRequestsAreCheckedInOrder) {
  Teaching t;
  EXPECT_EQ(t.procedure.StartMovement(1028, t.request.data()), QB_DEV_INVALIDSTATE);  // not idle
  t.procedure.SetStateForTest(TeachingProcedure::kStateIdle);
  t.config.TeachingEnabled = 0;
  EXPECT_EQ(t.procedure.StartMovement(1028, t.request.data()), QB_DEV_INVALIDSTATE);
  t.config.TeachingEnabled = 1;
  EXPECT_EQ(t.procedure.StartMovement(1027, t.request.data()), QB_DEV_SIZE);
  EXPECT_EQ(t.procedure.StartMovement(1028, nullptr), QB_E_POINTER);
  // None of the refused requests may raise the save flag; the accepted one below sets it to 1.
  EXPECT_EQ(*t.procedure.GetSaveFlag(), 0);
  EXPECT_EQ(t.procedure.StartMovement(1028, t.request.data()), QB_OK);
  EXPECT_EQ(t.procedure.Mode(), TeachingProcedure::kMovement);
  // An all-zero request gives the largest 32-bit value as the limit. Stop works through the same
  // field by setting it to 0.
  EXPECT_EQ(t.procedure.Limit(), 0xFFFFFFFFu);
  EXPECT_EQ(*t.procedure.GetSaveFlag(), 1);
  // Once a run is accepted, a start of the other mode is refused as busy, not as an invalid state.
  EXPECT_EQ(t.procedure.StartStandstill(1028, t.request.data()), QB_DEV_BUSY);
}

TEST(TeachingProcedure, StopEndsOnlyARunningMovementRun) {
  Teaching t;
  EXPECT_EQ(t.procedure.Stop(), QB_DEV_INVALIDSTATE);
  t.procedure.SetStateForTest(TeachingProcedure::kStateIdle);
  ASSERT_EQ(t.procedure.StartMovement(1028, t.request.data()), QB_OK);
  EXPECT_EQ(t.procedure.Stop(), QB_DEV_INVALIDSTATE);  // accepted, not yet running
  // No cycle drives the procedure in this test, so the running state is forced by hand.
  t.procedure.SetStateForTest(TeachingProcedure::kStateRunning);
  EXPECT_EQ(t.procedure.Stop(), QB_OK);
  EXPECT_EQ(t.procedure.Limit(), 0u);
}

// Two refusals are covered: a data file that was never loaded, and a procedure made without a
// file, which must answer with the same code instead of following the null pointer.
TEST(TeachingProcedure, SaveNeedsALoadedFileOfAnOlderKind) {
  Teaching t;
  EXPECT_EQ(t.procedure.RequestSave(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(*t.procedure.GetSaveFlag(), 0);
  TeachingProcedure withoutFile(nullptr, &t.registry);
  EXPECT_EQ(withoutFile.RequestSave(), QB_DEV_INVALIDSTATE);
}

TEST(TeachingCreators, MakeAndDestroyOnTheRuntimeAllocator) {
  ObjectRegistry registry;
  TeachingDataFileInterface* file = TeachingDataFile::Create();
  ASSERT_NE(file, nullptr);
  TeachingProcedureInterface* procedure = TeachingProcedure::Create(file, &registry);
  ASSERT_NE(procedure, nullptr);
  EXPECT_EQ(procedure->GetDataFile(), file);
  // The procedure goes first because it still holds the pointer to the file.
  procedure->Destroy(1);
  file->Destroy(1);
}

}  // namespace
}  // namespace signalstest
