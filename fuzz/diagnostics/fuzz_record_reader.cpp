// qbread's record file parser, both printers and the SVG plot on fuzzed files. The bytes
// are copied into a block of exactly their size, so a read past the end is
// caught by the sanitizer; a file that parses must print without reading
// outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "diagnostics/reader/RecordFileReader.h"
#include "diagnostics/reader/RecordSvg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  qbread::RecordFile file;
  std::string error;
  if (!qbread::ParseRecordFile(bytes.get(), size, file, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  // Printing walks every slot; keep the fuzzer's cases small.
  if (file.SlotCount() * file.ranges.size() > 4096) return 0;
  std::ostringstream text, csv, svg;
  qbread::PrintRecordFile(file, text);
  qbread::PrintRecordCsv(file, csv);
  qbread::SvgSummary summary;
  if (!qbread::WriteRecordSvg(file, 250e-6, svg, &summary, &error) && error.empty()) __builtin_trap();
  return 0;
}
