// qbread's dump parser and printer on fuzzed files. The bytes are copied into
// a block of exactly their size, so a read past the end is caught by the
// sanitizer; nesting is bounded by the parser, and a file that parses must
// print.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "diagnostics/reader/DumpFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  qbread::DumpFile file;
  std::string error;
  if (!qbread::ParseDumpFile(bytes.get(), size, file, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::ostringstream text;
  qbread::PrintDumpFile(file, text);
  return 0;
}
