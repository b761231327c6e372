// The symbol table kyr_ads_test_server downloads into its own server: a few
// plain values, a cycle counter, an array and a structure in the server's
// block of group 0x4020 (byte offsets), so that values by handle and by
// name, members, array elements, sums and notifications can be shown end
// to end. Symbols and datatypes in name order (both are searched by name).
#pragma once

#include <cstdint>
#include <cstring>

#include "../server/TestServer.h"
#include "../tables/AdsTableBytes.h"

namespace adse2e {

using adstabletest::Bytes;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;

// Where each symbol lies in the block.
inline constexpr uint32_t kIntAt = 0;       // MAIN.a_int, INT
inline constexpr uint32_t kDintAt = 4;      // MAIN.b_dint, DINT
inline constexpr uint32_t kLrealAt = 8;     // MAIN.c_lreal, LREAL
inline constexpr uint32_t kCounterAt = 16;  // MAIN.d_counter, UDINT: the cycle count
inline constexpr uint32_t kPosAt = 24;      // MAIN.e_pos, ARRAY [0..3] OF LREAL
inline constexpr uint32_t kAxisAt = 56;     // MAIN.f_axis, T_Axis {speed LREAL, state DINT, id INT}

// The values the server starts with.
inline constexpr int16_t kIntValue = -3;
inline constexpr int32_t kDintValue = 0x12345678;
inline constexpr double kLrealValue = 2.5;
inline constexpr double kPosValues[4] = {100.0, 200.5, 300.25, 400.125};
inline constexpr double kAxisSpeed = 1.5;
inline constexpr int32_t kAxisState = 3;
inline constexpr int16_t kAxisId = 42;

inline Bytes Member(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t adsType) {
  return adstabletest::DatatypeEntry(DatatypeSpec{.name = name, .type = type, .size = size, .offs = offs, .adsType = adsType});
}

inline adstabletest::Tables E2eTable() {
  constexpr uint32_t g = adsservertest::kByteGroup;
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "MAIN.a_int", .type = "INT", .group = g, .offset = kIntAt, .size = 2, .adsType = 2});
  t.Add(SymbolSpec{.name = "MAIN.b_dint", .type = "DINT", .group = g, .offset = kDintAt, .size = 4, .adsType = 3});
  t.Add(SymbolSpec{.name = "MAIN.c_lreal", .type = "LREAL", .group = g, .offset = kLrealAt, .size = 8, .adsType = 5});
  t.Add(SymbolSpec{.name = "MAIN.d_counter", .type = "UDINT", .group = g, .offset = kCounterAt, .size = 4,
                   .adsType = 19});
  t.Add(SymbolSpec{.name = "MAIN.e_pos", .type = "ARRAY [0..3] OF LREAL", .group = g, .offset = kPosAt, .size = 32,
                   .adsType = 5});
  t.Add(SymbolSpec{.name = "MAIN.f_axis", .type = "T_Axis", .group = g, .offset = kAxisAt, .size = 16, .adsType = 65});
  t.Add(DatatypeSpec{.name = "ARRAY [0..3] OF LREAL", .type = "LREAL", .size = 32, .adsType = 5, .dims = {{0, 4}}});
  t.Add(DatatypeSpec{.name = "DINT", .size = 4, .adsType = 3});
  t.Add(DatatypeSpec{.name = "INT", .size = 2, .adsType = 2});
  t.Add(DatatypeSpec{.name = "LREAL", .size = 8, .adsType = 5});
  t.Add(DatatypeSpec{.name = "T_Axis",
                     .size = 16,
                     .adsType = 65,
                     .subItems = {Member("speed", "LREAL", 0, 8, 5), Member("state", "DINT", 8, 4, 3),
                                  Member("id", "INT", 12, 2, 2)}});
  t.Add(DatatypeSpec{.name = "UDINT", .size = 4, .adsType = 19});
  return t;
}

// The 0xF00D download of the table, with room for 64 dynamic entries.
inline Bytes E2eTableDownload() { return adstabletest::SymbolDownload(E2eTable(), 64); }

// The block's start values.
inline void FillStartValues(uint8_t* block) {
  std::memcpy(block + kIntAt, &kIntValue, 2);
  std::memcpy(block + kDintAt, &kDintValue, 4);
  std::memcpy(block + kLrealAt, &kLrealValue, 8);
  std::memcpy(block + kPosAt, kPosValues, sizeof kPosValues);
  std::memcpy(block + kAxisAt, &kAxisSpeed, 8);
  std::memcpy(block + kAxisAt + 8, &kAxisState, 4);
  std::memcpy(block + kAxisAt + 12, &kAxisId, 2);
}

}  // namespace adse2e
