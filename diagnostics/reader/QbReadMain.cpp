// qbread: prints the diagnostics files of the KYR system.
//
//   qbread record FILE [--csv]   a record file of the data recorder
//   qbread record FILE --svg OUT [--cycle-us N]
//                                the recorded movers' track positions against
//                                time as an SVG plot in OUT (cycle time N µs,
//                                default 250: the file does not hold it)
//   qbread dump FILE             a dump file of a processing unit
//
// Exit codes: 0 printed, 1 wrong command line, 2 the file cannot be read or
// is no well-formed file of that kind (one line on stderr says why).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/reader/DumpFileReader.h"
#include "diagnostics/reader/RecordFileReader.h"
#include "diagnostics/reader/RecordSvg.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadFile = 2;

int Usage() {
  std::cerr << "usage: qbread record FILE [--csv]\n"
               "       qbread record FILE --svg OUT [--cycle-us N]\n"
               "       qbread dump FILE\n";
  return kExitUsage;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  return true;
}

struct RecordOptions {
  bool csv = false;
  std::string svgPath;
  double cycleSeconds = 250e-6;
};

int WriteSvg(const qbread::RecordFile& file, const std::string& path, const RecordOptions& options) {
  std::ostringstream svg;
  qbread::SvgSummary summary;
  std::string error;
  if (!qbread::WriteRecordSvg(file, options.cycleSeconds, svg, &summary, &error)) {
    std::cerr << "qbread: " << path << ": " << error << "\n";
    return kExitBadFile;
  }
  std::ofstream out(options.svgPath, std::ios::binary | std::ios::trunc);
  out << svg.str();
  out.close();
  if (!out) {
    std::cerr << "qbread: " << options.svgPath << ": cannot be written\n";
    return kExitBadFile;
  }
  std::cout << "Wrote " << options.svgPath << ": " << summary.movers << " movers, " << summary.points
            << " points each\n";
  return 0;
}

int Record(const std::string& path, const RecordOptions& options) {
  std::vector<uint8_t> bytes;
  std::string error;
  qbread::RecordFile file;
  if (!ReadWholeFile(path, bytes, error) || !qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) {
    std::cerr << "qbread: " << path << ": " << error << "\n";
    return kExitBadFile;
  }
  if (!options.svgPath.empty()) return WriteSvg(file, path, options);
  const bool csv = options.csv;
  if (csv)
    qbread::PrintRecordCsv(file, std::cout);
  else
    qbread::PrintRecordFile(file, std::cout);
  std::cout.flush();
  return std::cout ? 0 : kExitBadFile;
}

int Dump(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  qbread::DumpFile file;
  if (!ReadWholeFile(path, bytes, error) || !qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) {
    std::cerr << "qbread: " << path << ": " << error << "\n";
    return kExitBadFile;
  }
  qbread::PrintDumpFile(file, std::cout);
  std::cout.flush();
  return std::cout ? 0 : kExitBadFile;
}

// A cycle time in µs: a finite number above 0 and at most one second.
bool ParseCycleMicroseconds(const std::string& text, double& seconds) {
  char* end = nullptr;
  const double us = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(us > 0.0) || us > 1e6) return false;
  seconds = us * 1e-6;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string kind = args[0];
  std::string path;
  RecordOptions options;
  bool cycleGiven = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--csv") {
      options.csv = true;
    } else if (args[i] == "--svg" && i + 1 < args.size() && !args[i + 1].empty()) {
      options.svgPath = args[++i];
    } else if (args[i] == "--cycle-us" && i + 1 < args.size()) {
      if (!ParseCycleMicroseconds(args[++i], options.cycleSeconds)) return Usage();
      cycleGiven = true;
    } else if (path.empty() && (args[i].empty() || args[i][0] != '-')) {
      path = args[i];
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  const bool svg = !options.svgPath.empty();
  if ((options.csv && svg) || (cycleGiven && !svg)) return Usage();
  if (kind == "record") return Record(path, options);
  if (kind == "dump" && !options.csv && !svg) return Dump(path);
  return Usage();
}
