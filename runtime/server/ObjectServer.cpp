/*
 * Keeps objects by id and class factories by class id, creates objects from them, and records log
 * and trace output. The creator, the module registry and the logger are members of the server and
 * forward reference counting and QueryInterface to it, so a reference to one of them keeps the
 * whole server alive. Creation goes from a factory lookup through id, name and parent to the state
 * change, and is undone when a late step fails. The server's mutex is not recursive, so methods
 * take pointers or copies under it and create, query or release objects after leaving it.
 */
#include "server/ObjectServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qb/AllocationCounter.h"
#include "server/TextAppend.h"

namespace qbstandin {

namespace {

// Decodes variadic arguments by a message type string: each letter d, u, X,
// f, s takes one argument; every other character takes none.
std::vector<std::string> DecodeArguments(const char* types, va_list args) {
  // The type string must match the passed arguments in order and kind, because va_arg cannot check
  // them. For example "d, s" with 5 and "ab" gives {"5", "ab"}; the comma and the space take
  // nothing.
  std::vector<std::string> out;
  if (!types) return out;
  va_list copy;
  // Reading from a copy leaves the caller's list where it was. The copy must be ended before
  // returning, which is why the null check comes before it.
  va_copy(copy, args);
  char buffer[64];
  for (const char* p = types; *p; ++p) {
    switch (*p) {
      case 'd':
        std::snprintf(buffer, sizeof buffer, "%d", va_arg(copy, int));
        out.emplace_back(buffer);
        break;
      case 'u':
        std::snprintf(buffer, sizeof buffer, "%u", va_arg(copy, unsigned));
        out.emplace_back(buffer);
        break;
      case 'X':
        std::snprintf(buffer, sizeof buffer, "%X", va_arg(copy, unsigned));
        out.emplace_back(buffer);
        break;
      case 'f':
        // A float passed through variadic arguments arrives as a double, so double is the type to
        // ask for.
        out.push_back(FloatArgumentText(va_arg(copy, double)));
        break;
      case 's': {
        const char* s = va_arg(copy, const char*);
        out.emplace_back(s ? s : "(null)");
        break;
      }
      default:
        break;
    }
  }
  va_end(copy);
  return out;
}

// Answers 0 for no object, and also when the call leaves the id unset.
uint32_t ObjectIdOf(IComponentObject* object) {
  uint32_t id = 0;
  if (object) object->GetObjectId(&id);
  return id;
}

}  // namespace

std::string ObjectNameOf(IComponentObject* object) {
  if (!object) return {};
  // Zeroed first, so that an object that writes no name gives an empty string and not stray stack
  // bytes.
  char name[256] = {};
  object->GetObjectName(name, sizeof name);
  return name;
}

// --- ObjectCreator -----------------------------------------------------------------

uint32_t ObjectCreator::AddRef() { return server_.AddRef(); }
uint32_t ObjectCreator::Release() { return server_.Release(); }
QbResult ObjectCreator::QueryInterface(const QbGuid& iid, void** out) {
  return server_.QueryInterface(iid, out);
}

QbResult ObjectCreator::Create(const QbGuid& clsid, const QbGuid& iid, void** out,
                               uint32_t objectId, uint32_t parentId, const char* name,
                               uint32_t initialState, const void* initList) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The factory is borrowed, not referenced. A module's class is looked up before the runtime's
  // service classes here, while CreateServiceObject looks in the opposite order.
  IClassFactory* factory = server_.FindFactory(clsid);
  IComponentObject* object = nullptr;
  // The runtime's own classes (the file system object, ...) are made like
  // the modules' ones.
  QbResult r = factory ? factory->CreateInstance(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object))
                       : server_.CreateServiceObject(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object));
  if (QbFailed(r)) return r;
  // A factory that reports success but delivers nothing is turned into a failure, since the object
  // is used from here on.
  if (!object) return QB_E_FAIL;
  // Changes only the local parameter; the caller learns the assigned id from the object itself.
  if (objectId == QB_OID_ASSIGN) server_.AssignObjectId(&objectId);
  // Id, name and parent are set before the state change, so the object already has them when its
  // transition runs.
  object->SetObjectId(objectId);
  if (name) object->SetObjectName(name);
  object->SetParentId(parentId);
  r = object->SetObjState(initialState, &server_, initList);
  // The caller's reference comes from this query; the one from CreateInstance stays local and is
  // dropped on both paths below.
  if (QbSucceeded(r)) r = object->QueryInterface(iid, out);
  if (QbFailed(r)) {
    *out = nullptr;
    // Takes the object back to the initial state before its release, which also covers the case
    // where the transition worked but the requested interface is missing. The result is ignored so
    // that the caller sees the first error.
    object->SetObjState(QB_STATE_INIT, &server_, nullptr);
    object->Release();
    return r;
  }
  object->Release();
  return r;
}

// --- ModuleInfoRegistry -----------------------------------------------------------

uint32_t ModuleInfoRegistry::AddRef() { return server_.AddRef(); }
uint32_t ModuleInfoRegistry::Release() { return server_.Release(); }
QbResult ModuleInfoRegistry::QueryInterface(const QbGuid& iid, void** out) {
  return server_.QueryInterface(iid, out);
}

QbResult ModuleInfoRegistry::RegisterModule(IModuleInfo* info) {
  if (!info) return QB_E_POINTER;
  info->AddRef();
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are not filtered: a module registered twice has two entries with a reference each,
  // and needs two UnregisterModule calls.
  modules_.push_back(info);
  return QB_OK;
}

QbResult ModuleInfoRegistry::UnregisterModule(IModuleInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    // Only the first match is removed. The pointer is just compared until it matches, so null,
    // which is never in the list, ends in QB_DEV_NOTFOUND.
    if (*it == info) {
      modules_.erase(it);
      info->Release();
      return QB_OK;
    }
  }
  return QB_DEV_NOTFOUND;
}

std::vector<std::string> ModuleInfoRegistry::ModuleNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (IModuleInfo* info : modules_) {
    const char* name = nullptr;
    // A module whose name cannot be read still gets an empty entry, so the names keep the
    // positions of the registered modules.
    names.emplace_back(QbSucceeded(info->GetName(&name)) && name ? name : "");
  }
  return names;
}

// --- ServerLogger -----------------------------------------------------------------

uint32_t ServerLogger::AddRef() { return server_.AddRef(); }
uint32_t ServerLogger::Release() { return server_.Release(); }
QbResult ServerLogger::QueryInterface(const QbGuid& iid, void** out) {
  return server_.QueryInterface(iid, out);
}

// Recording allocates; that is the stand-in's, not the reporting code's.
QbResult ServerLogger::LogText(uint32_t level, const char* text) {
  AllocationPause pause;
  // Plain text has no object, message id or type string. The text goes in as the single argument,
  // in the place where LogMessageArgs puts its decoded ones.
  entries.Add(ServerLogRecord{level, 0, {}, 0, {}, {text ? text : ""}});
  return QB_OK;
}

QbResult ServerLogger::LogMessage(uint32_t level, IComponentObject* object, uint32_t id,
                                  const char* types) {
  AllocationPause pause;
  entries.Add(ServerLogRecord{level, ObjectIdOf(object), ObjectNameOf(object), id,
                              types ? types : "", {}});
  return QB_OK;
}

QbResult ServerLogger::LogMessageArgs(uint32_t level, IComponentObject* object, uint32_t id,
                                      const char* types, va_list args, uint32_t) {
  AllocationPause pause;
  // The arguments are turned into strings now because the list, and what its pointers refer to,
  // can be relied on only during this call.
  entries.Add(ServerLogRecord{level, ObjectIdOf(object), ObjectNameOf(object), id,
                              types ? types : "", DecodeArguments(types, args)});
  return QB_OK;
}

// --- ObjectServer -----------------------------------------------------------------

ObjectServer::ObjectServer() = default;

// Objects or classes still registered here belong to modules that did not
// clean up; their code may already be unloaded, so they are dropped, not
// released.
ObjectServer::~ObjectServer() = default;

uint32_t ObjectServer::AddRef() { return refs.Add(); }
uint32_t ObjectServer::Release() { return refs.Drop(); }

QbResult ObjectServer::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IObjectServer) return Answer<IObjectServer>(this, out);
  if (iid == IID_IObjectCreator) return Answer<IObjectCreator>(&creator, out);
  if (iid == IID_IModuleInfoRegistry) return Answer<IModuleInfoRegistry>(&moduleInfos, out);
  if (iid == IID_IServerLogger) return Answer<IServerLogger>(&serverLogger, out);
  // Only the extra interfaces need the lock, as the members answered above are fixed for the
  // server's lifetime. Coming last, an extra cannot replace one of the built-in interfaces.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, iface] : extras_)
    if (id == iid) return Answer(iface, out);
  return QB_E_NOINTERFACE;
}

QbResult ObjectServer::RegisterClass(const QbGuid& clsid, IClassFactory* factory) {
  if (!factory) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first factory registered for a class id stays; a second one is refused before a reference
  // is taken.
  for (auto& entry : classes_)
    if (entry.first == clsid) return QB_DEV_KNOWNCLASS;
  factory->AddRef();
  classes_.emplace_back(clsid, factory);
  return QB_OK;
}

QbResult ObjectServer::UnregisterClass(const QbGuid& clsid) {
  // Taken out of the table under the lock but released after it, because the last release may run
  // code that calls the server again.
  IClassFactory* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = classes_.begin(); it != classes_.end(); ++it) {
      if (it->first == clsid) {
        factory = it->second;
        classes_.erase(it);
        break;
      }
    }
  }
  if (!factory) return QB_DEV_UNKNOWNCLASS;
  factory->Release();
  return QB_OK;
}

QbResult ObjectServer::CreateServiceObject(const QbGuid& clsid, const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The factory function is copied so that it can run without the lock and may itself call the
  // server, for instance for a new object id. The search does not stop at a match, so of two
  // entries with the same class id the one registered last is used.
  ServiceClassFactory make;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, factory] : serviceClasses_)
      if (id == clsid) make = factory;
  }
  // An empty function counts as not found and falls through to the module classes. FindFactory
  // takes the mutex itself, so the block above has to be closed by now.
  if (make) return make(iid, out);
  // A class of a loaded module serves as well.
  IClassFactory* factory = FindFactory(clsid);
  if (!factory) return QB_DEV_UNKNOWNCLASS;
  return factory->CreateInstance(clsid, iid, out);
}

QbResult ObjectServer::AddObject(uint32_t objectId, IBaseInterface* object) {
  if (!object) return QB_E_POINTER;
  // QB_OID_ASSIGN is a request for an id and 0 stands for no object in the log records, so neither
  // can be a key.
  if (objectId == 0 || objectId == QB_OID_ASSIGN) return QB_DEV_INVALIDOID;
  std::lock_guard<std::mutex> lock(mutex_);
  if (objects_.count(objectId)) return QB_DEV_INVALIDOID;  // duplicate id
  object->AddRef();
  objects_[objectId] = object;
  // The map and the order list change under one lock; RemoveObject relies on each registered id
  // being in both.
  registrationOrder_.push_back(objectId);
  return QB_OK;
}

QbResult ObjectServer::AssignObjectId(uint32_t* objectId) {
  if (!objectId) return QB_E_POINTER;
  // Skips ids that were registered explicitly. With 0x04000001 taken, the first call answers
  // 0x04000002 and leaves the counter at 0x04000003. The counter moves on even though nothing is
  // registered yet, so a second call before AddObject gets a different id.
  std::lock_guard<std::mutex> lock(mutex_);
  while (objects_.count(nextObjectId_)) ++nextObjectId_;
  *objectId = nextObjectId_++;
  return QB_OK;
}

QbResult ObjectServer::HasObject(uint32_t objectId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.count(objectId) ? QB_OK : QB_DEV_INVALIDOID;
}

QbResult ObjectServer::GetObjectCount(uint32_t* count) {
  if (!count) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *count = static_cast<uint32_t>(objects_.size());
  return QB_OK;
}

QbResult ObjectServer::GetObjectInterface(uint32_t objectId, const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  IBaseInterface* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) return QB_DEV_INVALIDOID;
    object = it->second;
    object->AddRef();  // keeps it alive across the call outside the lock
  }
  QbResult r = object->QueryInterface(iid, out);
  object->Release();
  return r;
}

QbResult ObjectServer::FindObjectByName(const char* name, uint32_t* objectId) {
  if (!name || !objectId) return QB_E_POINTER;
  // Walks a snapshot of the ids in ascending order, so the lowest id wins when names are equal.
  // The lock is not held in between; an object removed meanwhile just fails its lookup and is
  // passed over.
  for (uint32_t id : ObjectIds()) {
    char buffer[256];
    if (QbSucceeded(GetObjectName(id, buffer, sizeof buffer)) && std::strcmp(buffer, name) == 0) {
      *objectId = id;
      return QB_OK;
    }
  }
  return QB_DEV_NOTFOUND;
}

QbResult ObjectServer::GetObjectName(uint32_t objectId, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_E_POINTER;
  IComponentObject* object = nullptr;
  // A successful lookup hands over a reference, which has to be released whatever the name call
  // returns.
  QbResult r = GetObjectInterface(objectId, IID_IComponentObject, reinterpret_cast<void**>(&object));
  if (QbFailed(r)) return r;
  r = object->GetObjectName(buffer, size);
  object->Release();
  return r;
}

QbResult ObjectServer::GetObjectParentId(uint32_t objectId, uint32_t* parentId) {
  if (!parentId) return QB_E_POINTER;
  IComponentObject* object = nullptr;
  QbResult r = GetObjectInterface(objectId, IID_IComponentObject, reinterpret_cast<void**>(&object));
  if (QbFailed(r)) return r;
  r = object->GetParentId(parentId);
  object->Release();
  return r;
}

QbResult ObjectServer::RemoveObject(uint32_t objectId) {
  IBaseInterface* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) return QB_DEV_INVALIDOID;
    object = it->second;
    objects_.erase(it);
    // The search cannot come up empty, because AddObject put the id in this list together with the
    // map entry.
    registrationOrder_.erase(std::find(registrationOrder_.begin(), registrationOrder_.end(), objectId));
  }
  // Done outside the lock, as dropping the last reference may run a destructor that uses the
  // server.
  object->Release();
  return QB_OK;
}

QbResult ObjectServer::GetTargetPath(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_E_POINTER;
  // The terminator needs room too: a path of 10 characters takes a size of 11. A buffer that is
  // too small is left untouched rather than given a cut path.
  if (targetPath_.size() + 1 > size) return QB_DEV_SIZE;
  std::memcpy(buffer, targetPath_.c_str(), targetPath_.size() + 1);
  return QB_OK;
}

QbResult ObjectServer::Trace(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QbResult r = TraceV(level, format, args);
  va_end(args);
  return r;
}

QbResult ObjectServer::TraceText(uint32_t level, const char* text) {
  AllocationPause pause;
  traces.Add(TraceRecord{level, text ? text : ""});
  if (echo_) std::fprintf(stderr, "[trace 0x%02X] %s\n", level, text ? text : "");
  return QB_OK;
}

QbResult ObjectServer::TraceV(uint32_t level, const char* format, va_list args) {
  if (!format) return QB_E_POINTER;
  char buffer[2048];
  va_list copy;
  // Formatting uses up a list, so a copy is used and the caller's own stays valid. Text beyond
  // 2047 characters is cut to fit the buffer with its terminator.
  va_copy(copy, args);
  std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  return TraceText(level, buffer);
}

bool ObjectServer::IsRegistered(uint32_t objectId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.count(objectId) != 0;
}

std::vector<uint32_t> ObjectServer::ObjectIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> ids;
  for (auto& entry : objects_) ids.push_back(entry.first);
  return ids;
}

std::vector<uint32_t> ObjectServer::ObjectIdsNewestFirst() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An id that was removed and added again counts as new, since AddObject appends it at the end.
  return std::vector<uint32_t>(registrationOrder_.rbegin(), registrationOrder_.rend());
}

std::vector<QbGuid> ObjectServer::RegisteredClasses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<QbGuid> ids;
  for (auto& entry : classes_) ids.push_back(entry.first);
  return ids;
}

IClassFactory* ObjectServer::FindFactory(const QbGuid& clsid) const {
  // The returned pointer is kept alive by the table's reference alone, so it is good only while
  // the class stays registered.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : classes_)
    if (entry.first == clsid) return entry.second;
  return nullptr;
}

void ObjectServer::RegisterServiceClass(const QbGuid& clsid, ServiceClassFactory factory, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  serviceClasses_.emplace_back(clsid, std::move(factory));
  // A class without a name can still be created by its id but does not show up in
  // NamedServiceClasses.
  if (!name.empty()) serviceClassNames_.push_back(NamedClass{clsid, std::move(name)});
}

std::vector<ObjectServer::NamedClass> ObjectServer::NamedServiceClasses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serviceClassNames_;
}

void ObjectServer::SetExtraInterface(const QbGuid& iid, IBaseInterface* iface) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting a known id again replaces its interface. No reference is taken here, so the caller
  // must keep the interface alive for as long as it is set.
  for (auto& entry : extras_) {
    if (entry.first == iid) {
      entry.second = iface;
      return;
    }
  }
  extras_.emplace_back(iid, iface);
}

}  // namespace qbstandin
