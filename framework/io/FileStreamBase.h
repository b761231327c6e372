// FileStreamBase: what the file reader and writer share: the runtime's file
// service, the handle of the open file and a 16384-byte buffer.
#pragma once

#include <cstdint>

#include "qb/QbFiles.h"

namespace QbIoKyr {

class FileStreamBase {
 public:
  static constexpr uint32_t kBufferCapacity = 16384;

  FileStreamBase(const FileStreamBase&) = delete;
  FileStreamBase& operator=(const FileStreamBase&) = delete;

  // Holds service in place of the one held (a file still open on the old
  // one is closed first, and no file is open afterwards). Last result 0 with
  // a service, QB_DEV_INVALIDSTATE without.
  void SetFileService(IRuntimeFileAccess* service);

  bool IsOpen() const { return handle_ != 0; }
  uint32_t Handle() const { return handle_; }
  QbResult LastResult() const { return lastResult_; }

 protected:
  // The buffer is allocated here; QB_EXC_OUTOFMEMORY when it cannot be had.
  FileStreamBase();
  // Closes the file and releases the service.
  ~FileStreamBase();

  // QB_DEV_INVALIDSTATE with a file already open, QB_DEV_NOTBOUND without a
  // service, else the service's answer. True when a handle was obtained.
  bool OpenFile(const char* path, uint32_t mode);
  // Closes an open file; the handle becomes 0 once the service closed it.
  QbResult CloseFile();

  IRuntimeFileAccess* service_ = nullptr;
  uint32_t handle_ = 0;
  QbResult lastResult_ = QB_DEV_INVALIDSTATE;
  uint8_t* buffer_;
  uint32_t valid_ = 0;  // bytes in the buffer
};

}  // namespace QbIoKyr
