// A handle by name with a three-level member path over 10 000 symbols, and
// its release: what a client's handle request (group 0xF003) costs outside
// the cycle. The path's symbol is found by prefix in the sorted index, then
// two member steps make the dynamic entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ads/AdsEntries.h"
#include "ads/CAdsQueuedWatchServer.h"

using namespace QbIoKyr;

namespace {

// Values go in through memcpy in the host's byte order, so the offset need not be aligned. The two
// bytes at the offset must already exist in the vector, since nothing here checks or grows it.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The closing zero is written but not counted in the length fields: "MAIN.a" would take 7 bytes
// with a stored length of 6.
void Text(std::vector<uint8_t>& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

// Sub-items are complete records of this same layout, nested after the three texts. A plain LREAL
// record is 42 + 6 + 1 + 1 = 50 bytes.
std::vector<uint8_t> Datatype(const std::string& name, const std::string& type, uint32_t size, uint32_t offs,
                              const std::vector<std::vector<uint8_t>>& subItems) {
  std::vector<uint8_t> b(42);
  Put32(b, 16, size);
  Put32(b, 20, offs);
  Put32(b, 24, subItems.empty() ? 5 : 65);
  Put16(b, 32, uint16_t(name.size()));
  Put16(b, 34, uint16_t(type.size()));
  Put16(b, 40, uint16_t(subItems.size()));
  Text(b, name);
  Text(b, type);
  Text(b, "");
  for (const auto& sub : subItems) b.insert(b.end(), sub.begin(), sub.end());
  // The total can be written only here, once the texts and nested sub-items are in place.
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

std::string StationName(uint32_t i) {
  char name[32];
  // Zero padding to five digits makes name order equal to numeric order, so the symbols are
  // generated already sorted.
  std::snprintf(name, sizeof name, "MAIN.fbStation%05u", i);
  return name;
}

CAdsQueuedWatchServer& Server() {
  // The static pointer builds the table on the first call and reuses it when the library runs the
  // benchmark again with other iteration counts.
  static CAdsQueuedWatchServer* server = [] {
    auto* s = new CAdsQueuedWatchServer;
    std::vector<uint8_t> symbols, datatypes;
    for (uint32_t i = 0; i < 10000; ++i) {
      const std::string name = StationName(i);
      // An offset is kept instead of a pointer because the appends below may move the buffer.
      const size_t at = symbols.size();
      symbols.resize(at + 30);
      Put32(symbols, at + 4, 0x4020);
      // The 64-byte step equals the size of ST_Station, so the stations do not overlap.
      Put32(symbols, at + 8, i * 64);
      Put32(symbols, at + 12, 64);
      Put32(symbols, at + 16, 65);
      Put16(symbols, at + 24, uint16_t(name.size()));
      Put16(symbols, at + 26, 10);
      Text(symbols, name);
      Text(symbols, "ST_Station");
      Text(symbols, "");
      Put32(symbols, at, uint32_t(symbols.size() - at));
    }
    // fActPosition lies at 8 in the axis and stAxis at 16 in the station, so station 37 has it at
    // 37 * 64 + 16 + 8 = 2392.
    const auto axis = Datatype("ST_Axis", "", 32, 0,
                               {Datatype("fActPosition", "LREAL", 8, 8, {}), Datatype("fSetPosition", "LREAL", 8, 16, {})});
    const auto lreal = Datatype("LREAL", "", 8, 0, {});
    const auto station =
        Datatype("ST_Station", "", 64, 0, {Datatype("nState", "DINT", 4, 0, {}), Datatype("stAxis", "ST_Axis", 32, 16, {})});
    for (const auto* d : {&lreal, &axis, &station}) datatypes.insert(datatypes.end(), d->begin(), d->end());
    std::vector<uint8_t> request(24, 0);
    Put32(request, 0, 10000);
    Put32(request, 4, uint32_t(symbols.size()));
    // Three counts the top-level records; nested sub-items are left out.
    Put32(request, 8, 3);
    Put32(request, 12, uint32_t(datatypes.size()));
    Put32(request, 16, 2048);
    request.insert(request.end(), symbols.begin(), symbols.end());
    request.insert(request.end(), datatypes.begin(), datatypes.end());
    if (s->SymbolTables().WriteSymbolDownload(uint32_t(request.size()), request.data()) != 0) std::abort();
    return s;
  }();
  return *server;
}

void BM_GetHandleByNameThreeLevels10k(benchmark::State& state) {
  CAdsQueuedWatchServer& server = Server();
  std::vector<std::string> paths;
  // A step of 37 gives 271 paths spread over the whole table, formatted ahead of the timed loop.
  for (uint32_t i = 0; i < 10000; i += 37) paths.push_back(StationName(i) + ".stAxis.fActPosition");
  size_t next = 0;
  for (auto _ : state) {
    const std::string& path = paths[next];
    uint32_t result = 0x710;
    // The length passed includes the terminating zero.
    const uint32_t handle = server.GetHandleByName(path.c_str(), uint32_t(path.size() + 1), &result);
    if (handle == 0) state.SkipWithError("not resolved");
    // Releasing in the same iteration keeps handles from piling up over the run.
    benchmark::DoNotOptimize(server.ReleaseDynamicHandle(handle));
    if (++next == paths.size()) next = 0;
  }
}
BENCHMARK(BM_GetHandleByNameThreeLevels10k);

}  // namespace
