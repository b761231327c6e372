// Accessors over the module's own members: the drive words of its bound
// areas (0 while unbound), the CoE dictionary of its family, the copy of its
// detection records, the corrected values' link, and the per-class values
// of operations 60, 61, 107 and 108.
#include <gtest/gtest.h>

#include <vector>

#include "modules/CoeDictionary.h"
#include "modules/support/ModuleRowSupport.h"

namespace moduletest {
namespace {

// Binds every area it is handed to one word of its own.
class WordSource final : public AreaPointerSource {
 public:
  // Words go out in the order of the requests: the first gets words[0], the second words[1], and a
  // ninth would share words[0] again.
  void* AcquirePointer(const AreaLink&) override { return &words[next++ % 8]; }
  void ReleasePointer(const AreaLink&, void** holder) override { *holder = nullptr; }
  uint16_t words[8] = {};
  uint32_t next = 0;
};

// Gives the first area with exactly this name, or null, which callers must check before use.
DataArea* AreaNamed(IMotorModule* motor, const char* name) {
  for (DataArea* area : *motor->GetDataAreas()) {
    if (std::string(area->GetName()) == name) return area;
  }
  return nullptr;
}

using ModuleMembersAccessTest = ModuleTest;

TEST_F(ModuleMembersAccessTest, DriveWordsOfTheBoundAreas) {
  for (uint32_t code : {2u, 16u, 257u, 513u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IMotorModule* motor = module->Motor();
    EXPECT_EQ(motor->GetDriveControlWord(), 0);
    EXPECT_EQ(motor->GetDriveStatusWord(), 0);
    DataArea* control = AreaNamed(motor, "Drive Control");
    DataArea* status = AreaNamed(motor, "Drive Status");
    ASSERT_NE(control, nullptr);
    ASSERT_NE(status, nullptr);
    // A new source for each code restarts the count at 0. Control is bound first and so reads
    // words[0]; status reads words[1].
    WordSource source;
    control->BindThrough(source);
    status->BindThrough(source);
    source.words[0] = 0x000F;
    source.words[1] = 0x0637;
    EXPECT_EQ(motor->GetDriveControlWord(), 0x000F);
    EXPECT_EQ(motor->GetDriveStatusWord(), 0x0637);
    // Changed after binding to show that the accessor reads through the pointer on each call and
    // keeps no copy.
    source.words[0] = 0x0080;
    EXPECT_EQ(motor->GetDriveControlWord(), 0x0080);
    // Unbinding one area returns its word to 0 while the other stays bound.
    control->UnbindThrough(source);
    EXPECT_EQ(motor->GetDriveControlWord(), 0);
    EXPECT_EQ(motor->GetDriveStatusWord(), 0x0637);
    // The source is declared after the module and so is destroyed first; both areas must let go of
    // its words before that.
    status->UnbindThrough(source);
  }
}

TEST_F(ModuleMembersAccessTest, DictionaryOfTheFamily) {
  // Without the store every family answers none.
  std::unique_ptr<AnyModule> early = MakeModuleOfCode(2);
  // This module is made before the store exists and is asked again after the store is gone.
  EXPECT_EQ(early->Motor()->GetCoeDictionary(), nullptr);
  CoeDictionaryStore::Create();
  struct Case {
    uint32_t code;
    CoeSlotTable* (*dictionary)();
  };
  const Case cases[] = {{2, &CoeDictionaryStore::StandardDictionary}, {17, &CoeDictionaryStore::StandardDictionary},
                        {257, &CoeDictionaryStore::HallDictionary},   {260, &CoeDictionaryStore::HallDictionary},
                        {513, &CoeDictionaryStore::Dictionary45},     {514, &CoeDictionaryStore::Dictionary45},
                        {1025, &CoeDictionaryStore::StandardDictionary},
                        {1026, &CoeDictionaryStore::StandardDictionary}};
  for (const Case& c : cases) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    // Rules out two nulls comparing equal in the next check.
    ASSERT_NE(c.dictionary(), nullptr);
    EXPECT_EQ(module->Motor()->GetCoeDictionary(), c.dictionary()) << c.code;
  }
  // Without this, the family comparisons above could pass with one table shared by both.
  EXPECT_NE(CoeDictionaryStore::HallDictionary(), CoeDictionaryStore::StandardDictionary());
  CoeDictionaryStore::Destroy();
  EXPECT_EQ(early->Motor()->GetCoeDictionary(), nullptr);
}

TEST_F(ModuleMembersAccessTest, DetectionRecordsReplaceTheCallersArray) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  SdkVector<MoverPositionState> out;
  // Two stale entries are put in first. The new module has no detections, so a size of 0 shows
  // that the old entries were dropped and not appended to.
  out.Reserve(4);
  out.PushBack(MoverPositionState{});
  out.PushBack(MoverPositionState{});
  module->Motor()->GetDetectionRecords(&out);
  EXPECT_EQ(out.Size(), 0u);
  // A null array must simply be tolerated; there is no result to check.
  module->Motor()->GetDetectionRecords(nullptr);
}

TEST_F(ModuleMembersAccessTest, CorrectedValuesLinkPlacesTheArea) {
  for (uint32_t code : {2u, 259u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    DataArea* corrected = AreaNamed(module->Motor(), "Corrected Encoder Values");
    ASSERT_NE(corrected, nullptr);
    // The size is taken from the area itself, because a link is accepted only with the size the
    // area already has.
    const uint32_t bytes = corrected->GetLink(0)->size;
    const AreaLink link{0x03010010, 20, 64, bytes};
    EXPECT_EQ(module->Motor()->SetCorrectedValuesLink(link), QB_OK);
    EXPECT_EQ(*corrected->GetLink(0), link);
    // A link of another size is refused by the area; the answer stays 0.
    EXPECT_EQ(module->Motor()->SetCorrectedValuesLink(AreaLink{0x03010010, 20, 0, bytes + 8}), QB_OK);
    // The refused link also had 0 where the accepted one has 64, so equality here shows that no
    // part of it was taken over.
    EXPECT_EQ(*corrected->GetLink(0), link);
  }
}

TEST_F(ModuleMembersAccessTest, PerClassValues) {
  struct Case {
    uint32_t code;
    double value107, value108;
  };
  // The values split by generation: 3.7 and 12.0 for codes 2, 257 and 513, 3.0 and 10.0 for 1025
  // and 1026. They are compared exactly, without tolerance.
  const Case cases[] = {{2, 3.7, 12.0}, {257, 3.7, 12.0}, {513, 3.7, 12.0}, {1025, 3.0, 10.0}, {1026, 3.0, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(c.code);
    EXPECT_EQ(module->Motor()->GetValue107(), c.value107);
    EXPECT_EQ(module->Motor()->GetValue108(), c.value108);
    EXPECT_EQ(module->Motor()->GetPolarity(), 1u);
    EXPECT_FALSE(module->Motor()->GetOnaOption());
    // No drive record has been attached to these modules.
    EXPECT_EQ(module->Motor()->GetDrive(), nullptr);
  }
}

}  // namespace
}  // namespace moduletest
