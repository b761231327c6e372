// Object server rules that modules rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qb/AllocationCounter.h"
#include "server/Runtime.h"

namespace {

TEST(ObjectServerTest, RuntimeObjectsAnswerTheirInterfaces) {
  qbstandin::Runtime runtime;
  struct Case {
    uint32_t objectId;
    QbGuid iid;
  };
  for (const Case& c : {Case{QB_OID_RUNTIME_SYSTEM, IID_IRuntimeSystem}, Case{QB_OID_RUNTIME_SYSTEM, IID_ISystemService5},
                        Case{QB_OID_RUNTIME_SYSTEM, IID_IAmsMessageMemory},
                        Case{QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger},
                        Case{QB_OID_REALTIME_SYSTEM, IID_IRealtimeSystem},
                        Case{QB_OID_REALTIME_SYSTEM, IID_IRealtimeLockProvider},
                        Case{QB_OID_REALTIME_SYSTEM, IID_IRealtimeSystemExt}}) {
    // Set to null anew for each case, so a pointer left from the case before cannot satisfy the
    // check below.
    IBaseInterface* iface = nullptr;
    EXPECT_EQ(runtime.server.GetObjectInterface(c.objectId, c.iid, reinterpret_cast<void**>(&iface)), QB_OK)
        << std::hex << c.objectId << " " << c.iid.data1;
    ASSERT_NE(iface, nullptr);
    // Releasing through IBaseInterface works for any of these only as long as each interface
    // begins with the IBaseInterface operations.
    iface->Release();
  }
  // Starts as a non-null value so that the check for null proves the server clears the output when
  // it refuses an interface.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IExceptionReport, &none),
            QB_E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The two failures have different codes: a known object without the interface gives
  // QB_E_NOINTERFACE, an id with no object gives QB_DEV_INVALIDOID.
  EXPECT_EQ(runtime.server.GetObjectInterface(0x12345678, IID_IComponentObject, &none), QB_DEV_INVALIDOID);
}

TEST(ObjectServerTest, OlderSystemServiceFormsOnly) {
  qbstandin::Runtime runtime;
  // Limits the runtime system object to an older form of the service: the query for form 5 then
  // fails, while the same object still answers for form 2.
  runtime.runtimeSystem.systemServiceForm = 2;
  void* iface = nullptr;
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_RUNTIME_SYSTEM, IID_ISystemService5, &iface),
            QB_E_NOINTERFACE);
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_RUNTIME_SYSTEM, IID_ISystemService2, &iface), QB_OK);
  static_cast<IBaseInterface*>(iface)->Release();
}

TEST(ObjectServerTest, LockHooksNullByDefaultCountingOnSwitch) {
  qbstandin::Runtime runtime;
  IRealtimeLockProvider* provider = nullptr;
  ASSERT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IRealtimeLockProvider,
                                              reinterpret_cast<void**>(&provider)),
            QB_OK);
  QbLockHookAcquire acquire = nullptr;
  QbLockHookRelease release = nullptr;
  ASSERT_EQ(provider->GetLockHooks(&acquire, &release), QB_OK);
  // Success with null hooks is a regular answer, so a caller has to test the pointers before it
  // calls them, not just the result code.
  EXPECT_EQ(acquire, nullptr);
  EXPECT_EQ(release, nullptr);
  // The switch takes effect on the next GetLockHooks call, even through a provider obtained
  // earlier; pointers already fetched stay null.
  runtime.realtimeSystem.SetCountingLockHooks(true);
  ASSERT_EQ(provider->GetLockHooks(&acquire, &release), QB_OK);
  ASSERT_NE(acquire, nullptr);
  ASSERT_NE(release, nullptr);
  // The counter is static and shared by all runtimes in the process, so only its increase is
  // compared, never its absolute value.
  uint64_t before = qbstandin::RealtimeSystem::LockHookAcquires();
  acquire(nullptr);
  EXPECT_EQ(release(nullptr), 0u);
  EXPECT_EQ(qbstandin::RealtimeSystem::LockHookAcquires(), before + 1);
  provider->Release();
}

TEST(ObjectServerTest, AddAndRemoveHoldOneReference) {
  qbstandin::Runtime runtime;
  // The runtime system object stands in for any object here.
  uint32_t before = runtime.runtimeSystem.refs.Value();
  EXPECT_EQ(runtime.server.AddObject(0x06000001, static_cast<IComponentObject*>(&runtime.runtimeSystem)), QB_OK);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), before + 1);
  // The id is taken, so this fails and must not add a reference. The count runs from before to
  // before + 1, stays there through the refusal, and one RemoveObject brings it back to before.
  EXPECT_EQ(runtime.server.AddObject(0x06000001, static_cast<IComponentObject*>(&runtime.runtimeSystem)),
            QB_DEV_INVALIDOID);
  EXPECT_EQ(runtime.server.RemoveObject(0x06000001), QB_OK);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), before);
  EXPECT_EQ(runtime.server.RemoveObject(0x06000001), QB_DEV_INVALIDOID);
}

TEST(ObjectServerTest, ListsTheRegisteredObjectsNewestFirst) {
  qbstandin::Runtime runtime;
  // The runtime's own objects were registered during its construction, so they are the oldest and
  // belong at the end of the expected list.
  const std::vector<uint32_t> own = runtime.server.ObjectIdsNewestFirst();
  IBaseInterface* object = static_cast<IComponentObject*>(&runtime.runtimeSystem);
  // One object may be registered under several ids, since the server goes by id. Added as 3, 1, 2,
  // the newest first order is 2, 1, 3, and 2, 3 once the 1 is removed; sorting by falling id would
  // give 3, 2.
  for (uint32_t id : {0x06000003u, 0x06000001u, 0x06000002u}) ASSERT_EQ(runtime.server.AddObject(id, object), QB_OK);
  ASSERT_EQ(runtime.server.RemoveObject(0x06000001), QB_OK);
  std::vector<uint32_t> expected = {0x06000002u, 0x06000003u};
  expected.insert(expected.end(), own.begin(), own.end());
  EXPECT_EQ(runtime.server.ObjectIdsNewestFirst(), expected);
  for (uint32_t id : {0x06000002u, 0x06000003u}) EXPECT_EQ(runtime.server.RemoveObject(id), QB_OK);
}

// Recording is the stand-in's work: a cycle that traces is not seen to allocate.
TEST(ObjectServerTest, TraceFormatsAndRecords) {
  qbstandin::Runtime runtime;
  {
    // The inner block ends the counting before the snapshot and the comparisons below, which may
    // allocate.
    qbstandin::AllocationScope scope;
    runtime.server.Trace(0x14, "%s: %u", "Obj", 12u);
    // TraceText takes its text literally; passed to Trace as a format, the "%" would start a
    // conversion.
    runtime.server.TraceText(0x10, "100% literal");
    EXPECT_EQ(scope.Count(), 0u);
  }
  auto traces = runtime.server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].text, "Obj: 12");
  EXPECT_EQ(traces[1].text, "100% literal");
}

// An argument list of `count` u32 values in `size` bytes.
class U32Arguments final : public IEventArgumentList {
 public:
  // Count and size are independent, so a test can go over one limit while keeping to the other,
  // even where the two do not fit together.
  U32Arguments(uint32_t count, uint32_t size) : count_(count), size_(size) {}
  // The object lives on the test's stack, so references are not counted, and Release and Destroy
  // free nothing.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  // The comma operator stores the value first and then yields QB_OK as the result.
  QbResult GetArgumentCount(uint32_t* count) override { return *count = count_, QB_OK; }
  QbResult Reserved4() override { return QB_OK; }
  QbResult Reserved5() override { return QB_OK; }
  QbResult Reserved6() override { return QB_OK; }
  QbResult GetTypeCodes(uint16_t* codes) override {
    // Writes one code per argument, so the caller's array needs room for count_ entries.
    for (uint32_t i = 0; i < count_; ++i) codes[i] = QB_EVARG_UINT32;
    return QB_OK;
  }
  QbResult GetDataSize(uint32_t* size) override { return *size = size_, QB_OK; }
  QbResult GetData(void* data) override {
    // Fills the whole announced size with zeros, so each u32 argument reads as 0 and the caller's
    // buffer must hold size_ bytes.
    std::memset(data, 0, size_);
    return QB_OK;
  }
  void Destroy() override {}

 private:
  uint32_t count_, size_;
};

// An event beyond 10 arguments or 1024 bytes is refused, not recorded cut.
TEST(ObjectServerTest, EventLoggerRefusesListsBeyondItsLimits) {
  struct Case {
    uint32_t count, size;
    QbResult result;
  };
  // The first case sits exactly on both limits and passes. Eleven u32 values take 44 bytes and
  // break only the count; 1025 bytes with two arguments break only the size.
  for (const Case& c : {Case{10, 1024, QB_OK}, Case{11, 44, QB_DEV_SIZE}, Case{2, 1025, QB_DEV_SIZE}}) {
    // A new runtime for each case keeps the expected number of events at 1 or 0.
    qbstandin::Runtime runtime;
    U32Arguments arguments(c.count, c.size);
    const QbGuid eventClass = QbRuntimeGuid(0x4711);
    EXPECT_EQ(runtime.eventLogger.ReportEvent(&eventClass, 9001, 3, nullptr, 0, &arguments), c.result)
        << c.count << " arguments in " << c.size << " bytes";
    const auto events = runtime.eventLogger.events.Snapshot();
    ASSERT_EQ(events.size(), c.result == QB_OK ? 1u : 0u);
    if (c.result == QB_OK) {
      // Ten values use 40 of the 1024 bytes; the rest must not show up as further arguments.
      EXPECT_EQ(events[0].arguments, std::vector<std::string>(10, "0"));
    }
  }
}

}  // namespace
