// The server state image (size, write, read back into a new server,
// verify, JSON dump) and the value snapshot with its dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JsonServer.h"
#include "ads/CAdsJsonWriter.h"
#include "ads/CAdsWatchClientList.h"

namespace {

using namespace QbIoKyr;
using namespace adsjsontest;
using adsservertest::Data;

class StateImage : public adsservertest::ServerFixture<JsonServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(JsonTable(), 256)), 0u);
    ASSERT_EQ(server.InitWatchClientLists(2500, 1), 0u);
  }
  static std::vector<uint8_t> ImageOf(CAdsWatchServerR0& s) {
    uint32_t size = 0;
    EXPECT_EQ(s.StateImageSize(&size), 0u);
    std::vector<uint8_t> image(size);
    uint8_t* cursor = image.data();
    uint32_t remaining = size;
    EXPECT_EQ(s.StateImageWrite(&remaining, &cursor), 0u);
    EXPECT_EQ(remaining, 0u);
    return image;
  }
  // A second server with the same table and lists, as a derived server's
  // new instance would be.
  struct Fresh {
    JsonServer server;
    Fresh() {
      EXPECT_EQ(adstabletest::Write(server.SymbolTables(), 0xF00D, adstabletest::SymbolDownload(JsonTable(), 256)), 0u);
      EXPECT_EQ(server.InitWatchClientLists(2500, 1), 0u);
    }
    ~Fresh() { server.ShutdownWatchClients(); }
    uint32_t Read(std::vector<uint8_t> image) {
      uint8_t* cursor = image.data();
      uint32_t remaining = uint32_t(image.size());
      return server.StateImageRead(&remaining, &cursor);
    }
  };
  static uint32_t Verify(CAdsWatchServerR0& s, std::vector<uint8_t> image) {
    uint8_t* cursor = image.data();
    uint32_t remaining = uint32_t(image.size());
    return s.StateImageVerify(&remaining, &cursor);
  }
  // A notification of the client: on change (mode 4) of the symbol of
  // static index symbol; answers its handle.
  uint32_t AddWatch(uint32_t symbol, uint32_t length) {
    Data request = adsservertest::Words({0xF005, Handle(symbol), length, 4, 0, 0, 0, 0, 0, 0});
    const std::vector<routertest::Delivered> answers = Ask(kAdsCommandAddNotification, request);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].data.size() != 8) return 0;
    EXPECT_EQ(adsservertest::WordAt(answers[0].data, 0), 0u);
    return adsservertest::WordAt(answers[0].data, 4);
  }
  static uint32_t Word(const std::vector<uint8_t>& image, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
    return v;
  }
};

TEST_F(StateImage, WithoutEntriesAndClients) {
  const SymbolData* data = server.SymbolTables().Installed();
  const std::vector<uint8_t> image = ImageOf(server);
  const uint32_t pools = data->nDynSymbolPools;
  ASSERT_EQ(pools, 256u);
  // Two words, no entries, every free handle in list order, one zero
  // client count for the one task index.
  ASSERT_EQ(image.size(), 4u * (2 + 1 + 1 + pools + 1));
  EXPECT_EQ(Word(image, 0), pools);
  EXPECT_EQ(Word(image, 4), 0u);
  EXPECT_EQ(Word(image, 8), 0u);
  EXPECT_EQ(Word(image, 12), pools);
  size_t at = 16;
  for (const AdsDynSymbolArrayEntry* p = data->freeHead; p; p = p->next, at += 4) EXPECT_EQ(Word(image, at), p->handle);
  EXPECT_EQ(at, 16 + 4u * pools);
  EXPECT_EQ(Word(image, at), 0u);

  Fresh fresh;
  EXPECT_EQ(fresh.Read(image), 0u);
  EXPECT_EQ(Verify(fresh.server, image), 0u);
  EXPECT_EQ(ImageOf(fresh.server), image);
}

TEST_F(StateImage, EntriesAndClientsReadBackIntoANewServer) {
  uint32_t result = 0;
  const char path[] = "MAIN.arr[1]";
  const uint32_t element = server.GetHandleByName(path, sizeof path, &result);
  ASSERT_NE(element, 0u);
  const uint32_t watch = AddWatch(0, 2);
  ASSERT_NE(watch, 0u);
  const std::vector<uint8_t> image = ImageOf(server);

  Fresh fresh;
  ASSERT_EQ(fresh.Read(image), 0u);
  EXPECT_EQ(Verify(fresh.server, image), 0u);
  EXPECT_EQ(ImageOf(fresh.server), image);
  const AdsDynSymbolArrayEntry* entry =
      CAdsWatchServerR0::DynEntryByHandle(element, fresh.server.SymbolTables().Installed());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->refCnt, 1u);
  ASSERT_NE(entry->pSym, nullptr);
  EXPECT_STREQ(SymbolName(entry->pSym->entry), "MAIN.arr");
  // The restored handle reads the new server's data.
  const int16_t value = 321;
  std::memcpy(fresh.server.block.data() + kArrAt + 2, &value, 2);
  int16_t read = 0;
  uint32_t length = 2;
  EXPECT_EQ(fresh.server.ReadByHandle(0xF005, element, &length, &read), 0u);
  EXPECT_EQ(read, 321);
  // The client with its note buffer and its on-change watch.
  CAdsWatchClientList* clients = nullptr;
  for (uint32_t slot = 1; slot < fresh.server.WatchClientListCount(); ++slot)
    if (fresh.server.WatchClientList(slot)->Count() == 1) clients = fresh.server.WatchClientList(slot);
  ASSERT_NE(clients, nullptr);
  CAdsWatchClient* restored = clients->At(0);
  AmsAddr client{};
  std::memcpy(client.netId, serverAddress.netId, 6);
  client.port = 31000;
  EXPECT_TRUE(AmsAddr::SameAddress(restored->Address(), client));
  EXPECT_GE(restored->WatchSize(), 2u);
  ASSERT_NE(restored->NoteBuffer(), nullptr);
  ASSERT_EQ(restored->NotificationCount(), 1u);
  const CAdsWatch& restoredWatch = restored->Watches().At(0);
  EXPECT_EQ(restoredWatch.Handle(), watch);
  EXPECT_EQ(restoredWatch.TransMode(), 4u);
  EXPECT_EQ(restoredWatch.Length(), 2u);
  ASSERT_NE(restoredWatch.CompareData(), nullptr);
  // A watch added to the new server takes a handle above the restored one.
  EXPECT_GT(fresh.server.nextNotificationHandle_, watch);

  // A different running state is found; a short buffer is refused.
  server.ReleaseDynamicHandle(element);
  EXPECT_EQ(Verify(server, image), 0x98110706u);
  std::vector<uint8_t> shortImage(image.size() - 1);
  uint8_t* cursor = shortImage.data();
  uint32_t remaining = uint32_t(shortImage.size());
  EXPECT_EQ(fresh.server.StateImageWrite(&remaining, &cursor), 0x98110705u);
  EXPECT_EQ(Verify(fresh.server, shortImage), 0x98110705u);
}

TEST_F(StateImage, BadImagesAreRefused) {
  uint32_t result = 0;
  const char path[] = "MAIN.arr[1]";
  ASSERT_NE(server.GetHandleByName(path, sizeof path, &result), 0u);
  const std::vector<uint8_t> image = ImageOf(server);
  // Entry fields from byte 12: handle, refCnt, iGroup, iOffs, pidOffs,
  // size, symNameLength, then the u64 pSym, pDType and pDeRef distances.
  struct Case {
    size_t at;
    uint64_t value;
    uint32_t width;
  };
  const Case cases[] = {
      {12 + 28, 40ull * 1000, 8},       // pSym beyond the symbol index
      {12 + 28, 41, 8},                 // pSym not at a record
      {12 + 36, 1ull << 40, 8},         // pDType beyond the datatype bytes
      {12 + 44, 7, 8},                  // pDeRef not at an entry: also shifts the fields that follow
      {12, 0x01800000u + 5000, 4},      // handle outside the pools
      {12, 0x02800001u, 4},             // handle of another instance
      {12 + 4, 0, 4},                   // an entry in use with no count
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = image;
    std::memcpy(bad.data() + c.at, &c.value, c.width);
    Fresh fresh;
    EXPECT_EQ(fresh.Read(bad), 0x98110706u) << c.at;
  }
  Fresh fresh;
  std::vector<uint8_t> cut(image.begin(), image.begin() + 20);
  EXPECT_EQ(fresh.Read(cut), 0x98110705u);
}

TEST_F(StateImage, JsonDumpAndValueSnapshot) {
  ASSERT_NE(AddWatch(0, 2), 0u);
  CAdsJsonWriter writer;
  uint8_t* cursor = nullptr;
  uint32_t remaining = 0;
  ASSERT_EQ(server.StateImageJson(&remaining, &cursor, &writer), 0u);
  const std::string dump(writer.Text(), writer.Length());
  EXPECT_EQ(dump.rfind(R"([{"name":"pSymData-> nDynSymbolPools","size":4,"offset":0,"Value":256},)"
                       R"({"name":"pSymData-> nUsedDynSymbol","size":4,"offset":4,"Value":0},)"
                       R"({"name":"*pCnt","size":4,"offset":8,"Value":0},)"
                       R"({"Name":"pSymData->nSymbolArray","Length":0,"elements":[]},)",
                       0),
            0u)
      << dump;
  EXPECT_NE(dump.find(R"({"Name":"m_pparrWatchClients","Length":1,"elements":[{"name":"*pCnt","size":4,)"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(R"("Values":[{"name":"m_amsClientAddr","size":8,)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"({"Name":"m_pWatches","Length":1,"elements":[{"Offset":)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"({"name":"m_adsTransMode","size":4,)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"({"name":"m_pCmpData","size":2,)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"({"name":"m_hDynEntry","size":4,)"), std::string::npos) << dump;

  std::vector<uint8_t> snapshot(96);
  cursor = snapshot.data();
  remaining = uint32_t(snapshot.size());
  const int16_t minus3 = -3;
  std::memcpy(server.block.data() + kIntAt, &minus3, 2);
  writer.Reset();
  ASSERT_EQ(server.SnapshotWithDump(&remaining, &cursor, &writer, nullptr), 0u);
  const std::string values(writer.Text(), writer.Length());
  EXPECT_EQ(values.rfind(R"({"Name":"pSymData->pSymbolArray","Length":12,"elements":[)"
                         R"({"name":"MAIN.aInt","iGroup":16416,"iOffs":0,"Size":2,"Offset":0},)"
                         R"({"name":"MAIN.arr","iGroup":16416,"iOffs":4,"Size":6,"Offset":2},)"
                         R"({"name":"MAIN.bFlag","iGroup":16417,"iOffs":99,"Size":1,"Offset":8},)",
                         0),
            0u)
      << values;
  int16_t first;
  std::memcpy(&first, snapshot.data(), 2);
  EXPECT_EQ(first, -3);
  // 2 + 6 + 1 + 1 + 8 + 8 + 4 + 10 + 8 + 4 + 8 + 20 bytes.
  EXPECT_EQ(remaining, 96u - 80u);
  std::vector<uint8_t> tooSmall(10);
  cursor = tooSmall.data();
  remaining = uint32_t(tooSmall.size());
  EXPECT_EQ(server.SnapshotWithDump(&remaining, &cursor, nullptr, nullptr), 0x98110705u);
}

}  // namespace
