// The symbol table's two costs outside the cycle: building a SymbolData
// from a 5 MB download, and a lookup by name in a table of 10 000 symbols
// (what a handle request or a sum command pays per name).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ads/AdsEntries.h"
#include "ads/AdsSymbolTables.h"

using namespace QbIoKyr;

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The name is 39 characters for any index below 100 000, which keeps the records equally long,
// well inside the buffer and in name order.
std::string SymbolNameOf(uint32_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "MAIN.fbStation%05u.stAxis.fActPosition", i);
  return name;
}

// count symbols of about 100 bytes each, of four structure types.
struct Download {
  // The data goes to AllocSymbolData as bare pointers, so the counts and byte sizes in this header
  // must match the two vectors.
  SymbolDataHeader header{};
  std::vector<uint8_t> symbols, datatypes;
};

// Each symbol takes a 30-byte head plus name, type and comment with their zeros: 30 + 40 + 9 + 42
// = 121 bytes. The types ST_Axis0 to ST_Axis3 are used in turn, and all four are defined in the
// second loop.
Download MakeDownload(uint32_t count) {
  Download d;
  const char* comment = "actual position of the station axis in mm";
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = SymbolNameOf(i);
    const std::string type = "ST_Axis" + std::to_string(i % 4);
    const size_t at = d.symbols.size();
    d.symbols.resize(at + 30);
    // This refers to the vector itself, not to its storage, so it stays valid when the inserts
    // reallocate; the head fields are reached by offset for the same reason.
    std::vector<uint8_t>& b = d.symbols;
    Put32(b, at + 4, 0x4020);
    Put32(b, at + 8, i * 8);
    Put32(b, at + 12, 8);
    Put32(b, at + 16, 5);
    Put16(b, at + 24, uint16_t(name.size()));
    Put16(b, at + 26, uint16_t(type.size()));
    Put16(b, at + 28, uint16_t(std::strlen(comment)));
    for (const std::string& text : {name, type, std::string(comment)}) {
      b.insert(b.end(), text.begin(), text.end());
      b.push_back(0);
    }
    // Written last because the record's length is known only after its texts.
    Put32(b, at, uint32_t(b.size() - at));
  }
  for (uint32_t t = 0; t < 4; ++t) {
    const std::string name = "ST_Axis" + std::to_string(t);
    const size_t at = d.datatypes.size();
    d.datatypes.resize(at + 42);
    std::vector<uint8_t>& b = d.datatypes;
    Put32(b, at + 16, 8);
    Put16(b, at + 32, uint16_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    // One zero ends the name; the other two are the empty type and comment, whose lengths stay 0
    // from the resize. The record is 42 + 8 + 3 = 53 bytes.
    b.insert(b.end(), {0, 0, 0});
    Put32(b, at, uint32_t(b.size() - at));
  }
  d.header.version = 3;
  d.header.headerSize = 64;
  d.header.symbolCount = count;
  d.header.symbolBytes = uint32_t(d.symbols.size());
  d.header.datatypeCount = 4;
  d.header.datatypeBytes = uint32_t(d.datatypes.size());
  d.header.dynamicEntries = 2048;
  d.header.flags = 0x8;  // sort the indexes
  return d;
}

// The download is made once outside the loop, so the time covers building the table and freeing it
// again.
void BM_AllocSymbolData5MB(benchmark::State& state) {
  const Download d = MakeDownload(50000);
  AdsSymbolTables tables;
  for (auto _ : state) {
    SymbolData* data = tables.AllocSymbolData(d.header, d.symbols.data(), d.datatypes.data());
    if (!data) state.SkipWithError("no table");
    benchmark::DoNotOptimize(data);
    // Freed in every iteration, so that tables of several megabytes do not accumulate.
    tables.FreeSymbolData(data);
  }
  state.counters["bytes"] = double(d.symbols.size() + d.datatypes.size());
}
BENCHMARK(BM_AllocSymbolData5MB)->Unit(benchmark::kMillisecond);

void BM_FindSymbol10k(benchmark::State& state) {
  const Download d = MakeDownload(10000);
  AdsSymbolTables tables;
  SymbolData* data = tables.AllocSymbolData(d.header, d.symbols.data(), d.datatypes.data());
  // FindSymbol takes no table argument, so the new data has to be handed to the tables before the
  // first look-up.
  tables.AdsSymbolDownload2(&data);
  std::vector<std::string> names;
  // These 271 names all exist in the table, so the benchmark times hits, not misses.
  for (uint32_t i = 0; i < 10000; i += 37) names.push_back(SymbolNameOf(i));
  size_t next = 0;
  for (auto _ : state) {
    const uint8_t* entry = tables.FindSymbol(names[next].c_str());
    benchmark::DoNotOptimize(entry);
    if (++next == names.size()) next = 0;
  }
}
BENCHMARK(BM_FindSymbol10k);

}  // namespace
