// The processing unit's ADS server over the stand-in router: the unit
// registers its port when it has a context task, its own index groups are
// answered through its read indication as they are to a local read, and
// other groups by the server layer; the port goes at SAFEOP->PREOP.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TwoLineUnit.h"
#include "runtime/router/RouterTestPort.h"

namespace coretest {
namespace {

using UnitAdsOverRouter = TwoLineUnit;

TEST_F(UnitAdsOverRouter, TheUnitsGroupsAnswerThroughItsReadIndication) {
  TwoLines();
  unit->Parameters().contextTaskOid = PlantTask(0);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  ASSERT_TRUE(unit->Port().IsRegistered());
  ASSERT_TRUE(runtime.runtimeSystem.router.IsRegistered(unit->Port().PortNumber()));
  QbAmsAddr server;
  std::memcpy(&server, &unit->Port().Address(), 8);
  routertest::TestPort client(runtime.runtimeSystem, 31000);
  ASSERT_NE(client.Register(), 0u);

  struct Case {
    uint32_t group, offset, length;
  } cases[] = {{1, 0, 4096}, {1, 1, 4096}, {2, 0, 4096}, {3, 0, 4096}, {3, 0, 1}, {5, 0, 4096}, {0x4020, 0, 16}};
  uint32_t invoke = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> local(c.length);
    uint32_t localLength = 0;
    const uint32_t localResult = unit->LocalRead(c.group, c.offset, c.length, local.data(), &localLength);
    const uint32_t request[3] = {c.group, c.offset, c.length};
    ASSERT_EQ(client.Send(server, 2, routertest::kRequest, ++invoke, request, sizeof request), QB_OK);
    const std::vector<routertest::Delivered> answers = client.Messages();
    ASSERT_EQ(answers.size(), invoke) << c.group;
    const routertest::Delivered& a = answers.back();
    EXPECT_EQ(a.header.invokeId, invoke);
    EXPECT_EQ(routertest::U32At(a.data, 0), localResult) << c.group << "/" << c.offset;
    EXPECT_EQ(routertest::U32At(a.data, 4), localLength) << c.group << "/" << c.offset;
    ASSERT_EQ(a.data.size(), 8u + localLength);
    EXPECT_TRUE(std::equal(a.data.begin() + 8, a.data.end(), local.begin())) << c.group;
  }
  EXPECT_EQ(routertest::U32At(client.Messages().back().data, 0), 0x701u) << "not the unit's group";

  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  EXPECT_FALSE(unit->Port().IsRegistered());
  EXPECT_TRUE(runtime.runtimeSystem.router.RegisteredPorts() == std::vector<uint16_t>{31000});
}

TEST_F(UnitAdsOverRouter, TheWatchClientListsLiveFromSafeopToPreop) {
  TwoLines();
  unit->Parameters().contextTaskOid = PlantTask(0);
  EXPECT_FALSE(unit->HasWatchClientLists());
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  // One task index (slot 0 is never used), sampled at the master task's
  // 250 us in 100 ns.
  ASSERT_TRUE(unit->HasWatchClientLists());
  EXPECT_EQ(unit->WatchClientListCount(), 2u);
  EXPECT_EQ(unit->BaseCycleValue(), 2500u);
  QbAmsAddr server;
  std::memcpy(&server, &unit->Port().Address(), 8);
  routertest::TestPort client(runtime.runtimeSystem, 31000);
  ASSERT_NE(client.Register(), 0u);
  const uint32_t request[3] = {0xF091, 0, 8};
  ASSERT_EQ(client.Send(server, 2, routertest::kRequest, 7, request, sizeof request), QB_OK);
  const std::vector<routertest::Delivered> answers = client.Messages();
  ASSERT_EQ(answers.size(), 1u);
  const routertest::Delivered& answer = answers.back();
  ASSERT_EQ(answer.data.size(), 16u);
  EXPECT_EQ(routertest::U32At(answer.data, 0), 0u);
  EXPECT_EQ(routertest::U32At(answer.data, 4), 8u);
  EXPECT_EQ(routertest::U32At(answer.data, 8), 0u) << "no notifications";
  EXPECT_EQ(routertest::U32At(answer.data, 12), 0u) << "no clients";

  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
  EXPECT_FALSE(unit->HasWatchClientLists());
}

}  // namespace
}  // namespace coretest
