// The JSON tests' server: the test server's block of symbol data, and a
// time hook that answers a set time.
#pragma once

#include "../server/TestServer.h"
#include "JsonTable.h"

namespace adsjsontest {

class JsonServer : public adsservertest::TestServer {
 public:
  using CAdsWatchServerR0::nextNotificationHandle_;
  uint64_t time = 0;
  uint64_t JsonTimeHook() override { return time; }
};

}  // namespace adsjsontest
