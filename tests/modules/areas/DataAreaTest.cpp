// The area objects on their own: links written one by one and as a whole
// (with the links kept after a failure), the default link, flags, names,
// the registry's view of the same object, and binding through a pointer
// source, again after an unbinding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/DataArea.h"
#include "qb/AllocationCounter.h"

namespace moduletest {
namespace {

using namespace QbIoKyr;

// SetLink's answer to an index at or past the number of elements. The table expects this exact
// code, so any other failure code fails the case too.
constexpr QbResult kIndexOutOfRange = QbCode(0x98110721);
constexpr uint32_t kImage = 0x03020001;

// Hands out addresses in a buffer of its own and takes them back.
class RecordingPointers final : public AreaPointerSource {
 public:
  // The link is logged before the refusal check, so a refused link still appears in acquired.
  // There is no range check: an offset must stay below the 512 bytes of image.
  void* AcquirePointer(const AreaLink& link) override {
    acquired.push_back(link);
    // The sign is tested before the cast, since -1 cast to uint32_t would be 0xFFFFFFFF and match
    // a link at that offset.
    if (refuseOffset >= 0 && link.offset == uint32_t(refuseOffset)) return nullptr;
    return image.data() + link.offset;
  }
  void ReleasePointer(const AreaLink& link, void** holder) override {
    released.push_back(link);
    // The pointer has to be recorded before the holder is cleared, otherwise the log would hold
    // nothing but nulls.
    releasedPointers.push_back(*holder);
    *holder = nullptr;
  }

  // Large enough for the farthest link the tests bind: 256 bytes at offset 64 end at 320. It must
  // not be resized while pointers into it are out.
  std::vector<uint8_t> image = std::vector<uint8_t>(512, 0);
  std::vector<AreaLink> acquired;
  std::vector<AreaLink> released;
  std::vector<void*> releasedPointers;
  // Negative refuses nothing. The signed 64-bit type leaves room for every 32-bit offset beside
  // that value.
  int64_t refuseOffset = -1;
};

struct SetLinkCase {
  const char* what;
  bool element;  // the 15-element current area, else the 32 x 8 byte block
  uint32_t index;
  AreaLink link;
  QbResult result;
  // Read only when the result is a success; refused cases leave it empty because the test then
  // expects the earlier link.
  AreaLink stored;  // at the index (index 0 on the block)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SetLinkCase. A failure then shows the words of the case, not its raw bytes.
void PrintTo(const SetLinkCase& c, std::ostream* os) { *os << c.what; }

class SetLinkTest : public ::testing::TestWithParam<SetLinkCase> {};

TEST_P(SetLinkTest, StoresOnlyLinksOfTheExpectedSize) {
  const SetLinkCase& c = GetParam();
  F64BlockArea block(163, 0, "Corrected Encoder Values", 32);
  U16ElementArea element(1, 4, "Drive Actual Currents", 15);
  // The cast gives both arms of the conditional a common type; the two area classes alone have
  // none.
  DataArea& area = c.element ? static_cast<DataArea&>(element) : block;
  // Something other than the default, to see what a refusal leaves.
  const AreaLink before{kImage, 9, 100, c.element ? 2u : 256u};
  // The slot that is read back. Index 14 stays 14, while 15 and 0xFFFFFFFF have no slot of their
  // own and fall back to 0, which a refused write must leave alone. The block always uses 0.
  const uint32_t slot = c.element && c.index < 15 ? c.index : 0;
  ASSERT_EQ(area.SetLink(slot, before), QB_OK);
  EXPECT_EQ(area.SetLink(c.index, c.link), c.result);
  // A refusal must keep the earlier link and not reset it to the default: after the 248-byte
  // request the block still holds offset 100 and size 256.
  EXPECT_EQ(*area.GetLink(slot), QbSucceeded(c.result) ? c.stored : before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetLinkTest,
    ::testing::Values(
        SetLinkCase{"block whole", false, 0, {kImage, 1, 16, 256}, QB_OK, {kImage, 1, 16, 256}},
        SetLinkCase{"block index ignored for reading, not writing", false, 1, {kImage, 1, 16, 256},
                    kIndexOutOfRange, {}},
        SetLinkCase{"block one element short", false, 0, {kImage, 1, 16, 248}, QB_DEV_INVALIDVALUE, {}},
        SetLinkCase{"block one element", false, 0, {kImage, 1, 16, 8}, QB_DEV_INVALIDVALUE, {}},
        SetLinkCase{"block all zero is the default", false, 0, {0, 0, 0, 0}, QB_OK, {0, 0, 0, 256}},
        SetLinkCase{"block zero size but placed", false, 0, {kImage, 0, 0, 0}, QB_DEV_INVALIDVALUE, {}},
        SetLinkCase{"element first", true, 0, {kImage, 1, 4, 2}, QB_OK, {kImage, 1, 4, 2}},
        SetLinkCase{"element last", true, 14, {kImage, 1, 32, 2}, QB_OK, {kImage, 1, 32, 2}},
        SetLinkCase{"element past the end", true, 15, {kImage, 1, 34, 2}, kIndexOutOfRange, {}},
        SetLinkCase{"element far past the end", true, 0xFFFFFFFF, {kImage, 1, 34, 2}, kIndexOutOfRange, {}},
        SetLinkCase{"element of 4 bytes", true, 3, {kImage, 1, 4, 4}, QB_DEV_INVALIDVALUE, {}},
        SetLinkCase{"element all zero is the default", true, 3, {0, 0, 0, 0}, QB_OK, {0, 0, 0, 2}}),
    [](const auto& info) { return std::to_string(info.index); });

// Fifteen 2-byte links back to back, at offsets 0 to 28. Each offset differs, so a link stored
// under the wrong index shows up in the comparison.
std::vector<AreaLink> CurrentLinks(uint32_t image) {
  std::vector<AreaLink> links;
  for (uint32_t i = 0; i < 15; ++i) links.push_back({image, 1, 2 * i, 2});
  return links;
}

// The size is in bytes and must match exactly: a link is four 32-bit fields, 16 bytes, so 15
// elements need 240 and the block, with its single link, needs 16.
TEST(SetLinksTest, SizeMustCoverEveryLink) {
  U16ElementArea element(2, 4, "Drive Set Currents", 15);
  F64BlockArea block(163, 0, "Corrected Encoder Values", 32);
  const std::vector<AreaLink> links = CurrentLinks(kImage);
  const AreaLink whole{kImage, 2, 0, 256};
  // 224 is one link short and 256 one too many. 0xFFFFFFF0 is a multiple of 16, so checking for
  // whole links would not be enough. The size must be refused before any link is read, since the
  // vector holds only 240 bytes.
  for (uint32_t size : {0u, 16u, 224u, 256u, 0xFFFFFFF0u}) EXPECT_EQ(element.SetLinks(size, links.data()), QB_DEV_SIZE);
  // 240 is right for the element area above but wrong here: the block does not take the first link
  // and ignore the rest.
  for (uint32_t size : {0u, 32u, 240u}) EXPECT_EQ(block.SetLinks(size, &whole), QB_DEV_SIZE);
  EXPECT_EQ(*element.GetLink(0), (AreaLink{0, 0, 0, 2}));
  EXPECT_EQ(element.SetLinks(240, links.data()), QB_OK);
  EXPECT_EQ(block.SetLinks(16, &whole), QB_OK);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(*element.GetLink(i), links[i]);
  EXPECT_EQ(*block.GetLink(0), whole);
}

TEST(SetLinksTest, NullLinksOfAMatchingSizeStoreNothing) {
  U16ElementArea element(2, 4, "Drive Set Currents", 15);
  F64BlockArea block(163, 0, "Corrected Encoder Values", 32);
  EXPECT_EQ(element.SetLinks(240, nullptr), QB_E_POINTER);
  EXPECT_EQ(block.SetLinks(16, nullptr), QB_E_POINTER);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(*element.GetLink(i), (AreaLink{0, 0, 0, 2}));
  EXPECT_EQ(*block.GetLink(0), (AreaLink{0, 0, 0, 256}));
  // A wrong size is still the answer when the links are missing too.
  EXPECT_EQ(element.SetLinks(16, nullptr), QB_DEV_SIZE);
}

// Links are stored in order with no rollback, so a failed SetLinks can leave the area partly
// changed. Here links 0 to 4 are new, and 6 to 14 keep the default although they would have
// fitted.
TEST(SetLinksTest, AFailingLinkStopsTheLoopAndKeepsTheLinksBeforeIt) {
  U16ElementArea element(1, 4, "Drive Actual Currents", 15);
  std::vector<AreaLink> links = CurrentLinks(kImage);
  links[5].size = 4;
  EXPECT_EQ(element.SetLinks(240, links.data()), QB_DEV_INVALIDVALUE);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*element.GetLink(i), links[i]) << i;
  for (uint32_t i = 5; i < 15; ++i) EXPECT_EQ(*element.GetLink(i), (AreaLink{0, 0, 0, 2})) << i;
}

TEST(DataAreaTest, FlagsNamesAndTypeName) {
  U16BlockArea area(5, 4, "Drive Control");
  EXPECT_EQ(area.GetId(), 5u);
  EXPECT_EQ(std::string(area.GetName()), "Drive Control");
  EXPECT_EQ(area.GetFlags(), 4u);
  // With true the bits are added: 0x04 | 0x18 gives 0x1C.
  area.ChangeFlags(0x18, true);
  EXPECT_EQ(area.GetFlags(), 0x1Cu);
  // With false the bits are taken out: 0x1C without 0x14 leaves 0x08. SetFlags below replaces the
  // whole value instead.
  area.ChangeFlags(0x14, false);
  EXPECT_EQ(area.GetFlags(), 0x08u);
  area.SetFlags(0x40);
  EXPECT_EQ(area.GetFlags(), 0x40u);

  EXPECT_EQ(std::string(area.GetTypeName()), "");
  char text[] = "Module at the end of the line";
  area.SetTypeName(text);
  // Overwriting the caller's buffer shows that the area kept a copy and not the pointer. The count
  // stops short of the terminating zero, so text stays a valid string.
  std::memset(text, 'x', sizeof text - 1);
  EXPECT_EQ(std::string(area.GetTypeName()), "Module at the end of the line");
  // Null is ignored and does not clear the name set before.
  area.SetTypeName(nullptr);
  EXPECT_EQ(std::string(area.GetTypeName()), "Module at the end of the line");
  EXPECT_EQ(std::string(area.GetName()), "Drive Control");
}

TEST(DataAreaTest, TheRegistrySeesTheSameObject) {
  U16ElementArea area(0x3F000101, 4, "Encoder Values", 32);
  // Both pointers lead to one state: what is changed through the area is read through the source,
  // and the other way round.
  ImageAreaSource* source = area.AsImageSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetAreaCount(), 32u);
  EXPECT_EQ(source->GetFlags(), 4u);
  area.ChangeFlags(kSourceLocalImage, true);
  EXPECT_EQ(source->GetFlags(), 4u | kSourceLocalImage);
  source->SetArea(3, {kImage, 1, 6, 2});
  EXPECT_EQ(*area.GetLink(3), (AreaRecord{kImage, 1, 6, 2}));
  EXPECT_EQ(source->GetArea(3), (AreaRecord{kImage, 1, 6, 2}));
  source->SetArea(4, {kImage, 1, 8, 4});  // refused like any wrong link
  EXPECT_EQ(source->GetArea(4), (AreaRecord{0, 0, 0, 2}));
  // Index 32 is one past the last element. The answer is all zero, with size 0, unlike the default
  // link of a real element, which has size 2.
  EXPECT_EQ(source->GetArea(32), (AreaRecord{0, 0, 0, 0}));
  // The registry names the source by the type name; the area's name stays.
  EXPECT_EQ(std::string(source->GetName()), "");
  source->SetName("Module 7");
  EXPECT_EQ(std::string(source->GetName()), "Module 7");
  EXPECT_EQ(std::string(area.GetTypeName()), "Module 7");
  EXPECT_EQ(std::string(area.GetName()), "Encoder Values");
  // Links alone are not enough: nothing has been bound here, so there are no data pointers yet.
  EXPECT_FALSE(source->HasValidDataPointers());
}

TEST(DataAreaBindingTest, BlockTakesAndGivesBackItsPointer) {
  RecordingPointers pointers;
  F64BlockArea area(163, 0, "Corrected Encoder Values", 32);
  ASSERT_EQ(area.SetLink(0, {kImage, 1, 64, 256}), QB_OK);
  area.BindThrough(pointers);
  EXPECT_TRUE(area.IsBound());
  EXPECT_EQ(area.GetData(), pointers.image.data() + 64);
  area.UnbindThrough(pointers);
  EXPECT_FALSE(area.IsBound());
  EXPECT_EQ(area.GetData(), nullptr);
  ASSERT_EQ(pointers.released.size(), 1u);
  EXPECT_EQ(pointers.released[0], (AreaLink{kImage, 1, 64, 256}));
  // The holder must still carry the acquired pointer when it is given back, so the area may clear
  // it only afterwards.
  EXPECT_EQ(pointers.releasedPointers[0], pointers.image.data() + 64);
}

TEST(DataAreaBindingTest, ElementAreaIsBoundAgainAfterUnbinding) {
  RecordingPointers pointers;
  U16ElementArea area(2, 4, "Drive Set Currents", 15);
  const std::vector<AreaLink> links = CurrentLinks(kImage);
  ASSERT_EQ(area.SetLinks(240, links.data()), QB_OK);
  EXPECT_FALSE(area.IsBound());
  EXPECT_EQ(area.GetData(), nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Clearing keeps the capacity of the logs, so from the second round on the recorder itself
    // does not allocate and cannot disturb the count below.
    pointers.acquired.clear();
    pointers.released.clear();
    pointers.releasedPointers.clear();
    qbstandin::AllocationScope scope;
    area.BindThrough(pointers);
    ASSERT_EQ(area.Pointers().Size(), 15u);
    EXPECT_TRUE(area.IsBound());
    // For an element area GetData is the pointer of the first element, here at offset 0.
    EXPECT_EQ(area.GetData(), pointers.image.data());
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(area.Pointers()[i], pointers.image.data() + 2 * i);
    EXPECT_EQ(pointers.acquired, links);
    area.UnbindThrough(pointers);
    EXPECT_EQ(pointers.released, links);
    EXPECT_EQ(area.Pointers().Size(), 0u);
    EXPECT_FALSE(area.IsBound());
    EXPECT_EQ(area.GetData(), nullptr);
    // Only the first binding takes room for the pointers; unbinding keeps it.
    if (round > 0) {
      EXPECT_EQ(scope.Count(), 0u);
    }
  }
}

TEST(DataAreaBindingTest, OneMissingPointerLeavesTheAreaUnbound) {
  RecordingPointers pointers;
  // Offset 6 belongs to link 3, as link i lies at 2 * i.
  pointers.refuseOffset = 6;
  U16ElementArea area(1, 4, "Drive Actual Currents", 15);
  const std::vector<AreaLink> links = CurrentLinks(kImage);
  ASSERT_EQ(area.SetLinks(240, links.data()), QB_OK);
  area.BindThrough(pointers);
  // The size is 15 even though one pointer was refused, so it does not tell whether the area is
  // bound; IsBound needs every pointer.
  EXPECT_EQ(area.Pointers().Size(), 15u);
  EXPECT_FALSE(area.IsBound());
  EXPECT_FALSE(area.AsImageSource()->HasValidDataPointers());
}

TEST(DataAreaBindingTest, NoRegistryBindsNothing) {
  U16ElementArea element(1, 4, "Drive Actual Currents", 15);
  U16BlockArea block(4, 4, "Drive Status");
  // The casts give the list one element type; without them it could not be deduced from two
  // different pointer types.
  for (DataArea* area : {static_cast<DataArea*>(&element), static_cast<DataArea*>(&block)}) {
    // A null argument is no error for either call: both return QB_OK and the area stays unbound.
    EXPECT_EQ(area->AsImageSource()->OnStarted(nullptr), QB_OK);
    EXPECT_FALSE(area->IsBound());
    EXPECT_EQ(area->AsImageSource()->OnStopped(nullptr), QB_OK);
  }
}

}  // namespace
}  // namespace moduletest
