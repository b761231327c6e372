// The configuration the host runs when it is given none: what the module
// classes built so far can run. A processing unit on its own, with Task1 as
// its auxiliary task (the task that runs the mover detection), starts up
// without modules or movers, cycles and goes down again. It is read by the same reader as any file,
// so printing it gives a user a file to start from.
#include "host/config/SystemConfig.h"

namespace qbstandin {

namespace {

constexpr char kDefaultConfig[] = R"({
  "tasks": [
    { "name": "Task1", "id": "0x02010010", "cycleTimeNs": 250000, "cpu": 1 }
  ],
  "objects": [
    { "class": "KyrProcessingUnit", "name": "Kyr1", "id": "0x03010010",
      "init": [ { "pid": "0x03002061", "task": "Task1" } ] }
  ],
  "state": "OP",
  "run": { "cycles": 4000, "mode": "realtime" }
}
)";

}  // namespace

std::string_view DefaultConfigText() { return {kDefaultConfig, sizeof kDefaultConfig - 1}; }

}  // namespace qbstandin
