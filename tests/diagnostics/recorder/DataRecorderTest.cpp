// The data recorder of QbIoKyr.qmx on the stand-in runtime: its interfaces,
// parameters, transitions and refusals, the trigger timing, the record file
// it writes, its timing area and a cycle that allocates nothing.
#include <gtest/gtest.h>

#include "RecorderFixture.h"
#include "core/fakes/CapturingLogger.h"
#include "qb/AllocationCounter.h"

namespace recordertest {
namespace {

using QbIoKyr::RecordSection;

// The codes are spelled out as numbers, so these tests notice when the recorder answers with
// another one.
constexpr QbResult kSize = QbDeviceError(0x05);
constexpr QbResult kInvalidValue = QbDeviceError(0x06);
constexpr QbResult kBusy = QbDeviceError(0x08);
constexpr QbResult kNoDataArea = QbDeviceError(0x0B);
constexpr QbResult kInvalidState = QbDeviceError(0x12);
constexpr QbResult kNoInterface = QbDeviceError(0x1A);
constexpr QbResult kInvalidOid = QbDeviceError(0x1D);
constexpr QbResult kUnknownPara = QbDeviceError(0x03);
constexpr QbResult kSelector = QbDeviceError(0x02);

using RecorderTest = RecorderFixture;

TEST_F(RecorderTest, AnswersItsInterfacesAndNoOthers) {
  const QbGuid answered[] = {IID_IBaseInterface, QbRuntimeGuid(0x00000002), IID_IComponentObject, IID_IAdiImage,
                             IID_IParameterPointer, IID_ICyclicIoDriver, QbIoKyr::IID_IDataRecorder};
  for (const QbGuid& iid : answered) {
    void* out = nullptr;
    EXPECT_EQ(recorder->QueryInterface(iid, &out), QB_OK);
    ASSERT_NE(out, nullptr);
    // Each successful query hands out a reference, and the loop gives it back at once. The cast
    // relies on IBaseInterface lying at the start of each interface.
    static_cast<IBaseInterface*>(out)->Release();
  }
  // Starts as a value that isn't null, so the check below shows that a refused query clears the
  // pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(recorder->QueryInterface(IID_ITaskObject, &out), kNoInterface);
  EXPECT_EQ(out, nullptr);
  char text[48] = {};
  // The size goes in as the room available and can come back changed, so it is a variable and not
  // a constant.
  uint32_t size = sizeof text;
  void* data = text;
  ASSERT_EQ(recorder->GetObjPara(0x3080287, size, data, 0), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
}

// --- parameters ---------------------------------------------------------------------

struct WriteCase {
  uint32_t pid;
  uint32_t size;
  // Passed by address for each size, so a shorter write takes the low bytes; this needs a
  // little-endian host.
  uint64_t value;
  uint32_t selector;
  QbResult expected;
};

// One recorder takes all rows in turn, so a row sees what the rows before it left. The reads at
// the end then show that a refused write changes nothing: the buffer size stays at 0xFFFFFFFF, the
// last value taken, although a size error, a value error and a selector error were also tried on
// it.
TEST_F(RecorderTest, ParameterWritesCheckTheirSizesAndValues) {
  ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
  // The recorder's read-outs, such as the filled slots, answer a write like an unknown parameter.
  // 0x10012 and 0x18012 differ: the first is unknown, the second is ignored with a success code.
  const WriteCase cases[] = {
      {Pid::StatisticsValid, 1, 1, 0, QB_OK},     {Pid::StatisticsValid, 4, 1, 0, kSize},
      {Pid::BufferSize, 8, 5000, 0, QB_OK},       {Pid::BufferSize, 4, 5000, 0, kSize},
      {Pid::BufferSize, 8, 0x100000000ull, 0, kInvalidValue},  // the write job takes a u32 length
      {Pid::BufferSize, 8, 0xFFFFFFFFull, 0, QB_OK},
      {Pid::SettingA, 4, 1234, 0, QB_OK},         {Pid::SettingA, 2, 1234, 0, kSize},
      {Pid::SettingB, 4, 77, 0, QB_OK},           {Pid::RingMode, 1, 1, 0, QB_OK},
      {Pid::RingMode, 2, 1, 0, kSize},            {Pid::PostTrigger, 4, 3, 0, QB_OK},
      {Pid::TraceLevel, 4, 3, 0, QB_OK},          {Pid::TaskId, 4, kTaskId, 0, QB_OK},
      {Pid::TaskId, 8, kTaskId, 0, kSize},        {Pid::SlotsFilled, 8, 1, 0, kUnknownPara},
      {Pid::BytesPerCycle, 4, 1, 0, kUnknownPara}, {Pid::CyclesRecorded, 8, 1, 0, kUnknownPara},
      {0x10012, 4, 0, 0, kUnknownPara},           {0x18012, 4, 0, 0, QB_S_IGNORED},
      {Pid::BufferSize, 8, 5000, 1, kSelector},   {Pid::Trigger, 0, 0, 0, kInvalidState},  // not in OP
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(recorder->SetObjPara(c.pid, c.size, &c.value, c.selector), c.expected)
        << std::hex << c.pid << " size " << c.size;
  }
  EXPECT_EQ(Get<uint64_t>(Pid::BufferSize), 0xFFFFFFFFull);
  EXPECT_EQ(Get<uint32_t>(Pid::SettingA), 1234u);
  EXPECT_EQ(Get<uint32_t>(Pid::SettingB), 77u);
  EXPECT_EQ(Get<uint8_t>(Pid::RingMode), 1u);
  EXPECT_EQ(Get<uint32_t>(Pid::PostTrigger), 3u);
  EXPECT_EQ(Get<uint32_t>(Pid::TaskId), kTaskId);
}

TEST_F(RecorderTest, ReadsTellTheSizeOrAnswerOnlyTheExactOne) {
  ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
  // Nothing has been configured at this point, so these are the values a recorder starts with.
  EXPECT_EQ(Get<uint64_t>(Pid::BufferSize), 1000000u);
  EXPECT_EQ(Get<uint32_t>(Pid::PostTrigger), 20u);
  EXPECT_EQ(Get<uint32_t>(Pid::SettingA), 64000u);
  EXPECT_EQ(Get<uint32_t>(Pid::SettingB), 2000u);
  uint64_t value = 0;
  void* data = &value;
  // Too small: the size needed comes back.
  for (uint32_t pid : {Pid::BufferSize, Pid::SettingA, Pid::StatisticsValid, Pid::TaskId, 0x3080510u}) {
    // With no room at all the call fails but reports the size it needs, so a caller can ask first
    // and read afterwards.
    uint32_t size = 0;
    EXPECT_EQ(recorder->GetObjPara(pid, size, data, 0), kSize) << std::hex << pid;
    EXPECT_NE(size, 0u) << std::hex << pid;
  }
  // The buffer's read-outs take only their own size and leave the size alone.
  for (uint32_t pid : {Pid::SlotsFilled, Pid::CyclesRecorded}) {
    // Twice the room needed is refused as well, unlike for the section list, where a larger buffer
    // is accepted.
    uint32_t size = 16;
    EXPECT_EQ(recorder->GetObjPara(pid, size, data, 0), kSize);
    EXPECT_EQ(size, 16u);
    size = 8;
    EXPECT_EQ(recorder->GetObjPara(pid, size, data, 0), QB_OK);
  }
  uint32_t size = 8;
  EXPECT_EQ(recorder->GetObjPara(Pid::BytesPerCycle, size, data, 0), kSize);
  EXPECT_EQ(size, 8u);
  size = 4;
  // The trigger can only be written; reading it answers like an unknown parameter.
  EXPECT_EQ(recorder->GetObjPara(Pid::Trigger, size, data, 0), kUnknownPara);
  EXPECT_EQ(recorder->GetObjPara(Pid::BufferSize, size, data, 1), kSelector);
}

TEST_F(RecorderTest, TheSectionListKeepsItsFirstCount) {
  ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
  RecordSection read[4] = {};
  uint32_t size = sizeof read;
  void* data = read;
  // Before the first write this is an invalid value and not an empty list.
  EXPECT_EQ(recorder->GetObjPara(Pid::Sections, size, data, 0), kInvalidValue);  // no array yet
  const std::vector<RecordSection> first = {{kImageId, 1, 0, 8}, {kImageId, 2, 8, 8}};
  EXPECT_EQ(recorder->SetObjPara(Pid::Sections, 20, first.data(), 0), kSize);  // not a multiple of 16
  // This first accepted write fixes the count at two entries. From here on the contents can change
  // but the number can't.
  EXPECT_EQ(SetSections(first), QB_OK);
  EXPECT_EQ(SetSections({{kImageId, 3, 0, 4}}), kSize);  // another count
  EXPECT_EQ(SetSections({{kImageId, 1, 0, 16}, {kImageId, 2, 0, 16}}), QB_OK);  // same count: copied
  // Writes the first list again after another of the same length. The second entry's start then
  // reads 8 and not 0, which shows that the later write replaced the earlier one.
  EXPECT_EQ(SetSections(first), QB_OK);
  // Room for one of two entries: the call fails and returns the 32 bytes needed.
  size = 16;
  EXPECT_EQ(recorder->GetObjPara(Pid::Sections, size, data, 0), kSize);
  EXPECT_EQ(size, 32u);
  // Room for four entries is accepted, and the size comes back as the 32 bytes in use.
  size = sizeof read;
  ASSERT_EQ(recorder->GetObjPara(Pid::Sections, size, data, 0), QB_OK);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(read[1].area, 2u);
  EXPECT_EQ(read[1].start, 8u);
}

TEST_F(RecorderTest, AFailingInitEntryStopsTheTransitionWithItsIndexFolded) {
  ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
  InitList list;
  // The first entry is good and the second has the wrong size, so the transition fails halfway
  // through the list.
  list.Add(Pid::PostTrigger, uint32_t{7}).Add(Pid::BufferSize, uint32_t{4});  // 4 bytes for a u64
  // 0x2005 is the size error 0x05 with the place of the second entry folded in above it. The trace
  // below carries the plain error without that place.
  EXPECT_EQ(Move(QB_STATE_SAFEOP, list.Data()), QbDeviceError(0x2005));
  EXPECT_EQ(State(), QB_STATE_PREOP);
  // Entries applied before the failing one stay applied; a failed transition does not undo them.
  EXPECT_EQ(Get<uint32_t>(Pid::PostTrigger), 7u);
  bool traced = false;
  // Looks through all traces and accepts the text anywhere, since other traces may surround it.
  for (const auto& t : runtime().server.traces.Snapshot())
    traced |= t.text.find("QbSetObjPara failed ('Rec' OID 0x03030001) hr = 0x98110705, PID = 0x00010003, LEN = 4") !=
              std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(RecorderTest, SectionTraceAtLevelThree) {
  Configure();
  // The level has to be set before the move, because the section trace is written on the way to
  // SAFEOP.
  ASSERT_EQ(Set(Pid::TraceLevel, uint32_t{3}), QB_OK);
  ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
  bool traced = false;
  for (const auto& t : runtime().server.traces.Snapshot())
    traced |= t.text.find("Rec: Section (start address = 4 , size = 4, adi = 3) of image 3020001 will be recorded.") !=
              std::string::npos;
  EXPECT_TRUE(traced);
}

// --- transitions ---------------------------------------------------------------------

struct RefusalCase {
  const char* what;
  std::vector<RecordSection> sections;
  // Bytes for the header and all slots together, so the header's size decides how much is left for
  // cycles.
  uint64_t bufferSize;
  uint32_t taskId;
  // QB_E_FAIL stands for whatever the server answers when asked for the task itself; the other
  // codes are compared as they are.
  QbResult expected;
};

// RecorderFixture is already a test class, so only the parameter interface is added.
class RecorderRefusalTest : public RecorderFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecorderRefusalTest, StaysInSafeop) {
  const RefusalCase& c = GetParam();
  ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
  // Without sections the parameter is not written at all, which leaves the recorder as it started.
  if (!c.sections.empty()) ASSERT_EQ(SetSections(c.sections), QB_OK);
  ASSERT_EQ(Set(Pid::BufferSize, c.bufferSize), QB_OK);
  ASSERT_EQ(Set(Pid::TaskId, c.taskId), QB_OK);
  // SAFEOP is reached even with these settings; they are checked on the way to OP.
  ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
  QbResult expected = c.expected;
  if (expected == QB_E_FAIL) {
    // The lookup's own failure, as the server gives it.
    void* out = nullptr;
    // Asks for the same interface of the same object, so the test follows the server's own code
    // for an unknown id.
    expected = runtime().server.GetObjectInterface(c.taskId, IID_ICyclicIoCaller, &out);
    ASSERT_TRUE(QbFailed(expected));
  }
  EXPECT_EQ(Move(QB_STATE_OP), expected) << c.what;
  EXPECT_EQ(State(), QB_STATE_SAFEOP);
  // Holds for a refusal at any point, including one after the ranges were already linked.
  EXPECT_EQ(image->HeldPointers(), 0u) << "a refused OP gives its pointers back";
}

// One image, area and range make a header of 88 + 8 + 12 + 8 = 116 bytes. With 103 bytes behind
// it, a slot of 104 is one byte short. Bytes 30 to 33 don't fit in area 3.
INSTANTIATE_TEST_SUITE_P(
    Table, RecorderRefusalTest,
    ::testing::Values(RefusalCase{"no sections", {}, 10000, kTaskId, kInvalidOid},
                      RefusalCase{"room for less than one cycle", {{kImageId, 1, 0, 104}}, 116 + 103, kTaskId, kInvalidOid},
                      RefusalCase{"an object that does not exist", {{0x03020999, 1, 0, 8}}, 10000, kTaskId, kInvalidOid},
                      RefusalCase{"a range its area does not hold", {{kImageId, 3, 30, 4}}, 10000, kTaskId, kInvalidOid},
                      RefusalCase{"an area the object does not have", {{kImageId, 9, 0, 4}}, 10000, kTaskId, kInvalidOid},
                      RefusalCase{"no task", {{kImageId, 1, 0, 104}}, 10000, 0, kInvalidOid},
                      RefusalCase{"a task id that names no task", {{kImageId, 1, 0, 104}}, 10000, 0x02019999, QB_E_FAIL}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(RecorderTest, TheFileObjectGetsTheSettingsAndTheTask) {
  Configure();
  ASSERT_EQ(Set(Pid::SettingA, uint32_t{4321}), QB_OK);
  ASSERT_EQ(Set(Pid::SettingB, uint32_t{99}), QB_OK);
  ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
  // Zero means that the parameter never arrived. The settings and the task id are not zero, so a
  // missing write fails the test.
  uint32_t parameter1 = 0, parameter4 = 0, parameter5 = 0;
  for (const auto& e : runtime().files.Events()) {
    // Leaves only asynchronous parameter writes: value is then the parameter's number and data
    // what was written. Setting A arrives as parameter 5 and setting B as 4, so the two are easy
    // to swap.
    if (!e.async || e.isState) continue;
    if (e.value == 1) parameter1 = e.data;
    if (e.value == 4) parameter4 = e.data;
    if (e.value == 5) parameter5 = e.data;
  }
  EXPECT_EQ(parameter1, kTaskId);
  EXPECT_EQ(parameter5, 4321u);
  EXPECT_EQ(parameter4, 99u);
}

TEST_F(RecorderTest, OpSafeopOpKeepsOneLinkPerRangeInHeaderOrder) {
  Configure(10000, 0);
  ToOp();
  EXPECT_EQ(image->HeldPointers(), 3u);  // one per range
  EXPECT_EQ(Get<uint32_t>(Pid::BytesPerCycle), 204u);
  Cycles(3);
  ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(image->HeldPointers(), 0u);
  ASSERT_EQ(Move(QB_STATE_OP), QB_OK);
  EXPECT_EQ(image->HeldPointers(), 3u);
  // Still 204 after the second entry to OP. If ranges were linked again without dropping the old
  // ones, the slot would grow to 408 bytes.
  EXPECT_EQ(Get<uint32_t>(Pid::BytesPerCycle), 204u);
  Cycles(2);
  // 3 + 2: the trip to SAFEOP neither clears the buffer nor restarts the counter.
  EXPECT_EQ(Get<uint64_t>(Pid::CyclesRecorded), 5u);
  ASSERT_EQ(control->Trigger(), QB_OK);
  // With post-trigger 0 the first of these cycles records number 6 and opens the file. The others
  // give the file job time to finish.
  Cycles(6);
  ASSERT_EQ(RecordFiles().size(), 1u);
  // RecordedCycles also loads the fixture's file and bytes, so it has to run before they are
  // checked.
  const std::vector<uint32_t> cycles = RecordedCycles(RecordFiles()[0]);
  ASSERT_EQ(file.ranges.size(), 3u);
  EXPECT_EQ(file.ranges[0].area, 1u);
  EXPECT_EQ(file.ranges[1].area, 2u);
  EXPECT_EQ(file.ranges[2].area, 3u);
  EXPECT_EQ(cycles, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

// --- trigger timing ----------------------------------------------------------------------

struct TriggerCase {
  const char* what;
  uint32_t postTrigger;
  // Cycle numbers starting at 1. A number in this list triggers just before that cycle runs, and
  // the cycle then takes the trigger.
  std::vector<uint32_t> triggersBefore;  // the trigger is called before these cycles
  uint32_t fileCycle;                    // the cycle that opens the file
};

// 100000 bytes hold 489 slots of 204 bytes behind the 156-byte header, so no case here comes near
// the end of the buffer.
class TriggerTimingTest : public RecorderFixture, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTimingTest, TheFileIsWrittenPostTriggerCyclesAfterTheTriggerCycle) {
  const TriggerCase& c = GetParam();
  Configure(100000, c.postTrigger);
  ToOp();
  uint32_t opened = 0;
  // Ends at the first open. The five extra cycles turn a late or missing file into a failed check
  // and not an endless loop.
  for (uint32_t k = 1; k <= c.fileCycle + 5 && opened == 0; ++k) {
    for (uint32_t t : c.triggersBefore)
      if (t == k) EXPECT_EQ(control->Trigger(), QB_OK);
    Cycle();
    if (Opens() != 0) opened = k;
  }
  EXPECT_EQ(opened, c.fileCycle) << c.what;
  // The file is only opened at this point; these cycles let the job write and close it.
  Cycles(5);
  ASSERT_EQ(RecordFiles().size(), 1u);
  const std::vector<uint32_t> cycles = RecordedCycles(RecordFiles()[0]);
  ASSERT_FALSE(cycles.empty());
  EXPECT_EQ(cycles.back(), c.fileCycle) << "the buffer ends with the cycle that wrote it";
}

// The file cycle is the last trigger's cycle plus the post-trigger count: 6 + 0 = 6, 6 + 20 = 26,
// 1 + 3 = 4. With triggers at 6 and 16 the count starts again at 16, which gives 36 and not 26.
INSTANTIATE_TEST_SUITE_P(
    Table, TriggerTimingTest,
    ::testing::Values(TriggerCase{"post-trigger 0: written in the trigger cycle", 0, {6}, 6},
                      TriggerCase{"post-trigger 20: the 21st cycle from the trigger cycle", 20, {6}, 26},
                      TriggerCase{"a retrigger restarts the count", 20, {6, 16}, 36},
                      TriggerCase{"a trigger before the first cycle is taken by it", 3, {1}, 4}),
    [](const ::testing::TestParamInfo<TriggerCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(RecorderTest, ATriggerBeforeOpIsTakenByTheFirstCycle) {
  Configure(100000, 2);
  ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
  // Accepted in SAFEOP although no cycle runs yet. In PREOP the trigger parameter is refused as an
  // invalid state.
  EXPECT_EQ(control->Trigger(), QB_OK);
  ASSERT_EQ(Move(QB_STATE_OP), QB_OK);
  // Cycle 1 takes the trigger and two more follow it, so the file opens in cycle 3 and not before.
  Cycles(2);
  EXPECT_EQ(Opens(), 0u);
  Cycle();
  EXPECT_EQ(Opens(), 1u);
}

TEST_F(RecorderTest, TriggerDuringAFileJobIsRefusedAndNotRemembered) {
  Configure(100000, 0);
  ToOp();
  // Keeps the write pending for 20 polls, so the job lasts long enough to trigger into it.
  runtime().files.SetPendingPolls(qbstandin::FileOp::Write, 20);
  Cycles(2);
  ASSERT_EQ(control->Trigger(), QB_OK);
  Cycle();
  ASSERT_EQ(Opens(), 1u);
  EXPECT_EQ(control->Trigger(), kBusy);
  // The byte's value doesn't matter: the write further down succeeds with 0 and starts a file.
  const uint8_t any = 0;
  EXPECT_EQ(recorder->SetObjPara(Pid::Trigger, 1, &any, 0), kBusy);
  const uint64_t frozenAt = Get<uint64_t>(Pid::CyclesRecorded);
  // Fewer cycles than the pending polls, so the job is still running when the counter is compared.
  Cycles(10);
  EXPECT_EQ(Get<uint64_t>(Pid::CyclesRecorded), frozenAt) << "the buffer stays frozen while the job runs";
  // Now the job gets past its pending polls and recording resumes. With post-trigger 0 a
  // remembered trigger would open a second file right away.
  Cycles(20);
  EXPECT_EQ(Opens(), 1u) << "the refused trigger is not remembered";
  EXPECT_GT(Get<uint64_t>(Pid::CyclesRecorded), frozenAt);
  EXPECT_EQ(recorder->SetObjPara(Pid::Trigger, 1, &any, 0), QB_OK);
  Cycle();
  EXPECT_EQ(Opens(), 2u);
}

TEST_F(RecorderTest, AFailingWriteEndsTheJobAndRecordingResumes) {
  Configure(100000, 0);
  ToOp();
  // The fault hits the write and not the open, so the job is already under way when it fails.
  qbstandin::FileFault fault;
  fault.op = qbstandin::FileOp::Write;
  fault.result = QB_E_FAIL;
  runtime().files.AddFault(fault);
  Cycles(2);
  ASSERT_EQ(control->Trigger(), QB_OK);
  Cycles(8);
  EXPECT_EQ(Opens(), 1u);
  const uint64_t frozen = Get<uint64_t>(Pid::CyclesRecorded);
  // Ten cycles have run. The count reaches at least 3, because the trigger cycle is still
  // recorded, and stays below 10, because the cycles during the job are not.
  EXPECT_LT(frozen, 10u) << "frozen while the job ran";
  EXPECT_GE(frozen, 3u);
  const uint64_t after = Get<uint64_t>(Pid::CyclesRecorded);
  Cycles(3);
  // Each of the three cycles counts again, so the failed job no longer holds the buffer.
  EXPECT_EQ(Get<uint64_t>(Pid::CyclesRecorded), after + 3);
  EXPECT_EQ(control->Trigger(), QB_OK);
}

// --- the file ----------------------------------------------------------------------------

TEST_F(RecorderTest, TheRecordFileFollowsItsFormatAndMessage33NamesIt) {
  coretest::CapturingLogger logger;
  ASSERT_EQ(control->SetLogger(&logger), QB_OK);
  // 2116 bytes less the header leave 1960, which is nine slots of 204 and a rest of 124 bytes.
  Configure(116 + 2000, 4, 0);  // linear; header 88 + 8 + 3 x 12 + 3 x 8 = 156
  ToOp();
  Cycles(3);
  ASSERT_EQ(control->Trigger(), QB_OK);
  // Cycle 4 takes the trigger and four more follow, so the file ends with cycle 8. The remaining
  // cycles finish the job.
  Cycles(10);
  ASSERT_EQ(RecordFiles(), (std::vector<std::string>{"QbIoKyr.Rec.20240101-0000 0.1.record"}));
  const std::vector<qbstandin::FileRequestRecord> requests = runtime().files.Requests();
  ASSERT_FALSE(requests.empty());
  // The request carries the whole path, while RecordFiles gives the bare name. The name holds the
  // object's name and ends in a running number.
  EXPECT_EQ(requests[0].path, "c:\\QbIoKyr.Rec.20240101-0000 0.1.record");
  ASSERT_EQ(logger.reports.size(), 1u);
  EXPECT_EQ(logger.reports[0].id, 33u);
  EXPECT_EQ(logger.reports[0].kind, QbIoKyr::MessageKind::Info);
  EXPECT_EQ(logger.reports[0].texts, (std::vector<std::string>{"c:\\QbIoKyr.Rec.20240101-0000 0.1.record"}));

  const std::vector<uint32_t> cycles = RecordedCycles(RecordFiles()[0]);
  // The whole buffer is written, not just the eight slots in use.
  EXPECT_EQ(bytes.size(), 2116u);
  EXPECT_EQ(file.headerSize, 156u);
  EXPECT_EQ(file.bytesPerCycle, 204u);
  EXPECT_EQ(file.capacity, (2116u - 156u) / 204u);
  EXPECT_EQ(file.ringMode, 0u);
  EXPECT_EQ(cycles, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Slots hold area 1, area 2 and the word of area 3 in this order.
  double position = 0;
  // Index 7 is the eighth slot in time order, that is cycle 8. Area 1 lies first in the slot, so
  // its position is read from the slot's first byte.
  std::memcpy(&position, file.Slot(file.SlotInTimeOrder(7)), sizeof position);
  EXPECT_EQ(position, 4.0);
  // Never-written slots reach the file as zeros.
  for (size_t i = 156 + 8 * 204; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(RecorderTest, WithoutAHandedInLoggerMessage33GoesToTheRuntimeEventLogger) {
  Configure(10000, 0);
  ToOp();
  ASSERT_EQ(control->Trigger(), QB_OK);
  Cycles(6);
  // Set as soon as one event has both the id and the path, because the event logger may hold other
  // events too.
  bool reported = false;
  for (const auto& e : runtime().eventLogger.events.Snapshot())
    for (const std::string& argument : e.arguments)
      reported |= e.id == 33 && argument == "c:\\QbIoKyr.Rec.20240101-0000 0.1.record";
  EXPECT_TRUE(reported);
  EXPECT_EQ(RecordFiles().size(), 1u);
}

TEST_F(RecorderTest, SecondFileContinuesTheCountersAndTheRunningNumber) {
  Configure(10000, 1);
  ToOp();
  ASSERT_EQ(control->Trigger(), QB_OK);
  // The file opens in cycle 2; the rest lets the job end, because a trigger during the job would
  // be refused.
  Cycles(8);
  ASSERT_EQ(control->Trigger(), QB_OK);
  Cycles(8);
  const std::vector<std::string> files = RecordFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "QbIoKyr.Rec.20240101-0000 0.2.record");
  const std::vector<uint32_t> second = RecordedCycles(files[1]);
  // The buffer isn't emptied after a file, so the second one begins with cycle 1 again.
  EXPECT_EQ(second.front(), 1u);
  // Cycles that ran during the first job were not recorded. The count is therefore compared with
  // the cycles found in the file and not with the number of cycles run.
  EXPECT_EQ(file.recorded, second.size());
}

// --- timing area -----------------------------------------------------------------------

TEST_F(RecorderTest, TimingAreaReadsAndTheStatisticsReset) {
  Configure(10000, 20);
  ToOp();
  void* found = nullptr;
  ASSERT_EQ(recorder->QueryInterface(IID_IAdiImage, &found), QB_OK);
  auto* adi = static_cast<IAdiImage*>(found);
  uint32_t size = 0;
  EXPECT_EQ(adi->GetImageSize(1, &size), QB_OK);
  // Three doubles: the last duration at 0, the minimum at 8 and the maximum at 16.
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(adi->GetImageSize(2, &size), kNoDataArea);

  // A maximum written into the area; the pointer holds an OP lock.
  const double seeded = 99.0;
  // Data areas are reached by ids made of the top bit, the area number from bit 24 and the byte
  // offset below: area 1, offset 8 is 0x81000008.
  ASSERT_EQ(recorder->SetObjPara(0x80000000u | (1u << 24) | 8, 8, &seeded, 0), QB_OK);   // minimum
  ASSERT_EQ(recorder->SetObjPara(0x80000000u | (1u << 24) | 16, 8, &seeded, 0), QB_OK);  // maximum
  void* at = nullptr;
  // The arguments are size, offset and area, so this points at the maximum.
  ASSERT_EQ(adi->GetImagePtr(8, 16, 1, &at), QB_OK);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(*static_cast<double*>(at), 99.0);
  void* refused = reinterpret_cast<void*>(1);
  // Offset 24 is just past the area and counts as an invalid value. Below, offset 16 lies inside,
  // but 16 bytes from there would end at 32, so that is a size error.
  EXPECT_EQ(adi->GetImagePtr(8, 24, 1, &refused), kInvalidValue);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(adi->GetImagePtr(16, 16, 1, &refused), kSize);

  // Statistics valid: the next duration only narrows the range...
  ASSERT_EQ(Set(Pid::StatisticsValid, uint8_t{1}), QB_OK);
  // With the flag at 1 the cycle keeps the seeded values and compares with them: the minimum falls
  // to the new duration, while the maximum stays at 99.
  Cycle();
  double timing[3] = {};
  size = sizeof timing;
  void* data = timing;
  ASSERT_EQ(recorder->GetObjPara(0x80000000u | (1u << 24), size, data, 0), QB_OK);
  EXPECT_LE(timing[1], timing[0]);
  EXPECT_EQ(timing[2], 99.0);
  // ... until 0x10002 is cleared: then it is minimum and maximum.
  ASSERT_EQ(Set(Pid::StatisticsValid, uint8_t{0}), QB_OK);
  // The first cycle after clearing the flag starts the statistics again from its own duration and
  // sets the flag back to 1.
  Cycle();
  ASSERT_EQ(recorder->GetObjPara(0x80000000u | (1u << 24), size, data, 0), QB_OK);
  EXPECT_EQ(timing[1], timing[0]);
  EXPECT_EQ(timing[2], timing[0]);
  EXPECT_EQ(Get<uint8_t>(Pid::StatisticsValid), 1u);

  // Leaving OP waits for the pointer to go back.
  adi->ReleaseImagePtr(at);
  adi->Release();
}

TEST_F(RecorderTest, DataAreaPointerSizeProtocol) {
  Configure();
  void* found = nullptr;
  ASSERT_EQ(recorder->QueryInterface(IID_IParameterPointer, &found), QB_OK);
  auto* pointers = static_cast<IParameterPointer*>(found);
  const uint32_t area1 = 0x80000000u | (1u << 24);
  uint32_t size = 0;
  // Without a place for the pointer the call only answers the size, counted from the offset to the
  // end of the area: 24 from 0, and 24 - 16 = 8 from 16.
  EXPECT_EQ(pointers->GetParaPtr(area1, &size, nullptr), QB_OK);
  EXPECT_EQ(size, 24u);
  size = 0;
  EXPECT_EQ(pointers->GetParaPtr(area1 | 16, &size, nullptr), QB_OK);
  EXPECT_EQ(size, 8u);
  void* at = nullptr;
  // Once a pointer is asked for, the size is the caller's request, and a request for no bytes is
  // refused.
  size = 0;
  EXPECT_EQ(pointers->GetParaPtr(area1, &size, &at), kNoDataArea);
  size = 8;
  EXPECT_EQ(pointers->GetParaPtr(area1 | 24, &size, &at), kInvalidValue);
  size = 8;
  EXPECT_EQ(pointers->GetParaPtr(0x80000000u | (2u << 24), &size, &at), kNoDataArea);
  pointers->Release();
}

// --- the cycle allocates nothing ----------------------------------------------------------

TEST_F(RecorderTest, TenThousandCyclesWithAFileWrittenAllocateNothing) {
  // 200000 bytes hold 979 slots, so 10000 cycles run round the ring several times and the wrap is
  // measured too.
  Configure(200000, 50, 1);
  ToOp();
  // The first cycles run before counting starts, so the measurement covers steady running only.
  Cycles(10);
  uint64_t allocations = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t k = 0; k < 10000; ++k) {
      // Puts a whole file job, opened 50 cycles later, inside the counted stretch.
      if (k == 4000) control->Trigger();
      image->Put<uint32_t>(3, 4, k);
      // Breaks off instead of asserting, so no test macro runs while allocations are counted.
      if (!harness->RunCycles(1)) break;
    }
    // Read while the scope is still alive; the checks come after it, where test messages may
    // allocate.
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  // Shows that the file was really written within the run, without which a count of zero would say
  // little.
  EXPECT_EQ(Opens(), 1u);
  EXPECT_EQ(RecordFiles().size(), 1u);
}

}  // namespace
}  // namespace recordertest
