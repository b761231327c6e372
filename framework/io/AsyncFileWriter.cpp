/*
 * Runs a file job as a chain of phases: Step calls RunJobStep, which picks open, write or close
 * from opened_, written_ and failed_. Each phase issues its request in one call and polls it in
 * later ones, its pending flag telling the two apart. A failure sets failed_, which skips the
 * write but still leads to StepClose while fileOpen_ is set, and Step then retires the job.
 */
#include "framework/io/AsyncFileWriter.h"

namespace QbIoKyr {

namespace {
bool RequestFailed(QbResult result) { return QbFailed(result) && result != QB_DEV_PENDING; }
}  // namespace

bool AsyncFileWriter::Start(const char* name, const void* data, uint32_t size) {
  if (active_ || !name || (!data && size > 0)) return false;
  failed_ = opened_ = openPending_ = writePending_ = written_ = closePending_ = closed_ = false;
  fileOpen_ = false;
  bytesWritten_ = 0;
  handle_ = 0;
  openResult_ = writeResult_ = closeResult_ = QB_OK;
  name_ = name;
  data_ = data;
  size_ = size;
  writeRequested_ = true;
  active_ = true;
  return true;
}

void AsyncFileWriter::Step() {
  if (!asyncService_ || !active_) return;
  if (writeRequested_) RunJobStep();
  // A failed open leaves no handle, so the job ends in this same step; after a failed write
  // fileOpen_ keeps it active until StepClose clears that flag.
  if (closed_ || (failed_ && !fileOpen_)) {
    active_ = false;
    writeRequested_ = false;
  }
}

void AsyncFileWriter::AbandonJob() {
  if (!active_) return;
  if (!opened_)
    openResult_ = QB_DEV_NOTBOUND;
  else if (!written_)
    writeResult_ = QB_DEV_NOTBOUND;
  else
    closeResult_ = QB_DEV_NOTBOUND;
  failed_ = true;
  openPending_ = writePending_ = closePending_ = false;
  writeRequested_ = false;
  fileOpen_ = false;  // the file object's own files go with it
  handle_ = 0;
  active_ = false;
}

// A phase that finishes falls through to the next one's request, since its poll left nothing
// outstanding. If each first poll succeeds, a job takes four steps: open; poll and write; poll and
// close; poll.
void AsyncFileWriter::RunJobStep() {
  if (!opened_) {
    StepOpen();
    if (!opened_) return;
  }
  if (!written_ && !failed_ && !StepWrite()) return;
  StepClose();
}

void AsyncFileWriter::StepOpen() {
  if (!openPending_) {
    openResult_ = asyncService_->Open(name_, QB_FILE_OPEN_WRITE, &handle_);
    if (RequestFailed(openResult_)) {
      Fail();
      return;
    }
    openPending_ = true;  // polled from the next step on
    return;
  }
  openResult_ = asyncService_->Poll();
  if (openResult_ == QB_DEV_PENDING) return;
  openPending_ = false;
  if (QbFailed(openResult_)) {
    Fail();
    return;
  }
  opened_ = true;
  fileOpen_ = true;
}

bool AsyncFileWriter::StepWrite() {
  if (!writePending_) {
    writeResult_ = asyncService_->Write(handle_, data_, size_, &bytesWritten_);
    if (RequestFailed(writeResult_)) {
      Fail();
      return true;
    }
    writePending_ = true;
    return false;
  }
  writeResult_ = asyncService_->Poll();
  if (writeResult_ == QB_DEV_PENDING) return false;
  writePending_ = false;
  if (QbFailed(writeResult_)) {
    Fail();
    return true;
  }
  written_ = true;
  // A short write, say 60 of 100 bytes, fails the job although the service reported success.
  if (bytesWritten_ != size_) {
    writeResult_ = QB_E_FAIL;
    Fail();
  }
  return true;
}

void AsyncFileWriter::StepClose() {
  if (!closePending_) {
    closeResult_ = asyncService_->Close(handle_);
    if (RequestFailed(closeResult_)) {
      // The handle cannot be given back any other way.
      fileOpen_ = false;
      Fail();
      return;
    }
    closePending_ = true;
    return;
  }
  closeResult_ = asyncService_->Poll();
  if (closeResult_ == QB_DEV_PENDING) return;
  closePending_ = false;
  fileOpen_ = false;
  if (QbFailed(closeResult_)) {
    Fail();
    return;
  }
  closed_ = true;
}

}  // namespace QbIoKyr
