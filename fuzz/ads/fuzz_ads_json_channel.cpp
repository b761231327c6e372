// The JSON request channel on fuzzed request texts, over the JSON tests'
// table: the bytes go to the channel as they come (with and without their
// NUL), to the re-emission and to SetValueFromJson of a few types. Stores
// may only reach the symbols' 128-byte block, reads only the block and the
// table; the channel's replies are kept in the server, not sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ads/CAdsQueuedWatchServer.h"
#include "tests/ads/json/JsonTable.h"

namespace {

using namespace QbIoKyr;

class FuzzServer final : public CAdsQueuedWatchServer {
 public:
  static constexpr uint32_t kBlockBytes = 128;
  uint8_t block[kBlockBytes] = {};
  size_t replies = 0;

  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    *flags = 0;
    uint64_t byte;
    if (indexGroup == 0x4020)
      byte = indexOffset;
    else if (indexGroup == adsjsontest::kJsonBitGroup)
      byte = indexOffset / 8;
    else
      return nullptr;
    if (byte + *length > kBlockBytes) return nullptr;
    *length = uint32_t(kBlockBytes - byte);
    return block + byte;
  }
  uint32_t AdsReadWriteRes(const AmsAddr&, uint32_t, uint32_t, uint32_t length, const void* data) override {
    // Every byte of the reply is read, so a reply outside its text shows.
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) replies += bytes[i];
    return 0;
  }
};

struct Fixture {
  Fixture() {
    adstabletest::Write(server.SymbolTables(), 0xF00D, adstabletest::SymbolDownload(adsjsontest::JsonTable(), 256));
  }
  FuzzServer server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  if (size > (1u << 16)) return 0;
  FuzzServer& server = fixture->server;
  const AmsAddr source{{10, 0, 0, 1, 1, 1}, 30000};
  // As it comes: usually without a NUL at its end (0x706).
  server.JsonRequestChannel(source, 1, 0xF070, 0, 4096, uint32_t(size), data);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  server.JsonRequestChannel(source, 2, 0xF070, 0, 1u << 20, uint32_t(text.size()), text.data());
  uint32_t length = 0;
  server.JsonReemit(text.data(), &length, nullptr);
  uint8_t value[16];
  const char* types[] = {"T_Pt", "ARRAY [0..2] OF INT", "STRING(9)", "REAL", "T_Tiny", "E_State"};
  const uint32_t sizes[] = {8, 6, 10, 4, 1, 4};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    std::memset(value, 0, sizeof value);
    server.SetValueFromJson(types[i], sizes[i], value, text.data());
  }
  return 0;
}
