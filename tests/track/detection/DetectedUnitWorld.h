// The processing unit in operating mode 0 (hardware) on the harness: lines
// of modules whose detections are scripted on one part of one closed track,
// movers on the lines' tasks, the stand-in's EtherCAT master attached to
// every task, and optionally a detection task of its own. Start-up ends
// with every mover detected where its module reports it; the lines then
// track the movers through the modules' hand-overs. What the unit's thread
// tests and the whole-unit benchmark run on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/fakes/FakeMotorModule.h"
#include "harness/Harness.h"
#include "server/EtherCatMaster.h"
#include "signals/MoverList.h"
#include "track/placement/UnitWorld.h"

namespace detectiontest {

using namespace QbIoKyr;

// The unit's cycle window opens 20 cycles after its first input call.
inline constexpr uint64_t kWindowCycles = 21;
inline constexpr double kModuleLength = 250.0;
inline constexpr double kMargin = 10.0;
// Where on its module each scripted mover is found.
inline constexpr double kFoundAt = 100.0;
// How far a hand-over moves a mover's reading: small enough that no mover
// leaves its module in any test run.
inline constexpr double kStep = 0.01;
// A module type without an encoder terminal of its own: its drive
// terminal is all the hardware start-up asks for.
inline constexpr uint32_t kTypeWithoutEncoderTerminal = 513;

// A module of a line in hardware mode whose detection is scripted: it
// answers "not done" a number of times, then the detections it was given;
// its hand-over moves the reading on by a step, turning back where a
// reading passes one of the turning points, so that a mover can go to and
// fro on its module for as long as a run lasts. The detection task's line
// asks for the detections while the module's own line hands its movers
// over, so everything either side writes is atomic; the direction belongs
// to the hand-over alone.
class ScriptedUnitModule final : public coretest::FakeMotorModule {
 public:
  ScriptedUnitModule(uint32_t id, uint32_t index, uint32_t task, Core::Part* ownPart) : driveId(0x04010001 + index) {
    objectId = id;
    positionIndex = index;
    taskObjectId = task;
    part = ownPart;
  }
  double GetLength() override { return kModuleLength; }
  double GetLowerMargin() override { return kMargin; }
  double GetUpperMargin() override { return kMargin; }
  bool IsPositionOnModule(double p) override { return -kMargin < p && p < kModuleLength + kMargin; }
  uint32_t GetMoverListCapacity() override { return MoverList::kStandardCapacity; }
  MoverList* GetMoverList() override { return &list; }
  uint32_t GetTypeCode() override { return kTypeWithoutEncoderTerminal; }
  uint32_t* GetDriveObjectId() override { return &driveId; }
  const char* GetObjectName() override { return "Module"; }
  bool IsReady() override { return true; }
  bool IsEvaluationReady() override { return true; }
  uint32_t DetectMover(const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t) override {
    scans.fetch_add(1, std::memory_order_relaxed);
    uint32_t left = notDone.load(std::memory_order_relaxed);
    while (left > 0 && !notDone.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left > 0 ? 0xFFFFFFFF : foundCount;
  }
  void GetDetectionRecords(SdkVector<MoverPositionState>* out) override {
    for (uint32_t k = 0; k < foundCount; ++k) {
      MoverPositionState s;
      s.current = {kFoundAt, 0.8};
      s.valid = 1;
      out->PushBack(s);
    }
  }
  void RestartCollectionRunOn() override { restarts.fetch_add(1, std::memory_order_relaxed); }
  bool ReportChannelMonitors(ObjectLogger*) override { return true; }
  void HandOverAndCalibrate(MoverPositionState* state, TrackTopologyInterface*) override {
    double& position = state->current.position;
    if (position >= turnAbove) direction = -1.0;
    if (position <= turnBelow) direction = 1.0;
    position += direction * step;
    state->handOverPending = 0;
    handOvers.fetch_add(1, std::memory_order_relaxed);
  }

  MoverList list{MoverList::kStandardCapacity};
  uint32_t driveId;
  // Set before the tasks run.
  uint32_t foundCount = 0;
  double step = kStep;
  double turnBelow = -std::numeric_limits<double>::infinity();
  double turnAbove = std::numeric_limits<double>::infinity();
  std::atomic<uint32_t> notDone{0};
  std::atomic<uint32_t> scans{0};
  std::atomic<uint32_t> restarts{0};
  std::atomic<uint32_t> handOvers{0};

 private:
  double direction = 1.0;
};

struct UnitShape {
  uint32_t lines;
  uint32_t modulesPerLine;
  // Found on the first modules of each line, one a module.
  uint32_t moversPerLine;
  bool detectionTask;
  // Table status records (0x308033D) and auxiliary-task mode 1 (0x30802B3).
  bool statusRecords = false;
  bool auxiliaryMode = false;
};

class DetectedUnit : public placementtest::PlacedUnit {
 protected:
  // The shape's lines on tasks of their own, with their modules and movers
  // on one part of one closed track; with a detection task, the detection
  // runs on a line of its own after start-up.
  void BuildHardware(const UnitShape& shape) {
    ASSERT_LE(shape.moversPerLine, shape.modulesPerLine);
    lineCount = shape.lines;
    for (uint32_t t = 0; t < shape.lines; ++t) AddTask(placementtest::kLineTask + t, t + 1);
    if (shape.detectionTask) AddTask(placementtest::kDetectionTask, shape.lines + 1);
    // The lines' I/O units reach their terminals through the master's ADS.
    for (uint32_t id : taskIds) master.AttachTo(*runtime.FindTask(id));
    unit = NewComponentObject<KyrProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName("Kyr1");
    unit->SetObjectId(placementtest::kUnitObjectId);
    WriteUnit<uint32_t>(0x0308022C, 0);  // hardware
    WriteUnit<uint8_t>(0x030802E3, 0);   // no teaching
    if (shape.detectionTask) WriteUnit<uint32_t>(0x03002061, placementtest::kDetectionTask);
    if (shape.statusRecords) WriteUnit<uint8_t>(0x0308033D, 1);
    if (shape.auxiliaryMode) WriteUnit<uint32_t>(0x030802B3, 1);
    ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);

    auto* part = static_cast<Core::Part*>(Create(Core::CLSID_Part, kFirstPart, "Part1", nullptr));
    ASSERT_NE(part, nullptr);
    for (uint32_t t = 0; t < shape.lines; ++t) {
      for (uint32_t k = 0; k < shape.modulesPerLine; ++k) {
        const auto index = static_cast<uint32_t>(scripted.size());
        auto module =
            std::make_unique<ScriptedUnitModule>(0x05010001u + index, index, placementtest::kLineTask + t, part);
        module->foundCount = k < shape.moversPerLine ? 1 : 0;
        auto handle = std::make_unique<topologytest::TrackModuleHandle>(module.get());
        ASSERT_EQ(static_cast<IPart*>(part)->AddModule(handle.get()), QB_OK);
        scripted.push_back(std::move(module));
        moduleHandles.push_back(std::move(handle));
      }
    }
    AddTrackAndMoversAndGoToOp(shape.lines, shape.moversPerLine);
  }

  qbstandin::HarnessConfig Config(qbstandin::HarnessMode mode, uint64_t seed) const {
    qbstandin::HarnessConfig config;
    config.mode = mode;
    config.seed = seed;
    config.taskCount = static_cast<uint32_t>(taskIds.size());
    config.taskIds = taskIds;
    return config;
  }
  MoverDetection& Detection() { return *static_cast<MoverDetection*>(unit->GetMoverDetection()); }
  // Whether the lines hand the movers on: position or module of the mover
  // as its line keeps them.
  IMotorModule* ModuleOf(Core::Mover* m) {
    return std::atomic_ref<IMotorModule*>(m->Links()->module).load(std::memory_order_relaxed);
  }
  uint32_t Listed(ScriptedUnitModule& module) {
    MoverInterface* entries[16] = {};
    return module.list.CopyEntries(entries, 16);
  }
  std::vector<double> Positions() {
    std::vector<double> out;
    for (Core::Mover* m : movers) out.push_back(m->Input()->ActTrackPosition);
    return out;
  }

  qbstandin::EtherCatMaster master{runtime.server};
  std::vector<std::unique_ptr<ScriptedUnitModule>> scripted;
  std::vector<std::unique_ptr<topologytest::TrackModuleHandle>> moduleHandles;
};

}  // namespace detectiontest
