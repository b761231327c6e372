// The host as a whole program: configurations of the landed classes and of
// the test module, and every kind of refusal with its exit code and its one
// line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "host/SystemRunner.h"
#include "host/config/SystemConfig.h"

namespace {

using namespace hosttest;

class HostProgram : public HostProcessTest {
 protected:
  std::string WriteConfig(const std::string& text) {
    const std::string path = dir_ + "/plant.json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  HostRun Run(const std::vector<std::string>& args) { return RunHost(QBHOST_PATH, args); }

  HostRun RunConfig(const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--config", WriteConfig(text)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
};

// The module's version banner names its build date and time.
Lines WithoutBanner(const Lines& lines) {
  Lines kept;
  for (const std::string& line : lines)
    if (line.rfind("[cycle -] Kyr1 0 info: Version 4.0.98.0 Build date: ", 0) != 0) kept.push_back(line);
  return kept;
}

// Without a configuration the host runs its built-in one, the simulated
// oval track: MainJobTest runs it as a whole.

TEST_F(HostProgram, PrintConfigGivesTheBuiltInConfigurationAsAFileToStartFrom) {
  const HostRun printed = Run({"--print-config"});
  ASSERT_EQ(printed.exitCode, 0);
  std::string text;
  for (const std::string& line : printed.out) text += line + "\n";
  EXPECT_EQ(text, std::string(qbstandin::DefaultConfigText()));

  // The printed file runs as it is (its files land in a target directory
  // of its own, with the build's current tables).
  ASSERT_EQ(std::system(("cp -r " + ShellQuoted(std::string(QB_HOST_TARGET_DIR) + "/Config") + " " + ShellQuoted(dir_))
                            .c_str()),
            0);
  const HostRun run = RunConfig(text, {"--target-dir", dir_});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(Has(run.out, "single task run: 40000 cycles of 250 us, 1 tasks"));
  EXPECT_TRUE(
      Has(run.out, "object 'Kyr1' (0x03010010, QbIoKyr!QbIoKyr::KyrProcessingUnit): reached OP, final state INIT"));
  // A shorter run of its own would drop the writes at cycles 24000 and 36000: refused.
  const HostRun shorter = RunConfig(text, {"--target-dir", dir_, "--realtime", "20"});
  EXPECT_EQ(shorter.exitCode, 3);
}

// Without its current tables the unit's start-up fails, and the way up stops.
TEST_F(HostProgram, AnEmptyTargetDirectoryHasNoCurrentTablesAndTheUnitStaysInPreop) {
  const HostRun run = Run({"--target-dir", dir_});
  EXPECT_EQ(run.exitCode, 4);
  ASSERT_FALSE(run.err.empty());
  EXPECT_NE(run.err[0].find("PREOP->SAFEOP failed with 0x9811071F"), std::string::npos) << run.err[0];
  EXPECT_TRUE(Has(run.out, "object 'Kyr1' (0x03010010, QbIoKyr!QbIoKyr::KyrProcessingUnit): reached PREOP, final state INIT"));
}

TEST_F(HostProgram, LandedClassesOfBothModulesRunInLockStep) {
  const HostRun run = RunConfig(R"({
    "tasks": [ { "name": "Task1" }, { "name": "Task2" } ],
    "objects": [ { "class": "KyrProcessingUnit", "name": "Kyr1", "id": "0x03010010",
                   "init": [ { "pid": "0x03002061", "task": "Task1" } ] },
                 { "class": "QbIoKyr!QbIoKyr::KyrProcessingLine", "name": "Line1", "parent": "Kyr1" } ],
    "run": { "cycles": 200, "mode": "lockstep" } })");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  // The processing unit traces its sink choice on its way to PREOP and
  // makes the line of its auxiliary task (an id after those of the
  // configured objects, which the host settles before it creates any).
  EXPECT_EQ(AllocationLines(run.out), 1u);
  EXPECT_TRUE(Has(run.out, std::string(kAllocationLine) + "0")) << ::testing::PrintToString(run.out);
  EXPECT_EQ(WithoutBanner(WithoutAllocationCount(run.out)),
            (Lines{"QbIoKyr.qmx: 62 classes", "QbServolin.qmx: 10 classes", "[cycle -] trace debug: EventLogger is used.",
                   "[cycle -] Kyr1 1 info: 0 KYR module(s) are loaded.",
                   "[cycle -] Kyr1 2 info: 0 KYR mover(s) are loaded.",
                   "[cycle -] Kyr1 4 info: Path length is 0.000000 mm.",
                   "[cycle -] Kyr1 5003 warning: Teaching data QbIoKyr.TeachingData.0 is missing.",
                   "[cycle -] Kyr1 28 info: Is registered by all tasks as IO driver.",
                   "[cycle 0] Kyr1 29 info: Enable time is set.",
                   "[cycle 21] Kyr1 12 info: Teaching 'Default' is loaded.",
                   "lock-step run: 200 cycles of 250 us, 2 tasks",
                   "  task \"Task1\" (0x02010010): 200 cycles", "  task \"Task2\" (0x02010011): 200 cycles",
                   "object 'Kyr1': status words 0, 1, 0, 0",
                   "object 'Kyr1': line 0 timings (us): input step 0.0, mover step 0.0, input end to output step 0.0, "
                   "output step 0.0, input step to mover step 0.0, entry 6 0.0, output step to second output step 0.0",
                   "object 'Kyr1' (0x03010010, QbIoKyr!QbIoKyr::KyrProcessingUnit): reached OP, final state INIT",
                   "object 'Line1' (0x04000001, QbIoKyr!QbIoKyr::KyrProcessingLine): reached OP, final state INIT"}));
}

// An NC axis of the stand-in over a software drive with its six modules,
// all named in the configuration: the drive attaches to the axis, the axis's
// drive side writes its script through the drive every cycle of Task1 and
// reads the actual values back.
TEST_F(HostProgram, AMotionAxisDrivesASoftwareDriveOfTheConfiguration) {
  // Two steps of 40 bytes: {u32 flags, u16 control word, u16 0, f64 position,
  // velocity, acceleration, modulo length}, disabled then enabled at 1.5.
  auto step = [](uint16_t word, double position) {
    unsigned char bytes[40] = {};
    bytes[4] = uint8_t(word);
    bytes[5] = uint8_t(word >> 8);
    std::memcpy(bytes + 8, &position, 8);
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    return hex;
  };
  const std::string script = step(0x06, 0.0) + step(0x0F, 1.5);
  const std::string modules = R"(
                 { "class": "CQbSvInterpolator", "name": "Interpolator1", "parent": "Drive1" },
                 { "class": "CQbSvEncoder", "name": "Encoder1", "parent": "Drive1", "init": [ { "pid": "0x03002060", "task": "Task1" } ] },
                 { "class": "CQbSvPositionControl", "name": "Position1", "parent": "Drive1", "init": [ { "pid": "0x03002060", "task": "Task1" } ] },
                 { "class": "CQbSvVelocityControl", "name": "Velocity1", "parent": "Drive1", "init": [ { "pid": "0x03002060", "task": "Task1" } ] },
                 { "class": "CQbSvFilter", "name": "Filter1", "parent": "Drive1", "init": [ { "pid": "0x03002060", "task": "Task1" } ] },
                 { "class": "CQbSvFeedForward", "name": "FeedForward1", "parent": "Drive1", "init": [ { "pid": "0x03002060", "task": "Task1" } ] } ],)";
  const HostRun run = RunConfig(R"({
    "tasks": [ { "name": "Task1" } ],
    "objects": [ { "class": "MotionAxis", "name": "Axis1", "id": "0x05000050",
                   "init": [ { "pid": "0x03002060", "task": "Task1" }, { "pid": "0x0F0A0002", "bytes": ")" + script + R"(" } ] },
                 { "class": "CQbServolin", "name": "Drive1", "id": "0x05100001", "parent": "Axis1",
                   "init": [ { "pid": "0x03002060", "task": "Task1" } ] },)" + modules + R"(
    "run": { "cycles": 100, "mode": "lockstep" },
    "watch": [ { "object": "Axis1", "pid": "0x0F0A0010", "types": "u32", "period": 100 },
               { "object": "Axis1", "pid": "0x0F0A0011", "types": "u32", "period": 100 },
               { "object": "Axis1", "pid": "0x0F0A0013", "types": "u32", "period": 100 } ] })");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, "watch at cycle 100: Axis1 0x0F0A0010 = 100; Axis1 0x0F0A0011 = 0; Axis1 0x0F0A0013 = 84934657"))
      << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, "object 'Axis1' (0x05000050, QbStandin!qbstandin::MotionAxis): reached OP, final state INIT"));
  EXPECT_TRUE(Has(run.out, "object 'Drive1' (0x05100001, QbServolin!CQbServolin): reached OP, final state INIT"));
}

constexpr char kTestModuleSystem[] = R"({
  "tasks": [ { "name": "Cell1", "id": "0x02010010" }, { "name": "Cell2", "id": "0x02010011" } ],
  "ethercat": {
    "devices": [ { "name": "Bus1", "id": "0x03000001", "netId": "10.1.2.3.2.1" } ],
    "terminals": [ { "name": "Coupler1", "id": "0x03000010", "device": "Bus1", "address": 1001, "inputs": 16, "outputs": 8 } ]
  },
  "objects": [ { "class": "TestObject", "name": "Tester", "id": "0x05000001", "parent": "Coupler1" },
               { "class": "{6A7C3D10-1E2F-4A5B-9C8D-7E6F5A4B3C2D}", "name": "Second", "parent": "Tester" } ],
  "run": { "cycles": 30, "mode": "serialised", "seed": 7 },
  "at": [ { "cycle": 30, "object": "Second", "pid": "0x101", "u8": 0 },
          { "cycle": 12, "object": "Tester", "pid": "0x100", "u32": 41 },
          { "cycle": 12, "object": "Tester", "pid": "0x101", "u32": 0 } ]
})";

// The test object's server-log entry is the catalogue's warning 5001 and
// reads as its text; its event 42 is of the test class's own event class,
// not the catalogue's, and keeps its argument list.
TEST_F(HostProgram, WatchedStatusWordsAndTheTasksSymbolsOfAUnitOnItsOwn) {
  // The unit's status words (data area 0) watched every 100 cycles read as
  // its report after the run does; it publishes no symbols.
  const HostRun run = RunConfig(R"({
    "tasks": [ { "name": "Task1" } ],
    "objects": [ { "class": "KyrProcessingUnit", "name": "Kyr1",
                   "init": [ { "pid": "0x03002061", "task": "Task1" } ] } ],
    "run": { "cycles": 200, "mode": "single" },
    "watch": [ { "object": "Kyr1", "pid": "0x80000000", "types": [ "u32", "u32", "u32", "u32" ], "period": 100 } ] })",
                                {"--symbols"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(Has(run.out, "watch at cycle 100: Kyr1 0x80000000 = 0 1 0 0")) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, "watch at cycle 200: Kyr1 0x80000000 = 0 1 0 0"));
  EXPECT_TRUE(Has(run.out, "object 'Kyr1': status words 0, 1, 0, 0"));
  EXPECT_TRUE(Has(run.out, "task 'Task1': 0 symbols"));
}

TEST_F(HostProgram, EveryMessageIsOneLineWithItsCycleObjectIdSeverityAndText) {
  const HostRun run = RunConfig(kTestModuleSystem, {"--module", QB_TEST_MODULE_PATH});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(run.err.empty());
  EXPECT_EQ(AllocationLines(run.out), 1u);
  EXPECT_TRUE(Has(run.out, std::string(kAllocationLine) + "0")) << ::testing::PrintToString(run.out);
  EXPECT_EQ(WithoutAllocationCount(run.out), (Lines{"QbTestModule.qmx: 1 classes",
                            "[cycle 12] trace info: Tester: value 41",
                            "[cycle 12] Tester 5001 warning: Too few movers are detected. Expected = 5, Detected = 41",
                            "[cycle 12] Tester 42 info: \"abc\", 41",
                            "[cycle 30] trace info: Second: value 0",
                            "[cycle 30] Second 5001 warning: Too few movers are detected. Expected = 5, Detected = 0",
                            "[cycle 30] Second 42 info: \"abc\", 0",
                            "serialised run: 30 cycles of 250 us, 2 tasks",
                            "  task \"Cell1\" (0x02010010): 30 cycles",
                            "  task \"Cell2\" (0x02010011): 30 cycles",
                            "object 'Tester' (0x05000001, QbTestModule!TestObject): reached OP, final state INIT",
                            "object 'Second' (0x04000001, QbTestModule!TestObject): reached OP, final state INIT"}));
}

// The host with its stdout on a pipe, as a shell pipeline or a service
// manager runs it: the lines read so far when `signal` is sent (once
// `trigger` has arrived), and everything after it.
struct PipedRun {
  Lines before;  // up to and with the trigger line
  Lines after;
  Lines err;
  int exitCode = -1;
};

PipedRun RunPipedAndSignal(const std::vector<std::string>& args, const std::string& errPath, const std::string& trigger,
                           int signal) {
  PipedRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::vector<std::string> words = {QBHOST_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string pending;
  bool signalled = false;
  char buffer[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The trigger comes within seconds; a host that holds its lines back
    // never sends it, and is ended by the signal anyway after the wait.
    if (poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      (signalled ? run.after : run.before).push_back(line);
      if (!signalled && line == trigger) {
        kill(pid, signal);
        signalled = true;
      }
    }
  }
  if (!signalled) kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = FileLines(errPath);
  return run;
}

// A long real-time run on a pipe: its lines arrive as they are printed, and
// SIGINT or SIGTERM ends the cycles at a boundary; the report of the cycles
// that ran and the way down to INIT follow, with the interrupted status.
TEST_F(HostProgram, ASignalEndsAPipedRunAtACycleBoundaryAndTakesTheSystemDown) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    const PipedRun run = RunPipedAndSignal({"--config", WriteConfig(kTestModuleSystem), "--module", QB_TEST_MODULE_PATH,
                                            "--tasks", "2", "--realtime", "1000000000"},
                                           dir_ + "/err", "[cycle 30] Second 42 info: \"abc\", 0", signal);
    ASSERT_EQ(run.before.size(), 7u) << ::testing::PrintToString(run.before);
    EXPECT_EQ(run.before[0], "QbTestModule.qmx: 1 classes");
    EXPECT_EQ(run.exitCode, qbstandin::kExitInterrupted) << ::testing::PrintToString(run.err);
    ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
    EXPECT_EQ(run.err[0].rfind("qbhost: interrupted after ", 0), 0u) << run.err[0];
    EXPECT_NE(run.err[0].find(" of 1000000000 cycles; taking the system down"), std::string::npos) << run.err[0];
    const Lines after = WithoutAllocationCount(run.after);
    ASSERT_EQ(after.size(), 5u) << ::testing::PrintToString(run.after);
    EXPECT_TRUE(Has(run.after, std::string(kAllocationLine) + "0")) << ::testing::PrintToString(run.after);
    // Both tasks stopped after the same cycle, the one the report counts.
    unsigned long long cycles = 0, first = 0, second = 0;
    ASSERT_EQ(std::sscanf(after[0].c_str(), "real-time run: %llu cycles of 250 us, 2 tasks", &cycles), 1) << after[0];
    ASSERT_EQ(std::sscanf(after[1].c_str(), "  task \"Task1\" (0x02010010): %llu cycles", &first), 1) << after[1];
    ASSERT_EQ(std::sscanf(after[2].c_str(), "  task \"Task2\" (0x02010011): %llu cycles", &second), 1) << after[2];
    EXPECT_GE(cycles, 30u);  // a signal before the last stretch of cycles starts ends the run at 30
    EXPECT_LT(cycles, 1000000000u);
    EXPECT_EQ(first, cycles);
    EXPECT_EQ(second, cycles);
    EXPECT_NE(run.err[0].find("after " + std::to_string(cycles) + " of"), std::string::npos) << run.err[0];
    EXPECT_EQ(after[3], "object 'Tester' (0x05000001, QbTestModule!TestObject): reached OP, final state INIT");
    EXPECT_EQ(after[4], "object 'Second' (0x04000001, QbTestModule!TestObject): reached OP, final state INIT");
  }
}

// A FIFO would block the host until a writer came; it is refused at once,
// as is a device.
TEST_F(HostProgram, AConfigurationThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = dir_ + "/plant.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const HostRun run = Run({"--config", path});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, Lines{"qbhost: cannot read '" + path + "': not a regular file"});
  }
}

// A large file of one array under an unknown key: the reader stops at its
// bound of values long before the end, with one line.
TEST_F(HostProgram, AHugeArrayIsRefusedWithOneLine) {
  std::string text = "{ \"colour\": [0";
  while (text.size() < (15u << 20)) text += ",0";
  text += "] }";
  const HostRun run = RunConfig(text);
  EXPECT_EQ(run.exitCode, 3);
  ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
  EXPECT_NE(run.err[0].find("plant.json:1:"), std::string::npos) << run.err[0];
  EXPECT_NE(run.err[0].find(": the text holds more than 262144 values and keys"), std::string::npos) << run.err[0];
}

// More tasks than most machines have cores, each with one module and one
// mover of a placed track, in lock-step: every task runs every cycle.
TEST_F(HostProgram, ThirtyTwoTasksRunInLockStep) {
  constexpr int kTasks = 32;
  std::string tasks, objects;
  for (int i = 1; i <= kTasks; ++i) {
    const std::string n = std::to_string(i);
    tasks += std::string(i > 1 ? ", " : "") + "{ \"name\": \"Task" + n + "\" }";
    objects += ",\n { \"class\": \"StandardModule<QbIoKyr::Core::MT0002_TypeInfo>\", \"name\": \"Module" + n +
               "\", \"parent\": \"Part1\", \"init\": [ { \"pid\": \"0x00000006\", \"u32\": " + std::to_string(i - 1) +
               " }, { \"pid\": \"0x03002060\", \"task\": \"Task" + n + "\" } ] }";
  }
  objects += ",\n { \"class\": \"KyrTrack\", \"name\": \"Track1\", \"parent\": \"Kyr1\", \"init\": [ "
             "{ \"pid\": \"0x03080204\", \"bytes\": \"0100000501000000\" }, { \"pid\": \"0x0308021D\", \"u8\": 1 }, "
             "{ \"pid\": \"0x03080226\", \"u8\": 1 } ] }";
  for (int i = 1; i <= kTasks; ++i) {
    const std::string n = std::to_string(i);
    objects += ",\n { \"class\": \"Mover\", \"name\": \"Mover" + n + "\", \"parent\": \"Kyr1\", \"init\": [ "
               "{ \"pid\": \"0x03002060\", \"task\": \"Task" + n + "\" } ] }";
  }
  const std::string config = "{ \"tasks\": [ " + tasks + " ],\n \"objects\": [\n"
      " { \"class\": \"KyrProcessingUnit\", \"name\": \"Kyr1\", \"id\": \"0x03010010\", \"init\": [ "
      "{ \"pid\": \"0x0308022C\", \"u32\": 1 }, { \"pid\": \"0x030802E3\", \"u8\": 0 }, "
      "{ \"pid\": \"0x03080280\", \"u32\": 815 }, { \"pid\": \"0x0308027F\", \"u32\": 1 }, "
      "{ \"pid\": \"0x0308022E\", \"f64\": 200.0 } ] },\n"
      " { \"class\": \"Part\", \"name\": \"Part1\", \"id\": \"0x05000001\", \"parent\": \"Kyr1\" }" +
      objects + " ],\n \"run\": { \"cycles\": 4000, \"mode\": \"lockstep\" } }";
  const HostRun run = RunConfig(config);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(Has(run.out, "[cycle -] Kyr1 1 info: 32 KYR module(s) are loaded.")) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, "lock-step run: 4000 cycles of 250 us, 32 tasks"));
  for (int i = 1; i <= kTasks; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "  task \"Task%d\" (0x%08X): 4000 cycles", i, 0x02010010 + i - 1);
    EXPECT_TRUE(std::any_of(run.out.begin(), run.out.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
        << line;
  }
  EXPECT_TRUE(std::any_of(run.out.begin(), run.out.end(), [](const std::string& l) {
    return l.rfind("object 'Mover32' (", 0) == 0 && l.find("reached OP, final state INIT") != std::string::npos;
  })) << ::testing::PrintToString(run.out);
}

TEST_F(HostProgram, QuietPrintsNothingWhenAllGoesWell) {
  const HostRun run = RunConfig(kTestModuleSystem, {"--module", QB_TEST_MODULE_PATH, "--quiet"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.empty()) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty());
}

TEST_F(HostProgram, AFailedTransitionNamesObjectTransitionAndResult) {
  // The driver applies its init list without failing its INIT->PREOP on it;
  // a processing unit fails on an id it does not know. The configured
  // objects without an id take the first ids the server assigns, before
  // any object is created; the driver's three children take the next.
  const HostRun run = RunConfig(R"({
  "objects": [ { "class": "KyrIoDriver", "name": "Driver1", "id": "0x03010001" },
               { "class": "KyrProcessingUnit", "name": "Unit2", "init": [ { "pid": "0x1234", "u32": 1 } ] },
               { "class": "KyrIoDriver", "name": "Driver3" } ] })");
  EXPECT_EQ(run.exitCode, 4);
  ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
  EXPECT_EQ(run.err[0], "qbhost: " + dir_ + "/plant.json:3:16: object 'Unit2' (0x04000001): INIT->PREOP failed with 0x98111703");
  EXPECT_TRUE(Has(run.out, "[cycle -] trace error: QbSetObjPara failed ('Unit2' OID 0x04000001) hr = 0x98110703, "
                           "PID = 0x00001234, LEN = 4"));
  EXPECT_TRUE(Has(run.out, "object 'Driver1' (0x03010001, QbIoKyr!QbIoKyr::KyrIoDriver): reached PREOP, final state INIT"));
  EXPECT_TRUE(Has(run.out, "object 'Driver3': not created"));

  const HostRun quiet = RunConfig(R"({ "objects": [ { "class": "KyrProcessingUnit", "name": "U", "init": [ { "pid": 1, "u8": 0 } ] } ] })",
                                  {"--quiet"});
  EXPECT_EQ(quiet.exitCode, 4);
  EXPECT_TRUE(quiet.out.empty()) << ::testing::PrintToString(quiet.out);
  EXPECT_EQ(quiet.err.size(), 1u);
}

// A configuration or command line the host refuses: its exit code and its
// one line on stderr ("FILE" stands for the configuration's path).
struct Refused {
  const char* name;
  const char* config;  // null: none written
  std::vector<std::string> args;
  int exitCode;
  const char* line;
};

const Refused kRefused[] = {
    {"malformed JSON", "{\n  \"tasks\": [\n    { \"name\": \"T1\", }\n  ]\n}", {}, 3,
     "FILE:3:21: malformed JSON: missing a name for object member"},
    {"unknown key", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "colour": "red" } ] })", {}, 3,
     "FILE:1:55: unknown key 'colour' in an entry of 'objects'"},
    {"unknown class", R"({ "objects": [ { "class": "KyrToaster", "name": "D" } ] })", {}, 3,
     "FILE:1:27: no loaded module has a class 'KyrToaster'"},
    {"unknown class id", R"({ "objects": [ { "class": "{00000000-0000-0000-0000-000000000001}", "name": "D" } ] })", {}, 3,
     "FILE:1:27: no loaded module has a class '{00000000-0000-0000-0000-000000000001}'"},
    {"unknown parent", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "parent": "Driver9" } ] })", {}, 3,
     "FILE:1:65: unknown parent 'Driver9'"},
    {"u8 out of range", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": 1, "u8": 300 } ] } ] })", {},
     3, "FILE:1:83: u8 value 300 is out of range (0 to 255)"},
    {"wrong hex", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": "0x3G", "u8": 3 } ] } ] })", {},
     3, "FILE:1:74: '0x3G' is not a hex number"},
    {"unknown task", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": 1, "task": "Cell9" } ] } ] })",
     {}, 3, "FILE:1:85: unknown task 'Cell9'"},
    {"unknown type", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": 1, "u24": 3 } ] } ] })", {}, 3,
     "FILE:1:77: unknown key 'u24' in an entry of 'init' (a value is one of u8, u16, u32, u64, i32, f32, f64, string, "
     "task, object, bytes or u32s)"},
    {"watch of a task", R"({ "tasks": [ { "name": "T" } ], "watch": [ { "object": "0x02010010", "pid": 1, "types": "u8", "period": 1 } ] })",
     {}, 3, "FILE:1:56: 0x02010010 is a task, not a object"},
    {"u32s of an unknown object", R"({ "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": 1, "u32s": [ 1, "E" ] } ] } ] })",
     {}, 3, "FILE:1:90: unknown object 'E'"},
    {"unreadable file", nullptr, {"--config", "/nonexistent/plant.json"}, 3,
     "cannot read '/nonexistent/plant.json': No such file or directory"},
    {"options break the configuration", R"({ "tasks": [ { "name": "Cell1" } ],
       "objects": [ { "class": "KyrIoDriver", "name": "D", "init": [ { "pid": 1, "task": "Cell1" } ] } ] })",
     {"--tasks", "2"}, 3, "with the options given: FILE:2:90: unknown task 'Cell1'"},
    {"realtime negative", nullptr, {"--realtime", "-1"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime zero", nullptr, {"--realtime", "0"}, 1, "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime huge", nullptr, {"--realtime", "18446744073709551615"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime above the bound", nullptr, {"--realtime", "1000000001"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime with a sign", nullptr, {"--realtime", "+5"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime in hex", nullptr, {"--realtime", "0x10"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime with a space", nullptr, {"--realtime", " 5"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"realtime without a count", nullptr, {"--realtime"}, 1,
     "--realtime needs a plain decimal number of cycles from 1 to 1000000000"},
    {"too many tasks", nullptr, {"--tasks", "33"}, 1, "--tasks needs a plain decimal number from 1 to 32"},
    {"config and create", nullptr, {"--config", "a.json", "--create", "KyrIoDriver"}, 1,
     "--config and --create cannot be given together"},
    {"module not found", nullptr, {"--module", "/nonexistent/QbNothing.qmx"}, 2,
     "cannot load module '/nonexistent/QbNothing.qmx'"},
};

class HostRefusal : public HostProgram, public ::testing::WithParamInterface<Refused> {};

TEST_P(HostRefusal, ExitsWithItsCodeAndOneClearLine) {
  const Refused& c = GetParam();
  std::vector<std::string> args;
  std::string path;
  if (c.config) {
    path = WriteConfig(c.config);
    args = {"--config", path};
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  const HostRun run = Run(args);
  EXPECT_EQ(run.exitCode, c.exitCode) << ::testing::PrintToString(run.err);
  std::string expected = c.line;
  if (const size_t at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, path);
  ASSERT_FALSE(run.err.empty());
  EXPECT_NE(run.err[0].find("qbhost: " + expected), std::string::npos) << run.err[0];
  const size_t lines = run.err.size();
  EXPECT_TRUE(lines == 1 || (c.exitCode == 1 && run.err[1].rfind("usage:", 0) == 0))
      << ::testing::PrintToString(run.err);
}

INSTANTIATE_TEST_SUITE_P(Table, HostRefusal, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
