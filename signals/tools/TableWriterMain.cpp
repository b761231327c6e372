// kyr_table_writer: writes masked current-table files.
//
//   kyr_table_writer synthetic FOLDER        every table of the store, as
//                                            FOLDER/<name>.bootdata
//   kyr_table_writer write DESCRIPTION FILE  one file from a description
//                                            (text form in CurrentTableWriter.h)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "signals/tools/CurrentTableWriter.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kyr_table_writer synthetic FOLDER\n"
               "       kyr_table_writer write DESCRIPTION FILE\n");
  // Exit code 2 stands for a wrong command line, 1 for a correct command that failed and 0 for
  // success.
  return 2;
}

int WriteSynthetic(const std::string& folder) {
  std::string error;
  // The text left in error is printed as the name of what could not be written, not as a reason.
  if (!QbIoKyr::TableWriter::WriteSyntheticTables(folder, &error)) {
    std::fprintf(stderr, "kyr_table_writer: cannot write '%s'\n", error.c_str());
    return 1;
  }
  return 0;
}

int WriteDescribed(const std::string& descriptionPath, const std::string& filePath) {
  std::ifstream in(descriptionPath);
  if (!in) {
    std::fprintf(stderr, "kyr_table_writer: cannot read '%s'\n", descriptionPath.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  QbIoKyr::TableWriter::TableDescription description;
  std::string error;
  // Parsing finishes before the output file is touched, so a malformed description leaves an
  // existing file as it was. An empty description file reaches the parser as an empty text, and
  // the parser decides whether that is an error.
  if (!QbIoKyr::TableWriter::ParseDescription(text.str(), &description, &error)) {
    std::fprintf(stderr, "kyr_table_writer: %s: %s\n", descriptionPath.c_str(), error.c_str());
    return 1;
  }
  if (!QbIoKyr::TableWriter::WriteHostFile(filePath, QbIoKyr::TableWriter::TableFileBytes(description))) {
    std::fprintf(stderr, "kyr_table_writer: cannot write '%s'\n", filePath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so synthetic takes exactly one argument and write exactly two. A
  // missing or surplus argument ends in the usage text.
  if (argc == 3 && std::string(argv[1]) == "synthetic") return WriteSynthetic(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "write") return WriteDescribed(argv[2], argv[3]);
  return Usage();
}
