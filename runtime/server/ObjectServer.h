// The stand-in's object server: objects by id, registered class factories,
// service classes, the object creator, the module information registry, the
// server log and the trace output.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbInterfaces.h"
#include "server/Records.h"
#include "server/RefCounted.h"

namespace qbstandin {

class ObjectServer;

class ObjectCreator final : public IObjectCreator {
 public:
  explicit ObjectCreator(ObjectServer& server) : server_(server) {}
  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  QbResult Create(const QbGuid& clsid, const QbGuid& iid, void** out, uint32_t objectId,
                  uint32_t parentId, const char* name, uint32_t initialState,
                  const void* initList) override;

 private:
  ObjectServer& server_;
};

class ModuleInfoRegistry final : public IModuleInfoRegistry {
 public:
  explicit ModuleInfoRegistry(ObjectServer& server) : server_(server) {}
  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  QbResult RegisterModule(IModuleInfo* info) override;
  QbResult UnregisterModule(IModuleInfo* info) override;

  std::vector<std::string> ModuleNames() const;

 private:
  ObjectServer& server_;
  mutable std::mutex mutex_;
  std::vector<IModuleInfo*> modules_;
};

class ServerLogger final : public IServerLogger {
 public:
  explicit ServerLogger(ObjectServer& server) : server_(server) {}
  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;
  QbResult LogText(uint32_t level, const char* text) override;
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult LogMessage(uint32_t level, IComponentObject* object, uint32_t id,
                      const char* types) override;
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult LogMessageArgs(uint32_t level, IComponentObject* object, uint32_t id,
                          const char* types, va_list args, uint32_t reserved) override;

  RecordList<ServerLogRecord> entries;

 private:
  ObjectServer& server_;
};

// Creates a service object for IObjectServer::CreateServiceObject.
using ServiceClassFactory = std::function<QbResult(const QbGuid& iid, void** out)>;

class ObjectServer final : public IObjectServer {
 public:
  ObjectServer();
  ObjectServer(const ObjectServer&) = delete;
  ObjectServer& operator=(const ObjectServer&) = delete;
  ~ObjectServer();

  // IBaseInterface: answers IObjectServer, IObjectCreator,
  // IModuleInfoRegistry, IServerLogger and, when set, extra interfaces.
  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;

  QbResult RegisterClass(const QbGuid& clsid, IClassFactory* factory) override;
  QbResult UnregisterClass(const QbGuid& clsid) override;
  QbResult CreateServiceObject(const QbGuid& clsid, const QbGuid& iid, void** out) override;
  QbResult AddObject(uint32_t objectId, IBaseInterface* object) override;
  QbResult AssignObjectId(uint32_t* objectId) override;
  QbResult HasObject(uint32_t objectId) override;
  QbResult GetObjectCount(uint32_t* count) override;
  QbResult GetObjectInterface(uint32_t objectId, const QbGuid& iid, void** out) override;
  QbResult FindObjectByName(const char* name, uint32_t* objectId) override;
  QbResult GetObjectName(uint32_t objectId, char* buffer, uint32_t size) override;
  QbResult GetObjectParentId(uint32_t objectId, uint32_t* parentId) override;
  QbResult RemoveObject(uint32_t objectId) override;
  QbResult GetTargetPath(char* buffer, uint32_t size) override;
  QbResult Trace(uint32_t level, const char* format, ...) override;
  QbResult TraceText(uint32_t level, const char* text) override;
  QbResult TraceV(uint32_t level, const char* format, va_list args) override;

  // --- stand-in side -----------------------------------------------------------
  // Runtime objects are registered like any other; the server holds one
  // reference to each registered object until it is removed.
  bool IsRegistered(uint32_t objectId) const;
  std::vector<uint32_t> ObjectIds() const;
  // The registered ids, the one registered last first.
  std::vector<uint32_t> ObjectIdsNewestFirst() const;
  // Class ids registered by loaded modules, in registration order.
  std::vector<QbGuid> RegisteredClasses() const;
  IClassFactory* FindFactory(const QbGuid& clsid) const;  // no reference added
  // A class of the runtime itself, made by the object creator like a
  // module's class; one with a name ("Module!Namespace::Class") can also be
  // named in a host configuration.
  void RegisterServiceClass(const QbGuid& clsid, ServiceClassFactory factory, std::string name = {});
  struct NamedClass {
    QbGuid clsid;
    std::string name;
  };
  // The runtime classes registered with a name.
  std::vector<NamedClass> NamedServiceClasses() const;
  // An extra interface answered by QueryInterface on the server itself (for
  // example the notification service).
  void SetExtraInterface(const QbGuid& iid, IBaseInterface* iface);
  void SetTargetPath(std::string path) { targetPath_ = std::move(path); }
  // Echo traces to stderr as they arrive.
  void SetEcho(bool echo) { echo_ = echo; }

  RecordList<TraceRecord> traces;
  ObjectCreator creator{*this};
  ModuleInfoRegistry moduleInfos{*this};
  ServerLogger serverLogger{*this};
  RefCount refs;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, IBaseInterface*> objects_;
  std::vector<uint32_t> registrationOrder_;  // the ids of objects_, oldest first
  std::vector<std::pair<QbGuid, IClassFactory*>> classes_;
  std::vector<std::pair<QbGuid, ServiceClassFactory>> serviceClasses_;
  std::vector<NamedClass> serviceClassNames_;
  std::vector<std::pair<QbGuid, IBaseInterface*>> extras_;
  uint32_t nextObjectId_ = 0x04000001u;
  std::string targetPath_;
  bool echo_ = false;
};

// Reads an object's name through IComponentObject (empty when it has none).
std::string ObjectNameOf(IComponentObject* object);

}  // namespace qbstandin
