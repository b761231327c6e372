// Runs a checked system configuration on a stand-in runtime with its
// modules loaded (any class registered at the object server serves), the
// way the runtime starts and stops a system:
//   1. the tasks, and the EtherCAT master with its devices and terminals;
//   2. every object's id settled (the configured one, else one the object
//      server assigns), then each object created through the object
//      creator and taken INIT->PREOP with its init-parameter list, in the
//      configured order;
//   3. the whole system taken to the configured state one step at a time,
//      each step for every object in creation order;
//   4. the cycles run on the harness, with the watched values printed
//      after each of their periods and the parameter writes made before
//      the cycles they name; then the allocations the cycles made, every
//      processing unit's status words and line timings, and when asked
//      for, every symbol of the tasks' symbol registries with its value;
//   5. the way back to INIT step by step, each step in reverse order, and
//      the objects released.
// A failure in 2 or 3 stops the way up; 5 still takes every object down.
// A stop request (SIGINT, SIGTERM) ends the cycles at the next cycle
// boundary; the rest of 4 and 5 follow as after a whole run.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostOutput.h"
#include "host/ParameterBlocks.h"
#include "host/config/SystemConfig.h"
#include "server/Runtime.h"

namespace qbstandin {

// Exit codes of the host.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitModule = 2;
inline constexpr int kExitConfig = 3;
inline constexpr int kExitTransition = 4;
inline constexpr int kExitRun = 5;
inline constexpr int kExitInterrupted = 6;  // a stop request ended the run

// Where the configuration came from, for error lines.
struct ConfigSource {
  std::string name;       // file name, or a label for the built-in one
  std::string_view text;  // the text positions refer to
};

class SystemRunner {
 public:
  // The echo must have been made over the same runtime and output; it
  // outlives the runner so that messages of module unloading still show.
  SystemRunner(Runtime& runtime, HostOutput& output, MessageEcho& echo, const SystemConfig& config,
               ConfigSource source);
  ~SystemRunner();
  SystemRunner(const SystemRunner&) = delete;
  SystemRunner& operator=(const SystemRunner&) = delete;

  // Set before Run: while it is true no further cycle starts.
  void SetStopRequest(const std::atomic<bool>* stop) { stop_ = stop; }
  // Set before Run: a failed run's barrier dump follows its line.
  void SetVerbose(bool verbose) { verbose_ = verbose; }
  // Prints the router's NetId and server ports in SAFEOP: only when outside
  // ADS clients can reach the router (the TCP front listens on that port).
  void SetReportAdsPorts(uint16_t frontPort) {
    reportAdsPorts_ = true;
    adsFrontPort_ = frontPort;
  }
  // Set before Run: after the cycles, list the tasks' symbols with their values.
  void SetListSymbols(bool list) { listSymbols_ = list; }

  // The whole sequence; answers the host's exit code.
  int Run();

 private:
  struct Created;

  void Fail(size_t at, const std::string& message);
  bool ResolveClasses();
  bool MakeTasks();
  bool MakeEtherCat();
  void AssignIds();
  bool CreateObjects();
  bool StepUp();
  void ReportAdsPorts();
  bool RunCycles();
  bool ApplyWrite(const TimedWrite& write);
  uint64_t NextWatchCycle(uint64_t done) const;
  void ReportWatches(uint64_t cycle);
  void ReportUnitAreas();
  void ReportSymbols();
  void StepDown();
  void ReportFinalStates();
  void ReportWrittenFiles();
  void ReleaseObjects();

  uint32_t IdOf(const ConfigReference& ref) const;
  ReferenceIds Ids() const;
  bool SetState(size_t index, uint32_t target);

  Runtime& runtime_;
  HostOutput& output_;
  MessageEcho& echo_;
  const SystemConfig& config_;
  const ConfigSource source_;
  std::vector<QbGuid> classes_;  // per configured object
  std::vector<std::string> classNames_;
  std::vector<uint32_t> ids_;  // per configured object, settled before the first is created
  std::vector<TaskObject*> tasks_;
  std::unique_ptr<class EtherCatMaster> master_;
  std::vector<Created> objects_;  // in creation order
  std::unique_ptr<class Harness> harness_;
  const std::atomic<bool>* stop_ = nullptr;
  bool verbose_ = false;
  bool reportAdsPorts_ = false;
  uint16_t adsFrontPort_ = 0;
  bool listSymbols_ = false;
  int exitCode_ = 0;
};

}  // namespace qbstandin
