// One task cycle of the whole simulated oval, the host's built-in system:
// both module files loaded in one stand-in runtime, every object of the
// built-in configuration made through the object creator with its init list
// and taken to OP in list order (four NC axes with their software drives and
// control modules, the stand-alone unit in operating mode 2 with its
// simulation and load, eight modules, track, four movers, the recorder), the
// movers placed and the axes' profiles under way; then one iteration is one
// cycle of KyrTask on the calling thread (the harness's single-task mode),
// in wall-clock time. The dump and trigger writes of the configuration are
// not made: the cycle measured is that of normal operation.
//   cycle_us     one cycle of the task
//   cycle_share  cycle_us over the 250 us cycle (budget: 0.05)
//   allocations  blocks allocated in the measured cycles (must be 0)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/Harness.h"
#include "host/ParameterBlocks.h"
#include "host/config/SystemConfig.h"
#include "loader/ModuleLoader.h"
#include "qb/AllocationCounter.h"
#include "server/Runtime.h"

namespace {

using namespace qbstandin;

constexpr double kCycleMicroseconds = 250.0;
// The placement ends at cycle 20, the enable sequence a few cycles later.
constexpr uint64_t kStartUpCycles = 200;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The built-in system, up in OP on its task, and down again at the end.
class OvalSystem {
 public:
  OvalSystem() {
    ConfigError error;
    if (!ReadSystemConfig(DefaultConfigText(), &config_, &error)) throw std::runtime_error(error.message);
    loader_ = std::make_unique<ModuleLoader>(runtime_);
    for (const char* file : {"QbIoKyr.qmx", "QbServolin.qmx"}) {
      std::string why;
      if (!loader_->Load(DefaultModuleDir() + "/" + file, &why)) throw std::runtime_error(why);
    }
    runtime_.files.SetTargetDirectory(QB_HOST_TARGET_DIR);
    HarnessConfig harness;
    harness.mode = HarnessMode::SingleTask;
    harness.taskCount = 1;
    harness.taskIds = {config_.tasks[0].id};
    if (!runtime_.CreateTask(TaskSettings{config_.tasks[0].id, config_.tasks[0].name, config_.tasks[0].cycleTimeNs,
                                          config_.tasks[0].cpu, 0}))
      throw std::runtime_error("no task");
    harness_ = std::make_unique<Harness>(runtime_, harness);

    IObjectCreator* creator = nullptr;
    if (QbFailed(runtime_.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator))))
      throw std::runtime_error("no object creator");
    const ReferenceIds ids = [this](const ConfigReference& ref) -> uint32_t {
      if (ref.kind == TargetKind::Task) return config_.tasks[ref.index].id;
      if (ref.kind == TargetKind::Object) return config_.objects[ref.index].id.value_or(0);
      return 0;
    };
    for (const ObjectConfig& o : config_.objects) {
      IComponentObject* object = nullptr;
      const uint32_t parent = o.parent ? ids(*o.parent) : 0;
      QbResult r = creator->Create(ClassOf(o.className), IID_IComponentObject, reinterpret_cast<void**>(&object),
                                   o.id.value_or(0), parent, o.name.c_str(), QB_STATE_INIT, nullptr);
      if (QbFailed(r) || !object) throw std::runtime_error("creating " + o.name);
      objects_.push_back(object);
      const std::vector<uint32_t> list = BuildInitParameterList(o.init, ids);
      r = object->SetObjState(QB_STATE_PREOP, &runtime_.server, list.empty() ? nullptr : list.data());
      if (QbFailed(r)) throw std::runtime_error(o.name + " to PREOP");
    }
    creator->Release();
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_OP})
      for (size_t i = 0; i < objects_.size(); ++i)
        if (QbFailed(objects_[i]->SetObjState(target, &runtime_.server, nullptr)))
          throw std::runtime_error(config_.objects[i].name + " up");
    if (!harness_->RunCycles(kStartUpCycles)) throw std::runtime_error(harness_->FailureText());
  }
  ~OvalSystem() {
    for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
      for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) (*it)->SetObjState(target, &runtime_.server, nullptr);
    harness_.reset();
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) (*it)->Release();
    objects_.clear();
    loader_.reset();
  }

  Harness& harness() { return *harness_; }

 private:
  // The class a configuration names: its full name, or the name after the
  // module and namespaces.
  QbGuid ClassOf(const std::string& name) {
    std::vector<QbGuid> found;
    auto check = [&](const QbGuid& clsid, const std::string& full) {
      if (full == name || EndsWith(full, "::" + name) || EndsWith(full, "!" + name)) found.push_back(clsid);
    };
    for (const QbGuid& clsid : runtime_.server.RegisteredClasses()) {
      const char* full = nullptr;
      IClassFactory* factory = runtime_.server.FindFactory(clsid);
      if (factory && QbSucceeded(factory->GetClassName(clsid, &full)) && full) check(clsid, full);
    }
    for (const ObjectServer::NamedClass& c : runtime_.server.NamedServiceClasses()) check(c.clsid, c.name);
    if (found.size() != 1) throw std::runtime_error("class " + name);
    return found[0];
  }

  Runtime runtime_;
  SystemConfig config_;
  std::unique_ptr<ModuleLoader> loader_;
  std::unique_ptr<Harness> harness_;
  std::vector<IComponentObject*> objects_;
};

void BM_OvalTaskCycle(benchmark::State& state) {
  std::unique_ptr<OvalSystem> system;
  try {
    system = std::make_unique<OvalSystem>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Harness& harness = system->harness();
  uint64_t cycles = 0;
  double seconds = 0.0;
  BeginGlobalRegion();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!harness.RunCycles(1)) {
      state.SkipWithError(harness.FailureText().c_str());
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++cycles;
  }
  const uint64_t allocations = EndGlobalRegion();
  const double cycleUs = cycles ? seconds * 1e6 / double(cycles) : 0.0;
  state.counters["cycle_us"] = cycleUs;
  state.counters["cycle_share"] = cycleUs / kCycleMicroseconds;
  state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_OvalTaskCycle)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
