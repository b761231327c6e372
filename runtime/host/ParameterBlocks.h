// The bytes the host hands to objects for configured parameter values: a
// value on its own (a write between cycles) and the runtime's
// init-parameter list for INIT->PREOP.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/config/SystemConfig.h"

namespace qbstandin {

// The id a task or object reference stands for when it is written.
using ReferenceIds = std::function<uint32_t(const ConfigReference&)>;

// A value's bytes; a task or object reference is its u32 id, little-endian;
// a u32s value its words one after another, each object named as its id.
std::vector<uint8_t> ParameterBytes(const ConfigValue& value, const ReferenceIds& idOf);

// The init-parameter list, little-endian in 32-bit words: a 12-byte header
// (u32 total size, u16 entry count, 6 bytes 0), then per entry {u32
// selector, u32 pid, u32 length, data} with the data padded to 4 bytes.
std::vector<uint32_t> BuildInitParameterList(const std::vector<ParameterWrite>& entries, const ReferenceIds& idOf);

}  // namespace qbstandin
