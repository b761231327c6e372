// What the stand-in records of the modules' traces, server-log entries and
// runtime events, for assertions in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbTypes.h"

namespace qbstandin {

struct TraceRecord {
  uint32_t level;
  std::string text;
};

struct ServerLogRecord {
  uint32_t level;
  uint32_t objectId;       // of the reporting object, 0 when none
  std::string objectName;
  uint32_t id;
  std::string types;
  std::vector<std::string> arguments;  // decoded by the type string
};

struct EventRecord {
  QbGuid eventClass;
  uint32_t id;
  uint16_t severity;
  std::string sourceName;
  std::vector<uint16_t> typeCodes;
  std::vector<uint8_t> data;
  std::vector<std::string> arguments;  // decoded from type codes and data
};

// A thread-safe list of records.
template <typename T>
class RecordList {
 public:
  void Add(T record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_) listener_(record);
    items_.push_back(std::move(record));
  }
  // Sees each record as it is added, on the adding thread (a task's during a
  // cycle), under the list's lock, so records of one list arrive one at a
  // time. Null: none.
  void SetListener(std::function<void(const T&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
  }
  std::vector<T> Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
  std::function<void(const T&)> listener_;
};

}  // namespace qbstandin
