// The static objects of a module file. C++ global objects with constructors
// are not used in a module: what a module needs at load is built by explicit
// initialiser functions that DllMain(attach) runs in a fixed order, and the
// destructor of whatever they build is registered here. At unloading every
// registered destructor runs, last first.
//
// Destructors registered after the start run (the first Init's static-object
// check) are the late ones: the last Shutdown runs them, before unloading.
//
// The registry is used from the loader's thread only (load, Init, Shutdown,
// unload), one call at a time.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

using StaticDestructor = void (*)();
using StaticInitialiser = void (*)();

// One named step of a module's load-time initialisers. A step without a
// function holds the place of an initialiser that a later part of the module
// supplies, so that the order of the steps is fixed.
struct StaticInitialiserStep {
  const char* name;
  StaticInitialiser run;
};

struct StaticInitialiserTable {
  const StaticInitialiserStep* steps;
  uint32_t count;
};

class StaticObjectRegistry {
 public:
  static constexpr uint32_t kCapacity = 128;

  constexpr StaticObjectRegistry() = default;
  StaticObjectRegistry(const StaticObjectRegistry&) = delete;
  StaticObjectRegistry& operator=(const StaticObjectRegistry&) = delete;

  // Empty table, no failures, not started.
  void Clear();

  // Appends the destructor: 0. A full table or a null destructor counts a
  // failure, prints a caution through the debug output and answers
  // 0xFFFFFFFF; such a destructor is never called.
  QbResult Register(StaticDestructor destructor);

  // Runs the module's second initialiser table, counts what it registered
  // as late and marks the registry started. An initialiser may raise the
  // runtime exception; it reaches the caller.
  void StartRun(const StaticInitialiserStep* steps, uint32_t count);

  // Calls the late destructors, last first, and removes them.
  void RunLate();

  // Unloading: calls every registered destructor, last first; then count and
  // failures are 0.
  void RunAll();

  uint32_t Count() const { return used_; }
  uint32_t Failures() const { return failures_; }
  uint32_t LateCount() const { return late_; }
  bool Started() const { return started_; }

 private:
  StaticDestructor entries_[kCapacity]{};
  uint32_t used_ = 0;
  uint32_t failures_ = 0;
  uint32_t late_ = 0;
  bool started_ = false;
};

// The registry of this module file.
StaticObjectRegistry& ModuleStaticObjects();

// Registers at the registry of this module file.
inline QbResult RegisterStaticDestructor(StaticDestructor destructor) {
  return ModuleStaticObjects().Register(destructor);
}

}  // namespace QbIoKyr
