// Two sums at once from two threads, each in its own request context (no
// request lock between them): every sum takes its own invoke id from the
// atomic counter and its own pending entry, all its sub-requests carry that
// id, and every answer reaches its own client.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "TestServer.h"
#include "ads/CAdsWatchServerSum.h"

namespace adsservertest {
namespace {

constexpr uint32_t kInvokeIdGroup = 0x4031;  // answers the invoke id it was asked with

class InvokeIdServer : public TestServer {
 public:
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override {
    if (indexGroup != kInvokeIdGroup) return TestServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
    AdsReadRes(source, invokeId, kAdsOk, sizeof invokeId, &invokeId);
  }
};

using SumThreads = ServerFixture<InvokeIdServer>;

TEST_F(SumThreads, ConcurrentSumsUseDistinctInvokeIds) {
  constexpr uint32_t kSubs = 40, kSums = 150;
  TestPort second{runtime.runtimeSystem, 31001};
  ASSERT_NE(second.Register(), 0u);
  Data headers;
  for (uint32_t i = 0; i < kSubs; ++i) {
    const Data h = Words({kInvokeIdGroup, i, 4});
    headers.insert(headers.end(), h.begin(), h.end());
  }
  auto run = [&](const QbAmsAddr& from) {
    AmsAddr source;
    std::memcpy(&source, &from, 8);
    for (uint32_t k = 0; k < kSums; ++k)
      server.OnAdsReadWrite(source, k + 1, kAdsGroupSumReadPacked, kSubs, kSubs * 12, uint32_t(headers.size()),
                            headers.data());
  };
  std::thread a(run, client.Address());
  std::thread b(run, second.Address());
  a.join();
  b.join();
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());

  std::set<uint32_t> ids;
  for (TestPort* port : {&client, &second}) {
    const std::vector<Delivered> answers = port->Messages();
    ASSERT_EQ(answers.size(), kSums);
    for (const Delivered& m : answers) {
      ASSERT_EQ(WordAt(m.data, 0), 0u);
      ASSERT_EQ(WordAt(m.data, 4), kSubs * 12);
      const Data& d = m.data;
      const uint32_t id = WordAt(d, 8 + kSubs * 8);
      for (uint32_t i = 0; i < kSubs; ++i) {
        EXPECT_EQ(WordAt(d, 8 + 8 * i), 0u);
        EXPECT_EQ(WordAt(d, 8 + kSubs * 8 + 4 * i), id) << "one invoke id per sum";
      }
      EXPECT_TRUE(ids.insert(id).second) << "invoke id " << id << " used twice";
    }
  }
  EXPECT_EQ(ids.size(), 2 * kSums);
  EXPECT_EQ(server.PendingRequests().Count(), 0u);
}

}  // namespace
}  // namespace adsservertest
