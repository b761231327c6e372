// Holders taking and giving back OP holds on cyclic threads while the
// configuration thread leaves OP: the leave happens exactly once, after the
// last hold, and nothing is left pending.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FixtureObject.h"
#include "server/ObjectServer.h"

namespace objtest {
namespace {

TEST(OpLockThreadTest, LeaveDuringHoldsHappensOnceAfterTheLast) {
  constexpr int kHolders = 4;
  constexpr int kRounds = 2000;
  for (int run = 0; run < 20; ++run) {
    qbstandin::ObjectServer server;
    FixturePtr object = MakeFixture();
    ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    ASSERT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);

    // Whoever performs the leave reads what every holder wrote under its
    // hold: the OP lock must order those writes before the leave.
    int seen = 0;
    object->duringOS = [&] {
      for (int h = 0; h < kHolders; ++h) seen += object->area1[h];
    };
    std::atomic<int> started{0};
    std::vector<std::thread> holders;
    for (int h = 0; h < kHolders; ++h) {
      holders.emplace_back([&, h] {
        started.fetch_add(1);
        for (int i = 0; i < kRounds; ++i) {
          if (object->TryLockOp() != QB_OK) continue;
          object->area1[h] = 1;
          object->UnlockOp();
        }
      });
    }
    while (started.load() < kHolders) std::this_thread::yield();
    EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    for (std::thread& t : holders) t.join();

    EXPECT_EQ(object->State(), QB_STATE_SAFEOP) << run;
    EXPECT_EQ(object->CallCount(Handler::OS), 1) << run;
    EXPECT_EQ(object->OpLockCount(), 0u) << run;
    EXPECT_EQ(object->DeferredState(), 0u) << run;
    object->duringOS = nullptr;
    object->SetObjState(QB_STATE_INIT, &server, nullptr);
  }
}

// The last holder's thread performs the leave while the configuration
// thread asks for PREOP: the request is refused as busy while OS runs, SP
// never runs before OS has finished, and a failing OS leaves the object in
// OP without SP having run at all.
TEST(OpLockThreadTest, ConfigurationWaitsForTheHoldersLeave) {
  for (QbResult leave : {QB_OK, QbDeviceError(0x07)}) {
    qbstandin::ObjectServer server;
    FixturePtr object = MakeFixture();
    ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    ASSERT_EQ(object->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
    ASSERT_EQ(object->TryLockOp(), QB_OK);
    ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    object->SetResult(Handler::OS, leave);
    object->ClearCalls();

    std::atomic<bool> inOs{false};
    std::atomic<bool> asked{false};
    object->duringOS = [&] {
      inOs.store(true);
      while (!asked.load()) std::this_thread::yield();
    };
    std::thread holder([&] { object->UnlockOp(); });
    while (!inOs.load()) std::this_thread::yield();
    const QbResult whileLeaving = object->SetObjState(QB_STATE_PREOP, &server, nullptr);
    const uint32_t stateWhileLeaving = object->State();
    asked.store(true);
    holder.join();

    EXPECT_EQ(whileLeaving, QB_DEV_ACCESS);
    EXPECT_EQ(stateWhileLeaving, QB_STATE_OP);
    EXPECT_EQ(object->Calls(), "OS");
    const QbResult after = object->SetObjState(QB_STATE_PREOP, &server, nullptr);
    if (leave == QB_OK) {
      EXPECT_EQ(after, QB_OK);
      EXPECT_EQ(object->Calls(), "OS SP");
    } else {
      EXPECT_EQ(after, QB_DEV_INVALIDSTATE);
      EXPECT_EQ(object->State(), QB_STATE_OP);
      EXPECT_EQ(object->OpLockCount(), 1u);
      object->SetResult(Handler::OS, QB_OK);
      object->duringOS = nullptr;
      EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
    }
    object->duringOS = nullptr;
    EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
  }
}

}  // namespace
}  // namespace objtest
