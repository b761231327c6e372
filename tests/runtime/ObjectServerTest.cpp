// Object server rules that modules rely on.
#include <gtest/gtest.h>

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
    IBaseInterface* iface = nullptr;
    EXPECT_EQ(runtime.server.GetObjectInterface(c.objectId, c.iid, reinterpret_cast<void**>(&iface)), QB_OK)
        << std::hex << c.objectId << " " << c.iid.data1;
    ASSERT_NE(iface, nullptr);
    iface->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(runtime.server.GetObjectInterface(QB_OID_REALTIME_SYSTEM, IID_IExceptionReport, &none),
            QB_E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(runtime.server.GetObjectInterface(0x12345678, IID_IComponentObject, &none), QB_DEV_INVALIDOID);
}

TEST(ObjectServerTest, OlderSystemServiceFormsOnly) {
  qbstandin::Runtime runtime;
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
  EXPECT_EQ(acquire, nullptr);
  EXPECT_EQ(release, nullptr);
  runtime.realtimeSystem.SetCountingLockHooks(true);
  ASSERT_EQ(provider->GetLockHooks(&acquire, &release), QB_OK);
  ASSERT_NE(acquire, nullptr);
  ASSERT_NE(release, nullptr);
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
  EXPECT_EQ(runtime.server.AddObject(0x06000001, static_cast<IComponentObject*>(&runtime.runtimeSystem)),
            QB_DEV_INVALIDOID);
  EXPECT_EQ(runtime.server.RemoveObject(0x06000001), QB_OK);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), before);
  EXPECT_EQ(runtime.server.RemoveObject(0x06000001), QB_DEV_INVALIDOID);
}

TEST(ObjectServerTest, TraceFormatsAndRecords) {
  qbstandin::Runtime runtime;
  runtime.server.Trace(0x14, "%s: %u", "Obj", 12u);
  runtime.server.TraceText(0x10, "100% literal");
  auto traces = runtime.server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].text, "Obj: 12");
  EXPECT_EQ(traces[1].text, "100% literal");
}

}  // namespace
