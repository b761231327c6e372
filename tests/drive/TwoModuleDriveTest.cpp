// Both module files loaded in one runtime: software drives of QbServolin
// under the stand-in's motion axis, bound to movers of QbIoKyr, one under a
// stand-alone processing unit and one under an I/O driver (whose unit is the
// driver's child, off the parent walk: the driver hands on its unit's
// lookups). Each drive reaches OP and goes back; on the way it finds its
// unit (it reads the unit's magnet plate type), writes its id into its
// mover, maps the axis's telegram areas and moves the axis to OP; and
// everything is given back when the modules go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deliverables/LoadedModuleFixture.h"
#include "framework/object/InitListBuilder.h"
#include "loader/ModuleLoader.h"
#include "server/MotionAxis.h"
#include "server/Runtime.h"

namespace {

using deliverabletest::LiveBlocks;
using deliverabletest::ModulePath;
using objtest::InitListBuilder;
using qbstandin::MotionAxis;

const QbGuid kUnitClass = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");
const QbGuid kDriverClass = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");
const QbGuid kMoverClass = QbMakeGuid("{0DA6877C-6A68-48EE-8003-C0A2209CEB78}");
const QbGuid kDriveClass = QbMakeGuid("{272A98C0-4C87-4243-BED6-3BB69E29F02C}");
const QbGuid kInterpolatorClass = QbMakeGuid("{13ED0DF8-3244-45E9-B3BA-89C339E4DFF3}");
const QbGuid kEncoderClass = QbMakeGuid("{8D695A14-7DB9-4D35-A64A-30D334B5E2D3}");
const QbGuid kPositionClass = QbMakeGuid("{1A7898EF-F86A-4B73-8DF4-2E8199B711BA}");
const QbGuid kVelocityClass = QbMakeGuid("{CCE414CE-CCCB-4126-B90C-5D2688AF5025}");
const QbGuid kFilterClass = QbMakeGuid("{3B51FB30-AC26-40E9-AFB9-E5ADED4491AC}");
const QbGuid kFeedForwardClass = QbMakeGuid("{68AA515C-6BA6-4D3E-86A0-1A3EB553CF37}");

constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kUnitId = 0x03010010;
constexpr uint32_t kDriverId = 0x03010020;
constexpr uint32_t kPidTask = 0x03002060;
constexpr uint32_t kPidMagnetPlateType = 0x00000091;
constexpr uint32_t kPidMoverDriveId = 0x03080289;
constexpr uint32_t kPidMotorTableSwitch = 0x05100165;
constexpr uint32_t kPidMotorData = 0x05100104;
constexpr uint32_t kPidTelegramLinks = 0x03000029;
constexpr uint32_t kPidTelegramSwitch = 0x03008035;

struct Link {
  uint32_t objectId, area, offset, size;
};

// One line: mover, axis, drive and its six modules.
struct Line {
  const char* name;
  uint32_t moverId, axisId, driveId;
  uint32_t magnetPlateType;  // the unit's
  double scaling;            // what the drive's motor table gives for it
};

class TwoModules : public ::testing::Test {
 protected:
  void SetUp() override {
    before = LiveBlocks();
    for (const char* file : {"QbIoKyr.qmx", "QbServolin.qmx"}) {
      std::string error;
      qbstandin::LoadedModule* m = loader.Load(ModulePath(file), &error);
      ASSERT_NE(m, nullptr) << error;
      modules.push_back(m);
    }
    // The unit's start-up loads its current tables from the target directory.
    runtime.files.SetTargetDirectory(QB_HOST_TARGET_DIR);
    qbstandin::TaskSettings task;
    task.objectId = kTaskId;
    task.name = "Task1";
    ASSERT_NE(runtime.CreateTask(task), nullptr);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  void TearDown() override {
    if (creator) creator->Release();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) loader.Unload(*it);
    EXPECT_EQ(LiveBlocks(), before);
  }

  IComponentObject* Create(const QbGuid& clsid, uint32_t id, uint32_t parent, const char* name,
                           const void* initList = nullptr) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), id, parent,
                                       name, QB_STATE_PREOP, initList);
    EXPECT_EQ(r, QB_OK) << name;
    if (QbSucceeded(r)) made.push_back(object);
    return QbSucceeded(r) ? object : nullptr;
  }
  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    return object->SetObjState(state, &runtime.server, nullptr);
  }
  static uint32_t ReadU32(IComponentObject* object, uint32_t pid) {
    uint32_t value = 0xFFFFFFFF, size = 4;
    void* at = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, at, 0), QB_OK) << std::hex << pid;
    return value;
  }
  static uint32_t State(IComponentObject* object) {
    uint32_t state = 0;
    object->GetObjState(&state);
    return state;
  }
  IComponentObject* Find(uint32_t id) {
    IComponentObject* object = nullptr;
    EXPECT_EQ(runtime.server.GetObjectInterface(id, IID_IComponentObject, reinterpret_cast<void**>(&object)), QB_OK);
    if (object) object->Release();  // the server keeps it
    return object;
  }
  int Events(uint32_t id) const {
    int n = 0;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) n += e.id == id;
    return n;
  }

  // The axis (made by class, taken to SAFEOP), the drive with its links
  // and the six modules of a line, all in SAFEOP.
  void BuildLine(const Line& line, uint32_t moverParent) {
    InitListBuilder moverList;
    moverList.AddU32(kPidTask, kTaskId);
    IComponentObject* mover = Create(kMoverClass, line.moverId, moverParent, line.name, moverList.Data());
    ASSERT_NE(mover, nullptr);
    IComponentObject* axis = Create(MotionAxis::kClassId, line.axisId, 0, "Axis");
    ASSERT_NE(axis, nullptr);
    ASSERT_EQ(MoveTo(axis, QB_STATE_SAFEOP), QB_OK);

    InitListBuilder driveList;
    const Link in{line.moverId, 1, 0, 0}, out{line.moverId, 2, 0, 0};
    const Link telegrams[2] = {{line.axisId, 0, 0, 16}, {line.axisId, 0, 0, 32}};
    driveList.Add(1, &in, 16).Add(2, &out, 16).AddU32(kPidTask, kTaskId).AddU32(kPidMotorTableSwitch, 1);
    driveList.Add(kPidTelegramLinks, telegrams, sizeof telegrams).AddU32(kPidTelegramSwitch, 1);
    IComponentObject* drive = Create(kDriveClass, line.driveId, line.axisId, "Drive", driveList.Data());
    ASSERT_NE(drive, nullptr);
    InitListBuilder moduleList;
    moduleList.AddU32(kPidTask, kTaskId);
    const struct {
      const QbGuid* clsid;
      const char* name;
      bool task;
    } parts[] = {{&kInterpolatorClass, "Interpolator", false}, {&kEncoderClass, "Encoder", true},
                 {&kPositionClass, "Position", true},          {&kVelocityClass, "Velocity", true},
                 {&kFilterClass, "Filter", true},              {&kFeedForwardClass, "FeedForward", true}};
    uint32_t id = line.driveId;
    std::vector<IComponentObject*> modules;
    for (const auto& p : parts) {
      IComponentObject* m = Create(*p.clsid, ++id, line.driveId, p.name, p.task ? moduleList.Data() : nullptr);
      ASSERT_NE(m, nullptr) << p.name;
      modules.push_back(m);
    }
    ASSERT_EQ(MoveTo(drive, QB_STATE_SAFEOP), QB_OK);
    for (IComponentObject* m : modules) ASSERT_EQ(MoveTo(m, QB_STATE_SAFEOP), QB_OK);
  }

  uint32_t DriveScaling(IComponentObject* drive, double* scaling) {
    uint8_t motor[72] = {};
    uint32_t size = sizeof motor;
    void* at = motor;
    const QbResult r = drive->GetObjPara(kPidMotorData, size, at, 0);
    std::memcpy(scaling, static_cast<uint8_t*>(at) + 8, 8);
    return uint32_t(r);
  }

  int64_t before = 0;
  qbstandin::Runtime runtime;
  qbstandin::ModuleLoader loader{runtime};
  std::vector<qbstandin::LoadedModule*> modules;
  IObjectCreator* creator = nullptr;
  std::vector<IComponentObject*> made;
};

TEST_F(TwoModules, DrivesOnMoversOfAStandAloneUnitAndOfOneUnderADriverReachOpAndGoBack) {
  // The stand-alone unit and the driver, each with its magnet plate type,
  // which the drives' motor table turns into their scaling.
  InitListBuilder unitList;
  unitList.AddU32(kPidMagnetPlateType, 6263);
  ASSERT_NE(Create(kUnitClass, kUnitId, 0, "Kyr1", unitList.Data()), nullptr);
  InitListBuilder driverList;
  driverList.AddU32(kPidMagnetPlateType, 6265);
  ASSERT_NE(Create(kDriverClass, kDriverId, 0, "Kyr2", driverList.Data()), nullptr);

  const Line lines[] = {{"MoverOfTheUnit", 0x03070001, 0x05000050, 0x05100010, 6263, 16.0},
                        {"MoverOfTheDriver", 0x03070002, 0x05000060, 0x05100020, 6265, 10.0}};
  BuildLine(lines[0], kUnitId);
  BuildLine(lines[1], kDriverId);
  if (HasFatalFailure()) return;

  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    IComponentObject* drive = Find(line.driveId);
    IComponentObject* mover = Find(line.moverId);
    IComponentObject* axis = Find(line.axisId);
    ASSERT_TRUE(drive && mover && axis);
    // PREOP->SAFEOP wrote the drive's id into its mover.
    EXPECT_EQ(ReadU32(mover, kPidMoverDriveId), line.driveId);
    ASSERT_EQ(MoveTo(drive, QB_STATE_OP), QB_OK);
    EXPECT_EQ(State(drive), QB_STATE_OP);
    // It found its unit: the motor table took the unit's magnet plate type.
    double scaling = 0;
    EXPECT_EQ(DriveScaling(drive, &scaling), uint32_t(QB_OK));
    EXPECT_EQ(scaling, line.scaling);
    // The telegrams are the axis's areas 2 and 3, and the axis was moved
    // from SAFEOP to OP by the drive.
    MotionAxis* nc = static_cast<MotionAxis*>(axis);
    EXPECT_EQ(nc->ImagePointersHeld(), 2);
    EXPECT_EQ(State(axis), QB_STATE_OP);
    // OP and back to SAFEOP twice: the second SAFEOP->OP finds the unit
    // again (OP->SAFEOP let go of its lookups).
    ASSERT_EQ(MoveTo(drive, QB_STATE_SAFEOP), QB_OK);
    EXPECT_EQ(nc->ImagePointersHeld(), 0);
    ASSERT_EQ(MoveTo(drive, QB_STATE_OP), QB_OK);
    EXPECT_EQ(DriveScaling(drive, &scaling), uint32_t(QB_OK));
    EXPECT_EQ(scaling, line.scaling);
    ASSERT_EQ(MoveTo(drive, QB_STATE_SAFEOP), QB_OK);
  }
  EXPECT_EQ(Events(9015), 0) << "telegrams mapped";
  EXPECT_EQ(Events(9013), 0) << "no axis below SAFEOP";
  EXPECT_EQ(Events(9005), 0) << "the task was found";

  // Everything back to INIT in reverse order of creation, then released.
  for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (State(*it) > target) {
        EXPECT_EQ(MoveTo(*it, target), QB_OK);
      }
  for (const Line& line : lines)
    for (uint32_t id : {line.moverId, line.axisId, line.driveId}) EXPECT_FALSE(runtime.server.IsRegistered(id));
  for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_EQ((*it)->Release(), 0u);
  made.clear();
}

}  // namespace
