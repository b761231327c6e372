// The host's runner in process, over the recording class: the order of
// creation and transitions, what reaches the objects, where failures stop
// the way up, and how messages are labelled with their cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/EtherCatSetup.h"
#include "host/HostOutput.h"
#include "host/ParameterBlocks.h"
#include "host/SystemRunner.h"
#include "host/config/SystemConfig.h"
#include "runtime/host/RecorderClass.h"
#include "server/Runtime.h"

namespace {

using namespace qbstandin;
using qbtest::Journal;
using qbtest::kRecorderClass;
using qbtest::RecorderFactory;

using Lines = std::vector<std::string>;

// The rewind lets the same stream be read after it was written, which C allows only after a flush
// or a reposition. One trailing newline is cut from each line, and a last line without one is
// still kept. A line of 4096 characters or more would arrive as several entries.
Lines ReadLines(FILE* file) {
  Lines lines;
  std::rewind(file);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, file)) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// What is left of a run once its runtime is gone. The lines are copies, so a test can use them
// after the streams are closed.
struct RunResult {
  int exitCode;
  Lines out;
  Lines err;
  Lines journal;
};

// One runtime with the recording class registered, per run.
class HostRunner : public ::testing::Test {
 protected:
  // Takes a configuration text through parsing, a fresh runtime and the runner, then collects the
  // output. The parse check is EXPECT rather than ASSERT because ASSERT returns void and cannot be
  // used in a function with a result.
  RunResult Run(const std::string& text, bool quiet = false, bool symbols = false) {
    SystemConfig config;
    ConfigError error;
    EXPECT_TRUE(ReadSystemConfig(text, &config, &error)) << DescribeConfigError("test", text, error);
    // Journal and factory are declared outside the inner block, so they outlive the runtime that
    // creates recorders through them. The journal can then still be read after shutdown.
    Journal journal;
    RecorderFactory factory(journal);
    RunResult result{};
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    {
      // The inner block destroys runner, echo, output and runtime before the streams are read
      // back, so anything printed during their destruction is included.
      Runtime runtime;
      runtime.server.RegisterClass(kRecorderClass, &factory);
      HostOutput output(out, err, quiet);
      MessageEcho echo(runtime, output);
      // The name given here is the one that appears in failure places such as "test.json:4:18".
      // The text passed with it is the same one the configuration was read from.
      SystemRunner runner(runtime, output, echo, config, ConfigSource{"test.json", text});
      runner.SetListSymbols(symbols);
      result.exitCode = runner.Run();
      // Takes the class back while both the server and the factory still exist.
      runtime.server.UnregisterClass(kRecorderClass);
    }
    result.out = ReadLines(out);
    result.err = ReadLines(err);
    result.journal = journal.Lines();
    // Closing a stream from tmpfile also deletes its file, so this must come after both have been
    // read.
    std::fclose(out);
    std::fclose(err);
    return result;
  }
};

// The lines of `all` that start with one of the given object names.
Lines TransitionsOf(const Lines& journal) {
  // A transition is recognised by the "->" in its line, whichever object it belongs to. The
  // journal's order is kept, so the tests can compare complete sequences.
  Lines out;
  for (const std::string& line : journal)
    if (line.find("->") != std::string::npos) out.push_back(line);
  return out;
}

// The class is spelled in three ways: bare, with its namespace, and with its module in front. The
// parent is given once by name and once by id. B has no id, so one is assigned to it.
constexpr char kThree[] = R"({
  "objects": [ { "class": "Recorder", "name": "A", "id": "0x05000001" },
               { "class": "HostTest::Recorder", "name": "B", "parent": "A" },
               { "class": "HostTest!HostTest::Recorder", "name": "C", "id": "0x05000003", "parent": "0x05000001" } ]
})";

TEST_F(HostRunner, EachObjectIsCreatedAndTakenToPreopInOrderThenEveryStepForAllAndBackInReverse) {
  const RunResult r = Run(kThree);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.empty());
  // On the way up a state is finished for A, B and C before the next one starts. On the way down
  // the order within a state turns round, so B and C leave it before their parent A.
  EXPECT_EQ(TransitionsOf(r.journal),
            (Lines{"A INIT->PREOP", "B INIT->PREOP", "C INIT->PREOP",    //
                   "A PREOP->SAFEOP", "B PREOP->SAFEOP", "C PREOP->SAFEOP",  //
                   "A SAFEOP->OP", "B SAFEOP->OP", "C SAFEOP->OP",           //
                   "C OP->SAFEOP", "B OP->SAFEOP", "A OP->SAFEOP",           //
                   "C SAFEOP->PREOP", "B SAFEOP->PREOP", "A SAFEOP->PREOP",  //
                   "C PREOP->INIT", "B PREOP->INIT", "A PREOP->INIT"}));
  // The summary follows the configuration's order, not that of the shutdown. It shows the full
  // class name however the class was spelled, and B's assigned id 0x04000001. "Reached" is the
  // highest state on the way up, "final" the state after the way down.
  EXPECT_EQ(r.out, (Lines{"object 'A' (0x05000001, HostTest!HostTest::Recorder): reached OP, final state INIT",
                          "object 'B' (0x04000001, HostTest!HostTest::Recorder): reached OP, final state INIT",
                          "object 'C' (0x05000003, HostTest!HostTest::Recorder): reached OP, final state INIT"}));
}

TEST_F(HostRunner, ParentsArriveAsIdsWhetherNamedOrGivenById) {
  const RunResult r = Run(kThree);
  const Lines& j = r.journal;
  // An object without a parent sees id 0. B named its parent and C gave the id, yet both see the
  // same number.
  EXPECT_NE(std::find(j.begin(), j.end(), "A parent 0x00000000"), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "B parent 0x05000001"), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "C parent 0x05000001"), j.end());
}

TEST_F(HostRunner, TheSystemStopsAtTheConfiguredState) {
  const RunResult r = Run(R"({ "objects": [ { "class": "Recorder", "name": "A" }, { "class": "Recorder", "name": "B" } ],
                                "state": "SAFEOP" })");
  EXPECT_EQ(r.exitCode, 0);
  // With SAFEOP as the target the way down starts from there, so no line mentions OP. Stopping
  // early by configuration counts as success.
  EXPECT_EQ(TransitionsOf(r.journal), (Lines{"A INIT->PREOP", "B INIT->PREOP", "A PREOP->SAFEOP", "B PREOP->SAFEOP",
                                             "B SAFEOP->PREOP", "A SAFEOP->PREOP", "B PREOP->INIT", "A PREOP->INIT"}));
  EXPECT_EQ(r.out[0], "object 'A' (0x04000001, HostTest!HostTest::Recorder): reached SAFEOP, final state INIT");
}

TEST_F(HostRunner, AFailedStepStopsTheWayUpAndEveryObjectGoesBackDown) {
  // B refuses PREOP->SAFEOP (2 << 8 | 4).
  const RunResult r = Run(R"({
    "tasks": [ { "name": "T" } ],
    "objects": [ { "class": "Recorder", "name": "A" },
                 { "class": "Recorder", "name": "B", "id": "0x05000002", "init": [ { "pid": 1, "u32": "0x204" } ] },
                 { "class": "Recorder", "name": "C" } ],
    "run": { "cycles": 5 }
  })");
  EXPECT_EQ(r.exitCode, kExitTransition);
  // B's refused step is in the journal because the recorder was asked, but B stays in PREOP. C is
  // never asked for SAFEOP. So A alone steps back from SAFEOP, and then the three go to INIT in
  // reverse order.
  EXPECT_EQ(TransitionsOf(r.journal),
            (Lines{"A INIT->PREOP", "B INIT->PREOP", "C INIT->PREOP", "A PREOP->SAFEOP", "B PREOP->SAFEOP",
                   "A SAFEOP->PREOP", "C PREOP->INIT", "B PREOP->INIT", "A PREOP->INIT"}));
  ASSERT_EQ(r.err.size(), 1u);
  // The place is that of B's opening brace: fourth line of the text, after 17 spaces, so column
  // 18. Both count from 1.
  EXPECT_EQ(r.err[0], "qbhost: test.json:4:18: object 'B' (0x05000002): PREOP->SAFEOP failed with 0x98110707");
  for (const std::string& line : r.out) EXPECT_EQ(line.find("run:"), std::string::npos) << "no cycles ran: " << line;
  // C did nothing wrong but was held at PREOP by B's failure, and its summary line shows that.
  EXPECT_EQ(r.out.back(), "object 'C' (0x04000002, HostTest!HostTest::Recorder): reached PREOP, final state INIT");
}

TEST_F(HostRunner, AnObjectThatRefusesPreopStopsTheCreationOfTheRest) {
  // 0x102 refuses the step from 1 to 2, INIT to PREOP, which B is asked for as part of its
  // creation.
  const RunResult r = Run(R"({ "objects": [ { "class": "Recorder", "name": "A" },
    { "class": "Recorder", "name": "B", "init": [ { "pid": 1, "u32": "0x102" } ] },
    { "class": "Recorder", "name": "C" } ] })");
  EXPECT_EQ(r.exitCode, kExitTransition);
  // B never left INIT, so it has no step down. C has no line at all because its creation was not
  // tried.
  EXPECT_EQ(TransitionsOf(r.journal), (Lines{"A INIT->PREOP", "B INIT->PREOP", "A PREOP->INIT"}));
  // An object that was never created is still listed, but without id, class or states.
  EXPECT_EQ(r.out, (Lines{"object 'A' (0x04000001, HostTest!HostTest::Recorder): reached PREOP, final state INIT",
                          "object 'B' (0x04000002, HostTest!HostTest::Recorder): reached INIT, final state INIT", "object 'C': not created"}));
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("object 'B' (0x04000002): INIT->PREOP failed with 0x98110707"), std::string::npos);
}

TEST_F(HostRunner, TheInitListCarriesEveryEntryInOrder) {
  // One entry for each kind of value. Numbers may be JSON numbers or hex strings. A refers to
  // itself and to the EtherCAT device by name, and the last entry has no data. PREOP is enough as
  // target because the entries have reached the object by then.
  const RunResult r = Run(R"({
    "tasks": [ { "name": "T", "id": "0x02010020" } ],
    "ethercat": { "devices": [ { "name": "Bus", "id": "0x03000001", "netId": "1.2.3.4.5.6" } ] },
    "objects": [ { "class": "Recorder", "name": "A", "id": "0x05000001",
                   "init": [ { "pid": 16, "selector": 3, "u8": 171 },
                             { "pid": "0x11", "u16": "0xBEEF" },
                             { "pid": 18, "i32": -2 },
                             { "pid": 19, "f64": 1 },
                             { "pid": 20, "string": "Cell" },
                             { "pid": 21, "bytes": "0102030405" },
                             { "pid": 22, "task": "T" },
                             { "pid": 23, "object": "A" },
                             { "pid": 24, "object": "Bus" },
                             { "pid": 25, "bytes": "" } ] } ],
    "state": "PREOP"
  })");
  EXPECT_EQ(r.exitCode, 0);
  Lines init;
  // Calling rfind with position 0 tests only the start of the line. The lower-case "init" keeps
  // out the transition "A INIT->PREOP".
  for (const std::string& line : r.journal)
    if (line.rfind("A init", 0) == 0) init.push_back(line);
  // Values arrive in little-endian byte order: 171 is AB, 0xBEEF is EFBE, -2 is FEFFFFFF, and 1 as
  // a double ends in F03F. The string carries its terminating zero, and names of tasks and objects
  // have become their ids, 0x02010020 giving 20000102.
  EXPECT_EQ(init, (Lines{"A init 0x10 selector 3: AB", "A init 0x11 selector 0: EFBE", "A init 0x12 selector 0: FEFFFFFF",
                         "A init 0x13 selector 0: 000000000000F03F", "A init 0x14 selector 0: 43656C6C00",
                         "A init 0x15 selector 0: 0102030405", "A init 0x16 selector 0: 20000102",
                         "A init 0x17 selector 0: 01000005", "A init 0x18 selector 0: 01000003",
                         "A init 0x19 selector 0: "}));
}

// Entry a has five data bytes, so it needs padding; entry b holds a reference, whose data must
// come from the callback.
TEST(InitParameterList, HeaderCountsTheEntriesAndEachEntryIsPaddedToFourBytes) {
  ParameterWrite a;
  a.pid = 0x1234;
  a.selector = 9;
  a.value.type = ValueType::Bytes;
  a.value.bytes = {1, 2, 3, 4, 5};
  ParameterWrite b;
  b.pid = 7;
  b.value.type = ValueType::Object;
  // Answers any reference with the same id. Its four bytes all differ, so a wrong byte order would
  // show in the last word.
  const auto idOf = [](const ConfigReference&) { return 0xA1B2C3D4u; };
  const std::vector<uint32_t> list = BuildInitParameterList({a, b}, idOf);
  // Three header words, then three words in front of each entry's data. The five bytes of a round
  // up to two words and the id of b takes one: 3 + 3 + 2 + 3 + 1 = 12 words, so the size in the
  // first word is 48 bytes.
  ASSERT_EQ(list.size(), 3u + 3 + 2 + 3 + 1);
  EXPECT_EQ(list[0], 4u * list.size()) << "total size";
  EXPECT_EQ(list[1] & 0xFFFF, 2u) << "u16 count at byte 4";
  EXPECT_EQ(list[1] >> 16, 0u);
  EXPECT_EQ(list[2], 0u);
  // Selector, parameter id, length, data. The length is the unpadded 5, while the data fills eight
  // bytes, the last three of them zero. A reader must round the length up to find the next entry.
  EXPECT_EQ((std::vector<uint32_t>(list.begin() + 3, list.begin() + 8)),
            (std::vector<uint32_t>{9, 0x1234, 5, 0x04030201, 0x00000005}));
  // The selector was not set and is written as 0. The reference becomes a four-byte value holding
  // the id from the callback.
  EXPECT_EQ((std::vector<uint32_t>(list.begin() + 8, list.end())), (std::vector<uint32_t>{0, 7, 4, 0xA1B2C3D4}));
}

// Two tasks whose ids are not the harness's own numbering; the recorder is
// called by the first (in real time the first task counts the cycles).
std::string CycleConfig(const char* mode, const char* extra = "") {
  // The mode lands between the quotes left open in the first piece. The extra text goes after the
  // closing brace of "run" but inside the outermost object, so it has to begin with a comma.
  return std::string(R"({
    "tasks": [ { "name": "Fast", "id": "0x02010040" }, { "name": "Slow", "id": "0x02010077" } ],
    "objects": [ { "class": "Recorder", "name": "R", "init": [ { "pid": 2, "task": "Fast" } ] } ],
    "run": { "cycles": 4, "mode": ")") +
         mode + R"(", "seed": 5 })" + extra + "}";
}

TEST_F(HostRunner, MessagesOfACycleCarryItsNumberInEveryMode) {
  for (const char* mode : {"lockstep", "serialised", "realtime"}) {
    // Names the mode in a failure message, since the same checks run for each of the three.
    SCOPED_TRACE(mode);
    const RunResult r = Run(CycleConfig(mode));
    EXPECT_EQ(r.exitCode, 0);
    Lines messages;
    for (const std::string& line : r.out)
      if (line.rfind("[cycle", 0) == 0) messages.push_back(line);
    // The recorder sends message 77 with its call count on each call, so label and argument must
    // agree. Comparing the whole list also rules out a missing, doubled or extra labelled message.
    EXPECT_EQ(messages, (Lines{"[cycle 0] R 77 info: 0", "[cycle 1] R 77 info: 1", "[cycle 2] R 77 info: 2",
                               "[cycle 3] R 77 info: 3"}));
    // The recorder is attached to "Fast", but "Slow" must still be run for the four cycles and be
    // reported under its configured id.
    EXPECT_NE(std::find_if(r.out.begin(), r.out.end(),
                           [](const std::string& l) { return l.find("task \"Slow\" (0x02010077): 4 cycles") != std::string::npos; }),
              r.out.end());
  }
}

TEST_F(HostRunner, SingleModeRunsItsOneTask) {
  const RunResult r = Run(R"({ "tasks": [ { "name": "Only" } ],
    "objects": [ { "class": "Recorder", "name": "R", "init": [ { "pid": 2, "task": "Only" } ] } ],
    "run": { "cycles": 2, "mode": "single" } })");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out[0], "[cycle 0] R 77 info: 0");
  EXPECT_EQ(r.out[1], "[cycle 1] R 77 info: 1");
  // The report comes after the messages of the cycles. The configuration sets no cycle time, and
  // 250 us is what the run then uses.
  EXPECT_EQ(r.out[2], "single task run: 2 cycles of 250 us, 1 tasks");
}

TEST_F(HostRunner, WritesLandBeforeTheCycleTheyName) {
  // The writes are listed from the latest cycle to the earliest, so they must be applied by cycle
  // number and not by position. The run has cycles 0 to 3, which makes 4 the point after the last
  // one.
  const RunResult r = Run(CycleConfig("lockstep", R"(, "at": [ { "cycle": 4, "object": "R", "pid": 16, "u32": 9 },
                                                              { "cycle": 2, "object": "R", "pid": 16, "u32": 5 },
                                                              { "cycle": 0, "object": "R", "pid": 16, "u32": 3 } ])"));
  EXPECT_EQ(r.exitCode, 0);
  Lines calls;
  for (const std::string& line : r.journal)
    if (line.rfind("R call", 0) == 0 || line.rfind("R write", 0) == 0) calls.push_back(line);
  // The write for cycle 0 comes before the first call and the one for cycle 4 after the last call,
  // so a final write is still carried out although no cycle follows it.
  EXPECT_EQ(calls, (Lines{"R write 0x10 selector 0: 03000000", "R call 0", "R call 1", "R write 0x10 selector 0: 05000000",
                          "R call 2", "R call 3", "R write 0x10 selector 0: 09000000"}));
  // Each write gives a message 78 of its own besides the 77 of each call. Two lines for cycle 0
  // and one for cycle 1 put the write of cycle 2 at index 3; two for cycle 2 and one for cycle 3
  // put the last at index 6.
  EXPECT_EQ(r.out[0], "[cycle 0] R 78 info: 3") << "a write's message is labelled with the cycle it comes before";
  EXPECT_EQ(r.out[3], "[cycle 2] R 78 info: 5");
  EXPECT_EQ(r.out[6], "[cycle 4] R 78 info: 9");
}

// The lines of out that start with the given text.
Lines StartingWith(const Lines& out, const std::string& start) {
  Lines found;
  for (const std::string& line : out)
    if (line.rfind(start, 0) == 0) found.push_back(line);
  return found;
}

TEST_F(HostRunner, WatchesPrintOneLinePerPeriodWithEveryValueDueBeforeTheWritesOfTheirCycle) {
  // Periods 2, 3 and 4 fall due at cycles 2 and 4, at 3, and at 4. Nothing is due at cycle 0.
  // Types may be a single name or a list, and a list splits one read into several values.
  const std::string watches = R"(, "watch": [
      { "object": "R", "pid": "0x20", "types": "u32", "period": 2 },
      { "object": "R", "pid": "0x22", "types": [ "f64", "u32" ], "period": 4 },
      { "object": "R", "pid": "0x21", "types": [ "i32" ], "period": 3 },
      { "object": "R", "pid": "0x23", "types": "f64", "period": 4 },
      { "object": "R", "pid": "0x24", "types": [ "u16", "u16", "u32" ], "period": 4 },
      { "object": "R", "pid": "0x99", "types": "u8", "period": 4 },
      { "object": "R", "pid": "0x20", "types": "u8", "period": 5 } ],
    "at": [ { "cycle": 2, "object": "R", "pid": 16, "u32": 5 } ])";
  for (const char* mode : {"lockstep", "serialised"}) {
    SCOPED_TRACE(mode);
    const RunResult r = Run(CycleConfig(mode, watches.c_str()));
    // One of the watched parameters is refused, yet the run succeeds: a failed read is printed in
    // place of its value and does not change the exit code.
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.err);
    // Cycle 4: the f64 and u32 of one read; a value the object points at
    // instead of copying it; a short answer with the numbers it holds; a
    // refused read. The period of 5 is beyond the run of 4 cycles.
    EXPECT_EQ(StartingWith(r.out, "watch"),
              (Lines{"watch at cycle 2: R 0x00000020 = 2", "watch at cycle 3: R 0x00000021 = 524285",
                     "watch at cycle 4: R 0x00000020 = 4; R 0x00000022 = 1 40; R 0x00000023 = 1.5; "
                     "R 0x00000024 = 3 (2 of 8 bytes); R 0x00000099 = read failed with 0x98110703"}));
    // Gives the index of a line, or the number of lines if it is absent. An absent line on the
    // left of the comparisons below therefore fails them.
    const auto at = [&](const std::string& line) { return std::find(r.out.begin(), r.out.end(), line) - r.out.begin(); };
    EXPECT_LT(at("watch at cycle 2: R 0x00000020 = 2"), at("[cycle 2] R 78 info: 5")) << "the watch reads before the write";
    EXPECT_LT(at("[cycle 1] R 77 info: 1"), at("watch at cycle 2: R 0x00000020 = 2"));
  }
}

TEST_F(HostRunner, WithoutARunNoWatchPrints) {
  // A period of 1 would be due at each cycle, but without "run" there are no cycles. The watch is
  // accepted and the exit code stays 0.
  const RunResult r = Run(R"({ "objects": [ { "class": "Recorder", "name": "R" } ],
    "watch": [ { "object": "R", "pid": "0x20", "types": "u32", "period": 1 } ] })");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(StartingWith(r.out, "watch").empty()) << ::testing::PrintToString(r.out);
}

TEST_F(HostRunner, ObjectNamesInValuesTakeTheIdsSettledBeforeTheFirstObjectIsCreated) {
  // B and D have no id of their own: B gets the server's next one, D skips
  // the one C is configured with, though C is created after D.
  const RunResult r = Run(R"({
    "tasks": [ { "name": "T" } ],
    "objects": [ { "class": "Recorder", "name": "A", "init": [ { "pid": 30, "u32s": [ "C", 7, "0x10", "B", "D" ] },
                                                                { "pid": 31, "object": "D" } ] },
                 { "class": "Recorder", "name": "B", "init": [ { "pid": 2, "task": "T" } ] },
                 { "class": "Recorder", "name": "D" },
                 { "class": "Recorder", "name": "C", "id": "0x04000003" } ],
    "run": { "cycles": 1 },
    "at": [ { "cycle": 1, "object": "B", "pid": 16, "u32s": [ "C" ] },
            { "cycle": 1, "object": "B", "pid": 17, "u32s": [ "D", "A" ] } ]
  })");
  // The writes for cycle 1 come after the single cycle, in the order of the list. The refusal of
  // the second gives the run its exit code.
  EXPECT_EQ(r.exitCode, kExitTransition) << "B refuses its second write";
  Lines init, writes;
  for (const std::string& line : r.journal) {
    if (line.rfind("A init", 0) == 0) init.push_back(line);
    if (line.rfind("B write", 0) == 0) writes.push_back(line);
  }
  // A is created first, yet its data already holds the ids of B, D and C. Each element takes four
  // little-endian bytes, so C's 0x04000003 is 03000004, followed by 7, 0x10, B and D.
  EXPECT_EQ(init, (Lines{"A init 0x1E selector 0: 0300000407000000100000000200000404000004",
                         "A init 0x1F selector 0: 04000004"}));
  // The journal holds the refused write too, so its bytes can be checked: D, then A.
  EXPECT_EQ(writes, (Lines{"B write 0x10 selector 0: 03000004", "B write 0x11 selector 0: 0400000401000004"}));
  // The lines keep the configuration's order, so D with id 0x04000004 stands before C with
  // 0x04000003.
  EXPECT_EQ(StartingWith(r.out, "object '"),
            (Lines{"object 'A' (0x04000001, HostTest!HostTest::Recorder): reached OP, final state INIT",
                   "object 'B' (0x04000002, HostTest!HostTest::Recorder): reached OP, final state INIT",
                   "object 'D' (0x04000004, HostTest!HostTest::Recorder): reached OP, final state INIT",
                   "object 'C' (0x04000003, HostTest!HostTest::Recorder): reached OP, final state INIT"}));
}

TEST_F(HostRunner, SymbolsAreListedWithTheirValuesAfterTheCyclesWhenAskedFor) {
  const std::string text = R"({ "tasks": [ { "name": "Only" }, { "name": "Other" } ],
    "objects": [ { "class": "Recorder", "name": "R", "init": [ { "pid": 2, "task": "Only" }, { "pid": 3, "u32": 1 } ] } ],
    "run": { "cycles": 3 } })";
  const RunResult r = Run(text, false, true);
  EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.err);
  // Symbols are grouped by task, and a task without symbols still gets its heading. Calls is 3
  // after three cycles, so the values are read after the run. A type that cannot be interpreted is
  // shown as raw bytes, and a failed read is shown in place of the value with the exit code still
  // 0.
  const Lines expected = {"task 'Only': 5 symbols",
                          "symbol R.Calls (UDINT): 3",
                          "symbol R.Pair (ARRAY [0..1] OF INT): -3, 7",
                          "symbol R.Quarter (LREAL): 0.75",
                          "symbol R.Raw (ST_Unknown): 03000000",
                          "symbol R.Gone (UDINT): read failed with 0x98110703",
                          "task 'Other': 0 symbols"};
  const auto first = std::find(r.out.begin(), r.out.end(), expected[0]);
  ASSERT_NE(first, r.out.end()) << ::testing::PrintToString(r.out);
  // The slice ends at the end of the output if fewer lines are left than expected. A short listing
  // then compares unequal instead of being read past its end.
  EXPECT_EQ(Lines(first, first + std::min<ptrdiff_t>(r.out.end() - first, ptrdiff_t(expected.size()))), expected);
  EXPECT_LT(std::find_if(r.out.begin(), r.out.end(),
                         [](const std::string& l) { return l.rfind("allocations in the cycles: ", 0) == 0; }),
            first)
      << "after the run's report";
  EXPECT_TRUE(StartingWith(Run(text).out, "symbol").empty()) << "only when asked for";
}

TEST_F(HostRunner, ARefusedWriteStopsTheRunAndTheSystemGoesDown) {
  const RunResult r = Run(CycleConfig("lockstep", R"(, "at": [ { "cycle": 1, "object": "R", "pid": 99, "u8": 1 } ])"));
  // A refused write during the run shares the exit code of a refused transition.
  EXPECT_EQ(r.exitCode, kExitTransition);
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("before cycle 1: object 'R': writing parameter 0x00000063 failed with 0x98110703"),
            std::string::npos);
  // The write was due before cycle 1, so cycle 0 alone was run, and the report counts that one
  // cycle. R had already reached OP, as its summary line shows.
  EXPECT_NE(std::find(r.out.begin(), r.out.end(), "lock-step run: 1 cycles of 250 us, 2 tasks"), r.out.end());
  EXPECT_EQ(r.out.back(), "object 'R' (0x04000001, HostTest!HostTest::Recorder): reached OP, final state INIT");
}

TEST_F(HostRunner, QuietPrintsOnlyFailures) {
  // The first run succeeds and prints nothing, neither messages nor summary lines. The second
  // shows that the failure still goes to the error stream.
  EXPECT_TRUE(Run(CycleConfig("lockstep"), true).out.empty());
  const RunResult r = Run(CycleConfig("lockstep", R"(, "at": [ { "cycle": 1, "object": "R", "pid": 99, "u8": 1 } ])"), true);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.size(), 1u);
}

// The stand-in's motion axis is a class a configuration names like a
// module's: an NC axis over the object it commands.
TEST_F(HostRunner, AMotionAxisIsCreatedByNameAndCarriesItsChild) {
  const RunResult r = Run(R"({ "tasks": [ { "name": "T1", "id": "0x02010010" } ],
    "objects": [ { "class": "MotionAxis", "name": "Axis5", "id": "0x05000050" },
                 { "class": "Recorder", "name": "R", "parent": "Axis5" } ],
    "run": { "cycles": 2 },
    "watch": [ { "object": "Axis5", "pid": "0x0F0A0010", "types": "u32", "period": 2 } ] })");
  EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.err);
  const Lines& j = r.journal;
  // The recorder is given the axis as parent by name and receives its configured id.
  EXPECT_NE(std::find(j.begin(), j.end(), "R parent 0x05000050"), j.end());
  EXPECT_EQ(StartingWith(r.out, "watch"), (Lines{"watch at cycle 2: Axis5 0x0F0A0010 = 0"}));
  EXPECT_EQ(StartingWith(r.out, "object 'Axis5'"),
            (Lines{"object 'Axis5' (0x05000050, QbStandin!qbstandin::MotionAxis): reached OP, final state INIT"}));
  // With a task for its drive side and no drive below it, it stays in SAFEOP.
  const RunResult alone = Run(R"({ "tasks": [ { "name": "T1", "id": "0x02010010" } ],
    "objects": [ { "class": "qbstandin::MotionAxis", "name": "Axis5", "id": "0x05000050",
                   "init": [ { "pid": "0x03002060", "task": "T1" } ] } ] })");
  EXPECT_EQ(alone.exitCode, kExitTransition);
  EXPECT_EQ(StartingWith(alone.out, "object 'Axis5'"),
            (Lines{"object 'Axis5' (0x05000050, QbStandin!qbstandin::MotionAxis): reached SAFEOP, final state INIT"}));
}

// The stand-in's call service, too, is a class a configuration names.
TEST_F(HostRunner, ACallServiceIsCreatedByName) {
  const RunResult r = Run(R"({ "tasks": [ { "name": "T1", "id": "0x02010010" } ],
    "objects": [ { "class": "CallService", "name": "Evaluations", "id": "0x05090001" } ],
    "run": { "cycles": 2 } })");
  EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.err);
  EXPECT_EQ(StartingWith(r.out, "object 'Evaluations'"),
            (Lines{"object 'Evaluations' (0x05090001, QbStandin!qbstandin::CallService): reached OP, final state INIT"}));
}

TEST_F(HostRunner, AClassNoModuleHasIsNamedWithItsPlace) {
  const RunResult r = Run("{\n  \"objects\": [ { \"class\": \"Nothing\", \"name\": \"X\" } ]\n}");
  EXPECT_EQ(r.exitCode, kExitConfig);
  // The place is that of the class value, not of the object's brace: the quote before Nothing is
  // at column 27 of the second line. The exit code is the one for configuration errors, and the
  // empty journal shows that nothing was created.
  EXPECT_EQ(r.err, (Lines{"qbhost: test.json:2:27: no loaded module has a class 'Nothing'"}));
  EXPECT_TRUE(r.journal.empty());
}

// Ids outside the catalogue (1234, 77) show their arguments as a list; the
// catalogue's texts are tested with the host's message texts.
TEST(MessageLines, EachKindOfMessageIsOneLine) {
  // Each argument is shown by its format item: text in quotes, %X with 0x in front. A line break
  // inside a text is escaped, which keeps the message on one line.
  EXPECT_EQ(MessageEcho::ServerLogLine("3", ServerLogRecord{0x14, 5, "Kyr1", 1234, "%s%u%X%d%f", {"Bus\n1", "7", "1F", "-2", "0.5"}}),
            "[cycle 3] Kyr1 1234 error: \"Bus\\x0A1\", 7, 0x1F, -2, 0.5");
  EXPECT_EQ(MessageEcho::ServerLogLine("-", ServerLogRecord{0x11, 5, "Kyr1", 1234, "", {}}), "[cycle -] Kyr1 1234 info");
  // Without id and source the text stands alone, unquoted. With an id but no source, as in the
  // next check, a dash takes the source's place, and an unknown level is shown as its number.
  EXPECT_EQ(MessageEcho::ServerLogLine("-", ServerLogRecord{0x12, 0, "", 0, "", {"plain text"}}),
            "[cycle -] server log warning: plain text");
  EXPECT_EQ(MessageEcho::ServerLogLine("-", ServerLogRecord{0x33, 0, "", 77, "%u", {"1"}}), "[cycle -] - 77 level 0x33: 1");
  EventRecord event{};
  event.id = 1234;
  event.severity = 2;
  event.sourceName = "Part\t7";
  // Events have type codes instead of a format string, and these decide that "two" is quoted and 4
  // is not.
  event.typeCodes = {QB_EVARG_UINT32, QB_EVARG_TEXT};
  event.arguments = {"4", "two"};
  EXPECT_EQ(MessageEcho::EventLine("12", event), "[cycle 12] Part\\x097 1234 warning: 4, \"two\"");
  event.severity = 9;
  event.arguments.resize(1);  // a list that could not be decoded to its end
  // There are now two type codes but one argument, so only the argument that exists is printed.
  // Severity 9 has no name and appears as a number.
  EXPECT_EQ(MessageEcho::EventLine("12", event), "[cycle 12] Part\\x097 1234 severity 9: 4");
  EXPECT_EQ(MessageEcho::TraceLine("0", TraceRecord{20, "QbSetObjPara failed\r\n"}),
            "[cycle 0] trace error: QbSetObjPara failed\\x0D\\x0A");
}

TEST(EtherCatSetUp, DevicesAndTerminalsAnswerAsConfigured) {
  SystemConfig config;
  ConfigError error;
  ASSERT_TRUE(ReadSystemConfig(R"({ "ethercat": {
    "devices": [ { "name": "Bus1", "id": "0x03000001", "netId": "10.0.0.7.2.1" } ],
    "terminals": [ { "name": "T1", "id": "0x03000011", "device": "Bus1", "address": 1001, "inputs": 8, "outputs": 4,
                     "coe": [ { "index": "0x8000", "subindex": 3, "bytes": "CAFE" } ] },
                   { "name": "T2", "id": "0x03000012", "device": "Bus1", "address": 1002 } ] } })",
                               &config, &error))
      << error.message;
  Runtime runtime;
  EtherCatMaster master(runtime.server);
  ASSERT_TRUE(SetUpEtherCat(config, master, &error)) << error.message;

  uint32_t parent = 0;
  // A terminal is registered in the server as a child of the device it names.
  ASSERT_EQ(runtime.server.GetObjectParentId(0x03000011, &parent), QB_OK);
  EXPECT_EQ(parent, 0x03000001u);
  char name[32] = {};
  ASSERT_EQ(runtime.server.GetObjectName(0x03000012, name, sizeof name), QB_OK);
  EXPECT_STREQ(name, "T2");
  EXPECT_NE(master.TerminalImage(0x03000011), nullptr);

  ITaskAds* ads = master.Ads();
  uint16_t port = 0;
  ASSERT_EQ(ads->GetAdsPort(&port), QB_OK);
  // Sends one read and waits for its answer, returning the ADS result code, or ~0 if the request
  // was not accepted. The device is addressed by its net id, and the port selects a terminal by
  // its address or the device itself.
  const auto read = [&](uint16_t targetPort, uint32_t offset, std::vector<uint8_t>& into) {
    QbAmsAddr target{{10, 0, 0, 7, 2, 1}, targetPort};
    into.assign(16, 0);
    if (QbFailed(ads->AdsRead(port, 1, target, QB_ADSIGRP_COE_SDO, offset, uint32_t(into.size()), into.data())))
      return uint32_t(~0u);
    uint32_t code = 0, length = 0;
    // A negative result means that no answer is there yet. The buffer handed to the read keeps its
    // size until the loop ends and is cut to the answered length only afterwards.
    while (ads->FetchAnswer(port, &code, &length) < 0) {
    }
    ads->ReleaseAnswer(port);
    into.resize(std::min<size_t>(length, into.size()));
    return code;
  };
  std::vector<uint8_t> bytes;
  // The offset holds the index in its upper 16 bits and the subindex in the low byte: index
  // 0x8000, subindex 3 gives 0x80000003.
  EXPECT_EQ(read(1001, 0x80000003u, bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xCA, 0xFE}));
  EXPECT_EQ(read(QB_ADS_PORT_ETHERCAT_DEVICE, 0xF0200000u | QB_ADSIOFFS_COE_COMPLETE, bytes), 0u);
  // The first two bytes are the count, 2. The addresses follow in little-endian order: 0x03E9 is
  // 1001 and 0x03EA is 1002.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 0, 0xE9, 0x03, 0xEA, 0x03})) << "the device lists its terminals' addresses";
}

TEST(EtherCatSetUp, AnIdTheServerHoldsAlreadyIsRefusedWithItsPlace) {
  SystemConfig config;
  ConfigError error;
  ASSERT_TRUE(ReadSystemConfig(R"({ "ethercat": { "devices": [ { "name": "Bus1", "id": "0x02000001", "netId": "1.1.1.1.1.1" } ] } })",
                               &config, &error));
  Runtime runtime;
  // The task must exist before the EtherCAT set-up so that the device's id is already taken in the
  // server.
  ASSERT_NE(runtime.CreateTask(TaskSettings{0x02000001, "Taken", 250000, 1, 0}), nullptr);
  EtherCatMaster master(runtime.server);
  EXPECT_FALSE(SetUpEtherCat(config, master, &error));
  EXPECT_EQ(error.message, "device 'Bus1': the EtherCAT master cannot add it under id 0x02000001");
  // The error carries the position of the device's entry, so the host can point to it in the
  // configuration text.
  EXPECT_EQ(error.at, config.devices[0].at);
}

}  // namespace
