// qbread: prints the diagnostics files of the KYR system.
//
//   qbread record FILE [--csv]   a record file of the data recorder
//   qbread dump FILE             a dump file of a processing unit
//
// Exit codes: 0 printed, 1 wrong command line, 2 the file cannot be read or
// is no well-formed file of that kind (one line on stderr says why).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/reader/DumpFileReader.h"
#include "diagnostics/reader/RecordFileReader.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadFile = 2;

int Usage() {
  std::cerr << "usage: qbread record FILE [--csv]\n       qbread dump FILE\n";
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

int Record(const std::string& path, bool csv) {
  std::vector<uint8_t> bytes;
  std::string error;
  qbread::RecordFile file;
  if (!ReadWholeFile(path, bytes, error) || !qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) {
    std::cerr << "qbread: " << path << ": " << error << "\n";
    return kExitBadFile;
  }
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string kind = args[0];
  std::string path;
  bool csv = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--csv")
      csv = true;
    else if (path.empty() && (args[i].empty() || args[i][0] != '-'))
      path = args[i];
    else
      return Usage();
  }
  if (path.empty()) return Usage();
  if (kind == "record") return Record(path, csv);
  if (kind == "dump" && !csv) return Dump(path);
  return Usage();
}
