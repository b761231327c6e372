// The stand-in runtime's host program: loads the modules and runs a system
// configuration on them (a file, the built-in default, or one object of a
// chosen class).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/HostOutput.h"
#include "host/SystemRunner.h"
#include "host/config/SystemConfig.h"
#include "loader/ModuleLoader.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"
#include "server/TcpFront.h"
#include "server/TextAppend.h"

namespace {

using namespace qbstandin;

// 16u << 20 is 16777216 bytes; ReadFile shifts it back by 20 to name the limit in MiB, so keep it
// a whole number of MiB.
constexpr size_t kMaxConfigFileBytes = 16u << 20;
constexpr char kBuiltInSource[] = "built-in configuration";

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: qbhost [--module-dir DIR] [--module FILE]... [--config FILE | --create CLASS]\n"
               "              [--target-dir DIR] [--realtime CYCLES] [--tasks N] [--quiet] [--verbose]\n"
               "              [--ads-port PORT] [--ads-server-port N] [--min-ads-watch-size BYTES]\n"
               "              [--symbols]\n"
               "       qbhost --print-config\n"
               "  Loads QbIoKyr.qmx and QbServolin.qmx (or the given modules) and runs a system:\n"
               "  the configuration FILE, one object of CLASS (full name, class name without\n"
               "  module and namespaces, or {class id}) taken to OP and back, or else the\n"
               "  built-in configuration, which --print-config prints.\n"
               "  --target-dir  the runtime's target directory (data files in its Config/QbIoKyr\n"
               "              folder); by default the build's, which holds the current tables\n"
               "  --realtime  runs CYCLES cycles (1 to 1000000000) on the machine's clock\n"
               "              instead of the configuration's run\n"
               "  --tasks     replaces the configuration's tasks by N tasks (1 to 32)\n"
               "  --quiet     prints only failures\n"
               "  --verbose   also lists the classes of the loaded modules, a failed run's\n"
               "              barriers and tasks, and the ADS log records the modules send\n"
               "  --ads-port  lets ADS clients reach the AMS router over TCP on 127.0.0.1:PORT\n"
               "              (0: a free port) while the system runs; in SAFEOP the host prints\n"
               "              \"ADS: NetId a.b.c.d.e.f port P on 127.0.0.1:PORT\" per server port\n"
               "  --ads-server-port  the first port number the router hands out (default 30000)\n"
               "  --min-ads-watch-size  the registry value MinAdsWatchSize the ADS server reads\n"
               "  --symbols   after the cycles, lists every symbol of the tasks' symbol\n"
               "              registries with its value\n"
               "  Exit codes: 1 usage, 2 module not loaded, 3 configuration refused,\n"
               "  4 object creation, transition or parameter write failed, 5 run failed,\n"
               "  6 interrupted (SIGINT or SIGTERM: the run ends at the next cycle boundary\n"
               "  and the system goes down to INIT).\n");
}

// A plain positive decimal number no larger than max: digits only, no sign,
// no spaces, no base prefix.
std::optional<uint64_t> PlainCount(const char* text, uint64_t max) {
  // A null text is what an option at the end of the command line yields, so a missing value gets
  // the same message as a malformed one.
  if (!text || !*text) return std::nullopt;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + uint64_t(*p - '0');
    // Checking after every digit also keeps the 64-bit value from wrapping, because it is at most
    // max before the next multiplication. With max 65535, "65536" passes 6553 and is refused at
    // its last digit. Leading zeros are accepted, so "007" gives 7.
    if (value > max) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The build's target directory, with the synthetic current tables.
std::string DefaultTargetDir() {
#ifdef QB_HOST_TARGET_DIR
  return QB_HOST_TARGET_DIR;
#else
  return "";
#endif
}

// The optional members tell an option that was not given from one given with a plain value:
// adsPort holding 0 asks for a free port, while an empty adsPort means no TCP front at all.
struct Options {
  std::string moduleDir = DefaultModuleDir();
  std::string targetDir = DefaultTargetDir();
  std::vector<std::string> modules;
  std::optional<std::string> configFile;
  std::optional<std::string> createClass;
  std::optional<uint64_t> realtimeCycles;
  std::optional<uint32_t> tasks;
  std::optional<uint16_t> adsPort;
  std::optional<uint16_t> adsServerPort;
  std::optional<uint32_t> minAdsWatchSize;
  bool printConfig = false;
  bool symbols = false;
  bool quiet = false;
  bool verbose = false;
};

// Answers 0 to go on, else the exit code (-1: help shown, exit 0).
int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the value and moves i past it, whatever it looks like:
    // "--module-dir --quiet" makes "--quiet" the directory. Call it once per option, since every
    // call consumes an argument.
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const auto needValue = [&](std::string& into) {
      const char* v = value();
      if (!v) std::fprintf(stderr, "qbhost: %s needs a value\n", arg.c_str());
      if (v) into = v;
      return v != nullptr;
    };
    if (arg == "--module-dir") {
      if (!needValue(options.moduleDir)) return kExitUsage;
    } else if (arg == "--target-dir") {
      if (!needValue(options.targetDir)) return kExitUsage;
    } else if (arg == "--module") {
      std::string module;
      if (!needValue(module)) return kExitUsage;
      options.modules.push_back(module);
    } else if (arg == "--config") {
      // emplace makes the optional hold an empty string for needValue to fill. When the value is
      // missing it stays engaged but empty, which does no harm because parsing ends there.
      if (!needValue(options.configFile.emplace())) return kExitUsage;
    } else if (arg == "--create") {
      if (!needValue(options.createClass.emplace())) return kExitUsage;
    } else if (arg == "--realtime") {
      options.realtimeCycles = PlainCount(value(), kMaxRunCycles);
      if (!options.realtimeCycles) {
        std::fprintf(stderr, "qbhost: --realtime needs a plain decimal number of cycles from 1 to %llu\n",
                     static_cast<unsigned long long>(kMaxRunCycles));
        return kExitUsage;
      }
    } else if (arg == "--tasks") {
      const std::optional<uint64_t> n = PlainCount(value(), kMaxConfigTasks);
      if (!n) {
        std::fprintf(stderr, "qbhost: --tasks needs a plain decimal number from 1 to %u\n", kMaxConfigTasks);
        return kExitUsage;
      }
      options.tasks = uint32_t(*n);
    } else if (arg == "--ads-port") {
      // 0: the front listens on a port the system picks (and prints it).
      const char* v = value();
      // PlainCount refuses zero, so the exact text "0" is handled before it; "00" still goes to
      // PlainCount and is refused. A null v is tested first because strcmp must not get it, and
      // PlainCount then answers nothing.
      const std::optional<uint64_t> n = v && std::strcmp(v, "0") == 0 ? std::optional<uint64_t>(0) : PlainCount(v, 65535);
      if (!n) {
        std::fprintf(stderr, "qbhost: --ads-port needs a plain decimal port number from 0 to 65535\n");
        return kExitUsage;
      }
      options.adsPort = uint16_t(*n);
    } else if (arg == "--ads-server-port") {
      const std::optional<uint64_t> n = PlainCount(value(), 65535);
      if (!n) {
        std::fprintf(stderr, "qbhost: --ads-server-port needs a plain decimal port number from 1 to 65535\n");
        return kExitUsage;
      }
      options.adsServerPort = uint16_t(*n);
    } else if (arg == "--min-ads-watch-size") {
      const std::optional<uint64_t> n = PlainCount(value(), UINT32_MAX);
      if (!n) {
        std::fprintf(stderr, "qbhost: --min-ads-watch-size needs a plain decimal number of bytes\n");
        return kExitUsage;
      }
      options.minAdsWatchSize = uint32_t(*n);
    } else if (arg == "--print-config") {
      options.printConfig = true;
    } else if (arg == "--symbols") {
      options.symbols = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help ends the parsing at once: arguments after it are not looked at, but an error in an
      // earlier one has already returned.
      Usage(stdout);
      return -1;
    } else {
      std::fprintf(stderr, "qbhost: unknown argument '%s'\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (options.configFile && options.createClass) {
    std::fprintf(stderr, "qbhost: --config and --create cannot be given together\n");
    return kExitUsage;
  }
  return 0;
}

// A regular file only: a FIFO or a device could block the host or never
// end. The open does not wait for a FIFO's writer, and the size is checked
// before anything is read.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat status {};
  // The type is asked of the open descriptor, not of the path, so the file that was checked is the
  // one that is read. A directory can be opened for reading and is turned away here.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  // Closes the descriptor and answers false, so that both size checks can return its result
  // directly.
  const auto tooLarge = [&] {
    ::close(fd);
    error = "larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB";
    return false;
  };
  if (uint64_t(status.st_size) > kMaxConfigFileBytes) return tooLarge();
  text.reserve(size_t(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal before it delivered anything is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is turned into text before close, which may overwrite it.
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
    // The limit is tested after each block, so text exceeds it by at most one buffer of 65536
    // bytes before the read is given up.
    if (text.size() > kMaxConfigFileBytes) return tooLarge();  // it grew while being read
  }
  ::close(fd);
  return true;
}

// The configuration the options ask for, read and checked; the exit code
// when it cannot be had.
int LoadConfig(const Options& options, std::string& text, ConfigSource& source, SystemConfig& config) {
  // The configuration comes from one of three sources: an object made here for --create, the given
  // file or the built-in text. The --tasks and --realtime options are then laid over it, and the
  // result is checked again if anything changed.
  ConfigError error;
  if (options.createClass) {
    source.name = "--create";
    ObjectConfig object;
    object.className = *options.createClass;
    object.name = "HostObject";
    config.objects.push_back(object);
    QbGuid unused{};
    // Only the form is tested here: a text starting with a brace must parse as a class id, and any
    // other text that is not empty passes as a class name. The parsed id itself is not needed.
    if (object.className.empty() || (object.className[0] == '{' && !ParseClassId(object.className, &unused))) {
      std::fprintf(stderr, "qbhost: --create: '%s' is neither a class name nor a class id\n", object.className.c_str());
      return kExitConfig;
    }
  } else {
    if (!options.configFile) {
      source.name = kBuiltInSource;
      text = std::string(DefaultConfigText());
    } else {
      source.name = *options.configFile;
      std::string why;
      if (!ReadFile(*options.configFile, text, why)) {
        std::fprintf(stderr, "qbhost: cannot read '%s': %s\n", options.configFile->c_str(), why.c_str());
        return kExitConfig;
      }
    }
    source.text = text;
    if (!ReadSystemConfig(text, &config, &error)) {
      std::fprintf(stderr, "qbhost: %s\n", DescribeConfigError(source.name, text, error).c_str());
      return kExitConfig;
    }
  }
  // The configured tasks are dropped altogether, not merged: with --tasks 3 the list is
  // DefaultTask(0) to DefaultTask(2), whatever the file said.
  if (options.tasks) {
    config.tasks.clear();
    for (uint32_t i = 0; i < *options.tasks; ++i) config.tasks.push_back(DefaultTask(i));
  }
  if (options.realtimeCycles) {
    config.run.cycles = *options.realtimeCycles;
    config.run.mode = RunMode::Realtime;
  }
  // A configuration made for --create has not been through ReadSystemConfig, and the overrides
  // alter one that has, so both need this check. An unaltered file or built-in text skips it.
  const bool changed = options.createClass || options.tasks || options.realtimeCycles;
  if (changed && !CheckSystemConfig(&config, &error)) {
    std::fprintf(stderr, "qbhost: with the options given: %s\n", DescribeConfigError(source.name, text, error).c_str());
    return kExitConfig;
  }
  return 0;
}

// The first two bytes of data4 form the fourth group and the other six the last one, which gives
// the usual 8-4-4-4-12 digits.
std::string GuidText(const QbGuid& g) {
  std::string text;
  AppendF(text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3, g.data4[0],
          g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

bool LoadModules(const Options& options, ModuleLoader& loader, HostOutput& output) {
  std::vector<std::string> modules = options.modules;
  // The default pair is used only when no --module was given; a single --module replaces both
  // instead of adding to them.
  if (modules.empty()) modules = {"QbIoKyr.qmx", "QbServolin.qmx"};
  for (const std::string& name : modules) {
    // A name without a slash is looked up in the module directory; one with a slash is used as the
    // path it is, so a module in the working directory has to be written "./Name.qmx".
    const std::string path = name.find('/') == std::string::npos ? options.moduleDir + "/" + name : name;
    std::string error;
    // Modules load in the order given and the first failure ends the loading. A module that loaded
    // but did not attach is no failure: it only gets a remark in its line.
    LoadedModule* module = loader.Load(path, &error);
    if (!module) {
      output.Failure(error);
      return false;
    }
    std::string line;
    AppendF(line, "%s: %zu classes%s", module->FileName().c_str(), module->Classes().size(),
            module->Attached() ? "" : " (not attached)");
    output.Line(line);
    if (options.verbose)
      for (const ModuleClass& c : module->Classes()) output.Line("  " + GuidText(c.clsid) + " " + c.name);
  }
  return true;
}

// SIGINT and SIGTERM ask the run to stop at the next cycle boundary; a
// second one ends the host at once (the handler is reset after the first).
std::atomic<bool> g_stopRequest{false};
// A signal handler may touch an atomic only if it is lock-free; with a lock it could wait forever
// for the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler does nothing but set the flag, since little else is allowed in a signal handler; the
// run polls the flag and does the actual stopping.
extern "C" void OnStopSignal(int) { g_stopRequest.store(true, std::memory_order_release); }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The reset applies to each signal separately: a SIGTERM after a SIGINT still reaches the
  // handler and only sets the flag again. SA_RESTART is not set, so a blocking system call may
  // return with EINTR.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

// The steps go from cheap to costly: options, configuration, runtime, listening port, modules,
// run. Each failing step returns its own exit code before the next one starts, so a refused
// configuration is reported even when the modules could not be loaded either.
int main(int argc, char** argv) {
  // Every line reaches a pipe or a file as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  // ParseOptions answers -1 after showing the help, which is a success for the caller of the
  // program, so it becomes exit code 0.
  if (const int code = ParseOptions(argc, argv, options); code != 0) return code < 0 ? 0 : code;
  // Answered before anything is loaded or read, so it works without modules and ignores a --config
  // given with it.
  if (options.printConfig) {
    std::fwrite(DefaultConfigText().data(), 1, DefaultConfigText().size(), stdout);
    return 0;
  }

  std::string text;
  ConfigSource source;
  SystemConfig config;
  if (const int code = LoadConfig(options, text, source, config); code != 0) return code;

  // The runtime is declared before the echo, the front, the loader and the runner, which all take
  // a reference to it. Locals are destroyed in reverse order, so it outlives them; keep it ahead
  // of them.
  Runtime runtime;
  runtime.files.SetTargetDirectory(options.targetDir);
  HostOutput output(stdout, stderr, options.quiet);
  MessageEcho echo(runtime, output);
  // The first port and the registry value are set before the modules are loaded, so that module
  // code finds them in place from its first call on.
  if (options.adsServerPort) runtime.runtimeSystem.router.SetFirstFreePort(*options.adsServerPort);
  if (options.minAdsWatchSize)
    QbStandInSetRegistryValue("SOFTWARE\\Vantorel\\Quorbel3\\System", "MinAdsWatchSize",
                              std::to_string(*options.minAdsWatchSize).c_str());
  if (options.verbose)
    runtime.runtimeSystem.router.LogRecords().SetListener([&output](const AdsLogEntry& record) {
      std::string line;
      AppendF(line, "ADS log [%u]: %s", record.level, record.text.c_str());
      output.Line(line);
    });
  TcpFront front(runtime.runtimeSystem.router);
  // The front listens before any module is loaded, so a port that is already taken ends the host
  // early. Without --ads-port it exists but is never started.
  if (options.adsPort && !front.Start(*options.adsPort)) {
    output.Failure("cannot listen for ADS clients on 127.0.0.1:" + std::to_string(*options.adsPort));
    return kExitConfig;
  }
  ModuleLoader loader(runtime);
  if (!LoadModules(options, loader, output)) return kExitModule;
  // Until this point SIGINT and SIGTERM keep their default action and end the process directly;
  // from here on they only request a stop, which the runner must be given to notice.
  InstallStopSignals();
  SystemRunner runner(runtime, output, echo, config, source);
  runner.SetStopRequest(&g_stopRequest);
  runner.SetVerbose(options.verbose);
  // The port is asked of the front, not taken from the option: with --ads-port 0 only the front
  // knows which one the system picked.
  if (options.adsPort) runner.SetReportAdsPorts(front.ListeningPort());
  runner.SetListSymbols(options.symbols);
  int exitCode = runner.Run();
  std::fflush(stdout);
  return exitCode;
}
