// An ADS server on the queued layer connected to a stand-in runtime's
// router, with a client port of the test's own beside it: requests go
// through the router as an outside client's would, and the client keeps
// every answer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ads/CAdsQueuedWatchServer.h"
#include "framework/module/RuntimeServices.h"
#include "runtime/router/RouterTestPort.h"

namespace adsservertest {

using namespace QbIoKyr;
using routertest::Delivered;
using routertest::kRequest;
using routertest::kResponse;
using routertest::TestPort;

// Records the confirmations it is given.
class RecordingServer : public CAdsQueuedWatchServer {
 public:
  struct Confirmation {
    uint32_t invokeId;
    uint32_t result;
    uint32_t length;
    bool withData;
  };
  std::vector<Confirmation> readConfirmations;
  uint32_t reads = 0;

  void OnAdsReadCon(const AmsAddr&, uint32_t invokeId, uint32_t result, uint32_t length,
                    const void* data) override {
    readConfirmations.push_back({invokeId, result, length, data != nullptr});
  }
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override {
    ++reads;
    CAdsQueuedWatchServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
  }
};

class ServerOverRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RuntimeServices::Acquire(&runtime.server), QB_OK);
    ASSERT_EQ(server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false), QB_OK);
    ASSERT_NE(client.Register(), 0u);
    std::memcpy(serverAddress.netId, server.Port().Address().netId, 6);
    serverAddress.port = server.Port().PortNumber();
  }
  void TearDown() override {
    server.DisconnectPort();
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    RuntimeServices::Release(nullptr);
  }
  // Sends a request and answers what came back for it.
  std::vector<Delivered> Ask(uint16_t command, const std::vector<uint8_t>& data, uint32_t invokeId,
                             uint16_t flags = kRequest, uint32_t error = 0) {
    const size_t before = client.Messages().size();
    EXPECT_EQ(client.Send(serverAddress, command, flags, invokeId, data.data(), uint32_t(data.size()), error), QB_OK);
    EXPECT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    std::vector<Delivered> all = client.Messages();
    return std::vector<Delivered>(all.begin() + long(before), all.end());
  }

  qbstandin::Runtime runtime;
  RecordingServer server;
  TestPort client{runtime.runtimeSystem, 31000};
  QbAmsAddr serverAddress{};
};

inline std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

}  // namespace adsservertest
