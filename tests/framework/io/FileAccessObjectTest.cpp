// The asynchronous file job of FileAccessObject against the stand-in's
// scripted asynchronous file object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "framework/io/FileAccessObject.h"
#include "qb/AllocationCounter.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using qbstandin::FileFault;
using qbstandin::FileObjectEvent;
using qbstandin::FileOp;
using qbstandin::FileRequestRecord;
using qbtest::Pattern;
using qbtest::ReadHostFile;

namespace {

constexpr uint32_t kContextTask = 0x02010010;
constexpr char kRecordName[] = "c:\\QbIoKyr.Recorder.20240101-120000- 5.1.record";
constexpr char kRecordHostName[] = "QbIoKyr.Recorder.20240101-120000- 5.1.record";

// Runs a FileAccessObject against a scripted runtime whose files land in a temporary directory. A
// test scripts delays or faults, goes to SAFEOP to get a file object, calls Start once and then
// Step until the job is no longer active. The outcome is read from the job's own results, from the
// requests the runtime recorded and from the host file.
class FileJob : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.files.SetTargetDirectory(target.Path());
    // Has to be set before SAFEOP: the file object receives this id as its first parameter, ahead
    // of its own change of state.
    files.SetContextTaskId(kContextTask);
  }
  // Leads back to INIT from whatever state the test ended in, then checks that no file object was
  // left behind. The result of the transition is not checked.
  void TearDown() override {
    files.SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  }

  // A failed ASSERT leaves only this helper, not the calling test. Some loops call it again while
  // the object is already in SAFEOP, so it also relies on a repeated transition answering QB_OK.
  void ToSafeop() {
    ASSERT_EQ(files.SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_TRUE(files.HasFileObject());
  }

  // Steps until the job ends; answers the steps taken (0 when it did not end).
  int StepsToEnd(int limit = 50) {
    // The step that ends the job is counted. The job is looked at only after a step, so calling
    // this with no active job gives 1, not 0.
    for (int step = 1; step <= limit; ++step) {
      files.Step();
      if (!files.IsActive()) return step;
    }
    return 0;
  }

  // Lists requests in the order sent. Polls are not among them: an open that stays pending for a
  // while still appears once.
  std::vector<FileOp> Ops() const {
    std::vector<FileOp> ops;
    for (const FileRequestRecord& r : runtime.files.Requests()) ops.push_back(r.op);
    return ops;
  }

  // Members are destroyed in reverse order, so the object under test goes before the runtime that
  // serves it, and the temporary directory goes last.
  qbtest::TempDirectory target;
  qbstandin::Runtime runtime;
  FileAccessObject files;
  const std::vector<uint8_t> data = Pattern(5000);
};

TEST_F(FileJob, CompletesInFourStepsWhenEveryAnswerComesAtOnce) {
  ToSafeop();
  ASSERT_TRUE(files.Start(kRecordName, data.data(), uint32_t(data.size())));
  EXPECT_TRUE(files.IsActive());
  // One step each sends the open, the write and the close, and a fourth sees the close complete.
  // From the second step on, a step that finds a request finished also sends the next one.
  EXPECT_EQ(StepsToEnd(), 4);
  EXPECT_FALSE(files.HasFailed());
  EXPECT_TRUE(files.IsClosed());
  EXPECT_EQ(files.BytesWritten(), data.size());
  EXPECT_EQ(ReadHostFile(target / kRecordHostName), data);

  const std::vector<FileRequestRecord> requests = runtime.files.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].op, FileOp::Open);
  EXPECT_EQ(requests[0].path, kRecordName);
  EXPECT_EQ(requests[0].mode, QB_FILE_OPEN_WRITE);
  EXPECT_EQ(requests[1].op, FileOp::Write);
  // The request carries the caller's own pointer, not a copy, so the data must stay alive and
  // unchanged until the job has ended.
  EXPECT_EQ(requests[1].data, data.data());
  EXPECT_EQ(requests[1].size, data.size());
  EXPECT_EQ(requests[1].handle, requests[0].handle);
  EXPECT_EQ(requests[2].op, FileOp::Close);
  EXPECT_EQ(requests[2].handle, requests[0].handle);
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
}

TEST_F(FileJob, PendingRequestsArePolledInLaterSteps) {
  struct Case {
    uint32_t open, write, close;
    int steps;
  };
  // Each pending poll costs one step on top of the four of an undelayed job: {2, 1, 4} gives 4 + 2
  // + 1 + 4 = 11.
  const Case cases[] = {{0, 3, 0, 7}, {2, 0, 0, 6}, {0, 0, 1, 5}, {2, 1, 4, 11}};
  for (const Case& c : cases) {
    runtime.files.ResetScript();
    runtime.files.SetPendingPolls(FileOp::Open, c.open);
    runtime.files.SetPendingPolls(FileOp::Write, c.write);
    runtime.files.SetPendingPolls(FileOp::Close, c.close);
    ToSafeop();
    ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size())));
    EXPECT_EQ(StepsToEnd(), c.steps) << c.open << " " << c.write << " " << c.close;
    EXPECT_FALSE(files.HasFailed());
    EXPECT_EQ(ReadHostFile(target / "job.bin"), data);
  }
}

TEST_F(FileJob, AFailedOpenEndsTheJobAtOnce) {
  ToSafeop();
  // The fault names the operation, which of its requests fails, the result, a byte count with -1
  // for none, and optionally that it strikes on completion instead of on sending.
  runtime.files.AddFault({FileOp::Open, 1, QB_DEV_INVALIDOID, -1});
  ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size())));
  EXPECT_EQ(StepsToEnd(), 1);
  EXPECT_TRUE(files.HasFailed());
  EXPECT_EQ(files.OpenResult(), QB_DEV_INVALIDOID);
  // An open that failed gave no handle, so there is nothing to close and the job ends without
  // another request.
  EXPECT_EQ(Ops(), std::vector<FileOp>{FileOp::Open}) << "no write, no close";

  // The 1 means the next open after this call, although one open has already run in this test.
  runtime.files.AddFault({FileOp::Open, 1, QB_E_FAIL, -1, true});  // fails when it completes
  runtime.files.SetPendingPolls(FileOp::Open, 1);
  ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size())));
  // Step 1 sends the open, step 2 finds it pending, and step 3 learns of the failure and ends the
  // job.
  EXPECT_EQ(StepsToEnd(), 3);
  EXPECT_TRUE(files.HasFailed());
  EXPECT_EQ(files.OpenResult(), QB_E_FAIL);
  EXPECT_EQ(Ops(), (std::vector<FileOp>{FileOp::Open, FileOp::Open}));
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
}

TEST_F(FileJob, TheFileIsClosedOnEveryPathAfterItOpened) {
  struct Case {
    const char* what;
    FileFault fault;
    QbResult writeResult;
    uint32_t bytesWritten;
  };
  // A device error is passed on unchanged as the write result. A write that reports success but
  // fewer bytes than asked becomes QB_E_FAIL, while BytesWritten keeps the real count, for example
  // 1000 of 5000.
  const Case cases[] = {
      {"write refused", {FileOp::Write, 1, QbDeviceError(0x21), -1}, QbDeviceError(0x21), 0},
      {"write fails when it completes", {FileOp::Write, 1, QbDeviceError(0x22), -1, true}, QbDeviceError(0x22), 0},
      {"short write", {FileOp::Write, 1, QB_OK, 1000}, QB_E_FAIL, 1000},
      {"nothing written", {FileOp::Write, 1, QB_OK, 0}, QB_E_FAIL, 0},
  };
  for (const Case& c : cases) {
    // Drops the fault and the requests of the pass before, so that the nth count and the last
    // recorded operation belong to this case alone.
    runtime.files.ResetScript();
    runtime.files.ClearRecords();
    runtime.files.SetPendingPolls(FileOp::Write, 1);
    runtime.files.AddFault(c.fault);
    ToSafeop();
    ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size()))) << c.what;
    EXPECT_GT(StepsToEnd(), 0) << c.what;
    EXPECT_TRUE(files.HasFailed()) << c.what;
    EXPECT_TRUE(files.IsClosed()) << c.what;
    EXPECT_EQ(files.WriteResult(), c.writeResult) << c.what;
    EXPECT_EQ(files.BytesWritten(), c.bytesWritten) << c.what;
    EXPECT_EQ(Ops().back(), FileOp::Close) << c.what;
    // Open, write and close each keep their own result. A clean close does not hide the failed
    // write: HasFailed stays true.
    EXPECT_EQ(files.CloseResult(), QB_OK) << c.what;
    EXPECT_EQ(runtime.files.OpenFiles(), 0u) << c.what;
  }
}

TEST_F(FileJob, ARefusedCloseEndsTheJobAsFailed) {
  ToSafeop();
  runtime.files.AddFault({FileOp::Close, 1, QbDeviceError(0x23), -1});
  ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size())));
  // One step fewer than a good job: the close is refused in the step that sends it, so there is no
  // completion left to wait for.
  EXPECT_EQ(StepsToEnd(), 3);
  EXPECT_TRUE(files.HasFailed());
  EXPECT_EQ(files.CloseResult(), QbDeviceError(0x23));
}

TEST_F(FileJob, AStartDuringARunningJobIsIgnored) {
  ToSafeop();
  const std::vector<uint8_t> other = Pattern(10, 99);
  ASSERT_TRUE(files.Start("C:\\first.bin", data.data(), uint32_t(data.size())));
  files.Step();
  // The first job is already under way. A refused Start must leave its path, data pointer and size
  // alone, which the recorded requests below confirm.
  EXPECT_FALSE(files.Start("C:\\second.bin", other.data(), uint32_t(other.size())));
  EXPECT_GT(StepsToEnd(), 0);
  const std::vector<FileRequestRecord> requests = runtime.files.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "C:\\first.bin");
  EXPECT_EQ(requests[1].data, data.data());
  EXPECT_EQ(requests[1].size, data.size());
  EXPECT_FALSE(qbtest::HostFileExists(target / "second.bin"));
  // The job has ended by now, so these refusals come from the null path and the null data, not
  // from a job still running.
  EXPECT_FALSE(files.Start(nullptr, data.data(), 1));
  EXPECT_FALSE(files.Start("C:\\x", nullptr, 1));
}

TEST_F(FileJob, AJobStartedBeforeSafeopWaitsForTheFileObject) {
  // Start needs no file object. Without one, Step sends nothing and keeps the job active, so it
  // begins in SAFEOP and still takes four steps from there.
  ASSERT_TRUE(files.Start("C:\\early.bin", data.data(), uint32_t(data.size())));
  files.Step();
  EXPECT_TRUE(files.IsActive());
  EXPECT_TRUE(runtime.files.Requests().empty());
  ToSafeop();
  EXPECT_EQ(StepsToEnd(), 4);
  EXPECT_EQ(ReadHostFile(target / "early.bin"), data);
}

TEST_F(FileJob, APathOutsideTheTargetDirectoryIsRefused) {
  ToSafeop();
  // Start accepts the path without judging it. The refusal comes back as the result of the open
  // request, in the first step.
  ASSERT_TRUE(files.Start("C:\\..\\escaped.bin", data.data(), uint32_t(data.size())));
  EXPECT_EQ(StepsToEnd(), 1);
  EXPECT_TRUE(files.HasFailed());
  EXPECT_EQ(files.OpenResult(), QB_DEV_ACCESS);
}

TEST_F(FileJob, TransitionsCarryTheFileObject) {
  // Called directly, without the transition to SAFEOP that obtains the file object, so going to OP
  // has to fail.
  ASSERT_EQ(files.SetObjStateSO(), QB_DEV_ERROR) << "to OP without a file object";
  ASSERT_EQ(files.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_FALSE(files.HasFileObject());
  ASSERT_EQ(files.SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_TRUE(files.HasFileObject());
  EXPECT_NE(files.FileObjectId(), 0u);
  ASSERT_EQ(files.SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  // Going back from OP keeps the file object. It is given back only by the next transition, to
  // PREOP.
  ASSERT_EQ(files.SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(files.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_FALSE(files.HasFileObject());
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);

  struct Expected {
    bool isState;
    uint32_t value, data;
  };
  // The order matters: the three parameters arrive before the file object is taken to SAFEOP, and
  // from then on it follows each state of its owner down to PREOP. The data column counts only for
  // parameters.
  const Expected expected[] = {{false, QB_ASYNCFILE_PID_CONTEXT_TASK, kContextTask},
                               {false, QB_ASYNCFILE_PID_SETTING_A, 64000},
                               {false, QB_ASYNCFILE_PID_SETTING_B, 2000},
                               {true, QB_STATE_SAFEOP, 0},
                               {true, QB_STATE_OP, 0},
                               {true, QB_STATE_SAFEOP, 0},
                               {true, QB_STATE_PREOP, 0}};
  const std::vector<FileObjectEvent> events = runtime.files.Events();
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].isState, expected[i].isState) << i;
    EXPECT_EQ(events[i].value, expected[i].value) << i;
    if (!expected[i].isState) {
      EXPECT_EQ(events[i].data, expected[i].data) << i;
    }
    // One and the same file object received all seven events. FileObjectId still gives its id
    // here, after the object has been given back.
    EXPECT_EQ(events[i].objectId, files.FileObjectId()) << i;
  }
}

TEST_F(FileJob, LeavingSafeopWhileAFileIsOpenLetsTheRuntimeCloseIt) {
  runtime.files.SetPendingPolls(FileOp::Write, 100);
  ToSafeop();
  ASSERT_TRUE(files.Start("C:\\job.bin", data.data(), uint32_t(data.size())));
  // Step 1 sends the open, step 2 completes it and sends the write, and step 3 finds the write
  // pending, so the file is open when the state changes.
  for (int i = 0; i < 3; ++i) files.Step();
  EXPECT_EQ(runtime.files.OpenFiles(), 1u);
  ASSERT_EQ(files.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
}

// The job's handle and outstanding request belong to the file object it ran
// on: once that object is given back the job is over, and the next file
// object serves a new job from its start.
TEST_F(FileJob, GivingTheFileObjectBackEndsTheActiveJob) {
  struct Case {
    const char* what;
    // With 1, 8 and 8 pending polls, the open is sent in step 1 and completes in step 3, which
    // also sends the write. That stays pending in steps 4 to 11, and step 12 completes it and
    // sends the close.
    int steps;  // steps taken before the file object goes
    uint32_t leaveTo;
    QbResult open, write, close;
  };
  // The phase that was unfinished gets QB_DEV_NOTBOUND, phases already done keep QB_OK, and those
  // never reached stay at QB_OK too. A job not yet begun counts as an unfinished open.
  const Case cases[] = {
      {"not yet begun, to PREOP", 0, QB_STATE_PREOP, QB_DEV_NOTBOUND, QB_OK, QB_OK},
      {"open pending, to PREOP", 1, QB_STATE_PREOP, QB_DEV_NOTBOUND, QB_OK, QB_OK},
      {"write pending, to PREOP", 3, QB_STATE_PREOP, QB_OK, QB_DEV_NOTBOUND, QB_OK},
      {"write pending, to INIT", 3, QB_STATE_INIT, QB_OK, QB_DEV_NOTBOUND, QB_OK},
      {"close pending, to PREOP", 12, QB_STATE_PREOP, QB_OK, QB_OK, QB_DEV_NOTBOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.files.ResetScript();
    runtime.files.ClearRecords();
    runtime.files.SetPendingPolls(FileOp::Open, 1);
    runtime.files.SetPendingPolls(FileOp::Write, 8);
    runtime.files.SetPendingPolls(FileOp::Close, 8);
    ToSafeop();
    ASSERT_TRUE(files.Start("C:\\first.bin", data.data(), uint32_t(data.size())));
    for (int i = 0; i < c.steps; ++i) files.Step();
    ASSERT_TRUE(files.IsActive());
    ASSERT_EQ(files.SetObjState(c.leaveTo, &runtime.server, nullptr), QB_OK);
    EXPECT_FALSE(files.IsActive());
    EXPECT_TRUE(files.HasFailed());
    EXPECT_EQ(files.OpenResult(), c.open);
    EXPECT_EQ(files.WriteResult(), c.write);
    EXPECT_EQ(files.CloseResult(), c.close);
    EXPECT_EQ(runtime.files.OpenFiles(), 0u);

    // Takes away the pending polls, so the second job runs the plain four steps and its requests
    // are recorded on their own.
    runtime.files.ResetScript();
    runtime.files.ClearRecords();
    ToSafeop();
    const std::vector<uint8_t> other = Pattern(100, 7);
    ASSERT_TRUE(files.Start("C:\\second.bin", other.data(), uint32_t(other.size())));
    EXPECT_EQ(StepsToEnd(), 4);
    EXPECT_FALSE(files.HasFailed());
    EXPECT_EQ(ReadHostFile(target / "second.bin"), other);
    // Exactly one request of each kind: nothing from the abandoned job was carried over to the new
    // file object.
    EXPECT_EQ(Ops(), (std::vector<FileOp>{FileOp::Open, FileOp::Write, FileOp::Close}));
    // Gives the file object back so that ToSafeop in the next pass obtains a new one.
    ASSERT_EQ(files.SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  }
}

TEST_F(FileJob, HasNoParametersOfItsOwn) {
  uint32_t size = 4;
  void* data = nullptr;
  for (uint32_t pid : {0x1u, 0x8001u, 0x03080287u})
    EXPECT_EQ(files.GetObjPara(pid, size, data, 0), QB_DEV_UNKNOWNPARA) << pid;
  // The selector is checked before the parameter id: a nonzero one gives QB_DEV_SELECTOR for an
  // unknown id, and below for 0x8001 too, which would otherwise be ignored.
  EXPECT_EQ(files.GetObjPara(0x1, size, data, 1), QB_DEV_SELECTOR);
  const uint32_t value = 1;
  // Writing 0x8001 is silently ignored, yet reading the same id above answers unknown parameter.
  EXPECT_EQ(files.SetObjPara(0x8001, 4, &value, 0), QB_S_IGNORED);
  EXPECT_EQ(files.SetObjPara(0x0001, 4, &value, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(files.SetObjPara(0x8001, 4, &value, 2), QB_DEV_SELECTOR);
  QbGuid clsid{};
  EXPECT_EQ(files.GetClassId(&clsid), QB_OK);
  EXPECT_EQ(clsid, CLSID_FileAccessObject);
}

}  // namespace

namespace {

// Answers every request and poll with 0 and allocates nothing itself.
class QuietAsyncFile final : public IAsyncFileService, public IComponentObject {
 public:
  // The counts are constant because the object lives on the test's stack: no Release may ever
  // delete it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Each interface is its own base class at its own address, so the cast to the right base has to
  // happen before the pointer goes into the untyped output.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (iid == IID_IComponentObject) {
      *out = static_cast<IComponentObject*>(this);
      return QB_OK;
    }
    if (iid == IID_IAsyncFileService) {
      *out = static_cast<IAsyncFileService*>(this);
      return QB_OK;
    }
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult Open(const char*, uint32_t, uint32_t* handle) override {
    *handle = 1;
    return QB_OK;
  }
  QbResult Close(uint32_t) override { return QB_OK; }
  QbResult Read(uint32_t, void*, uint32_t, uint32_t*) override { return QB_E_NOTIMPL; }
  // Claims the full size, because a smaller count would make the job fail as a short write.
  QbResult Write(uint32_t, const void*, uint32_t size, uint32_t* written) override {
    *written = size;
    return QB_OK;
  }
  QbResult Poll() override { return QB_OK; }
  QbResult GetClassId(QbGuid*) override { return QB_OK; }
  QbResult GetObjectId(uint32_t* id) override {
    *id = 0x07000001;
    return QB_OK;
  }
  QbResult GetObjectName(char*, uint32_t) override { return QB_OK; }
  QbResult SetObjectId(uint32_t) override { return QB_OK; }
  QbResult SetObjectName(const char*) override { return QB_OK; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_OK; }
  QbResult GetObjState(uint32_t*) override { return QB_OK; }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_OK; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_OK; }
  QbResult GetParentId(uint32_t*) override { return QB_OK; }
  QbResult SetParentId(uint32_t) override { return QB_OK; }
  void Destroy(uint32_t) override {}
};

TEST(FileJobCycle, StartAndStepAllocateNothing) {
  qbstandin::Runtime runtime;
  QuietAsyncFile quiet;
  // The runtime hands out this one stack object whenever an asynchronous file object is asked for.
  // It is declared before the FileAccessObject and so outlives it.
  runtime.server.RegisterServiceClass(CLSID_AsyncFileObject, [&](const QbGuid& iid, void** out) {
    return quiet.QueryInterface(iid, out);
  });
  FileAccessObject files;
  // Done before counting starts, so whatever the transition allocates is not held against Start
  // and Step.
  ASSERT_EQ(files.SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  const uint8_t data[64] = {};
  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    // Three jobs in a row also cover starting again after a finished job. The inner loop has no
    // step limit and ends because each answer comes at once.
    for (int job = 0; job < 3; ++job) {
      files.Start("C:\\cycle.bin", data, sizeof data);
      while (files.IsActive()) files.Step();
    }
    // Read while the scope is still counting. The checks come after the scope has closed, so
    // allocations made by gtest itself cannot disturb the result.
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(files.IsClosed());
  files.SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
}

}  // namespace
