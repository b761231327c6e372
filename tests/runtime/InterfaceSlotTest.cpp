// The runtime interfaces as the modules call them: each operation in the slot
// the runtime gives it, and nothing in an interface that would shift a slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "common/VtableSlot.h"
#include "qb/QbInterfaces.h"
#include "qb/QbEtherCat.h"
#include "qb/QbTasks.h"

namespace {

using testslots::PlainInterfaces;
using testslots::SlotCase;

// The check is made at compile time, so an interface that fails it stops this test program from
// building. The list stands apart from the slot table below: an interface named here gets no slot
// checks by that, as with ICyclicIoCaller, and one used in the table is not checked here unless it
// is also named. A new interface has to be entered in both.
static_assert(PlainInterfaces<IBaseInterface, IComponentObject, IObjectServer, IObjectCreator,
                              IServerLogger, IEventSource, IEventArgumentList, IRuntimeEventLogger,
                              IParameterPointer, IAdiImage, IClassFactory, IClassFactoryEx,
                              INamedClassFactory, IObjectAttach, IModuleInfo, IModuleInfoRegistry,
                              IModuleControl, IModuleControlInfo, IRuntimeSystem, ISystemService5,
                              IRuntimeNotificationSink, IRuntimeNotificationService, ITaskCycleInfo,
                              ITaskObject, ICyclic, ICyclicIoDriver, ICyclicCaller, ICyclicIoCaller,
                              IRealtimeSystem, IRealtimeLockProvider, ITaskBarrierService,
                              IBarrierExtension>);

// Slots count from 0 and follow the order in which an interface declares its virtual functions.
// Where an interface starts with the three reference and query operations, they fill slots 0 to 2
// and its own begin at 3. An operation put in ahead of GetObjPara would move that one from 10 to
// 11 and Destroy from 14 to 15, and both rows would fail.
TEST(RuntimeInterfaces, OperationsSitInTheirSlots) {
  // Not each slot has a row, but a row after a gap still fixes the length of the gap: Detach at 6
  // and Reserved9 at 9 leave room for exactly two entries between them. EXPECT lets the loop run
  // on, so one run names each operation that has moved.
  for (const SlotCase& c : {
           // The two orders differ at the start: IBaseInterface has AddRef in slot 0 and
           // QueryInterface in 1, IModuleControl has them the other way round. A pointer to one
           // must not be used as the other, since a call meant for AddRef would land in
           // QueryInterface.
           SLOT(IBaseInterface, AddRef, 0), SLOT(IBaseInterface, QueryInterface, 1),
           SLOT(IBaseInterface, Release, 2),
           SLOT(IModuleControl, QueryInterface, 0), SLOT(IModuleControl, AddRef, 1),
           SLOT(IModuleControl, Release, 2), SLOT(IModuleControl, Init, 3),
           SLOT(IModuleControl, Shutdown, 4), SLOT(IModuleControl, Attach, 5),
           SLOT(IModuleControl, Detach, 6), SLOT(IModuleControl, Reserved9, 9),
           SLOT(IComponentObject, GetClassId, 3), SLOT(IComponentObject, GetObjectId, 4),
           SLOT(IComponentObject, GetObjectName, 5), SLOT(IComponentObject, SetObjState, 8),
           SLOT(IComponentObject, GetObjState, 9), SLOT(IComponentObject, GetObjPara, 10),
           SLOT(IComponentObject, SetObjPara, 11), SLOT(IComponentObject, GetParentId, 12),
           SLOT(IComponentObject, SetParentId, 13), SLOT(IComponentObject, Destroy, 14),
           SLOT(IObjectServer, AddObject, 6), SLOT(IObjectServer, GetObjectInterface, 10),
           SLOT(IObjectServer, RemoveObject, 14), SLOT(IObjectServer, Trace, 16),
           SLOT(IObjectServer, TraceV, 18),
           SLOT(IObjectCreator, Create, 3),
           SLOT(IServerLogger, LogMessage, 6), SLOT(IServerLogger, LogMessageArgs, 8),
           SLOT(IRuntimeEventLogger, ReportEvent, 9),
           SLOT(IEventSource, GetFieldCount, 3), SLOT(IEventSource, Destroy, 7),
           SLOT(IEventArgumentList, GetArgumentCount, 3), SLOT(IEventArgumentList, GetTypeCodes, 7),
           SLOT(IEventArgumentList, GetDataSize, 8), SLOT(IEventArgumentList, GetData, 9),
           SLOT(IEventArgumentList, Destroy, 10),
           SLOT(IParameterPointer, CheckParaPtr, 3), SLOT(IParameterPointer, GetParaPtr, 6),
           SLOT(IAdiImage, GetImagePtr, 3), SLOT(IAdiImage, ReleaseImagePtr, 4),
           SLOT(IAdiImage, GetImageSize, 5),
           SLOT(IClassFactory, CreateInstance, 3), SLOT(IClassFactory, EnumClassId, 4),
           SLOT(IClassFactory, GetClassName, 5),
           SLOT(ITaskObject, GetValueA, 3), SLOT(ITaskObject, GetCycleTime, 4),
           SLOT(ITaskObject, GetValueC, 5), SLOT(ITaskObject, GetValueB, 6),
           SLOT(ITaskObject, GetBarrierValue, 12), SLOT(ITaskObject, GetTimeStamp32, 13),
           SLOT(ITaskObject, GetCpuId, 15),
           SLOT(ITaskCycleInfo, GetCycleTime, 4), SLOT(ITaskCycleInfo, GetTimeStamp, 7),
           SLOT(ICyclic, CycleUpdate, 3),
           SLOT(ICyclicIoDriver, InputCycle, 3), SLOT(ICyclicIoDriver, OutputCycle, 4),
           SLOT(ICyclicCaller, AddModule, 3), SLOT(ICyclicCaller, RemoveModule, 4),
           SLOT(IRealtimeLockProvider, GetLockHooks, 17),
           SLOT(ITaskBarrierService, Register, 3), SLOT(ITaskBarrierService, Unregister, 4),
           SLOT(ITaskBarrierService, Wait, 5), SLOT(ITaskBarrierService, WaitSecond, 6),
           SLOT(ITaskBarrierService, AddTask, 7), SLOT(ITaskBarrierService, RemoveTask, 8),
           SLOT(ITaskBarrierService, Further1, 9), SLOT(ITaskBarrierService, Further2, 10),
           SLOT(IIoDeviceObject, GetDeviceState, 3), SLOT(IIoDeviceObject, GetAmsAddress, 4),
           SLOT(IIoDeviceObject, GetNetId, 5),
           SLOT(IIoDeviceIdentity, GetIdentity, 4), SLOT(IIoDeviceIdentity, GetModuleAddress, 9),
       })
    EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
