// The harness configuration most cycle tests run with: a mode, a number of
// tasks and a seed, everything else as the harness sets it.
#pragma once

#include <cstdint>

#include "harness/Harness.h"

namespace qbtest {

inline qbstandin::HarnessConfig HarnessConfigOf(qbstandin::HarnessMode mode, uint32_t tasks, uint64_t seed = 1) {
  qbstandin::HarnessConfig config;
  config.mode = mode;
  config.taskCount = tasks;
  config.seed = seed;
  return config;
}

}  // namespace qbtest
