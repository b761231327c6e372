// The LYP frame layer on one module's records and process data: check
// byte, antenna profile, request queue, send pass, receive pass and the
// answer handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ona/LypFrameLayer.h"
#include "ona/lyp/LypSystemsFixture.h"

namespace lyptest {
namespace {

// The first four bytes add up to 0xA7 and 0x100 - 0xA7 is 0x59. The last frame uses the largest
// possible sum: 6 x 0xFF is 0x5FA, so only the low byte 0xFA counts and the check byte has to be
// 0x06.
TEST(LypFrame, TheCheckByteMakesTheSevenBytesSumToZero) {
  const uint8_t frame[6] = {0x80, 0x21, 0x05, 0x01, 0x00, 0x00};
  EXPECT_EQ(LypCheckByte(frame), 0x59);
  const uint8_t zero[6] = {};
  EXPECT_EQ(LypCheckByte(zero), 0x00);
  const uint8_t full[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(static_cast<uint8_t>(6 * 0xFF + LypCheckByte(full)), 0);
}

// One sample of the profile: the position x and the level expected from each antenna there.
struct ProfileCase {
  float x;
  float antenna1;
  float antenna2;
};

TEST(LypAntennaProfileTest, EvaluatesEveryIntervalBoundary) {
  // a = 10, b = 20: bounds -30, -10, 10, 30, 95, 115, 135, 155, 220, 240, 260, 280; e = 2, m = 6.
  const LypAntennaProfile profile = LypAntennaProfile::Build(250.0f, 10.0f, 20.0f);
  // The two slopes are 1/b and -1/b, here 1/20, so a ramp covers its full height over the 20 units
  // of b.
  EXPECT_FLOAT_EQ(profile.p[0], 0.05f);
  EXPECT_FLOAT_EQ(profile.p[1], -0.05f);
  // The samples take the bounds and the middle of the ramps. At 105, halfway between 95 and 115,
  // antenna 1 has fallen from 6 to 4 on its way to 2, while antenna 2 has risen from 0 to 1 on its
  // way to 2.
  const ProfileCase cases[] = {
      {-30.01f, 0, 0}, {-30, 0, 0},  {-20, 1, 0},  {-10, 2, 0},  {10, 2, 0},   {20, 4, 0},   {30, 6, 0},
      {95, 6, 0},      {105, 4, 1},  {115, 2, 2},  {135, 2, 2},  {145, 1, 4},  {155, 0, 6},  {220, 0, 6},
      {230, 0, 4},     {240, 0, 2},  {260, 0, 2},  {270, 0, 1},  {280, 0, 0},  {1000, 0, 0},
  };
  for (const ProfileCase& c : cases) {
    const LypAntennaLevels levels = EvaluateAntennaProfile(profile, c.x, 2.0f, 6.0f);
    EXPECT_NEAR(levels.antenna1, c.antenna1, 1e-4) << c.x;
    EXPECT_NEAR(levels.antenna2, c.antenna2, 1e-4) << c.x;
  }
  // b = 0: every ramp is empty.
  const LypAntennaProfile steep = LypAntennaProfile::Build(250.0f, 10.0f, 0.0f);
  // With b = 0 the two bounds of each ramp coincide, and the level at the shared bound is the one
  // to its right: 9.99 still gives 2 and 10 already gives 6. A slope of 1/b has no finite value
  // here, hence the check for finite levels before the comparison.
  const ProfileCase steepCases[] = {{-10.01f, 0, 0}, {-10, 2, 0}, {9.99f, 2, 0}, {10, 6, 0},  {114.99f, 6, 0},
                                    {115, 2, 2},     {134.99f, 2, 2}, {135, 0, 6}, {240, 0, 2}, {260, 0, 0}};
  for (const ProfileCase& c : steepCases) {
    const LypAntennaLevels levels = EvaluateAntennaProfile(steep, c.x, 2.0f, 6.0f);
    EXPECT_TRUE(std::isfinite(levels.antenna1) && std::isfinite(levels.antenna2)) << c.x;
    EXPECT_FLOAT_EQ(levels.antenna1, c.antenna1) << c.x;
    EXPECT_FLOAT_EQ(levels.antenna2, c.antenna2) << c.x;
  }
}

// The ninth push has to fail without touching the stored requests, so the last slot still holds
// index 7. A queue of capacity 0 has no storage at all and must refuse before it writes through
// the null pointer.
TEST(LypQueues, ARequestQueueTakesItsCapacityAndDropsTheRest) {
  LypRequest entries[8] = {};
  LypModuleQueue queue{8, 0, entries};
  LypRequest request{};
  for (uint16_t i = 0; i < 9; ++i) {
    request.unitIndex = i;
    EXPECT_EQ(PushRequest(queue, request), i < 8) << i;
  }
  EXPECT_EQ(QueuedRequests(queue), 8u);
  EXPECT_EQ(entries[7].unitIndex, 7u);
  LypModuleQueue none{0, 0, nullptr};
  EXPECT_FALSE(PushRequest(none, request));
}

// The queue holds four expectations, and index 0 is the oldest. Adding cycles 1 to 5 loses cycle 1
// and leaves 2, 3, 4, 5, so index 3 is cycle 5 and index 4 is out of range.
TEST(LypQueues, AFifthExpectationDropsTheOldestAndSetsTheOverflowFlag) {
  LypExpectationQueue queue{};
  for (uint64_t cycle = 1; cycle <= 5; ++cycle) AddExpectation(queue, LypExpectation{cycle, cycle, 0, 2, 1, 0, 0, 0});
  EXPECT_EQ(queue.count, 4u);
  EXPECT_EQ(queue.overflow, 1u);
  LypExpectation e{};
  ASSERT_TRUE(GetExpectation(queue, 0, e));
  EXPECT_EQ(e.cycleCount, 2u);
  ASSERT_TRUE(GetExpectation(queue, 3, e));
  EXPECT_EQ(e.cycleCount, 5u);
  EXPECT_FALSE(GetExpectation(queue, 4, e));
  // An index beyond the count removes nothing and returns false. Index 1 is inclusive: it takes
  // cycles 2 and 3 away together and cycle 4 becomes the oldest.
  EXPECT_FALSE(RemoveExpectationsThrough(queue, 4));
  EXPECT_TRUE(RemoveExpectationsThrough(queue, 1));
  EXPECT_EQ(queue.count, 2u);
  ASSERT_TRUE(GetExpectation(queue, 0, e));
  EXPECT_EQ(e.cycleCount, 4u);
}

// The log has three slots and five records go in, so the last two pushes each replace the oldest
// record. After the fifth push the copy reads 5, 4, 3. The order is checked after each push, which
// covers the partly filled log as well as the wrapped one.
TEST(LypLogs, AFrameLogKeepsItsNewestRecordsFirst) {
  LypFrameLogRecord storage[3] = {};
  LypFrameLog log{storage, 3, 0, 0};
  for (uint64_t cycle = 1; cycle <= 5; ++cycle) {
    LypFrameLogRecord record{};
    record.cycleCount = cycle;
    LypFrameLogRecord* front = PushFrontRecord(log, record);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->cycleCount, cycle);  // the slot a request keeps
    LypFrameLogRecord newestFirst[3] = {};
    CopyFrameLogNewestFirst(log, newestFirst, log.count);
    for (uint64_t i = 0; i < log.count; ++i) EXPECT_EQ(newestFirst[i].cycleCount, cycle - i) << cycle;
  }
  EXPECT_EQ(log.count, 3u);
  // A log without storage returns null instead of a slot, so a caller has to be ready for a null
  // record pointer.
  LypFrameLog none{nullptr, 0, 0, 0};
  EXPECT_EQ(PushFrontRecord(none, LypFrameLogRecord{}), nullptr);
}

// One LYP module's record with process data of its own.
class ModulePass : public ::testing::Test {
 protected:
  void SetUp() override {
    module.setData = setData;
    module.actData = actData;
    module.status = &status;
    module.control = &control;
    module.setValues1 = &setValues1;
    module.setValues2 = &setValues2;
    module.lypModuleIndex = 3;
    module.moduleListIndex = 7;
    context.settings.OutputEnable = 1;
    context.settings.AntennaCode = 0x5;
    context.settings.AntennaLevelEnds = 40.0f;
    context.settings.AntennaLevelMiddle = 80.0f;
    // The fraction is there to show the conversion: the low byte of the current word is expected
    // as 12, so 12.7 is cut off and not rounded.
    context.settings.AntennaCurrentLow = 12.7f;
    context.task = &task;
    // The send pass stamps this cycle count into the expectations it adds.
    task.valueA = 100;
    profile = LypAntennaProfile::Build(250.0f, 10.0f, 20.0f);
  }
  // Builds a request that carries a frame and expects an answer. Only six bytes are filled in,
  // since the check byte and the antenna byte are added by the send pass. The header byte can be
  // replaced to vary the address field.
  LypRequest Sender(float position, uint8_t byte0 = 0x80) {
    LypRequest r{};
    r.position_mm = position;
    r.flags = kLypCarriesFrame | kLypExpectsAnswer;
    r.frameType = kLypFramePollData;
    const uint8_t frame[6] = {byte0, 0x21, 0x05, 0x01, 0x00, 0x00};
    std::memcpy(r.frame, frame, 6);
    return r;
  }
  void Send() { SendFrame(module, queue, expectations, queueLog, profile, context); }

  uint8_t setData[8] = {};
  uint8_t actData[8] = {};
  uint16_t status = 0;
  uint16_t control = 0;
  // A start value that no test expects the send pass to write, so an untouched word can be told
  // from one written as zero.
  uint16_t setValues1 = 0xABCD;
  uint16_t setValues2 = 0xABCD;
  LypModuleInternal module{};
  LypRequest entries[8] = {};
  LypModuleQueue queue{8, 0, entries};
  LypExpectationQueue expectations{};
  LypExpectation logEntries[16] = {};
  LypQueueLog queueLog{logEntries, 16, 0};
  LypAntennaProfile profile{};
  TaskInfo task;
  LypModuleContext context{};
};

// The request is valid and expects an answer, yet with the output disabled no expectation may be
// added, because no frame leaves the module. The whole control word is cleared here, while an
// empty queue clears only some of its bits.
TEST_F(ModulePass, OutputDisabledWritesZerosWhateverIsQueued) {
  context.settings.OutputEnable = 0;
  std::memset(setData, 0xEE, sizeof setData);
  control = 0xFFFF;
  PushRequest(queue, Sender(50.0f));
  Send();
  for (uint8_t b : setData) EXPECT_EQ(b, 0u);
  EXPECT_EQ(control, 0u);
  EXPECT_EQ(expectations.count, 0u);
  EXPECT_EQ(setValues1, 0xABCD);
}

TEST_F(ModulePass, AnEmptyQueueWritesZerosAndKeepsTheCurrentWords) {
  std::memset(setData, 0xEE, sizeof setData);
  // Bits 0 to 3 are set so that clearing them shows, and bits 4 to 7 and 12 to 15 are set so that
  // any change to them shows. The word has to end as 0xF0F0.
  control = 0xF0FF;
  Send();
  for (uint8_t b : setData) EXPECT_EQ(b, 0u);
  EXPECT_EQ(control & 0x0F0F, 0u);
  EXPECT_EQ(control & 0xF0F0, 0xF0F0);  // the other bits keep their values
  EXPECT_EQ(setValues1, 0xABCD);
  EXPECT_EQ(setValues2, 0xABCD);
}

struct SenderCase {
  float position;
  uint16_t controlBits;  // 8-11
  uint8_t antennaByte;
};

// The switch lies at 125, the middle of the 250 long profile, and 125 itself still belongs to
// antenna 1. Antenna 1 sets control bits 8 and 9 and puts the code 5 in the low half of the
// antenna byte. Antenna 2 sets bits 10 and 11 and uses the high half.
TEST_F(ModulePass, TheSenderChoosesItsAntennaByItsPosition) {
  for (const SenderCase& c : {SenderCase{125.0f, 0x0300, 0x05}, SenderCase{125.1f, 0x0C00, 0x50},
                              SenderCase{0.0f, 0x0300, 0x05}}) {
    SCOPED_TRACE(c.position);
    // Emptying both queues by hand makes each case stand alone, so slot 0 belongs to the request
    // just pushed.
    queue.count = 0;
    expectations = {};
    PushRequest(queue, Sender(c.position));
    Send();
    EXPECT_EQ(control & 0x0F00, c.controlBits);
    const uint8_t expected[8] = {0x80, 0x21, 0x05, 0x01, 0x00, 0x00, 0x59, c.antennaByte};
    EXPECT_EQ(std::memcmp(setData, expected, 8), 0);
    ASSERT_EQ(expectations.count, 1u);
    EXPECT_EQ(expectations.slots[0].cycleCount, 100u);
    EXPECT_EQ(expectations.slots[0].address, 0u);
  }
}

// The address starts at bit 3 and is 3 bits wide on device type 0 and 4 bits wide on type 1. The
// header 0xB8 therefore holds 7 on both, but only on type 0 is that all ones and turned into 255.
// On type 1 it is the plain address 7, and all ones needs 0xF8.
TEST_F(ModulePass, AllOnesInTheAddressFieldExpectsAnyNode) {
  for (const auto& [device, byte0, address] : {std::tuple<uint8_t, uint8_t, uint8_t>{0, 0xB8, 255},
                                               {1, 0xB8, 7}, {1, 0xF8, 255}, {0, 0x88, 1}}) {
    context.settings.DeviceType = device;
    queue.count = 0;
    expectations = {};
    PushRequest(queue, Sender(50.0f, byte0));
    Send();
    ASSERT_EQ(expectations.count, 1u);
    EXPECT_EQ(expectations.slots[0].address, address) << int(device) << " " << int(byte0);
  }
}

TEST_F(ModulePass, AStandingCurrentIsWrittenInEverySecondCycle) {
  LypRequest r = Sender(50.0f);  // antenna 1 at the middle level: 80 x 0.5 = 40
  // Without flags the request carries no frame and expects no answer, which leaves the current as
  // its only effect.
  r.flags = 0;
  std::vector<uint16_t> bit1, words;
  for (int cycle = 0; cycle < 6; ++cycle) {
    queue.count = 0;
    PushRequest(queue, r);
    // Cleared before each pass, so a cycle that skips the write shows up as 0 and not as the word
    // of the cycle before. A written word is 40 in the high byte and 12 in the low byte, 0x280C.
    setValues1 = 0;
    Send();
    bit1.push_back(control & 0x0002);
    words.push_back(setValues1);
    EXPECT_EQ(control & 0x0001, 1u);
    EXPECT_EQ(control & 0x0004, 0u);
  }
  EXPECT_EQ(bit1, (std::vector<uint16_t>{2, 0, 2, 0, 2, 0}));
  EXPECT_EQ(words, (std::vector<uint16_t>{40 << 8 | 12, 0, 40 << 8 | 12, 0, 40 << 8 | 12, 0}));
}

struct BoostCase {
  const char* name;
  float timedValue;
  float gain;
  uint16_t highByte;
};

// The boost is timedValue x 0.005 x gain, added to the base current of 40 and limited to 0 to 255
// before it goes into the high byte. Without the limit, 40 - 50 = -10 would become 246 and 40 +
// 500 = 540 would become 28. A result that is not finite has to give 0, since converting it to an
// integer is undefined in C++.
TEST_F(ModulePass, BoostsAreHeldInsideTheCurrentByte) {
  const BoostCase cases[] = {
      {"no timed value", 0.0f, 1000.0f, 40},      // never raises the boost
      {"boost 10", 2.0f, 1000.0f, 50},            // 2 x 0.005 x 1000
      {"negative boost", -0.6f, 1000.0f, 37},     // 40 - 3
      {"below zero", -10.0f, 1000.0f, 0},         // 40 - 50 would wrap
      {"above 255", 100.0f, 1000.0f, 255},        // 40 + 500 would wrap
      {"not finite", 1.0f, std::numeric_limits<float>::infinity(), 0},
  };
  for (const BoostCase& c : cases) {
    SCOPED_TRACE(c.name);
    context.settings.TimedValueGain = c.gain;
    queue.count = 0;
    // The control word carries over between passes, so it is reset to keep one case from
    // influencing the next.
    control = 0;
    LypRequest r = Sender(50.0f);
    r.timedValue = c.timedValue;
    PushRequest(queue, r);
    Send();
    EXPECT_EQ(setValues1 >> 8, c.highByte);
    EXPECT_EQ(setValues1 & 0xFF, 12u);
  }
}

// --- receive pass and answers, with a base-unit system and a database --------------------------

class ReceivePass : public LypSystemsTest {
 protected:
  // Part, mover and unit are described first, then the tables are built and the systems started.
  // The module record is fetched after that and its process data pointers are turned to the arrays
  // of this fixture.
  void SetUp() override {
    LypSystemsTest::SetUp();
    AddPart({&AddModule(16, kTask1)});
    AddMover(0x03040001);
    AddUnit(kTask1, 0x03040001);
    BuildTables();
    ASSERT_EQ(StartUp(), QB_OK);
    record = moduleSystem->Record(0);
    record->actData = actData;
    record->status = &status;
    record->control = &control;
    record->setData = setData;
    // Cycle() counts up before it receives, so the first pass of a test runs in cycle 11 and an
    // expectation stamped 10 is one cycle old.
    task.valueA = 10;
    context = LypModuleContext{LypSettingsOf(&registry), &task, baseUnits, database, &logger};
  }
  // Adds an expectation for unit index 0 on module 0, as if its frame had been sent in the given
  // cycle.
  void Expect(uint64_t cycle, uint16_t type, uint8_t address, uint8_t counter) {
    AddExpectation(*moduleSystem->Expectations(0), LypExpectation{cycle, 0, 0, type, address, counter, 0, 0});
  }
  // One cycle: an answer (toggling bit 3) or none.
  void Cycle(const std::vector<uint8_t>& answer) {
    ++task.valueA;
    if (!answer.empty()) {
      std::memcpy(actData, answer.data(), answer.size());
      // A new answer is announced by the change of bit 3, not by its level. With an empty argument
      // the bit stays as it is, and the old bytes in actData must not be taken for another answer.
      // A short answer overwrites only its own bytes.
      status ^= 0x0008;
    }
    OnReceive(*record, *moduleSystem->Expectations(0), *moduleSystem->QueueLog(0), context);
  }
  uint64_t Pending() { return moduleSystem->Expectations(0)->count; }

  LypModuleInternal* record = nullptr;
  uint8_t actData[8] = {};
  uint8_t setData[8] = {};
  uint16_t status = 0;
  uint16_t control = 0;
  TaskInfo task;
  LypModuleContext context{};
};

// Address 2 matches and only the counter differs, 2 against the expected 1. The expectation must
// stay, so that the right answer can still arrive, and nothing may be counted for the mover.
TEST_F(ReceivePass, AWrongCounterLeavesTheExpectationPending) {
  logger.SetKindEnabled(MessageKind::Debug, true);
  Expect(10, kLypFramePollData, 2, 1);
  Cycle({0x80 | 2 << 3 | 2});
  EXPECT_EQ(Pending(), 1u);
  EXPECT_NE(FindReport("Received but wrong working counter"), nullptr);
  EXPECT_NE(FindReport("Received, but nothing matched..."), nullptr);
  EXPECT_EQ(baseUnits->MoverRecord(0)->answersReceived, 0u);
}

// The counter 1 picks the second expectation, and the older one goes with it because removal runs
// through the matched index. Only one answer is counted. Bytes 2 to 5 are read with the lowest
// byte first, giving 0x44332211, and byte 6 is kept separately.
TEST_F(ReceivePass, AnAnswerToTheNewerOfTwoRemovesBoth) {
  Expect(10, kLypFramePollData, 2, 0);
  Expect(11, kLypFramePollData, 2, 1);
  Cycle({0x80 | 2 << 3 | 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0});
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->answersReceived, 1u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->pollAnswer, 0x44332211u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->pollAnswerByte, 0x55u);
}

// An expectation survives while it is at most three cycles old. Both were sent in cycle 21 and are
// overdue in cycle 25, but a pass drops only one, so the second stays until cycle 26.
TEST_F(ReceivePass, ExpectationsExpireAfterThreeCyclesOnePerCycle) {
  task.valueA = 20;
  Expect(21, kLypFramePollData, 2, 0);  // sent in cycle 21
  Expect(21, kLypFramePollData, 2, 1);
  std::vector<uint64_t> pending;
  for (int i = 0; i < 6; ++i) {
    Cycle({});  // cycles 21 to 26
    pending.push_back(Pending());
  }
  // Cycle 25 = 21 + 4 drops the first, cycle 26 the second.
  EXPECT_EQ(pending, (std::vector<uint64_t>{2, 2, 2, 2, 1, 0}));
}

// The answer carries address 15, all ones in four bits. Its counter 0 fits the first expectation,
// but that one names node 3 and must not be satisfied. Only the expectation for 255 accepts it.
TEST_F(ReceivePass, AnAllOnesAddressMatchesOnlyAnyNode) {
  Expect(10, kLypFramePollData, 3, 0);
  Cycle({0x80 | 15 << 3 | 0});
  EXPECT_EQ(Pending(), 1u);
  Expect(10, kLypFrameReadAddress, 255, 1);
  Cycle({0x80 | 15 << 3 | 1});
  EXPECT_EQ(Pending(), 0u);  // the newer one and the older with it
}

TEST_F(ReceivePass, TheFourAnswerTypesReachTheirRecords) {
  // Read address: the node address register of the row.
  Expect(10, kLypFrameReadAddress, 255, 0);
  Cycle({0x80 | 5 << 3 | 0});
  // The request went to any node, so the address is learned from the header of the answer and
  // stored in the database.
  EXPECT_EQ(*database->Entry(8, 0).data, 5u);
  // Async status.
  Expect(10, kLypFrameAsyncStatus, 5, 1);
  Cycle({0x80 | 5 << 3 | 1, 0, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(baseUnits->NodeRecord(0)->asyncStatus, 1u);
  // Acyclic data into the entry of kind 3 (4 bytes, 2 elements on device 0): two bytes, then one.
  LypNodeRecord& node = *baseUnits->NodeRecord(0);
  // Three elements are wanted and an answer brings two, in bytes 5 and 6. The first answer stores
  // 0xA1 and 0xA2 and moves the index to 2. The second has one element left to deliver, so 0xA3 is
  // stored, 0xA4 is dropped and the index stops at 3.
  node.registerKind = 3;
  node.elementCount = 3;
  node.elementIndex = 0;
  Expect(10, kLypFrameAcyclic, 5, 2);
  Cycle({0x80 | 5 << 3 | 2, 0, 0x00, 0, 0, 0xA1, 0xA2, 0});
  EXPECT_EQ(node.elementIndex, 2u);
  Expect(10, kLypFrameAcyclic, 5, 3);
  Cycle({0x80 | 5 << 3 | 3, 0, 0x00, 0, 0, 0xA3, 0xA4, 0});
  EXPECT_EQ(node.elementIndex, 3u);
  const uint8_t* entry = database->Entry(3, 0).data;
  EXPECT_EQ(entry[0], 0xA1);
  EXPECT_EQ(entry[1], 0xA2);
  EXPECT_EQ(entry[2], 0xA3);
  EXPECT_EQ(entry[3], 0u);
  // Past the entry's size nothing is stored, whatever the index.
  node.elementIndex = 3;
  node.elementCount = 200;
  Expect(10, kLypFrameAcyclic, 5, 0);
  Cycle({0x80 | 5 << 3 | 0, 0, 0, 0, 0, 0xB1, 0xB2, 0});
  EXPECT_EQ(entry[3], 0u);
  EXPECT_EQ(*database->Entry(4, 0).data, 0u);  // the next kind's entry is untouched
  // The five answers include the last one, which stored nothing.
  EXPECT_EQ(baseUnits->MoverRecord(0)->answersReceived, 5u);
}

TEST_F(ReceivePass, AnAnswerForAUnitWithoutARowGoesNowhere) {
  // The row value 0xFFFF marks a unit without a mover row. Its answer still uses up the
  // expectation, but must not be credited to row 0 or used as an index.
  baseUnits->Node(0)->moverRow = 0xFFFF;
  Expect(10, kLypFramePollData, 255, 0);
  Cycle({0x80 | 1 << 3, 0, 1, 2, 3, 4, 5, 0});
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->answersReceived, 0u);
  // The index 77 lies far beyond the one unit of this fixture. Expect() always uses index 0, so
  // the expectation is added directly. It too must be removed without reaching a record.
  AddExpectation(*moduleSystem->Expectations(0), LypExpectation{10, 0, 77, kLypFramePollData, 255, 1, 0, 0});
  Cycle({0x80 | 1 << 3 | 1});
  EXPECT_EQ(Pending(), 0u);
}

// The header is built from 0x80, the address from bit 3 upwards and a two-bit counter in bits 0
// and 1. The counter belongs to the unit and keeps running across calls, whatever address or
// device type they use. The five payload bytes follow the header, so the last one lands in frame
// byte 5.
TEST_F(ReceivePass, TheUnitsFrameCarriesItsCounterAddressAndLogRecord) {
  LypSettings settings = LypSettingsOf(&registry);
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  std::vector<uint8_t> bytes0;
  for (const auto& [device, address] : {std::pair<uint8_t, uint8_t>{0, 255}, {1, 255}, {0, 3}, {1, 9}, {0, 9}}) {
    settings.DeviceType = device;
    LypRequest request{};
    SendFrameCore(*baseUnits, 0, settings, task, kLypFramePollData, payload, address, 0, request, &logger);
    bytes0.push_back(request.frame[0]);
    EXPECT_EQ(request.flags, kLypCarriesFrame | kLypExpectsAnswer);
    EXPECT_EQ(request.frame[5], 5u);
  }
  // Counters 0, 1, 2, 3, 0; 255 as 7 and as 15; 9 cut to 3 bits on device type 0.
  EXPECT_EQ(bytes0, (std::vector<uint8_t>{0x80 | 7 << 3 | 0, 0x80 | 15 << 3 | 1, 0x80 | 3 << 3 | 2,
                                          0x80 | 9 << 3 | 3, 0x80 | 1 << 3 | 0}));
  EXPECT_EQ(baseUnits->MoverRecord(0)->framesSent, 5u);
  settings.DeviceType = 0;
  settings.FrameWaitTime = 0.002f;
  LypRequest request{};
  SendFrameCore(*baseUnits, 0, settings, task, kLypFrameAcyclic, payload, 2, 1, request, &logger);
  // This is the sixth frame: its number is 5 counted from 0, and its counter is 5 mod 4 = 1. Bit 2
  // comes from the argument after the address, which was 0 in the calls above. The acyclic frame
  // also starts the node's wait timer with FrameWaitTime.
  EXPECT_EQ(request.frame[0], 0x80 | 2 << 3 | 1 << 2 | 1);
  EXPECT_EQ(request.frameNumber, 5u);
  EXPECT_EQ(baseUnits->NodeRecord(0)->waitTimer_s, 0.002f);
  EXPECT_EQ(request.sendLog, nullptr);  // frame logging is off
}

}  // namespace
}  // namespace lyptest

#include "qb/AllocationCounter.h"

namespace lyptest {
namespace {

class FrameStages : public LypSystemsTest {};

// The three stages of a line over 10000 cycles with frame logs and queue
// logs on, a unit that sends every cycle and a far end that answers every
// second cycle: nothing allocates.
TEST_F(FrameStages, TheThreeStagesAllocateNothing) {
  // The settings have to be in place before StartUp. The sizes 50 and 40 given here come back as
  // the log counts checked at the end.
  Set<uint8_t>(0x03080504, 1);
  Set<uint32_t>(0x03080500, 50);
  Set<uint32_t>(0x03080501, 50);
  Set<uint8_t>(0x0308051A, 1);
  Set<uint32_t>(0x0308051B, 40);
  Set<uint8_t>(0x0308035B, 1);
  Set<float>(0x0308035D, 80.0f);
  Set<float>(0x0308035E, 40.0f);
  Set<float>(0x03080364, 20.0f);
  AddPart({&AddModule(16, kTask1), &AddModule(17, kTask1)});
  AddMover(0x03040001);
  AddUnit(kTask1, 0x03040001);
  BuildTables();
  ASSERT_EQ(StartUp(), QB_OK);
  struct Io {
    uint8_t setData[8], actData[8];
    uint16_t status, control, setValues1, setValues2;
  } io[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    LypModuleInternal* r = moduleSystem->Record(i);
    r->setData = io[i].setData;
    r->actData = io[i].actData;
    r->status = &io[i].status;
    r->control = &io[i].control;
    r->setValues1 = &io[i].setValues1;
    r->setValues2 = &io[i].setValues2;
  }
  SdkVector<ProcessingRange> ranges;
  // Both ends of the range are included, so it covers modules 0 and 1.
  ranges.PushBack(MakeProcessingRange(0, 1));
  TaskInfo task;
  // A cycle of 0.00025 s agrees with the step of 250000 in valueB below when that is read as
  // nanoseconds.
  task.cycleTimeSeconds = 0.00025f;
  const LypSettings settings = LypSettingsOf(&registry);
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  // Debug messages off, as in normal operation: the traces cost the kind test.
  logger.SetKindEnabled(MessageKind::Debug, false);
  uint64_t allocations = 0;
  {
    // The scope opens after all setup, so only the cycles are counted. The count is read before it
    // closes and compared outside, which keeps the test macros out of the measurement.
    qbstandin::AllocationScope scope;
    for (uint32_t cycle = 1; cycle <= 10000; ++cycle) {
      task.valueA = cycle;
      task.valueB = uint64_t{cycle} * 250000;
      // Each cycle receives first, then builds and queues the unit's frame, then sends. A frame
      // queued after SendRanges would have to wait for the next cycle.
      moduleSystem->ClearReceiveFlags(0, &ranges);
      moduleSystem->ReceiveRanges(&task, &ranges);
      LypRequest request{};
      // The position runs through 0 to 249, so both antennas and the changeover between them are
      // used.
      request.position_mm = static_cast<float>(cycle % 250);
      SendFrameCore(*baseUnits, 0, settings, task, kLypFramePollData, payload, 255, 0, request, &logger);
      // Odd cycles use module 1 and even cycles module 0, so both queues see empty and filled
      // passes.
      PushRequest(*moduleSystem->Queue(cycle % 2), request);
      moduleSystem->SendRanges(&task, &ranges);
      if (cycle % 2 == 0) {
        // The far end returns each module's own output as the answer. This happens after the send
        // pass, so the next cycle's receive pass is the first to see the toggled bit.
        for (Io& m : io) {
          std::memcpy(m.actData, m.setData, 8);
          m.status ^= 0x0008;
        }
      }
    }
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  // With 10000 frames sent, the logs have long been full and must stay at their capacity.
  EXPECT_EQ(baseUnits->SendLog(0)->count, 50u);
  EXPECT_GT(baseUnits->ReceiveLog(0)->count, 0u);
  EXPECT_GT(baseUnits->MoverRecord(0)->answersReceived, 1000u);
  EXPECT_EQ(moduleSystem->QueueLog(0)->count, 40u);
}

}  // namespace
}  // namespace lyptest
