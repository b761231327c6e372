// The unit's own index groups inside a sum: a packed sum read (0xF084)
// through the router reaches the unit's read indication for every
// sub-request and answers what a single local read of each answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ads/CAdsWatchServerSum.h"
#include "TwoLineUnit.h"
#include "runtime/router/RouterTestPort.h"

namespace coretest {
namespace {

using UnitSumRead = TwoLineUnit;

TEST_F(UnitSumRead, PackedSumReadsTheUnitsOwnGroups) {
  ASSERT_NO_FATAL_FAILURE(TwoLines());
  unit->Parameters().contextTaskOid = PlantTask(0);
  ASSERT_EQ(Up(QB_STATE_SAFEOP), QB_OK);
  QbAmsAddr server;
  std::memcpy(&server, &unit->Port().Address(), 8);
  routertest::TestPort client(runtime.runtimeSystem, 31000);
  ASSERT_NE(client.Register(), 0u);

  // Mover input and output images, module values, item counts; a too
  // short image read, offsets without data, a group that is not the unit's.
  struct Sub {
    uint32_t group, offset, length;
  } subs[] = {{3, 0x03080324, 4096}, {1, 160, 8}, {3, 0x03080325, 4096}, {1, 0x03080331, 4}, {3, 0x03080324, 1},
              {2, 0x030802C3, 64}, {5, 0, 4096}, {1, 0, 4096}, {0x4020, 0, 16}};
  constexpr uint32_t n = sizeof subs / sizeof subs[0];
  std::vector<uint32_t> request;
  uint32_t readLength = 8 * n;
  for (const Sub& s : subs) {
    request.insert(request.end(), {s.group, s.offset, s.length});
    readLength += s.length;
  }
  std::vector<uint32_t> message = {QbIoKyr::kAdsGroupSumReadPacked, n, readLength, uint32_t(request.size() * 4)};
  message.insert(message.end(), request.begin(), request.end());
  ASSERT_EQ(client.Send(server, 9, routertest::kRequest, 1, message.data(), uint32_t(message.size() * 4)), QB_OK);
  const std::vector<routertest::Delivered> answers = client.Messages();
  ASSERT_EQ(answers.size(), 1u);
  const std::vector<uint8_t>& a = answers[0].data;
  ASSERT_EQ(routertest::U32At(a, 0), 0u);
  ASSERT_EQ(a.size(), 8u + routertest::U32At(a, 4));

  size_t at = 8 + 8 * n;
  uint32_t answeredByUnit = 0;
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<uint8_t> local(subs[i].length);
    uint32_t localLength = 0;
    const uint32_t localResult = unit->LocalRead(subs[i].group, subs[i].offset, subs[i].length, local.data(), &localLength);
    EXPECT_EQ(routertest::U32At(a, 8 + 8 * i), localResult) << subs[i].group << "/" << subs[i].offset;
    ASSERT_EQ(routertest::U32At(a, 12 + 8 * i), localLength) << subs[i].group << "/" << subs[i].offset;
    ASSERT_LE(at + localLength, a.size());
    EXPECT_TRUE(std::equal(a.begin() + long(at), a.begin() + long(at + localLength), local.begin())) << subs[i].group;
    at += localLength;
    if (subs[i].group <= 5 && localResult == 0) ++answeredByUnit;
  }
  EXPECT_EQ(at, a.size());
  EXPECT_EQ(answeredByUnit, 5u) << "the unit's groups answer data inside the sum";
  EXPECT_EQ(routertest::U32At(a, 8 + 8 * (n - 1)), 0x701u) << "not the unit's group";
  ASSERT_EQ(To(QB_STATE_PREOP), QB_OK);
}

}  // namespace
}  // namespace coretest
