// The module control object: one per holder handed out by DllGetQbCtrl.
// Through it the runtime initialises and shuts the module down, attaches it
// to the real-time system and reaches the class factory; the module reaches
// the runtime's memory, time and system services through it.
//
// Its own operations are declared in slot order (slot 0 first). A module
// derives its control class from it and overrides the module's hooks:
// OnModuleStart (15), OnModuleStop (16) and ClassFactoryRequest (17); the
// default factory (18) and the class enumeration (19) are the framework's.
// The four interfaces it answers (IClassFactory, IClassFactoryEx,
// INamedClassFactory, IObjectAttach) are members that forward to it; their
// AddRef and Release change one count, which never destroys the object: the
// holder owns it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/module/ModuleInfo.h"
#include "framework/module/StaticObjectRegistry.h"
#include "framework/sync/ModuleMemory.h"
#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

// Value that GetInterfaceVersion hands the runtime.
inline constexpr uint32_t kModuleInterfaceVersion = 0x90103u;

// Class factory request operations.
inline constexpr uint32_t kFactoryEnumerate = 0;
inline constexpr uint32_t kFactoryCreate = 1;
inline constexpr uint32_t kFactoryClassName = 2;
inline constexpr uint32_t kFactoryIsKnown = 3;

// Trace levels of the static-object checks.
inline constexpr uint32_t kTraceLevelStaticObjects = 2;
inline constexpr uint32_t kTraceLevelStartupException = 148;

class ModuleControl {
 public:
  ModuleControl(const ModuleControl&) = delete;
  ModuleControl& operator=(const ModuleControl&) = delete;

  // --- operations, in slot order --------------------------------------------------
  // Memory of the runtime system object; null (nothing) while it is not held.
  virtual void* AllocateMemory(size_t size);                                     // 0
  virtual void* ReallocateMemory(void* pointer, size_t size);                    // 1
  virtual void FreeMemory(void* pointer);                                        // 2
  // Two further operations of the runtime system interface; nothing calls them.
  virtual QbResult ForwardRuntimeOperation6();                                   // 3
  virtual QbResult ForwardRuntimeOperation7();                                   // 4
  // The real-time system's u32 flag; 1 while not attached.
  virtual uint32_t QueryRuntimeFlag();                                           // 5
  // 100-ns system time: the real-time system's while attached, else the
  // system library's.
  virtual uint64_t GetSystemTime();                                              // 6
  virtual QbResult GetModuleVersion(uint32_t version[4]);                        // 7
  // Deleting destructor: bit 0 of flags frees the memory.
  virtual void Destroy(uint32_t flags) = 0;                                      // 8
  virtual QbResult GetInterfaceVersion(uint32_t* version);                       // 9
  virtual QbResult Init(const QbEntryBlock* entry);                              // 10
  virtual QbResult Shutdown();                                                   // 11
  // status: 0 attached, 2 without object server or real-time system.
  virtual QbResult Attach(void* argument, uint32_t* status);                     // 12
  virtual QbResult Detach();                                                     // 13
  virtual void SetModuleSetting(uint32_t setting);                               // 14
  // Module-wide start and stop work; the base versions do nothing.
  virtual QbResult OnModuleStart();                                              // 15
  virtual QbResult OnModuleStop();                                               // 16
  // The class factory (operations 0 enumerate, 1 create, 2 class name, 3 is
  // known). For operation 0 clsid is written, for the others read. The base
  // version knows no class.
  virtual QbResult ClassFactoryRequest(uint32_t operation, uint32_t index, QbGuid* clsid,
                                       const QbGuid* iid, void** out, const char** name);  // 17
  // The named-class request; knows no class.
  virtual QbResult FactoryRequestDefault(uint32_t operation, uint32_t index, QbGuid* clsid,
                                         const QbGuid* iid, void** out, const char** name);  // 18
  // Enumerates the named classes through FactoryRequestDefault.
  virtual QbResult EnumerateClasses(uint32_t* index, QbGuid* clsid);            // 19
  // The object the IObjectAttach interface would bind; none.
  virtual IBaseInterface* GetAttachSource();                                     // 20
  virtual QbResult CheckStaticObjectsOnStartup();                                // 21
  virtual QbResult CheckStaticObjectsOnShutdown();                               // 22

  // --- the interfaces -----------------------------------------------------------------
  // {00000001} and {00000046}: IClassFactory; {0000004F}: IClassFactoryEx;
  // {00000055}: INamedClassFactory; {00000022}: IObjectAttach;
  // {00000060-0001}: the module information's version interface.
  QbResult QueryInterface(const QbGuid& iid, void** out);
  uint32_t AddRef();
  uint32_t Release();

  ModuleInfo& Information() { return info_; }
  const char* ModuleName() const { return info_.Name(); }
  IObjectServer* HeldObjectServer() const { return server_; }
  bool IsAttached() const { return attached_; }
  uint32_t ModuleSetting() const { return setting_; }

 protected:
  // name: the module file name, a constant text. startSteps: the module's
  // second initialiser table, run by the first Init's static-object check.
  ModuleControl(const char* name, const ModuleVersion& version,
                const StaticInitialiserStep* startSteps = nullptr, uint32_t startStepCount = 0);
  ~ModuleControl();

 private:
  struct ClassFactory final : IClassFactory {
    explicit ClassFactory(ModuleControl& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override;
    QbResult EnumClassId(uint32_t* index, QbGuid* clsid) override;
    QbResult GetClassName(const QbGuid& clsid, const char** name) override;
    ModuleControl& owner;
  };
  struct ClassFactoryEx final : IClassFactoryEx {
    explicit ClassFactoryEx(ModuleControl& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override;
    ModuleControl& owner;
  };
  struct NamedClassFactory final : INamedClassFactory {
    explicit NamedClassFactory(ModuleControl& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override;
    QbResult Reserved4() override { return QB_OK; }
    QbResult IsKnownClass(const QbGuid& clsid) override;
    ModuleControl& owner;
  };
  // What the module memory forwarders call while this is the first object.
  struct MemorySource final : ModuleMemorySource {
    explicit MemorySource(ModuleControl& o) : owner(o) {}
    void* AllocateMemory(size_t size) override { return owner.AllocateMemory(size); }
    void FreeMemory(void* pointer) override { owner.FreeMemory(pointer); }
    uint64_t GetSystemTime() override { return owner.GetSystemTime(); }
    ModuleControl& owner;
  };
  struct ObjectAttach final : IObjectAttach {
    explicit ObjectAttach(ModuleControl& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult Attach(IBaseInterface*) override { return QB_S_IGNORED; }
    QbResult Detach() override { return QB_S_IGNORED; }
    ModuleControl& owner;
  };

  void RegisterClasses();
  void UnregisterClasses();
  // Takes back from the held server the classes and the module information
  // that this object registered there.
  void WithdrawRegistrations();
  void RegisterModuleInfo();
  void UnregisterModuleInfo();
  void ReportStartupException();
  void ReleaseObjectServer();
  void ReleaseRuntimeSystem();
  void ReleaseRealtimeSystem();
  void LinkIntoLiveList();
  void UnlinkFromLiveList();
  bool ClassWasRegistered(uint32_t index) const;
  void MarkClassRegistered(uint32_t index, bool registered);

  ClassFactory classFactory_{*this};
  ClassFactoryEx classFactoryEx_{*this};
  NamedClassFactory namedClassFactory_{*this};
  ObjectAttach objectAttach_{*this};
  MemorySource memorySource_{*this};
  std::atomic<uint32_t> refs_{0};
  IObjectServer* server_ = nullptr;
  uint32_t runtimeSystemId_ = 0;
  IRuntimeSystem* runtimeSystem_ = nullptr;
  uint32_t realtimeId_ = QB_OID_REALTIME_SYSTEM;
  IRealtimeSystem* realtime_ = nullptr;
  IExceptionReport* exceptionSupport_ = nullptr;
  bool attached_ = false;
  // Whether this object's Init counted itself at the runtime services: only
  // then may its Shutdown give them back, or it would drop what another
  // control object of the module still uses.
  bool servicesAcquired_ = false;
  // Whether this object's Init counted a start of the module (the static
  // object check) and its module information is registered at the held
  // server: a repeated Init neither counts nor registers twice.
  bool startCounted_ = false;
  bool moduleInfoRegistered_ = false;
  uint32_t setting_ = 0;
  ModuleInfo info_;
  const StaticInitialiserStep* startSteps_;
  uint32_t startStepCount_;
  // Which class ids this object registered at the object server, by
  // enumeration index: a second control object of the module finds its
  // class ids taken and must not unregister the first one's at Shutdown.
  static constexpr uint32_t kTrackedClasses = 256;
  uint64_t registeredClasses_[kTrackedClasses / 64] = {};
  // The module's live control objects, oldest first.
  ModuleControl* olderLive_ = nullptr;
  ModuleControl* newerLive_ = nullptr;
};

// The oldest module control object of this module that is still alive (the
// first one constructed, until it goes; then the next oldest); null when none
// lives. It is the source of the module memory forwarders.
ModuleControl* FirstModuleControl();
// Number of module control objects of this module alive.
uint32_t ModuleControlCount();
// Starts counted by the static-object check (Init), less the shutdowns.
uint32_t StaticObjectStartCount();

}  // namespace QbIoKyr
