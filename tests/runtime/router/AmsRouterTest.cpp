// The stand-in's AMS router on the runtime system object: port registration,
// delivery both ways and from inside a callback, the one error answer for an
// undeliverable request, message memory and its capacity check, the memory
// service on port 1 and the log sink on port 100.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RouterTestPort.h"
#include "common/VtableSlot.h"
#include "qb/QbOsSysControl.h"

namespace routertest {
namespace {

using qbstandin::AdsLogEntry;
using qbstandin::AmsRouter;

// Drives the router through IAmsRouter and checks the outcome on the router object behind it. A
// test sends with TestPort or with AllocMessage and SendMessage; the router calls the target's
// Deliver, which stores a copy, may answer, and frees the block. Each test has its own Runtime,
// and the derived fixture adds a registered client for requests to port 1. The log tests build
// records byte by byte, for DecodeLogRecord directly and for the sink behind port 100. Live
// messages are counted against the level at SetUp, so a leaked block shows up as a difference.
class AmsRouterTest : public ::testing::Test {
 protected:
  // The cast from void* adjusts no address, so it relies on IAmsRouter starting at the same
  // address as the IRuntimeSystem asked for. The baseline is read before the test allocates
  // messages of its own. Release in TearDown pairs with this GetObjectInterface.
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(runtime.server.GetObjectInterface(QB_OID_RUNTIME_SYSTEM, IID_IRuntimeSystem, &out), QB_OK);
    router = static_cast<IAmsRouter*>(out);
    liveBefore = runtime.runtimeSystem.router.LiveMessages();
  }
  void TearDown() override {
    // TestPorts local to a test body are already destroyed and unregistered here, so the wait
    // covers just what the router still has in hand.
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    router->Release();
  }
  // The subtraction is unsigned: a count below the baseline wraps to a huge number and fails a
  // comparison with 0 just as a leak does.
  size_t LiveMessages() { return runtime.runtimeSystem.router.LiveMessages() - liveBefore; }

  // Declared first and therefore destroyed last, after the ports of a derived fixture that hold
  // references into it.
  qbstandin::Runtime runtime;
  IAmsRouter* router = nullptr;
  size_t liveBefore = 0;
};

// Callers that use the binary interface find a method by its position in the vtable. The expected
// slots run from 3 to 16 without a gap, so inserting, removing or swapping a virtual method fails
// here although source code calling by name would still compile.
TEST(AmsRouterInterface, RouterAndMemoryForwardersShareTheRuntimeSystemInterface) {
  using testslots::SlotOf;
  EXPECT_EQ(SlotOf(&IRuntimeSystem::Allocate), 3u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::Reallocate), 4u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::RegisterPort), 5u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::UnregisterPort), 6u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::SendMessage), 7u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::AllocMessage), 8u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::FreeMessage), 9u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::PassThrough10), 10u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::Free), 11u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::FurtherOperation12), 12u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::FurtherOperation13), 13u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::FreePortNumber), 14u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::PassThrough15), 15u);
  EXPECT_EQ(SlotOf(&IRuntimeSystem::GetLocalAmsAddr), 16u);
}

// A refused Register leaves TestPort's registered_ false, so the destructor of a refused port does
// not unregister the number under its real holder. That matters for "again", which shares 30100
// with "a" and takes it over at the end.
TEST_F(AmsRouterTest, RegistersWellFormedRecordsOnceAndRefusesTheRest) {
  TestPort a(*router, 30100);
  EXPECT_NE(a.Register(), 0u);
  EXPECT_TRUE(runtime.runtimeSystem.router.IsRegistered(30100));
  TestPort again(*router, 30100);
  EXPECT_EQ(again.Register(), 0u) << "port number in use";

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // single field of a record that is otherwise well formed, so a refusal can be put down to that
    // field.
    void (*spoil)(QbAmsPortRegistration&);
  } cases[] = {
      {"kind not 1", [](QbAmsPortRegistration& r) { r.kind = 2; }},
      {"constant not 80", [](QbAmsPortRegistration& r) { r.constant80 = 81; }},
      {"no callback block", [](QbAmsPortRegistration& r) { r.callback = nullptr; }},
      {"name not terminated", [](QbAmsPortRegistration& r) { std::memset(r.name, 'n', sizeof r.name); }},
      {"port 0", [](QbAmsPortRegistration& r) { r.port = 0; }},
      {"the logger's port", [](QbAmsPortRegistration& r) { r.port = QB_AMS_PORT_LOGGER; }},
      {"the memory service's port", [](QbAmsPortRegistration& r) { r.port = QB_AMS_PORT_ROUTER; }},
  };
  for (const Case& c : cases) {
    TestPort port(*router, 30200);
    c.spoil(port.Registration());
    EXPECT_EQ(port.Register(), 0u) << c.what;
  }
  // The first four cases keep port 30200, so this shows that a refused record leaves no entry
  // behind.
  EXPECT_FALSE(runtime.runtimeSystem.router.IsRegistered(30200));
  EXPECT_EQ(router->RegisterPort(nullptr), 0u);

  a.Unregister();
  EXPECT_FALSE(runtime.runtimeSystem.router.IsRegistered(30100));
  // Asked of the router directly because TestPort::Unregister discards the result. The second
  // removal of the same number must report that nothing was found.
  EXPECT_EQ(router->UnregisterPort(30100), QB_DEV_NOTFOUND);
  EXPECT_NE(again.Register(), 0u) << "free again after unregistering";
}

// A number handed out can still be registered: 40000 is returned, then taken by a port, and the
// next answer is 40001.
TEST_F(AmsRouterTest, FreePortNumbersAreDeterministicAndConfigurable) {
  EXPECT_EQ(router->FreePortNumber(), AmsRouter::kDefaultFirstFreePort);
  runtime.runtimeSystem.router.SetFirstFreePort(40000);
  EXPECT_EQ(router->FreePortNumber(), 40000);
  TestPort taken(*router, 40000);
  ASSERT_NE(taken.Register(), 0u);
  EXPECT_EQ(router->FreePortNumber(), 40001);

  // The address is six NetId bytes followed by a two-byte port, here 0x1234 in little-endian
  // order. GetLocalAmsAddr fills in the NetId and must leave the port as it was.
  uint8_t address[8] = {0, 0, 0, 0, 0, 0, 0x34, 0x12};
  EXPECT_EQ(router->GetLocalAmsAddr(address), QB_OK);
  const uint8_t expected[8] = {127, 0, 0, 1, 1, 1, 0x34, 0x12};  // the port bytes stay
  EXPECT_EQ(std::memcmp(address, expected, 8), 0);
  const uint8_t netId[6] = {10, 20, 30, 40, 1, 1};
  runtime.runtimeSystem.router.SetLocalNetId(netId);
  EXPECT_EQ(router->GetLocalAmsAddr(address), QB_OK);
  // Six bytes are compared, the NetId alone, to show that SetLocalNetId takes effect on the next
  // query.
  EXPECT_EQ(std::memcmp(address, netId, 6), 0);
  EXPECT_EQ(router->PassThrough10(), QB_OK);
  EXPECT_EQ(router->PassThrough15(), QB_OK);
}

// The request travels from 30001 to 30002, and the server's callback sends the answer while the
// router is still delivering that request. No WaitIdle stands between Send and Messages, so the
// test also requires both deliveries to be finished when the outer Send returns.
TEST_F(AmsRouterTest, DeliversBothWaysAndRepliesFromInsideTheCallback) {
  TestPort client(*router, 30001);
  TestPort server(*router, 30002);
  ASSERT_NE(client.Register(), 0u);
  ASSERT_NE(server.Register(), 0u);
  server.onMessage = [](TestPort& self, const QbAmsHeader& request) {
    // Responses are not answered, which keeps two ports with such a handler from replying to each
    // other without end.
    if (request.stateFlags & QB_AMS_STATE_RESPONSE) return;
    // The second word depends on the request: invoke id 21 gives 42, found at byte offset 4 of the
    // answer.
    const uint32_t answer[2] = {0, request.invokeId * 2};
    EXPECT_EQ(self.Send(request.source, request.commandId, kResponse, request.invokeId, answer, sizeof answer), QB_OK);
  };
  const uint32_t data[3] = {0x4020, 0, 8};
  ASSERT_EQ(client.Send(server.Address(), 2, kRequest, 21, data, sizeof data), QB_OK);

  const std::vector<Delivered> atServer = server.Messages();
  ASSERT_EQ(atServer.size(), 1u);
  EXPECT_EQ(atServer[0].header.invokeId, 21u);
  EXPECT_EQ(atServer[0].header.source.port, 30001);
  EXPECT_EQ(atServer[0].data, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data),
                                                   reinterpret_cast<const uint8_t*>(data) + sizeof data));
  const std::vector<Delivered> atClient = client.Messages();
  ASSERT_EQ(atClient.size(), 1u);
  EXPECT_EQ(atClient[0].header.stateFlags, kResponse);
  EXPECT_EQ(atClient[0].header.invokeId, 21u);
  EXPECT_EQ(U32At(atClient[0].data, 4), 42u);
  // Two blocks were in use, request and answer, and each was freed by the Deliver of the port that
  // received it.
  EXPECT_EQ(LiveMessages(), 0u);
}

TEST_F(AmsRouterTest, AnUndeliverableRequestIsAnsweredOnceAndStrayResponsesAreDropped) {
  AmsRouter& core = runtime.runtimeSystem.router;
  // This address has the local NetId, so only the port is unknown, while the next one fails on the
  // NetId already. The two must give different error codes.
  QbAmsAddr unknownPort{{127, 0, 0, 1, 1, 1}, 30999};
  const QbAmsAddr unknownNetId{{10, 9, 8, 7, 1, 1}, 851};
  struct Case {
    const char* what;
    QbAmsAddr target;
    uint32_t error;
  } cases[] = {{"unknown port", unknownPort, QB_AMS_ERROR_PORT_NOT_FOUND},
               {"unknown NetId", unknownNetId, QB_AMS_ERROR_TARGET_NOT_FOUND}};
  uint32_t invoke = 100;
  for (const Case& c : cases) {
    // A new client for each case starts with an empty message list, and its destructor frees 30001
    // for the next round.
    TestPort client(*router, 30001);
    ASSERT_NE(client.Register(), 0u);
    const uint32_t data[3] = {1, 2, 3};
    ASSERT_EQ(client.Send(c.target, 2, kRequest, ++invoke, data, sizeof data), QB_OK) << c.what;
    // Send reports QB_OK even when the target cannot be reached; the failure comes as a separate
    // message, so the router must be idle before answers are counted.
    ASSERT_TRUE(core.WaitIdle());
    const std::vector<Delivered> answers = client.Messages();
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(answers[0].header.errorCode, c.error) << c.what;
    EXPECT_EQ(answers[0].header.invokeId, invoke) << c.what;
    EXPECT_EQ(answers[0].header.stateFlags, kResponse) << c.what;
    EXPECT_EQ(answers[0].header.dataLength, 0u) << c.what;
    // The error answer carries the unreachable target as its source, as if the target had replied.
    // The eight bytes are NetId and port.
    EXPECT_EQ(std::memcmp(&answers[0].header.source, &c.target, 8), 0) << c.what;
  }

  // A response nobody waits for, and a request whose sender is gone too:
  // dropped, never answered back and forth.
  const uint64_t droppedBefore = core.DroppedMessages();
  {
    // Send needs no registration: it only allocates a block and passes it on with the port's
    // address as source. That lets an unregistered port produce a request whose error answer has
    // nowhere to go.
    TestPort gone(*router, 30002);
    ASSERT_NE(gone.Register(), 0u);
    gone.Unregister();
    ASSERT_EQ(gone.Send(unknownPort, 2, kResponse, 7), QB_OK);
    ASSERT_EQ(gone.Send(unknownPort, 2, kRequest, 8), QB_OK);
    ASSERT_TRUE(core.WaitIdle());
    EXPECT_TRUE(gone.Messages().empty());
  }
  // One drop for the response and one for the request; a higher count would mean an error answer
  // had itself been answered.
  EXPECT_EQ(core.DroppedMessages(), droppedBefore + 2);
  EXPECT_EQ(LiveMessages(), 0u);
}

// The router must compare the claimed data length with the block's real capacity. A block of 44
// bytes holds the 32-byte header and 12 data bytes, so a claim of 12 fits and 13 needs 45. For
// 0xFFFFFFFF a 32-bit sum with 32 would wrap to 31 and seem to fit, so the check must not
// overflow.
TEST_F(AmsRouterTest, ASendWhoseHeaderClaimsMoreThanItsBlockIsRefused) {
  TestPort client(*router, 30001);
  TestPort server(*router, 30002);
  ASSERT_NE(client.Register(), 0u);
  ASSERT_NE(server.Register(), 0u);
  struct Case {
    uint32_t blockBytes;
    uint32_t claimed;
    QbResult expected;
  } cases[] = {
      {32 + 12, 12, QB_OK},
      {32 + 12, 13, QB_DEV_SIZE},
      {32 + 12, 0xFFFFFFFF, QB_DEV_SIZE},
      {16, 0, QB_DEV_SIZE},  // not even a header
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    auto* m = static_cast<QbAmsHeader*>(router->AllocMessage(c.blockBytes, 30001));
    ASSERT_NE(m, nullptr);
    std::memset(m, 0, c.blockBytes);
    // The 16-byte block is too small for a header, so writing one would run past its end; it stays
    // zeroed.
    if (c.blockBytes >= sizeof(QbAmsHeader))
      *m = QbAmsHeader{server.Address(), client.Address(), 2, kRequest, c.claimed, 0, 1};
    // The block belongs to the router after this call whatever the result. The test never frees
    // the refused ones, and the live count at the end must still be 0.
    EXPECT_EQ(router->SendMessage(m), c.expected) << c.claimed;
    if (c.expected == QB_OK) ++delivered;
    EXPECT_EQ(server.Messages().size(), delivered) << c.claimed;
  }
  // A block the router never handed out is not taken.
  QbAmsHeader foreign{server.Address(), client.Address(), 2, kRequest, 0, 0, 1};
  EXPECT_EQ(router->SendMessage(&foreign), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(router->SendMessage(nullptr), QB_E_POINTER);
  EXPECT_EQ(server.Messages().size(), delivered);
  // Both ends of the size range give null: an empty request, and one byte more than the maximum.
  EXPECT_EQ(router->AllocMessage(0, 1), nullptr);
  EXPECT_EQ(router->AllocMessage(AmsRouter::kMaxMessageBytes + 1, 1), nullptr);
  router->FreeMessage(&foreign, 1);  // not the router's: left alone
  EXPECT_EQ(LiveMessages(), 0u);
}

TEST_F(AmsRouterTest, MessageMemoryInterfaceHandsOutRouterBlocks) {
  void* out = nullptr;
  ASSERT_EQ(runtime.server.GetObjectInterface(QB_OID_RUNTIME_SYSTEM, IID_IAmsMessageMemory, &out), QB_OK);
  auto* memory = static_cast<IAmsMessageMemory*>(out);
  void* block = memory->AllocateMessage(40, 0);
  // The capacity is the size asked for, not a rounded one. After FreeMessage the same address
  // yields 0, which shows that this interface and the router share one set of blocks.
  EXPECT_EQ(runtime.runtimeSystem.router.CapacityOf(block), 40u);
  memory->FreeMessage(block, 0);
  EXPECT_EQ(runtime.runtimeSystem.router.CapacityOf(block), 0u);
  memory->Release();
}

// The router's memory service on 127.0.0.1.1.1 port 1.
class MemoryServiceTest : public AmsRouterTest {
 protected:
  static constexpr QbAmsAddr kService{{127, 0, 0, 1, 1, 1}, QB_AMS_PORT_ROUTER};

  void SetUp() override {
    // The base SetUp goes first because it takes the interface and the message baseline.
    AmsRouterTest::SetUp();
    ASSERT_NE(client.Register(), 0u);
  }
  // The one answer to the last request.
  Delivered Answer() {
    // The answer may arrive after Send has returned, hence the wait. Expecting exactly one more
    // message than before catches a missing answer as well as a double one. "seen" then takes the
    // real count, so one failure does not spoil the following requests, and an empty list gives an
    // empty Delivered instead of reading back() of nothing.
    EXPECT_TRUE(runtime.runtimeSystem.router.WaitIdle());
    std::vector<Delivered> all = client.Messages();
    EXPECT_EQ(all.size(), seen + 1);
    seen = all.size();
    return all.empty() ? Delivered{} : all.back();
  }
  // A read request is three 32-bit words. For group 4 the offset word carries the size of the
  // block wanted.
  Delivered Read(uint32_t group, uint32_t offset, uint32_t length, uint32_t invokeId) {
    const uint32_t data[3] = {group, offset, length};
    EXPECT_EQ(client.Send(kService, 2, kRequest, invokeId, data, sizeof data), QB_OK);
    return Answer();
  }
  // The 20 bytes are a 12-byte head and the 8-byte address to give back. The address is copied
  // with memcpy because offset 12 is not a multiple of 8.
  Delivered Write(uint32_t group, uint64_t address, uint32_t invokeId) {
    uint8_t data[20];
    const uint32_t head[3] = {group, 0, 8};
    std::memcpy(data, head, 12);
    std::memcpy(data + 12, &address, 8);
    EXPECT_EQ(client.Send(kService, 3, kRequest, invokeId, data, sizeof data), QB_OK);
    return Answer();
  }

  // Built from runtime.runtimeSystem and not from "router", which is still null when members are
  // initialized and already released when they are destroyed.
  TestPort client{runtime.runtimeSystem, 30001};
  size_t seen = 0;
};

TEST_F(MemoryServiceTest, ReadOfGroup4HandsOutAUsableBlockThatAWriteGivesBack) {
  const Delivered read = Read(4, 1310720, 12, 0xFE0000);
  EXPECT_EQ(read.header.invokeId, 0xFE0000u);
  EXPECT_EQ(read.header.stateFlags, kResponse);
  EXPECT_EQ(read.header.commandId, 2);
  EXPECT_EQ(read.header.errorCode, 0u);
  // The 24 bytes are the result, the length 16 of what follows, the 64-bit block address, the
  // block size repeated from the request, and a zero word.
  ASSERT_EQ(read.data.size(), 24u);
  EXPECT_EQ(U32At(read.data, 0), 0u);
  EXPECT_EQ(U32At(read.data, 4), 16u);
  uint64_t address = 0;
  std::memcpy(&address, read.data.data() + 8, 8);
  EXPECT_EQ(U32At(read.data, 16), 1310720u);
  EXPECT_EQ(U32At(read.data, 20), 0u);
  ASSERT_NE(address, 0u);
  auto* block = reinterpret_cast<uint8_t*>(address);
  std::memset(block, 0xA5, 1310720);  // all of it is ours until given back
  EXPECT_EQ(runtime.runtimeSystem.router.ServiceBlocks(), 1u);

  const Delivered freed = Write(4, address, 0xFE0000);
  EXPECT_EQ(freed.header.commandId, 3);
  ASSERT_EQ(freed.data.size(), 4u);
  EXPECT_EQ(U32At(freed.data, 0), 0u);
  EXPECT_EQ(runtime.runtimeSystem.router.ServiceBlocks(), 0u);

  // A second write of that address, or one of an address never handed out,
  // frees nothing.
  EXPECT_EQ(U32At(Write(4, address, 1).data, 0), 0x706u);
  // The address of a fixture member is valid memory but no block of the service, so the answer
  // must be an error and the member stays untouched.
  EXPECT_EQ(U32At(Write(4, reinterpret_cast<uintptr_t>(&seen), 2).data, 0), 0x706u);
  EXPECT_EQ(LiveMessages(), 0u);
}

TEST_F(MemoryServiceTest, AnythingElseIsAnsweredWithAnError) {
  // Group 5 is unknown. The other three use group 4 with one bad value each: a length of 8 instead
  // of 12, a size of 0, and a size one above the maximum.
  struct Case {
    uint32_t group, offset, length, result;
  } reads[] = {{5, 160, 12, 0x702}, {4, 160, 8, 0x705}, {4, 0, 12, 0x705},
               {4, AmsRouter::kMaxServiceBlockBytes + 1, 12, 0x705}};
  uint32_t invoke = 1;
  for (const Case& c : reads) {
    const Delivered d = Read(c.group, c.offset, c.length, ++invoke);
    EXPECT_EQ(d.header.invokeId, invoke);
    EXPECT_EQ(U32At(d.data, 0), c.result) << c.group << " " << c.offset << " " << c.length;
    // An error answer still has both leading words, result and length, but no block data after
    // them.
    EXPECT_EQ(d.data.size(), 8u);
  }
  EXPECT_EQ(U32At(Write(5, 0, 20).data, 0), 0x702u);
  // A short read request and another command.
  ASSERT_EQ(client.Send(kService, 2, kRequest, 30, "\x04\0\0\0", 4), QB_OK);
  EXPECT_EQ(U32At(Answer().data, 0), 0x705u);
  ASSERT_EQ(client.Send(kService, 4, kRequest, 31), QB_OK);
  EXPECT_EQ(U32At(Answer().data, 0), 0x701u);
  // Responses to the service are dropped, not answered.
  ASSERT_EQ(client.Send(kService, 2, kResponse, 0xFE0000, "\0\0\0\0", 4), QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  // Answer() is not used here because it expects one more message; after the wait the count must
  // equal "seen".
  EXPECT_EQ(client.Messages().size(), seen);
  EXPECT_EQ(runtime.runtimeSystem.router.ServiceBlocks(), 0u);
}

// A log record as the ADS server's log message builds it.
std::vector<uint8_t> LogRecord(uint32_t level, uint64_t time, const char* device,
                               const std::vector<std::vector<uint8_t>>& entries) {
  // The head is 48 bytes: time at 4, argument bytes at 20, level at 24, device name from 28. The
  // zero fill ends the name, so it may have 19 characters at most. A record holding just "abc" has
  // 48 + 4 + 1 = 53 bytes.
  std::vector<uint8_t> record(48, 0);
  std::memcpy(record.data() + 4, &time, 8);
  std::memcpy(record.data() + 24, &level, 4);
  std::memcpy(record.data() + 28, device, std::strlen(device));
  uint32_t argumentBytes = 0;
  for (const auto& e : entries) {
    record.insert(record.end(), e.begin(), e.end());
    argumentBytes += uint32_t(e.size());
  }
  // Written last because the total, which includes the format string, is known only after the
  // loop.
  std::memcpy(record.data() + 20, &argumentBytes, 4);
  record.push_back(0);  // the record's length counts one more byte
  return record;
}
// The terminating zero is part of the entry, so "abc" takes 4 bytes. The braces select the
// iterator-range constructor, since a char pointer does not convert to uint8_t.
std::vector<uint8_t> Text(const char* s) { return {s, s + std::strlen(s) + 1}; }
std::vector<uint8_t> U32(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
std::vector<uint8_t> F64(double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
std::vector<uint8_t> U64(uint64_t v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Each conversion takes the next entry and fixes the size it reads: %ld takes 4 bytes, so
// 0xFFFFFFFD prints as -3, while %llx and %p take 8. A star uses an entry of its own before the
// value, so 4 and 7 give "[   7]".
TEST(AmsRouterLogDecoding, EntriesAreReadByTheFormat) {
  struct Case {
    const char* format;
    std::vector<std::vector<uint8_t>> arguments;
    bool decodes;
    const char* text;
  } cases[] = {
      {"abc", {}, true, "abc"},
      {"100%% of %s", {Text("them")}, true, "100% of them"},
      {"x=%5.2f", {F64(3.14159)}, true, "x= 3.14"},
      {"[%*d]", {U32(4), U32(7)}, true, "[   7]"},
      {"%llx and %ld", {U64(0x1122334455ull), U32(uint32_t(-3))}, true, "1122334455 and -3"},
      {"at %p", {U64(0x1000)}, true, "at 0x1000"},
      {"%1$s", {Text("positional")}, true, "positional"},  // printf never sees "$"
      {"%s", {}, false, ""},                              // an entry missing
      {"%lls", {Text("x")}, false, ""},                   // ll on a text
      {"ends in %", {}, false, ""},
      {"%k", {U32(1)}, false, ""},
  };
  for (const Case& c : cases) {
    // The format string is itself the first entry, with its arguments after it in order.
    std::vector<std::vector<uint8_t>> entries{Text(c.format)};
    entries.insert(entries.end(), c.arguments.begin(), c.arguments.end());
    const std::vector<uint8_t> record = LogRecord(0x14, 133485408000000000ull, "Unit", entries);
    AdsLogEntry entry{};
    EXPECT_EQ(AmsRouter::DecodeLogRecord(record.data(), uint32_t(record.size()), entry), c.decodes) << c.format;
    if (!c.decodes) continue;
    EXPECT_EQ(entry.format, c.format);
    EXPECT_EQ(entry.text, c.text) << c.format;
    EXPECT_EQ(entry.level, 0x14u);
    EXPECT_EQ(entry.time, 133485408000000000ull);
    EXPECT_EQ(entry.deviceName, "Unit");
  }
  AdsLogEntry entry{};
  EXPECT_FALSE(AmsRouter::DecodeLogRecord(nullptr, 60, entry));
  // A bare head of 48 bytes has no entry and so no format to read.
  const std::vector<uint8_t> headOnly(48, 0);
  EXPECT_FALSE(AmsRouter::DecodeLogRecord(headOnly.data(), 48, entry));
}

TEST_F(AmsRouterTest, TheLogSinkOnPort100KeepsDeviceNotificationRecords) {
  TestPort server(*router, 30001);
  ASSERT_NE(server.Register(), 0u);
  const std::vector<uint8_t> record =
      LogRecord(0x11, 5, "", {Text("CAdsWatchServerR0::Demo('%s') %d"), Text("a.b"), U32(12)});
  // A notification is a 4-byte record length followed by the record. Here the entries take 33 + 4
  // + 4 = 41 bytes, so the record has 48 + 41 + 1 = 90 and the length word says 90.
  std::vector<uint8_t> data = U32(uint32_t(record.size()));
  data.insert(data.end(), record.begin(), record.end());
  QbAmsAddr logger = server.Address();
  logger.port = QB_AMS_PORT_LOGGER;
  ASSERT_EQ(server.Send(logger, 8, kRequest, 0, data.data(), uint32_t(data.size())), QB_OK);
  // A length beyond the data, and a record that does not decode: dropped.
  std::vector<uint8_t> lying = data;
  // One more than is there: the word claims 91 while 90 bytes follow.
  const uint32_t tooLong = uint32_t(record.size()) + 1;
  std::memcpy(lying.data(), &tooLong, 4);
  ASSERT_EQ(server.Send(logger, 8, kRequest, 0, lying.data(), uint32_t(lying.size())), QB_OK);
  ASSERT_EQ(server.Send(logger, 8, kRequest, 0, "\x02\0\0\0", 4), QB_OK);

  const std::vector<AdsLogEntry> records = runtime.runtimeSystem.router.LogRecords().Snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 0x11u);
  EXPECT_EQ(records[0].text, "CAdsWatchServerR0::Demo('a.b') 12");
  // The arguments are kept as text too, without the format string.
  EXPECT_EQ(records[0].arguments, (std::vector<std::string>{"a.b", "12"}));
  EXPECT_TRUE(server.Messages().empty()) << "the sink answers nothing";
  EXPECT_EQ(LiveMessages(), 0u);
}

}  // namespace
}  // namespace routertest
