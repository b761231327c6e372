// What each task of a harness-driven unit did in the cycle just run, for
// the benchmarks that tell a unit's own work apart from the barrier waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "qb/QbTasks.h"
#include "server/Runtime.h"

namespace benchtimes {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What each task did in the cycle just run: when its first input call
// began, when its last output call ended, and when it arrived at each of
// its barrier waits. A barrier lets its waiters go when the last of them
// arrives, so a task's own work is its time between its start, the
// releases and its end, less the time it spent from each arrival to the
// release. Each task writes its own record only; the driver reads them
// after the cycle, which the harness orders after every task's end.
class TaskTimes final : public ICyclicIoDriver {
 public:
  static constexpr uint32_t kMaxWaits = 8;
  struct Record {
    int64_t start = 0;
    int64_t end = 0;
    uint32_t waits = 0;
    int64_t arrivals[kMaxWaits] = {};
  };

  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void* context) override {
    Record& r = *static_cast<Record*>(context);
    r.waits = 0;
    r.start = NowNs();
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void* context) override {
    static_cast<Record*>(context)->end = NowNs();
    return QB_OK;
  }
  void Arrived(uint32_t task) {
    Record& r = records[task];
    if (r.waits < kMaxWaits) r.arrivals[r.waits] = NowNs();
    ++r.waits;
  }
  // The cycle's own work of the busiest task, in ns; negative when the
  // tasks did not wait alike.
  int64_t BusiestWork() const {
    const uint32_t waits = records[indices[0]].waits;
    int64_t releases[kMaxWaits] = {};
    for (uint32_t t = 0; t < count; ++t) {
      const Record& r = records[indices[t]];
      if (r.waits != waits || waits > kMaxWaits) return -1;
      for (uint32_t k = 0; k < waits; ++k) releases[k] = std::max(releases[k], r.arrivals[k]);
    }
    int64_t busiest = 0;
    for (uint32_t t = 0; t < count; ++t) {
      const Record& r = records[indices[t]];
      int64_t work = 0, from = r.start;
      for (uint32_t k = 0; k < waits; ++k) {
        work += r.arrivals[k] - from;
        from = releases[k];
      }
      work += r.end - from;
      busiest = std::max(busiest, work);
    }
    return busiest;
  }

  // By the runtime's task index; the unit's tasks are listed in indices.
  Record records[qbstandin::kMaxTasks];
  uint32_t indices[qbstandin::kMaxTasks] = {};
  uint32_t count = 0;
};

}  // namespace benchtimes
