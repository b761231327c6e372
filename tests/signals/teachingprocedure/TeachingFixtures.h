// Fixtures of the teaching procedure's tests: modules that answer the
// teaching slots and remember when they were started and finished, a
// teaching data file whose answers a test sets, loggers, and a small system
// that brings the procedure through a start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "framework/util/ByteStreamWriter.h"
#include "signals/TeachingProcedure.h"

namespace teachingproceduretest {

using namespace QbIoKyr;

// An encoder module teaches at standstill, a hall module while movers pass.
enum class Family { Encoder, Hall };

class FixtureModule : public coretest::FakeMotorModule {
 public:
  FixtureModule(uint32_t id, Family family, const uint64_t* clock = nullptr) : family_(family), clock_(clock) {
    objectId = id;
    name_ = "Module" + std::to_string(id & 0xFFFF);
  }

  // What the module answers.
  bool ready = true;
  bool dataReceived = true;
  bool revision18 = true;       // hardware default teaching
  bool valid = false;           // status bit 0x2
  bool rangeAccepted = true;    // the plausibility check passes

  // What the procedure did to it.
  uint32_t starts = 0;
  uint32_t finishes = 0;
  uint32_t startsWhileRunning = 0;  // a run started over one not finished
  bool running = false;         // status bit 0x400
  uint64_t startedAt = ~0ull;   // the clock at the last start and finish
  uint64_t finishedAt = ~0ull;

  Family GetFamily() const { return family_; }

  uint32_t GetTypeCode() override { return family_ == Family::Encoder ? 2 : 257; }
  const char* GetObjectName() override { return name_.c_str(); }
  bool IsReady() override { return ready; }
  bool IsModuleDataReceived() override { return dataReceived; }
  bool IsRevision18OrLater() override { return revision18; }
  bool IsTeachingValid() override { return valid; }
  bool IsTeachingRunning() override { return running; }
  bool SupportsTeachingMode(uint32_t mode) override {
    return mode == (family_ == Family::Encoder ? TeachingProcedure::kStandstill : TeachingProcedure::kMovement);
  }
  bool SelectTeachingRange() override { return rangeAccepted; }
  void StartTeaching() override {
    if (running) ++startsWhileRunning;
    ++starts;
    running = true;
    if (clock_) startedAt = *clock_;
  }
  void FinishTeaching() override {
    ++finishes;
    running = false;
    valid = true;
    inUse = collected;
    if (clock_) finishedAt = *clock_;
  }
  // The teaching data: the one value in use, four bytes.
  uint32_t GetTeachingDataSize() override { return sizeof inUse; }
  void ExportTeachingData(ByteStreamWriter* writer) override {
    if (writer && valid) writer->WriteU32(inUse);
  }
  bool SetTeachingData(uint32_t, const void* data, uint32_t size) override {
    valid = data && size == sizeof inUse;
    if (valid) std::memcpy(&inUse, data, sizeof inUse);
    return valid;
  }
  void ResetTeachingData() override {
    inUse = 0;
    valid = false;
  }
  // The value a run collects, and the value in use.
  uint32_t collected = 99;
  uint32_t inUse = 0;

 private:
  Family family_;
  const uint64_t* clock_;
  std::string name_;
};

// The teaching data file as the procedure sees it. Nothing here allocates.
class FixtureFile final : public TeachingDataFileInterface {
 public:
  bool loaded = false;
  bool complete = false;
  bool digestMatches = true;
  QbResult applyResult = QB_OK;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  QbResult initResult = QB_OK;
  QbResult saveResult = QB_OK;

  uint32_t inits = 0;
  uint32_t applies = 0;
  uint32_t verifies = 0;
  std::atomic<uint32_t> digests{0};
  uint32_t saves = 0;
  ObjectLogger* boundLogger = nullptr;

  void Destroy(uint32_t) override {}
  const char* GetFileName() override { return "QbIoKyr.TeachingData.7"; }
  FileSystemAccess* GetFileAccess() override { return nullptr; }
  uint8_t* FileDigest() override { return digest_; }
  uint8_t* ComputedDigest() override { return digest_; }
  uint32_t ErrorCount() override { return errors; }
  uint32_t WarningCount() override { return warnings; }
  ObjectLogger* GetLogger() override { return boundLogger; }
  bool IsLoadedComplete() override { return loaded && complete; }
  bool IsLoaded() override { return loaded; }
  QbResult Load() override { return QB_OK; }
  QbResult Init(ObjectRegistry*, FileSystemAccess*, ObjectLogger* logger) override {
    ++inits;
    boundLogger = logger;
    return initResult;
  }
  QbResult Apply() override {
    ++applies;
    return applyResult;
  }
  QbResult Save() override {
    ++saves;
    return saveResult;
  }
  void ComputeDigest() override { digests.fetch_add(1, std::memory_order_relaxed); }
  bool VerifyDigest() override {
    ++verifies;
    return digestMatches;
  }

 private:
  uint8_t digest_[16] = {};
};

// Counts reports by id without allocating, from any number of threads.
class CountingLogger final : public ObjectLogger {
 public:
  static constexpr uint32_t kIds = 10000;

  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t kind) override { return kind < MessageKind::Count; }
  void Report(const MessageObject& message) override {
    const uint32_t id = message.GetId();
    if (id < kIds) counts_[id].fetch_add(1, std::memory_order_relaxed);
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  uint32_t Count(uint32_t id) const { return id < kIds ? counts_[id].load(std::memory_order_relaxed) : 0; }

 private:
  std::atomic<uint32_t> counts_[kIds] = {};
};

// A start request {u32 option, 1024-byte selection text}.
inline std::vector<uint8_t> Request(uint32_t option, const char* selection) {
  std::vector<uint8_t> request(TeachingProcedure::kRequestSize, 0);
  for (int i = 0; i < 4; ++i) request[i] = uint8_t(option >> (8 * i));
  std::memcpy(request.data() + 4, selection, std::min<size_t>(std::strlen(selection), 1024));
  return request;
}

inline FileSystemAccess* SomeFiles() { return reinterpret_cast<FileSystemAccess*>(0x1000); }

// One processing unit's view: its configuration, registry, modules, file and
// logger, with the procedure over them.
struct TeachingSystem {
  explicit TeachingSystem(std::vector<Family> families = {Family::Encoder, Family::Encoder, Family::Encoder}) {
    registry.config = &config;
    for (size_t i = 0; i < families.size(); ++i) {
      modules.emplace_back(0x03030001 + uint32_t(i), families[i], &clock);
    }
    for (FixtureModule& m : modules) registry.AddModule(&m);
  }

  FixtureModule& Module(uint32_t number) { return modules.at(number - 1); }

  // The unit's PREOP->SAFEOP step.
  QbResult Init(ObjectLogger* sink) { return procedure.Init(&registry, SomeFiles(), sink); }
  QbResult Init() { return Init(&logger); }

  // One master-line cycle.
  void Cycle() {
    ++clock;
    procedure.RunCycle();
  }
  uint32_t State() { return *procedure.GetState(); }

  // Cycles until the start-up decision is taken (at most `limit` cycles).
  void RunStartUp(uint32_t limit = 10) {
    for (uint32_t i = 0; i < limit && State() != TeachingProcedure::kStateIdle; ++i) Cycle();
  }
  // Init and the start-up decision.
  void StartUp() {
    Init();
    RunStartUp();
  }
  QbResult StartStandstill(uint32_t option, const char* selection) {
    const std::vector<uint8_t> r = Request(option, selection);
    return procedure.StartStandstill(uint32_t(r.size()), r.data());
  }
  QbResult StartMovement(uint32_t option, const char* selection) {
    const std::vector<uint8_t> r = Request(option, selection);
    return procedure.StartMovement(uint32_t(r.size()), r.data());
  }

  KyrConfigBlock config;
  ObjectRegistry registry;
  std::deque<FixtureModule> modules;
  FixtureFile file;
  coretest::CapturingLogger logger;
  uint64_t clock = 0;
  TeachingProcedure procedure{&file, &registry};
};

}  // namespace teachingproceduretest
