// The data-area provider: records merged per area, the image id check, the
// binding of an entry to its owner through the object server, and the local
// provider's areas, sizes and bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "ModuleTestSupport.h"
#include "framework/module/DataAreaProvider.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "server/ObjectServer.h"

namespace {

using namespace QbIoKyr;

// Exercises the two ways an ImageEntry gets its memory: from an owner registered at the object
// server, or from a provider of its own. AddArea first collects records, written as image id,
// area, offset and size; Build then sets image and built, and for an owner also bound and name.
// After that AcquireAreaPointer and ReleaseAreaPointer move the entry's grants, refusals and
// releases, which the tests read back. Live block counts and reference counts taken before and
// after show whether everything was given back.
constexpr QbGuid kOwnerClass = QbMakeGuid("{D47A0C00-0000-4000-8000-000000000001}");
constexpr QbGuid kParentClass = QbMakeGuid("{D47A0C00-0000-4000-8000-000000000002}");
constexpr uint32_t kOwnerId = 0x0B000001u;
constexpr uint32_t kParentId = 0x0B000002u;
// Sizes the bytes array and is also the bound passed to DataAreaPointer, so both must keep using
// this one constant.
constexpr uint32_t kOwnerAreaSize = 32;

// An image owner: area 1 of 32 bytes, answered through IAdiImage. One that
// does not answer as a component object is no owner the provider can bind.
class Owner final : public DataAreaObjectBase {
 public:
  explicit Owner(bool answersObject = true) : DataAreaObjectBase(kOwnerClass), answersObject_(answersObject) {}
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // The image interface is answered by the adapter member, not by the owner itself, so this
    // query has to be caught before the base class sees it.
    if (out && iid == IID_IAdiImage) return AnswerInterface(&image_, out);
    // Only the component object query is hidden. The image query above still succeeds, so a Build
    // can get the image and yet find no component object behind it.
    if (out && !answersObject_ && iid == IID_IComponentObject) {
      *out = nullptr;
      return QB_DEV_NOIFACE;
    }
    return DataAreaObjectBase::QueryInterface(iid, out);
  }
  // Reads the count by adding one reference and dropping it again, relying on Release to return
  // what is left. The object must already be held by someone, or this Release would be the last
  // one.
  uint32_t References() {
    AddRef();
    return Release();
  }
  // Serves offsets into bytes: a request for 8 bytes at offset 8 of area 1 comes back as bytes +
  // 8. Any other area number is refused before the array is touched.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override {
    if (area != 1) return QB_DEV_NODATAAREA;
    return DataAreaPointer(bytes, kOwnerAreaSize, offset, size, out, flags);
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  uint8_t bytes[kOwnerAreaSize] = {};

 private:
  bool answersObject_;
  AdiImageAdapter<Owner> image_{*this};
};

// The owner's parent, answering the EtherCAT device interface or not.
class Parent final : public ObjectBase {
 public:
  explicit Parent(bool device) : ObjectBase(kParentClass), device_(device) {}
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // Answered with the object itself, without an adapter. The build tests use it as a yes or no
    // that decides entry.bound.
    if (out && device_ && iid == IID_IIoDeviceObject) return AnswerInterface(this, out);
    return ObjectBase::QueryInterface(iid, out);
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

 private:
  bool device_;
};

TEST(DataAreaRecordsTest, RecordsOfOneAreaMergeIntoOneRange) {
  ImageEntry entry(7, false);
  EXPECT_EQ(DataAreaProvider::AddArea(entry, {7, 1, 16, 8}), QB_OK);
  EXPECT_EQ(DataAreaProvider::AddArea(entry, {7, 1, 4, 4}), QB_OK);
  ASSERT_EQ(entry.areas.Size(), 1u);
  // The ranges 16 to 24 and 4 to 8 do not touch, yet one range covers both: start 4, end 24, size
  // 20, with the gap from 8 to 16 included.
  EXPECT_EQ(entry.areas[0], (AreaRecord{7, 1, 4, 20}));

  EXPECT_EQ(DataAreaProvider::AddArea(entry, {7, 2, 8, 0}), QB_OK);
  EXPECT_EQ(DataAreaProvider::AddArea(entry, {7, 2, 40, 10}), QB_OK);  // an empty held range is replaced
  ASSERT_EQ(entry.areas.Size(), 2u);
  // If the empty range at offset 8 had counted, the result would start at 8 and have size 42
  // instead of starting at 40 with size 10.
  EXPECT_EQ(*DataAreaProvider::FindArea(entry, 2), (AreaRecord{7, 2, 40, 10}));
  EXPECT_EQ(DataAreaProvider::FindArea(entry, 3), nullptr);
}

TEST(DataAreaRecordsTest, RecordsOfAnotherImageOrBeyondThirtyTwoBitsAreRefused) {
  ImageEntry entry(7, false);
  // The record names image 8 while the entry stands for image 7, so it must not widen this entry's
  // areas.
  EXPECT_EQ(DataAreaProvider::AddArea(entry, {8, 1, 0, 4}), QB_DEV_INVALIDOID);
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and put the end of the range below its start.
  EXPECT_EQ(DataAreaProvider::AddArea(entry, {7, 1, 0xFFFFFFF0u, 0x20}), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(entry.areas.Size(), 0u);
}

TEST(LocalProviderTest, BuildMakesTheMergedAreasZeroed) {
  // Taken outside the inner block, so that the entry's whole life, its own allocations included,
  // lies between the two counts.
  const int64_t before = moduletest::LiveBlocks();
  {
    // An entry constructed with true gets its memory from a local provider, which is why Build
    // below manages without an object server.
    ImageEntry entry(0, true);
    DataAreaProvider::AddArea(entry, {0, 2, 0, 64});
    DataAreaProvider::AddArea(entry, {0, 2, 64, 16});
    ASSERT_EQ(DataAreaProvider::Build(entry, nullptr), QB_OK);
    EXPECT_TRUE(entry.built);
    ASSERT_NE(entry.localProvider, nullptr);
    ASSERT_EQ(entry.image, entry.localProvider->Image());
    // 0 to 64 and 64 to 80 merge into one area of 80 bytes.
    EXPECT_EQ(entry.localProvider->AreaSize(2), 80u);

    void* start = nullptr;
    // The arguments are size, offset and area, in that order.
    ASSERT_EQ(entry.image->GetImagePtr(80, 0, 2, &start), QB_OK);
    ASSERT_NE(start, nullptr);
    const uint8_t zeros[80] = {};
    EXPECT_EQ(std::memcmp(start, zeros, 80), 0);
    void* p = nullptr;
    EXPECT_EQ(entry.image->GetImagePtr(16, 64, 2, &p), QB_OK);
    EXPECT_EQ(p, static_cast<uint8_t*>(start) + 64);
    // 64 + 17 is 81, one byte past the end. The call still returns QB_OK and only the null pointer
    // tells of the refusal, so callers must test the pointer and not the result.
    EXPECT_EQ(entry.image->GetImagePtr(17, 64, 2, &p), QB_OK);
    EXPECT_EQ(p, nullptr);
  }
  // The entry held the only reference: provider and areas are gone with it.
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

// An object that asks the built provider for an area the build did not make
// still gets it: the area is made with the default size, zeroed.
TEST(LocalProviderTest, AfterTheBuildAnUnknownAreaIsMadeOnDemand) {
  ImageEntry entry(0, true);
  DataAreaProvider::AddArea(entry, {0, 2, 0, 8});
  ASSERT_EQ(DataAreaProvider::Build(entry, nullptr), QB_OK);
  ASSERT_EQ(entry.localProvider->AreaCount(), 1u);

  const int64_t before = moduletest::LiveBlocks();
  // 1000 + 24 is exactly 1024, the last request of this size that fits an area of the default
  // size.
  void* made = DataAreaProvider::AcquireAreaPointer(entry, {0, 5, 1000, 24});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(entry.localProvider->AreaCount(), 2u);
  EXPECT_EQ(entry.localProvider->AreaSize(5), 1024u);
  EXPECT_GT(moduletest::LiveBlocks(), before);
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(made, zeros, sizeof zeros), 0);
  EXPECT_EQ(entry.grants, 1u);
  // Made once: a second request reaches the same memory.
  void* again = DataAreaProvider::AcquireAreaPointer(entry, {0, 5, 0, 4});
  EXPECT_EQ(static_cast<uint8_t*>(again) + 1000, made);
  EXPECT_EQ(entry.localProvider->AreaCount(), 2u);
  // Beyond its end there is no pointer, and the area keeps its size.
  EXPECT_EQ(DataAreaProvider::AcquireAreaPointer(entry, {0, 5, 1020, 8}), nullptr);
  // 1020 + 8 is 1028, four bytes beyond the area.
  EXPECT_EQ(entry.refusals, 1u);
  EXPECT_EQ(entry.localProvider->AreaSize(5), 1024u);
}

// Out of memory while an area is made on demand: no pointer, no exception
// through the interface, the area not counted; the next request makes it.
TEST(LocalProviderTest, AnAreaThatCannotBeMadeIsNotCounted) {
  ImageEntry entry(0, true);
  DataAreaProvider::AddArea(entry, {0, 2, 0, 8});
  ASSERT_EQ(DataAreaProvider::Build(entry, nullptr), QB_OK);
  // With 0 the first allocation fails, with 1 the second one does, so a half-made area has to be
  // undone as well.
  for (int64_t allowed : {0, 1}) {
    QbStandInFailAllocationsAfter(allowed);
    // Starts as a non-null value so that the null written by the failing call can be seen.
    void* p = reinterpret_cast<void*>(1);
    const QbResult r = entry.image->GetImagePtr(4, 0, 6, &p);
    // The limit is lifted before the checks, because reporting a failed expectation needs memory
    // itself.
    QbStandInFailAllocationsAfter(-1);
    EXPECT_EQ(r, QB_OK) << allowed;
    EXPECT_EQ(p, nullptr) << allowed;
    EXPECT_EQ(entry.localProvider->AreaCount(), 1u) << allowed;
    EXPECT_EQ(entry.localProvider->AreaSize(6), 0u) << allowed;
  }
  EXPECT_NE(DataAreaProvider::AcquireAreaPointer(entry, {0, 6, 0, 4}), nullptr);
  EXPECT_EQ(entry.localProvider->AreaCount(), 2u);
}

// The pointer path of an area that exists allocates nothing.
TEST(LocalProviderTest, AnExistingAreaIsReachedWithoutAllocating) {
  ImageEntry entry(0, true);
  DataAreaProvider::AddArea(entry, {0, 2, 0, 8});
  ASSERT_EQ(DataAreaProvider::Build(entry, nullptr), QB_OK);
  // Opened only after Build, which does allocate. The refusal, the grant and the releases below
  // all fall within the count.
  qbstandin::AllocationScope scope;
  // 4 + 8 is 12, beyond the 8 bytes of the area, which is neither enlarged nor made again for it.
  EXPECT_EQ(DataAreaProvider::AcquireAreaPointer(entry, {0, 2, 4, 8}), nullptr);
  EXPECT_EQ(entry.refusals, 1u);
  void* p = DataAreaProvider::AcquireAreaPointer(entry, {0, 2, 4, 4});
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(entry.grants, 1u);
  DataAreaProvider::ReleaseAreaPointer(entry, {0, 2, 4, 4}, &p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(entry.releases, 1u);
  DataAreaProvider::ReleaseAreaPointer(entry, {0, 2, 4, 4}, &p);  // null is refused by the image
  EXPECT_EQ(entry.releases, 1u);
  EXPECT_EQ(scope.Count(), 0u);
}

TEST(LocalProviderTest, ProviderMakesDefaultAreasAndAnswersTheDefaultSize) {
  DataAreaProvider provider;
  IAdiImage* image = provider.Image();
  void* p = nullptr;
  EXPECT_EQ(image->GetImagePtr(4, 1020, 9, &p), QB_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(provider.AreaSize(9), 1024u);
  // The pointer stands at offset 1020, so index 3 is the last byte of the area.
  EXPECT_EQ(static_cast<uint8_t*>(p)[3], 0);
  // A null out pointer is accepted here and adds no area, unlike the null arguments of
  // GetImageSize and ReleaseImagePtr below.
  EXPECT_EQ(image->GetImagePtr(4, 0, 9, nullptr), QB_OK);
  EXPECT_EQ(provider.AreaCount(), 1u);

  uint32_t size = 0;
  // Areas 0 and 63 were not requested before, yet GetImageSize answers the default size for them.
  // AreaSize differs: it gives 0 for an area that was not made.
  for (uint32_t area : {0u, 9u, 63u}) {
    EXPECT_EQ(image->GetImageSize(area, &size), QB_OK);
    EXPECT_EQ(size, 1024u);
  }
  EXPECT_EQ(image->GetImageSize(0, nullptr), QB_E_POINTER);
  EXPECT_EQ(image->ReleaseImagePtr(p), QB_OK);
  EXPECT_EQ(image->ReleaseImagePtr(nullptr), QB_E_POINTER);
  // An area keeps its first size.
  EXPECT_EQ(provider.EnsureArea(9, 1024), QB_OK);
  // Asking for the size an area already has succeeds, but another size is refused instead of
  // moving memory that pointers may already reach.
  EXPECT_EQ(provider.EnsureArea(9, 16), QB_DEV_NOTSUPPORTED);
  EXPECT_EQ(provider.AreaSize(9), 1024u);
}

TEST(LocalProviderTest, IdentityAndInterfaces) {
  DataAreaProvider provider;
  QbGuid clsid{};
  EXPECT_EQ(provider.GetClassId(&clsid), QB_OK);
  EXPECT_EQ(clsid, CLSID_DataAreaProvider);
  EXPECT_EQ(provider.ClassId(), CLSID_DataAreaProvider);
  provider.AddRef();  // the test's own hold, so that the answers' releases do not destroy it
  void* out = nullptr;
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
    ASSERT_EQ(provider.QueryInterface(iid, &out), QB_OK);
    EXPECT_EQ(out, static_cast<IComponentObject*>(&provider));
    // Each successful query added a reference, which is given back here while the test's own hold
    // keeps the count above zero.
    provider.Release();
  }
  ASSERT_EQ(provider.QueryInterface(IID_IAdiImage, &out), QB_OK);
  EXPECT_EQ(out, provider.Image());
  provider.Release();
  // out still holds the image pointer from the query before, so the null expected next must come
  // from this refusal.
  EXPECT_EQ(provider.QueryInterface(IID_IParameterPointer, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
  uint32_t size = 0;
  void* data = nullptr;
  EXPECT_EQ(provider.GetObjPara(0x100, size, data, 0), QB_DEV_UNKNOWNPARA);
}

// Puts a parent and an owner into an object server under fixed ids. The members owner_ and parent_
// are bare pointers the fixture does not release itself, so they are not to be used once TearDown
// has removed the objects.
class OwnerBuildTest : public ::testing::Test {
 protected:
  void AddParent(bool device, const char* name) {
    parent_ = NewComponentObject<Parent>(device);
    parent_->SetObjectName(name);
    server.AddObject(kParentId, static_cast<IComponentObject*>(parent_));
  }
  void AddOwner(uint32_t parentId, bool answersObject = true) {
    owner_ = NewComponentObject<Owner>(answersObject);
    // The parent id is the link by which Build gets from the owner to the parent whose name and
    // device interface it needs.
    owner_->SetParentId(parentId);
    server.AddObject(kOwnerId, static_cast<IComponentObject*>(owner_));
  }
  void TearDown() override {
    // The owner is taken down in steps, first to SAFEOP and then to INIT, before it leaves the
    // server. The pointer is null in a test that added no owner.
    if (owner_ && owner_->SetObjState(QB_STATE_SAFEOP, &server, nullptr) == QB_OK)
      owner_->SetObjState(QB_STATE_INIT, &server, nullptr);
    server.RemoveObject(kOwnerId);
    server.RemoveObject(kParentId);
  }
  qbstandin::ObjectServer server;
  Owner* owner_ = nullptr;
  Parent* parent_ = nullptr;
};

TEST_F(OwnerBuildTest, OwnerUnderAnEtherCatDeviceIsBoundAndNamed) {
  AddParent(true, "Term 3 (Drive Terminal DT-7)");
  AddOwner(kParentId);
  ImageEntry entry(kOwnerId, false);
  ASSERT_EQ(DataAreaProvider::Build(entry, &server), QB_OK);
  EXPECT_TRUE(entry.built);
  EXPECT_TRUE(entry.bound);
  // Only the parent was given a name by the fixture, so this one was taken from the parent and not
  // from the owner.
  EXPECT_STREQ(entry.name.CStr(), "Term 3 (Drive Terminal DT-7)");

  // Pointers are handed out while the owner is in OP.
  ASSERT_EQ(owner_->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  ASSERT_EQ(owner_->SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  void* p = DataAreaProvider::AcquireAreaPointer(entry, {kOwnerId, 1, 8, 8});
  EXPECT_EQ(p, owner_->bytes + 8);
  EXPECT_EQ(entry.grants, 1u);
  DataAreaProvider::ReleaseAreaPointer(entry, {kOwnerId, 1, 8, 8}, &p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(entry.releases, 1u);
  EXPECT_EQ(owner_->SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
}

TEST_F(OwnerBuildTest, OwnerWithoutDeviceParentIsBuiltButNotBound) {
  AddParent(false, "Plain parent");
  AddOwner(kParentId);
  ImageEntry entry(kOwnerId, false);
  ASSERT_EQ(DataAreaProvider::Build(entry, &server), QB_OK);
  EXPECT_TRUE(entry.built);
  // The parent's missing device interface is all that differs from the test before: the entry
  // still has its image and is built, but not bound.
  EXPECT_FALSE(entry.bound);
  EXPECT_STREQ(entry.name.CStr(), "Plain parent");
  EXPECT_NE(entry.image, nullptr);
}

TEST_F(OwnerBuildTest, MissingOwnerOrOwnerWithoutImageLeavesTheEntryUnbuilt) {
  ImageEntry missing(kOwnerId, false);
  EXPECT_EQ(DataAreaProvider::Build(missing, &server), QB_DEV_INVALIDOID);
  EXPECT_FALSE(missing.built);
  EXPECT_EQ(missing.image, nullptr);
  // An entry without an image refuses the request and counts it, so a caller needs no check of
  // built beforehand.
  EXPECT_EQ(DataAreaProvider::AcquireAreaPointer(missing, {kOwnerId, 1, 0, 4}), nullptr);
  EXPECT_EQ(missing.refusals, 1u);

  AddParent(true, "Not an image");
  // The parent object serves as image owner here. It is registered but answers no IID_IAdiImage,
  // which gives another result than an id nobody registered.
  ImageEntry noImage(kParentId, false);
  EXPECT_EQ(DataAreaProvider::Build(noImage, &server), QB_DEV_NOIFACE);
  EXPECT_FALSE(noImage.built);
  EXPECT_EQ(noImage.image, nullptr);
  // The object does have a name, but a failed Build leaves the entry's name at its default.
  EXPECT_STREQ(noImage.name.CStr(), "unknown");

  // Only a local entry can be built without a server; this one has to look its owner up.
  EXPECT_EQ(DataAreaProvider::Build(noImage, nullptr), QB_E_POINTER);
}

TEST_F(OwnerBuildTest, OwnerThatIsNoComponentObjectIsRefusedAndItsImageGivenBack) {
  AddParent(true, "Term 3 (Drive Terminal DT-7)");
  AddOwner(kParentId, false);
  // Build obtains the image before it can give up on this owner, so an image reference not
  // released would show as a higher count afterwards.
  const uint32_t references = owner_->References();
  ImageEntry entry(kOwnerId, false);
  EXPECT_EQ(DataAreaProvider::Build(entry, &server), QB_DEV_NOTSUPPORTED);
  EXPECT_FALSE(entry.built);
  EXPECT_EQ(entry.image, nullptr);
  EXPECT_EQ(owner_->References(), references);
}

}  // namespace
