// The internal interfaces: their ids, their shape, and the slots that other
// subsystems call by number.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/IoDriverInterfaces.h"
#include "common/VtableSlot.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingUnitInterfaces.h"
#include "diagnostics/RecorderInterfaces.h"
#include "drive/ServolinInterfaces.h"
#include "modules/ModuleInterfaces.h"
#include "movercontrol/ControllerInterfaces.h"
#include "qb/QbMotion.h"
#include "track/TrackInterfaces.h"

using namespace QbIoKyr;
using testslots::ExpectSlots;
using testslots::SlotOf;

namespace {


// An interface is an abstract class with nothing but its table pointer and
// without a virtual destructor, which would take slots of its own.
template <class I>
struct InterfaceShape {
  // Fails for a type that gives each of its operations a body or has no virtual ones: an interface
  // has to leave something to its implementer.
  static_assert(std::is_abstract_v<I>);
  // Under the Itanium C++ ABI a virtual destructor takes two entries, so operations declared
  // behind it would move by two. Interfaces that can be destroyed declare an ordinary Destroy
  // operation instead, which takes one entry at a known place.
  static_assert(!std::has_virtual_destructor_v<I>);
  // A data member, or a second base with a table of its own, would make the type larger than one
  // pointer.
  static_assert(sizeof(I) == sizeof(void*));
  // Reading this member forces the compiler to instantiate the struct, and that is what runs the
  // assertions above. The value itself carries no result, since it is true whenever the struct
  // compiles.
  static constexpr bool ok = true;
};
// Folds over the whole list with &&. A type of the wrong shape does not make this false: it stops
// the build inside InterfaceShape, where the message names the type.
template <class... I>
constexpr bool AllInterfaces = (InterfaceShape<I>::ok && ...);

// Runs while compiling, so a wrong shape ends the build before a test can start. A new interface
// has to be entered by hand. For some, such as IStationInfo, the tests below check an id but no
// slot, so this list is the only check of their table's shape.
static_assert(AllInterfaces<IModuleHandle, ISensorEvaluation, IMotorModule,                       //
                            ProcessingUnitRegistration, ControlAreaLookup, TrackInfoLookup,         //
                            ProcessingUnitEntry, IDumpTrigger, ProcessingUnitAccess,                //
                            ProcessingLineControl, ProcessingLineInterface, IoProcessingInterface,  //
                            IIoProcessingUnitHandle, MoverProcessingInterface, IMoverProcessingUnitHandle,
                            IoDriverRegistration,                                                   //
                            IPart, ITrack, IMover, IControlArea, IPartBlock, IPartBlockRegistry,    //
                            IIdEnumerator, IInfoProviderRegistry, IStationInfo,                     //
                            IDataRecorder,                                                          //
                            IControllerManager, IMoverController, IServolinTuning, IControllerHost, //
                            IParameterSet, IGeneralParameterSet, IEncoderParameterSet,              //
                            IPositionControllerParameterSet, IVelocityControllerParameterSet,       //
                            IFilterParameterSet, IFeedForwardParameterSet,                          //
                            IDriveExchange, ILinkedAxis, IDriveLink, IEncoderExtension,             //
                            IFeedForwardExtension, ITuningClient, IBodeData>);

// Stands in for the object base: the runtime's 15 object operations and the
// base's 16 behind them.
struct ObjectBaseStandIn : IComponentObject {
  // The number in each name is the slot: IComponentObject fills 0 to 14, so the first operation
  // added here is 15. Keep the names in step with the order.
  virtual void Op15() = 0;
  virtual void Op16() = 0;
  virtual void Op17() = 0;
  virtual void Op18() = 0;
  virtual void Op19() = 0;
  virtual void Op20() = 0;
  virtual void Op21() = 0;
  virtual void Op22() = 0;
  virtual void Op23() = 0;
  virtual void Op24() = 0;
  virtual void Op25() = 0;
  virtual void Op26() = 0;
  virtual void Op27() = 0;
  virtual void Op28() = 0;
  virtual void Op29() = 0;
  // The last entry of the base, 15 + 16 = 31 entries counted from 0. Whatever is derived from it
  // starts at slot 31.
  virtual void Op30() = 0;
};
using ModulePrimary = ModulePrimaryOperations<ObjectBaseStandIn>;
// ModulePrimaryOperations takes its base as a template argument and appends to that base's table.
// Instantiated over ObjectBaseStandIn, its slots can be checked without the real object base.
static_assert(std::is_abstract_v<ModulePrimary>);
// Added virtual operations lengthen the table but not the object. A data member among them would
// make the object larger and push back the members of classes derived from it.
static_assert(sizeof(ModulePrimary) == sizeof(ObjectBaseStandIn));

// One id under test: id is the constant as declared, expected the value built from its written
// text, and name the constant's spelling for failure messages.
struct IdCase {
  const char* name;
  QbGuid id;
  QbGuid expected;
};
// #iid turns the argument into a string as it is written, so ID(IID_IPart, ...) yields the name
// "IID_IPart", the constant and the id made from the text. Name and constant thus cannot drift
// apart.
#define ID(iid, text) IdCase{#iid, iid, QbMakeGuid(text)}

// Serves two tests: each entry is compared with its text, and all entries with each other. An id
// that is meant to have two names may therefore stand here under one of them only, and an id
// listed in runtimeIds below must not stand here at all, since it would be compared with itself.
const IdCase kIds[] = {
    ID(IID_IModuleHandle, "{57C38B95-AD5B-4900-BD22-01ECB373E734}"),
    ID(IID_ProcessingUnitRegistration, "{B0344A1F-A86D-44DF-A36B-908A0A75EFC5}"),
    ID(IID_ControlAreaLookup, "{337A2404-9ADE-4651-8302-41AB4DA7755D}"),
    ID(IID_TrackInfoLookup, "{CF76CF94-FA7F-4F64-AB4B-CD90D9AC8329}"),
    ID(IID_ProcessingLineControl, "{6164AAEC-E3F5-4720-BEF9-8216AFA0895D}"),
    ID(IID_IIoProcessingUnitHandle, "{AF72009E-73C7-4E78-9F82-1B41902599CE}"),
    ID(IID_IMoverProcessingUnitHandle, "{82B111D3-DAC7-40C3-920F-80E9EE855421}"),
    ID(IID_IoDriverRegistration, "{7B7E1B4E-8863-4417-860F-E0CE46644860}"),
    ID(IID_IPart, "{BC6B0AA8-7346-4F3C-AC0D-C72FE320011A}"),
    ID(IID_ITrack, "{83DD471A-4667-4E19-B04C-1844ED0B0D31}"),
    ID(IID_IMover, "{4BC4DABB-09B3-4A22-9E37-65ED6818A460}"),
    ID(IID_IControlArea, "{2317C2EE-D83C-42DB-9B3A-00FE2248FB62}"),
    ID(IID_IPartBlock, "{9E05A4EB-A874-4256-8ECA-818ED8F00AEE}"),
    ID(IID_IPartBlockRegistry, "{D1ED30D2-1F8C-4C58-9431-826E31F26416}"),
    ID(IID_IIdEnumerator, "{00000038-0000-0000-E000-000000000064}"),
    ID(IID_IInfoProviderRegistry, "{3CFD1EFA-B1EB-4ADF-B577-2DA8F486A456}"),
    ID(IID_IStationInfo, "{4F1B1E88-9B30-4C64-87C4-D0C709A37ECF}"),
    ID(IID_IDataRecorder, "{45E2A059-C4D7-494E-B511-51C43BA1E928}"),
    ID(IID_IControllerManager, "{62A47C3F-CF7C-4B36-AF0C-C991366DA08D}"),
    ID(IID_IMoverController, "{13108319-6D03-42B7-888F-1974A20A99B3}"),
    ID(IID_IServolinTuning, "{17D14581-49F9-4189-8209-5816582CA1E9}"),
    ID(IID_IControllerHost, "{20FE5292-053D-4262-9C80-D911DBDC0725}"),
    ID(IID_IParameterSet, "{62F93E33-D61B-4A1F-8224-149B24A799C7}"),
    ID(IID_IGeneralParameterSet, "{C5A3C868-CFF7-4044-8708-E4B890B8496D}"),
    ID(IID_IEncoderParameterSet, "{1613CBCF-AD65-49E6-B780-7C29D27F15EB}"),
    ID(IID_IPositionControllerParameterSet, "{6F130CA9-9C39-4291-AD9D-AF3DE2E26624}"),
    ID(IID_IVelocityControllerParameterSet, "{5C93AE19-4376-4EFA-85CD-68BD19CC24AB}"),
    ID(IID_IFilterParameterSet, "{8BC9CDC8-2E00-4866-A8D3-E5DF5D0E631F}"),
    ID(IID_IFeedForwardParameterSet, "{24267B39-3301-4D2D-8ED6-E78EB33BC226}"),
};

TEST(InterfaceIds, MatchTheirTexts) {
  for (const IdCase& c : kIds) EXPECT_TRUE(c.id == c.expected) << c.name;
  // IID_IDriveExchange and IID_IDriveLink are among the runtimeIds of the next test, so they are
  // checked here one by one instead of through kIds.
  EXPECT_TRUE(IID_IDriveExchange == QbMakeGuid("{03000030-0000-0000-E000-000000000064}"));
  EXPECT_TRUE(IID_ILinkedAxis == QbMakeGuid("{05000002-0000-0000-E000-000000000064}"));
  EXPECT_TRUE(IID_IDriveLink == QbMakeGuid("{05100010-0000-0000-E000-000000000064}"));
  EXPECT_TRUE(IID_IEncoderExtension == QbMakeGuid("{E95EAB2C-D717-454D-9DD3-140039B34981}"));
  EXPECT_TRUE(IID_IFeedForwardExtension == QbMakeGuid("{F7286B61-0347-4DC0-A13E-BD08BFBE78F0}"));
  // Two names for one id: a query under either asks for the same interface. If one is changed, the
  // other has to follow.
  EXPECT_TRUE(IID_ILineTaskBinding == IID_ProcessingLineControl);
}

// A copied id would make QueryInterface hand out the wrong interface.
TEST(InterfaceIds, AreDistinctFromEachOtherAndFromTheRuntimeIds) {
  // These are compared with the entries of kIds but not with each other.
  const QbGuid runtimeIds[] = {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject, IID_IAdiImage,
                               IID_IParameterPointer, IID_ICyclic, IID_ICyclicIoDriver, IID_IObjectAttach,
                               IID_IDriveLink, IID_IDriveExchange, IID_IRuntimeNotificationSink};
  for (size_t i = 0; i < std::size(kIds); ++i) {
    // Starting at i + 1 compares each pair once and never an entry with itself; three entries give
    // the pairs 0-1, 0-2 and 1-2.
    for (size_t j = i + 1; j < std::size(kIds); ++j)
      EXPECT_FALSE(kIds[i].id == kIds[j].id) << kIds[i].name << " and " << kIds[j].name;
    for (const QbGuid& runtimeId : runtimeIds) EXPECT_FALSE(kIds[i].id == runtimeId) << kIds[i].name;
  }
}

TEST(InterfaceSlots, ModuleHandle) {
  // Slots count from 0, and this list covers 0 to 11 without a gap. AddRef comes before
  // QueryInterface, whereas COM puts QueryInterface first. The three base operations fill 0 to 2,
  // so the interface's own start at 3. The reserved operations must stay declared: without
  // Reserved8 and Reserved9, LinkPart would move from slot 10 to 8.
  ExpectSlots({SLOT(IModuleHandle, AddRef, 0), SLOT(IModuleHandle, QueryInterface, 1),
               SLOT(IModuleHandle, Release, 2), SLOT(IModuleHandle, GetMotorModule, 3),
               SLOT(IModuleHandle, QueryPositionIndex, 4), SLOT(IModuleHandle, QueryTaskObjectId, 5),
               SLOT(IModuleHandle, QueryDriveObjectId, 6), SLOT(IModuleHandle, QueryEncoderObjectId, 7),
               SLOT(IModuleHandle, Reserved8, 8), SLOT(IModuleHandle, Reserved9, 9),
               SLOT(IModuleHandle, LinkPart, 10), SLOT(IModuleHandle, Reserved11, 11)});
}

TEST(InterfaceSlots, ModulePrimaryOperationsFollowTheObjectBase) {
  // Destroy is the last of the 15 runtime operations and Op30 the last of the base, so the
  // module's own run from 31 to 42. One more operation in the base would move all twelve:
  // GetRawParameter would land on 32, and a caller using slot 31 would reach the added operation
  // instead.
  ExpectSlots({SLOT(ModulePrimary, Destroy, 14), SLOT(ModulePrimary, Op30, 30),
               SLOT(ModulePrimary, GetRawParameter, 31), SLOT(ModulePrimary, SetRawParameter, 32),
               SLOT(ModulePrimary, PreparePositionRecord, 33), SLOT(ModulePrimary, HandOverMover, 34),
               SLOT(ModulePrimary, EvaluateMoverPosition, 35), SLOT(ModulePrimary, GetMinPosition, 36),
               SLOT(ModulePrimary, GetLowerHandOverPosition, 37), SLOT(ModulePrimary, GetUpperHandOverPosition, 38),
               SLOT(ModulePrimary, GetMaxPosition, 39), SLOT(ModulePrimary, ConvertPosition, 40),
               SLOT(ModulePrimary, CalibrateValue, 41), SLOT(ModulePrimary, SetScaledValue, 42)});
}

TEST(InterfaceSlots, SensorEvaluation) {
  // The table starts with Destroy, not with the three runtime operations, so its first own
  // operation has slot 0. All six entries are listed, which makes an exchange of any two of them
  // visible.
  ExpectSlots({SLOT(ISensorEvaluation, Destroy, 0), SLOT(ISensorEvaluation, GetKind, 1),
               SLOT(ISensorEvaluation, SetCorrectedOutput, 2), SLOT(ISensorEvaluation, ResetMonitor, 3),
               SLOT(ISensorEvaluation, UpdateExtremes, 4), SLOT(ISensorEvaluation, ReportMonitor, 5)});
}

// Spread over the whole table, so that an operation left out or added
// anywhere shifts a checked one; the last pins the count of 109.
TEST(InterfaceSlots, MotorModule) {
  // The first wrong entry shows where the table changed. An operation added between
  // GetGlobalNumber at 5 and SetReportLogger at 7 leaves everything up to 5 right and moves
  // SetReportLogger to 8, with all later ones off by one too. Unlisted slots are held only by
  // their neighbours: exchanging the operations at 2 and 3 moves no checked one, so list an
  // operation here once a caller depends on its number.
  ExpectSlots({
      SLOT(IMotorModule, Destroy, 0),
      SLOT(IMotorModule, GetConfigRecord, 1),
      SLOT(IMotorModule, SetTaskOrdinal, 4),
      SLOT(IMotorModule, GetGlobalNumber, 5),
      SLOT(IMotorModule, SetReportLogger, 7),
      SLOT(IMotorModule, GetDataAreas, 8),
      SLOT(IMotorModule, GetCoilCount, 9),
      SLOT(IMotorModule, GetDrive, 10),
      SLOT(IMotorModule, GetCoeDictionary, 12),
      SLOT(IMotorModule, GetEvaluation, 13),
      SLOT(IMotorModule, GetEvaluationOfKind, 14),
      SLOT(IMotorModule, GetPositionIndex, 15),
      SLOT(IMotorModule, SetPositionIndex, 16),
      SLOT(IMotorModule, GetLength, 19),
      SLOT(IMotorModule, GetMoverListCapacity, 20),
      SLOT(IMotorModule, GetMoverList, 21),
      SLOT(IMotorModule, SetColumn16, 23),
      SLOT(IMotorModule, AttachRecord, 25),
      SLOT(IMotorModule, GetOffset, 26),
      SLOT(IMotorModule, SetRegistry, 28),
      SLOT(IMotorModule, GetScaling, 29),
      SLOT(IMotorModule, GetColumn15, 31),
      SLOT(IMotorModule, GetLowerMargin, 32),
      SLOT(IMotorModule, GetUpperPositionTolerance, 35),
      SLOT(IMotorModule, GetTypeCode, 36),
      SLOT(IMotorModule, GetDetectionRecords, 37),
      SLOT(IMotorModule, GetObjectId, 38),
      SLOT(IMotorModule, GetParentId, 39),
      SLOT(IMotorModule, GetLypTerminalObjectId, 42),
      SLOT(IMotorModule, GetTaskObjectId, 43),
      SLOT(IMotorModule, GetVtn, 44),
      SLOT(IMotorModule, GetDriveConfigIdentity, 45),
      SLOT(IMotorModule, GetEncoderOnlineIdentity, 48),
      SLOT(IMotorModule, IsReady, 49),
      SLOT(IMotorModule, GetDriveName, 50),
      SLOT(IMotorModule, GetObjectName, 52),
      SLOT(IMotorModule, GetStateCounterRecord, 56),
      SLOT(IMotorModule, SetStateCounterRecord, 57),
      SLOT(IMotorModule, GetPart, 58),
      SLOT(IMotorModule, GetPolarity, 60),
      SLOT(IMotorModule, GetOnaOption, 61),
      SLOT(IMotorModule, GetIdentityKey, 64),
      SLOT(IMotorModule, SupportsTeachingMode, 67),
      SLOT(IMotorModule, GetCorrectedValueCount, 68),
      SLOT(IMotorModule, SetCorrectedValueBuffer, 69),
      SLOT(IMotorModule, SetCorrectionEnabled, 71),
      SLOT(IMotorModule, IsCorrectionActive, 72),
      SLOT(IMotorModule, IsEvaluationReady, 75),
      SLOT(IMotorModule, SetModuleDataReceived, 77),
      SLOT(IMotorModule, MapPosition, 78),
      SLOT(IMotorModule, LinkDriveTerminal, 79),
      SLOT(IMotorModule, AttachSimulatedModule, 80),
      SLOT(IMotorModule, ApplyIdentity, 81),
      SLOT(IMotorModule, InitializeInternalDataPointers, 82),
      SLOT(IMotorModule, InitializeFamily, 83),
      SLOT(IMotorModule, SetCorrectedValuesLink, 84),
      SLOT(IMotorModule, DetectMover, 85),
      SLOT(IMotorModule, ProcessSensors, 86),
      SLOT(IMotorModule, RegisterDataAreas, 88),
      SLOT(IMotorModule, StartTeaching, 89),
      SLOT(IMotorModule, FinishTeaching, 90),
      SLOT(IMotorModule, SetTeachingData, 92),
      SLOT(IMotorModule, RestartCollectionRunOn, 95),
      SLOT(IMotorModule, RestartCollection, 96),
      SLOT(IMotorModule, PrepareAndConvert, 98),
      SLOT(IMotorModule, HandOverAndCalibrate, 99),
      SLOT(IMotorModule, SimulateDriveFault, 100),
      SLOT(IMotorModule, StepSimulation, 101),
      SLOT(IMotorModule, HandInMover, 102),
      SLOT(IMotorModule, IsPositionOnModule, 103),
      SLOT(IMotorModule, EnableEvaluation, 104),
      SLOT(IMotorModule, ReportChannelMonitors, 106),
      SLOT(IMotorModule, GetValue108, 108),
  });
}

TEST(InterfaceSlots, ProcessingUnit) {
  // A slot number means something only together with its interface: GetObjectId is 5 in
  // ProcessingUnitEntry, 8 in ProcessingUnitAccess and 38 in IMotorModule. The registration and
  // lookup interfaces are checked from slot 3 up. ProcessingUnitEntry, IDumpTrigger and
  // ProcessingUnitAccess have operations of their own below 3, so they do not begin with AddRef,
  // QueryInterface and Release.
  ExpectSlots({
      SLOT(ProcessingUnitRegistration, GetAccess, 3),
      SLOT(ProcessingUnitRegistration, AddTrack, 8),
      SLOT(ProcessingUnitRegistration, AddPart, 10),
      SLOT(ProcessingUnitRegistration, AddMover, 11),
      SLOT(ProcessingUnitRegistration, RemoveMover, 18),
      SLOT(ProcessingUnitRegistration, GetDataArea, 19),
      SLOT(ControlAreaLookup, FindControlArea, 3),
      SLOT(TrackInfoLookup, GetTrackInfo, 3),
      SLOT(ProcessingUnitEntry, GetConfig, 1),
      SLOT(ProcessingUnitEntry, GetObjectId, 5),
      SLOT(IDumpTrigger, RequestDump, 1),
      SLOT(ProcessingUnitAccess, Destroy, 0),
      SLOT(ProcessingUnitAccess, GetModuleDataStore, 1),
      SLOT(ProcessingUnitAccess, GetConfig, 3),
      SLOT(ProcessingUnitAccess, GetConfigConst, 4),
      SLOT(ProcessingUnitAccess, GetMoverDetection, 6),
      SLOT(ProcessingUnitAccess, GetSignalChainCache, 7),
      SLOT(ProcessingUnitAccess, GetObjectId, 8),
      SLOT(ProcessingUnitAccess, GetParentId, 9),
      SLOT(ProcessingUnitAccess, GetName, 11),
      SLOT(ProcessingUnitAccess, SetLogger, 14),
      SLOT(ProcessingUnitAccess, GetMoverIdDetection, 15),
      SLOT(ProcessingUnitAccess, WriteMoverIds, 16),
      SLOT(ProcessingUnitAccess, GetRegistryMoverList, 18),
      SLOT(ProcessingUnitAccess, SetOperationMode, 23),
      SLOT(ProcessingUnitAccess, GetLineList, 24),
      SLOT(ProcessingUnitAccess, WritePartIds, 25),
      SLOT(ProcessingUnitAccess, GetRegistryPartList, 26),
      SLOT(ProcessingUnitAccess, WriteLineTaskIds, 28),
      SLOT(ProcessingUnitAccess, GetRegistryTrackList, 31),
      SLOT(ProcessingUnitAccess, WriteTrackIds, 32),
      SLOT(ProcessingUnitAccess, SetDriverOwned, 33),
      SLOT(ProcessingUnitAccess, GetCorrectedEncoderImageSize, 37),
      SLOT(ProcessingUnitAccess, GetCorrectedEncoderImage, 38),
      SLOT(ProcessingUnitAccess, GetDumpTrigger, 39),
      SLOT(ProcessingUnitAccess, GetTrackInfo, 41),
  });
}

TEST(InterfaceSlots, ProcessingLineAndItsUnits) {
  // Some names occur in several tables at different places: AddModule is 23 in
  // ProcessingLineInterface and 10 in IoProcessingInterface, and SetLine is 9 in
  // IoProcessingInterface and 7 in MoverProcessingInterface. The two unit handles are separate
  // declarations that agree at slots 3 and 5. Each is listed, so a change to one alone is noticed.
  ExpectSlots({
      SLOT(ProcessingLineControl, GetLineInterface, 3),
      SLOT(ProcessingLineControl, UnregisterCyclicDriver, 6),
      SLOT(ProcessingLineInterface, GetCpuId, 1),
      SLOT(ProcessingLineInterface, GetMoverRecord, 5),
      SLOT(ProcessingLineInterface, GetLineIndex, 7),
      SLOT(ProcessingLineInterface, GetIoProcessingInterface, 11),
      SLOT(ProcessingLineInterface, SetTaskObjectId, 14),
      SLOT(ProcessingLineInterface, SetMaster, 19),
      SLOT(ProcessingLineInterface, IsBarrierCompanion, 22),
      SLOT(ProcessingLineInterface, AddModule, 23),
      SLOT(ProcessingLineInterface, AttachMoverDetection, 27),
      SLOT(ProcessingLineInterface, ConfigureIndexRanges, 28),
      SLOT(ProcessingLineInterface, BindTask, 29),
      SLOT(ProcessingLineInterface, InputStep, 30),
      SLOT(ProcessingLineInterface, SecondOutputStep, 33),
      SLOT(ProcessingLineInterface, SetOp, 36),
      SLOT(ProcessingLineInterface, CopyTimings, 39),
      SLOT(IoProcessingInterface, AreModulesReady, 2),
      SLOT(IoProcessingInterface, SetLine, 9),
      SLOT(IoProcessingInterface, AddModule, 10),
      SLOT(IoProcessingInterface, CycleOutput, 13),
      SLOT(IIoProcessingUnitHandle, GetProcessingInterface, 3),
      SLOT(IIoProcessingUnitHandle, UnlockOp, 5),
      SLOT(MoverProcessingInterface, SetLine, 7),
      SLOT(MoverProcessingInterface, CycleMoverUpdates, 11),
      SLOT(IMoverProcessingUnitHandle, GetProcessingInterface, 3),
      SLOT(IMoverProcessingUnitHandle, UnlockOp, 5),
  });
}

TEST(InterfaceSlots, IoDriverRegistration) {
  // Registering and unregistering lie side by side in slots 9 to 12. If their order changed, the
  // code would still compile, but a caller using slot 11 to unregister a mover would reach another
  // operation. Reserved3 and Reserved20 hold places at both ends of the listed range.
  ExpectSlots({SLOT(IoDriverRegistration, Reserved3, 3), SLOT(IoDriverRegistration, GetRegisteredEntry, 6),
               SLOT(IoDriverRegistration, RegisterMover, 9), SLOT(IoDriverRegistration, RegisterModule, 10),
               SLOT(IoDriverRegistration, UnregisterMover, 11), SLOT(IoDriverRegistration, UnregisterModule, 12),
               SLOT(IoDriverRegistration, TryLockOp, 16), SLOT(IoDriverRegistration, UnlockOp, 17),
               SLOT(IoDriverRegistration, Reserved20, 20)});
}

TEST(InterfaceSlots, TrackModel) {
  // Where just one operation is listed at slot 3, as for IIdEnumerator, the entry shows that
  // exactly three come before it. IControlArea lists two neighbours, GetWeight and
  // GetResidualWeight, so exchanging them fails here instead of giving callers the wrong weight.
  ExpectSlots({
      SLOT(IPart, GetObject, 3),
      SLOT(IPart, FindControlArea, 6),
      SLOT(IPart, AddModule, 8),
      SLOT(IPart, RemoveModule, 10),
      SLOT(ITrack, GetTopology, 3),
      SLOT(ITrack, SetMessageLogger, 5),
      SLOT(IMover, GetOwner, 3),
      SLOT(IMover, TryUse, 6),
      SLOT(IMover, DetachClient, 9),
      SLOT(IMover, Reserved10, 10),
      SLOT(IControlArea, GetWeight, 4),
      SLOT(IControlArea, GetResidualWeight, 5),
      SLOT(IPartBlock, GetObject, 3),
      SLOT(IPartBlockRegistry, Unregister, 4),
      SLOT(IIdEnumerator, EnumerateIds, 3),
      SLOT(IInfoProviderRegistry, Register, 3),
      SLOT(IInfoProviderRegistry, Unregister, 4),
  });
}

TEST(InterfaceSlots, RecorderAndControllerCore) {
  // RegisterGeneralParameterSet and UnregisterGeneralParameterSet lie six slots apart. An
  // operation added between them moves only the second, so checking the first alone would miss it.
  // Further slots of IServolinTuning are checked in the Motion and SoftwareDrive tests.
  ExpectSlots({
      SLOT(IDataRecorder, AddSection, 3),
      SLOT(IDataRecorder, Trigger, 5),
      SLOT(IDataRecorder, SetLogger, 6),
      SLOT(IControllerManager, GetObject, 3),
      SLOT(IControllerManager, UnregisterParameterSet, 7),
      SLOT(IMoverController, GetObject, 3),
      SLOT(IServolinTuning, GetTuningValue, 3),
      SLOT(IServolinTuning, GetCycleTime, 6),
      SLOT(IServolinTuning, PrepareBodePlot, 9),
      SLOT(IServolinTuning, EndBodePlot, 11),
      SLOT(IControllerHost, BindController, 4),
      SLOT(IParameterSet, RegisterFeedForwardParameterSet, 4),
      SLOT(IParameterSet, RegisterGeneralParameterSet, 9),
      SLOT(IParameterSet, UnregisterGeneralParameterSet, 15),
      SLOT(IFeedForwardParameterSet, GetObject, 3),
  });
}

TEST(InterfaceSlots, Motion) {
  // GetObject is at 4 in IDriveLink because Reserved3 comes before it, while IPart and
  // IMoverController have it at 3. A call by number written for one of those would reach the
  // reserved operation here. IBodeData has an operation of its own at 2, so it does not begin with
  // the three runtime operations. StartBodePlot at 10 lies between PrepareBodePlot at 9 and
  // EndBodePlot at 11 of the test before.
  ExpectSlots({
      SLOT(IDriveExchange, ReadData, 3),
      SLOT(IDriveExchange, WriteData, 4),
      SLOT(IDriveExchange, Execute, 5),
      SLOT(IDriveLink, Reserved3, 3),
      SLOT(IDriveLink, GetObject, 4),
      SLOT(IEncoderExtension, GetPosition, 3),
      SLOT(IFeedForwardExtension, GetForce, 3),
      SLOT(ITuningClient, TakeTuningValue, 9),
      SLOT(IBodeData, GetStatusCell, 2),
      SLOT(IBodeData, TakeSample, 4),
      SLOT(IBodeData, Report, 5),
      SLOT(IServolinTuning, StartBodePlot, 10),
  });
}

// The software drive module's interfaces.
static_assert(AllInterfaces<IServolinDrive, IServolinModuleRegistry, IServolinManager, IServolinParameterSet,
                            IServolinFilterStage>);

// Two of these differ from other ids in very little, so copy them with care. The filter stage's
// first group is 05100011 where IID_IDriveLink has 05100010, and the drive's tuning id differs
// from IID_IServolinTuning only in the second group, 4989 against 49F9.
const IdCase kDriveIds[] = {
    ID(IID_IServolinDrive, "{C99783D1-0D01-4A4D-91E4-77A8C1EE63AD}"),
    ID(IID_IServolinModuleRegistry, "{B3D820F5-E9B5-4668-8B8A-A26A0AB5B0EE}"),
    ID(IID_IServolinManager, "{E87142AC-BC46-431B-AD09-994BD7575A40}"),
    ID(IID_IServolinParameterSet, "{79592B15-D75A-4459-AC0D-85842905E0F6}"),
    ID(IID_IServolinFilterStage, "{05100011-0000-0000-E000-000000000064}"),
    ID(IID_IServolinDriveTuning, "{17D14581-4989-4189-8209-5816582CA1E9}"),
};

TEST(InterfaceIds, DriveIdsMatchTheirTextsAndAreDistinct) {
  for (const IdCase& c : kDriveIds) EXPECT_TRUE(c.id == c.expected) << c.name;
  // The drive and the mover controller answer one tuning declaration under
  // ids of their own.
  EXPECT_FALSE(IID_IServolinDriveTuning == IID_IServolinTuning);
  for (size_t i = 0; i < std::size(kDriveIds); ++i) {
    for (size_t j = i + 1; j < std::size(kDriveIds); ++j)
      EXPECT_FALSE(kDriveIds[i].id == kDriveIds[j].id) << kDriveIds[i].name << " and " << kDriveIds[j].name;
    // Compares across the two tables, which the pair loop above does not reach. An id added to
    // either table is covered without a change here.
    for (const IdCase& other : kIds) EXPECT_FALSE(kDriveIds[i].id == other.id) << kDriveIds[i].name;
    // IID_IDriveLink and IID_IDriveExchange are in neither table, so the loops miss them and they
    // need lines of their own.
    EXPECT_FALSE(kDriveIds[i].id == IID_IDriveLink) << kDriveIds[i].name;
    EXPECT_FALSE(kDriveIds[i].id == IID_IDriveExchange) << kDriveIds[i].name;
  }
}

TEST(InterfaceSlots, SoftwareDrive) {
  // The first five interfaces are listed from slot 3 up to their last entry here without a gap, so
  // exchanging two neighbours shows. UpdateGroupFilters is 10 in the registry but 11 in the
  // manager. The entries of IServolinTuning complete those of the earlier tests, so that its slots
  // 3 to 11 are all checked. The drive and the mover controller share that declaration, so moving
  // an operation for one moves it for the other.
  ExpectSlots({
      SLOT(IServolinDrive, GetContext, 3),
      SLOT(IServolinDrive, GetFilterStage, 4),
      SLOT(IServolinDrive, GetFilterBankSlot, 5),
      SLOT(IServolinDrive, SetFilterBankSlot, 6),
      SLOT(IServolinDrive, GetFilterCount, 7),
      SLOT(IServolinModuleRegistry, RegisterInterpolator, 3),
      SLOT(IServolinModuleRegistry, RegisterPositionControl, 4),
      SLOT(IServolinModuleRegistry, RegisterVelocityControl, 5),
      SLOT(IServolinModuleRegistry, RegisterEncoder, 6),
      SLOT(IServolinModuleRegistry, RegisterFilter, 7),
      SLOT(IServolinModuleRegistry, RegisterFeedForward, 8),
      SLOT(IServolinModuleRegistry, RegisterTuningAssistant, 9),
      SLOT(IServolinModuleRegistry, UpdateGroupFilters, 10),
      SLOT(IServolinManager, AddParameterSet, 3),
      SLOT(IServolinManager, RegisterDrive, 4),
      SLOT(IServolinManager, RemoveParameterSet, 5),
      SLOT(IServolinManager, UnlinkDrive, 6),
      SLOT(IServolinManager, Reserved7, 7),
      SLOT(IServolinManager, GetParameterSet, 8),
      SLOT(IServolinManager, SetObjectServer, 9),
      SLOT(IServolinManager, IsManaged, 10),
      SLOT(IServolinManager, UpdateGroupFilters, 11),
      SLOT(IServolinParameterSet, GetKey1, 3),
      SLOT(IServolinParameterSet, GetKey2, 4),
      SLOT(IServolinParameterSet, GetBlock, 5),
      SLOT(IServolinParameterSet, ReplaceBlock, 6),
      SLOT(IServolinParameterSet, Reserved7, 7),
      SLOT(IServolinFilterStage, Reserved3, 3),
      SLOT(IServolinFilterStage, GetSettingsBlock, 4),
      SLOT(IServolinFilterStage, GetStageHandle, 5),
      SLOT(IServolinFilterStage, AttachBuffers, 6),
      SLOT(IServolinFilterStage, OwnsBuffers, 7),
      SLOT(IServolinTuning, SetTuningValue, 4),
      SLOT(IServolinTuning, Reserved5, 5),
      SLOT(IServolinTuning, GetOperationModeByte, 7),
      SLOT(IServolinTuning, SetOperationModeByte, 8),
      SLOT(IServolinTuning, StartBodePlot, 10),
  });
}

// The motion-control side's track object and the converter's partner.
TEST(InterfaceSlots, MotionControlTrack) {
  // IMcTrack does not go through AllInterfaces, so this assertion alone keeps a virtual destructor
  // out of its table. One would take entries and push ConvertPosition away from slot 3.
  static_assert(!std::has_virtual_destructor_v<IMcTrack>);
  EXPECT_TRUE(IID_IMcTrack == QbMakeGuid("{9645C292-0D9D-4D25-9D10-38759F8285E6}"));
  // For the partner only the id is checked here, none of its slots.
  EXPECT_TRUE(IID_IConverterPartner == QbMakeGuid("{A6E2BE53-03AA-4650-A26C-28EC8ED5CDB5}"));
  ExpectSlots({
      SLOT(IMcTrack, ConvertPosition, 3),
  });
}

}  // namespace
