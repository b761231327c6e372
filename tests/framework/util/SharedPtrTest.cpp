/*
 * Checks the use counts, the single destruction and the memory balance of SharedPtr, and how
 * SharedPtrVector moves, fills and releases such pointers. Make creates a pointer in either form,
 * with the object inside the count block or adopted from new, and the parameterized tests run once
 * for each. Tracked and Derived write to a log when destroyed, so the log shows both whether and
 * in which order objects went. Counters from the test support show the number of allocations and
 * whether blocks stay behind.
 */
#include "framework/util/SharedPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/util/SharedPtrVector.h"
#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::MakeShared;
using QbIoKyr::SharedPtr;
using QbIoKyr::SharedPtrVector;
using utiltest::FailAllocationsAfter;
using utiltest::RaisedCode;

// Records its own destruction in a log shared by the test.
struct Tracked {
  Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
  ~Tracked() { log->push_back(id); }
  // Not owned. The destructor writes through it, so each test declares its log before the
  // pointers, which makes the log go last.
  std::vector<int>* log;
  int id;
};

// No virtual destructor on purpose: the count block must still destroy the
// object as the type it was made as.
struct Base {
  int baseValue = 1;
};
struct Derived : Base {
  explicit Derived(std::vector<int>* log) : log(log) {}
  // Only this destructor logs -1, so a missing -1 means the object was destroyed as a mere Base.
  ~Derived() { log->push_back(-1); }
  std::vector<int>* log;
};

enum class Form { kMakeShared, kAdopt };

SharedPtr<Tracked> Make(Form form, std::vector<int>* log, int id) {
  return form == Form::kMakeShared ? MakeShared<Tracked>(log, id) : SharedPtr<Tracked>::Adopt(new Tracked(log, id));
}

class SharedPtrFormTest : public ::testing::TestWithParam<Form> {};

TEST_P(SharedPtrFormTest, UseCountsAndOneDisposal) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  std::vector<int> log;
  {
    SharedPtr<Tracked> first = Make(GetParam(), &log, 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.UseCount(), 1u);
    // The weak count reads 1 although no weak pointer was made.
    EXPECT_EQ(first.CountBlock()->WeakCount(), 1u);
    {
      SharedPtr<Tracked> second = first;
      SharedPtr<Tracked> third;
      // Covers copy assignment into an empty pointer, next to the copy construction above; with
      // first that makes three uses.
      third = second;
      EXPECT_EQ(first.UseCount(), 3u);
      EXPECT_EQ(third->id, 7);
    }
    EXPECT_EQ(first.UseCount(), 1u);
    EXPECT_TRUE(log.empty());
    SharedPtr<Tracked> moved = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(moved.UseCount(), 1u);
    moved.Release();
    EXPECT_FALSE(moved);
    EXPECT_EQ(log, std::vector<int>{7});
    moved.Release();  // an empty pointer releases nothing
  }
  EXPECT_EQ(log, std::vector<int>{7});
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
}

TEST_P(SharedPtrFormTest, AssignToItselfKeepsTheCount) {
  std::vector<int> log;
  SharedPtr<Tracked> p = Make(GetParam(), &log, 1);
  // Releasing the old object before taking the new one would drop the count from 1 to 0 here and
  // destroy the object being assigned.
  SharedPtr<Tracked>::Assign(p, p);
  EXPECT_EQ(p.UseCount(), 1u);
  EXPECT_EQ(p->id, 1);
  EXPECT_TRUE(log.empty());
}

TEST_P(SharedPtrFormTest, AssignReleasesTheTargetsOldObject) {
  std::vector<int> log;
  SharedPtr<Tracked> a = Make(GetParam(), &log, 1);
  SharedPtr<Tracked> b = Make(GetParam(), &log, 2);
  // The target comes first: a gives up object 1, its only use, and joins b on object 2, whose
  // count rises to 2.
  SharedPtr<Tracked>::Assign(a, b);
  EXPECT_EQ(log, std::vector<int>{1});
  EXPECT_EQ(b.UseCount(), 2u);
  EXPECT_EQ(a.Get(), b.Get());
}

INSTANTIATE_TEST_SUITE_P(BothForms, SharedPtrFormTest, ::testing::Values(Form::kMakeShared, Form::kAdopt));

TEST(SharedPtrTest, MakeSharedIsOneAllocation) {
  std::vector<int> log;
  const uint64_t before = utiltest::Allocations();
  auto p = MakeShared<Tracked>(&log, 3);
  EXPECT_EQ(utiltest::Allocations() - before, 1u);
  // The object lies in the block behind the counts.
  const auto* block = reinterpret_cast<const char*>(p.CountBlock());
  const auto* object = reinterpret_cast<const char*>(p.Get());
  // Strictly greater, because the counts come first in the block; the object has to start within
  // its first 64 bytes.
  EXPECT_GT(object, block);
  EXPECT_LT(object, block + 64);
}

TEST(SharedPtrTest, BasePointerDestroysTheObjectAsMade) {
  std::vector<int> log;
  for (bool adopt : {false, true}) {
    log.clear();
    SharedPtr<Base> base;
    {
      SharedPtr<Derived> derived =
          adopt ? SharedPtr<Derived>::Adopt(new Derived(&log)) : MakeShared<Derived>(&log);
      base = derived;
      EXPECT_EQ(base.UseCount(), 2u);
    }
    // The derived pointer is gone by now, so base alone keeps the object alive and the Release
    // below is the last one.
    EXPECT_EQ(base->baseValue, 1);
    base.Release();
    EXPECT_EQ(log, std::vector<int>{-1}) << adopt;
  }
}

struct ThrowsInConstructor {
  // Raises a code other than out of memory, so that a failing constructor can be told from a
  // failing allocation.
  ThrowsInConstructor() { QbIoKyr::QbRaise(QB_EXC_STRINGPOS); }
};

TEST(SharedPtrTest, FailuresLeaveNothingBehind) {
  const int64_t liveBefore = utiltest::LiveBlocks();
  std::vector<int> log;
  {
    FailAllocationsAfter failing(0);
    EXPECT_EQ(RaisedCode([&] { MakeShared<Tracked>(&log, 1); }), QB_EXC_OUTOFMEMORY);
    // The adopted object is deleted when its count block cannot be had.
    EXPECT_EQ(RaisedCode([&] { SharedPtr<Tracked>::Adopt(new Tracked(&log, 2)); }), QB_EXC_OUTOFMEMORY);
  }
  // Id 1 is missing because the allocation failed before an object was constructed. Id 2 was
  // constructed by new and then deleted.
  EXPECT_EQ(log, std::vector<int>{2});
  // Here the allocation succeeds and the constructor fails, so the block has to be given back and
  // the constructor's own code passed on.
  EXPECT_EQ(RaisedCode([] { MakeShared<ThrowsInConstructor>(); }), QB_EXC_STRINGPOS);
  EXPECT_EQ(utiltest::LiveBlocks(), liveBefore);
}

TEST(SharedPtrVectorTest, FillGrowShrinkAndDestroy) {
  std::vector<int> log;
  SharedPtr<Tracked> fill = MakeShared<Tracked>(&log, 0);
  SharedPtrVector<Tracked> v;
  for (int id = 1; id <= 3; ++id) v.PushBack(MakeShared<Tracked>(&log, id));
  EXPECT_EQ(v.Capacity(), 4u);

  // Growing past the capacity moves the three without touching their counts.
  v.ResizeFill(6, fill);
  EXPECT_EQ(v.Capacity(), 8u);
  // Three new slots share the fill object with the variable itself, 3 + 1 uses. Capacity 4 doubles
  // to 8, which covers the 6.
  EXPECT_EQ(fill.UseCount(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i].UseCount(), 1u);
  EXPECT_TRUE(log.empty());

  // Shrinking releases from the last down.
  v.ResizeFill(1, fill);
  // The three filled slots went first and gave back their uses, 4 - 3 = 1, so id 0 is not in the
  // log; then ids 3 and 2 went.
  EXPECT_EQ(fill.UseCount(), 1u);
  EXPECT_EQ(log, (std::vector<int>{3, 2}));

  v.Destroy();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.Capacity(), 0u);
}

TEST(SharedPtrVectorTest, FillConstructAddsOneUseEach) {
  std::vector<int> log;
  SharedPtr<Tracked> value = MakeShared<Tracked>(&log, 5);
  // Raw bytes hold no pointers yet, so FillConstruct has to construct in place; assigning would
  // first release whatever the bytes happen to contain.
  alignas(SharedPtr<Tracked>) unsigned char raw[4 * sizeof(SharedPtr<Tracked>)];
  auto* storage = reinterpret_cast<SharedPtr<Tracked>*>(raw);
  SharedPtr<Tracked>* end = SharedPtrVector<Tracked>::FillConstruct(storage, 4, value);
  EXPECT_EQ(end, storage + 4);
  EXPECT_EQ(value.UseCount(), 5u);
  // The byte array runs no destructors, so the four uses must be given back by hand.
  for (SharedPtr<Tracked>* p = storage; p != end; ++p) p->~SharedPtr<Tracked>();
  EXPECT_EQ(value.UseCount(), 1u);
}

}  // namespace
