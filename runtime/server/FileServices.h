// The stand-in's runtime file services: the file system object
// (IRuntimeFileAccess) and the asynchronous file object (IAsyncFileService),
// both working in one configurable target directory (see FilePath.h).
//
// The Runtime registers both classes at its object server: the file system
// object is made through the object creator, the asynchronous one through
// the server's service-object creation. Tests script them here: a chosen
// request can fail or move fewer bytes than asked, and asynchronous requests
// can stay pending for a set number of polls. Every request is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qb/QbFiles.h"
#include "server/Records.h"

namespace qbstandin {

class ObjectServer;

enum class FileOp : uint32_t { Open, Close, Read, Write };

// A scripted answer for one request.
struct FileFault {
  FileOp op = FileOp::Write;
  // The nth request of this kind counted from when the fault is added (1:
  // the next one), over all file objects.
  uint32_t nth = 1;
  QbResult result = QB_E_FAIL;
  // Below 0: the request is not carried out and answers result. From 0 on:
  // it is carried out but reads or writes at most this many bytes, and
  // answers result.
  int64_t byteLimit = -1;
  // Asynchronous object only: the request is accepted as usual and the fault
  // is its completion.
  bool onCompletion = false;
};

struct FileRequestRecord {
  bool async = false;
  uint32_t objectId = 0;
  FileOp op = FileOp::Open;
  std::string path;        // Open: as handed over
  uint32_t mode = 0;       // Open
  uint32_t handle = 0;     // the handle opened or used
  const void* data = nullptr;  // Read and Write: the buffer handed over
  uint32_t size = 0;       // Read and Write: bytes asked
  uint32_t moved = 0;      // bytes read or written
  QbResult result = QB_OK; // what the request finally answered
};

struct FileObjectEvent {
  bool async = false;
  uint32_t objectId = 0;
  bool isState = false;  // state change, else parameter write
  uint32_t value = 0;    // the state, or the parameter id
  uint32_t data = 0;     // the parameter's u32 value
};

struct FileServiceState;

class FileServices {
 public:
  explicit FileServices(ObjectServer& server);
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  // Empty (the default): every open is refused.
  void SetTargetDirectory(const std::string& directory);
  std::string TargetDirectory() const;

  void AddFault(const FileFault& fault);
  // Asynchronous requests of this kind answer QB_DEV_PENDING when issued and
  // to this many polls; the next poll completes them. 0: complete at once.
  void SetPendingPolls(FileOp op, uint32_t polls);
  // Drops the faults and pending counts and restarts the request counting.
  void ResetScript();

  std::vector<FileRequestRecord> Requests() const;
  std::vector<FileObjectEvent> Events() const;
  void ClearRecords();

  // Every file opened for writing so far, as its path relative to the target
  // directory ('/' between components), once each, in the order first opened.
  std::vector<std::string> WrittenFiles() const;

  uint32_t OpenFiles() const;    // handles open now, over all file objects
  uint32_t LiveObjects() const;  // file objects not yet released

 private:
  ObjectServer& server_;
  std::shared_ptr<FileServiceState> state_;
};

}  // namespace qbstandin
