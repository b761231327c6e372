// A registry of fake modules and movers with its mover table, and an engine
// set up over it without a simulation object: the rows' set values, module
// and position are the test's.
#pragma once

#include <deque>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "common/FakeDriveLink.h"
#include "signals/ModuleDrive.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/SimulationEngine.h"

namespace simtest {

using namespace QbIoKyr;
using Core::Simulation::SimulationEngine;
using TestDrive = commontest::FakeDriveLink;

// A module of a type code, with a drive link of its own when given one.
class TypedModule final : public coretest::FakeMotorModule {
 public:
  uint32_t typeCode = 2;
  ModuleDrive* drive = nullptr;
  uint32_t GetTypeCode() override { return typeCode; }
  ModuleDrive* GetDrive() override { return drive; }
  uint32_t GetCoilCount() override { return 15; }
};

// An object of class T with one reference, its id and parent id set.
template <typename T>
T* Made(uint32_t id, uint32_t parent = 0) {
  T* object = NewComponentObject<T>();
  object->AddRef();
  object->SetObjectId(id);
  object->SetParentId(parent);
  return object;
}

struct EngineWorld {
  KyrConfigBlock config;
  ObjectRegistry registry;
  std::deque<TypedModule> modules;
  std::deque<coretest::FakeMover> movers;
  MoverTable table;
  SimulationEngine engine;
  bool ok = false;  // the engine's module set-up succeeded

  // Modules of these type codes, n movers; mover k driven by drive id
  // 0x05200001 + k. Module curves off unless asked for.
  EngineWorld(const std::vector<uint32_t>& types, uint32_t n, uint32_t moverType = 1, uint32_t plate = 0,
              bool curves = false) {
    config.MoverType = moverType;
    config.MagnetPlateType = plate;
    config.CorrectionCurveMode = curves ? 0 : 2;
    registry.config = &config;
    for (uint32_t t : types) {
      TypedModule& module = modules.emplace_back();
      module.typeCode = t;
      registry.AddModule(&module);
    }
    for (uint32_t k = 0; k < n; ++k) {
      coretest::FakeMover& mover = movers.emplace_back();
      mover.objectId = 0x03070001 + k;
      mover.taskObjectId = 0x02010010;
      registry.AddMover(&mover);
    }
    table.Initialize(&registry);
    ok = engine.SetupModules(&registry, nullptr);
    engine.ReserveDrives(n);
    for (uint32_t k = 0; k < n; ++k) {
      table.SetPid3080289Value(*table.Handle(k), DriveId(k));
      engine.AddDrive(DriveId(k), k);
    }
    engine.SetupMovers(&registry);
    engine.SetupLoads(nullptr, 0);
    engine.SetupParameters(moverType, plate);
  }
  ~EngineWorld() { Core::Simulation::CoilLoadModel::InitialiseDefaults(); }

  static uint32_t DriveId(uint32_t k) { return 0x05200001 + k; }
  const MoverHandle& Row(uint32_t k) { return *table.Handle(k); }
  // Mover k on module m (none for m < 0) at x mm, set velocity v, set
  // position and the row's stored previous one.
  void Place(uint32_t k, int m, double x, double v, double setPosition = 0.0, double held = 0.0) {
    table.DriveLinks(Row(k))->module = m < 0 ? nullptr : &modules[uint32_t(m)];
    table.PositionState(Row(k))->current.position = x;
    table.ServolinOutput(Row(k))->SetVelocity = v;
    table.ServolinOutput(Row(k))->SetPosition = setPosition;
    table.SetHeldSetPosition(Row(k), held);
  }
  double Current(uint32_t k) const { return engine.Mover(k).CurrentValue(); }
};

}  // namespace simtest
