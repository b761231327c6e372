// Interface and class ids of the runtime, in one place.
#pragma once

#include "qb/QbTypes.h"

// Base and object interfaces.
inline constexpr QbGuid IID_IBaseInterface = QbRuntimeGuid(0x00000001);
inline constexpr QbGuid IID_IBaseInterface2 = QbRuntimeGuid(0x00000002);  // answered like {00000001}
inline constexpr QbGuid IID_IComponentObject = QbRuntimeGuid(0x00000012);
inline constexpr QbGuid IID_IObjectAttach = QbRuntimeGuid(0x00000022);
inline constexpr QbGuid IID_IObjectServer = QbRuntimeGuid(0x00000030);
inline constexpr QbGuid IID_IObjectCreator = QbRuntimeGuid(0x00000031);
inline constexpr QbGuid IID_IServerLogger = QbRuntimeGuid(0x0000003B);
inline constexpr QbGuid IID_IClassFactory = QbRuntimeGuid(0x00000046);
inline constexpr QbGuid IID_IClassFactoryEx = QbRuntimeGuid(0x0000004F);
inline constexpr QbGuid IID_INamedClassFactory = QbRuntimeGuid(0x00000055);
inline constexpr QbGuid IID_INamedClassRegistry = QbRuntimeGuid(0x00000056);
inline constexpr QbGuid IID_IModuleInfo = QbRuntimeGuid(0x00000060);
inline constexpr QbGuid IID_IModuleInfoVersion = QbRuntimeGuid(0x00000060, 0x0001);
inline constexpr QbGuid IID_IModuleInfoRegistry = QbRuntimeGuid(0x00000061);
inline constexpr QbGuid IID_IModuleInfoFlags = QbMakeGuid("{4CDC89D5-3DB4-4035-8098-A31DD6120075}");

// Runtime system object 0x01000000 and its services.
inline constexpr QbGuid IID_IRuntimeSystem = QbRuntimeGuid(0x01000000);
inline constexpr QbGuid IID_ISystemService2 = QbRuntimeGuid(0x01000002);
inline constexpr QbGuid IID_ISystemService4 = QbRuntimeGuid(0x01000004);
inline constexpr QbGuid IID_ISystemService5 = QbRuntimeGuid(0x01000005);
// Message memory of the AMS router. Its id is not fixed elsewhere; the
// stand-in fixes it here.
inline constexpr QbGuid IID_IAmsMessageMemory = QbRuntimeGuid(0x01000010);
inline constexpr QbGuid IID_IRuntimeNotificationService = QbRuntimeGuid(0x01000200);
inline constexpr QbGuid IID_IRuntimeNotificationSink = QbRuntimeGuid(0x01000201);

// Runtime event logger, object 0x01000070.
inline constexpr QbGuid IID_IRuntimeEventLogger = QbMakeGuid("{B2D5D4E2-07F6-44F4-A292-92CA8035AA86}");
inline constexpr QbGuid IID_IEventSource = QbMakeGuid("{F7BF6767-548B-493C-899B-06A477976F11}");

// Real-time system object 0x02000000.
inline constexpr QbGuid IID_ITaskCycleInfo = QbRuntimeGuid(0x02000002);
inline constexpr QbGuid IID_ITaskObject = QbRuntimeGuid(0x02000003);
inline constexpr QbGuid IID_IRealtimeSystem = QbRuntimeGuid(0x02000010);
inline constexpr QbGuid IID_IRealtimeLockProvider = QbRuntimeGuid(0x02000102);          // -E000-
inline constexpr QbGuid IID_IRealtimeSystemExt = QbRuntimeGuid(0x02000102, 0, 0x02);    // -E002-
inline constexpr QbGuid IID_IExceptionReport = QbMakeGuid("{7BB0E13A-F625-4771-AB38-18F03A3AAF1B}");
inline constexpr QbGuid IID_ITaskBarrierService = QbMakeGuid("{D43251D7-64FB-4040-ABEE-A47CA9BECF9E}");
inline constexpr QbGuid IID_IBarrierExtension = QbMakeGuid("{5D840E93-3204-4758-B197-224D91675D32}");

// Cyclic callers and data areas.
inline constexpr QbGuid IID_ICyclic = QbRuntimeGuid(0x03000010);
inline constexpr QbGuid IID_ICyclicIoDriver = QbRuntimeGuid(0x03000011);
inline constexpr QbGuid IID_IAdiImage = QbRuntimeGuid(0x03000012);
inline constexpr QbGuid IID_IParameterPointer = QbRuntimeGuid(0x03000018);
inline constexpr QbGuid IID_ICyclicCaller = QbRuntimeGuid(0x0300001E);
inline constexpr QbGuid IID_ICyclicIoCaller = QbRuntimeGuid(0x0300001F);
inline constexpr QbGuid IID_ITaskSymbolRegistry = QbRuntimeGuid(0x0300002F);
inline constexpr QbGuid IID_IDriveExchange = QbRuntimeGuid(0x03000030);

// EtherCAT master.
inline constexpr QbGuid IID_IIoDeviceObject = QbRuntimeGuid(0x03021001);
inline constexpr QbGuid IID_IIoDeviceIdentity = QbRuntimeGuid(0x03021014);

// Motion control side (the software drive and the controller core).
inline constexpr QbGuid IID_ILinkedAxis = QbRuntimeGuid(0x05000002);
inline constexpr QbGuid IID_IDriveLink = QbRuntimeGuid(0x05100010);

// Extension objects that a controller's parameter sets bind by object id.
inline constexpr QbGuid IID_IEncoderExtension = QbMakeGuid("{E95EAB2C-D717-454D-9DD3-140039B34981}");
inline constexpr QbGuid IID_IFeedForwardExtension = QbMakeGuid("{F7286B61-0347-4DC0-A13E-BD08BFBE78F0}");

// ADS interface of a task object.
inline constexpr QbGuid IID_ITaskAds = QbRuntimeGuid(0x08500105);
