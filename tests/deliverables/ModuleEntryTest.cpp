// The module files' entry points and control interfaces as the runtime sees
// them, the module information registered while loaded, and what the
// load-time initialisers do, step by step.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LoadedModuleFixture.h"
#include "ads/AdsElementaryTypes.h"
#include "deliverables/QbIoKyrModule.h"
#include "deliverables/QbServolinModule.h"
#include "framework/module/ModuleState.h"
#include "framework/module/StaticObjectRegistry.h"
#include "modules/ModuleTypeTable.h"
#include "simulation/CoilLoadModel.h"

namespace deliverabletest {
namespace {

class ModuleFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleFileTest, DllGetQbCtrlRefusesANullPointer) {
  void* handle = dlopen(ModulePath(GetParam()).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto getControl = reinterpret_cast<QbDllGetQbCtrlFn>(dlsym(handle, "DllGetQbCtrl"));
  ASSERT_NE(getControl, nullptr);
  EXPECT_EQ(getControl(nullptr), QB_E_POINTER);
  dlclose(handle);
}

TEST_P(ModuleFileTest, ControlInterfaceAnswersNoIdAndItsInfoTheInterfaceVersion) {
  LoadedModule module(GetParam());
  module.Load();
  IModuleControl* control = module.Control();
  EXPECT_TRUE(module.Module()->Attached());
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IClassFactory, IID_IModuleInfo}) {
    void* out = control;
    EXPECT_EQ(control->QueryInterface(iid, &out), QB_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  auto* info = reinterpret_cast<IModuleControlInfo*>(reinterpret_cast<void**>(control) + 1);
  uint32_t version = 0;
  EXPECT_EQ(info->GetInterfaceVersion(nullptr, &version), QB_OK);
  EXPECT_EQ(version, 0x90103u);
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleFileTest, ::testing::Values("QbIoKyr.qmx", "QbServolin.qmx"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

TEST(ModuleInformationTest, BothModulesAreRegisteredWhileLoaded) {
  qbstandin::Runtime runtime;
  {
    qbstandin::ModuleLoader loader(runtime);
    std::string error;
    ASSERT_NE(loader.Load(ModulePath("QbIoKyr.qmx"), &error), nullptr) << error;
    ASSERT_NE(loader.Load(ModulePath("QbServolin.qmx"), &error), nullptr) << error;
    EXPECT_EQ(runtime.server.moduleInfos.ModuleNames(),
              (std::vector<std::string>{"QbIoKyr.qmx", "QbServolin.qmx"}));
  }
  EXPECT_TRUE(runtime.server.moduleInfos.ModuleNames().empty());
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
}

// What the load-time state of a module shows: the constants its steps build
// and the destructors registered for what they build.
struct LoadState {
  bool mathConstants;
  bool smoothingFactor;
  bool floatConstants;
  bool moduleTypeTable;
  uint32_t elementaryTypes;
  uint32_t kernelModeFlag;
  uint32_t destructors;
  bool operator==(const LoadState&) const = default;
};

uint32_t ElementaryTypesBuilt() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < QbIoKyr::kAdsElementaryTypeCount; ++i)
    if (QbIoKyr::ElementaryTypeDesc(static_cast<QbIoKyr::AdsElementaryType>(i))) ++n;
  return n;
}

LoadState ObserveLoadState() {
  return LoadState{QbIoKyr::ModuleMathConstants().pi != 0.0,
                   QbIoKyr::Core::Simulation::CoilLoadModel::SmoothingFactor() != 0.0,
                   std::isinf(QbIoKyr::ModuleFloatConstants().positiveInfinity),
                   static_cast<bool>(QbIoKyr::Core::ModuleTypeTable::Instance()), ElementaryTypesBuilt(),
                   QbIoKyr::KernelModeFlag(),
                   QbIoKyr::ModuleStaticObjects().Count()};
}

// What one step must do to the load state, and nothing else.
enum class Effect {
  MathConstants,
  SharedValueTable,
  SmoothingFactor,
  FloatConstants,
  ModuleTypeTable,
  ElementaryTypes,
  KernelModeFlag,
  Nothing
};

std::string CheckStep(const QbIoKyr::StaticInitialiserStep& step, Effect effect) {
  const std::string name = step.name ? step.name : "(unnamed)";
  if (!step.run) return name + ": no function";
  const LoadState before = ObserveLoadState();
  step.run();
  const LoadState after = ObserveLoadState();
  LoadState expected = before;
  switch (effect) {
    case Effect::MathConstants:
      if (before.mathConstants) return name + ": maths constants were built before";
      expected.mathConstants = true;
      break;
    case Effect::SharedValueTable:
      // The table is made on first use; the step registers the destructor
      // that drops the module's reference at unloading.
      ++expected.destructors;
      break;
    case Effect::SmoothingFactor:
      if (before.smoothingFactor) return name + ": smoothing factor was set before";
      expected.smoothingFactor = true;
      break;
    case Effect::FloatConstants:
      if (before.floatConstants) return name + ": float constants were built before";
      expected.floatConstants = true;
      break;
    case Effect::ModuleTypeTable:
      // Built with its destructor registered, to be dropped at unloading.
      if (before.moduleTypeTable) return name + ": module type table was built before";
      expected.moduleTypeTable = true;
      ++expected.destructors;
      break;
    case Effect::ElementaryTypes:
      // The sixteen descriptors, each with its destructor registered.
      if (before.elementaryTypes != 0) return name + ": elementary datatypes were built before";
      expected.elementaryTypes = QbIoKyr::kAdsElementaryTypeCount;
      expected.destructors += QbIoKyr::kAdsElementaryTypeCount;
      break;
    case Effect::KernelModeFlag:
      // In user mode the flag reads 0 before and after; the step must be the
      // one that reads the privilege level.
      if (step.run != &QbIoKyr::InitialiseKernelModeFlag) return name + ": not the kernel-mode flag";
      expected.kernelModeFlag = QbIoKyr::ReadCodePrivilegeLevel() < 3 ? 1u : 0u;
      break;
    case Effect::Nothing:
      if (name.find("(not built yet)") == std::string::npos) return name + ": does nothing but does not say so";
      break;
  }
  return after == expected ? std::string() : name + ": changed something else";
}

// Runs the steps in a child process, so that they start from the state of
// a module that has not been loaded, and the test's own process stays so
// for the next case. The child reports the first step that went wrong.
std::string RunStepsInAFreshProcess(const QbIoKyr::StaticInitialiserTable& table,
                                    const std::vector<Effect>& effects) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string failure;
    if (table.count != effects.size()) failure = "table has " + std::to_string(table.count) + " steps";
    for (uint32_t i = 0; failure.empty() && i < table.count; ++i) failure = CheckStep(table.steps[i], effects[i]);
    if (!failure.empty()) (void)!write(channel[1], failure.data(), failure.size());
    _exit(0);
  }
  close(channel[1]);
  std::string failure;
  char buffer[256];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (the child did not finish)";
  return failure;
}

TEST(InitialiserOrderTest, QbIoKyrStepsDoTheirWorkInOrder) {
  EXPECT_EQ(RunStepsInAFreshProcess(QbIoKyr::QbIoKyrInitialisers(),
                                    {Effect::MathConstants, Effect::SharedValueTable, Effect::SmoothingFactor,
                                     Effect::ElementaryTypes, Effect::ModuleTypeTable, Effect::FloatConstants,
                                     Effect::KernelModeFlag}),
            "");
}

TEST(InitialiserOrderTest, QbServolinStepsDoTheirWorkInOrder) {
  EXPECT_EQ(RunStepsInAFreshProcess(QbIoKyr::QbServolinInitialisers(),
                                    {Effect::MathConstants, Effect::FloatConstants, Effect::KernelModeFlag}),
            "");
}

// The check itself: a step that does nothing under a name that does not
// say so, or a step out of its place, is found.
TEST(InitialiserOrderTest, TheCheckFindsASilentOrMisplacedStep) {
  const QbIoKyr::StaticInitialiserStep silent[] = {{"module type table", [] {}}};
  EXPECT_EQ(RunStepsInAFreshProcess({silent, 1}, {Effect::Nothing}),
            "module type table: does nothing but does not say so");
  const QbIoKyr::StaticInitialiserStep swapped[] = {{"float constants", &QbIoKyr::InitialiseFloatConstants},
                                                   {"maths constants", &QbIoKyr::InitialiseMathConstants}};
  EXPECT_EQ(RunStepsInAFreshProcess({swapped, 2}, {Effect::MathConstants, Effect::FloatConstants}),
            "float constants: changed something else");
}

}  // namespace
}  // namespace deliverabletest
