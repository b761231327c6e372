// Part blocks and their manager: the blocks' positions, their registration
// with the manager, the resolution of their parts against the parts of all
// processing units at the manager's PREOP->SAFEOP with its traces, the id
// lists, the enumeration, repeated starts and the whole way from INIT to OP
// and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PartBlockFakes.h"
#include "common/VtableSlot.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

using Core::QbCom::PartBlockEntry;
using Core::QbCom::PartBlockManager;

// The manager is created with this id and MakeBlock uses it as the default parent, so a block
// finds its registry through the parent id.
constexpr uint32_t kManagerId = 0x05040001;
// The id of the first block. MakeBlock adds the number of blocks held at that moment, so three
// blocks get 0x05040011, 0x05040012 and 0x05040013.
constexpr uint32_t kBlockId = 0x05040011;
// The ids rise in the same order in which SetUp hands the parts to the units, so the expected
// lists of collected ids read kP1, kP2, kP3.
constexpr uint32_t kP1 = 0x05030001, kP2 = 0x05030002, kP3 = 0x05030003;

// Three fake parts spread over two fake units, with one manager in PREOP above the blocks that
// each test makes. Blocks register while they go to PREOP; their parts are looked up when the test
// moves the manager to SAFEOP, so a test has to make its blocks before that move.
class PartBlockTest : public TrackObjectTest {
 protected:
  void SetUp() override {
    TrackObjectTest::SetUp();
    // The registry has to exist before Get() can list the two units in it.
    ProcessingUnitRegistry::Create();
    // The unit keeps the bare pointer. The parts are fixture members declared before the units, so
    // they outlive them.
    unitA.Add(&p1);
    unitA.Add(&p2);
    unitB.Add(&p3);
    ProcessingUnitRegistry::Get()->AddAccess(&unitA);
    ProcessingUnitRegistry::Get()->AddAccess(&unitB);
    // Parent 0, unlike the blocks. In PREOP the manager already takes registrations but has not
    // collected any parts.
    manager = Create(Core::QbCom::CLSID_PartBlockManager, kManagerId, 0, "Blocks", QB_STATE_PREOP);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // Blocks go down before the manager, because a block holds a reference to its parent until it
    // reaches INIT.
    for (IComponentObject*& block : blocks) Finish(block);
    Finish(manager);
    ProcessingUnitRegistry::Destroy();
    TrackObjectTest::TearDown();
  }

  // A block under the manager, in PREOP unless its start fails (then null
  // and the answer in *result).
  IComponentObject* MakeBlock(const char* name, const std::vector<PartBlockEntry>& entries, uint8_t active = 0,
                              uint8_t count = 0, QbResult* result = nullptr, uint32_t parentId = kManagerId) {
    // The builder gets the addresses of the by-value parameters, which stay alive until Create has
    // returned.
    InitListBuilder list;
    list.Add(Core::QbCom::kPidActivePosition, &active, 1).Add(Core::QbCom::kPidPositionCount, &count, 1);
    // With no entries the parameter is left out of the list instead of being sent with length
    // zero. Such a block still reaches PREOP and fails later, at the manager's start.
    if (!entries.empty())
      list.Add(Core::QbCom::kPidPartBlockEntries, entries.data(), uint32_t(entries.size() * sizeof(PartBlockEntry)));
    // The id depends on the blocks held now: a failed creation uses up no id, and a test that
    // erases a block from the vector gives its id to the next one.
    IComponentObject* block =
        Create(Core::QbCom::CLSID_PartBlock, kBlockId + uint32_t(blocks.size()), parentId, name, QB_STATE_PREOP,
               list.Data(), result);
    // A block that failed to start is not kept, so TearDown does not try to finish it.
    if (block) blocks.push_back(block);
    return block;
  }

  // Gets from the component interface to the concrete block. The reference from QueryInterface is
  // given back before the return, so the caller owns nothing and may use the pointer only while
  // the test still holds the block.
  static PartBlock* BlockObject(IComponentObject* object) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IPartBlock, &out), QB_OK);
    PartBlock* block = nullptr;
    EXPECT_EQ(static_cast<IPartBlock*>(out)->GetObject(&block), QB_OK);
    static_cast<IPartBlock*>(out)->Release();
    return block;
  }
  PartBlockManager* Manager() {
    return static_cast<PartBlockManager*>(static_cast<ObjectBase*>(manager));
  }
  uint32_t U32(IComponentObject* object, uint32_t pid) {
    // Starts at a value that no test expects, so a read that writes nothing cannot pass for a
    // count of 0.
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(ReadPara(object, pid, value), QB_OK) << std::hex << pid;
    return value;
  }

  FakeBlockPart p1{kP1}, p2{kP2}, p3{kP3};
  FakeUnitAccess unitA, unitB;
  IComponentObject* manager = nullptr;
  std::vector<IComponentObject*> blocks;
};

// --- interfaces ---------------------------------------------------------------------------------

TEST_F(PartBlockTest, InterfacesOfBlockAndManager) {
  IComponentObject* block = MakeBlock("Blk1", {{kP1, 1, 2}});
  ASSERT_NE(block, nullptr);
  void* out = nullptr;
  ASSERT_EQ(block->QueryInterface(IID_IPartBlock, &out), QB_OK);
  auto* blockInterface = static_cast<IPartBlock*>(out);
  EXPECT_EQ(blockInterface->GetObject(nullptr), QB_E_POINTER);
  void* identity = nullptr;
  // Asking the secondary interface for the component interface has to lead back to the same
  // pointer, or callers could not tell that both belong to one object.
  ASSERT_EQ(blockInterface->QueryInterface(IID_IComponentObject, &identity), QB_OK);
  EXPECT_EQ(identity, block);
  // Gives back the reference taken through the identity query; the next line gives back the one on
  // IPartBlock. The creation reference stays with the blocks vector for TearDown.
  block->Release();
  blockInterface->Release();
  // A failed query hands out no reference, so this loop has nothing to release, unlike the
  // manager's loop below.
  for (const QbGuid& iid : {IID_IPartBlockRegistry, IID_IInfoProviderRegistry, IID_IAdiImage}) {
    EXPECT_EQ(block->QueryInterface(iid, &out), QB_DEV_NOIFACE);
  }
  for (const QbGuid& iid : {IID_IPartBlockRegistry, IID_IIdEnumerator}) {
    ASSERT_EQ(manager->QueryInterface(iid, &out), QB_OK);
    static_cast<IBaseInterface*>(out)->Release();
  }
  for (const QbGuid& iid : {IID_IPartBlock, IID_IInfoProviderRegistry, IID_IParameterPointer}) {
    EXPECT_EQ(manager->QueryInterface(iid, &out), QB_DEV_NOIFACE);
  }
  // The primary tables keep the object base's operations.
  EXPECT_EQ(testslots::SlotOf(&PartBlock::SetObjStatePI), 30u);
  EXPECT_EQ(testslots::SlotOf(&PartBlockManager::SetObjStatePS), 26u);
  EXPECT_EQ(testslots::SlotOf(&PartBlock::ResolveParts), SIZE_MAX);
  EXPECT_EQ(testslots::SlotOf(&PartBlockManager::EnumerateIds), SIZE_MAX);
}

// The cookie is the whole state of the enumeration: 0 yields the one id and moves the cookie to 1,
// and the other values tried are ignored with both outputs untouched.
TEST_F(PartBlockTest, EnumerationYieldsOneIdOnce) {
  void* out = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IIdEnumerator, &out), QB_OK);
  auto* enumerator = static_cast<IIdEnumerator*>(out);
  uint32_t cookie = 0, id = 0;
  EXPECT_EQ(enumerator->EnumerateIds(&cookie, &id), QB_OK);
  EXPECT_EQ(id, 0x03081001u);
  EXPECT_EQ(cookie, 1u);
  // 1 is the cookie the first call left, 2 lies beyond it, and 0x80000000 would be negative if it
  // were read as a signed number.
  for (uint32_t next : {1u, 2u, 0x80000000u}) {
    cookie = next;
    // Cleared in each round, so the id from the first call cannot hide a write or be taken for
    // one.
    id = 0;
    EXPECT_EQ(enumerator->EnumerateIds(&cookie, &id), QB_S_IGNORED) << next;
    EXPECT_EQ(cookie, next);
    EXPECT_EQ(id, 0u);
  }
  EXPECT_EQ(enumerator->EnumerateIds(nullptr, &id), QB_E_POINTER);
  // Back to 0, where an id would be due, so the answer comes from the null pointer and not from an
  // enumeration that has ended.
  cookie = 0;
  EXPECT_EQ(enumerator->EnumerateIds(&cookie, nullptr), QB_E_POINTER);
  enumerator->Release();
}

TEST_F(PartBlockTest, RegistryRefusesNullAndUnknownInterfaces) {
  void* out = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IPartBlockRegistry, &out), QB_OK);
  auto* registry = static_cast<IPartBlockRegistry*>(out);
  EXPECT_EQ(registry->Register(nullptr), QB_E_POINTER);
  EXPECT_EQ(registry->Unregister(nullptr), QB_E_POINTER);
  // The manager itself was never registered with itself.
  EXPECT_EQ(registry->Unregister(manager), QB_DEV_NONAME);
  IComponentObject* block = MakeBlock("Blk1", {{kP1, 0, 0}});
  ASSERT_NE(block, nullptr);
  // Through another interface of the same block: the block's entry.
  EXPECT_EQ(registry->Unregister(block), QB_OK);
  // The first call cleared the entry, so the same block is now unknown to the manager.
  EXPECT_EQ(registry->Unregister(block), QB_DEV_NONAME);
  // Unregistering leaves the entry's place in the list, so the count stays 1 although no block is
  // registered.
  EXPECT_EQ(U32(manager, Core::QbCom::kPidPartBlockEntryCount), 1u);
  registry->Release();
}

// --- positions and the parent --------------------------------------------------------------------

struct PositionCase {
  const char* name;
  uint8_t active;
  uint8_t count;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class BlockPositions : public PartBlockTest, public ::testing::WithParamInterface<PositionCase> {};

// An accepted block has to read back its positions and appear in the manager's count; a refused
// one must leave neither an entry at the manager nor its id at the server.
TEST_P(BlockPositions, ActivePositionMustNotExceedTheCount) {
  const PositionCase& c = GetParam();
  QbResult r = QB_OK;
  // The name carries conversion specifiers, so a trace that used it as a format string would come
  // out changed or read arguments that are not there.
  IComponentObject* block = MakeBlock("Blk%s%n", {{kP1, 0, 0}}, c.active, c.count, &r);
  if (c.accepted) {
    ASSERT_NE(block, nullptr) << std::hex << r;
    EXPECT_TRUE(TracesAt(20).empty());
    EXPECT_EQ(U32(manager, Core::QbCom::kPidPartBlockEntryCount), 1u);
    // Neither value is used by a case, so a read that leaves the variable alone shows up in the
    // comparison.
    uint8_t active = 0xFF, count = 0xFF;
    EXPECT_EQ(ReadPara(block, Core::QbCom::kPidActivePosition, active), QB_OK);
    EXPECT_EQ(ReadPara(block, Core::QbCom::kPidPositionCount, count), QB_OK);
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(count, c.count);
  } else {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(r, QB_DEV_INVALIDVALUE);
    // The name with '%' reaches the trace as it is.
    EXPECT_EQ(TracesAt(20),
              std::vector<std::string>{"Blk%s%n: Active position must be smaller or equal to the position count."});
    EXPECT_EQ(U32(manager, Core::QbCom::kPidPartBlockEntryCount), 0u);
    EXPECT_FALSE(runtime.server.IsRegistered(kBlockId));
  }
}

// The limit is tried from both sides: 2 of 2 is accepted and 3 of 2 refused, and the same at zero,
// where 0 of 0 is accepted and 1 of 0 refused.
INSTANTIATE_TEST_SUITE_P(Positions, BlockPositions,
                         ::testing::Values(PositionCase{"BothZero", 0, 0, true}, PositionCase{"Equal", 2, 2, true},
                                           PositionCase{"Below", 1, 3, true}, PositionCase{"Above", 3, 2, false},
                                           PositionCase{"AboveZero", 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartBlockTest, WithoutTheManagerAsParentTheBlockStaysInInit) {
  for (uint32_t parentId : {0x0777u, kP1}) {
    // Cleared for each parent, so the exact list of ids and argument index 0 below refer to this
    // attempt alone.
    runtime.eventLogger.events.Clear();
    QbResult r = QB_OK;
    EXPECT_EQ(MakeBlock("Blk1", {{kP1, 0, 0}}, 0, 0, &r, parentId), nullptr);
    EXPECT_TRUE(QbFailed(r));
    EXPECT_EQ(EventIds(), std::vector<uint32_t>{9029});
    EXPECT_EQ(EventArguments(0), std::vector<std::string>{"parent - PartBlockManager is expected"});
  }
  // The third case is a parent that does exist but is of another class: here the creation fails
  // with QB_DEV_NOIFACE.
  IComponentObject* infoServer = Create(Core::CLSID_InfoServer, 0x05040099, 0, "Info", QB_STATE_PREOP);
  ASSERT_NE(infoServer, nullptr);
  QbResult r = QB_OK;
  EXPECT_EQ(MakeBlock("Blk1", {{kP1, 0, 0}}, 0, 0, &r, 0x05040099), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  // This object is not in the blocks vector, so TearDown would not take it down.
  Finish(infoServer);
  EXPECT_EQ(U32(manager, Core::QbCom::kPidPartBlockEntryCount), 0u);
}

// --- resolution ------------------------------------------------------------------------------------

TEST_F(PartBlockTest, BlocksResolveTheirPartsAcrossUnits) {
  // Blk1 spans both units and names the part of the second unit first, which sets its entry order
  // apart from the order of collection.
  IComponentObject* first = MakeBlock("Blk1", {{kP3, 7, 8}, {kP1, 1, 2}});
  IComponentObject* second = MakeBlock("Blk2", {{kP2, 3, 4}});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(TracesAt(0), std::vector<std::string>{"Blocks: System has 3 parts."});
  // Resolution works in both directions: the part is told its block, and the block keeps the part
  // with the two values from its entry.
  EXPECT_EQ(p1.block, BlockObject(first));
  EXPECT_EQ(p3.block, BlockObject(first));
  EXPECT_EQ(p2.block, BlockObject(second));
  // The resolved list follows the block's entries, p3 before p1, while the manager's list further
  // down follows the units: p1 and p2 from unit A, then p3 from unit B.
  const auto& resolved = BlockObject(first)->ResolvedParts();
  ASSERT_EQ(resolved.Size(), 2u);
  EXPECT_EQ(resolved[0].part, &p3);
  EXPECT_EQ(resolved[0].firstValue, 7u);
  EXPECT_EQ(resolved[0].secondValue, 8u);
  EXPECT_EQ(resolved[1].part, &p1);
  EXPECT_EQ(U32(manager, Core::QbCom::kPidCollectedPartCount), 3u);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidCollectedPartIds, 64).U32s(),
            (std::vector<uint32_t>{kP1, kP2, kP3}));
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 64).U32s(),
            (std::vector<uint32_t>{kBlockId, kBlockId + 1}));
}

TEST_F(PartBlockTest, ABlockWithoutPartsFailsTheStart) {
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 0, 0}}), nullptr);
  // Blk1 could be resolved on its own; the one block without entries is enough to fail the
  // manager's move.
  ASSERT_NE(MakeBlock("Blk2", {}), nullptr);
  EXPECT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_DEV_INVALIDVALUE);
  // After a failed start the id list answers as it does before any start.
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 64).result, QB_DEV_INVALIDSTATE);
}

struct UnresolvedCase {
  const char* name;
  uint32_t partId;
};

void PrintTo(const UnresolvedCase& c, std::ostream* os) { *os << c.name; }

class UnresolvedPart : public PartBlockTest, public ::testing::WithParamInterface<UnresolvedCase> {};

// A part that no unit holds, and one whose class keeps no block: both are
// refused with the id in hexadecimal, and later blocks are not resolved.
TEST_P(UnresolvedPart, FailsTheStartWithTheIdInTheTrace) {
  // Listed in both cases, so they differ only in the id that the block asks for: 0x0503000A finds
  // this part, 0x0503ABCD finds none.
  PlainPart plain{0x0503000A};
  unitB.Add(&plain);
  // The first entry is valid, so the start gets as far as the second one before it fails.
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 0, 0}, {GetParam().partId, 0, 0}}), nullptr);
  ASSERT_NE(MakeBlock("Blk2", {{kP2, 0, 0}}), nullptr);
  EXPECT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_DEV_INVALIDOID);
  char expected[256];
  // %X writes capitals and no leading zero, so the id 0x0503ABCD appears in the text as 0x503ABCD.
  std::snprintf(expected, sizeof expected,
                "Blk1: Could not resolve part with object ID 0x%X. Please make sure that the object ID is valid part.",
                GetParam().partId);
  EXPECT_EQ(TracesAt(20), std::vector<std::string>{expected});
  // Blk2 names a perfectly good part; that p2 still has no block shows that resolution stopped at
  // Blk1.
  EXPECT_EQ(p2.block, nullptr);
  uint32_t state = 0;
  manager->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_PREOP);
}

INSTANTIATE_TEST_SUITE_P(Parts, UnresolvedPart,
                         ::testing::Values(UnresolvedCase{"HeldByNoUnit", 0x0503ABCD},
                                           UnresolvedCase{"KeepsNoBlock", 0x0503000A}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartBlockTest, APartInTwoBlocksFailsTheSecond) {
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 0, 0}, {kP2, 0, 0}}), nullptr);
  // p3 is free and p2 was taken by Blk1 just before, so the conflict arises at this block's second
  // entry.
  ASSERT_NE(MakeBlock("Blk2", {{kP3, 0, 0}, {kP2, 0, 0}}), nullptr);
  EXPECT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(TracesAt(20), std::vector<std::string>{
                              "Blk2: Part with object ID 0x5030002 is already added to a PartBlock. Please make sure "
                              "that the part is only added to one part block."});
  // The block that came first keeps the part; the failed claim does not overwrite it.
  EXPECT_EQ(p2.block, BlockObject(blocks[0]));
}

TEST_F(PartBlockTest, APartListedTwiceInOneBlockIsTaken) {
  // Being taken counts only against another block. The same part twice in one block gives two
  // resolved entries, one for each pair of values.
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 1, 0}, {kP1, 2, 0}}), nullptr);
  EXPECT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(BlockObject(blocks[0])->ResolvedParts().Size(), 2u);
}

// A second start after SAFEOP->PREOP collects and resolves from scratch:
// the parts are not counted twice and no block meets its own parts as
// taken.
TEST_F(PartBlockTest, ASecondStartAfterPreopResolvesAgain) {
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 0, 0}, {kP3, 0, 0}}), nullptr);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(manager, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  // Still 3. Had the second start added to the first collection, this would be 6.
  EXPECT_EQ(U32(manager, Core::QbCom::kPidCollectedPartCount), 3u);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidCollectedPartIds, 64).U32s(),
            (std::vector<uint32_t>{kP1, kP2, kP3}));
  EXPECT_EQ(BlockObject(blocks[0])->ResolvedParts().Size(), 2u);
  EXPECT_EQ(TracesAt(0), (std::vector<std::string>{"Blocks: System has 3 parts.", "Blocks: System has 3 parts."}));
  EXPECT_TRUE(TracesAt(20).empty());
}

// A block that left for INIT gives its parts up: at the manager's next
// start another block can take them.
TEST_F(PartBlockTest, ABlockThatLeftGivesItsPartsUp) {
  ASSERT_NE(MakeBlock("Blk1", {{kP1, 0, 0}}), nullptr);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(manager, QB_STATE_PREOP), QB_OK);
  // Finish takes the block to INIT, which clears its entry at the manager and frees p1.
  Finish(blocks[0]);
  // Keeps TearDown from finishing the block a second time. It also brings the size back to 0, so
  // Blk2 is created with kBlockId again, the id expected at the end.
  blocks.erase(blocks.begin());
  ASSERT_NE(MakeBlock("Blk2", {{kP1, 0, 0}}), nullptr);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(p1.block, BlockObject(blocks[0]));
  // The first block's entry is cleared, not removed.
  EXPECT_EQ(U32(manager, Core::QbCom::kPidPartBlockEntryCount), 2u);
  // The id list leaves out the cleared entry, so it holds one id although the entry count is 2.
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 64).U32s(), std::vector<uint32_t>{kBlockId});
}

TEST_F(PartBlockTest, WithoutUnitsThereAreNoParts) {
  // Two ways of having no parts at once: unit A stays listed but answers with a null list, and
  // unit B is no longer listed.
  unitA.DropList();
  ProcessingUnitRegistry::Get()->RemoveAccess(&unitB);
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(TracesAt(0), std::vector<std::string>{"Blocks: System has 0 parts."});
  const ReadResult ids = ReadBytes(manager, Core::QbCom::kPidCollectedPartIds, 4);
  EXPECT_EQ(ids.result, QB_OK);
  // An empty list is a valid answer with size 0, not an error, once the start has gone through.
  EXPECT_EQ(ids.size, 0u);
}

// --- the id lists ----------------------------------------------------------------------------------

TEST_F(PartBlockTest, IdListsNeedResolvedPartsAndTheirSize) {
  // One block for each part makes both lists three ids long, so the same sizes, 3 * 4 = 12 bytes,
  // hold for both parameters.
  for (uint32_t part : {kP1, kP2, kP3}) ASSERT_NE(MakeBlock("Blk", {{part, 0, 0}}), nullptr);
  for (uint32_t pid : {Core::QbCom::kPidPartBlockIds, Core::QbCom::kPidCollectedPartIds}) {
    EXPECT_EQ(ReadBytes(manager, pid, 64).result, QB_DEV_INVALIDSTATE) << std::hex << pid;
  }
  ASSERT_EQ(MoveTo(manager, QB_STATE_SAFEOP), QB_OK);
  for (uint32_t pid : {Core::QbCom::kPidPartBlockIds, Core::QbCom::kPidCollectedPartIds}) {
    // A buffer that is too small is refused, and the size comes back as the 12 bytes needed, so a
    // caller can ask again with the right one.
    const ReadResult shortRead = ReadBytes(manager, pid, 4);
    EXPECT_EQ(shortRead.result, QB_DEV_SIZE) << std::hex << pid;
    EXPECT_EQ(shortRead.size, 12u) << std::hex << pid;
    const ReadResult exact = ReadBytes(manager, pid, 12);
    EXPECT_EQ(exact.result, QB_OK) << std::hex << pid;
    EXPECT_EQ(exact.size, 12u);
    // A larger buffer is accepted and the size is cut to what was written.
    const ReadResult larger = ReadBytes(manager, pid, 20);
    EXPECT_EQ(larger.size, 12u);
    EXPECT_EQ(larger.bytes[12], 0xCD);  // nothing written behind the ids
  }
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 12).U32s(),
            (std::vector<uint32_t>{kBlockId, kBlockId + 1, kBlockId + 2}));
}

// --- parameters ------------------------------------------------------------------------------------

TEST_F(PartBlockTest, BlockParameters) {
  IComponentObject* block = MakeBlock("Blk1", {{kP1, 1, 2}, {kP2, 3, 4}});
  ASSERT_NE(block, nullptr);
  const ReadResult entries = ReadBytes(block, Core::QbCom::kPidPartBlockEntries, 16);
  EXPECT_EQ(entries.result, QB_OK);
  // An entry takes 8 bytes: the id, then two 16-bit values. Read as a little-endian word, the
  // values 1 and 2 become 0x00020001, and 3 and 4 become 0x00040003.
  EXPECT_EQ(entries.U32s(), (std::vector<uint32_t>{kP1, 0x00020001, kP2, 0x00040003}));
  const ReadResult shortRead = ReadBytes(block, Core::QbCom::kPidPartBlockEntries, 8);
  EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
  EXPECT_EQ(shortRead.size, 16u);

  const PartBlockEntry one{kP3, 5, 6};
  // 12 bytes are one and a half entries. The size has to be refused before the data is read, since
  // the object passed here is only 8 bytes long.
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidPartBlockEntries, 12, &one, 0), QB_DEV_SIZE);
  EXPECT_EQ(ReadBytes(block, Core::QbCom::kPidPartBlockEntries, 64).size, 16u);  // unchanged
  // A write replaces the whole list: two entries become one, and the size read back drops from 16
  // to 8 bytes.
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidPartBlockEntries, 8, &one, 0), QB_OK);
  EXPECT_EQ(ReadBytes(block, Core::QbCom::kPidPartBlockEntries, 64).U32s(), (std::vector<uint32_t>{kP3, 0x00060005}));
  // Length 0 with a null pointer is a valid write that empties the list.
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidPartBlockEntries, 0, nullptr, 0), QB_OK);
  const ReadResult empty = ReadBytes(block, Core::QbCom::kPidPartBlockEntries, 64);
  EXPECT_EQ(empty.result, QB_OK);
  EXPECT_EQ(empty.size, 0u);

  const uint16_t context = 0x1234;
  EXPECT_EQ(WritePara(block, Core::QbCom::kPidContextValue, context), QB_OK);
  uint16_t readBack = 0;
  EXPECT_EQ(ReadPara(block, Core::QbCom::kPidContextValue, readBack), QB_OK);
  EXPECT_EQ(readBack, context);
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidContextValue, 4, &one, 0), QB_DEV_SIZE);
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidActivePosition, 2, &one, 0), QB_DEV_SIZE);
  // Two ids that the block does not keep get different answers: the second differs from the first
  // by the bits 0xA000 and is ignored instead of refused.
  EXPECT_EQ(block->SetObjPara(0x03080399, 4, &one, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(block->SetObjPara(0x0308A399, 4, &one, 0), QB_S_IGNORED);
  // The size is right for this parameter, so the refusal can come only from the selector.
  EXPECT_EQ(block->SetObjPara(Core::QbCom::kPidActivePosition, 1, &one, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(ReadBytes(block, 0x03080399, 4).result, QB_DEV_UNKNOWNPARA);
  EXPECT_STREQ(reinterpret_cast<const char*>(ReadBytes(block, kPidVersionText, 48).bytes.data()), "4.0.98.0");
}

TEST_F(PartBlockTest, ManagerParameters) {
  // The entry count needs a buffer of exactly 4 bytes.
  for (uint32_t size : {2u, 8u}) {
    const ReadResult count = ReadBytes(manager, Core::QbCom::kPidPartBlockEntryCount, size);
    EXPECT_EQ(count.result, QB_DEV_SIZE) << size;
    EXPECT_EQ(count.size, 4u);
  }
  // Unlike the entry count, this count accepts a buffer larger than its 4 bytes and refuses only a
  // smaller one.
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidCollectedPartCount, 8).result, QB_OK);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidCollectedPartCount, 2).result, QB_DEV_SIZE);

  // 48 bytes are two records of 24; the 30 bytes tried first are not a whole number of records.
  std::vector<uint8_t> records(48);
  // Each byte holds its own index, so a shifted or shortened copy would not compare equal.
  for (size_t i = 0; i < records.size(); ++i) records[i] = uint8_t(i);
  EXPECT_EQ(manager->SetObjPara(Core::QbCom::kPidLayoutRecords, 30, records.data(), 0), QB_DEV_SIZE);
  EXPECT_EQ(manager->SetObjPara(Core::QbCom::kPidLayoutRecords, 48, records.data(), 0), QB_OK);
  const ReadResult shortRead = ReadBytes(manager, Core::QbCom::kPidLayoutRecords, 24);
  EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
  EXPECT_EQ(shortRead.size, 48u);
  const ReadResult read = ReadBytes(manager, Core::QbCom::kPidLayoutRecords, 48);
  EXPECT_EQ(read.result, QB_OK);
  EXPECT_EQ(read.bytes, records);
  // Writes the second record alone. The stored size falls to 24, so the new data replaces the old
  // and is not appended.
  EXPECT_EQ(manager->SetObjPara(Core::QbCom::kPidLayoutRecords, 24, records.data() + 24, 0), QB_OK);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidLayoutRecords, 48).size, 24u);

  // The entry count can be read but not written: it follows from the registrations.
  EXPECT_EQ(manager->SetObjPara(Core::QbCom::kPidPartBlockEntryCount, 4, records.data(), 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(manager->SetObjPara(Core::QbCom::kPidContextValue, 2, records.data(), 0), QB_OK);
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidContextValue, 2).U32s().size(), 0u);  // 2 bytes, no u32
  // The first two bytes of records, 0 and 1, come back unchanged.
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidContextValue, 2).bytes, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockEntryCount, 4).result, QB_OK);
  uint32_t size = 4;
  void* data = records.data();
  // Selector 2 is refused although the size of 4 bytes fits.
  EXPECT_EQ(manager->GetObjPara(Core::QbCom::kPidCollectedPartCount, size, data, 2), QB_DEV_SELECTOR);
}

// --- the whole way ---------------------------------------------------------------------------------------

TEST_F(PartBlockTest, InitToOpAndBackGivesEverythingBack) {
  // The fixture's manager goes first, so the counts taken next are those of a world without
  // manager or blocks.
  Finish(manager);
  const int64_t liveBlocks = LiveBlocks();
  const uint32_t eventLoggerRefs = runtime.eventLogger.refs.Value();
  const uint32_t serverRefs = runtime.server.refs.Value();

  manager = Create(Core::QbCom::CLSID_PartBlockManager, kManagerId, 0, "Blocks", QB_STATE_PREOP);
  ASSERT_NE(manager, nullptr);
  IComponentObject* block = MakeBlock("Blk1", {{kP1, 0, 0}, {kP2, 0, 0}}, 1, 2);
  ASSERT_NE(block, nullptr);
  // Taken while the block is up, so it includes the reference that the block holds on its parent.
  const uint32_t managerRefs = RefsOf(manager);
  // The manager climbs first: its step to SAFEOP resolves the block's parts before the block
  // itself moves on. The way down below runs in the opposite order.
  for (IComponentObject* object : {manager, block}) {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  }
  EXPECT_EQ(ReadBytes(manager, Core::QbCom::kPidPartBlockIds, 4).U32s(), std::vector<uint32_t>{kBlockId});
  for (IComponentObject* object : {block, manager}) {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  }
  ASSERT_EQ(MoveTo(block, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(RefsOf(manager), managerRefs - 1);  // the block gave its parent back
  // A result of 0 shows that this was the last reference and nothing else still holds the block.
  EXPECT_EQ(block->Release(), 0u);
  // Block and manager are already gone, so the vector is emptied here and the pointer set to null
  // below; otherwise TearDown would use released objects.
  blocks.clear();
  ASSERT_EQ(MoveTo(manager, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(manager->Release(), 0u);
  manager = nullptr;

  // Both objects are destroyed by now, so a reference still held on the logger or the server, or
  // memory not freed, would show as a difference from the counts taken at the start.
  EXPECT_EQ(runtime.eventLogger.refs.Value(), eventLoggerRefs);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  EXPECT_EQ(LiveBlocks(), liveBlocks);
  EXPECT_TRUE(EventIds().empty());
}

}  // namespace
}  // namespace tracktest
