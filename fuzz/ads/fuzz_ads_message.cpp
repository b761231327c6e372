// The ADS server's handling of a delivered AMS message on fuzzed bytes: the
// first 32 bytes are the header (its data length held within the rest, as
// the router guarantees), the rest the data. The server answers through the
// stand-in router; nothing may be read or written outside the message.
// The same bytes are also decoded as a log record by the router's log sink.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ads/CAdsQueuedWatchServer.h"
#include "server/Runtime.h"

namespace {

using namespace QbIoKyr;

struct Fixture {
  Fixture() { server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false); }
  ~Fixture() { server.DisconnectPort(); }
  qbstandin::Runtime runtime;
  CAdsQueuedWatchServer server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  if (size < sizeof(AmsHeader) || size > (1u << 16)) return 0;
  auto* message = static_cast<AmsHeader*>(fixture->runtime.runtimeSystem.AllocMessage(uint32_t(size), 0));
  if (!message) return 0;
  std::memcpy(message, data, size);
  const uint32_t rest = uint32_t(size - sizeof(AmsHeader));
  if (message->dataLength > rest) message->dataLength = rest;
  AmsPort::Deliver(&fixture->server.Port(), message);
  fixture->runtime.runtimeSystem.router.WaitIdle();

  qbstandin::AdsLogEntry entry{};
  qbstandin::AmsRouter::DecodeLogRecord(data, uint32_t(size), entry);
  return 0;
}
