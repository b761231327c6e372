// Counts heap allocations made by the process: global operator new and
// malloc/calloc/realloc. Linked into the test programs and the host, so a
// stray allocation inside a cycle is seen even when it bypasses QbMemAllocate.
//
//   qbstandin::AllocationScope scope;   // counts this thread's allocations
//   RunCycle();
//   EXPECT_EQ(scope.Count(), 0u);
#pragma once

#include <cstdint>

namespace qbstandin {

// Allocations of every thread since start.
uint64_t TotalAllocations();

// Allocations made by the calling thread while at least one scope is open on it.
class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;
  uint64_t Count() const;

 private:
  uint64_t start_;
};

// Leaves the calling thread's allocations uncounted while it lives (scopes
// and regions alike): the stand-in's own records of traces, log entries and
// events are not allocations of the code under test.
class AllocationPause {
 public:
  AllocationPause();
  ~AllocationPause();
  AllocationPause(const AllocationPause&) = delete;
  AllocationPause& operator=(const AllocationPause&) = delete;
};

// Marks every thread at once: allocations of any thread between Begin and End
// are counted (for cycles that run on harness threads).
void BeginGlobalRegion();
uint64_t EndGlobalRegion();  // allocations seen inside the region

}  // namespace qbstandin
