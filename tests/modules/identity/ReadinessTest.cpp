// Readiness (operation 49): a module is ready once its drive is linked
// (LinkDriveTerminal, or AttachSimulatedModule on the drive-layer classes)
// and its identity is applied, in either order.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "IdentitySupport.h"
#include "signals/ModuleDrive.h"
#include "simulation/IoModuleSimulation.h"

namespace identitytest {
namespace {

class ReadinessTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    recorder.emplace();
  }
  void TearDown() override {
    recorder.reset();
    ModuleTest::TearDown();
  }
  std::optional<LookupRecorder> recorder;
};

enum class Link { None, Terminal, Simulated };

bool IsNewerGeneration(uint32_t code) { return code == 1025 || code == 1026; }

TEST_F(ReadinessTest, ReadyNeedsTheDriveLinkAndTheIdentity) {
  struct Case {
    Link link;
    bool identity;
    bool identityFirst;
  };
  const Case cases[] = {{Link::None, false, false},     {Link::None, true, false},
                        {Link::Terminal, false, false}, {Link::Terminal, true, false},
                        {Link::Terminal, true, true},   {Link::Simulated, false, false},
                        {Link::Simulated, true, false}, {Link::Simulated, true, true}};
  Core::Simulation::IoModuleSimulation simulated;
  QuietDriveOwner owner;
  for (uint32_t code : {2u, 16u, 257u, 513u, 1025u, 1026u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "code " << code << ", link " << int(c.link) << ", identity "
                                        << c.identity << (c.identityFirst ? " first" : ""));
      IdentityModule module(code);
      // The drive record the position tables (or the newer generation's
      // commutation) hand every module.
      DriveRecord record{};
      ModuleDrive drive(&owner, &record, nullptr, 0, 1.0f);
      OnaModuleDrive onaDrive(nullptr, 0);
      ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, IsNewerGeneration(code) ? static_cast<void*>(&onaDrive)
                                                                                 : static_cast<void*>(&drive)));
      const ModuleIdentity identity = IdentityOfKey(18);
      const ModuleIdentity driveIdentity = IdentityOfKey(18, 0x01, 99);
      const auto applyIdentity = [&] {
        if (c.identity) module->ApplyIdentity(&identity);
      };
      if (c.identityFirst) applyIdentity();
      if (c.link == Link::Terminal) module->LinkDriveTerminal(&driveIdentity, 0);
      if (c.link == Link::Simulated) module->AttachSimulatedModule(&simulated);
      if (!c.identityFirst) applyIdentity();

      // The newer generation has no simulated drive: attaching one links
      // nothing there.
      const bool linked = c.link == Link::Terminal || (c.link == Link::Simulated && !IsNewerGeneration(code));
      EXPECT_EQ(module->IsReady(), linked && c.identity);
      EXPECT_EQ(module.Has(ModuleStatus::DriveLinked), linked);
      EXPECT_EQ(module.Has(ModuleStatus::IdentityApplied), c.identity);
    }
  }
}

}  // namespace
}  // namespace identitytest
