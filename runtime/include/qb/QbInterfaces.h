// The runtime's object, module and service interfaces as the component
// modules see them. Slots are declared in order, slot 0 first (see QbTypes.h
// for how other ways of counting convert). Slots that nothing else fixes
// are marked "chosen here"; once chosen they do not move.
#pragma once

#include <cstdarg>

#include "qb/QbGuids.h"
#include "qb/QbTypes.h"

struct IObjectServer;
struct IComponentObject;
struct IClassFactory;

// {00000001}: every runtime and component interface begins with these three.
struct IBaseInterface {
  virtual uint32_t AddRef() = 0;                                         // 0
  virtual QbResult QueryInterface(const QbGuid& iid, void** out) = 0;    // 1
  virtual uint32_t Release() = 0;                                        // 2
};

// {00000012}: the runtime's object interface; 15 operations.
struct IComponentObject : IBaseInterface {
  virtual QbResult GetClassId(QbGuid* out) = 0;                          // 3
  virtual QbResult GetObjectId(uint32_t* out) = 0;                       // 4
  virtual QbResult GetObjectName(char* buffer, uint32_t size) = 0;       // 5
  virtual QbResult SetObjectId(uint32_t objectId) = 0;                   // 6
  virtual QbResult SetObjectName(const char* name) = 0;                  // 7
  virtual QbResult SetObjState(uint32_t state, IObjectServer* server,
                               const void* initList) = 0;                // 8
  virtual QbResult GetObjState(uint32_t* out) = 0;                       // 9
  virtual QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data,
                              uint32_t selector) = 0;                    // 10
  virtual QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data,
                              uint32_t selector) = 0;                    // 11
  virtual QbResult GetParentId(uint32_t* out) = 0;                       // 12
  virtual QbResult SetParentId(uint32_t parentId) = 0;                   // 13
  virtual void Destroy(uint32_t flags) = 0;                              // 14 (bit 0: free memory)
};

// {00000030}: the object server handed to every object with its transitions.
struct IObjectServer : IBaseInterface {
  virtual QbResult RegisterClass(const QbGuid& clsid, IClassFactory* factory) = 0;  // 3 chosen here
  virtual QbResult UnregisterClass(const QbGuid& clsid) = 0;                         // 4 chosen here
  // Creates a runtime service object (for example the asynchronous file
  // service) by class id; the caller owns the reference.
  virtual QbResult CreateServiceObject(const QbGuid& clsid, const QbGuid& iid,
                                       void** out) = 0;                              // 5 chosen here
  virtual QbResult AddObject(uint32_t objectId, IBaseInterface* object) = 0;         // 6
  virtual QbResult AssignObjectId(uint32_t* objectId) = 0;                           // 7 chosen here
  virtual QbResult HasObject(uint32_t objectId) = 0;                                 // 8 chosen here: 0 or QB_DEV_INVALIDOID
  virtual QbResult GetObjectCount(uint32_t* count) = 0;                              // 9 chosen here
  virtual QbResult GetObjectInterface(uint32_t objectId, const QbGuid& iid,
                                      void** out) = 0;                               // 10
  virtual QbResult FindObjectByName(const char* name, uint32_t* objectId) = 0;       // 11 chosen here
  virtual QbResult GetObjectName(uint32_t objectId, char* buffer, uint32_t size) = 0; // 12 chosen here
  virtual QbResult GetObjectParentId(uint32_t objectId, uint32_t* parentId) = 0;     // 13 chosen here
  virtual QbResult RemoveObject(uint32_t objectId) = 0;                              // 14
  virtual QbResult GetTargetPath(char* buffer, uint32_t size) = 0;                   // 15 chosen here
  virtual QbResult Trace(uint32_t level, const char* format, ...) = 0;               // 16
  virtual QbResult TraceText(uint32_t level, const char* text) = 0;                  // 17 chosen here
  virtual QbResult TraceV(uint32_t level, const char* format, va_list args) = 0;     // 18
};

// {00000031}: creates child objects through the registered class factories.
struct IObjectCreator : IBaseInterface {
  virtual QbResult Create(const QbGuid& clsid, const QbGuid& iid, void** out,
                          uint32_t objectId, uint32_t parentId, const char* name,
                          uint32_t initialState, const void* initList) = 0;  // 3
};

// {0000003B}: the runtime server log.
struct IServerLogger : IBaseInterface {
  virtual QbResult LogText(uint32_t level, const char* text) = 0;                 // 3 chosen here
  virtual QbResult Reserved4() = 0;                                               // 4 chosen here
  virtual QbResult Reserved5() = 0;                                               // 5 chosen here
  virtual QbResult LogMessage(uint32_t level, IComponentObject* object, uint32_t id,
                              const char* types) = 0;                             // 6 (7th operation)
  virtual QbResult Reserved7() = 0;                                               // 7 chosen here
  virtual QbResult LogMessageArgs(uint32_t level, IComponentObject* object, uint32_t id,
                                  const char* types, va_list args, uint32_t reserved) = 0;  // 8 (9th)
};

// --- Runtime events (object 0x01000070) -------------------------------------

// One field of an event source description.
struct QbEventField {
  uint32_t type;  // 4: NUL-terminated text
  uint32_t reserved;
  uint32_t size;
};

// {F7BF6767-...}: describes the reporting object; implemented by the module.
struct IEventSource : IBaseInterface {
  virtual QbResult GetFieldCount(uint32_t* count) = 0;               // 3
  virtual QbResult GetFieldTable(const QbEventField** fields) = 0;   // 4
  virtual QbResult GetDataSize(uint32_t* size) = 0;                  // 5
  virtual QbResult GetData(const void** data) = 0;                   // 6
  virtual void Destroy() = 0;                                        // 7
};

// Argument type codes of an event argument list.
inline constexpr uint16_t QB_EVARG_INT32 = 4;
inline constexpr uint16_t QB_EVARG_UINT32 = 8;
inline constexpr uint16_t QB_EVARG_FLOAT64 = 11;
inline constexpr uint16_t QB_EVARG_TEXT = 14;
inline constexpr uint32_t QB_EVARG_MAX_COUNT = 10;
inline constexpr uint32_t QB_EVARG_MAX_BYTES = 1024;

// The typed argument list of one event; implemented by the module.
struct IEventArgumentList : IBaseInterface {
  virtual QbResult GetArgumentCount(uint32_t* count) = 0;   // 3
  virtual QbResult Reserved4() = 0;                         // 4
  virtual QbResult Reserved5() = 0;                         // 5
  virtual QbResult Reserved6() = 0;                         // 6
  virtual QbResult GetTypeCodes(uint16_t* codes) = 0;       // 7: copies count codes
  virtual QbResult GetDataSize(uint32_t* size) = 0;         // 8
  virtual QbResult GetData(void* data) = 0;                 // 9: copies data-size bytes
  virtual void Destroy() = 0;                               // 10
};

// {B2D5D4E2-...}: the runtime event logger.
struct IRuntimeEventLogger : IBaseInterface {
  virtual QbResult Reserved3() = 0;   // 3..8 chosen here
  virtual QbResult Reserved4() = 0;
  virtual QbResult Reserved5() = 0;
  virtual QbResult Reserved6() = 0;
  virtual QbResult Reserved7() = 0;
  virtual QbResult Reserved8() = 0;
  virtual QbResult ReportEvent(const QbGuid* eventClass, uint32_t id, uint16_t severity,
                               IEventSource* source, uint32_t reserved,
                               IEventArgumentList* arguments) = 0;  // 9 (10th operation)
};

// --- Data-area access -----------------------------------------------------------

// {03000018}
struct IParameterPointer : IBaseInterface {
  virtual QbResult CheckParaPtr(uint32_t pid, uint32_t size) = 0;                    // 3
  virtual QbResult GetPara(uint32_t pid, uint32_t* size, void* data) = 0;            // 4
  virtual QbResult SetPara(uint32_t pid, uint32_t size, const void* data) = 0;       // 5
  virtual QbResult GetParaPtr(uint32_t pid, uint32_t* size, void** out) = 0;         // 6
};

// {03000012}
struct IAdiImage : IBaseInterface {
  virtual QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) = 0;  // 3
  virtual QbResult ReleaseImagePtr(void* pointer) = 0;                                         // 4
  virtual QbResult GetImageSize(uint32_t area, uint32_t* size) = 0;                            // 5
};

// --- Module loading -------------------------------------------------------------

// {00000046}
struct IClassFactory : IBaseInterface {
  virtual QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) = 0;  // 3
  virtual QbResult EnumClassId(uint32_t* index, QbGuid* clsid) = 0;                        // 4
  virtual QbResult GetClassName(const QbGuid& clsid, const char** name) = 0;               // 5
};

// {0000004F}
struct IClassFactoryEx : IBaseInterface {
  virtual QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) = 0;  // 3
};

// {00000055}
struct INamedClassFactory : IBaseInterface {
  virtual QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) = 0;  // 3
  virtual QbResult Reserved4() = 0;                                                         // 4
  virtual QbResult IsKnownClass(const QbGuid& clsid) = 0;                                   // 5
};

// {00000022}
struct IObjectAttach : IBaseInterface {
  virtual QbResult Attach(IBaseInterface* source) = 0;  // 3
  virtual QbResult Detach() = 0;                        // 4
};

// {00000060}
struct IModuleInfo : IBaseInterface {
  virtual QbResult IsValid() = 0;                                                           // 3
  virtual QbResult GetName(const char** name) = 0;                                          // 4
  virtual QbResult GetModuleImage(const char** name, uint64_t* base, uint32_t* size) = 0;   // 5
  virtual QbResult GetPath(char* buffer, uint32_t size) = 0;                                // 6
};

// {00000060-0001-...}
struct IModuleInfoVersion : IBaseInterface {
  virtual QbResult GetVersion(uint32_t version[4]) = 0;  // 3
};

// {4CDC89D5-...}
struct IModuleInfoFlags : IBaseInterface {
  virtual QbResult HasFlags(uint32_t mask, bool* out) = 0;  // 3
};

// {00000061}
struct IModuleInfoRegistry : IBaseInterface {
  virtual QbResult RegisterModule(IModuleInfo* info) = 0;    // 3
  virtual QbResult UnregisterModule(IModuleInfo* info) = 0;  // 4
};

// The block the runtime hands to IModuleControl::Init: an array of pointers.
// [1] is the context, [10] the service lookup. The lookup answers a block
// whose [2] is the interface of the service asked for.
using QbServiceLookup = void* (*)(void* context, uint32_t serviceId);
struct QbEntryBlock {
  void* reserved0;
  void* context;       // [1]
  void* reserved[8];   // [2]..[9]
  QbServiceLookup lookup;  // [10]
};
struct QbServiceAnswer {
  void* reserved0;
  void* reserved1;
  IBaseInterface* service;  // [2]
};

// The interface DllGetQbCtrl hands out. Unlike every other interface it
// begins QueryInterface, AddRef, Release.
struct IModuleControl {
  virtual QbResult QueryInterface(const QbGuid& iid, void** out) = 0;  // 0
  virtual uint32_t AddRef() = 0;                                       // 1
  virtual uint32_t Release() = 0;                                      // 2
  virtual QbResult Init(const QbEntryBlock* entry) = 0;                // 3
  virtual QbResult Shutdown() = 0;                                     // 4
  virtual QbResult Attach(void* argument) = 0;                         // 5: 0 attached, 1 not
  virtual QbResult Detach() = 0;                                       // 6
  virtual QbResult Reserved7() = 0;                                    // 7
  virtual QbResult Reserved8() = 0;                                    // 8
  virtual QbResult Reserved9() = 0;                                    // 9
};

// The module control holder's second interface.
struct IModuleControlInfo {
  virtual QbResult QueryInterface(const QbGuid& iid, void** out) = 0;  // 0
  virtual uint32_t AddRef() = 0;                                       // 1
  virtual uint32_t Release() = 0;                                      // 2
  virtual QbResult GetInterfaceVersion(void* argument, uint32_t* version) = 0;  // 3
};

// Exported entry points of a module file.
extern "C" {
using QbDllMainFn = int (*)(void* module, uint32_t reason, void* reserved);
using QbDllGetQbCtrlFn = QbResult (*)(IModuleControl** out);
}
inline constexpr uint32_t QB_DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t QB_DLL_PROCESS_ATTACH = 1;

// --- Runtime system object 0x01000000 -------------------------------------------

// {01000000}: the runtime system object's interface, which is also the AMS
// router's (IAmsRouter): memory forwarders, port registration, sending and
// message memory. System services are asked of it by QueryInterface.
// Messages are a 32-byte AMS header followed by the data (qb/QbAms.h).
struct IRuntimeSystem : IBaseInterface {
  virtual void* Allocate(size_t size) = 0;                                  // 3
  virtual void* Reallocate(void* pointer, size_t size) = 0;                 // 4
  // Takes the 56-byte QbAmsPortRegistration record; answers the registration
  // value, 0 when the record is malformed or its port number is in use.
  virtual uint32_t RegisterPort(const void* registration) = 0;              // 5
  virtual QbResult UnregisterPort(uint16_t port) = 0;                       // 6
  // The router owns the message from the call on, whatever it answers.
  virtual QbResult SendMessage(void* message) = 0;                          // 7
  virtual void* AllocMessage(uint32_t size, uint16_t owningPort) = 0;       // 8: null when none
  virtual void FreeMessage(void* message, uint16_t owningPort) = 0;         // 9
  virtual QbResult PassThrough10() = 0;                                     // 10: answers 0
  virtual void Free(void* pointer) = 0;                                     // 11
  virtual QbResult FurtherOperation12() = 0;                                // 12: forwarded by modules, answers 0
  virtual QbResult FurtherOperation13() = 0;                                // 13: forwarded by modules, answers 0
  virtual uint16_t FreePortNumber() = 0;                                    // 14
  virtual QbResult PassThrough15() = 0;                                     // 15: answers 0
  virtual QbResult GetLocalAmsAddr(void* address) = 0;                      // 16: 8 bytes
};
using IAmsRouter = IRuntimeSystem;

// {01000002}, {01000004}, {01000005}: the system service in its three forms;
// the module holds the newest one the runtime offers. Packet memory for AMS
// messages comes from it.
struct ISystemService2 : IBaseInterface {
  virtual void* AllocatePacket(uint32_t size) = 0;  // 3
  virtual void FreePacket(void* block) = 0;         // 4
};
struct ISystemService4 : ISystemService2 {
  virtual QbResult Reserved5() = 0;  // 5
};
struct ISystemService5 : ISystemService4 {
  virtual QbResult Reserved6() = 0;  // 6
};

// Message memory of the AMS router.
struct IAmsMessageMemory : IBaseInterface {
  virtual void* AllocateMessage(uint32_t size, uint16_t owningPort) = 0;  // 3
  virtual void FreeMessage(void* message, uint16_t owningPort) = 0;       // 4
};

// --- Runtime notifications ------------------------------------------------------

// {01000201}
struct IRuntimeNotificationSink : IBaseInterface {
  virtual QbResult OnRuntimeNotification(uint32_t notificationId, void* data) = 0;  // 3
};

// {01000200}
struct IRuntimeNotificationService : IBaseInterface {
  virtual QbResult Subscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) = 0;    // 3
  virtual QbResult Unsubscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) = 0;  // 4
};
