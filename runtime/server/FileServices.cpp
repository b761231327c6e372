/*
 * Serves file requests for runtime modules through two kinds of reference-counted objects, one
 * that answers within the call and one that may leave a request pending until it is polled. Both
 * keep their open files in a HandleTable of their own and reach the disk through OpenRuntimePath.
 * All objects share one FileServiceState, which holds the target directory, the scripted faults
 * and the records that FileServices sets and reads. A request first needs the object in SAFEOP or
 * above, then takes its scripted fault, then touches the file, and is recorded last. An object's
 * own mutex is taken before the shared one, not the other way round.
 */
#include "server/FileServices.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "qb/AllocationCounter.h"
#include "server/FilePath.h"
#include "server/ObjectServer.h"
#include "server/RefCounted.h"

namespace qbstandin {

namespace {
// Sizes the arrays that Index reaches into, so each FileOp value must stay below it.
constexpr uint32_t kOpCount = 4;
uint32_t Index(FileOp op) { return static_cast<uint32_t>(op); }
}  // namespace

// What all file objects of one runtime share.
struct FileServiceState {
  // Guards the plain members; the atomics and the two record lists are used without holding it. It
  // is not recursive, so no method here may call another locking one while holding it.
  mutable std::mutex mutex;
  std::string targetDirectory;
  std::vector<FileFault> faults;
  uint32_t counted[kOpCount] = {};  // requests of each kind since the faults were set
  // Read only by the asynchronous object, when a request is issued.
  uint32_t pendingPolls[kOpCount] = {};
  std::atomic<uint32_t> openFiles{0};
  std::atomic<uint32_t> liveObjects{0};
  RecordList<FileRequestRecord> requests;
  RecordList<FileObjectEvent> events;
  std::vector<std::string> writtenFiles;  // paths relative to the target directory, first open first

  // Paths are compared in their mapped form, so "C:\a\b.txt" and "a/b.txt" are one entry,
  // "a/b.txt". The mapping runs before the lock is taken, since it needs no shared data.
  void NoteWritten(const char* path) {
    AllocationPause pause;  // the stand-in's own bookkeeping, not the caller's
    std::string relative;
    if (!MapRuntimePathLexically(path, &relative)) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& known : writtenFiles)
      if (known == relative) return;
    writtenFiles.push_back(relative);
  }

  // Counts the request and hands out the fault scripted for it, if any.
  bool TakeFault(FileOp op, FileFault* fault) {
    std::lock_guard<std::mutex> lock(mutex);
    // Counts even when no fault matches, because a fault's nth is an absolute position in this
    // count. Requests turned away earlier, by the object's state or as busy, do not get here and
    // do not use up a position.
    const uint32_t ordinal = ++counted[Index(op)];
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->op == op && it->nth == ordinal) {
        *fault = *it;
        // A fault serves one request. It is copied out first, as erasing invalidates the iterator.
        faults.erase(it);
        return true;
      }
    }
    return false;
  }
  uint32_t PendingPolls(FileOp op) const {
    std::lock_guard<std::mutex> lock(mutex);
    return pendingPolls[Index(op)];
  }
  // Hands out a copy, so the file is opened without holding the shared mutex.
  std::string Target() const {
    std::lock_guard<std::mutex> lock(mutex);
    return targetDirectory;
  }
};

namespace {

// Sorts errno into missing, not permitted and everything else; a full disk (ENOSPC), for example,
// becomes QB_E_FAIL. Used for failed opens as well as failed reads and writes.
QbResult ErrnoResult(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return QB_DEV_NOTFOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
      return QB_DEV_ACCESS;
    default:
      return QB_E_FAIL;
  }
}

// The open files of one file object, by handle.
class HandleTable {
 public:
  // Has no lock of its own: the owning object's mutex must be held around each call, except in the
  // destructor, which runs when no reference is left.
  explicit HandleTable(FileServiceState& state) : state_(state) {}
  ~HandleTable() { CloseAll(); }

  QbResult Open(const char* path, uint32_t mode, uint32_t* handle) {
    if (!path || !handle) return QB_E_POINTER;
    int flags = 0;
    // Opening for writing creates the file or empties an existing one at once, before any Write.
    // Another mode is turned down before the disk is touched.
    if (mode == QB_FILE_OPEN_READ)
      flags |= O_RDONLY;
    else if (mode == QB_FILE_OPEN_WRITE)
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
      return QB_DEV_INVALIDVALUE;
    int fd = -1;
    int error = 0;
    switch (OpenRuntimePath(state_.Target(), path, flags, &fd, &error)) {
      case PathOpen::Refused: return QB_DEV_ACCESS;
      case PathOpen::FolderMissing: return QB_DEV_NOTFOUND;
      case PathOpen::Failed: return ErrnoResult(error);
      case PathOpen::Opened: break;
    }
    // Noted only after the open succeeded, so a file opened for writing is listed even if no byte
    // follows.
    if (mode == QB_FILE_OPEN_WRITE) state_.NoteWritten(path);
    // Handles count up from 1 and a closed one is not given out again until the counter wraps, so
    // a stale handle answers QB_DEV_INVALIDVALUE instead of reaching another file.
    const uint32_t h = nextHandle_++;
    files_[h] = fd;
    state_.openFiles.fetch_add(1);
    *handle = h;
    return QB_OK;
  }

  QbResult Close(uint32_t handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return QB_DEV_INVALIDVALUE;
    ::close(it->second);
    files_.erase(it);
    state_.openFiles.fetch_sub(1);
    return QB_OK;
  }

  QbResult Read(uint32_t handle, void* buffer, uint32_t size, uint32_t* read, int64_t limit) {
    if ((!buffer && size) || !read) return QB_E_POINTER;
    auto it = files_.find(handle);
    if (it == files_.end()) return QB_DEV_INVALIDVALUE;
    // A negative limit means none. With size 100, a limit of 40 asks for 40 bytes and a limit of
    // 500 for 100. The sign is tested first, because the cast would turn -1 into a huge number.
    const uint32_t asked = limit >= 0 && uint64_t(limit) < size ? uint32_t(limit) : size;
    uint32_t done = 0;
    // One read may return fewer bytes than wanted, so it repeats until the amount is complete, the
    // file ends or an error comes. On an error *read stays untouched; callers preset their count
    // to 0.
    while (done < asked) {
      const ssize_t n = ::read(it->second, static_cast<char*>(buffer) + done, asked - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoResult(errno);
      // End of file is no failure: the caller gets QB_OK and a smaller count, 0 when nothing was
      // left.
      if (n == 0) break;
      done += uint32_t(n);
    }
    *read = done;
    return QB_OK;
  }

  // Mirrors Read, with the same limit rule: a scripted limit below size puts only the first bytes
  // into the file.
  QbResult Write(uint32_t handle, const void* data, uint32_t size, uint32_t* written, int64_t limit) {
    if ((!data && size) || !written) return QB_E_POINTER;
    auto it = files_.find(handle);
    if (it == files_.end()) return QB_DEV_INVALIDVALUE;
    const uint32_t asked = limit >= 0 && uint64_t(limit) < size ? uint32_t(limit) : size;
    uint32_t done = 0;
    while (done < asked) {
      const ssize_t n = ::write(it->second, static_cast<const char*>(data) + done, asked - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoResult(errno);
      done += uint32_t(n);
    }
    *written = done;
    return QB_OK;
  }

  // What the runtime does with files a module left open when their object
  // goes to INIT or away.
  void CloseAll() {
    // Clearing the map afterwards makes a second call harmless, as when the destructor follows a
    // change to INIT.
    for (auto& [handle, fd] : files_) {
      ::close(fd);
      state_.openFiles.fetch_sub(1);
    }
    files_.clear();
  }

 private:
  FileServiceState& state_;
  std::map<uint32_t, int> files_;
  uint32_t nextHandle_ = 1;
};

// IComponentObject of the file objects: identity, reference count (the
// object deletes itself with the last reference) and state.
template <typename Service>
class FileObjectBase : public IComponentObject, public Service {
 public:
  FileObjectBase(std::shared_ptr<FileServiceState> state, bool async)
      : state_(std::move(state)), files_(*state_), async_(async) {
    state_->liveObjects.fetch_add(1);
  }
  // Virtual because Release deletes through this base.
  virtual ~FileObjectBase() { state_->liveObjects.fetch_sub(1); }

  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    // No member may be touched after the delete.
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  QbResult GetClassId(QbGuid* out) override {
    if (!out) return QB_E_POINTER;
    *out = async_ ? CLSID_AsyncFileObject : CLSID_RuntimeFileSystem;
    return QB_OK;
  }
  QbResult GetObjectId(uint32_t* out) override {
    if (!out) return QB_E_POINTER;
    *out = objectId_;
    return QB_OK;
  }
  // Names are not kept: SetObjectName accepts any, and this answers an empty string.
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    if (buffer && size) buffer[0] = '\0';
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t id) override {
    objectId_ = id;
    return QB_OK;
  }
  QbResult SetObjectName(const char*) override { return QB_OK; }
  QbResult SetObjState(uint32_t state, IObjectServer*, const void*) override {
    if (state != QB_STATE_INIT && state != QB_STATE_PREOP && state != QB_STATE_SAFEOP &&
        state != QB_STATE_OP)
      return QB_DEV_INVALIDSTATE;
    // A state outside the four leaves no event and no change. The true marks a state change;
    // SetObjPara adds its events with false.
    state_->events.Add(FileObjectEvent{async_, objectId_, true, state, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      objectState_ = state;
      // Going below SAFEOP closes the object's files, and their handles become invalid for good.
      // The lock makes this wait for a request still running.
      if (state < QB_STATE_SAFEOP) files_.CloseAll();
    }
    return QB_OK;
  }
  QbResult GetObjState(uint32_t* out) override {
    if (!out) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *out = objectState_;
    return QB_OK;
  }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult GetParentId(uint32_t* out) override {
    if (!out) return QB_E_POINTER;
    *out = 0;
    return QB_OK;
  }
  QbResult SetParentId(uint32_t) override { return QB_OK; }
  void Destroy(uint32_t) override {}

 protected:
  // Requests are served from SAFEOP on, as by the runtime's objects.
  bool Serving() const { return objectState_ >= QB_STATE_SAFEOP; }
  void Record(FileRequestRecord record) {
    record.async = async_;
    record.objectId = objectId_;
    state_->requests.Add(std::move(record));
  }

  // Declared before files_, which refers to *state_. Members are destroyed in reverse order, so
  // the table can still lower openFiles while it closes what is left.
  std::shared_ptr<FileServiceState> state_;
  // Held for a whole request, disk access included, so the requests of one object run one after
  // another.
  std::mutex mutex_;
  HandleTable files_;
  uint32_t objectState_ = QB_STATE_INIT;
  uint32_t objectId_ = 0;

 private:
  // Starts at 1 for the creator, which must release it once QueryInterface has handed out a
  // reference.
  std::atomic<uint32_t> refs_{1};
  const bool async_;
};

class FileSystemObject final : public FileObjectBase<IRuntimeFileAccess> {
 public:
  explicit FileSystemObject(std::shared_ptr<FileServiceState> state) : FileObjectBase(std::move(state), false) {}

  uint32_t AddRef() override { return FileObjectBase::AddRef(); }
  uint32_t Release() override { return FileObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject)
      *out = static_cast<IComponentObject*>(this);
    else if (iid == IID_IRuntimeFileAccess)
      *out = static_cast<IRuntimeFileAccess*>(this);
    else
      return QB_E_NOINTERFACE;
    AddRef();
    return QB_OK;
  }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_DEV_UNKNOWNPARA; }

  QbResult Open(const char* path, uint32_t mode, uint32_t* handle) override {
    FileRequestRecord record{};
    record.op = FileOp::Open;
    record.path = path ? path : "";
    record.mode = mode;
    uint32_t opened = 0;
    // A request refused by Run, such as one below SAFEOP, is recorded too. The asynchronous object
    // leaves its refused ones out.
    record.result = Run(FileOp::Open, [&](int64_t) { return files_.Open(path, mode, &opened); });
    if (QbSucceeded(record.result) && handle) *handle = opened;
    record.handle = opened;
    Record(record);
    return record.result;
  }
  QbResult Close(uint32_t handle) override {
    FileRequestRecord record{};
    record.op = FileOp::Close;
    record.handle = handle;
    record.result = Run(FileOp::Close, [&](int64_t) { return files_.Close(handle); });
    Record(record);
    return record.result;
  }
  QbResult Read(uint32_t handle, void* buffer, uint32_t size, uint32_t* read) override {
    FileRequestRecord record{};
    record.op = FileOp::Read;
    record.handle = handle;
    record.data = buffer;
    record.size = size;
    uint32_t moved = 0;
    record.result = Run(FileOp::Read, [&](int64_t limit) { return files_.Read(handle, buffer, size, &moved, limit); });
    // Written on failure as well, so the caller's count is 0 when nothing was moved.
    if (read) *read = moved;
    record.moved = moved;
    Record(record);
    return record.result;
  }
  QbResult Write(uint32_t handle, const void* data, uint32_t size, uint32_t* written) override {
    FileRequestRecord record{};
    record.op = FileOp::Write;
    record.handle = handle;
    record.data = data;
    record.size = size;
    uint32_t moved = 0;
    record.result = Run(FileOp::Write, [&](int64_t limit) { return files_.Write(handle, data, size, &moved, limit); });
    if (written) *written = moved;
    record.moved = moved;
    Record(record);
    return record.result;
  }

 private:
  template <typename Work>
  QbResult Run(FileOp op, Work work) {
    // Runs work under the object's lock, with the scripted fault applied. A fault with a negative
    // byteLimit replaces the work entirely. Otherwise the work is done up to the limit and then
    // answers the fault's result: a Write of 100 bytes with byteLimit 40 and QB_E_FAIL puts 40
    // bytes into the file, reports 40 and fails. A failure of the work itself takes precedence.
    // Open and Close ignore the limit and are carried out in full.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Serving()) return QB_DEV_INVALIDSTATE;
    FileFault fault;
    if (!state_->TakeFault(op, &fault)) return work(-1);
    if (fault.byteLimit < 0) return fault.result;
    const QbResult r = work(fault.byteLimit);
    return QbFailed(r) ? r : fault.result;
  }
};

class AsyncFileObject final : public FileObjectBase<IAsyncFileService> {
 public:
  explicit AsyncFileObject(std::shared_ptr<FileServiceState> state) : FileObjectBase(std::move(state), true) {}

  uint32_t AddRef() override { return FileObjectBase::AddRef(); }
  uint32_t Release() override { return FileObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject)
      *out = static_cast<IComponentObject*>(this);
    else if (iid == IID_IAsyncFileService)
      *out = static_cast<IAsyncFileService*>(this);
    else
      return QB_E_NOINTERFACE;
    AddRef();
    return QB_OK;
  }
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override {
    // Checked in the order selector, parameter id, size. An accepted value is only noted as an
    // event and changes nothing in how requests are served.
    if (selector != 0) return QB_DEV_SELECTOR;
    if (pid != QB_ASYNCFILE_PID_CONTEXT_TASK && pid != QB_ASYNCFILE_PID_SETTING_A &&
        pid != QB_ASYNCFILE_PID_SETTING_B)
      return QB_DEV_UNKNOWNPARA;
    if (size != 4 || !data) return QB_DEV_SIZE;
    uint32_t value = 0;
    // Copied bytewise, as data need not be aligned for a uint32_t.
    std::memcpy(&value, data, 4);
    state_->events.Add(FileObjectEvent{true, objectId_, false, pid, value});
    return QB_OK;
  }

  // The asynchronous object's requests keep records and map paths on the
  // heap; those allocations are the stand-in's, not its caller's.
  QbResult Open(const char* path, uint32_t mode, uint32_t* handle) override {
    AllocationPause pause;
    Request request;
    request.record.op = FileOp::Open;
    request.record.path = path ? path : "";
    request.record.mode = mode;
    // The pointer is kept, not the text. The path must stay valid until the request has completed,
    // as must the buffers and out parameters of the other requests.
    request.path = path;
    request.handleOut = handle;
    return Issue(std::move(request));
  }
  QbResult Close(uint32_t handle) override {
    AllocationPause pause;
    Request request;
    request.record.op = FileOp::Close;
    request.record.handle = handle;
    return Issue(std::move(request));
  }
  QbResult Read(uint32_t handle, void* buffer, uint32_t size, uint32_t* read) override {
    AllocationPause pause;
    Request request;
    request.record.op = FileOp::Read;
    request.record.handle = handle;
    request.record.data = buffer;
    request.record.size = size;
    request.buffer = buffer;
    request.movedOut = read;
    return Issue(std::move(request));
  }
  QbResult Write(uint32_t handle, const void* data, uint32_t size, uint32_t* written) override {
    AllocationPause pause;
    Request request;
    request.record.op = FileOp::Write;
    request.record.handle = handle;
    request.record.data = data;
    request.record.size = size;
    request.movedOut = written;
    return Issue(std::move(request));
  }

  QbResult Poll() override {
    AllocationPause pause;
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing outstanding: the last result is repeated, however often it is asked for.
    if (!outstanding_) return lastResult_;
    // With two pending polls set, Issue and the next two polls answer QB_DEV_PENDING, and the
    // third poll carries the request out.
    if (current_.pollsLeft > 0) {
      --current_.pollsLeft;
      return QB_DEV_PENDING;
    }
    return Complete();
  }

 private:
  struct Request {
    FileRequestRecord record;
    const char* path = nullptr;
    void* buffer = nullptr;
    uint32_t* handleOut = nullptr;
    uint32_t* movedOut = nullptr;
    bool faulted = false;
    FileFault fault;
    uint32_t pollsLeft = 0;
  };

  QbResult Issue(Request request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Serving()) return QB_DEV_INVALIDSTATE;
    // One request at a time. The refusal comes before TakeFault, so it uses up no fault and leaves
    // the outstanding request and lastResult_ alone.
    if (outstanding_) return QB_DEV_BUSY;
    const FileOp op = request.record.op;
    request.faulted = state_->TakeFault(op, &request.fault);
    // Such a fault fails the request at issue: it never becomes outstanding, and a later Poll
    // repeats its result. With onCompletion or a byteLimit of 0 or more, the fault waits for
    // Complete.
    if (request.faulted && !request.fault.onCompletion && request.fault.byteLimit < 0) {
      request.record.result = request.fault.result;
      lastResult_ = request.fault.result;
      Record(request.record);
      return request.fault.result;
    }
    // Fixed at issue; a later SetPendingPolls affects only requests issued after it.
    request.pollsLeft = state_->PendingPolls(op);
    current_ = std::move(request);
    outstanding_ = true;
    if (current_.pollsLeft > 0) return QB_DEV_PENDING;
    // Completes at once; the next poll answers the same result.
    return Complete();
  }

  // Completes the outstanding request: carries it out unless a fault stands
  // in for it, and answers its result.
  QbResult Complete() {
    Request& r = current_;
    uint32_t moved = 0;
    QbResult result;
    if (r.faulted && r.fault.byteLimit < 0) {
      result = r.fault.result;
    } else {
      // The disk is touched only here, so a pending write has not yet changed the file and its
      // data is read at this moment. As in the synchronous object, a real failure wins over the
      // scripted result.
      result = CarryOut(r, r.faulted ? r.fault.byteLimit : -1, &moved);
      if (r.faulted && QbSucceeded(result)) result = r.fault.result;
    }
    // The caller's count stays untouched while the request is pending, and is 0 if a fault
    // replaced the work.
    if ((r.record.op == FileOp::Read || r.record.op == FileOp::Write) && r.movedOut) *r.movedOut = moved;
    r.record.moved = moved;
    r.record.result = result;
    Record(r.record);
    // Frees the object for the next request while keeping the result for further polls.
    outstanding_ = false;
    lastResult_ = result;
    return result;
  }

  QbResult CarryOut(Request& r, int64_t limit, uint32_t* moved) {
    switch (r.record.op) {
      case FileOp::Open: {
        uint32_t handle = 0;
        const QbResult result = files_.Open(r.path, r.record.mode, &handle);
        // The caller's handle is filled in on completion, not at issue, and only if the file was
        // opened.
        if (QbSucceeded(result) && r.handleOut) *r.handleOut = handle;
        r.record.handle = handle;
        return result;
      }
      case FileOp::Close:
        return files_.Close(r.record.handle);
      case FileOp::Read:
        return files_.Read(r.record.handle, r.buffer, r.record.size, moved, limit);
      case FileOp::Write:
        return files_.Write(r.record.handle, r.record.data, r.record.size, moved, limit);
    }
    return QB_E_FAIL;
  }

  bool outstanding_ = false;
  Request current_;
  QbResult lastResult_ = QB_DEV_INVALIDSTATE;  // no request issued yet
};

}  // namespace

FileServices::FileServices(ObjectServer& server)
    : server_(server), state_(std::make_shared<FileServiceState>()) {
  // The registered factories hold the state by shared pointer, as does each object, so it outlives
  // this FileServices for as long as one of them remains.
  std::shared_ptr<FileServiceState> state = state_;
  server_.RegisterServiceClass(CLSID_RuntimeFileSystem, [state](const QbGuid& iid, void** out) {
    auto* object = new FileSystemObject(state);
    // Success adds the caller's reference, and the Release below drops the creator's. For an
    // unknown interface that Release deletes the object.
    const QbResult r = object->QueryInterface(iid, out);
    object->Release();
    return r;
  });
  ObjectServer* owner = &server_;
  server_.RegisterServiceClass(CLSID_AsyncFileObject, [state, owner](const QbGuid& iid, void** out) {
    auto* object = new AsyncFileObject(state);
    uint32_t id = 0;
    // The id is set before the caller sees the object, so its events and records carry it from the
    // start.
    owner->AssignObjectId(&id);
    object->SetObjectId(id);
    const QbResult r = object->QueryInterface(iid, out);
    object->Release();
    return r;
  });
}

// Registers nothing back and closes no file: objects still referenced keep working on the shared
// state.
FileServices::~FileServices() = default;

// Applies to later opens; files already open keep their descriptors.
void FileServices::SetTargetDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->targetDirectory = directory;
}

std::string FileServices::TargetDirectory() const { return state_->Target(); }

void FileServices::AddFault(const FileFault& fault) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  FileFault counted = fault;
  // Turns "the nth from now" into an absolute position: after 3 counted reads, nth 1 becomes 4 and
  // hits the next read. An nth of 0 names a position already passed and does not fire.
  counted.nth += state_->counted[Index(fault.op)];
  state_->faults.push_back(counted);
}

void FileServices::SetPendingPolls(FileOp op, uint32_t polls) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->pendingPolls[Index(op)] = polls;
}

// Faults and counts go together, since the stored positions mean nothing once counting restarts at
// 0.
void FileServices::ResetScript() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->faults.clear();
  for (uint32_t i = 0; i < kOpCount; ++i) {
    state_->counted[i] = 0;
    state_->pendingPolls[i] = 0;
  }
}

std::vector<FileRequestRecord> FileServices::Requests() const { return state_->requests.Snapshot(); }
std::vector<FileObjectEvent> FileServices::Events() const { return state_->events.Snapshot(); }

std::vector<std::string> FileServices::WrittenFiles() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->writtenFiles;
}

// Leaves the written files, the faults and the request counts as they are.
void FileServices::ClearRecords() {
  state_->requests.Clear();
  state_->events.Clear();
}

// Counts the files of all objects of this state; one object's share drops out when it goes below
// SAFEOP or is deleted.
uint32_t FileServices::OpenFiles() const { return state_->openFiles.load(); }
uint32_t FileServices::LiveObjects() const { return state_->liveObjects.load(); }

}  // namespace qbstandin
