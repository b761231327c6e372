#include "framework/io/FileStreamBase.h"

#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

FileStreamBase::FileStreamBase() : buffer_(static_cast<uint8_t*>(AllocateOrRaise(kBufferCapacity))) {}

FileStreamBase::~FileStreamBase() {
  CloseFile();
  if (service_) service_->Release();
  FreeBlock(buffer_);
}

void FileStreamBase::SetFileService(IRuntimeFileAccess* service) {
  if (service != service_) {
    CloseFile();
    // A handle means something only to the service that opened it: should
    // the old one have refused the close, the handle must still not be used
    // with the new one (or with none).
    handle_ = 0;
    if (service) service->AddRef();
    IRuntimeFileAccess* old = service_;
    service_ = service;
    if (old) old->Release();
  }
  lastResult_ = service_ ? QB_OK : QB_DEV_INVALIDSTATE;
}

bool FileStreamBase::OpenFile(const char* path, uint32_t mode) {
  if (handle_ != 0) {
    lastResult_ = QB_DEV_INVALIDSTATE;
    return false;
  }
  if (!service_) {
    lastResult_ = QB_DEV_NOTBOUND;
    return false;
  }
  uint32_t handle = 0;
  lastResult_ = service_->Open(path, mode, &handle);
  if (QbFailed(lastResult_)) return false;
  // 0 stands for "no file"; a service that answers it has opened nothing usable.
  if (handle == 0) {
    lastResult_ = QB_E_FAIL;
    return false;
  }
  handle_ = handle;
  valid_ = 0;
  return true;
}

QbResult FileStreamBase::CloseFile() {
  if (handle_ == 0 || !service_) return QB_OK;
  const QbResult result = service_->Close(handle_);
  if (QbSucceeded(result)) handle_ = 0;
  return result;
}

}  // namespace QbIoKyr
