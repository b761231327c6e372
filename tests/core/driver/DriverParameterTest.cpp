// The driver's parameters: the old ids translated to the unit's, the ids it
// answers itself from its own values, its unit and its part, the ids it
// ignores, and the interfaces and registration slots it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver/DriverFixture.h"
#include "core/fakes/FakeTrackModel.h"

namespace drivertest {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a driver already in PREOP over a fake unit, part and track, writes or reads
// through the driver, then looks at what the fakes recorded. TearDown brings the driver down
// again, so a test that changes its state must leave one that Finish can handle.
class DriverParameters : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The fakes must be registered before the move to PREOP, because that transition creates the
    // children.
    UseFakeChildren();
    driver = MakeDriverInPreop();
    // Unit() and PartChild() give the newest fake and take no reference, so both pointers are good
    // only while the driver keeps its children, that is, until Finish in TearDown.
    unit = Unit();
    part = PartChild();
    // Debug messages are off until the unit's debug switch turns them on.
    driver->GetLogger()->SetKindEnabled(MessageKind::Debug, true);
  }
  void TearDown() override {
    // Finish expects the last Release to answer 0, so a test that forgets to give back an
    // interface fails here. It runs before the base TearDown, which destroys the registry.
    Finish(driver);
    DriverTest::TearDown();
  }

  QbResult Write(uint32_t pid, const void* data, uint32_t size, uint32_t selector = 0) {
    return driver->SetObjPara(pid, size, data, selector);
  }
  QbResult WriteU32(uint32_t pid, uint32_t value) { return Write(pid, &value, sizeof value); }
  // The size is passed by reference, so the caller sees the length the driver reports, after a
  // good read as well as after QB_DEV_SIZE.
  QbResult Read(uint32_t pid, void* data, uint32_t& size, uint32_t selector = 0) {
    void* at = data;
    return driver->GetObjPara(pid, size, at, selector);
  }
  QbResult ReadU32(uint32_t pid, uint32_t& value) {
    uint32_t size = sizeof value;
    return Read(pid, &value, size);
  }
  // The texts gather from the start of the test and are not cleared in between, so an expected
  // list must name the earlier messages too. They appear only because SetUp switches the Debug
  // kind on.
  std::vector<std::string> DebugTexts() const {
    std::vector<std::string> texts;
    for (const auto& entry : LoggedWithId(15000)) texts.push_back(entry.arguments.at(0));
    return texts;
  }

  KyrIoDriver* driver = nullptr;
  FakeUnit* unit = nullptr;
  FakeChild* part = nullptr;
};

// One row of the translation: the id a caller uses and the id the unit must see. Both may be
// equal, and two old ids may share a unit id, as 0x202 and 0x03080247 do.
struct MapEntry {
  uint32_t oldPid;
  uint32_t unitPid;
};

// The old generation's ids and the unit's ids that carry their meaning now.
constexpr MapEntry kExpectedMap[] = {
    {0x03002090, 0x03002090}, {0x00000091, 0x00000091}, {0x00000090, 0x00000090}, {0x00000048, 0x00000048},
    {0x0308027A, 0x0308027A}, {0x00000047, 0x00000047}, {0x00000020, 0x0308022A}, {0x00000057, 0x00000057},
    {0x00000049, 0x00000049}, {0x00000046, 0x00000046}, {0x00000092, 0x00000092}, {0x00000055, 0x00000055},
    {0x030802E3, 0x030802E3}, {0x03080283, 0x03080283}, {0x0308028C, 0x0308028C}, {0x03080290, 0x03080290},
    {0x03080293, 0x03080293}, {0x00000201, 0x03080246}, {0x03080247, 0x03080247}, {0x03080248, 0x03080248},
    {0x03080249, 0x03080249}, {0x00000208, 0x03080253}, {0x00000205, 0x03080250}, {0x00000054, 0x00000054},
    {0x00000044, 0x00000044}, {0x00000098, 0x00000098}, {0x00000202, 0x03080247}, {0x00000203, 0x03080248},
    {0x00000204, 0x03080249}, {0x00000097, 0x00000097}, {0x030802B1, 0x030802B1}, {0x030802B2, 0x030802B2},
    {0x03080291, 0x03080291}, {0x0308028F, 0x0308028F},
};

TEST_F(DriverParameters, EveryOldIdReachesItsUnitIdBothWays) {
  // This ties the driver's map to the 34 rows above: an entry added to the driver without a row
  // here fails.
  EXPECT_EQ(driver->CompatibilityMap().Count(), 34u);
  uint32_t value = 0x11;
  for (const MapEntry& e : kExpectedMap) {
    SCOPED_TRACE(::testing::Message() << std::hex << e.oldPid);
    unit->writes.clear();
    unit->reads.clear();
    // Each id gets a value of its own, starting at 0x12. A value left over from an earlier row,
    // such as 0x03080247 before 0x202, therefore cannot pass for this one.
    ++value;
    ASSERT_EQ(WriteU32(e.oldPid, value), QB_OK);
    ASSERT_EQ(unit->writes.size(), 1u);
    EXPECT_EQ(unit->writes[0].pid, e.unitPid);
    Bytes expected(4);
    std::memcpy(expected.data(), &value, 4);
    EXPECT_EQ(unit->writes[0].bytes, expected);

    unit->values[e.unitPid] = expected;
    uint32_t read = 0;
    EXPECT_EQ(ReadU32(e.oldPid, read), QB_OK);
    EXPECT_EQ(read, value);
    ASSERT_FALSE(unit->reads.empty());
    EXPECT_EQ(unit->reads.back().first, e.unitPid);
  }
  // Ids that are not old ids are not translated.
  unit->writes.clear();
  // 0x0308022A is what 0x20 translates to, but it is not an old id itself. The write is accepted
  // and does not reach the unit.
  EXPECT_EQ(WriteU32(0x0308022A, 5), QB_OK);
  EXPECT_TRUE(unit->writes.empty());
}

TEST_F(DriverParameters, ARefusedTranslatedWriteIsTracedAndReturned) {
  // The refusal is stored under the unit's id, so it takes effect only if the driver has
  // translated 0x20 first. The trace below names both ids, and the caller gets the unit's result
  // unchanged.
  unit->writeResults[0x0308022A] = QB_DEV_INVALIDVALUE;
  EXPECT_EQ(WriteU32(0x20, 7), QB_DEV_INVALIDVALUE);
  EXPECT_TRUE(
      Traced("Kyr1: Failed to set parameter. Result = 0x98110706 (PID 0x20 -> 0x308022A) (Compatibility Mode)"));
  // A read that the unit refuses is answered as it came.
  unit->readResults[0x03080247] = QB_DEV_INVALIDSTATE;
  uint8_t buffer[8] = {};
  uint32_t size = sizeof buffer;
  EXPECT_EQ(Read(0x202, buffer, size), QB_DEV_INVALIDSTATE);
}

TEST_F(DriverParameters, IdsTheDriverIgnoresAreAcceptedAndReported) {
  EXPECT_EQ(WriteU32(0x1234, 1), QB_OK);
  // 17 is decimal and shows up as 0x00000011 in the message.
  EXPECT_EQ(WriteU32(17, 1), QB_OK);
  // A data-area id that is not an old id.
  EXPECT_EQ(WriteU32(DataAreaPid(0, 4), 1), QB_OK);
  EXPECT_TRUE(unit->writes.empty());
  EXPECT_EQ(DebugTexts(), (std::vector<std::string>{"KyrIoDriver: parameter 0x00001234 is ignored.",
                                                    "KyrIoDriver: parameter 0x00000011 is ignored.",
                                                    "KyrIoDriver: parameter 0x80000004 is ignored."}));
  uint32_t value = 0;
  // Reading is stricter than writing: the same unknown id that was accepted above is an error
  // here.
  EXPECT_EQ(ReadU32(0x1234, value), QB_DEV_UNKNOWNPARA);
  // 17 reads without an answer.
  value = 0xAAAA;
  EXPECT_EQ(ReadU32(17, value), QB_OK);
  // The answer is QB_OK, yet the buffer keeps its old content, so a caller cannot tell from the
  // result that nothing was written.
  EXPECT_EQ(value, 0xAAAAu);
}

TEST_F(DriverParameters, ASelectorIsRefused) {
  const uint32_t value = 1;
  // 0x20 would be translated with selector 0. With selector 1 it is refused before the unit sees
  // it.
  EXPECT_EQ(Write(0x20, &value, 4, 1), QB_DEV_SELECTOR);
  uint32_t read = 0;
  uint32_t size = 4;
  EXPECT_EQ(Read(0x20, &read, size, 1), QB_DEV_SELECTOR);
  EXPECT_TRUE(unit->writes.empty());
}

TEST_F(DriverParameters, TheOldTeachingListBecomesTheUnitsStandstillCommand) {
  // Twenty 32-bit entries make 80 bytes. The zeros are empty places: only 3 and 7 are to appear in
  // the command.
  int32_t list[20] = {3, 0, 7};
  // One byte short: nothing happens.
  EXPECT_EQ(Write(16, list, 79), QB_OK);
  EXPECT_TRUE(unit->writes.empty());
  EXPECT_EQ(DebugTexts(), (std::vector<std::string>{"KyrIoDriver: parameter 0x00000010 is ignored."}));

  unit->writeResult = QB_DEV_INVALIDSTATE;  // the unit's answer does not matter
  EXPECT_EQ(Write(16, list, sizeof list), QB_OK);
  ASSERT_EQ(unit->writes.size(), 1u);
  const ParameterWrite& command = unit->writes[0];
  EXPECT_EQ(command.pid, 0x03080228u);
  // The command is a 4-byte header followed by 1024 bytes of text. The header variable below
  // starts as 1, so that a real zero has to be copied over it.
  ASSERT_EQ(command.bytes.size(), 1028u);
  uint32_t header = 1;
  std::memcpy(&header, command.bytes.data(), 4);
  EXPECT_EQ(header, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(command.bytes.data() + 4), "3 7 ");
  // The text "3 7 " takes four bytes after the header, so from byte 8 on the block must be zero,
  // which also ends the string.
  for (size_t i = 4 + 4; i < command.bytes.size(); ++i) ASSERT_EQ(command.bytes[i], 0) << i;

  int32_t back[20] = {};
  uint32_t size = sizeof back;
  // The list reads back as it was written, zeros included, and although the unit refused the
  // command. A buffer that is too small gets QB_DEV_SIZE and the 80 bytes needed.
  EXPECT_EQ(Read(16, back, size), QB_OK);
  EXPECT_EQ(std::memcmp(back, list, sizeof list), 0);
  size = 4;
  EXPECT_EQ(Read(16, back, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 80u);
}

TEST_F(DriverParameters, NegativeAndLargeTeachingIdsAreWrittenWhole) {
  int32_t list[20] = {};
  // The smallest value is written as a subtraction because 2147483648 does not fit an int. Ten
  // numbers of 12 characters and ten of 11, each with its blank, make 230 characters, well within
  // the 1024 of the text.
  for (int i = 0; i < 20; ++i) list[i] = i % 2 ? -2147483647 - 1 : 2147483647;
  EXPECT_EQ(Write(16, list, sizeof list), QB_OK);
  ASSERT_EQ(unit->writes.size(), 1u);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += i % 2 ? "-2147483648 " : "2147483647 ";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit->writes[0].bytes.data() + 4)), expected);
}

struct SwitchCase {
  uint32_t pid;
  // A pointer to the member lets the loop check the very byte in the configuration that the id
  // must change.
  uint8_t KyrConfigBlock::*field;
};

TEST_F(DriverParameters, TheFourLegacySwitchesAreTheDriversOwnBytes) {
  const SwitchCase cases[] = {{0x95, &KyrConfigBlock::LegacySwitch95},
                              {0x96, &KyrConfigBlock::LegacySwitch96},
                              {0x77, &KyrConfigBlock::LegacySwitch77},
                              {0x52, &KyrConfigBlock::LegacySwitch52}};
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.pid);
    uint8_t byte = 0;
    uint32_t size = 1;
    EXPECT_EQ(Read(c.pid, &byte, size), QB_OK);
    EXPECT_EQ(byte, 1);
    const uint8_t off = 0;
    EXPECT_EQ(Write(c.pid, &off, 1), QB_OK);
    EXPECT_EQ(driver->GetConfig()->*c.field, 0);
    // Only one byte lies behind the pointer, so the size has to be refused before the data is
    // read.
    EXPECT_EQ(Write(c.pid, &off, 2), QB_DEV_SIZE);
    uint32_t wide = 0;
    size = 4;
    EXPECT_EQ(Read(c.pid, &wide, size), QB_DEV_SIZE);
    // The refused read leaves the size at 4 and does not report the 1 it needs, unlike the source
    // reads further down, which correct it.
    EXPECT_EQ(size, 4u);
  }
  EXPECT_TRUE(unit->writes.empty());
}

TEST_F(DriverParameters, MessageSinkKindIsKeptAndHandedOn) {
  uint32_t kind = 0;
  ASSERT_EQ(ReadU32(kPidMessageSinkKind, kind), QB_OK);
  EXPECT_EQ(kind, 1u);
  const uint16_t shortValue = 0;
  EXPECT_EQ(Write(kPidMessageSinkKind, &shortValue, 2), QB_DEV_SIZE);
  // There are three sinks.
  EXPECT_EQ(WriteU32(kPidMessageSinkKind, 3), QB_DEV_INVALIDVALUE);
  // The range is checked before anything else happens: the 3 reaches neither the unit nor the
  // configuration.
  EXPECT_TRUE(unit->writes.empty());
  EXPECT_EQ(driver->GetConfig()->MessageSinkKind, 1u);

  EXPECT_EQ(WriteU32(kPidMessageSinkKind, 2), QB_OK);
  ASSERT_EQ(unit->writes.size(), 1u);
  EXPECT_EQ(unit->writes[0].pid, kPidMessageSinkKind);
  // The unit refuses (it is past INIT): the driver keeps the kind anyway.
  unit->writeResult = QB_DEV_INVALIDSTATE;
  // The driver stores the kind first and then hands it on, so the caller sees the unit's error
  // while the new value stays.
  EXPECT_EQ(WriteU32(kPidMessageSinkKind, 0), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(ReadU32(kPidMessageSinkKind, kind), QB_OK);
  EXPECT_EQ(kind, 0u);
  EXPECT_TRUE(Traced(
      "Kyr1: Failed to set parameter. Result = 0x98110712 (PID 0x3080292 -> 0x3080292) (Compatibility Mode)"));
  uint8_t byte = 0;
  uint32_t size = 1;
  EXPECT_EQ(Read(kPidMessageSinkKind, &byte, size), QB_DEV_SIZE);
}

// The driver's own ids that read a value of its unit or its default part.
struct SourceRead {
  uint32_t pid;
  bool fromPart;
  uint32_t sourcePid;
  // The source may hold one byte or four, and the answer is four either way. A single 0xFF becomes
  // 0x000000FF without sign extension, and {4, 3, 2, 1} becomes 0x01020304, lowest byte first.
  Bytes sourceValue;
  uint32_t answer;
};

// GoogleTest finds this by argument type and names a failing case by its id instead of dumping the
// bytes of the struct.
void PrintTo(const SourceRead& c, std::ostream* os) { *os << std::hex << c.pid; }

class DriverSourceReads : public DriverParameters, public ::testing::WithParamInterface<SourceRead> {};

TEST_P(DriverSourceReads, ExactlyFourBytesFromTheSource) {
  const SourceRead& c = GetParam();
  auto& values = c.fromPart ? part->values : unit->values;
  values[c.sourcePid] = c.sourceValue;
  uint32_t value = 0;
  EXPECT_EQ(ReadU32(c.pid, value), QB_OK);
  EXPECT_EQ(value, c.answer);

  // The size must be exactly 4: a larger buffer is refused just like a smaller one. The size comes
  // back as 4, and the 0xEE shows that the buffer was left alone.
  for (uint32_t wrongSize : {1u, 2u, 8u}) {
    uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = wrongSize;
    EXPECT_EQ(Read(c.pid, buffer, size), QB_DEV_SIZE) << wrongSize;
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0xEE);
  }
  // What the source refuses is answered as it came, and nothing is written.
  values.erase(c.sourcePid);
  if (!c.fromPart) unit->readResults[c.sourcePid] = QB_DEV_INVALIDSTATE;
  value = 0x5555;
  EXPECT_TRUE(QbFailed(ReadU32(c.pid, value)));
  EXPECT_EQ(value, 0x5555u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverSourceReads,
                         ::testing::Values(SourceRead{0x72, false, 0x03080256, {1}, 1},
                                           SourceRead{0x73, false, 0x03080255, {0xFF}, 0xFF},
                                           SourceRead{0x206, false, 0x03080251, {1}, 1},
                                           SourceRead{0x207, false, 0x03080252, {2}, 2},
                                           SourceRead{0x74, false, 0x03080257, {4, 3, 2, 1}, 0x01020304},
                                           SourceRead{0x75, false, 0x03080258, {9, 0, 0, 0}, 9},
                                           SourceRead{0x80, false, 0x0308020A, {3, 0, 0, 0}, 3},
                                           SourceRead{0x78, true, 0x03080207, {2, 0, 0, 0}, 2}));

TEST_F(DriverParameters, MoverAndModuleIdListsPassThrough) {
  // Two ids of four bytes each, 0x04000001 and 0x04000002. Lists vary in length, so here a larger
  // buffer is fine and the size comes back as the bytes used.
  unit->values[0x0308020B] = {1, 0, 0, 4, 2, 0, 0, 4};
  uint8_t buffer[8] = {};
  uint32_t size = sizeof buffer;
  EXPECT_EQ(Read(0x81, buffer, size), QB_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Bytes(buffer, buffer + 8), unit->values[0x0308020B]);
  size = 4;
  EXPECT_EQ(Read(0x81, buffer, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);

  part->values[0x03080208] = {7, 0, 0, 4};
  size = sizeof buffer;
  EXPECT_EQ(Read(0x79, buffer, size), QB_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), part->values[0x03080208]);
}

TEST_F(DriverParameters, VersionAndDataAreaIds) {
  char text[48] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(Read(0x03080287, text, size), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
  uint32_t numbers[4] = {};
  size = sizeof numbers;
  EXPECT_EQ(Read(0x03080510, numbers, size), QB_OK);
  EXPECT_EQ(std::vector<uint32_t>(numbers, numbers + 4), (std::vector<uint32_t>{4, 0, 98, 0}));

  // A data-area id goes to the unit unchanged.
  unit->values[DataAreaPid(0, 8)] = {10, 0, 0, 0};
  uint32_t word = 0;
  // Reads of data-area ids go to the unit, whereas a write to such an id that is not an old id is
  // ignored, as tested above.
  EXPECT_EQ(ReadU32(DataAreaPid(0, 8), word), QB_OK);
  EXPECT_EQ(word, 10u);
  EXPECT_EQ(unit->reads.back().first, DataAreaPid(0, 8));

  // The driver's areas are the unit's.
  void* at = nullptr;
  uint32_t bytes = 4;
  EXPECT_EQ(driver->GetDataAreaPointer(0, 12, bytes, &at, kAreaClipFlag), QB_OK);
  // Byte offset 12 is the fourth 32-bit word. The pointer leads straight into the unit's memory,
  // not to a copy.
  EXPECT_EQ(at, &unit->statusWords[3]);
  ASSERT_EQ(unit->dataAreaCalls.size(), 1u);
  EXPECT_EQ(unit->dataAreaCalls[0].offset, 12u);
  EXPECT_EQ(unit->dataAreaCalls[0].clip, kAreaClipFlag);
  bytes = 4;
  EXPECT_EQ(driver->GetObjParaPtr(DataAreaPid(0, 4), bytes, &at), QB_OK);
  EXPECT_EQ(at, &unit->statusWords[1]);
  // 0x72 can be read by value but has no address to give out.
  EXPECT_EQ(driver->GetObjParaPtr(0x72, bytes, &at), QB_DEV_UNKNOWNPARA);
  bytes = 48;
  EXPECT_EQ(driver->GetObjParaPtr(0x03080287, bytes, &at), QB_OK);
  EXPECT_STREQ(static_cast<const char*>(at), "4.0.98.0");
}

// ActPosition of every mover of the unit, from the mover table's rows.
class DriverMoverPositions : public DriverParameters {
 protected:
  // The vector must have its final size before the first Register, which stores addresses of its
  // elements. A later resize could move them and leave the registry with dangling pointers.
  void MakeMovers(uint32_t n) {
    movers.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      movers[i].objectId = 0x05000001 + i;
      movers[i].taskObjectId = 0x02010010;
    }
  }
  void Register(coretest::FakeMover& mover) { unit->registry.movers.PushBack(&mover); }

  // As members these outlive TearDown, where the driver lets go of the unit that points to them.
  std::vector<coretest::FakeMover> movers;
  MoverTable table;
};

TEST_F(DriverMoverPositions, ReadBeforeTheTableHasEveryRowIsRefused) {
  MakeMovers(2);
  Register(movers[0]);
  Register(movers[1]);
  double positions[2] = {-1, -1};
  uint32_t size = sizeof positions;
  // Movers are registered but the unit has no table yet, so there are no rows to read from.
  EXPECT_EQ(Read(0x8A, positions, size), QB_DEV_INVALIDSTATE);

  // A table made before the second mover registered lacks its row.
  unit->registry.movers.Clear();
  Register(movers[0]);
  table.Initialize(&unit->registry);
  // The table was built with one row, and the registry now holds two movers. The read is refused
  // as a whole instead of giving the one position it has.
  Register(movers[1]);
  unit->moverTable = &table;
  EXPECT_EQ(Read(0x8A, positions, size), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(positions[0], -1);
  EXPECT_EQ(size, sizeof positions);
}

TEST_F(DriverMoverPositions, EveryMoversActPositionInTableOrder) {
  MakeMovers(3);
  for (coretest::FakeMover& m : movers) Register(m);
  table.Initialize(&unit->registry);
  unit->moverTable = &table;
  for (uint32_t i = 0; i < 3; ++i) table.ServolinInputs()[i].ActPosition = 100.5 * (i + 1);

  double positions[4] = {};
  uint32_t size = 8;
  // Three positions of 8 bytes need 24. With room for only one, nothing is written and the size
  // tells what is needed.
  EXPECT_EQ(Read(0x8A, positions, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(positions[0], 0.0);
  size = sizeof positions;
  EXPECT_EQ(Read(0x8A, positions, size), QB_OK);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(std::vector<double>(positions, positions + 3), (std::vector<double>{100.5, 201.0, 301.5}));
}

TEST_F(DriverMoverPositions, NoMoversReadAsNothing) {
  double position = -1;
  uint32_t size = sizeof position;
  // The unit has no table here either, but with no mover registered none is missing, so the read
  // succeeds with size 0.
  EXPECT_EQ(Read(0x8A, &position, size), QB_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(position, -1);
}

TEST_F(DriverParameters, InterfacesTheDriverAnswers) {
  struct Case {
    QbGuid iid;
    void* expected;
  };
  // The driver has several base classes, and their pointers may differ once turned into void*.
  // Each cast therefore names the base whose address must come back.
  const Case cases[] = {
      {IID_IBaseInterface, static_cast<IComponentObject*>(driver)},
      {IID_IBaseInterface2, static_cast<IComponentObject*>(driver)},
      {IID_IComponentObject, static_cast<IComponentObject*>(driver)},
      {IID_IoDriverRegistration, static_cast<IoDriverRegistration*>(driver)},
      {IID_IRuntimeNotificationSink, static_cast<IRuntimeNotificationSink*>(driver)},
      {IID_ICyclic, nullptr},
      {IID_ProcessingUnitRegistration, nullptr},
  };
  for (const Case& c : cases) {
    // A start value that is not null shows that a refused query clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    const QbResult r = driver->QueryInterface(c.iid, &out);
    EXPECT_EQ(out, c.expected);
    if (c.expected) {
      EXPECT_EQ(r, QB_OK);
      static_cast<IBaseInterface*>(out)->Release();
    } else {
      EXPECT_EQ(r, QB_DEV_NOIFACE);
    }
  }
  // The parameter and image adapters work on the driver's own operations.
  IParameterPointer* parameters = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IParameterPointer, reinterpret_cast<void**>(&parameters)), QB_OK);
  uint32_t kind = 0;
  uint32_t size = sizeof kind;
  EXPECT_EQ(parameters->GetPara(kPidMessageSinkKind, &size, &kind), QB_OK);
  EXPECT_EQ(kind, 1u);
  parameters->Release();
  IAdiImage* image = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IAdiImage, reinterpret_cast<void**>(&image)), QB_OK);
  void* at = nullptr;
  // Image pointers hold the driver in OP, which it is not in.
  EXPECT_TRUE(QbFailed(image->GetImagePtr(4, 0, 0, &at)));
  image->Release();

  IRuntimeNotificationSink* sink = driver;
  EXPECT_EQ(sink->OnRuntimeNotification(0x01008011, nullptr), QB_OK);
  EXPECT_EQ(sink->OnRuntimeNotification(7, nullptr), QB_OK);
}

TEST_F(DriverParameters, RegistrationSlotsWithoutBehaviour) {
  IoDriverRegistration* registration = driver;
  int anything = 0;
  EXPECT_EQ(registration->Reserved3(), QB_E_POINTER);
  EXPECT_EQ(registration->Reserved4(nullptr, nullptr, &anything), QB_OK);
  // The third pointer is the one that counts: the first two may be null, as the call before shows.
  EXPECT_EQ(registration->Reserved4(&anything, &anything, nullptr), QB_E_POINTER);
  for (QbResult r : {registration->Reserved5(), registration->Reserved7(), registration->Reserved8(),
                     registration->Reserved13(), registration->Reserved14(), registration->Reserved15(),
                     registration->Reserved20()})
    EXPECT_EQ(r, QB_OK);
  EXPECT_EQ(registration->Reserved18(), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(registration->Reserved19(), QB_DEV_INVALIDVALUE);
  IBaseInterface* entry = reinterpret_cast<IBaseInterface*>(1);
  EXPECT_EQ(registration->GetRegisteredEntry(0, &entry), QbDeviceError(0x21));
  EXPECT_EQ(registration->GetRegisteredEntry(5, nullptr), QbDeviceError(0x21));

  // Slots 16 and 17 are the driver's own OP lock.
  EXPECT_EQ(registration->TryLockOp(), QB_E_FAIL);
  ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(driver, QB_STATE_OP), QB_OK);
  EXPECT_EQ(registration->TryLockOp(), QB_OK);
  // The move answers QB_OK although the driver stays in OP while the lock is held. UnlockOp then
  // carries it out before it returns, so the state is SAFEOP right afterwards.
  EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  uint32_t state = 0;
  driver->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_OP);  // deferred until the lock is given back
  EXPECT_EQ(registration->UnlockOp(), QB_OK);
  driver->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
}

TEST_F(DriverParameters, TheDriversEntryAnswersItsOwnConfiguration) {
  ProcessingUnitEntry* entry = driver->Entry();
  ASSERT_NE(entry->GetConfig(), nullptr);
  EXPECT_EQ(entry->GetConfig()->TeachingEnabled, 1);
  EXPECT_EQ(entry->GetConfig()->TeachingFileNumber, 0u);
  // The entry's configuration belongs to the driver and is separate from the unit's, so a change
  // to one does not show in the other.
  EXPECT_NE(entry->GetConfig(), unit->GetConfig());
  EXPECT_FALSE(entry->IsDriverOwned());
  EXPECT_EQ(entry->GetLogger(), driver->GetLogger());
  EXPECT_STREQ(entry->GetName(), "Kyr1");
  EXPECT_EQ(entry->GetObjectId(), kDriverId);
}

// Before INIT->PREOP there is no unit and no part to answer.
TEST_F(DriverTest, BeforeItsChildrenExistTheDriverRefusesWhatNeedsThem) {
  // This driver stays in INIT, so there are no children to take down and a plain Release at the
  // end is enough.
  KyrIoDriver* driver = MakeDriver();
  uint32_t value = 1;
  EXPECT_EQ(driver->SetObjPara(0x20, 4, &value, 0), QB_DEV_INVALIDSTATE);
  // Even an id that would be ignored in PREOP is refused without a unit.
  EXPECT_EQ(driver->SetObjPara(0x1234, 4, &value, 0), QB_DEV_INVALIDSTATE);
  // The kind is the driver's own and is kept for its sink selection.
  const uint32_t kind = 2;
  // The error concerns only the handing on: the driver has already stored the 2.
  EXPECT_EQ(driver->SetObjPara(kPidMessageSinkKind, 4, &kind, 0), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(driver->GetConfig()->MessageSinkKind, 2u);
  // A legacy switch can be written before the unit exists, but reading it is refused in the loop
  // below.
  EXPECT_EQ(driver->SetObjPara(0x95, 1, &value, 0), QB_OK);
  for (uint32_t pid : {0x20u, 0x72u, 0x74u, 0x78u, 0x79u, 0x81u, 0x8Au, 0x95u, DataAreaPid(0, 0)}) {
    // 0x95 is a single byte, so it gets its right size and the refusal can only come from the
    // state.
    uint32_t size = pid == 0x95 ? 1 : 4;
    void* at = &value;
    EXPECT_EQ(driver->GetObjPara(pid, size, at, 0), QB_DEV_INVALIDSTATE) << std::hex << pid;
  }
  void* at = nullptr;
  uint32_t size = 4;
  EXPECT_EQ(driver->GetDataAreaPointer(0, 0, size, &at, 0), QB_DEV_INVALIDSTATE);
  EXPECT_TRUE(LoggedWithId(15000).empty());
  EXPECT_EQ(driver->Release(), 0u);
}

}  // namespace
}  // namespace drivertest
