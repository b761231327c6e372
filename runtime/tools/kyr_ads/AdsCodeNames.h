// Texts for the result codes an ADS server of this system answers and the
// AMS errors its router and request queue put into a header.
#pragma once

#include <cstdint>
#include <string>

namespace kyrads {

// "0x705 invalid size"; "0x0 no error"; unknown codes "0x1234 unknown code".
std::string AdsResultText(uint32_t result);
// "4 request queue full"; unknown errors "n unknown AMS error".
std::string AmsErrorText(uint32_t error);

}  // namespace kyrads
