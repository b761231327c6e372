// FileSystemAccess: the data files of one folder, opened through the
// runtime's file system object.
//
// A file is named folder + "\" + name + "." + extension; for reading, a
// second extension serves when the first does not open. Paths are handed
// to the runtime as they stand, macros such as "%QB_TARGETPATH%" included.
// The file system object is taken on first use (or by AcquireFileService)
// and given back by ReleaseFileService; the next open takes a new one.
//
// Configuration context only. Composing a path or making a reader or writer
// raises QB_EXC_OUTOFMEMORY when memory runs out.
#pragma once

#include <cstdint>

#include "framework/io/ByteStreamReader.h"
#include "framework/io/FileWriter.h"
#include "framework/util/SdkString.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbFiles.h"

namespace QbIoKyr {

class FileSystemAccess {
 public:
  static constexpr uint64_t kPathCapacity = 512;
  static constexpr uint64_t kExtensionCapacity = 10;

  // Holds a reference to the server.
  explicit FileSystemAccess(IObjectServer* server);
  // Releases the file service and the server.
  virtual ~FileSystemAccess();
  FileSystemAccess(const FileSystemAccess&) = delete;
  FileSystemAccess& operator=(const FileSystemAccess&) = delete;

  // A reader over folder\name.extension, else folder\name.alternative when
  // an alternative extension is set; empty when neither opens.
  virtual SharedPtr<ByteStreamReader> OpenRead(const char* name);
  // A writer over folder\name.extension, created or replaced; empty when it
  // does not open. The writer's Close() tells whether everything reached the
  // file; releasing it closes the file as well.
  virtual SharedPtr<FileWriter> OpenWrite(const char* name);
  // Takes the file system object to INIT and releases it.
  virtual void ReleaseFileService();

  // Makes a new file system object through the server's object creator (one
  // held is released first). The result is kept as LastResult().
  void AcquireFileService();

  void SetFolder(const char* folder) { folder_.Assign(folder); }
  void SetExtension(const char* extension) { extension_.Assign(extension); }
  void SetAlternativeExtension(const char* extension) { alternativeExtension_.Assign(extension); }

  const char* CurrentPath() const { return currentPath_.CStr(); }
  QbResult LastResult() const { return lastResult_; }
  bool HasFileService() const { return service_ != nullptr; }

 private:
  void ComposePath(const char* name, const SdkString& extension);
  SharedPtr<ByteStreamReader> TryRead();

  IObjectServer* server_;
  IRuntimeFileAccess* service_ = nullptr;
  SdkString currentPath_;
  SdkString folder_;
  SdkString extension_;
  SdkString alternativeExtension_;
  QbResult lastResult_ = QB_OK;
};

}  // namespace QbIoKyr
