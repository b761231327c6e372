// IModuleHandle, the public interface any runtime object may ask a module
// for: its out pointers are checked, its values are those of IMotorModule,
// three slots are not implemented, and LinkPart takes the part link from the
// part's slot 3.
#include <gtest/gtest.h>

#include "common/FakePartView.h"
#include "modules/support/ModuleRowSupport.h"

namespace moduletest {
namespace {

// Exercises a module through its handle alone. The first test obtains the handle by interface
// query, fills the configuration record and reads the values back through the handle. The link
// tests hand the module a fake part whose answer and call count the test controls. Turning the
// part's view into the stored pointer goes through a plain function in the installed creators
// table, which can reach the fixture's part only through a file-wide pointer, so that pointer has
// to be set before a link is made.
IModuleHandle* HandleOf(IComponentObject* object) {
  void* out = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IModuleHandle, &out), QB_OK);
  return static_cast<IModuleHandle*>(out);
}

using ModuleHandleTest = ModuleTest;

TEST_F(ModuleHandleTest, NullOutsAreRefusedAndTheValuesAreTheModules) {
  for (uint32_t code : {2u, 16u, 257u, 513u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    ModuleConfigRecord* record = module->Motor()->GetConfigRecord();
    // Four different values, so a query that read a neighbouring field of the record would be
    // caught.
    record->positionIndex = 21;
    record->taskObjectId = 0x02010012;
    record->driveObjectId = 0x03000031;
    record->encoderObjectId = 0x03000032;
    IModuleHandle* handle = HandleOf(module->Object());
    ASSERT_EQ(handle, module->Handle());

    EXPECT_EQ(handle->GetMotorModule(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->QueryPositionIndex(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->QueryTaskObjectId(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->QueryDriveObjectId(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->QueryEncoderObjectId(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->LinkPart(nullptr), QB_E_POINTER);
    EXPECT_EQ(handle->Reserved8(), QB_E_NOTIMPL);
    EXPECT_EQ(handle->Reserved9(), QB_E_NOTIMPL);
    EXPECT_EQ(handle->Reserved11(), QB_E_NOTIMPL);

    IMotorModule* motor = nullptr;
    EXPECT_EQ(handle->GetMotorModule(&motor), QB_OK);
    EXPECT_EQ(motor, module->Motor());
    // One variable serves all four queries; since each expected value differs from the one before,
    // a query that wrote nothing would fail too.
    uint32_t value = 0;
    EXPECT_EQ(handle->QueryPositionIndex(&value), QB_OK);
    EXPECT_EQ(value, 21u);
    EXPECT_EQ(handle->QueryTaskObjectId(&value), QB_OK);
    EXPECT_EQ(value, 0x02010012u);
    EXPECT_EQ(handle->QueryDriveObjectId(&value), QB_OK);
    EXPECT_EQ(value, 0x03000031u);
    EXPECT_EQ(handle->QueryEncoderObjectId(&value), QB_OK);
    EXPECT_EQ(value, 0x03000032u);
    handle->Release();
  }
}

// A part whose slot 3 writes its view, or fails.
class FakePart final : public IPart, public commontest::FakePartView {
 public:
  FakePart() : commontest::FakePartView(0x03040001) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    if (out) *out = nullptr;
    return QB_DEV_NOIFACE;
  }
  QbResult GetObject(PartInterface** out) override {
    // Counted before the checks below, so a refused call counts as well.
    ++calls;
    if (!out) return QB_E_POINTER;
    // A failing answer leaves the out pointer unwritten. A success other than QB_OK, such as
    // QB_S_IGNORED, passes this test and still writes the view.
    if (QbFailed(answer)) return answer;
    *out = this;
    return answer;
  }
  QbResult GetModule(uint32_t, IModuleHandle**) override { return QB_E_NOTIMPL; }
  QbResult GetModuleCount(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult FindControlArea(double, IControlArea**) override { return QB_E_NOTIMPL; }
  QbResult AddControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult AddModule(IModuleHandle*) override { return QB_E_NOTIMPL; }
  QbResult RemoveControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult RemoveModule(IModuleHandle*) override { return QB_E_NOTIMPL; }

  // What the track model would answer as the part object of the view.
  Core::Part* Object() { return reinterpret_cast<Core::Part*>(&object_); }

  QbResult answer = QB_OK;
  int calls = 0;

 private:
  // Only the address of this field matters: it stands for a part object and is compared, not read.
  uint64_t object_ = 0;
};

FakePart* g_part = nullptr;
Core::Part* PartObjectOfFake(PartInterface* view) {
  // The cast brings the fake to the same base type as the view, so equal addresses mean the
  // fixture's own part; another view gives null.
  return view == static_cast<PartInterface*>(g_part) ? g_part->Object() : nullptr;
}

class LinkPartTest : public ModuleTest {
 protected:
  void SetUp() override {
    // Starts from the default creators, so only the part lookup differs from an ordinary module.
    creators_ = kMemberCreators;
    creators_.partObjectOf = &PartObjectOfFake;
    InstallModuleMemberCreators(&creators_);
    g_part = &part_;
  }
  void TearDown() override {
    g_part = nullptr;
    ModuleTest::TearDown();
  }

  ModuleMemberCreators creators_{};
  FakePart part_;
};

TEST_F(LinkPartTest, ThePartWritesTheLinkAndItsResultIsTheAnswer) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(257);
  EXPECT_EQ(module->Handle()->LinkPart(&part_), QB_OK);
  EXPECT_EQ(part_.calls, 1);
  EXPECT_EQ(module->Motor()->GetPart(), part_.Object());

  // A refusal keeps the link held before; a success with a note passes.
  part_.answer = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(module->Handle()->LinkPart(&part_), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(module->Motor()->GetPart(), part_.Object());
  // Clears the first link, so the last check can pass only if the call with QB_S_IGNORED writes it
  // again.
  module->Motor()->SetPart(nullptr);
  part_.answer = QB_S_IGNORED;
  EXPECT_EQ(module->Handle()->LinkPart(&part_), QB_S_IGNORED);
  EXPECT_EQ(module->Motor()->GetPart(), part_.Object());
}

TEST_F(LinkPartTest, WithoutTheTrackModelsAnswerNoLinkIsKept) {
  // Changes the table after SetUp installed it, which works because the installer was given a
  // pointer to this member.
  creators_.partObjectOf = nullptr;
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  EXPECT_EQ(module->Handle()->LinkPart(&part_), QB_OK);
  // The part was still asked, so QB_OK is its own answer even though nothing is stored.
  EXPECT_EQ(part_.calls, 1);
  EXPECT_EQ(module->Motor()->GetPart(), nullptr);
}

}  // namespace
}  // namespace moduletest
