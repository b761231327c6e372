/*
 * Works as a fixed-size stack of destructors: Register pushes, RunLate pops only the entries
 * counted as late, and RunAll pops the rest at unloading.
 */
#include "framework/module/StaticObjectRegistry.h"

#include "framework/text/DebugPrint.h"

namespace QbIoKyr {

namespace {
constinit StaticObjectRegistry g_moduleStaticObjects;
}  // namespace

StaticObjectRegistry& ModuleStaticObjects() { return g_moduleStaticObjects; }

void StaticObjectRegistry::Clear() {
  for (StaticDestructor& entry : entries_) entry = nullptr;
  used_ = 0;
  failures_ = 0;
  late_ = 0;
  started_ = false;
}

QbResult StaticObjectRegistry::Register(StaticDestructor destructor) {
  if (used_ < kCapacity && destructor) {
    entries_[used_++] = destructor;
    if (started_) ++late_;
    return QB_OK;
  }
  ++failures_;
  DebugPrint(
      "Quorbel: Caution! Too many static instances. Number of static objects exceeds #%i. "
      "Destructor at address 0x%p will not be called on shutdown!\n",
      static_cast<int>(kCapacity), reinterpret_cast<uint64_t>(destructor));
  return QbCode(0xFFFFFFFFu);
}

void StaticObjectRegistry::StartRun(const StaticInitialiserStep* steps, uint32_t count) {
  const uint32_t before = used_;
  for (uint32_t i = 0; i < count; ++i)
    if (steps[i].run) steps[i].run();
  // With 3 entries before and 5 after, 2 become late. In the first run started_ is still false, so
  // Register has not counted them already.
  late_ += used_ - before;
  started_ = true;
}

void StaticObjectRegistry::RunLate() {
  // Late entries were appended last, so popping from the top reaches them first. Each entry is
  // removed before its call, so a destructor may register another, which this loop then runs too.
  while (late_ > 0 && used_ > 0) {
    StaticDestructor destructor = entries_[--used_];
    entries_[used_] = nullptr;
    --late_;
    destructor();
  }
}

void StaticObjectRegistry::RunAll() {
  while (used_ > 0) {
    StaticDestructor destructor = entries_[--used_];
    entries_[used_] = nullptr;
    destructor();
  }
  late_ = 0;
  failures_ = 0;
}

}  // namespace QbIoKyr
