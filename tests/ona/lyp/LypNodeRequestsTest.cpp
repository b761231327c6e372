// A base unit's requests from the configuration context: the debug
// commands of its interface, their busy answers and what they leave for
// the cycle; the timed value's step and the send arbitration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ona/LypNodeRequests.h"
#include "ona/lyp/LypSystemsFixture.h"

namespace lyptest {
namespace {

using namespace Core::QbCom::BaseUnitPid;

// Tests write parameters at the interface and look at the outcome straight in node. No cycle runs
// here: TakeOver and direct writes to the action fields play its part.
class NodeRequests : public LypSystemsTest {
 protected:
  // The setting, module, mover and unit must be in place before BuildTables and StartUp. node can
  // be fetched only afterwards, since baseUnits is null until StartUp has made it.
  void StartUnitInOp(uint8_t deviceType = 0) {
    Set<uint8_t>(0x0308038B, deviceType);
    AddPart({&AddModule(16, kTask1)});
    AddMover(0x03040001);
    unit = AddUnit(kTask1, 0x03040001);
    // Replaces the name that AddUnit gave, "Unit1"; the expected traces begin with this one.
    unit->SetObjectName("BaseUnit1");
    BuildTables();
    ASSERT_EQ(StartUp(), QB_OK);
    ToOp(unit, 0x03070001);
    node = baseUnits->NodeRecord(0);
  }
  QbResult Write(uint32_t pid, const std::vector<uint8_t>& bytes) {
    return unit->SetObjPara(pid, uint32_t(bytes.size()), bytes.data(), 0);
  }
  // Kind and both options lie as 16-bit values at offsets 0, 2 and 4. A write request carries 256
  // data bytes from offset 8 on; bytes 6 and 7 stay 0.
  static std::vector<uint8_t> Register(uint16_t kind, uint16_t option1 = 0, uint16_t option2 = 0, bool write = false) {
    std::vector<uint8_t> bytes(write ? kLypWriteRegisterRequestSize : kLypRegisterRequestSize, 0);
    std::memcpy(&bytes[0], &kind, 2);
    std::memcpy(&bytes[2], &option1, 2);
    std::memcpy(&bytes[4], &option2, 2);
    if (write)
      for (uint32_t i = 0; i < 256; ++i) bytes[8 + i] = uint8_t(i);
    return bytes;
  }
  // What the cycle's take-over does with the pending count.
  void TakeOver() {
    // The requested actions are cleared along with it, so that the next check sees just what the
    // next command left. The running steps, cyclicAction and acyclicState, keep their values.
    node->requestedCyclicAction = 0;
    node->requestedAcyclicAction = 0;
    node->pending = 0;
  }
  std::vector<std::string> DebugTraces() {
    std::vector<std::string> found;
    for (const auto& t : runtime.server.traces.Snapshot())
      if (t.text.find("(DEBUG)") != std::string::npos) found.push_back(t.text);
    return found;
  }

  LypBaseUnitInterface* unit = nullptr;
  LypNodeRecord* node = nullptr;
};

TEST_F(NodeRequests, EachCommandTracesAndLeavesItsRequestForTheCycle) {
  StartUnitInOp();
  EXPECT_EQ(Write(kReadAddress, {}), QB_OK);
  EXPECT_EQ(node->requestedCyclicAction, 1u);
  EXPECT_EQ(node->pending, 1u);
  EXPECT_EQ(Write(kReadData, {0, 3}), QB_DEV_BUSY);  // still pending
  TakeOver();
  EXPECT_EQ(Write(kReadData, {0, 3}), QB_OK);
  EXPECT_EQ(node->readDataMode, 0u);
  EXPECT_EQ(node->readDataCount, 3u);
  EXPECT_EQ(node->requestedCyclicAction, 2u);
  TakeOver();
  // Eight bytes: mode 1, count 2, the five payload bytes A1 to A5, and a last one that goes to the
  // spare field.
  EXPECT_EQ(Write(kSendData, {1, 2, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x99}), QB_OK);
  EXPECT_EQ(node->sendDataMode, 1u);
  EXPECT_EQ(node->sendDataCount, 2u);
  EXPECT_EQ(node->sendDataPayload[4], 0xA5);
  EXPECT_EQ(node->sendDataSpare, 0x99);
  TakeOver();
  EXPECT_EQ(Write(kReadDeviceInfo, {}), QB_OK);
  EXPECT_EQ(node->requestedAcyclicAction, 1u);
  TakeOver();
  // The request names only the kind; start 0x0036 and count 24 come from the address table's entry
  // for device type 0.
  EXPECT_EQ(Write(kReadRegister, Register(5)), QB_OK);
  EXPECT_EQ(node->requestedAcyclicAction, 2u);
  EXPECT_EQ(node->registerKind, 5u);
  EXPECT_EQ(node->startAddress, 0x0036u);
  EXPECT_EQ(node->elementCount, 24u);
  TakeOver();
  EXPECT_EQ(Write(kWriteRegister, Register(8, 0, 7, true)), QB_OK);
  EXPECT_EQ(node->requestedAcyclicAction, 3u);
  EXPECT_EQ(node->option2, 7u);
  EXPECT_EQ(node->writeData[255], 255u);
  // Seven traces for six accepted commands: the refused read has traced as well, so the trace
  // comes before the busy test.
  EXPECT_EQ(DebugTraces(), (std::vector<std::string>{
                               "BaseUnit1: (DEBUG) Read address is triggered...",
                               "BaseUnit1: (DEBUG) Read data is triggered...",
                               "BaseUnit1: (DEBUG) Read data is triggered...",
                               "BaseUnit1: (DEBUG) Send data is triggered...",
                               "BaseUnit1: (DEBUG) Read device info is triggered...",
                               "BaseUnit1: (DEBUG) Read Register is triggered...",
                               "BaseUnit1: (DEBUG) Write Register is triggered...",
                           }));
}

struct RegisterCase {
  const char* name;
  uint8_t deviceType;
  uint16_t kind, option1, option2;
  QbResult result;
  uint16_t start, count;
};

TEST_F(NodeRequests, RegisterRequestsTakeTheirKindFromTheAddressTable) {
  StartUnitInOp(1);
  // Kind 10 is accepted on device type 1 although it has nothing there: start and count become 0.
  // One option may be set, but both together are refused.
  const RegisterCase cases[] = {
      {"kind 25 of device type 1", 1, 25, 0, 0, QB_OK, 0x0700, 256},
      {"kind 21 with option 1", 1, 21, 3, 0, QB_OK, 0x0000, 256},
      {"kind 10, none on device type 1", 1, 10, 0, 0, QB_OK, 0, 0},
      {"both options", 1, 5, 1, 1, QB_E_NOTIMPL, 0, 0},
      {"kind 33", 1, 33, 0, 0, QB_DEV_INVALIDVALUE, 0, 0},
      {"kind 0xFFFF", 1, 0xFFFF, 0, 0, QB_DEV_INVALIDVALUE, 0, 0},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left pending at 1, which would turn this answer into busy. The
    // marker 0xEEEE, used by no case, then shows whether a refused request wrote anyway.
    TakeOver();
    node->registerKind = 0xEEEE;
    EXPECT_EQ(Write(kReadRegister, Register(c.kind, c.option1, c.option2)), c.result);
    if (c.result == QB_OK) {
      EXPECT_EQ(node->registerKind, c.kind);
      EXPECT_EQ(node->startAddress, c.start);
      EXPECT_EQ(node->elementCount, c.count);
      EXPECT_EQ(node->pending, 1u);
    } else {
      EXPECT_EQ(node->registerKind, 0xEEEE);  // nothing changed
      EXPECT_EQ(node->pending, 0u);
    }
  }
}

TEST_F(NodeRequests, RegisterRequestsWaitForBothStepsToBeIdle) {
  StartUnitInOp();
  node->cyclicAction = 2;  // read data mode 1 runs
  EXPECT_EQ(Write(kReadRegister, Register(1)), QB_DEV_BUSY);
  EXPECT_EQ(Write(kReadDeviceInfo, {}), QB_DEV_BUSY);
  // A cyclic command is held back by a pending request, not by a running step.
  EXPECT_EQ(Write(kReadData, {0, 0}), QB_OK);  // a cyclic request replaces it
  // Clears the request just accepted; otherwise the next busy answer would come from pending and
  // not from acyclicState.
  TakeOver();
  node->cyclicAction = 0;
  node->acyclicState = 3;
  EXPECT_EQ(Write(kWriteRegister, Register(1, 0, 0, true)), QB_DEV_BUSY);
  node->acyclicState = 0;
  EXPECT_EQ(Write(kWriteRegister, Register(1, 0, 0, true)), QB_OK);
}

TEST_F(NodeRequests, SizesAndTheNodeAreTestedBeforeTheTrace) {
  StartUnitInOp();
  EXPECT_EQ(Write(kSendData, std::vector<uint8_t>(7)), QB_DEV_SIZE);
  EXPECT_EQ(Write(kReadRegister, std::vector<uint8_t>(9)), QB_DEV_SIZE);
  EXPECT_EQ(Write(kWriteRegister, std::vector<uint8_t>(263)), QB_DEV_SIZE);
  EXPECT_TRUE(DebugTraces().empty());
  EXPECT_EQ(node->pending, 0u);
  // A second timed-value trigger before the cycle took the first is busy.
  EXPECT_EQ(Write(kTriggerTimedValue, {}), QB_OK);
  // The count that blocks here is the one in LypTimedValue, apart from the node's own.
  EXPECT_EQ(Write(kTriggerTimedValue, {}), QB_DEV_BUSY);
}

TEST(LypTimedValueStep, HoldsTheValueForItsDurationThenGivesZero) {
  LypTimedValue timed{};
  timed.requestedValue = 2.0f;
  timed.requestedDuration_s = 0.5f;
  timed.pending = 1;
  std::vector<float> values;
  // 0.5 s / 0.00025 s = 2000 cycles, so 2100 steps leave about 100 zeros to check after the value
  // has run out.
  for (int cycle = 0; cycle < 2100; ++cycle) values.push_back(StepTimedValue(timed, 0.00025f));
  EXPECT_EQ(timed.pending, 0u);
  size_t held = 0;
  while (held < values.size() && values[held] == 2.0f) ++held;
  // 0.5 s of 250 µs cycles, the one in which the time falls below 0 included.
  EXPECT_GE(held, 2000u);
  // Repeated float steps need not end exactly at 0, hence the leeway of one cycle.
  EXPECT_LE(held, 2001u);
  for (size_t i = held; i < values.size(); ++i) EXPECT_EQ(values[i], 0.0f) << i;
  EXPECT_EQ(timed.remaining_s, 0.0f);
  EXPECT_EQ(timed.durationCopy_s, 0.5f);
  // No request, no time: 0.
  LypTimedValue idle{};
  EXPECT_EQ(StepTimedValue(idle, 0.00025f), 0.0f);
}

// The list holds the priorities of the nearby rows, the own one included, and MaySend is true when
// the own priority equals the highest of them. Rows of equal priority may thus both send. An empty
// list counts as a highest of 0, so priority 0 passes and 1 does not.
TEST(LypArbitration, TheHighestPriorityAmongTheNearbyRowsSends) {
  const uint16_t alone[] = {3};
  EXPECT_TRUE(MaySend(3, alone, 1));
  const uint16_t pair[] = {3, 5};
  EXPECT_FALSE(MaySend(3, pair, 2));
  EXPECT_TRUE(MaySend(5, pair, 2));
  const uint16_t equal[] = {4, 4};
  EXPECT_TRUE(MaySend(4, equal, 2));
  EXPECT_TRUE(MaySend(0, nullptr, 0));
  EXPECT_FALSE(MaySend(1, nullptr, 0));
}

}  // namespace
}  // namespace lyptest
