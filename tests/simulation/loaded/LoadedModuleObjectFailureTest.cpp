// The module objects of a mode-2 unit over the loaded QbIoKyr.qmx when the
// runtime cannot make them or they refuse PREOP. The runtime's class of
// the simulated module objects is replaced at the object server by a
// scripted one: it refuses the creation, or it makes the real object behind
// a stand-in that refuses to leave INIT (as an object whose INIT->PREOP
// fails does whenever it is asked to go up). What the unit then runs on, and
// that nothing is left behind: every object back in INIT, every reference
// given back, the module's blocks freed when it is unloaded.
#include <gtest/gtest.h>

#include <atomic>

#include "qb/AllocationCounter.h"
#include "simulation/loaded/LoadedUnit.h"

// The module objects' interface as the module declares it (the header
// brings the class with it, which lives in the loaded file only).
namespace QbIoKyr::Core::Simulation {
struct ISimulatedComponent : IBaseInterface {
  virtual QbResult GetSimulatedComponent(void** out) = 0;  // 3
};
}  // namespace QbIoKyr::Core::Simulation

namespace {

using loadedtest::LoadedUnit;
using loadedtest::LiveBlocks;

constexpr QbGuid kModuleObjectClass = QbMakeGuid("{9DD1091E-991D-4364-B26B-226C13629954}");
constexpr QbGuid kSimulatedComponent = QbMakeGuid("{F00D71A1-FAB0-468F-9569-A2DCEE053D81}");
constexpr QbResult kRefused = QbResult(0x98110710);
constexpr char kFortyFiveCoils[] = "HallModuleNuv<QbIoKyr::Core::MT0513_TypeInfo>";

using ISimulatedComponentView = QbIoKyr::Core::Simulation::ISimulatedComponent;

// The real module object behind an object that refuses every transition
// out of INIT; everything else is the real object's.
class RefusingObject final : public IComponentObject, public ISimulatedComponentView {
 public:
  RefusingObject(IComponentObject* inner, std::atomic<int>& alive) : inner_(inner), alive_(alive) { ++alive_; }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) {
      lastRealRelease = static_cast<int>(inner_->Release());
      --alive_;
      delete this;
    }
    return left;
  }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    if (iid == IID_IComponentObject || iid == IID_IBaseInterface) {
      *out = static_cast<IComponentObject*>(this);
    } else if (iid == kSimulatedComponent) {
      *out = static_cast<ISimulatedComponentView*>(this);
    } else {
      *out = nullptr;
      return QB_E_NOINTERFACE;
    }
    AddRef();
    return QB_OK;
  }
  QbResult GetSimulatedComponent(void** out) override {
    void* view = nullptr;
    if (QbFailed(inner_->QueryInterface(kSimulatedComponent, &view))) return QB_E_NOINTERFACE;
    auto* component = static_cast<ISimulatedComponentView*>(view);
    const QbResult r = component->GetSimulatedComponent(out);
    component->Release();
    return r;
  }
  QbResult GetClassId(QbGuid* out) override { return inner_->GetClassId(out); }
  QbResult GetObjectId(uint32_t* out) override { return inner_->GetObjectId(out); }
  QbResult GetObjectName(char* buffer, uint32_t size) override { return inner_->GetObjectName(buffer, size); }
  QbResult SetObjectId(uint32_t id) override { return inner_->SetObjectId(id); }
  QbResult SetObjectName(const char* name) override { return inner_->SetObjectName(name); }
  QbResult SetObjState(uint32_t state, IObjectServer* server, const void* list) override {
    if (state != QB_STATE_INIT) {
      ++refusals;
      return kRefused;
    }
    return inner_->SetObjState(state, server, list);
  }
  QbResult GetObjState(uint32_t* out) override { return inner_->GetObjState(out); }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    return inner_->GetObjPara(pid, size, data, selector);
  }
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    return inner_->SetObjPara(pid, size, data, selector);
  }
  QbResult GetParentId(uint32_t* out) override { return inner_->GetParentId(out); }
  QbResult SetParentId(uint32_t id) override { return inner_->SetParentId(id); }
  void Destroy(uint32_t) override {}

  static inline std::atomic<int> refusals{0};
  // What the real object's last Release answered (0: it went).
  static inline std::atomic<int> lastRealRelease{-1};

 private:
  IComponentObject* inner_;
  std::atomic<int>& alive_;
  std::atomic<uint32_t> refs_{1};
};

enum class Script { Refuse, RefusePreop };

// Stands at the object server for the module objects' class while a test
// runs; the module's own factory is put back before the module goes.
class ScriptedFactory final : public IClassFactory {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid != IID_IBaseInterface) return QB_E_NOINTERFACE;
    *out = this;
    return QB_OK;
  }
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    ++asked;
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (script == Script::Refuse) return kRefused;
    void* made = nullptr;
    const QbResult r = real->CreateInstance(clsid, IID_IComponentObject, &made);
    if (QbFailed(r)) return r;
    auto* wrapper = new RefusingObject(static_cast<IComponentObject*>(made), alive);
    objects.push_back(wrapper);
    const QbResult q = wrapper->QueryInterface(iid, out);
    wrapper->Release();
    return q;
  }
  QbResult EnumClassId(uint32_t* index, QbGuid* clsid) override { return real->EnumClassId(index, clsid); }
  QbResult GetClassName(const QbGuid& clsid, const char** name) override { return real->GetClassName(clsid, name); }

  IClassFactory* real = nullptr;
  Script script = Script::Refuse;
  int asked = 0;
  std::atomic<int> alive{0};
  // In creation order (module order); valid while the simulation holds them.
  std::vector<IComponentObject*> objects;
};

struct FailureCase {
  const char* name;
  Script script;
  bool configured;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoadedModuleObjectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadedModuleObjectFailure, TheObjectsKeepTheModulesSlicesAndNothingIsLeftBehind) {
  const FailureCase& c = GetParam();
  const int64_t blocksBefore = LiveBlocks();
  RefusingObject::refusals = 0;
  RefusingObject::lastRealRelease = -1;
  ScriptedFactory scripted;
  scripted.script = c.script;
  {
    LoadedUnit unit;
    loadedtest::UnitShape shape;
    shape.configuredSimulation = c.configured;
    shape.firstModuleClass = kFortyFiveCoils;
    ASSERT_EQ(unit.Load(shape), "");
    IObjectServer& server = unit.runtime.server;
    scripted.real = unit.runtime.server.FindFactory(kModuleObjectClass);
    ASSERT_NE(scripted.real, nullptr);
    scripted.real->AddRef();  // the server's reference goes with the unregistration
    ASSERT_EQ(server.UnregisterClass(kModuleObjectClass), QB_OK);
    ASSERT_EQ(server.RegisterClass(kModuleObjectClass, &scripted), QB_OK);

    ASSERT_EQ(unit.MakeObjects(), "");
    // The unit's own simulation takes its objects on with the results
    // ignored; a configured one walks them with its own transitions and
    // stops at the first failure: its SAFEOP->OP (it went to SAFEOP before
    // the unit made the objects) answers the object's refusal, and the
    // system does not reach OP.
    const bool blocked = c.script == Script::RefusePreop && c.configured;
    const std::string up = unit.Up();
    if (blocked)
      EXPECT_EQ(up, "Sim1 refused state 8: 0x98110710");
    else
      ASSERT_EQ(up, "");
    EXPECT_EQ(scripted.asked, 6) << "one creation per module";
    for (int m = 1; m <= 6; ++m) {
      const std::string name = "Module" + std::to_string(m) + "_Simulation";
      IComponentObject* published = unit.Named(name.c_str());
      EXPECT_EQ(published, nullptr) << name << " is not at the server";
      if (published) published->Release();
    }
    if (c.script == Script::RefusePreop) {
      EXPECT_EQ(scripted.alive.load(), 6) << "the simulation keeps the objects it was given";
      EXPECT_GT(RefusingObject::refusals.load(), 0);
    }
    if (!blocked) {
      // The movers' currents reach the coils through the simulated pass, the
      // 45-coil module's slice included; the cycles allocate nothing.
      ASSERT_EQ(unit.EnableMovers(2.0), "");
      qbstandin::BeginGlobalRegion();
      ASSERT_TRUE(unit.harness->RunCycles(200)) << unit.harness->FailureText();
      EXPECT_EQ(qbstandin::EndGlobalRegion(), 0u);
      for (uint32_t m = 0; m < 4; ++m) EXPECT_EQ(unit.inputs[m]->Status & 0x6F, 0x27) << "mover " << m + 1;
      // The module parameters behind the store read whole.
      for (uint32_t pid : {0x03080339u, 0x0308033Au}) {
        double value = -1;
        void* data = &value;
        uint32_t size = sizeof value;
        EXPECT_EQ(unit.Object(LoadedUnit::kFirstModuleId)->GetObjPara(pid, size, data, 0), QB_OK)
            << std::hex << pid;
        EXPECT_GE(value, 0.0);
      }
    }
    if (c.script == Script::RefusePreop) {
      // Objects that never left INIT still have the module's coil count, so
      // their areas are the module's own slices of the store: 45 values on
      // the first module, 15 on the others; after the cycles the set counts
      // of the movers are in them.
      ASSERT_EQ(scripted.objects.size(), 6u);
      int driven = 0;
      for (size_t k = 0; k < 6; ++k) {
        uint32_t state = 0;
        scripted.objects[k]->GetObjState(&state);
        EXPECT_EQ(state, QB_STATE_INIT);
        for (uint32_t area : {0u, 1u, 3u})
          EXPECT_EQ(LoadedUnit::CoilArea(scripted.objects[k], area).size(), k == 0 ? 45u : 15u)
              << "module " << k + 1 << " area " << area;
        for (int32_t v : LoadedUnit::CoilArea(scripted.objects[k], 1)) driven += v != 0;
      }
      if (!blocked) {
        EXPECT_GE(driven, 2) << "the movers' set counts in the objects' areas";
      }
    }
    EXPECT_EQ(unit.Down(), "");
    server.UnregisterClass(kModuleObjectClass);
    ASSERT_EQ(server.RegisterClass(kModuleObjectClass, scripted.real), QB_OK);
    scripted.real->Release();
    EXPECT_EQ(scripted.alive.load(), 0) << "every created object was released";
    if (c.script == Script::RefusePreop) {
      EXPECT_EQ(RefusingObject::lastRealRelease.load(), 0) << "the real objects went";
    }
  }
  EXPECT_EQ(LiveBlocks(), blocksBefore) << "blocks left after the module was unloaded";
}

INSTANTIATE_TEST_SUITE_P(Scripts, LoadedModuleObjectFailure,
                         ::testing::Values(FailureCase{"CreatorRefusesTheUnitsOwn", Script::Refuse, false},
                                           FailureCase{"CreatorRefusesTheConfigured", Script::Refuse, true},
                                           FailureCase{"PreopRefusedTheUnitsOwn", Script::RefusePreop, false},
                                           FailureCase{"PreopRefusedTheConfigured", Script::RefusePreop, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
