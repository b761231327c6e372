// The processing unit as an object: its parameter operations with selector,
// data-area and version ids, the parameter classes by the object's state,
// its neighbours, its registry entry and data area 17.
#include <gtest/gtest.h>

#include <cstring>

#include "UnitFixture.h"

namespace coretest {
namespace {

// Exercises a unit directly through its parameter calls and checks the answers against its
// configuration, its state, its neighbours and the shared value table. ReadPara and WritePara take
// the size they pass from the type of the value, so a test must choose a variable as wide as the
// parameter. Units come from the fixture's MakeUnit and each test releases its own. The unit
// registry and the shared value table are reached through static Get calls, so they are state
// outside any single unit.
template <typename T>
QbResult ReadPara(KyrProcessingUnit* unit, uint32_t pid, T& value, uint32_t selector = 0) {
  uint32_t size = sizeof value;
  void* data = &value;
  return unit->GetObjPara(pid, size, data, selector);
}

// T is deduced from the argument, so callers spell the type out: uint32_t{2} sends four bytes.
template <typename T>
QbResult WritePara(KyrProcessingUnit* unit, uint32_t pid, T value, uint32_t selector = 0) {
  return unit->SetObjPara(pid, sizeof value, &value, selector);
}

TEST_F(UnitTest, AFreshUnitReadsBackItsDefaults) {
  KyrProcessingUnit* unit = MakeUnit();
  struct Case {
    uint32_t pid;
    uint32_t value;
  };
  for (const Case& c : {Case{0x90, 1}, Case{0x91, 0}, Case{0x48, 1}, Case{0x0308022C, 0}, Case{0x03080293, 10},
                        Case{0x0308022A, 0}}) {
    // None of the expected defaults is 0xFFFF, so a read that reports success without storing
    // anything fails the comparison.
    uint32_t value = 0xFFFF;
    EXPECT_EQ(ReadPara(unit, c.pid, value), QB_OK) << std::hex << c.pid;
    EXPECT_EQ(value, c.value) << std::hex << c.pid;
  }
  uint8_t flag = 0;
  EXPECT_EQ(ReadPara(unit, 0x030802E3, flag), QB_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ReadPara(unit, 0x57, flag), QB_OK);
  EXPECT_EQ(flag, 1);
  float period = 0;
  EXPECT_EQ(ReadPara(unit, 0x030802F2, period), QB_OK);
  EXPECT_EQ(period, 5.0f);
  uint16_t first = 0;
  EXPECT_EQ(ReadPara(unit, 0x0308034F, first), QB_OK);
  EXPECT_EQ(first, 3);
  float fourth = 0;
  EXPECT_EQ(ReadPara(unit, 0x03080350, fourth), QB_OK);
  EXPECT_EQ(fourth, 32.0f);
  // The noise record has its defaults.
  double spacing = 0;
  EXPECT_EQ(ReadPara(unit, 0x0308022E, spacing), QB_OK);
  EXPECT_EQ(spacing, 60.0);
  unit->Release();
}

TEST_F(UnitTest, SelectorVersionAndUnknownIds) {
  KyrProcessingUnit* unit = MakeUnit();
  uint32_t value = 0;
  EXPECT_EQ(ReadPara(unit, 0x90, value, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(WritePara(unit, 0x90, uint32_t{2}, 3), QB_DEV_SELECTOR);
  // The refused write carried a 2; the configuration must still hold the default 1.
  EXPECT_EQ(unit->GetConfig()->MoverType, 1u);

  char text[48] = {};
  uint32_t size = sizeof text;
  void* data = text;
  EXPECT_EQ(unit->GetObjPara(kPidVersionText, size, data, 0), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
  ObjectVersion version{};
  EXPECT_EQ(ReadPara(unit, kPidVersion, version), QB_OK);
  EXPECT_EQ(version.build, 98u);
  size = 0;
  // A size of 0 with no place for a pointer asks only for the length, which comes back in size.
  EXPECT_EQ(unit->GetObjParaPtr(kPidVersion, size, nullptr), QB_OK);
  EXPECT_EQ(size, 16u);

  EXPECT_EQ(ReadPara(unit, 0x03080299, value), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(WritePara(unit, 0x03080299, value), QB_DEV_UNKNOWNPARA);
  // The same unknown id with bit 0x8000 set: the write is answered as ignored instead of unknown.
  EXPECT_EQ(WritePara(unit, 0x03088299, value), QB_S_IGNORED);
  unit->Release();
}

TEST_F(UnitTest, InitIdsFollowTheObjectsStateAndCommandsActOnlyInOp) {
  KyrProcessingUnit* unit = MakeUnit();
  EXPECT_EQ(WritePara(unit, 0x0308022C, uint32_t{2}), QB_OK);
  MoveTo(unit, QB_STATE_PREOP);
  // The same id was accepted in INIT above. Now it is refused, and the configuration keeps the 2
  // written there.
  EXPECT_EQ(WritePara(unit, 0x0308022C, uint32_t{1}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(unit->GetConfig()->OperationMode, 2u);
  EXPECT_EQ(WritePara(unit, 0x030802B4, uint32_t{12}), QB_OK);  // class any
  EXPECT_EQ(unit->GetConfig()->ExpectedMoverCount, 12u);

  uint8_t ready = 0;
  EXPECT_EQ(ReadPara(unit, 0x03080255, ready), QB_DEV_INVALIDSTATE);  // OP only
  // Outside OP the command is answered with QB_OK but has no effect. The same write in OP further
  // down does set the dump request.
  EXPECT_EQ(WritePara(unit, 0x44, uint32_t{1}), QB_OK);
  EXPECT_FALSE(unit->IsDumpRequested());

  // A mover brings the processing line that the start-up needs.
  FakeMoverObject mover(0x03040001, 0x02010010);
  ASSERT_EQ(unit->AddMover(&mover), QB_OK);
  MoveTo(unit, QB_STATE_OP);
  EXPECT_EQ(ReadPara(unit, 0x03080255, ready), QB_OK);
  EXPECT_EQ(ready, 1);  // the start-up of simulation mode counts teaching as ready
  EXPECT_EQ(WritePara(unit, 0x44, uint32_t{1}), QB_OK);
  EXPECT_TRUE(unit->IsDumpRequested());
  // Without an auxiliary task the unit starts no detection.
  EXPECT_EQ(WritePara(unit, 0x030802B5, uint32_t{1}), QB_DEV_INVALIDSTATE);
  // No fixed number is expected here: the value copied out by GetObjPara only has to match the one
  // found through the pointer from GetObjParaPtr.
  uint32_t tracks = 99;
  EXPECT_EQ(ReadPara(unit, 0x0308020E, tracks), QB_OK);
  uint32_t size = 4;
  void* at = nullptr;
  ASSERT_EQ(unit->GetObjParaPtr(0x0308020E, size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(at), tracks);

  // The mover lives on this test's stack, so the unit has to leave OP and be released before the
  // test returns.
  for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) ASSERT_EQ(unit->SetObjState(s, &server, nullptr), QB_OK);
  unit->Release();
}

TEST_F(UnitTest, TheUnitMakesItsNeighboursThroughTheInstalledCreators) {
  KyrProcessingUnit* unit = MakeUnit();
  ProcessingUnitParameters& p = unit->Parameters();
  ASSERT_NE(p.Detection(), nullptr);
  ASSERT_NE(p.IdDetection(), nullptr);
  ASSERT_NE(p.Teaching(), nullptr);
  ASSERT_NE(p.Teaching()->GetDataFile(), nullptr);
  // The registry holds pointers to the unit's own objects and not copies, so whoever goes through
  // the registry works on the same teaching, configuration and noise record.
  EXPECT_EQ(unit->Registry().teaching, p.Teaching());
  EXPECT_EQ(unit->Registry().config, unit->GetConfig());
  EXPECT_EQ(unit->Registry().noise, &unit->Noise());
  double width = 0;
  // This id depends on a neighbour: it reads 49 here and is refused below, where the unit was made
  // without creators.
  EXPECT_EQ(ReadPara(unit, 0x0308027A, width), QB_OK);
  EXPECT_EQ(width, 49.0);
  unit->Release();

  // Without creators the unit has no neighbours, and their ids say so.
  InstallNeighbourCreators(nullptr);
  unit = MakeUnit();
  EXPECT_EQ(unit->Parameters().Detection(), nullptr);
  EXPECT_EQ(ReadPara(unit, 0x0308027A, width), QB_DEV_INVALIDSTATE);
  unit->Release();
}

TEST_F(UnitTest, DataArea17AddressesTheSharedTableByByteOffsetAndNoFurther) {
  KyrProcessingUnit* unit = MakeUnit();
  QbResult r = QB_OK;
  // Byte offset 24 is entry 3, and (3 + 1) x 0.01 gives 0.04.
  EXPECT_DOUBLE_EQ(AreaEntry(unit, 24, &r), 0.04);
  EXPECT_EQ(r, QB_OK);
  // Ten entries of 8 bytes fill offsets 0 to 79, so 80 is the first offset outside the table.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(AreaEntry(unit, 8 * i), (i + 1.0) * 0.01) << i;

  AreaEntry(unit, 80, &r);
  EXPECT_EQ(r, QB_DEV_INVALIDVALUE);  // past the table's end
  AreaEntry(unit, 0x00FFFFF8, &r);
  EXPECT_EQ(r, QB_DEV_INVALIDVALUE);

  uint32_t size = 16;
  void* at = nullptr;
  EXPECT_EQ(unit->GetDataAreaPointer(kSharedValueArea, 72, size, &at, 0), QB_DEV_SIZE);  // runs past the end
  // The call changes size, so it is set again. From 72 on, 16 bytes would reach 88; with the clip
  // flag the request is cut to the 80 - 72 = 8 bytes that are left.
  size = 16;
  EXPECT_EQ(unit->GetDataAreaPointer(kSharedValueArea, 72, size, &at, kAreaClipFlag), QB_OK);
  EXPECT_EQ(size, 8u);
  // With size 0 and no pointer the area reports what remains from the offset: 80 - 16 = 64 bytes.
  size = 0;
  EXPECT_EQ(unit->GetDataAreaPointer(kSharedValueArea, 16, size, nullptr, 0), QB_OK);
  EXPECT_EQ(size, 64u);
  size = 8;
  EXPECT_EQ(unit->GetDataAreaPointer(3, 0, size, &at, 0), QB_DEV_NODATAAREA);

  // A write through the area lands in the shared table.
  const double value = 1.25;
  // Byte offset 8 is entry 1, which is read back from the table itself and not through the unit.
  EXPECT_EQ(unit->SetObjPara(DataAreaPid(kSharedValueArea, 8), sizeof value, &value, 0), QB_OK);
  EXPECT_EQ(*SharedValueTable::Get()->Entry(1), 1.25);
  unit->Release();
}

TEST_F(UnitTest, TheUnitIsListedWhileItLives) {
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  KyrProcessingUnit* a = MakeUnit("KyrA");
  KyrProcessingUnit* b = MakeUnit("KyrB");
  ASSERT_EQ(units->Entries().Size(), 2u);
  EXPECT_EQ(units->Entries()[0], static_cast<ProcessingUnitEntry*>(a));
  EXPECT_STREQ(units->Entries()[1]->GetName(), "KyrB");
  a->Release();
  // The list closes the gap: the second unit moves from index 1 to index 0.
  ASSERT_EQ(units->Entries().Size(), 1u);
  EXPECT_EQ(units->Entries()[0], static_cast<ProcessingUnitEntry*>(b));
  b->Release();
  EXPECT_TRUE(units->Entries().Empty());
}

TEST_F(UnitTest, WithoutARegistryAUnitGoesOnUnregistered) {
  // Taken away before the unit is made, so the unit finds nothing to enter itself in and must
  // still answer its parameters.
  ProcessingUnitRegistry::Destroy();
  KyrProcessingUnit* unit = MakeUnit();
  uint32_t mode = 9;
  EXPECT_EQ(ReadPara(unit, 0x0308022C, mode), QB_OK);
  ProcessingUnitRegistry::Create();  // appears meanwhile: the unit was never in it
  // The release meets a registry that does not list this unit and must leave it empty.
  unit->Release();
  EXPECT_TRUE(ProcessingUnitRegistry::Get()->Entries().Empty());
}

}  // namespace
}  // namespace coretest
