/*
 * Connects a module to the runtime. Init takes the object server from the entry block and, through
 * it, the runtime system, the class and module registrations and the static-object start; Shutdown
 * takes these back. Attach fetches the real-time system through the server that Init stored, and
 * Detach lets it go. Calls on the factory interfaces end in two virtual request methods, which a
 * derived control class can override. Control objects of one module share the live list, the start
 * counter and the static-object registry, so each keeps flags for what it has to undo itself.
 */
#include "framework/module/ModuleControl.h"

#include "framework/module/RuntimeServices.h"
#include "framework/object/ComponentObjectCore.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// The live control objects of this module, oldest first through newerLive_.
// Changed only by construction and destruction (loader and configuration
// context); the first one is read by the module memory forwarders from any
// context, hence the atomic.
constinit std::atomic<ModuleControl*> g_firstControl{nullptr};
// Not atomic, because only linking and unlinking touch it.
constinit ModuleControl* g_newestControl = nullptr;
constinit std::atomic<uint32_t> g_controlCount{0};
// Raised by the start check and lowered by the shutdown check; the start steps run only when it
// goes from 0 to 1.
constinit std::atomic<uint32_t> g_startCounter{0};

// An enumeration that does not end would keep Init in a loop.
constexpr uint32_t kMaxEnumeratedClasses = 0x10000;

void RunLateStaticDestructors() { ModuleStaticObjects().RunLate(); }

template <typename T>
void ReleaseAndClear(T*& held) {
  // The pointer is taken by reference, so the member itself becomes null and a second release of
  // it does nothing. Shutdown followed by the destructor relies on this.
  if (held) held->Release();
  held = nullptr;
}

// What the real-time system's exception report is handed.
struct StartupExceptionInformation {
  // Stays 0 when the exception was not a RuntimeException and so brought no code.
  uint32_t code;
};

}  // namespace

ModuleControl* FirstModuleControl() { return g_firstControl.load(std::memory_order_acquire); }
uint32_t ModuleControlCount() { return g_controlCount.load(std::memory_order_acquire); }
uint32_t StaticObjectStartCount() { return g_startCounter.load(std::memory_order_acquire); }

// A null step table is stored with count 0 whatever count was passed, so StartRun is not given a
// length without steps.
ModuleControl::ModuleControl(const char* name, const ModuleVersion& version,
                             const StaticInitialiserStep* startSteps, uint32_t startStepCount)
    : startSteps_(startSteps), startStepCount_(startSteps ? startStepCount : 0) {
  LinkIntoLiveList();
  info_.SetName(name);
  info_.SetVersion(version);
}

// Releases the interfaces still held, but withdraws no registration and gives back no counted
// start. That is Shutdown's work, so Shutdown has to run before the object goes.
ModuleControl::~ModuleControl() {
  if (attached_) RuntimeServices::Detach();
  ReleaseAndClear(exceptionSupport_);
  ReleaseRealtimeSystem();
  ReleaseRuntimeSystem();
  ReleaseObjectServer();
  UnlinkFromLiveList();
}

void ModuleControl::LinkIntoLiveList() {
  olderLive_ = g_newestControl;
  if (olderLive_) olderLive_->newerLive_ = this;
  g_newestControl = this;
  ModuleControl* expected = nullptr;
  // Succeeds only while no first object exists, so only that object binds its memory source. With
  // A alive, constructing B makes B the newest, but A stays first and stays bound.
  if (g_firstControl.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    ModuleMemory::Bind(&memorySource_);
  g_controlCount.fetch_add(1, std::memory_order_acq_rel);
}

// The first object may go while a later one lives: the next oldest takes its
// place, so the module memory forwarders never reach a destroyed object.
void ModuleControl::UnlinkFromLiveList() {
  // Joins the two neighbours: when B leaves A, B, C, A's newer becomes C and C's older becomes A.
  if (olderLive_) olderLive_->newerLive_ = newerLive_;
  if (newerLive_) newerLive_->olderLive_ = olderLive_;
  if (g_newestControl == this) g_newestControl = olderLive_;
  if (g_firstControl.load(std::memory_order_acquire) == this) {
    // The leaving source is unbound before its successor is bound. When A leaves A, B, B becomes
    // first and is bound; when A was alone, the first pointer becomes null and nothing is bound.
    ModuleMemory::Unbind(&memorySource_);
    g_firstControl.store(newerLive_, std::memory_order_release);
    if (newerLive_) ModuleMemory::Bind(&newerLive_->memorySource_);
  }
  olderLive_ = newerLive_ = nullptr;
  g_controlCount.fetch_sub(1, std::memory_order_acq_rel);
}

// --- interfaces -----------------------------------------------------------------------

QbResult ModuleControl::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The base interface id is answered with the class factory. The four factory and attach members
  // forward their QueryInterface here, so asking any of them for the base interface yields the
  // same pointer, as COM identity requires.
  if (iid == IID_IBaseInterface || iid == IID_IClassFactory) return AnswerInterface(&classFactory_, out);
  if (iid == IID_IClassFactoryEx) return AnswerInterface(&classFactoryEx_, out);
  if (iid == IID_INamedClassFactory) return AnswerInterface(&namedClassFactory_, out);
  if (iid == IID_IObjectAttach) return AnswerInterface(&objectAttach_, out);
  if (iid == IID_IModuleInfoVersion) return AnswerInterface(info_.VersionInterface(), out);
  return QB_DEV_NOIFACE;
}

// fetch_add returns the old value, hence the + 1. Taking a reference orders no other memory, so
// relaxed is enough.
uint32_t ModuleControl::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

// Counts down but stops at 0: from 2 it answers 1, and at 0 it answers 0 without wrapping to
// 0xFFFFFFFF. A failed exchange reloads count, so the zero test is repeated with the current
// value.
uint32_t ModuleControl::Release() {
  uint32_t count = refs_.load(std::memory_order_relaxed);
  while (count != 0 && !refs_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  return count == 0 ? 0 : count - 1;
}

QbResult ModuleControl::ClassFactory::CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) {
  // The request takes a writable id because enumeration writes through it; the copy keeps an
  // override from changing the caller's id.
  QbGuid id = clsid;
  return owner.ClassFactoryRequest(kFactoryCreate, 0, &id, &iid, out, nullptr);
}

QbResult ModuleControl::ClassFactory::EnumClassId(uint32_t* index, QbGuid* clsid) {
  if (!index) return QB_E_POINTER;
  QbResult r = owner.ClassFactoryRequest(kFactoryEnumerate, *index, clsid, nullptr, nullptr, nullptr);
  // Only QB_OK moves the index on. QB_S_IGNORED leaves it where it was and marks the end for the
  // registration loops.
  if (r == QB_OK) ++*index;
  return r;
}

QbResult ModuleControl::ClassFactory::GetClassName(const QbGuid& clsid, const char** name) {
  QbGuid id = clsid;
  return owner.ClassFactoryRequest(kFactoryClassName, 0, &id, nullptr, nullptr, name);
}

// Only a class that the known-class question accepts is created; the class
// tables of these modules answer it with 0x98110709, a failure, so this path
// creates nothing.
QbResult ModuleControl::ClassFactoryEx::CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) {
  // Answered before out is touched, so the caller's *out keeps its old value here.
  if (!RuntimeServices::HasSystemService()) return QB_DEV_NOMEMORY;
  QbGuid id = clsid;
  QbResult r = owner.ClassFactoryRequest(kFactoryIsKnown, 0, &id, &iid, out, nullptr);
  if (QbFailed(r)) return r;
  return owner.ClassFactoryRequest(kFactoryCreate, 0, &id, &iid, out, nullptr);
}

QbResult ModuleControl::NamedClassFactory::CreateInstance(const QbGuid& clsid, const QbGuid& iid,
                                                          void** out) {
  QbGuid id = clsid;
  // Goes to the named-class request, whose base version answers QB_DEV_UNKNOWNCLASS; nothing is
  // created unless a derived class overrides it.
  return owner.FactoryRequestDefault(kFactoryCreate, 0, &id, &iid, out, nullptr);
}

QbResult ModuleControl::NamedClassFactory::IsKnownClass(const QbGuid& clsid) {
  QbGuid id = clsid;
  return owner.ClassFactoryRequest(kFactoryIsKnown, 0, &id, nullptr, nullptr, nullptr);
}

// --- memory, time, version ------------------------------------------------------------

void* ModuleControl::AllocateMemory(size_t size) {
  return runtimeSystem_ ? runtimeSystem_->Allocate(size) : nullptr;
}

void* ModuleControl::ReallocateMemory(void* pointer, size_t size) {
  return runtimeSystem_ ? runtimeSystem_->Reallocate(pointer, size) : nullptr;
}

void ModuleControl::FreeMemory(void* pointer) {
  // A block has to come back before Shutdown releases the runtime system; after that this call
  // does nothing.
  if (runtimeSystem_) runtimeSystem_->Free(pointer);
}

QbResult ModuleControl::ForwardRuntimeOperation6() {
  return runtimeSystem_ ? runtimeSystem_->FurtherOperation12() : QB_OK;
}

QbResult ModuleControl::ForwardRuntimeOperation7() {
  return runtimeSystem_ ? runtimeSystem_->FurtherOperation13() : QB_OK;
}

uint32_t ModuleControl::QueryRuntimeFlag() {
  if (!attached_ || !realtime_) return 1;
  uint32_t value = 1;
  // A failed query answers 1 even if it wrote something to value; a successful one that wrote
  // nothing also leaves 1.
  if (QbFailed(realtime_->QueryRuntimeFlag(&value))) return 1;
  return value;
}

uint64_t ModuleControl::GetSystemTime() {
  uint64_t time = 0;
  // A failing real-time clock is not reported; the system library's time is used instead.
  if (attached_ && realtime_ && QbSucceeded(realtime_->GetSystemTime(&time))) return time;
  OsQuerySystemTime(&time);
  return time;
}

QbResult ModuleControl::GetModuleVersion(uint32_t version[4]) {
  return info_.VersionInterface()->GetVersion(version);
}

QbResult ModuleControl::GetInterfaceVersion(uint32_t* version) {
  if (!version) return QB_E_POINTER;
  *version = kModuleInterfaceVersion;
  return QB_OK;
}

void ModuleControl::SetModuleSetting(uint32_t setting) { setting_ = setting; }

// --- Init and Shutdown --------------------------------------------------------------------

QbResult ModuleControl::Init(const QbEntryBlock* entry) {
  // An entry without a lookup, or a lookup without an answer, changes nothing: what an earlier
  // Init set up stays in place.
  if (!entry || !entry->lookup) return QB_OK;
  auto* answer = static_cast<const QbServiceAnswer*>(entry->lookup(entry->context, QB_SERVICE_OBJECT_SERVER));
  if (!answer) return QB_OK;
  // A repeated Init starts over: what the earlier one registered is taken
  // back from its server first, so that one Shutdown takes back everything
  // and nothing stays registered with a server this object no longer holds.
  WithdrawRegistrations();
  ReleaseObjectServer();
  // The earlier server is already gone at this point, so this failure, like a failed query below,
  // leaves the object without a server.
  if (!answer->service) return QB_E_POINTER;
  void* out = nullptr;
  QbResult r = answer->service->QueryInterface(IID_IObjectServer, &out);
  if (QbFailed(r)) return r;
  server_ = static_cast<IObjectServer*>(out);

  runtimeSystemId_ = QB_OID_RUNTIME_SYSTEM;
  ReleaseRuntimeSystem();
  out = nullptr;
  // Without a runtime system neither classes nor module information are registered, yet the
  // services and the start check below still go ahead.
  if (QbSucceeded(server_->GetObjectInterface(runtimeSystemId_, IID_IRuntimeSystem, &out)) && out) {
    runtimeSystem_ = static_cast<IRuntimeSystem*>(out);
    RegisterClasses();
    // The named classes: this module has none to register.
    out = nullptr;
    if (QbSucceeded(server_->QueryInterface(IID_INamedClassRegistry, &out)) && out)
      static_cast<IBaseInterface*>(out)->Release();
    RegisterModuleInfo();
  }

  // The flag outlives a repeated Init, so the services are acquired once and released once. A
  // failed Acquire is tried again by the next Init.
  if (!servicesAcquired_) servicesAcquired_ = QbSucceeded(RuntimeServices::Acquire(server_));
  ReleaseAndClear(exceptionSupport_);
  out = nullptr;
  if (QbSucceeded(server_->GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IExceptionReport, &out)))
    exceptionSupport_ = static_cast<IExceptionReport*>(out);
  // One start per control object: the one Shutdown gives back one.
  if (startCounted_) return QB_OK;
  // Set before the check, which counts first: should an exception leave it, Shutdown still gives
  // the start back.
  startCounted_ = true;
  return CheckStaticObjectsOnStartup();
}

// Whatever traces or unregisters through server_ has to come before ReleaseObjectServer clears it.
// That is why the start is given back and the classes and module information withdrawn first.
QbResult ModuleControl::Shutdown() {
  if (servicesAcquired_) RuntimeServices::Release(&RunLateStaticDestructors);
  servicesAcquired_ = false;
  // Also when a repeated Init lost its server: the start was counted.
  if (startCounted_) CheckStaticObjectsOnShutdown();
  startCounted_ = false;
  if (server_) {
    // Uses server_ without testing it, so it must stay inside this check.
    UnregisterClasses();
    void* out = nullptr;
    if (QbSucceeded(server_->QueryInterface(IID_INamedClassRegistry, &out)) && out)
      static_cast<IBaseInterface*>(out)->Release();
    ReleaseAndClear(exceptionSupport_);
    UnregisterModuleInfo();
  }
  ReleaseObjectServer();
  ReleaseRuntimeSystem();
  return QB_OK;
}

void ModuleControl::RegisterClasses() {
  void* out = nullptr;
  if (QbFailed(QueryInterface(IID_IClassFactory, &out)) || !out) return;
  auto* factory = static_cast<IClassFactory*>(out);
  QbGuid clsid{};
  for (uint32_t index = 0; index < kMaxEnumeratedClasses;) {
    const uint32_t current = index;
    if (factory->EnumClassId(&index, &clsid) != QB_OK || index == current) break;
    // EnumClassId has already moved index on, so the result is stored under current: the class
    // read at index 0 is marked at 0 while index is 1. A refused class clears its bit and the loop
    // goes on with the next.
    MarkClassRegistered(current, QbSucceeded(server_->RegisterClass(clsid, factory)));
  }
  factory->Release();
}

// Matches classes to their registration by position only. The class factory must therefore
// enumerate the same ids in the same order as it did in RegisterClasses, or the wrong class is
// taken back.
void ModuleControl::UnregisterClasses() {
  QbGuid clsid{};
  for (uint32_t index = 0; index < kMaxEnumeratedClasses;) {
    const uint32_t current = index;
    if (classFactory_.EnumClassId(&index, &clsid) != QB_OK || index == current) break;
    // Typically a class id that another control object registered first. The index has already
    // advanced, so continue cannot loop on it.
    if (!ClassWasRegistered(current)) continue;
    server_->UnregisterClass(clsid);
    MarkClassRegistered(current, false);
  }
}

bool ModuleControl::ClassWasRegistered(uint32_t index) const {
  // Beyond the tracked range every class counts as this object's own.
  if (index >= kTrackedClasses) return true;
  // Index 70, for example, is bit 6 of word 1.
  return (registeredClasses_[index / 64] >> (index % 64)) & 1u;
}

void ModuleControl::MarkClassRegistered(uint32_t index, bool registered) {
  // Indexes from 256 on are not recorded; since ClassWasRegistered answers true for them, they are
  // unregistered even when their registration failed.
  if (index >= kTrackedClasses) return;
  // The 64-bit one is needed because the shift reaches 63, too far for an int.
  const uint64_t bit = uint64_t{1} << (index % 64);
  if (registered)
    registeredClasses_[index / 64] |= bit;
  else
    registeredClasses_[index / 64] &= ~bit;
}

void ModuleControl::WithdrawRegistrations() {
  if (!server_) return;
  UnregisterClasses();
  UnregisterModuleInfo();
}

void ModuleControl::RegisterModuleInfo() {
  void* out = nullptr;
  if (QbFailed(server_->QueryInterface(IID_IModuleInfoRegistry, &out)) || !out) return;
  auto* registry = static_cast<IModuleInfoRegistry*>(out);
  // The registry is released right away and queried again for unregistering; only this flag
  // remembers the outcome.
  moduleInfoRegistered_ = QbSucceeded(registry->RegisterModule(info_.Info()));
  registry->Release();
}

void ModuleControl::UnregisterModuleInfo() {
  if (!moduleInfoRegistered_) return;
  // Cleared before the registry is looked up, so a failed lookup is not tried again.
  moduleInfoRegistered_ = false;
  void* out = nullptr;
  if (QbFailed(server_->QueryInterface(IID_IModuleInfoRegistry, &out)) || !out) return;
  auto* registry = static_cast<IModuleInfoRegistry*>(out);
  registry->UnregisterModule(info_.Info());
  registry->Release();
}

// --- static-object checks ---------------------------------------------------------------

QbResult ModuleControl::CheckStaticObjectsOnStartup() {
  // The sum is the number of this start. A second control object gets 2, which is returned without
  // running the steps again.
  const uint32_t count = g_startCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count != 1) return static_cast<QbResult>(count);
  StaticObjectRegistry& registry = ModuleStaticObjects();
  uint32_t code = 0;
  bool raised = false;
  try {
    registry.StartRun(startSteps_, startStepCount_);
  } catch (const RuntimeException& e) {
    // The exception ends here, so Init still completes; it is reported below and the result stays
    // QB_OK.
    raised = true;
    code = e.code;
  } catch (...) {
    raised = true;
  }
  if (raised) {
    void* out = nullptr;
    // Fetches its own report interface rather than using exceptionSupport_, and releases it after
    // the one report.
    if (server_ && QbSucceeded(server_->GetObjectInterface(realtimeId_, IID_IExceptionReport, &out)) && out) {
      // Lives on the stack, so the pointer is valid only during the ReportException call.
      StartupExceptionInformation information{code};
      static_cast<IExceptionReport*>(out)->ReportException(&information);
      static_cast<IExceptionReport*>(out)->Release();
    }
    ReportStartupException();
  }
  if (registry.Failures() != 0 && server_)
    server_->Trace(kTraceLevelStaticObjects,
                   "Too many static objects detected on startup of class factory %s. Max Number of "
                   "static objects exceeded by %i item(s). This may result in a memory leak.",
                   ModuleName() ? ModuleName() : "", static_cast<int>(registry.Failures()));
  return QB_OK;
}

void ModuleControl::ReportStartupException() {
  if (!server_) return;
  server_->Trace(kTraceLevelStartupException,
                 "Exception occured or QbRaise was thrown while class factory %s initializes static "
                 "variables. Please check your static variables and their initializing code.",
                 ModuleName() ? ModuleName() : "");
}

QbResult ModuleControl::CheckStaticObjectsOnShutdown() {
  uint32_t count = g_startCounter.load(std::memory_order_acquire);
  do {
    // Tested again after each failed exchange, which reloads count, so the counter cannot fall
    // below 0.
    if (count == 0) return QB_OK;
  } while (!g_startCounter.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  // count still holds the value before the decrement: going from 3 to 2 ends here, and only going
  // from 1 to 0 looks at the failures.
  if (count - 1 != 0) return QB_OK;
  const uint32_t failures = ModuleStaticObjects().Failures();
  if (failures != 0 && server_)
    server_->Trace(kTraceLevelStaticObjects,
                   "Too many static objects detected on shutdown of class factory %s. Max Number of "
                   "static objects exceeded by %i item(s). This may result in a memory leak.",
                   ModuleName() ? ModuleName() : "", static_cast<int>(failures));
  return QB_OK;
}

// --- Attach and Detach ------------------------------------------------------------------

QbResult ModuleControl::Attach(void*, uint32_t* status) {
  // The outcome travels in status, since the return value is QB_OK in either case; the holder
  // turns a status other than 0 into QB_S_IGNORED.
  uint32_t result = 2;
  if (server_) {
    // Dropped first because the assignment below would lose the old reference. If the server then
    // gives none, status is 2, but attached_ keeps its value so that Detach still gives the
    // services back.
    ReleaseRealtimeSystem();
    void* out = nullptr;
    if (QbSucceeded(server_->GetObjectInterface(realtimeId_, IID_IRealtimeSystem, &out)))
      realtime_ = static_cast<IRealtimeSystem*>(out);
  }
  if (realtime_) {
    // A second Attach without Detach must not count the services twice:
    // the one Detach would never give them back.
    if (!attached_) RuntimeServices::Attach(realtime_);
    attached_ = true;
    // Runs after the services are attached, so the hook can use them. It runs on a repeated Attach
    // too, and its result is ignored.
    OnModuleStart();
    result = 0;
  }
  if (status) *status = result;
  return QB_OK;
}

QbResult ModuleControl::Detach() {
  // Comes first, while the services and the real-time system are still held. It also runs when
  // nothing was attached, so an override must cope with a stop without a start.
  OnModuleStop();
  if (attached_) {
    RuntimeServices::Detach();
    attached_ = false;
  }
  ReleaseRealtimeSystem();
  return QB_OK;
}

QbResult ModuleControl::OnModuleStart() { return QB_OK; }
QbResult ModuleControl::OnModuleStop() { return QB_OK; }

// --- class factory defaults --------------------------------------------------------------

QbResult ModuleControl::ClassFactoryRequest(uint32_t operation, uint32_t, QbGuid* clsid, const QbGuid* iid,
                                            void** out, const char** name) {
  if (!clsid) return QB_E_POINTER;
  if (operation == kFactoryCreate && (!iid || !out)) return QB_E_POINTER;
  if (operation == kFactoryClassName && !name) return QB_E_POINTER;
  // Not QB_OK, so RegisterClasses stops at index 0 and registers nothing for a module without its
  // own factory.
  if (operation == kFactoryEnumerate) return QB_S_IGNORED;
  return QB_DEV_UNKNOWNCLASS;
}

QbResult ModuleControl::FactoryRequestDefault(uint32_t operation, uint32_t, QbGuid* clsid, const QbGuid*,
                                              void** out, const char** name) {
  if (!clsid) return QB_E_POINTER;
  if (operation == kFactoryClassName && !name) return QB_E_POINTER;
  // A create request without out is not caught here; it ends in QB_DEV_UNKNOWNCLASS, whereas
  // ClassFactoryRequest answers QB_E_POINTER.
  if (operation >= 3 && operation <= 5 && !out) return QB_E_POINTER;
  if (operation == kFactoryEnumerate) return QB_S_IGNORED;
  return QB_DEV_UNKNOWNCLASS;
}

QbResult ModuleControl::EnumerateClasses(uint32_t* index, QbGuid* clsid) {
  if (!index) return QB_E_POINTER;
  QbResult r = FactoryRequestDefault(kFactoryEnumerate, *index, clsid, nullptr, nullptr, nullptr);
  // Stays put with the default request, which never answers QB_OK; an override that does moves it
  // by one per class.
  if (r == QB_OK) ++*index;
  return r;
}

IBaseInterface* ModuleControl::GetAttachSource() { return nullptr; }

// --- held interfaces ----------------------------------------------------------------------

void ModuleControl::ReleaseObjectServer() { ReleaseAndClear(server_); }
void ModuleControl::ReleaseRuntimeSystem() { ReleaseAndClear(runtimeSystem_); }
void ModuleControl::ReleaseRealtimeSystem() { ReleaseAndClear(realtime_); }

}  // namespace QbIoKyr
