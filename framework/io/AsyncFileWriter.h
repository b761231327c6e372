// AsyncFileWriter: one buffer written to one file as a job through the
// runtime's asynchronous file object, so that real-time code never waits on
// the file system.
//
// Start takes the job; every Step then issues at most one new request or
// polls the outstanding one: open (mode 18), write the whole buffer in one
// request, close. A request or poll fails when it answers a negative result
// other than QB_DEV_PENDING. Once the file is open it is closed on every
// path: after a failed or short write the job still closes the file before
// it ends as failed. The job ends (IsActive false) when the file is closed,
// or when it failed and no file is open.
//
// A job runs on the file object it started its requests on: its handle and
// its outstanding request belong to that object. When the owner gives the
// file object back while a job is active, the job ends as failed, and the
// result of the request it was at reads QB_DEV_NOTBOUND; a later file
// object starts afresh.
//
// Everything runs in the owner's cyclic context; no lock is taken.
#pragma once

#include <cstdint>

#include "qb/QbFiles.h"

namespace QbIoKyr {

class AsyncFileWriter {
 public:
  // Starts a job unless one is active: true when it started. The name and
  // the data stay the owner's and must stay valid while the job runs. A null
  // name, or null data with a size, starts nothing.
  bool Start(const char* name, const void* data, uint32_t size);
  // Advances the active job by one step; nothing without a file object.
  void Step();

  bool IsActive() const { return active_; }
  bool HasFailed() const { return failed_; }
  bool IsOpened() const { return opened_; }
  bool IsWritten() const { return written_; }
  bool IsClosed() const { return closed_; }
  QbResult OpenResult() const { return openResult_; }
  // A write that stored fewer bytes than asked reads QB_E_FAIL here.
  QbResult WriteResult() const { return writeResult_; }
  QbResult CloseResult() const { return closeResult_; }
  uint32_t BytesWritten() const { return bytesWritten_; }

 protected:
  AsyncFileWriter() = default;
  ~AsyncFileWriter() = default;

  // The owner's file object, while it holds one (no reference kept here).
  IAsyncFileService* asyncService_ = nullptr;

  // The owner gives its file object back: an active job ends as failed.
  void AbandonJob();

 private:
  void RunJobStep();
  void StepOpen();
  // True when the write finished in this step, well or not.
  bool StepWrite();
  void StepClose();
  void Fail() { failed_ = true; }

  // Job flags.
  bool active_ = false;
  bool failed_ = false;
  bool opened_ = false;
  bool openPending_ = false;
  bool writeRequested_ = false;
  bool writePending_ = false;
  bool written_ = false;
  bool closePending_ = false;
  bool closed_ = false;
  bool fileOpen_ = false;  // a handle that still has to be closed

  // Job data.
  const char* name_ = nullptr;
  uint32_t handle_ = 0;
  const void* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t bytesWritten_ = 0;

  QbResult openResult_ = QB_OK;
  QbResult writeResult_ = QB_OK;
  QbResult closeResult_ = QB_OK;
};

}  // namespace QbIoKyr
