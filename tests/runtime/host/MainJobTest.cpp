// The host's main job as a whole program: the built-in configuration (the
// simulated oval track: four NC axes of the stand-in driving software drives
// on the movers of a stand-alone unit in operating mode 2, eight modules of
// 2000 mm, a load on Mover1, a data recorder, a dump and a trigger) run over
// a target directory with the build's current tables. What it prints, the
// watched track positions against the axes' profile, the files it writes
// read back by qbread (record, plot, dump), two runs giving the same bytes,
// and the same oval on two tasks in lock-step and serialised over several
// seeds giving the same positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "host/config/SystemConfig.h"
#include "server/MotionAxis.h"

namespace {

using namespace hosttest;

constexpr int kMovers = 4;
constexpr double kPathLength = 2000.0;
constexpr double kSpacing = 500.0;
constexpr double kFirstPlace = 40.0;
constexpr double kCycleSeconds = 250e-6;
constexpr uint64_t kWatchPeriod = 2000;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountContaining(const Lines& lines, const std::string& part) {
  size_t n = 0;
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// "watch at cycle N: Mover1 0x81000040 = V; ...": the cycle and the values as printed.
struct WatchLine {
  uint64_t cycle = 0;
  std::vector<std::string> values;
};

std::vector<WatchLine> WatchLines(const Lines& out) {
  std::vector<WatchLine> found;
  for (const std::string& line : out) {
    if (line.rfind("watch at cycle ", 0) != 0) continue;
    WatchLine w;
    w.cycle = std::stoull(line.substr(15));
    size_t at = line.find(": ");
    for (int m = 1; m <= kMovers; ++m) {
      const std::string key = "Mover" + std::to_string(m) + " 0x81000040 = ";
      at = line.find(key, at);
      if (at == std::string::npos) break;
      at += key.size();
      const size_t end = line.find(';', at);
      w.values.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    found.push_back(w);
  }
  return found;
}

// The file paths of the run's "file written: PATH" lines ending in `suffix`.
std::vector<std::string> WrittenFiles(const Lines& out, const std::string& suffix) {
  std::vector<std::string> files;
  for (const std::string& line : out)
    if (line.rfind("file written: ", 0) == 0 && line.size() > suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(line.substr(14));
  return files;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// The distance from a to b forwards round the oval.
double Ahead(double a, double b) {
  double d = std::fmod(b - a, kPathLength);
  return d < 0 ? d + kPathLength : d;
}

// How far b lies from a round the oval, either way (-1000 to 1000 mm).
double Apart(double a, double b) {
  const double d = Ahead(a, b);
  return d > kPathLength / 2 ? d - kPathLength : d;
}

class MainJob : public HostProcessTest {
 protected:
  // A fresh target directory with the build's current tables.
  std::string TargetDir(const std::string& name) {
    const std::string dir = dir_ + "/" + name;
    const std::string command = "mkdir -p " + ShellQuoted(dir) + " && cp -r " +
                                ShellQuoted(std::string(QB_HOST_TARGET_DIR) + "/Config") + " " + ShellQuoted(dir);
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
  }
  HostRun Host(const std::vector<std::string>& args) { return RunHost(QBHOST_PATH, args); }
  HostRun Read(const std::vector<std::string>& args) { return RunHost(QBREAD_PATH, args); }

  // The built-in configuration without the dump and trigger writes, in
  // `cycles` cycles of `mode`; with two tasks, its objects split over them
  // (the second on its own CPU: modules 5-8, movers 3 and 4 with their axes
  // and drives).
  std::string ShortConfig(const std::string& mode, uint64_t cycles, bool twoTasks) {
    std::string text(qbstandin::DefaultConfigText());
    auto replace = [&text](const std::string& from, const std::string& to, size_t after = 0) {
      const size_t at = text.find(from, after);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
      return at;
    };
    if (twoTasks) replace(R"({ "name": "KyrTask", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 })",
                          R"({ "name": "KyrTask", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 },
    { "name": "KyrTask2", "id": "0x02010011", "cycleTimeNs": 250000, "cpu": 2 })");
    for (const char* name : {"Axis3", "Drive3", "Axis4", "Drive4", "Module5", "Module6", "Module7", "Module8",
                             "Mover3", "Mover4"}) {
      const size_t object = text.find(std::string("\"name\": \"") + name + "\"");
      EXPECT_NE(object, std::string::npos) << name;
      if (twoTasks && object != std::string::npos) replace(R"("task": "KyrTask" })", R"("task": "KyrTask2" })", object);
    }
    const size_t at = text.find("  \"at\": [");
    const size_t end = text.find("],\n", at);
    EXPECT_TRUE(at != std::string::npos && end != std::string::npos);
    if (at != std::string::npos && end != std::string::npos) text.erase(at, end + 3 - at);
    replace(R"("cycles": 40000, "mode": "single")", "\"cycles\": " + std::to_string(cycles) + ", \"mode\": " + mode);
    return text;
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// Every object of the file and the class it is made of, in creation order.
Lines ExpectedObjectLines() {
  Lines lines;
  auto add = [&lines](const std::string& name, uint32_t id, const std::string& cls) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", id);
    lines.push_back("object '" + name + "' (" + hex + ", " + cls + "): reached OP, final state INIT");
  };
  const char* const modules[6][2] = {{"Interpolator", "CQbSvInterpolator"}, {"Encoder", "CQbSvEncoder"},
                                     {"PositionControl", "CQbSvPositionControl"},
                                     {"VelocityControl", "CQbSvVelocityControl"}, {"Filter", "CQbSvFilter"},
                                     {"FeedForward", "CQbSvFeedForward"}};
  for (uint32_t m = 1; m <= kMovers; ++m) {
    const std::string n = std::to_string(m);
    add("Axis" + n, 0x05000100 + 0x10 * m, "QbStandin!qbstandin::MotionAxis");
    add("Drive" + n, 0x05100100 + 0x10 * m, "QbServolin!CQbServolin");
    for (uint32_t k = 0; k < 6; ++k)
      add(modules[k][0] + n, 0x05100101 + 0x10 * m + k, std::string("QbServolin!") + modules[k][1]);
  }
  add("Kyr1", 0x03010010, "QbIoKyr!QbIoKyr::KyrProcessingUnit");
  add("Sim1", 0x03090001, "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation");
  add("Load1", 0x03090002, "QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation");
  add("P1", 0x05000001, "QbIoKyr!QbIoKyr::Core::Part");
  const char* types[8] = {"MT0002", "MT0002", "MT0004", "MT0005", "MT0002", "MT0002", "MT0004", "MT0005"};
  for (uint32_t k = 0; k < 8; ++k)
    add("Module" + std::to_string(k + 1), 0x05010001 + k,
        std::string("QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::") + types[k] + "_TypeInfo>");
  add("T1", 0x05030001, "QbIoKyr!QbIoKyr::Core::KyrTrack");
  for (uint32_t m = 1; m <= kMovers; ++m) add("Mover" + std::to_string(m), 0x03070000 + m, "QbIoKyr!QbIoKyr::Core::Mover");
  add("Rec1", 0x03100001, "QbIoKyr!DataRecorder");
  return lines;
}

TEST_F(MainJob, TheBuiltInConfigurationDrivesFourMoversRoundTheOvalAndWritesADumpAndARecord) {
  const std::string target = TargetDir("run");
  const HostRun run = Host({"--target-dir", target, "--symbols"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;

  // Start-up: modules, movers and path length, the enable window, the
  // registration, the placement; the dump (19) and the record (33) at the
  // cycles of their writes; the run; no allocation in its cycles.
  for (const char* line : {"[cycle -] Kyr1 1 info: 8 KYR module(s) are loaded.",
                           "[cycle -] Kyr1 2 info: 4 KYR mover(s) are loaded.",
                           "[cycle -] Kyr1 4 info: Path length is 2000.000000 mm.",
                           "[cycle -] Kyr1 28 info: Is registered by all tasks as IO driver.",
                           "[cycle 0] Kyr1 29 info: Enable time is set.",
                           "[cycle 20] Kyr1 3 info: All KYR mover(s) are detected.",
                           "[cycle 24000] Kyr1 19 info: Writing dump file C:\\\\QbIoKyr.Kyr1.20240101-000006.01.dump...",
                           "[cycle 38000] Rec1 33 info: Record will be written. File: c:\\\\QbIoKyr.Rec1.20240101-0000 9.1.record",
                           "single task run: 40000 cycles of 250 us, 1 tasks",
                           "  task \"KyrTask\" (0x02010010): 40000 cycles", "allocations in the cycles: 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, " warning: "), 0u) << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, " error: "), 0u) << ::testing::PrintToString(out);
  Lines objects;
  for (const std::string& line : out)
    if (line.rfind("object '", 0) == 0 && line.find("reached") != std::string::npos) objects.push_back(line);
  EXPECT_EQ(objects, ExpectedObjectLines());

  // The watched positions: one line every 2000 cycles, the movers 500 mm
  // apart on the 2000 mm oval, each where the axis's profile (500 mm at
  // 1000 mm/s with 5000 mm/s², 0.3 s at rest) has taken it from its place.
  const std::vector<WatchLine> watches = WatchLines(out);
  ASSERT_EQ(watches.size(), 20u) << ::testing::PrintToString(out);
  const qbstandin::MotionAxis::Move move = qbstandin::MotionAxis::kDefaultMove;
  const double moveSeconds = qbstandin::MotionAxis::DurationOf(move) + move.dwell;
  ASSERT_DOUBLE_EQ(moveSeconds, 1.0);
  // The profile starts a few cycles after the placement, once the enable
  // sequence is through: the cycle it starts is found from the first line.
  std::vector<double> first;
  for (const std::string& v : watches[0].values) first.push_back(std::stod(v));
  ASSERT_EQ(first.size(), size_t(kMovers));
  int64_t start = -1;
  for (int64_t s = 20; s < 200 && start < 0; ++s)
    if (std::fabs(kFirstPlace + qbstandin::MotionAxis::PointOf(move, (2000 - s) * kCycleSeconds).offset - first[0]) <
        1e-9)
      start = s;
  ASSERT_GE(start, 0) << "no start cycle gives " << first[0];
  for (size_t i = 0; i < watches.size(); ++i) {
    const WatchLine& w = watches[i];
    SCOPED_TRACE(w.cycle);
    EXPECT_EQ(w.cycle, kWatchPeriod * (i + 1));
    ASSERT_EQ(w.values.size(), size_t(kMovers));
    const double t = (double(w.cycle) - double(start)) * kCycleSeconds;
    const double moves = std::floor(t / moveSeconds + 1e-12);
    const double travelled =
        moves * move.distance + qbstandin::MotionAxis::PointOf(move, t - moves * moveSeconds).offset;
    for (int m = 0; m < kMovers; ++m) {
      const double p = std::stod(w.values[m]);
      EXPECT_GE(p, 0.0) << m;
      EXPECT_LT(p, kPathLength) << m;
      EXPECT_NEAR(Apart(kFirstPlace + m * kSpacing + travelled, p), 0.0, 1e-9) << m << ": " << p;
      if (m > 0) {
        EXPECT_NEAR(Ahead(std::stod(w.values[m - 1]), p), kSpacing, 1e-9) << m;
      }
    }
  }

  // The symbols: the three arrays of every module's simulation object; the
  // movers standing on modules draw current there.
  for (int k = 1; k <= 8; ++k) {
    const std::string base = "symbol Kyr1.P1.Module" + std::to_string(k) + ".Module" + std::to_string(k) + "_Simulation.";
    for (const std::string& name : {base + "ActCurrent_Simu (ARRAY [0..14] OF INT): ",
                                    base + "I2T_Simu (ARRAY [0..14] OF USINT): ",
                                    base + "SetCurrent_Simu (ARRAY [0..14] OF INT): "})
      EXPECT_EQ(CountContaining(out, name), 1u) << name << "\n" << ::testing::PrintToString(out);
  }
  // After the run the movers stand where the last watch saw them, each on
  // one of the 250 mm modules: set currents there and on no other module.
  const std::string zeros15 = "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
  std::vector<bool> carries(8, false);
  for (const std::string& v : watches.back().values) carries[size_t(std::stod(v) / 250.0) % 8] = true;
  for (size_t k = 0; k < 8; ++k) {
    const std::string name = "symbol Kyr1.P1.Module" + std::to_string(k + 1) + ".Module" + std::to_string(k + 1) +
                             "_Simulation.SetCurrent_Simu (ARRAY [0..14] OF INT): ";
    for (const std::string& line : out) {
      if (line.rfind(name, 0) == 0) {
        EXPECT_EQ(line.substr(name.size()) != zeros15, bool(carries[k])) << line;
      }
    }
  }

  // The files, under the target directory: one dump and one record.
  const std::vector<std::string> dumps = WrittenFiles(out, ".dump");
  const std::vector<std::string> records = WrittenFiles(out, ".record");
  ASSERT_EQ(dumps.size(), 1u) << ::testing::PrintToString(out);
  ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(out);
  EXPECT_EQ(dumps[0], target + "/QbIoKyr.Kyr1.20240101-000006.01.dump");
  EXPECT_EQ(records[0], target + "/QbIoKyr.Rec1.20240101-0000 9.1.record");

  // The record read by qbread: the track positions at the watched cycles
  // it holds are the watched ones, printed alike.
  const HostRun csv = Read({"record", records[0], "--csv"});
  ASSERT_EQ(csv.exitCode, 0) << ::testing::PrintToString(csv.err);
  ASSERT_EQ(csv.out.size(), 16001u);
  const std::vector<std::string> header = SplitCsv(csv.out[0]);
  std::vector<size_t> columns;
  for (int m = 1; m <= kMovers; ++m) {
    const std::string name = "0x0307000" + std::to_string(m) + ".1.ActTrackPosition";
    size_t c = 0;
    while (c < header.size() && header[c] != name) ++c;
    ASSERT_LT(c, header.size()) << name;
    columns.push_back(c);
  }
  std::map<uint64_t, std::vector<std::string>> recorded;
  uint64_t previous = 0;
  for (size_t i = 1; i < csv.out.size(); ++i) {
    const std::vector<std::string> cells = SplitCsv(csv.out[i]);
    ASSERT_GT(cells.size(), columns.back());
    const uint64_t cycle = std::stoull(cells[0]);
    if (i > 1) {
      EXPECT_EQ(cycle, previous + 1) << "slots in time order";
    }
    previous = cycle;
    std::vector<std::string> values;
    for (size_t c : columns) values.push_back(cells[c]);
    recorded[cycle] = values;
  }
  // 2000 cycles after the trigger at 36000: the last 16000 up to 38001.
  EXPECT_EQ(recorded.begin()->first, 22002u);
  EXPECT_EQ(recorded.rbegin()->first, 38001u);
  size_t compared = 0;
  for (const WatchLine& w : watches) {
    auto found = recorded.find(w.cycle);
    if (found == recorded.end()) continue;
    EXPECT_EQ(found->second, w.values) << "cycle " << w.cycle;
    ++compared;
  }
  EXPECT_EQ(compared, 8u);  // cycles 24000 to 38000

  // The plot: one polyline per recorded mover, one point per slot, in time order.
  const std::string svgPath = dir_ + "/positions.svg";
  const HostRun plot = Read({"record", records[0], "--svg", svgPath});
  ASSERT_EQ(plot.exitCode, 0) << ::testing::PrintToString(plot.err);
  EXPECT_EQ(plot.out, Lines{"Wrote " + svgPath + ": 4 movers, 16000 points each"});
  const std::string svg = ReadBytes(svgPath);
  size_t polylines = 0;
  for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
    ++polylines;
    const size_t points = svg.find("points=\"", at);
    ASSERT_NE(points, std::string::npos);
    const size_t end = svg.find('"', points + 8);
    std::stringstream in(svg.substr(points + 8, end - points - 8));
    size_t n = 0;
    double lastX = -1;
    for (std::string pair; in >> pair; ++n) {
      const double x = std::stod(pair.substr(0, pair.find(',')));
      EXPECT_GT(x, lastX) << "point " << n;
      lastX = x;
    }
    EXPECT_EQ(n, 16000u);
  }
  EXPECT_EQ(polylines, 4u);

  // The dump: the unit in operating mode 2, its eight modules and four movers.
  const HostRun dump = Read({"dump", dumps[0]});
  ASSERT_EQ(dump.exitCode, 0) << ::testing::PrintToString(dump.err);
  EXPECT_TRUE(Has(dump.out, "  OperationMode = 2")) << ::testing::PrintToString(dump.out);
  EXPECT_EQ(CountContaining(dump.out, "ModuleStructure (record at byte "), 8u);
  EXPECT_EQ(CountContaining(dump.out, "Mover (record at byte "), 4u);
  EXPECT_EQ(CountContaining(dump.out, "KpuStructure (record at byte "), 1u);
}

// Nothing of a run depends on the wall clock, an address or an unseeded
// value: two runs print the same lines and write the same bytes.
TEST_F(MainJob, TwoRunsGiveTheSameOutputAndByteIdenticalFiles) {
  std::vector<Lines> outputs;
  std::vector<std::vector<std::string>> files;
  for (const char* name : {"first", "second"}) {
    const std::string target = TargetDir(name);
    const HostRun run = Host({"--target-dir", target});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
    Lines out;
    std::vector<std::string> bytes;
    for (const std::string& line : run.out) {
      if (line.rfind("file written: ", 0) == 0) {
        bytes.push_back(ReadBytes(line.substr(14)));
        EXPECT_FALSE(bytes.back().empty()) << line;
        out.push_back("file written: " + line.substr(14 + target.size()));
      } else {
        out.push_back(line);
      }
    }
    outputs.push_back(out);
    files.push_back(bytes);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  ASSERT_EQ(files[0].size(), 2u);
  EXPECT_TRUE(files[0] == files[1]) << "the files differ";
}

// The oval on two tasks on CPUs 1 and 2 (each with its modules, movers,
// axes and drives), in lock-step and serialised over several seeds: the
// watched positions of the single-task run, nothing allocated.
TEST_F(MainJob, OnTwoTasksTheOvalGivesTheSingleTaskPositions) {
  constexpr uint64_t kCycles = 8000;
  const std::string target = TargetDir("run");
  const HostRun reference =
      Host({"--target-dir", target, "--config", WriteFile("single.json", ShortConfig("\"single\"", kCycles, false))});
  ASSERT_EQ(reference.exitCode, 0) << ::testing::PrintToString(reference.err) << ::testing::PrintToString(reference.out);
  ASSERT_TRUE(Has(reference.out, "single task run: 8000 cycles of 250 us, 1 tasks"));
  const std::vector<WatchLine> expected = WatchLines(reference.out);
  ASSERT_EQ(expected.size(), 4u);

  struct Case {
    std::string mode;
    const char* line;
  };
  const Case cases[] = {{"\"lockstep\"", "lock-step run: 8000 cycles of 250 us, 2 tasks"},
                        {"\"serialised\", \"seed\": 1", "serialised run: 8000 cycles of 250 us, 2 tasks"},
                        {"\"serialised\", \"seed\": 2", "serialised run: 8000 cycles of 250 us, 2 tasks"},
                        {"\"serialised\", \"seed\": 77", "serialised run: 8000 cycles of 250 us, 2 tasks"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const HostRun run = Host({"--target-dir", target, "--config", WriteFile("two.json", ShortConfig(c.mode, kCycles, true))});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
    EXPECT_TRUE(Has(run.out, c.line)) << ::testing::PrintToString(run.out);
    EXPECT_TRUE(Has(run.out, "allocations in the cycles: 0")) << ::testing::PrintToString(run.out);
    EXPECT_EQ(CountContaining(run.out, "  task \"KyrTask2\" (0x02010011): 8000 cycles"), 1u)
        << ::testing::PrintToString(run.out);
    const std::vector<WatchLine> watched = WatchLines(run.out);
    ASSERT_EQ(watched.size(), expected.size());
    for (size_t i = 0; i < watched.size(); ++i) {
      EXPECT_EQ(watched[i].cycle, expected[i].cycle);
      EXPECT_EQ(watched[i].values, expected[i].values) << "cycle " << watched[i].cycle;
    }
  }
}

}  // namespace
