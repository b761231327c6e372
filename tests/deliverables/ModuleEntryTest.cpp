// The module files' entry points and control interfaces as the runtime sees
// them, the module information registered while loaded, and the order of
// the load-time initialisers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoadedModuleFixture.h"
#include "deliverables/QbIoKyrModule.h"
#include "deliverables/QbServolinModule.h"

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

std::vector<std::string> StepNames(const QbIoKyr::StaticInitialiserTable& table) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < table.count; ++i) names.emplace_back(table.steps[i].name);
  return names;
}

TEST(InitialiserOrderTest, QbIoKyr) {
  EXPECT_EQ(StepNames(QbIoKyr::QbIoKyrInitialisers()), (std::vector<std::string>{"maths constants",
                                                                                 "shared value table",
                                                                                 "coil load smoothing factor",
                                                                                 "BIT",
                                                                                 "SINT",
                                                                                 "USINT",
                                                                                 "BYTE",
                                                                                 "INT",
                                                                                 "UINT",
                                                                                 "WORD",
                                                                                 "DINT",
                                                                                 "UDINT",
                                                                                 "DWORD",
                                                                                 "LINT",
                                                                                 "ULINT",
                                                                                 "LWORD",
                                                                                 "REAL",
                                                                                 "LREAL",
                                                                                 "BOOL",
                                                                                 "module type table",
                                                                                 "float constants",
                                                                                 "kernel-mode flag"}));
}

TEST(InitialiserOrderTest, QbServolin) {
  EXPECT_EQ(StepNames(QbIoKyr::QbServolinInitialisers()),
            (std::vector<std::string>{"maths constants", "float constants", "kernel-mode flag"}));
}

}  // namespace
}  // namespace deliverabletest
