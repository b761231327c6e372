// Cost of one report: dropped by a disabled kind, dropped inside its repeat
// interval, and sent through the text sink, the server-log sink and the
// runtime-event sink (to services that only keep fixed-size records).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "framework/messages/ObjectLogger.h"
#include "tests/framework/messages/QuietServices.h"

namespace {

using namespace QbIoKyr;

// A reporting object with a name and nothing else.
class BenchObject final : public IComponentObject {
 public:
  // References are not counted: the object is a member of Services and lives as long as that does,
  // so Release must not delete it.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = 0x0A000001u;
    return QB_OK;
  }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    // snprintf cuts the name to the buffer and still terminates it: a size of 5 gives "Dete".
    snprintf(buffer, size, "%s", "Detection1");
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectName(const char*) override { return QB_E_NOTIMPL; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_E_NOTIMPL; }
  QbResult GetObjState(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_E_NOTIMPL; }
  QbResult GetParentId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult SetParentId(uint32_t) override { return QB_E_NOTIMPL; }
  void Destroy(uint32_t) override {}
};

// Owns everything the loggers are given raw pointers to. Each benchmark therefore declares it
// before its logger, which is then destroyed first.
struct Services {
  msgtest::QuietServerLogger serverLogger;
  msgtest::QuietEventLogger eventLogger;
  msgtest::QuietObjectServer server;
  BenchObject object;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();

  Services() {
    server.serverLogger = &serverLogger;
    server.eventLogger = &eventLogger;
  }
  // Gives the logger the shared counter before its first report, and passes the same logger back
  // so that creation and set-up fit into one expression.
  SharedPtr<ObjectLogger> Prepared(SharedPtr<ObjectLogger> logger) {
    logger->SetCounter(counter);
    return logger;
  }
};

// One fixed message for the repeat-interval benchmark and the three plain sink benchmarks, so that
// their times can be compared directly.
void ReportWarning(ObjectLogger& logger) { ReportMessage(&logger, 5001, MessageKind::Warning, 5u, 4u); }

// Nothing here switches Debug off; the benchmark relies on the kind being disabled in a newly
// created logger.
void BM_ReportKindDisabled(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger = s.Prepared(ObjectLogger::CreateEventLoggerSink(&s.serverLogger, &s.object));
  for (auto _ : state) ReportMessage(logger.Get(), 15000, MessageKind::Debug, "step", 1.0, 2.0, 3.0);
}
BENCHMARK(BM_ReportKindDisabled);

// Id 5001 lies among the 52 filtered ids. The interval must outlast the timed loop, or some
// reports would be sent and distort the figure.
void BM_ReportInsideRepeatInterval(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger = s.Prepared(ObjectLogger::CreateEventLoggerSink(&s.serverLogger, &s.object));
  // Filters on several ids, as a processing unit's logger would have.
  for (uint32_t id = 5000; id <= 5051; ++id) logger->SetRepeatInterval(id, 20000);
  ReportWarning(*logger);  // the first one goes out; all later ones are held back
  for (auto _ : state) ReportWarning(*logger);
}
BENCHMARK(BM_ReportInsideRepeatInterval);

// No repeat interval is set here or in the sink benchmarks below, so repeating the same warning is
// not held back by one.
void BM_ReportThroughTextSink(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger =
      s.Prepared(ObjectLogger::CreateStandardMessageSink(&s.server, &s.object, *BuildMessageTextTable()));
  for (auto _ : state) ReportWarning(*logger);
}
BENCHMARK(BM_ReportThroughTextSink);

// Uses the same sink as the two benchmarks for dropped reports, so the difference from them is the
// price of sending.
void BM_ReportThroughServerLogSink(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger = s.Prepared(ObjectLogger::CreateEventLoggerSink(&s.serverLogger, &s.object));
  for (auto _ : state) ReportWarning(*logger);
}
BENCHMARK(BM_ReportThroughServerLogSink);

void BM_ReportThroughEventSink(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger =
      s.Prepared(ObjectLogger::CreateRuntimeEventLogger(&s.object, &s.eventLogger, *BuildMessageEventMap()));
  for (auto _ : state) ReportWarning(*logger);
}
BENCHMARK(BM_ReportThroughEventSink);

// Same sink as the benchmark before, but with seven arguments instead of two, three of them
// strings and three Hex values, so the difference shows what the arguments and the other message
// cost.
void BM_ReportThroughEventSinkWithTexts(benchmark::State& state) {
  Services s;
  SharedPtr<ObjectLogger> logger =
      s.Prepared(ObjectLogger::CreateRuntimeEventLogger(&s.object, &s.eventLogger, *BuildMessageEventMap()));
  for (auto _ : state) {
    ReportMessage(logger.Get(), 9072, MessageKind::Error, "Mover7", Hex{0x04000012}, "Track1", Hex{0x04000003},
                  "Part2", Hex{0x04000005}, 1234.5);
  }
}
BENCHMARK(BM_ReportThroughEventSinkWithTexts);

}  // namespace
