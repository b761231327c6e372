// The LYP controller as the processing unit reaches it.
#include <gtest/gtest.h>

#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypController.h"

namespace coretest {
namespace {

using namespace QbIoKyr;
using Core::QbCom::LypController;

// A base-unit interface: two interfaces of one object, counting references.
class FakeBaseUnit final : public IBaseInterface {
 public:
  // A second interface pointer to the same object. It keeps no count of its own: each call goes to
  // the owner, so querying it for IID_IBaseInterface yields the owner's address, not its own. That
  // shared answer is what lets two different pointers be recognised as one object.
  class Second final : public IBaseInterface {
   public:
    explicit Second(FakeBaseUnit& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }

   private:
    FakeBaseUnit& owner_;
  };

  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // An unknown interface id leaves both the count and *out untouched.
    if (iid != IID_IBaseInterface) return QB_DEV_NOIFACE;
    AddRef();
    *out = static_cast<IBaseInterface*>(this);
    return QB_OK;
  }
  // Reaching 0 deletes nothing, because the tests keep these objects on the stack and read refs
  // afterwards.
  uint32_t Release() override { return --refs; }

  uint32_t refs = 0;
  Second second{*this};
};

// Each test starts with two references on the controller, one from AddRef and one from
// QueryInterface, and TearDown gives back both.
class LypControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = NewComponentObject<LypController>();
    controller->AddRef();
    void* out = nullptr;
    ASSERT_EQ(controller->QueryInterface(IID_ILypBaseUnitRegistry, &out), QB_OK);
    registry = static_cast<ILypBaseUnitRegistry*>(out);
  }
  void TearDown() override {
    // The registry reference has to go first; otherwise the controller's Release below would
    // return 1 instead of 0.
    registry->Release();
    EXPECT_EQ(controller->Release(), 0u);
  }

  LypController* controller = nullptr;
  ILypBaseUnitRegistry* registry = nullptr;
};

TEST_F(LypControllerTest, HandsTheProcessingUnitItsValuesThroughItsRegistryInterface) {
  LypControllerInterface* view = nullptr;
  EXPECT_EQ(registry->GetObject(nullptr), QB_E_POINTER);
  ASSERT_EQ(registry->GetObject(&view), QB_OK);
  EXPECT_EQ(view, static_cast<LypControllerInterface*>(controller));
  EXPECT_EQ(view->GetSetting(), 0u);
  EXPECT_EQ(view->GetEnableByte(), 0u);
  EXPECT_EQ(view->GetRegisterCountA() + view->GetRegisterCountB(), 0u);
  ASSERT_NE(view->GetSettings(), nullptr);
  EXPECT_EQ(view->GetSettings()->BlockSize, 4u);
  EXPECT_EQ(view->GetSettings()->CommandQueueA, 8u);
  // Starts non-null so that the null check below proves the failed query cleared it.
  void* out = controller;
  EXPECT_EQ(controller->QueryInterface(IID_IAdiImage, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(LypControllerTest, RegistersBaseUnitsInOrderAndUnregistersThemByIdentity) {
  FakeBaseUnit first, second;
  EXPECT_EQ(registry->Register(nullptr), QB_E_POINTER);
  EXPECT_EQ(registry->Unregister(nullptr), QB_E_POINTER);
  ASSERT_EQ(registry->Register(&first), QB_OK);
  ASSERT_EQ(registry->Register(&second), QB_OK);
  EXPECT_EQ(first.refs, 1u);
  InterfaceList<>* entries = controller->GetBaseUnitEntries();
  ASSERT_EQ(entries->Size(), 2u);
  EXPECT_EQ((*entries)[0].Interface(), &first);
  EXPECT_EQ((*entries)[1].Interface(), &second);

  // The same object through another of its interfaces.
  EXPECT_EQ(registry->Unregister(&first.second), QB_OK);
  // Down from 1 to 0: the list's reference is gone, and so is any that was taken while comparing
  // identities.
  EXPECT_EQ(first.refs, 0u);
  // The slot is emptied, not removed, so Size() stays 2 with one unit left.
  EXPECT_EQ((*entries)[0].Interface(), nullptr);
  EXPECT_EQ(entries->Size(), 2u);
  EXPECT_EQ(registry->Unregister(&first), QB_DEV_NONAME);
  FakeBaseUnit stranger;
  EXPECT_EQ(registry->Unregister(&stranger), QB_DEV_NONAME);
  // A failed search must leave the count balanced; one Release too many would wrap this unsigned
  // value.
  EXPECT_EQ(stranger.refs, 0u);
  // Left registered: the controller gives it back when it goes.
  EXPECT_EQ(second.refs, 1u);
  registry->Release();
  EXPECT_EQ(controller->Release(), 0u);
  EXPECT_EQ(second.refs, 0u);
  // TearDown releases both members, which now point to a destroyed controller, so a fresh one with
  // the same two references takes its place.
  controller = NewComponentObject<LypController>();
  controller->AddRef();
  void* out = nullptr;
  controller->QueryInterface(IID_ILypBaseUnitRegistry, &out);
  registry = static_cast<ILypBaseUnitRegistry*>(out);
}

}  // namespace
}  // namespace coretest
