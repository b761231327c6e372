/*
 * Turns numeric codes into one-line texts by searching two fixed tables, one for ADS results and
 * one for AMS errors. A code without an entry still gives a text with its number.
 */
#include "AdsCodeNames.h"

#include <cstdio>

namespace kyrads {

namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};

// Searched from the top by code, so gaps and order do not matter, but of two entries with one code
// the first would win.
constexpr CodeName kAdsResults[] = {
    {0x000, "no error"},
    {0x700, "JSON text not readable"},
    {0x701, "service not supported"},
    {0x702, "invalid index group"},
    {0x703, "invalid index offset or index"},
    {0x704, "not allowed or null pointer"},
    {0x705, "invalid size"},
    {0x706, "invalid value or missing address"},
    {0x708, "busy"},
    {0x709, "no such pending request"},
    {0x70A, "out of memory"},
    {0x70B, "invalid parameter or format"},
    {0x70C, "not found"},
    {0x70D, "not possible on this symbol"},
    {0x70E, "not served or objects do not match"},
    {0x710, "symbol not found or no symbols loaded"},
    {0x711, "handle of another table instance"},
    {0x712, "invalid state"},
    {0x714, "invalid notification handle"},
    {0x715, "notification client unknown"},
    {0x716, "no more handles"},
    {0x717, "invalid watch size"},
    {0x718, "notifications not initialised"},
    {0x71A, "no interface"},
    {0x721, "invalid array index"},
    {0x722, "symbol without data or not active"},
    {0x723, "read-only or access denied"},
    {0x72C, "fault during a method call"},
    {0x734, "out of range"},
    {0x741, "length without data"},
};

constexpr CodeName kAmsErrors[] = {
    {4, "request queue full"},
    {6, "target NetId unknown"},
    {7, "target port unknown"},
    {11, "message not served"},
};

// The longest text, 0xFFFFFFFF, needs 11 bytes with its terminator.
std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

}  // namespace

std::string AdsResultText(uint32_t result) {
  for (const CodeName& c : kAdsResults)
    if (c.code == result) return Hex(result) + " " + c.name;
  return Hex(result) + " unknown code";
}

// The number is decimal here, unlike the results' hex. Zero has no entry and would read as
// unknown, so callers ask only after a nonzero error.
std::string AmsErrorText(uint32_t error) {
  for (const CodeName& c : kAmsErrors)
    if (c.code == error) return std::to_string(error) + " " + c.name;
  return std::to_string(error) + " unknown AMS error";
}

}  // namespace kyrads
