// The object registry: lists, maps, lookups, the logger, Clear and the sort
// of module pointers by order key.
#include "core/ObjectRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "common/FakePartView.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeProcessingLine.h"
#include "core/fakes/FakeTrackModel.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

using FakePart = commontest::FakePartView;

// Exercises the registry as the place where modules, parts, tracks, lines and units are added by
// pointer and found again by id, and then its sort of module pointers. The fakes are owned by the
// tests and the registry is given their addresses, so results are compared by address, which tells
// apart two objects with the same id. The sort tests build modules from a list of keys and compare
// the outcome with a standard stable sort, either pointer by pointer or by keys alone where equal
// keys may change places.
class FakeTrack : public FakeTrackTopology {
 public:
  explicit FakeTrack(uint32_t id) : id_(id) {}
  uint32_t GetTrackId() override { return id_; }

 private:
  uint32_t id_;
};

// Returns the module by value, so its address may be taken only once it sits in its final place, a
// local or a container element.
FakeMotorModule MakeModule(uint32_t objectId, uint32_t positionIndex = 0) {
  FakeMotorModule module;
  module.objectId = objectId;
  module.positionIndex = positionIndex;
  return module;
}

TEST(ObjectRegistry, StartsEmptyWithTheNullLogger) {
  ObjectRegistry registry;
  EXPECT_TRUE(registry.modules.Empty());
  EXPECT_TRUE(registry.parts.Empty());
  EXPECT_TRUE(registry.tracks.Empty());
  EXPECT_EQ(registry.access, nullptr);
  EXPECT_EQ(registry.config, nullptr);
  EXPECT_EQ(registry.logger, registry.EmbeddedNullLogger());
  EXPECT_EQ(registry.FindModuleById(1), nullptr);
  EXPECT_EQ(registry.ModuleAt(0), nullptr);
}

// The list keeps both modules with id 0x100, while the map holds one module per id and the later
// one replaces the earlier, so the lookup gives c.
TEST(ObjectRegistry, ModulesKeepTheirOrderAndTheMapTheLaterOfOneId) {
  ObjectRegistry registry;
  FakeMotorModule a = MakeModule(0x100), b = MakeModule(0x200), c = MakeModule(0x100);
  registry.AddModule(&a);
  registry.AddModule(&b);
  registry.AddModule(&c);
  ASSERT_EQ(registry.modules.Size(), 3u);
  EXPECT_EQ(registry.ModuleAt(0), &a);
  EXPECT_EQ(registry.ModuleAt(2), &c);
  EXPECT_EQ(registry.ModuleAt(3), nullptr);  // at the end
  EXPECT_EQ(registry.ModuleAt(~0ull), nullptr);
  EXPECT_EQ(registry.FindModuleById(0x100), &c);
  EXPECT_EQ(registry.FindModuleById(0x200), &b);
  EXPECT_EQ(registry.FindModuleById(0x300), nullptr);
}

// Modules b and c share the identity {7, 2}, and the first in the list wins, unlike in the lookup
// by id. {8, 2} agrees with them in one half only and finds nothing.
TEST(ObjectRegistry, FindModuleByIdentityComparesBothHalvesInListOrder) {
  ObjectRegistry registry;
  FakeMotorModule a = MakeModule(1), b = MakeModule(2), c = MakeModule(3);
  a.identityKey[0] = 7, a.identityKey[1] = 1;
  b.identityKey[0] = 7, b.identityKey[1] = 2;
  c.identityKey[0] = 7, c.identityKey[1] = 2;
  for (FakeMotorModule* m : {&a, &b, &c}) registry.AddModule(m);
  const uint64_t second[2] = {7, 2};
  const uint64_t halfMatch[2] = {8, 2};
  EXPECT_EQ(registry.FindModuleByIdentity(second), &b);
  EXPECT_EQ(registry.FindModuleByIdentity(halfMatch), nullptr);
}

// A part is filed under its second id only if it has one, the id is not zero, and it is not the id
// of a part already in the registry. Part 0x20 brings 0x10, which the first part owns, so it can
// be found by its own id alone. It still gets its ordinal, 2.
TEST(ObjectRegistry, PartsGetOrdinalsFromOneAndTheSecondIdRule) {
  ObjectRegistry registry;
  const uint32_t keyOfFirstPartsId = 0x10;  // collides with part 0x10's own id
  const uint32_t zeroKey = 0;
  const uint32_t freeKey = 0x99;
  FakePart first(0x10), colliding(0x20, &keyOfFirstPartsId), zero(0x30, &zeroKey), keyed(0x40, &freeKey),
      none(0x50);
  for (FakePart* p : {&first, &colliding, &zero, &keyed, &none}) registry.AddPart(p);

  EXPECT_EQ(first.GetGlobalNumber(), 1u);
  EXPECT_EQ(colliding.GetGlobalNumber(), 2u);
  EXPECT_EQ(none.GetGlobalNumber(), 5u);
  EXPECT_EQ(registry.FindPartById(0x20), &colliding);
  EXPECT_EQ(registry.FindPartBySecondId(0x10), nullptr);  // a part's id is no second id
  EXPECT_EQ(registry.FindPartById(0x10), &first);
  EXPECT_EQ(registry.FindPartBySecondId(0), nullptr);
  EXPECT_EQ(registry.FindPartBySecondId(0x99), &keyed);
  // The size of the map shows that the refused second ids were never stored, not merely hidden by
  // the lookup.
  EXPECT_EQ(registry.partSecondIdMap.Count(), 1u);
}

// Duplicates are settled differently here: for tracks the later of one id is found, for processing
// lines the first of one task.
TEST(ObjectRegistry, TracksLinesAndTheRestAppendAndLookUp) {
  ObjectRegistry registry;
  FakeTrack t1(0x500), t2(0x600), t1again(0x500);
  registry.AddTrack(&t1);
  registry.AddTrack(&t2);
  registry.AddTrack(&t1again);
  EXPECT_EQ(registry.tracks.Size(), 3u);
  EXPECT_EQ(registry.FindTrackById(0x500), &t1again);
  EXPECT_EQ(registry.FindTrackById(0x700), nullptr);

  FakeProcessingLine l1, l2, l3;
  l1.taskObjectId = 0x02010010;
  l2.taskObjectId = 0x02010020;
  l3.taskObjectId = 0x02010010;
  for (FakeProcessingLine* l : {&l1, &l2, &l3}) registry.AddProcessingLine(l);
  EXPECT_EQ(registry.FindProcessingLineByTask(0x02010010), &l1);  // the first of the task
  EXPECT_EQ(registry.FindProcessingLineByTask(0x02010020), &l2);
  EXPECT_EQ(registry.FindProcessingLineByTask(0x02010030), nullptr);

  // These two pointers serve as bare addresses to store and compare; calling through them would be
  // undefined, as the objects are of another type.
  auto* companion = reinterpret_cast<MoverCompanion*>(&t1);
  auto* unit = reinterpret_cast<IoProcessingInterface*>(&t2);
  registry.AddCompanion(companion);
  registry.AddIoProcessingUnit(unit);
  registry.AddBaseUnit(nullptr);
  EXPECT_EQ(registry.companions[0], companion);
  EXPECT_EQ(registry.ioUnits[0], unit);
  EXPECT_EQ(registry.baseUnits.Size(), 1u);
}

TEST(ObjectRegistry, SetLoggerWithNullSelectsTheNullLoggerAgain) {
  ObjectRegistry registry;
  NullObjectLogger real;
  registry.SetLogger(&real);
  EXPECT_EQ(registry.logger, &real);
  registry.SetLogger(nullptr);
  EXPECT_EQ(registry.logger, registry.EmbeddedNullLogger());
}

// Clear empties the lists and maps and drops the module table, but keeps the configuration and the
// logger, so a second fill starts from the same settings. Had the lists survived, the sizes
// checked at the end would be 2.
TEST(ObjectRegistry, ClearLetsARepeatedStartUpRebuildWithoutDuplicates) {
  ObjectRegistry registry;
  KyrConfigBlock* config = reinterpret_cast<KyrConfigBlock*>(&registry);  // any address will do
  registry.config = config;
  registry.moduleTable = reinterpret_cast<ModuleTable*>(&registry);
  NullObjectLogger real;
  registry.SetLogger(&real);

  FakeMotorModule m = MakeModule(0x100);
  FakePart p(0x10);
  FakeTrack t(0x500);
  auto fill = [&] {
    registry.AddModule(&m);
    registry.AddPart(&p);
    registry.AddTrack(&t);
  };
  fill();
  registry.Clear();
  EXPECT_TRUE(registry.modules.Empty());
  EXPECT_EQ(registry.FindModuleById(0x100), nullptr);
  EXPECT_EQ(registry.FindPartById(0x10), nullptr);
  EXPECT_EQ(registry.FindTrackById(0x500), nullptr);
  EXPECT_EQ(registry.moduleTable, nullptr);
  EXPECT_EQ(registry.config, config);
  EXPECT_EQ(registry.logger, &real);

  fill();
  EXPECT_EQ(registry.modules.Size(), 1u);
  EXPECT_EQ(registry.parts.Size(), 1u);
  EXPECT_EQ(p.GetGlobalNumber(), 1u);  // counted from 1 again
  EXPECT_EQ(registry.tracks.Size(), 1u);
}

// --- sorting -----------------------------------------------------------------

// Modules whose order key is the key given; `serial` tells equal keys apart.
struct SortFixture {
  // A deque keeps its elements in place when it grows at the end, so the addresses in `pointers`
  // stay valid; a vector would move the modules.
  std::deque<FakeMotorModule> modules;
  std::vector<IMotorModule*> pointers;

  explicit SortFixture(const std::vector<uint32_t>& keys) {
    uint32_t serial = 0;
    for (uint32_t key : keys) {
      modules.push_back(MakeModule(++serial, key));
      pointers.push_back(&modules.back());
    }
  }

  std::vector<IMotorModule*> StableSorted() const {
    std::vector<IMotorModule*> sorted = pointers;
    std::stable_sort(sorted.begin(), sorted.end(), [](IMotorModule* a, IMotorModule* b) {
      return a->GetPositionIndex() < b->GetPositionIndex();
    });
    return sorted;
  }

  // Used where the order among equal keys is left open and only the sequence of keys can be
  // compared.
  std::vector<uint32_t> Keys(const std::vector<IMotorModule*>& list) const {
    std::vector<uint32_t> keys;
    for (IMotorModule* m : list) keys.push_back(m->GetPositionIndex());
    return keys;
  }
};

// The fixed seed makes a run repeatable. Both ends of the range are included, so a range of 4
// gives five different keys, 0 to 4.
std::vector<uint32_t> RandomKeys(size_t n, uint32_t range, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<uint32_t> draw(0, range);
  std::vector<uint32_t> keys(n);
  for (uint32_t& k : keys) k = draw(generator);
  return keys;
}

TEST(ObjectRegistrySort, SortThreeOrdersEveryPermutation) {
  // Must start in ascending order: next_permutation ends the loop after the last permutation, so
  // from here all six are visited.
  std::vector<uint32_t> keys = {1, 2, 3};
  do {
    SortFixture f(keys);
    ObjectRegistry::SortThree(f.pointers.data());
    EXPECT_EQ(f.Keys(f.pointers), (std::vector<uint32_t>{1, 2, 3}));
  } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST(ObjectRegistrySort, SixteenOrFewerModulesStayStable) {
  for (size_t n : {1u, 2u, 3u, 4u, 15u, 16u}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SortFixture f(RandomKeys(n, 4, seed));  // many equal keys
      const std::vector<IMotorModule*> expected = f.StableSorted();
      if (n >= 16) {
        // The second argument points at the last module, not past it: for 16 modules it is element
        // 15, and the number passed is 15 as well.
        ObjectRegistry::SortByOrderKey(f.pointers.data(), f.pointers.data() + n - 1, n - 1);
      } else {
        ObjectRegistry::SortModules(f.pointers.data(), n);
      }
      EXPECT_EQ(f.pointers, expected) << "n " << n << " seed " << seed;
    }
  }
}

TEST(ObjectRegistrySort, SeventeenModulesGoThroughAPartitionSixteenDoNot) {
  // With every key equal only a partition step can move a module: sixteen
  // stay as they are, seventeen do not.
  SortFixture sixteen(std::vector<uint32_t>(16, 7));
  const std::vector<IMotorModule*> sixteenBefore = sixteen.pointers;
  ObjectRegistry::SortModules(sixteen.pointers.data(), 16);
  EXPECT_EQ(sixteen.pointers, sixteenBefore);

  SortFixture seventeen(std::vector<uint32_t>(17, 7));
  std::vector<IMotorModule*> before = seventeen.pointers;
  ObjectRegistry::SortModules(seventeen.pointers.data(), 17);
  EXPECT_NE(seventeen.pointers, before);
  std::vector<IMotorModule*> after = seventeen.pointers;
  // Sorting both lists by address takes the order out of the comparison, so a lost or doubled
  // module would show.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);  // every module still there once

  // The keys 17 down to 1 are distinct, so there is a single correct order and the pointers can be
  // compared even though a partition takes part.
  std::vector<uint32_t> descending;
  for (uint32_t k = 17; k >= 1; --k) descending.push_back(k);
  SortFixture f(descending);
  const std::vector<IMotorModule*> expected = f.StableSorted();
  ObjectRegistry::SortModules(f.pointers.data(), 17);
  EXPECT_EQ(f.pointers, expected);
}

TEST(ObjectRegistrySort, FiveThousandRandomKeysMatchAStableSortByKey) {
  for (uint32_t range : {10u, 1000u, 0xFFFFFFFFu}) {
    // The sum is taken in 32 bits, so for the largest range the seed wraps to 41. The narrow
    // ranges force ties, with 5000 modules sharing 11 or 1001 keys, which is why the keys are
    // compared first.
    SortFixture f(RandomKeys(5000, range, 42 + range));
    const std::vector<IMotorModule*> expected = f.StableSorted();
    ObjectRegistry::SortModules(f.pointers.data(), f.pointers.size());
    EXPECT_EQ(f.Keys(f.pointers), f.Keys(expected)) << "range " << range;
    if (range == 0xFFFFFFFFu) {
      // Keys practically distinct: the order is the stable one as well.
      EXPECT_EQ(f.pointers, expected);
    }
  }
}

// The sizes run across the step from 16 to 17 modules, where partitioning begins. Keys within a
// list are distinct, 0 to n - 1 ascending or n to 1 descending, so the stable order is the only
// correct one.
TEST(ObjectRegistrySort, SortedAndReverseInputsOfEverySizeUpTo40) {
  for (uint32_t n = 1; n <= 40; ++n) {
    std::vector<uint32_t> ascending(n), descending(n);
    for (uint32_t i = 0; i < n; ++i) ascending[i] = i, descending[i] = n - i;
    for (const auto& keys : {ascending, descending}) {
      SortFixture f(keys);
      const std::vector<IMotorModule*> expected = f.StableSorted();
      ObjectRegistry::SortModules(f.pointers.data(), n);
      EXPECT_EQ(f.pointers, expected) << "n " << n;
    }
  }
}

}  // namespace
}  // namespace coretest
