/*
 * Opens files by folder, name and extension through a runtime file service that is created on
 * demand. OpenRead and OpenWrite make sure a service is held, compose the path into one shared
 * member, then hand service and path to a new stream. Each stream takes its own reference to the
 * service, so it does not depend on the one held here.
 */
#include "framework/io/FileSystemAccess.h"

#include "framework/io/FileReader.h"

namespace QbIoKyr {

FileSystemAccess::FileSystemAccess(IObjectServer* server) : server_(server) {
  if (server_) server_->AddRef();
  currentPath_.Init(kPathCapacity);
  folder_.Init(kPathCapacity);
  extension_.Init(kExtensionCapacity);
}

FileSystemAccess::~FileSystemAccess() {
  ReleaseFileService();
  if (server_) server_->Release();
}

void FileSystemAccess::AcquireFileService() {
  void* creator = nullptr;
  if (!server_ || QbFailed(server_->QueryInterface(IID_IObjectCreator, &creator)) || !creator) {
    lastResult_ = QB_DEV_NOIFACE;
    return;
  }
  // The old service goes only once a creator is at hand; without one, the service already held
  // stays in use.
  ReleaseFileService();
  void* service = nullptr;
  lastResult_ = static_cast<IObjectCreator*>(creator)->Create(CLSID_RuntimeFileSystem, IID_IRuntimeFileAccess,
                                                              &service, 0, 0, nullptr, QB_STATE_SAFEOP, nullptr);
  static_cast<IObjectCreator*>(creator)->Release();
  if (QbSucceeded(lastResult_) && service) service_ = static_cast<IRuntimeFileAccess*>(service);
}

void FileSystemAccess::ReleaseFileService() {
  if (!service_) return;
  void* object = nullptr;
  // The state change needs another interface of the same object; if that is not offered, the
  // service is still released below.
  if (QbSucceeded(service_->QueryInterface(IID_IComponentObject, &object)) && object) {
    auto* component = static_cast<IComponentObject*>(object);
    component->SetObjState(QB_STATE_INIT, nullptr, nullptr);
    component->Release();
  }
  service_->Release();
  service_ = nullptr;
}

// Folder "C:\Data", name "a" and extension "bin" give "C:\Data\a.bin".
void FileSystemAccess::ComposePath(const char* name, const SdkString& extension) {
  currentPath_.Assign(folder_.CStr());
  currentPath_.Append("\\");
  currentPath_.Append(name);
  currentPath_.Append(".");
  currentPath_.Append(extension.CStr());
}

SharedPtr<ByteStreamReader> FileSystemAccess::TryRead() {
  SharedPtr<FileReader> reader = MakeShared<FileReader>();
  reader->SetFileService(service_);
  if (!reader->Open(currentPath_.CStr())) return {};
  return reader;
}

SharedPtr<ByteStreamReader> FileSystemAccess::OpenRead(const char* name) {
  if (!name) return {};
  if (!service_) AcquireFileService();
  if (!service_) return {};
  ComposePath(name, extension_);
  if (SharedPtr<ByteStreamReader> reader = TryRead()) return reader;
  if (alternativeExtension_.Empty()) return {};
  // This overwrites the first path, so CurrentPath() names the last attempt, even a failed one.
  ComposePath(name, alternativeExtension_);
  return TryRead();
}

SharedPtr<FileWriter> FileSystemAccess::OpenWrite(const char* name) {
  if (!name) return {};
  if (!service_) AcquireFileService();
  if (!service_) return {};
  ComposePath(name, extension_);
  SharedPtr<FileWriter> writer = MakeShared<FileWriter>();
  writer->SetFileService(service_);
  if (!writer->Open(currentPath_.CStr())) return {};
  return writer;
}

}  // namespace QbIoKyr
