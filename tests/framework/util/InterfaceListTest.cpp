/*
 * Checks that a list of interface pointers keeps reference counts balanced while it grows,
 * shrinks, fails to grow and is destroyed. A counting interface stands behind the entries: it
 * tallies AddRef and Release and logs its id in a shared vector, so both the number and the order
 * of releases can be compared. The last test stores the same entries in an OrderedMap.
 */
#include "framework/util/InterfaceList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/util/OrderedMap.h"
#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::InterfaceEntry;
using QbIoKyr::InterfaceList;
using utiltest::FailAllocationsAfter;
using utiltest::RaisedCode;

// Counts its references and logs every Release by its id.
struct CountingInterface : IBaseInterface {
  CountingInterface(int id, std::vector<int>* releases) : id(id), releases(releases) {}
  uint32_t AddRef() override { return ++addRefs; }
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_E_NOINTERFACE; }
  uint32_t Release() override {
    ++releaseCount;
    releases->push_back(id);
    return static_cast<uint32_t>(addRefs - releaseCount);
  }
  int id;
  std::vector<int>* releases;
  int addRefs = 0;
  int releaseCount = 0;
};

using Entry = InterfaceEntry<>;

TEST(InterfaceListTest, ResizeAddsAndShrinkReleasesFromTheLast) {
  std::vector<int> releases;
  CountingInterface a(1, &releases), b(2, &releases), fill(9, &releases);
  InterfaceList<> list;
  list.PushBack(Entry(&a, 10));
  list.PushBack(Entry(&b, 20));
  // The temporaries passed to PushBack took and released references of their own. Clearing the
  // counters leaves only what Resize does, but from here on they no longer give the references
  // held.
  a.addRefs = b.addRefs = 0;
  releases.clear();

  const Entry fillEntry(&fill, 90);
  // Drops the reference taken by fillEntry itself, so that the 3 expected below are the copies put
  // into the list.
  fill.addRefs = 0;
  list.Resize(5, fillEntry);
  EXPECT_EQ(fill.addRefs, 3);
  EXPECT_EQ(a.addRefs + b.addRefs, 0) << "moving the old entries takes no references";
  EXPECT_TRUE(releases.empty());
  EXPECT_EQ(list[4].Id(), 90u);

  list.PushBack(Entry(&b, 21));
  releases.clear();
  // The list holds 1, 2, 9, 9, 9, 2 at this point; cutting it to two entries from the back logs 2,
  // 9, 9, 9.
  list.Resize(2, fillEntry);
  EXPECT_EQ(releases, (std::vector<int>{2, 9, 9, 9}));
  EXPECT_EQ(list.Size(), 2u);

  list.Shrink(0);
  EXPECT_EQ(releases, (std::vector<int>{2, 9, 9, 9, 2, 1}));
  EXPECT_EQ(list.Size(), 0u);
}

TEST(InterfaceListTest, NullEntriesAreSkipped) {
  std::vector<int> releases;
  CountingInterface a(1, &releases);
  InterfaceList<> list;
  list.Resize(3, Entry());
  list.PushBack(Entry(&a, 1));
  list.Resize(6, Entry(nullptr, 5));
  EXPECT_EQ(list[5].Interface(), nullptr);
  EXPECT_EQ(list[5].Id(), 5u);
  releases.clear();
  // Five entries go, but only the one holding an interface may call Release.
  list.Shrink(1);
  EXPECT_EQ(releases, std::vector<int>{1});
}

TEST(InterfaceListTest, DestroyingTheListReleasesEveryInterface) {
  std::vector<int> releases;
  CountingInterface a(1, &releases), b(2, &releases);
  {
    InterfaceList<> list;
    list.PushBack(Entry::Adopt(&a, 1));  // takes over a reference already held
    list.PushBack(Entry(&b, 2));
    // Adopt adds no reference, so the single Release at the end pays for the one the caller handed
    // over.
    EXPECT_EQ(a.addRefs, 0);
  }
  EXPECT_EQ(a.releaseCount, 1);
  EXPECT_EQ(b.addRefs - b.releaseCount, 0);
}

TEST(InterfaceListTest, FailedGrowthRaisesWithoutReferenceChanges) {
  std::vector<int> releases;
  CountingInterface a(1, &releases);
  // The list is declared after the interface and the log, so its closing Release still reaches
  // living objects.
  InterfaceList<> list;
  list.PushBack(Entry(&a, 1));
  const int refsBefore = a.addRefs;
  const Entry fill(&a, 2);
  {
    FailAllocationsAfter failing(0);
    // The new storage must be obtained before any entry is copied, or the failure would leave
    // extra references behind.
    EXPECT_EQ(RaisedCode([&] { list.Resize(4, fill); }), QB_EXC_OUTOFMEMORY);
  }
  EXPECT_EQ(a.addRefs, refsBefore + 1);  // the fill entry's own reference only
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.Capacity(), 1u);
}

TEST(InterfaceListTest, MapOfEntriesReleasesOnClear) {
  std::vector<int> releases;
  CountingInterface a(1, &releases), b(2, &releases);
  QbIoKyr::OrderedMap<uint32_t, Entry> parts;
  parts.Insert(1).node->value = Entry(&a, 1);
  parts.Insert(2).node->value = Entry(&b, 2);
  parts.Insert(1).node->value = Entry(&b, 1);  // replacing releases the old reference
  EXPECT_EQ(a.addRefs - a.releaseCount, 0);
  // The second interface is now held under both keys, and Clear must release each of them.
  parts.Clear();
  EXPECT_EQ(b.addRefs - b.releaseCount, 0);
}

}  // namespace
