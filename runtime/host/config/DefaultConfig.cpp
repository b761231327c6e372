// The configuration the host runs when it is given none: what the module
// classes built so far can run. It is read by the same reader as any file,
// so printing it gives a user a file to start from.
#include "host/config/SystemConfig.h"

namespace qbstandin {

namespace {

constexpr char kDefaultConfig[] = R"({
  "tasks": [
    { "name": "Task1", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 }
  ],
  "objects": [
    { "class": "KyrIoDriver", "name": "Driver1", "id": "0x03010001" }
  ],
  "state": "OP",
  "run": { "cycles": 4000, "mode": "realtime" }
}
)";

}  // namespace

std::string_view DefaultConfigText() { return {kDefaultConfig, sizeof kDefaultConfig - 1}; }

}  // namespace qbstandin
