#include "track/InfoServer.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& InfoServer::ModuleInstance() { return g_instance; }

InfoServer::InfoServer() : ObjectBase(CLSID_InfoServer) {}

InfoServer::~InfoServer() { g_instance.Clear(this); }

void InfoServer::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
