// The repository's bulk read buffers: sizes per list, the fill operations
// over fake modules, the mover records and the part records the parts keep
// their parameter in.
#include "core/RepositoryObjectTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "qb/AllocationCounter.h"
#include "core/tables/TableFakes.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Serves as the reader that the table calls for each module. The mask 0x6F keeps bits 0 to 3, 5
// and 6, so 0x0627 becomes 0x27.
uint32_t DriveStateFromWord(IMotorModule* module) { return module->GetDriveStatusWord() & 0x6Fu; }

TEST(RepositoryObjectTable, ModuleArraysFollowTheModuleList) {
  TableWorld world;
  for (uint16_t i = 0; i < 3; ++i) {
    TableModule& module = world.AddModule(A);
    module.controlWord = static_cast<uint16_t>(0x000F + i);
    module.statusWord = static_cast<uint16_t>(0x0627 + i);
  }
  RepositoryObjectTable table;
  table.SetRegistry(&world.registry);
  EXPECT_EQ(table.Registry(), &world.registry);
  // Takes over the module pointers in list order and sizes the three value arrays to match. Index
  // i therefore means the same module in all four arrays.
  table.InitializeModules(world.registry.modules);
  ASSERT_EQ(table.Modules().Size(), 3u);
  ASSERT_EQ(table.ModuleDriveValues().Size(), 3u);
  ASSERT_EQ(table.ModuleWordsA().Size(), 3u);
  ASSERT_EQ(table.ModuleWordsB().Size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table.Modules()[i], &world.modules[i]);
    // The values are unsigned, so one sum of 0 stands for three zero values.
    EXPECT_EQ(table.ModuleDriveValues()[i] + table.ModuleWordsA()[i] + table.ModuleWordsB()[i], 0u);
  }

  // Kept to check further down that a fill writes into the existing array and does not replace it.
  const uint32_t* driveValues = table.ModuleDriveValues().Data();
  // The arrays were sized by InitializeModules, so the fills must manage without any allocation.
  qbstandin::AllocationScope scope;
  table.FillModuleWordsA();
  table.FillModuleWordsB();
  table.FillModuleDriveValues();  // no reader installed yet: every value 0
  EXPECT_EQ(scope.Count(), 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table.ModuleWordsA()[i], 0x000F + i);
    EXPECT_EQ(table.ModuleWordsB()[i], 0x0627 + i);
    EXPECT_EQ(table.ModuleDriveValues()[i], 0u);
  }
  // The reader is a plain function pointer and can be installed after the arrays are sized. It
  // takes effect with the next fill.
  table.SetModuleDriveValueReader(&DriveStateFromWord);
  table.FillModuleDriveValues();
  EXPECT_EQ(table.ModuleDriveValues().Data(), driveValues);  // filled in place
  EXPECT_EQ(table.ModuleDriveValues()[0], 0x27u);
  // The third module's status word is 0x0629. The mask drops only its upper byte, so 0x29 remains.
  EXPECT_EQ(table.ModuleDriveValues()[2], 0x29u & 0x6Fu);
}

TEST(RepositoryObjectTable, MoverRecordsAreZeroForEveryMover) {
  TableWorld world;
  for (int i = 0; i < 4; ++i) world.AddMover(A);
  RepositoryObjectTable table;
  table.InitializeMovers(world.registry.movers);
  ASSERT_EQ(table.Movers().Size(), 4u);
  ASSERT_EQ(table.MoverRecords().Size(), 4u);
  EXPECT_EQ(table.Movers()[3], &world.movers[3]);
  // Whatever the block held, a fill leaves 168 zero bytes per mover.
  std::memset(const_cast<MoverObjectRecord*>(table.MoverRecords().Data()), 0x5C, 4 * sizeof(MoverObjectRecord));
  table.FillMoverRecords();
  const auto* bytes = reinterpret_cast<const uint8_t*>(table.MoverRecords().Data());
  // The bytes are checked as one run of 4 x 168 = 672, so a fill that stopped early or skipped
  // padding would leave 0x5C behind.
  for (size_t i = 0; i < 4 * 168; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// Each part's parameter is 12 bytes long, a double followed by a 32-bit word. Binding hands the
// part the address of its record, and the part then stores the parameter there.
TEST(RepositoryObjectTable, PartsKeepTheirParameterInTheRecordTheyAreHanded) {
  std::deque<FakePartModel> parts(3);
  SdkVector<PartInterface*> list;
  for (uint32_t i = 0; i < 3; ++i) {
    parts[i].partId = 0x03050001 + i;
    const double value = 100.5 * (i + 1);
    const uint32_t word = 7 + i;
    // Copied byte by byte, because the parameter is a packed byte buffer and not a struct with
    // these two members.
    std::memcpy(parts[i].parameter3080260, &value, 8);
    std::memcpy(parts[i].parameter3080260 + 8, &word, 4);
    list.PushBack(&parts[i]);
  }
  RepositoryObjectTable table;
  table.InitializeParts(list);
  ASSERT_EQ(table.PartRecords().Size(), 3u);
  // Sizing alone leaves the records zero. The values arrive only when the parts are bound.
  for (const PartRecord& record : table.PartRecords()) {
    for (uint8_t byte : record.bytes) EXPECT_EQ(byte, 0);
  }
  // Binding has to come after sizing, because the parts keep the address of their record.
  table.BindParts(list);
  const auto* block = reinterpret_cast<const uint8_t*>(table.PartRecords().Data());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].record, &table.PartRecords()[i]);
    // The records are packed: part i's 12 bytes start at 12 x i.
    EXPECT_EQ(std::memcmp(block + 12 * i, parts[i].parameter3080260, 12), 0) << i;
  }
}

// The records are sized for one part, but two are bound. The second must be left with a null
// record and not with an address behind the end of the array.
TEST(RepositoryObjectTable, PartsBeyondTheSizedRecordsGetNone) {
  std::deque<FakePartModel> parts(2);
  SdkVector<PartInterface*> one;
  one.PushBack(&parts[0]);
  SdkVector<PartInterface*> two;
  two.PushBack(&parts[0]);
  two.PushBack(&parts[1]);
  RepositoryObjectTable table;
  table.InitializeParts(one);
  table.BindParts(two);
  EXPECT_EQ(parts[0].record, &table.PartRecords()[0]);
  EXPECT_EQ(parts[1].record, nullptr);
}

TEST(RepositoryObjectTable, SecondStartUpDoesNotAppend) {
  TableWorld world;
  for (int i = 0; i < 2; ++i) world.AddModule(A);
  for (int i = 0; i < 3; ++i) world.AddMover(A);
  RepositoryObjectTable table;
  // If the second pass appended to the lists, there would be 4 modules and 6 movers instead of 2
  // and 3.
  for (int startUp = 0; startUp < 2; ++startUp) {
    table.InitializeModules(world.registry.modules);
    table.InitializeMovers(world.registry.movers);
    EXPECT_EQ(table.Modules().Size(), 2u);
    EXPECT_EQ(table.ModuleWordsA().Size(), 2u);
    EXPECT_EQ(table.Movers().Size(), 3u);
    EXPECT_EQ(table.MoverRecords().Size(), 3u);
  }
}

}  // namespace
}  // namespace coretest
